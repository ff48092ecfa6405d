// The Windows monitors, in the system's physical pixels, and the facts the
// host needs to reconcile them with the page's CSS pixels.
#pragma once

#include <vector>

#include "platform/monitors.h"

namespace plivora {

struct MonitorDescription {
    ScreenRect bounds;     // the whole monitor, physical pixels
    ScreenRect work_area;  // without taskbars and docked bars
    double scale = 1.0;    // display scale factor: 1.0 at 96 DPI, 1.5 at 144 DPI
    bool primary = false;
};

// MonitorFromPoint (nearest), GetMonitorInfoW's rcWork and
// SystemParametersInfoW(SPI_GETWORKAREA), with physical coordinates.
Monitors& system_monitors();

// Every connected monitor; empty when they cannot be enumerated.
std::vector<MonitorDescription> describe_monitors();

}  // namespace plivora
