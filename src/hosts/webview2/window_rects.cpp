#include "hosts/webview2/window_rects.h"

#include <algorithm>
#include <cmath>

#include "hosts/webview2/app_bars.h"

namespace plivora::webview2 {

bool reachable(std::int64_t value) { return value >= -reachable_limit && value <= reachable_limit; }

std::optional<ScreenRect> moved_rect(const ScreenRect& current, int x, int y) {
    const std::int64_t right = std::int64_t{x} + current.right - current.left;
    const std::int64_t bottom = std::int64_t{y} + current.bottom - current.top;
    if (!reachable(x) || !reachable(y) || !reachable(right) || !reachable(bottom))
        return std::nullopt;
    return ScreenRect{x, y, static_cast<int>(right), static_cast<int>(bottom)};
}

std::optional<ScreenRect> resized_rect(const ScreenRect& current, int width, int height) {
    const std::int64_t right = std::int64_t{current.left} + width;
    const std::int64_t bottom = std::int64_t{current.top} + height;
    if (!reachable(width) || !reachable(height) || !reachable(right) || !reachable(bottom))
        return std::nullopt;
    return ScreenRect{current.left, current.top, static_cast<int>(right), static_cast<int>(bottom)};
}

bool holds_middle(const ScreenRect& area, const WindowRect& rect) {
    const std::int64_t middle_x = std::int64_t{rect.x} + rect.width / 2;
    const std::int64_t middle_y = std::int64_t{rect.y} + rect.height / 2;
    return middle_x >= area.left && middle_x < area.right && middle_y >= area.top &&
           middle_y < area.bottom;
}

WindowRect clear_auto_hide_edges(const WindowRect& target, const ScreenRect& work, unsigned edges) {
    if (!edges) return target;
    // The work area's edges, then each bar's edge drawn in.
    std::int64_t left = std::int64_t{work.left} - 1;
    std::int64_t top = std::int64_t{work.top} - 1;
    std::int64_t right = std::int64_t{work.right} + 1;
    std::int64_t bottom = std::int64_t{work.bottom} + 1;
    // Only a target that is this monitor's maximize is changed.
    if (target.x != left || target.y != top || std::int64_t{target.x} + target.width != right ||
        std::int64_t{target.y} + target.height != bottom)
        return target;
    if (edges & app_bar_left) left = std::int64_t{work.left} + auto_hide_gap;
    if (edges & app_bar_top) top = std::int64_t{work.top} + auto_hide_gap;
    if (edges & app_bar_right) right = std::int64_t{work.right} - auto_hide_gap;
    if (edges & app_bar_bottom) bottom = std::int64_t{work.bottom} - auto_hide_gap;
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

SIZE minimum_track_size(int min_width, int min_height, double scale,
                        const std::optional<RECT>& work) {
    LONG width = static_cast<LONG>(std::lround(min_width * scale));
    LONG height = static_cast<LONG>(std::lround(min_height * scale));
    if (work) {
        width = std::min(width, work->right - work->left + 2);
        height = std::min(height, work->bottom - work->top + 2);
    }
    return {width, height};
}

RECT css_to_client(const WindowRect& css, double scale) {
    const auto physical = [scale](std::int64_t value) {
        return static_cast<LONG>(
            std::clamp<double>(std::round(value * scale), -reachable_limit, reachable_limit));
    };
    return RECT{physical(css.x), physical(css.y), physical(std::int64_t{css.x} + css.width),
                physical(std::int64_t{css.y} + css.height)};
}

POINT centred_in(const RECT& work, int width, int height) {
    return {work.left + std::max(0, static_cast<int>(work.right - work.left) - width) / 2,
            work.top + std::max(0, static_cast<int>(work.bottom - work.top) - height) / 2};
}

RECT placed_normal_rect(const RECT& normal, int left, int top, int width, int height, UINT flags,
                        SIZE minimum) {
    RECT rect = normal;
    if (!(flags & SWP_NOMOVE)) OffsetRect(&rect, left - rect.left, top - rect.top);
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + std::max<LONG>(width, minimum.cx);
        rect.bottom = rect.top + std::max<LONG>(height, minimum.cy);
    }
    return rect;
}

RECT resized_in_place(const RECT& suggested, const RECT& current) {
    RECT rect = suggested;
    OffsetRect(&rect, current.left - rect.left, current.top - rect.top);
    return rect;
}

}  // namespace plivora::webview2
