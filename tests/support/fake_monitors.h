// Monitors for unit tests, given by their full area and work area. Records
// the points it was asked about and may be told to fail. Thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/monitors.h"

namespace plivora::test {

// Monitors given by their full area and work area; the nearest one wins for a
// point outside all of them, as the platforms' own lookups do.
class FakeMonitors final : public Monitors {
public:
    struct Monitor {
        ScreenRect area;
        ScreenRect work;
    };

    explicit FakeMonitors(std::vector<Monitor> monitors = {{{0, 0, 1920, 1080},
                                                            {0, 0, 1920, 1040}}})
        : m_monitors(std::move(monitors)) {}

    std::optional<ScreenRect> work_area_near(int x, int y) override {
        const std::lock_guard lock(m_mutex);
        m_points.emplace_back(x, y);
        if (m_fail_near || m_monitors.empty()) return std::nullopt;
        const Monitor* best = nullptr;
        std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
        for (const Monitor& m : m_monitors) {
            const std::int64_t dx = distance_1d(x, m.area.left, m.area.right);
            const std::int64_t dy = distance_1d(y, m.area.top, m.area.bottom);
            const std::int64_t d = dx * dx + dy * dy;
            if (d < best_distance) {
                best_distance = d;
                best = &m;
            }
        }
        return best->work;
    }
    std::optional<ScreenRect> primary_work_area() override {
        const std::lock_guard lock(m_mutex);
        if (m_fail_primary || m_monitors.empty()) return std::nullopt;
        return m_monitors.front().work;
    }

    void set_monitors(std::vector<Monitor> monitors) {
        const std::lock_guard lock(m_mutex);
        m_monitors = std::move(monitors);
    }
    void fail_near(bool fail) {
        const std::lock_guard lock(m_mutex);
        m_fail_near = fail;
    }
    void fail_primary(bool fail) {
        const std::lock_guard lock(m_mutex);
        m_fail_primary = fail;
    }
    std::vector<std::pair<int, int>> points() {
        const std::lock_guard lock(m_mutex);
        return m_points;
    }

private:
    static std::int64_t distance_1d(int v, int low, int high) {
        if (v < low) return std::int64_t{low} - v;
        if (v >= high) return std::int64_t{v} - high + 1;
        return 0;
    }

    std::mutex m_mutex;               // guards the fields below
    std::vector<Monitor> m_monitors;  // the first one is the primary
    bool m_fail_near = false;
    bool m_fail_primary = false;
    std::vector<std::pair<int, int>> m_points;
};

}  // namespace plivora::test
