#include "hosts/webkitgtk/gdk_monitors.h"

#include <gdk/gdk.h>

#include "hosts/webkitgtk/gtk_host.h"

namespace plivora {

namespace {

// GDK's work area comes from the window manager's _GTK_WORKAREAS / _NET_WORKAREA;
// without one it is the monitor's whole geometry.
std::optional<ScreenRect> work_area_of(GdkMonitor* monitor) {
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return ScreenRect{area.x, area.y, area.x + area.width, area.y + area.height};
}

}  // namespace

GdkMonitors::GdkMonitors(GtkHost& host) : m_host(host) {}

std::optional<ScreenRect> GdkMonitors::work_area_near(int x, int y) {
    std::optional<ScreenRect> result;
    const bool ran = m_host.invoke_and_wait([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return;
        // Never NULL: a point outside every monitor gives the nearest one.
        result = work_area_of(gdk_display_get_monitor_at_point(display, x, y));
    });
    return ran ? result : std::nullopt;
}

std::optional<ScreenRect> GdkMonitors::primary_work_area() {
    std::optional<ScreenRect> result;
    const bool ran = m_host.invoke_and_wait([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // X servers without a primary output leave it unset; the first
        // monitor is then the one the desktop treats as the main one.
        if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        result = work_area_of(monitor);
    });
    return ran ? result : std::nullopt;
}

}  // namespace plivora
