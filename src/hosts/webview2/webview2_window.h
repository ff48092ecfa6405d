// One frameless Win32 window: its messages, and its geometry in the page's CSS
// pixels converted to the system's physical pixels (window/dpi_scaling.h),
// which webview2_window_geometry.cpp keeps apart.
// The browser inside it is a WebView2Browser (webview2_browser.h); the Window
// operations, the bridge and the page-loaded event come from MarshalledWindow.
//
// Thread safety: the Window operations may be called from any thread; all
// other members run on the UI thread.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/host.h"
#include "hosts/webview2/webview2_browser.h"
#include "hosts/webview2/webview2_edges.h"
#include "hosts/webview2/maximize_button.h"
#include "hosts/webview2/system_move.h"
#include "window/dpi_scaling.h"
#include "window/marshalled_window.h"

namespace plivora::webview2 {

class WebView2Host;

class WebView2Window final : public MarshalledWindow {
public:
    // Creates the native window on the UI thread; null on failure.
    static std::shared_ptr<WebView2Window> create(WebView2Host& host,
                                                  const WindowOptions& options);
    ~WebView2Window() override;

    // Shows the window and starts creating the browser (UI thread).
    void start_browser(const RunOptions& options);

protected:
    std::optional<WindowRect> ui_geometry() override;
    void ui_move(int x, int y) override;
    void ui_resize(int width, int height) override;
    void ui_minimize() override;
    void ui_destroy() override;
    void ui_load_url(const std::string& url) override;
    void ui_run_script(const std::string& script) override;
    void ui_reload() override;
    void ui_load_html(const std::string& html) override;
    void ui_bring_to_front(const std::string& startup_id) override;
    void ui_place(const WindowRect& rect, bool maximized) override;
    void ui_set_maximize_button(const std::optional<WindowRect>& rect) override;

private:
    WebView2Window(WebView2Host& host, WindowOptions options);
    std::shared_ptr<WebView2Window> self();
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    void on_browser_failed(StartupFailure failure, HRESULT code);
    // A maximize or restore of the system's own (the system menu, Win+Up, a
    // double-click on the taskbar button) done as the program's own, so that
    // the bookkeeping, the page and the state file agree with the screen.
    // `then` runs on the UI thread once the operation has been carried out.
    void route_to_bridge(const char* operation, std::function<void()> then = {});


    // Geometry in logical (CSS) pixels, UI thread (webview2_window_geometry.cpp).
    double window_scale() const;
    // The sizing frame a captioned window has at its DPI, the padded border included.
    SIZE frame_thickness() const;
    // A system metric at the window's DPI.
    int system_metric(int index) const;
    // Where CreateWindowExW puts the window, physical pixels; CW_USEDEFAULT
    // where the system is to choose.
    WindowRect opening_rect();
    DisplaySpace& display_space();
    // The monitors or their scale changed: conversions start again.
    void forget_display_space();
    // WM_DPICHANGED's rectangle, taken as the system suggests or, during the
    // page's drag, for its size only.
    void follow_dpi_change(const RECT& suggested);
    size_t anchor_monitor(const ScreenRect& logical_target);
    std::optional<ScreenRect> logical_rect();
    // The outer rectangle in physical pixels; while minimized, the one the
    // window comes back to (window_placement.h).
    std::optional<RECT> physical_rect();
    // Sets it, SetWindowPos-style (SWP_NOMOVE / SWP_NOSIZE); while minimized,
    // the one the window comes back to.
    void set_physical_rect(int left, int top, int width, int height, UINT flags);
    // The smallest outer size the window takes, physical pixels.
    SIZE minimum_size();
    // A maximize's target without the edges where an auto-hide bar hides.
    WindowRect clear_auto_hide_bars(const WindowRect& target);
    void apply_move(int x, int y);
    void apply_resize(int width, int height);
    void remember(const ScreenRect& logical);
    void fit_controller();
    bool is_program_maximized();

    WebView2Host& m_host;
    WindowOptions m_options;
    HWND m_hwnd = nullptr;
    std::wstring m_storage_dir;

    std::shared_ptr<WebView2Browser> m_browser;
    std::unique_ptr<EdgeStrips> m_edges;  // frameless windows only
    std::unique_ptr<SystemMove> m_system_move;  // frameless windows only
    // Frameless windows where the system shows Snap Layouts.
    std::unique_ptr<MaximizeButton> m_maximize_button;
    void raise_strips();
    // The page saw the press but not the release, which the system's move
    // loop took: it is told, at the release point (physical pixels).
    void drag_released(POINT physical);
    // A URL loaded before the browser was started.
    std::optional<std::string> m_pending_url;
    // When the program last moved the window (GetTickCount64): a DPI change
    // right after belongs to the page's drag.
    ULONGLONG m_last_program_move = 0;

    std::optional<DisplaySpace> m_display_space;
    // The logical rectangle last set, and the physical one it gave: while the
    // window stays there, it reads back exactly as set.
    std::optional<ScreenRect> m_last_logical;
    RECT m_last_physical{};

    // The exe's icon at the window's DPI, big (taskbar, Alt+Tab) and small.
    void load_icons();
    struct IconDeleter {
        void operator()(HICON icon) const { DestroyIcon(icon); }
    };
    using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
    OwnedIcon m_big_icon;
    OwnedIcon m_small_icon;
};

}  // namespace plivora::webview2
