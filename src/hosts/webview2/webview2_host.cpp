#include "hosts/webview2/webview2_host.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

#include "hosts/webview2/app_bars.h"
#include "hosts/webview2/app_identity.h"
#include "hosts/webview2/maximize_button.h"
#include "hosts/webview2/save_dialog.h"
#include "hosts/webview2/webview2_window.h"
#include "platform/environment.h"
#include "platform/serial_worker.h"

namespace plivora::webview2 {
namespace {

constexpr UINT invoke_message = WM_APP + 1;
constexpr wchar_t dispatch_class[] = L"PlivoraDispatchWindow";

using Work = std::function<void()>;

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == invoke_message) {
        std::unique_ptr<Work> work(reinterpret_cast<Work*>(lparam));
        if (work && *work) (*work)();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

struct WebView2Host::State {
    DWORD ui_thread = GetCurrentThreadId();
    HWND dispatch_window = nullptr;
    std::mutex post_mutex;  // guards posting_closed, and orders it with PostMessageW
    bool posting_closed = false;

    HostSettings settings;
    std::function<std::vector<MonitorDescription>()> monitor_source = describe_monitors;
    std::function<unsigned(const ScreenRect&)> auto_hide_source = auto_hide_bar_edges;
    bool snap_layouts = system_has_snap_layouts();
    std::shared_ptr<SaveDialog> save_dialog = system_save_dialog();
    std::mutex windows_mutex;  // guards windows
    std::vector<std::shared_ptr<WebView2Window>> windows;
    bool browser_failed = false;  // UI thread only
    int failure_exit_code = 1;    // UI thread only

    // Declared last: destroyed first, so no job outlives what it may touch.
    SerialWorker bridge_worker;
    SerialWorker event_worker;
};

WebView2Host::WebView2Host() : m_state(std::make_unique<State>()) {
    // Before any window: the taskbar groups a window by the ID its process
    // had when the window was first shown. Without it, the exe's path
    // stands in, which is what it did before.
    (void)set_app_user_model_id();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = dispatch_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = dispatch_class;
    RegisterClassExW(&window_class);
    // A message-only window, not the thread queue: thread messages are lost
    // while a modal loop (a window drag, a message box) runs.
    m_state->dispatch_window = CreateWindowExW(0, dispatch_class, L"", 0, 0, 0, 0, 0,
                                               HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                               nullptr);
}

WebView2Host::~WebView2Host() {
    {
        const std::lock_guard lock(m_state->post_mutex);
        m_state->posting_closed = true;
    }
    m_state->bridge_worker.stop();
    m_state->event_worker.stop();
    // Work still queued is freed unrun.
    MSG message;
    while (m_state->dispatch_window &&
           PeekMessageW(&message, m_state->dispatch_window, invoke_message, invoke_message,
                        PM_REMOVE))
        delete reinterpret_cast<Work*>(message.lParam);
    if (m_state->dispatch_window) DestroyWindow(m_state->dispatch_window);
}

bool WebView2Host::apply_settings(const HostSettings& settings) {
    m_state->settings = settings;
    return true;
}

CreateWindowResult WebView2Host::create_window(const WindowOptions& options) {
    CreateWindowResult result;
    if (!on_ui_thread()) {
        result.error = CreateWindowError::failed;
        return result;
    }
    auto window = WebView2Window::create(*this, options);
    if (!window) {
        result.error = CreateWindowError::failed;
        return result;
    }
    {
        const std::lock_guard lock(m_state->windows_mutex);
        m_state->windows.insert(m_state->windows.begin(), window);
    }
    result.window = window;
    return result;
}

std::vector<std::shared_ptr<Window>> WebView2Host::windows() {
    const std::lock_guard lock(m_state->windows_mutex);
    return {m_state->windows.begin(), m_state->windows.end()};
}

bool WebView2Host::run(const RunOptions& options) {
    if (!on_ui_thread()) return false;
    std::vector<std::shared_ptr<WebView2Window>> windows;
    {
        const std::lock_guard lock(m_state->windows_mutex);
        windows = m_state->windows;
    }
    if (windows.empty()) return false;

    for (const auto& window : windows) window->start_browser(options);
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    {
        const std::lock_guard lock(m_state->post_mutex);
        m_state->posting_closed = true;
    }
    MSG pending;
    while (PeekMessageW(&pending, m_state->dispatch_window, invoke_message, invoke_message,
                        PM_REMOVE))
        delete reinterpret_cast<Work*>(pending.lParam);
    // A bridge call may still be running; it finishes, queued ones are dropped.
    m_state->bridge_worker.stop();
    m_state->event_worker.stop();
    if (options.at_loop_end) options.at_loop_end();
    return !m_state->browser_failed;
}

bool WebView2Host::post(std::function<void()> work) {
    auto payload = std::make_unique<Work>(std::move(work));
    const std::lock_guard lock(m_state->post_mutex);
    if (m_state->posting_closed || !m_state->dispatch_window) return false;
    if (!PostMessageW(m_state->dispatch_window, invoke_message, 0,
                      reinterpret_cast<LPARAM>(payload.get())))
        return false;  // the payload is freed here
    (void)payload.release();
    return true;
}

bool WebView2Host::on_ui_thread() const { return GetCurrentThreadId() == m_state->ui_thread; }

bool WebView2Host::stopped() const {
    const std::lock_guard lock(m_state->post_mutex);
    return m_state->posting_closed;
}

HostThreads WebView2Host::threads() {
    return {*this, m_state->bridge_worker, m_state->event_worker};
}

SerialWorker& WebView2Host::bridge_worker() { return m_state->bridge_worker; }
SerialWorker& WebView2Host::event_worker() { return m_state->event_worker; }
const HostSettings& WebView2Host::settings() const { return m_state->settings; }

std::vector<MonitorDescription> WebView2Host::monitors() const { return m_state->monitor_source(); }

std::shared_ptr<SaveDialog> WebView2Host::save_dialog() const { return m_state->save_dialog; }

void WebView2Host::set_save_dialog(std::shared_ptr<SaveDialog> dialog) {
    m_state->save_dialog = std::move(dialog);
}

void WebView2Host::set_monitor_source(std::function<std::vector<MonitorDescription>()> source) {
    m_state->monitor_source = std::move(source);
}

unsigned WebView2Host::auto_hide_edges(const ScreenRect& monitor) const {
    return m_state->auto_hide_source(monitor);
}

void WebView2Host::set_auto_hide_source(std::function<unsigned(const ScreenRect&)> source) {
    m_state->auto_hide_source = std::move(source);
}

bool WebView2Host::snap_layouts() const { return m_state->snap_layouts; }

void WebView2Host::set_snap_layouts(bool enabled) { m_state->snap_layouts = enabled; }

void WebView2Host::window_destroyed(WebView2Window* window) {
    bool none_left = false;
    {
        const std::lock_guard lock(m_state->windows_mutex);
        auto& windows = m_state->windows;
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [window](const auto& w) { return w.get() == window; }),
                      windows.end());
        none_left = windows.empty();
    }
    if (none_left) PostQuitMessage(m_state->browser_failed ? m_state->failure_exit_code : 0);
}

void WebView2Host::browser_unavailable(int exit_code) {
    m_state->browser_failed = true;
    m_state->failure_exit_code = exit_code;
}

int WebView2Host::failed_run_exit_code() const { return m_state->failure_exit_code; }

}  // namespace plivora::webview2
