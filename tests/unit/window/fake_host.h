// In-memory Host, Window and Monitors for the bridge's unit tests. They record
// what they were asked and may be told to fail. Thread-safe, like the real ones.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host.h"
#include "platform/monitors.h"

namespace plivora::test {

class FakeHost;

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::optional<WindowRect> geometry = WindowRect{100, 50, 1200, 800})
        : m_geometry(geometry) {}

    std::optional<WindowRect> geometry() override {
        const std::lock_guard lock(m_mutex);
        return m_geometry;
    }
    bool move(int x, int y) override {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
        if (m_fail_moves || !m_geometry) return false;
        m_geometry->x = x;
        m_geometry->y = y;
        return true;
    }
    bool resize(int width, int height) override {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back("resize " + std::to_string(width) + " " + std::to_string(height));
        if (m_fail_resizes || !m_geometry) return false;
        m_geometry->width = width;
        m_geometry->height = height;
        return true;
    }
    void minimize() override {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back("minimize");
    }
    void destroy() override;
    void load_url(const std::string& url) override {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back("load " + url);
    }
    bool run_script(const std::string&) override { return true; }
    void on_loaded(std::function<void()>) override {}

    void set_geometry(std::optional<WindowRect> geometry) {
        const std::lock_guard lock(m_mutex);
        m_geometry = geometry;
    }
    void fail_moves(bool fail) {
        const std::lock_guard lock(m_mutex);
        m_fail_moves = fail;
    }
    void fail_resizes(bool fail) {
        const std::lock_guard lock(m_mutex);
        m_fail_resizes = fail;
    }
    std::vector<std::string> calls() {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void clear_calls() {
        const std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    bool is_maximized_flag() {
        const std::lock_guard lock(bookkeeping().mutex);
        return bookkeeping().pp_is_maximized;
    }
    std::optional<WindowRect> restore_rect() {
        const std::lock_guard lock(bookkeeping().mutex);
        return bookkeeping().pp_restore_rect;
    }

    FakeHost* host = nullptr;

private:
    std::mutex m_mutex;  // guards the fields below
    std::optional<WindowRect> m_geometry;
    bool m_fail_moves = false;
    bool m_fail_resizes = false;
    std::vector<std::string> m_calls;
};

class FakeHost final : public Host {
public:
    bool apply_settings(const HostSettings&) override { return true; }
    CreateWindowResult create_window(const WindowOptions&) override {
        return {add_window(), CreateWindowError::none};
    }
    std::vector<std::shared_ptr<Window>> windows() override {
        const std::lock_guard lock(m_mutex);
        return {m_windows.begin(), m_windows.end()};
    }
    bool run(const RunOptions&) override { return true; }

    std::shared_ptr<FakeWindow> add_window(std::optional<WindowRect> geometry = WindowRect{
                                               100, 50, 1200, 800}) {
        auto window = std::make_shared<FakeWindow>(geometry);
        window->host = this;
        const std::lock_guard lock(m_mutex);
        m_windows.push_back(window);
        return window;
    }
    void remove_window(FakeWindow* window) {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_windows, [&](const auto& w) { return w.get() == window; });
        ++m_destroyed;
    }
    int destroyed() {
        const std::lock_guard lock(m_mutex);
        return m_destroyed;
    }

private:
    std::mutex m_mutex;  // guards the fields below
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    int m_destroyed = 0;
};

inline void FakeWindow::destroy() {
    {
        const std::lock_guard lock(m_mutex);
        m_calls.push_back("destroy");
    }
    if (host) host->remove_window(this);
}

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
