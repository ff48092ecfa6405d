// WebView2Window's geometry: the page's logical (CSS) pixels against the
// system's physical ones, through minimize, DPI changes and auto-hide bars.
// The rules themselves are plain values (window_rects.h); this reads and sets
// the window.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "hosts/webview2/webview2_host.h"
#include "hosts/webview2/webview2_window.h"
#include "hosts/webview2/window_placement.h"
#include "hosts/webview2/window_rects.h"

namespace plivora::webview2 {

namespace {

// How long after the program's last move a DPI change counts as the page's
// drag (the page moves the window on every mouse move).
constexpr ULONGLONG drag_grace_ms = 500;

}  // namespace

double WebView2Window::window_scale() const { return window_dpi(m_hwnd) / 96.0; }

int WebView2Window::system_metric(int index) const {
    // Windows 10 1607 and later answer for the window's own DPI.
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto metrics_for_dpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"),
                                               "GetSystemMetricsForDpi")));
    const UINT dpi = static_cast<UINT>(std::lround(window_scale() * 96));
    return metrics_for_dpi ? metrics_for_dpi(index, dpi) : GetSystemMetrics(index);
}

SIZE WebView2Window::frame_thickness() const {
    const int padding = system_metric(SM_CXPADDEDBORDER);
    return {system_metric(SM_CXFRAME) + padding, system_metric(SM_CYFRAME) + padding};
}

WindowRect WebView2Window::opening_rect() {
    // Logical size and position to physical, through the monitor the window
    // will open on (the primary one when no position is known).
    DisplaySpace& space = display_space();
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    int width = m_options.width;
    int height = m_options.height;
    // One coordinate alone does not place the window.
    const bool placed = m_options.x && m_options.y;
    if (placed) {
        x = *m_options.x;
        y = *m_options.y;
    }
    if (!space.empty()) {
        const ScreenPoint origin{m_options.x.value_or(0), m_options.y.value_or(0)};
        const size_t monitor = placed ? *space.monitor_at_logical(origin)
                                      : *space.monitor_at_logical({0, 0});
        const ScreenRect physical = space.to_physical(
            {origin.x, origin.y, origin.x + m_options.width, origin.y + m_options.height},
            monitor);
        width = physical.right - physical.left;
        height = physical.bottom - physical.top;
        if (placed) {
            x = physical.left;
            y = physical.top;
        }
    }
    // Without a known position (CW_USEDEFAULT would put a popup window at
    // 0,0), the window opens in the middle of the primary work area.
    if (!placed) {
        RECT work{};
        if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
            const POINT centre = centred_in(work, width, height);
            x = centre.x;
            y = centre.y;
        }
    }
    return {x, y, width, height};
}

DisplaySpace& WebView2Window::display_space() {
    if (!m_display_space) m_display_space.emplace(m_host.monitors());
    return *m_display_space;
}

void WebView2Window::forget_display_space() {
    m_display_space.reset();
    m_last_logical.reset();
}

