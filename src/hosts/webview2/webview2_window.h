// One frameless Win32 window with its WebView2 controller, the bridge and the
// page-loaded event. Geometry is exchanged in the page's CSS pixels and
// converted to the system's physical pixels here (window/dpi_scaling.h).
//
// Thread safety: the Window operations may be called from any thread; all
// other members run on the UI thread.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host.h"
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

    // Browser creation, each step in the completion handler of the last.
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void configure_settings();
    void subscribe_events();
    void navigate_to_content();
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void fail_browser();

    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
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

    WebView2Host& m_host;
    WindowOptions m_options;
    HWND m_hwnd = nullptr;
    std::wstring m_storage_dir;
    bool m_debug = false;

    Microsoft::WRL::ComPtr<ICoreWebView2Environment> m_environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> m_controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> m_webview;
    // The page to show once the browser exists: a URL, else HTML.
    std::optional<std::string> m_pending_url;
    std::optional<std::string> m_pending_html;
    // The HTML text on show, when the page came from NavigateToString.
    std::optional<std::string> m_shown_html;
    // Reloads after a renderer failure, counted per minute (UI thread).
    ULONGLONG m_reload_window_start = 0;
    int m_reloads = 0;

    std::optional<DisplaySpace> m_display_space;
    // The logical rectangle last set, and the physical one it gave: while the
    // window stays there, it reads back exactly as set.
    std::optional<ScreenRect> m_last_logical;
    RECT m_last_physical{};

    std::mutex m_handlers_mutex;  // guards m_loaded_handlers
    std::vector<std::function<void()>> m_loaded_handlers;
};

}  // namespace plivora::webview2
