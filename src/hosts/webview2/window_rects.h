// The Windows window's rectangle rules as plain values: where a page's move
// or resize may go, how a maximize leaves auto-hide bars their edge, the
// smallest size the window takes, a minimized window's normal rectangle.
// The window (webview2_window_geometry.cpp) reads the system and applies them.
//
// Pure and thread-safe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "core/host.h"
#include "platform/monitors.h"

namespace plivora::webview2 {

// No monitor layout reaches this far from the origin: a page's move or resize
// beyond it is refused, before any arithmetic could wrap.
inline constexpr std::int64_t reachable_limit = std::int64_t{1} << 20;
// How far a maximized window stays from a monitor edge where an auto-hide bar
// hides, so that the pointer at that edge reaches the bar.
inline constexpr int auto_hide_gap = 2;

bool reachable(std::int64_t value);

// `current` moved to (x, y), its size kept; empty when an edge lies beyond
// reach.
std::optional<ScreenRect> moved_rect(const ScreenRect& current, int x, int y);
// `current` resized from its top-left corner; empty when a length or an edge
// lies beyond reach.
std::optional<ScreenRect> resized_rect(const ScreenRect& current, int width, int height);

// Whether the middle of `rect` lies in `area` (right and bottom exclusive).
bool holds_middle(const ScreenRect& area, const WindowRect& rect);
// A maximize's target on the monitor with this work area, drawn in from the
// `edges` (app_bars.h) where an auto-hide bar hides. A target that is not
// that work area's maximize (the area and one pixel more on each side) is
// returned as it is.
WindowRect clear_auto_hide_edges(const WindowRect& target, const ScreenRect& work, unsigned edges);

// The smallest outer size in physical pixels, from a minimum in logical ones
// at `scale`. It never exceeds the monitor's work area and its one-pixel
// overhang, so that a work-area maximize always fits.
SIZE minimum_track_size(int min_width, int min_height, double scale,
                        const std::optional<RECT>& work);

// A rectangle in the page's CSS pixels as client pixels at `scale`, rounded,
// each edge held within reach.
RECT css_to_client(const WindowRect& css, double scale);

// Where a window of this size sits in the middle of a work area; at its
// top-left corner when the window is larger.
POINT centred_in(const RECT& work, int width, int height);

// A minimized window's normal rectangle after a SetWindowPos-style change
// (SWP_NOMOVE / SWP_NOSIZE in `flags`), no smaller than `minimum`.
RECT placed_normal_rect(const RECT& normal, int left, int top, int width, int height, UINT flags,
                        SIZE minimum);

// The system's rectangle for a new DPI with its size only: the window stays
// at the top-left corner of `current`.
RECT resized_in_place(const RECT& suggested, const RECT& current);

}  // namespace plivora::webview2