void WebView2Window::follow_dpi_change(const RECT& suggested) {
    // The system's rectangle keeps the window's size in logical pixels
    // and puts it on the new monitor. During the page's own drag the page
    // places the window: only the size is taken, so that the window
    // neither jumps back onto the old monitor nor bounces between them.
    RECT target = suggested;
    const bool system_moves = m_system_move && m_system_move->active();
    if (!system_moves && GetTickCount64() - m_last_program_move < drag_grace_ms) {
        RECT current{};
        GetWindowRect(m_hwnd, &current);
        target = resized_in_place(suggested, current);
    }
    SetWindowPos(m_hwnd, nullptr, target.left, target.top, target.right - target.left,
                 target.bottom - target.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- The Window operations' geometry, carried here by MarshalledWindow -------

std::optional<WindowRect> WebView2Window::ui_geometry() {
    const std::optional<ScreenRect> rect = logical_rect();
    if (!rect) return std::nullopt;
    return WindowRect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
}

void WebView2Window::ui_resize(int width, int height) { apply_resize(width, height); }

void WebView2Window::ui_place(const WindowRect& rect, bool maximized) {
    const WindowRect target = maximized ? clear_auto_hide_bars(rect) : rect;
    ui_move(target.x, target.y);
    ui_resize(target.width, target.height);
}

WindowRect WebView2Window::clear_auto_hide_bars(const WindowRect& target) {
    DisplaySpace& space = display_space();
    for (const MonitorDescription& monitor : m_host.monitors()) {
        const ScreenRect work =
            space.empty() ? monitor.work_area : space.work_area_to_logical(monitor.work_area);
        if (!holds_middle(work, target)) continue;
        return clear_auto_hide_edges(target, work, m_host.auto_hide_edges(monitor.bounds));
    }
    return target;
}

void WebView2Window::ui_set_maximize_button(const std::optional<WindowRect>& rect) {
    if (!m_maximize_button || !m_hwnd) return;
    if (!rect) {
        m_maximize_button->place(std::nullopt);
        return;
    }
    // The page's CSS pixels to the client area's physical ones.
    m_maximize_button->place(css_to_client(*rect, window_scale()));
}

// ---- Geometry in logical pixels (UI thread) ---------------------------------

// During a page drag or resize (the button is down) the pointer's monitor
// decides, so that the window keeps its place under the pointer; otherwise the
// monitor that holds the middle of the target.
size_t WebView2Window::anchor_monitor(const ScreenRect& logical_target) {
    DisplaySpace& space = display_space();
    POINT cursor{};
    // The primary button, wherever the user has put it.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if ((GetAsyncKeyState(button) & 0x8000) && GetCursorPos(&cursor))
        return *space.monitor_at_physical({cursor.x, cursor.y});
    return *space.monitor_at_logical(
        {logical_target.left + (logical_target.right - logical_target.left) / 2,
         logical_target.top + (logical_target.bottom - logical_target.top) / 2});
}

std::optional<RECT> WebView2Window::physical_rect() {
    if (!m_hwnd) return std::nullopt;
    if (IsIconic(m_hwnd)) return normal_rect_on_screen(m_hwnd);
    RECT rect{};
    if (!GetWindowRect(m_hwnd, &rect)) return std::nullopt;
    return rect;
}

void WebView2Window::set_physical_rect(int left, int top, int width, int height, UINT flags) {
    if (!m_hwnd) return;
    if (!IsIconic(m_hwnd)) {
        SetWindowPos(m_hwnd, nullptr, left, top, width, height,
                     flags | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    // A minimized window is not where it will come back: its normal
    // rectangle is what moves, at the size the system would allow.
    const std::optional<RECT> normal = normal_rect_on_screen(m_hwnd);
    if (!normal) return;
    (void)set_normal_rect_on_screen(
        m_hwnd, placed_normal_rect(*normal, left, top, width, height, flags, minimum_size()));
}

SIZE WebView2Window::minimum_size() {
    const double scale = window_scale();
    // A minimum larger than the monitor's work area (a small screen, a
    // high scale) would keep a work-area maximize from fitting it: the
    // work area and its one-pixel overhang always fit.
    std::optional<RECT> work;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
        work = monitor.rcWork;
    return minimum_track_size(m_options.min_width, m_options.min_height, scale, work);
}

std::optional<ScreenRect> WebView2Window::logical_rect() {
    const std::optional<RECT> read = physical_rect();
    if (!read) return std::nullopt;
    const RECT physical = *read;
    if (m_last_logical && EqualRect(&physical, &m_last_physical)) return m_last_logical;
    DisplaySpace& space = display_space();
    const ScreenRect rect{physical.left, physical.top, physical.right, physical.bottom};
    if (space.empty()) return rect;
    const size_t monitor = *space.monitor_at_physical(
        {rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2});
    return space.to_logical(rect, monitor);
}

void WebView2Window::apply_move(int x, int y) {
    const auto current = logical_rect();
    if (!current || !m_hwnd) return;
    const std::optional<ScreenRect> moved = moved_rect(*current, x, y);
    if (!moved) return;
    const ScreenRect target = *moved;
    DisplaySpace& space = display_space();
    int left = x;
    int top = y;
    if (!space.empty()) {
        const ScreenRect physical = space.to_physical(target, anchor_monitor(target));
        left = physical.left;
        top = physical.top;
    }
    // The physical size stays as it is: a move never changes the size.
    m_last_program_move = GetTickCount64();
    set_physical_rect(left, top, 0, 0, SWP_NOSIZE);
    remember(target);
}

void WebView2Window::apply_resize(int width, int height) {
    const auto current = logical_rect();
    const auto read = physical_rect();
    if (!current || !read || !m_hwnd) return;
    const std::optional<ScreenRect> resized = resized_rect(*current, width, height);
    if (!resized) return;
    const ScreenRect target = *resized;
    const RECT now = *read;
    DisplaySpace& space = display_space();
    int physical_width = width;
    int physical_height = height;
    if (!space.empty()) {
        // Edges, not lengths, are converted, keeping the opposite edge of a
        // resize from the left or the top exactly where it was.
        const ScreenRect physical = space.to_physical(target, anchor_monitor(target));
        physical_width = physical.right - now.left;
        physical_height = physical.bottom - now.top;
    }
    set_physical_rect(0, 0, std::max(physical_width, 1), std::max(physical_height, 1), SWP_NOMOVE);
    // Below the minimum size the system keeps the minimum: read back.
    RECT after{};
    if (const auto back = physical_rect()) after = *back;
    if (after.right - after.left == physical_width && after.bottom - after.top == physical_height)
        remember(target);
    else
        m_last_logical.reset();
}

void WebView2Window::remember(const ScreenRect& logical) {
    const std::optional<RECT> physical = physical_rect();
    if (!physical) {
        m_last_logical.reset();
        return;
    }
    m_last_logical = logical;
    m_last_physical = *physical;
}

}  // namespace plivora::webview2
