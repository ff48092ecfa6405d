// The monitors as the page sees them: work areas in the page's CSS pixels,
// asked for at points in the same units (window/dpi_scaling.h).
#pragma once

#include "platform/monitors.h"

namespace plivora::webview2 {

class ScaledMonitors final : public Monitors {
public:
    explicit ScaledMonitors(Monitors& physical) : m_physical(physical) {}
    std::optional<ScreenRect> work_area_near(int x, int y) override;
    std::optional<ScreenRect> primary_work_area() override;

private:
    Monitors& m_physical;
};

}  // namespace plivora::webview2
