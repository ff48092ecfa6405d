#include "window/placement.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace plivora {

namespace {

struct Band {
    std::int64_t left, top, right, bottom;
};

bool holds_grab_strip(const ScreenRect& work, const Band& band) {
    const std::int64_t width = std::min<std::int64_t>(work.right, band.right) -
                               std::max<std::int64_t>(work.left, band.left);
    const std::int64_t height = std::min<std::int64_t>(work.bottom, band.bottom) -
                                std::max<std::int64_t>(work.top, band.top);
    return width >= GRAB_STRIP_WIDTH && height >= GRAB_STRIP_HEIGHT;
}

}  // namespace

bool saved_position_is_reachable(const SavedWindowState& saved, Monitors& monitors) {
    if (!saved.x || !saved.y) return true;
    const Band band{*saved.x, *saved.y, std::int64_t{*saved.x} + saved.width,
                    std::int64_t{*saved.y} + std::min(saved.height, HEADER_BAND_HEIGHT)};

    // The seam answers only "which monitor is nearest this point", so sample
    // the band: two rows, so that a monitor edge across it is seen from both
    // sides, and enough columns to meet every monitor a window can span.
    constexpr int COLUMNS = 17;
    const std::int64_t rows[] = {band.top + (band.bottom - band.top) / 4,
                                 band.top + 3 * (band.bottom - band.top) / 4};
    std::vector<ScreenRect> seen;
    for (const std::int64_t row : rows) {
        for (int i = 0; i < COLUMNS; ++i) {
            const std::int64_t column =
                band.left + (band.right - 1 - band.left) * i / (COLUMNS - 1);
            if (!std::in_range<int>(column) || !std::in_range<int>(row)) continue;
            const std::optional<ScreenRect> work =
                monitors.work_area_near(static_cast<int>(column), static_cast<int>(row));
            if (work && std::find(seen.begin(), seen.end(), *work) == seen.end()) {
                seen.push_back(*work);
            }
        }
    }
    if (seen.empty()) return true;
    return std::any_of(seen.begin(), seen.end(),
                       [&](const ScreenRect& work) { return holds_grab_strip(work, band); });
}

}  // namespace plivora
