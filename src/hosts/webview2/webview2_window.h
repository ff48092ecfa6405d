// One frameless Win32 window: its messages, its geometry in the page's CSS
// pixels converted to the system's physical pixels (window/dpi_scaling.h),
// the bridge's transport and the page-loaded event. The browser inside it is
// a WebView2Browser (webview2_browser.h).
//
// Thread safety: the Window operations may be called from any thread; all
// other members run on the UI thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host.h"
#include "hosts/webview2/webview2_browser.h"
#include "window/dpi_scaling.h"

namespace plivora::webview2 {

class WebView2Host;

class WebView2Window final : public Window, public std::enable_shared_from_this<WebView2Window> {
public:
    // Creates the native window on the UI thread; null on failure.
    static std::shared_ptr<WebView2Window> create(WebView2Host& host,
                                                  const WindowOptions& options);
    ~WebView2Window() override;

    std::optional<WindowRect> geometry() override;
    bool move(int x, int y) override;
    bool resize(int width, int height) override;
    void minimize() override;
    void destroy() override;
    void load_url(const std::string& url) override;
    bool run_script(const std::string& script) override;
    void on_loaded(std::function<void()> handler) override;

    // Shows the window and starts creating the browser (UI thread).
    void start_browser(const RunOptions& options);

private:
    WebView2Window(WebView2Host& host, WindowOptions options);
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    void on_browser_failed(StartupFailure failure);
    // A maximize or restore of the system's own (the system menu, Win+Up, a
    // double-click on the taskbar button) done as the program's own, so that
    // the bookkeeping, the page and the state file agree with the screen.
    void route_to_bridge(const char* operation);

    void on_web_message(const std::string& json);
    void reply(double id, const std::string& result_json);
    void fire_loaded();

    // Geometry in logical (CSS) pixels, UI thread.
    DisplaySpace& display_space();
    size_t anchor_monitor(const ScreenRect& logical_target);
    std::optional<ScreenRect> logical_rect();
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

    std::mutex m_handlers_mutex;  // guards m_loaded_handlers
    std::vector<std::function<void()>> m_loaded_handlers;
};

}  // namespace plivora::webview2
