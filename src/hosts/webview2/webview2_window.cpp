#include "hosts/webview2/webview2_window.h"

#include <dwmapi.h>
#include <windowsx.h>

#include "core/text.h"
#include "hosts/webview2/webview2_host.h"
#include "platform/monitors_windows.h"
#include "platform/environment.h"
#include "platform/serial_worker.h"
#include "platform/win32_util.h"
#include "webview2_texts.h"
#include "window/bridge_protocol.h"

namespace plivora::webview2 {

using win32::widen;

namespace {

constexpr wchar_t window_class_name[] = L"PlivoraDesktopWindow";
// Posted to itself when the system has zoomed the window.
constexpr UINT native_zoom_message = WM_APP + 7;
// Posted to itself when the browser cannot be had.
constexpr UINT browser_failed_message = WM_APP + 8;
// Posted to itself when the page's header drag goes to the system's move loop.
constexpr UINT system_move_message = WM_APP + 9;

// Without a frame the compositor draws no shadow unless the frame reaches at
// least a pixel into the client area. Best effort: without it there is only
// no shadow.
void keep_frame_shadow(HWND hwnd) {
    const MARGINS margins{0, 0, 1, 0};
    (void)DwmExtendFrameIntoClientArea(hwnd, &margins);
}

ATOM register_window_class(WNDPROC proc) {
    static const ATOM atom = [proc] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The exe's icon resource (1), at the sizes the taskbar and the
        // window's own small icon want rather than scaled from one.
        const HINSTANCE module = GetModuleHandleW(nullptr);
        window_class.hIcon = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                       GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
        window_class.hIconSm = static_cast<HICON>(
            LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                       GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        window_class.lpszClassName = window_class_name;
        return RegisterClassExW(&window_class);
    }();
    return atom;
}

}  // namespace

WebView2Window::WebView2Window(WebView2Host& host, WindowOptions options)
    : MarshalledWindow(host.threads(), options.bridge_protocol),
      m_host(host),
      m_options(std::move(options)) {}

std::shared_ptr<WebView2Window> WebView2Window::self() {
    return std::static_pointer_cast<WebView2Window>(shared_from_this());
}

WebView2Window::~WebView2Window() {
    if (m_hwnd) {
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

std::shared_ptr<WebView2Window> WebView2Window::create(WebView2Host& host,
                                                       const WindowOptions& options) {
    if (!register_window_class(window_proc)) return nullptr;
    std::shared_ptr<WebView2Window> window(new WebView2Window(host, options));

    const WindowRect opening = window->opening_rect();
    // Frameless in looks only: the styles of a native window (the system's
    // minimize, maximize and restore animations, the shadow, Win+Arrow,
    // Alt+Space, Aero Shake and snapping all go by them), with the frame
    // they would draw removed in WM_NCCALCSIZE.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX |
                        WS_MAXIMIZEBOX;
    const std::wstring title = widen(options.title);
    window->m_hwnd = CreateWindowExW(WS_EX_APPWINDOW, window_class_name, title.c_str(), style,
                                     opening.x, opening.y, opening.width, opening.height,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), window.get());
    if (!window->m_hwnd) return nullptr;
    if (options.frameless) keep_frame_shadow(window->m_hwnd);
    window->load_icons();
    if (options.frameless) {
        WebView2Window* raw = window.get();
        window->m_edges =
            std::make_unique<EdgeStrips>(window->m_hwnd, [raw] { return !raw->is_program_maximized(); });
        window->m_system_move = std::make_unique<SystemMove>(window->m_hwnd);
        if (host.snap_layouts()) {
            std::weak_ptr<WebView2Window> weak = window->self();
            MaximizeButton::Events events;
            // The page no longer sees the pointer there: it is told how its
            // button is to look, and a click is its button's.
            events.look = [weak](MaximizeButton::Look look) {
                auto self = weak.lock();
                if (!self || !self->m_browser) return;
                const char* name = look == MaximizeButton::Look::hover     ? "hover"
                                   : look == MaximizeButton::Look::pressed ? "pressed"
                                                                           : "normal";
                self->m_browser->run_script(
                    std::string("window.dispatchEvent(new CustomEvent('desktopmaximizebutton', "
                                "{detail: '") + name + "'}));");
            };
            events.clicked = [weak] {
                if (auto self = weak.lock()) self->route_to_bridge("toggle_maximize");
            };
            window->m_maximize_button =
                std::make_unique<MaximizeButton>(window->m_hwnd, std::move(events));
        }
    }
    return window;
}

LRESULT CALLBACK WebView2Window::window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // The first message: from here on the object knows its window, even
        // before CreateWindowExW has returned it.
        auto* created = static_cast<WebView2Window*>(
            reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        created->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT WebView2Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_NCCALCSIZE:
        // The whole window is client area: no caption, no system border.
        // Both forms (the first, at creation, carries no valid-rects flag)
        // leave the proposed rectangle as it is, except while the system
        // has the window zoomed: its frame then lies beyond the monitor's
        // edges, and the content stays inside them.
        if (m_options.frameless) {
            if (wparam && IsZoomed(m_hwnd)) {
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
                const SIZE frame = frame_thickness();
                InflateRect(&params->rgrc[0], -frame.cx, -frame.cy);
            }
            return 0;
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const SIZE minimum = minimum_size();
        info->ptMinTrackSize.x = minimum.cx;
        info->ptMinTrackSize.y = minimum.cy;
        return 0;
    }
    case WM_SIZE:
        if (wparam == SIZE_MAXIMIZED && m_options.frameless) {
            // Zoomed by the system (Win+Up, a snap): undone at once and done
            // as the program's own work-area maximize.
            PostMessageW(m_hwnd, native_zoom_message, 0, 0);
            return 0;
        }
        if (m_browser) m_browser->set_visible(wparam != SIZE_MINIMIZED);
        if (wparam != SIZE_MINIMIZED) fit_controller();
        return 0;
    case WM_PARENTNOTIFY:
        if (LOWORD(wparam) == WM_CREATE) raise_strips();
        break;
    case WM_NCHITTEST:
        // Where the page shows its maximize button, the window has one.
        if (m_maximize_button) {
            if (const auto code = m_maximize_button->hit_test({GET_X_LPARAM(lparam),
                                                              GET_Y_LPARAM(lparam)}))
                return *code;
        }
        break;
    case WM_CLOSE:
    case WM_ENDSESSION:
        // The system's close (Alt+F4, the taskbar, logging out) keeps a move
        // or resize made just before it.
        if ((message == WM_CLOSE || wparam) && m_options.on_close_request) {
            try {
                m_options.on_close_request();
            } catch (...) {
            }
        }
        break;
    case WM_ENTERSIZEMOVE:
        if (m_system_move) m_system_move->entered();
        break;
    case WM_EXITSIZEMOVE: {
        // A resize through the edges, or the system's move of the page's
        // drag, is saved as one through the bridge.
        const bool resized = m_edges && m_edges->take_resize_started();
        if (resized || (m_system_move && m_system_move->active()))
            system_changed({SystemWindowChange::Kind::geometry, std::nullopt});
        break;
    }
    case system_move_message:
        if (m_system_move) {
            // The loop runs until the release; the window may be closed meanwhile.
            const auto keep_alive = shared_from_this();
            if (const std::optional<POINT> released = m_system_move->run())
                drag_released(*released);
        }
        return 0;
    case WM_MOVE:
        if (m_browser) m_browser->parent_moved();
        return 0;
    case WM_ACTIVATE:
        // After Alt+Tab or a click on the taskbar, typing goes to the page.
        if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) && m_browser) m_browser->focus();
        break;
    case WM_SETFOCUS:
        if (m_browser) m_browser->focus();
        return 0;
    case WM_SYSCOMMAND:
        if (m_options.frameless) {
            const WPARAM command = wparam & 0xFFF0;
            if (command == SC_MAXIMIZE) {
                // From the taskbar's menu on a minimized window: maximized
                // while still minimized, then shown where the maximize put it.
                std::function<void()> show;
                if (IsIconic(m_hwnd)) {
                    show = [hwnd = m_hwnd] {
                        if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
                    };
                }
                route_to_bridge("maximize", std::move(show));
                return 0;
            }
            if (command == SC_RESTORE && !IsIconic(m_hwnd) && is_program_maximized()) {
                route_to_bridge("toggle_maximize");
                return 0;
            }
        }
        break;
    case browser_failed_message:
        show_startup_failure(m_hwnd, static_cast<StartupFailure>(wparam),
                             static_cast<HRESULT>(lparam), m_storage_dir);
        if (m_hwnd) DestroyWindow(m_hwnd);
        return 0;
    case native_zoom_message:
        if (IsZoomed(m_hwnd)) {
            const bool was_maximized = is_program_maximized();
            ShowWindow(m_hwnd, SW_RESTORE);
            if (!was_maximized) route_to_bridge("maximize");
        }
        return 0;
    case WM_DPICHANGED:
        forget_display_space();
        load_icons();
        follow_dpi_change(*reinterpret_cast<const RECT*>(lparam));
        return 0;
    case WM_DISPLAYCHANGE:
    case WM_SETTINGCHANGE:
        forget_display_space();
        break;
    case WM_DESTROY: {
        // The host drops its reference below; this object must outlive it.
        const auto keep_alive = shared_from_this();
        native_window_gone();
        if (m_browser) m_browser->close();
        m_browser.reset();
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        m_hwnd = nullptr;
        m_host.window_destroyed(this);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(m_hwnd, message, wparam, lparam);
}

// ---- The browser ------------------------------------------------------------

void WebView2Window::start_browser(const RunOptions& options) {
    BrowserOptions browser;
    browser.storage_dir = path_from_utf8(options.storage_dir).wstring();
    browser.debug = options.debug;
    browser.user_agent =
        m_options.user_agent ? *m_options.user_agent : m_host.settings().user_agent;
    browser.navigation = m_options.navigation;
    browser.save_dialog = m_host.save_dialog();
    WebView2Host* host = &m_host;
    browser.post = [host](std::function<void()> work) { return host->post(std::move(work)); };
    browser.document_script = replace_all(
        std::string(webview2_texts::bridge_js), "@OPERATIONS@",
        m_options.bridge_protocol ? m_options.bridge_protocol->operation_names_json() : "[]");
    std::weak_ptr<WebView2Window> weak = self();
    BrowserEvents events;
    events.loaded = [weak](PageEvent event) {
        auto window = weak.lock();
        if (!window) return;
        // The runtime adds the web view's own window once it exists, on top
        // of its siblings: the edges go back above it.
        window->raise_strips();
        window->page_event(event);
    };
    events.message = [weak](std::string json) {
        auto window = weak.lock();
        if (!window) return;
        window->bridge_message(std::move(json), [weak](const std::string& reply) {
            auto target = weak.lock();
            if (target && target->m_browser) target->m_browser->post_json(reply);
        });
    };
    events.page_gone = [weak] {
        if (auto window = weak.lock()) window->browser_process_gone();
    };
    events.failed = [weak](StartupFailure failure, HRESULT code) {
        if (auto window = weak.lock()) window->on_browser_failed(failure, code);
    };
    m_browser = WebView2Browser::create(m_hwnd, std::move(browser), std::move(events));
    m_storage_dir = path_from_utf8(options.storage_dir).wstring();
    if (const auto* url = std::get_if<PageUrl>(&m_options.content))
        m_browser->show_url(url->url);
    else if (const auto* html = std::get_if<PageHtml>(&m_options.content))
        m_browser->show_html(html->html);
    if (m_pending_url) m_browser->show_url(*m_pending_url);
    m_pending_url.reset();

    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    UpdateWindow(m_hwnd);
    fit_controller();
    m_browser->start();
}

void WebView2Window::on_browser_failed(StartupFailure failure, HRESULT code) {
    // Said from the window's own message, not from inside the runtime's
    // callback that reported it.
    m_host.browser_unavailable(startup_failure_exit_code(failure));
    if (m_hwnd)
        PostMessageW(m_hwnd, browser_failed_message, static_cast<WPARAM>(failure),
                     static_cast<LPARAM>(code));
}

void WebView2Window::route_to_bridge(const char* operation, std::function<void()> then) {
    if (!m_options.bridge_protocol) {
        if (then) then();
        return;
    }
    std::weak_ptr<WebView2Window> weak = self();
    WebView2Host* host = &m_host;
    // Done, the page learns of it and asks for the state, as after its own
    // maximize button.
    BridgeReply done = [weak, host, then = std::move(then)](std::string) {
        (void)host->post([weak, then] {
            auto window = weak.lock();
            if (!window) return;
            if (then) then();
            if (window->m_browser)
                window->m_browser->run_script(
                    "window.dispatchEvent(new Event('desktopwindowstate'));");
        });
    };
    (void)m_host.bridge_worker().post(
        [protocol = m_options.bridge_protocol, name = std::string(operation), done] {
            protocol->call(name, "[]", done);
        });
}

// ---- The Window operations, carried here by MarshalledWindow -----------------

void WebView2Window::ui_move(int x, int y) {
    // While the system's loop moves the window, the page's moves are stale.
    if (m_system_move && m_system_move->active()) return;
    apply_move(x, y);
    // The page's header drag, with the button still held: from here on the
    // system's move loop carries it (a message of its own, not inside this
    // call, as the loop runs until the release).
    if (m_system_move && !is_program_maximized() && m_system_move->wanted())
        PostMessageW(m_hwnd, system_move_message, 0, 0);
}

void WebView2Window::drag_released(POINT physical) {
    if (!m_browser) return;
    ScreenPoint point{physical.x, physical.y};
    DisplaySpace& space = display_space();
    if (!space.empty()) point = space.point_to_logical(point, *space.monitor_at_physical(point));
    // As the Linux host does after the window manager's drag: the page's own
    // release handler ends its drag and applies its snap rule.
    m_browser->run_script(
        "document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true, cancelable: true, "
        "view: window, screenX: " + std::to_string(point.x) + ", screenY: " +
        std::to_string(point.y) + "}));");
}

void WebView2Window::ui_minimize() {
    if (m_hwnd) ShowWindow(m_hwnd, SW_MINIMIZE);
}

void WebView2Window::ui_destroy() {
    if (m_hwnd) DestroyWindow(m_hwnd);
}

void WebView2Window::ui_load_url(const std::string& url) {
    if (m_browser)
        m_browser->show_url(url);
    else
        m_pending_url = url;
}

void WebView2Window::ui_run_script(const std::string& script) {
    if (m_browser) m_browser->run_script(script);
}

void WebView2Window::ui_load_html(const std::string& html) {
    if (m_browser) m_browser->show_html(html);
}

// A second start asked: restored if minimized, raised, focused. The second
// process allowed this one to take the foreground.
void WebView2Window::ui_bring_to_front(const std::string&) {
    if (!m_hwnd) return;
    ShowWindow(m_hwnd, IsIconic(m_hwnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_hwnd);
    BringWindowToTop(m_hwnd);
    if (m_browser) m_browser->focus();
}

void WebView2Window::ui_reload() {
    if (m_browser) m_browser->reload();
}

void WebView2Window::raise_strips() {
    if (m_edges) m_edges->layout();
    if (m_maximize_button) m_maximize_button->raise();
}

void WebView2Window::fit_controller() {
    // The edges stay above the web view, whose window the runtime adds later.
    raise_strips();
    if (!m_browser || !m_hwnd) return;
    RECT client{};
    GetClientRect(m_hwnd, &client);
    m_browser->fit(client);
}

void WebView2Window::load_icons() {
    // The icon group's image nearest each size, not one image scaled.
    const auto load = [&](int width_metric, int height_metric) {
        return OwnedIcon(static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                       system_metric(width_metric), system_metric(height_metric),
                       LR_DEFAULTCOLOR)));
    };
    OwnedIcon big = load(SM_CXICON, SM_CYICON);
    OwnedIcon small = load(SM_CXSMICON, SM_CYSMICON);
    // Without the resource (a test program) the class's icons stay.
    if (!big || !small) return;
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    // The window holds the new ones now: the old ones can go.
    m_big_icon = std::move(big);
    m_small_icon = std::move(small);
}

bool WebView2Window::is_program_maximized() {
    const std::lock_guard lock(bookkeeping().mutex);
    return bookkeeping().pp_is_maximized;
}

}  // namespace plivora::webview2
