// Temporary: replaced by the real GDK lookup.
#include "hosts/webkitgtk/gdk_monitors.h"
namespace plivora {
GdkMonitors::GdkMonitors(GtkHost& host) : m_host(host) {}
std::optional<ScreenRect> GdkMonitors::work_area_near(int, int) { return std::nullopt; }
std::optional<ScreenRect> GdkMonitors::primary_work_area() { return std::nullopt; }
}  // namespace plivora
