// Whether a saved window position can still be seen and grabbed on the
// monitors connected now.
#pragma once

#include "platform/monitors.h"
#include "window/window_state.h"

namespace plivora {

// The frameless window is moved only by its page header, so the part that
// must stay on screen is a strip of its top edge.
inline constexpr int GRAB_STRIP_WIDTH = 100;
inline constexpr int GRAB_STRIP_HEIGHT = 40;
// How far down from the top edge the header reaches.
inline constexpr int HEADER_BAND_HEIGHT = 82;

// False when the saved rectangle has a known x and y and no current
// monitor's work area holds a GRAB_STRIP_WIDTH by GRAB_STRIP_HEIGHT part of
// its header band. True when the position is unknown or the monitors cannot
// be asked: then nothing is known to be wrong.
bool saved_position_is_reachable(const SavedWindowState& saved, Monitors& monitors);

}  // namespace plivora
