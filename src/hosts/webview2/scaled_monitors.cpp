#include "hosts/webview2/scaled_monitors.h"

#include "platform/monitors_windows.h"
#include "window/dpi_scaling.h"

namespace plivora::webview2 {
namespace {

// Read afresh on every call: monitors come and go, and a maximize is rare.
DisplaySpace current_space() {
    std::vector<ScaledMonitor> monitors;
    for (const MonitorDescription& m : describe_monitors())
        monitors.push_back({m.bounds, m.work_area, m.scale, m.primary});
    return DisplaySpace(std::move(monitors));
}

}  // namespace

std::optional<ScreenRect> ScaledMonitors::work_area_near(int x, int y) {
    const DisplaySpace space = current_space();
    ScreenPoint physical{x, y};
    if (!space.empty()) physical = space.point_to_physical(ScreenPoint{x, y}, *space.monitor_at_logical({x, y}));
    const auto work = m_physical.work_area_near(physical.x, physical.y);
    if (!work || space.empty()) return work;
    return space.work_area_to_logical(*work);
}

std::optional<ScreenRect> ScaledMonitors::primary_work_area() {
    const auto work = m_physical.primary_work_area();
    if (!work) return work;
    const DisplaySpace space = current_space();
    if (space.empty()) return work;
    return space.work_area_to_logical(*work);
}

}  // namespace plivora::webview2
