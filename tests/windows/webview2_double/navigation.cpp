// Navigation and the events it plays: NavigationStarting first (its Cancel
// honoured), then, as the navigation mode says or the linked browser reports,
// DOMContentLoaded and NavigationCompleted; the Navigate, NavigateToString and
// Reload slots, and the controls that fire these events.
#include "double_internal.h"
#include "page_link.h"

namespace webview2_double {
namespace {

// ---- Event arguments --------------------------------------------------------

struct NavigationCompletedArgs : Object {
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
    int http_status = 200;  // 0 when no response came (a download, no connection)
};
struct NavigationStartingArgs : Object {
    std::wstring uri;
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    BOOL cancel = FALSE;
    UINT64 id = 0;
};
struct DOMContentLoadedArgs : Object {
    UINT64 id = 0;
};

const ICoreWebView2NavigationCompletedEventArgs2Vtbl navigation_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2NavigationCompletedEventArgs2Vtbl>();
    v.get_IsSuccess = &get_field<&NavigationCompletedArgs::success>;
    v.get_WebErrorStatus = &get_field<&NavigationCompletedArgs::status>;
    v.get_NavigationId = &get_field<&NavigationCompletedArgs::id>;
    v.get_HttpStatusCode = &get_field<&NavigationCompletedArgs::http_status>;
    return v;
}();

const ICoreWebView2NavigationStartingEventArgsVtbl navigation_starting_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
    v.get_Uri = &get_field<&NavigationStartingArgs::uri>;
    v.get_IsUserInitiated = &get_field<&NavigationStartingArgs::user>;
    v.get_IsRedirected = &get_field<&NavigationStartingArgs::redirected>;
    v.get_Cancel = &get_field<&NavigationStartingArgs::cancel>;
    v.put_Cancel = &put_field<"NavigationStartingArgs.put_Cancel", &NavigationStartingArgs::cancel>;
    v.get_NavigationId = &get_field<&NavigationStartingArgs::id>;
    return v;
}();

const ICoreWebView2DOMContentLoadedEventArgsVtbl dom_content_loaded_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2DOMContentLoadedEventArgsVtbl>();
    v.get_NavigationId = &get_field<&DOMContentLoadedArgs::id>;
    return v;
}();

// ---- The page ---------------------------------------------------------------

void complete_navigation(WebView* view, BOOL success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                         int http_status = -1) {
    if (view->closed) return;
    auto* args =
        make_object<NavigationCompletedArgs>("NavigationCompletedArgs", &navigation_args_vtbl,
                                             {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                              &IID_ICoreWebView2NavigationCompletedEventArgs2});
    args->success = success;
    args->status = status;
    // A failed load had no response unless the test says otherwise.
    args->http_status = http_status >= 0 ? http_status : (success ? 200 : 0);
    args->id = view->navigation_id;
    raise<ICoreWebView2NavigationCompletedEventHandler>(view->events, Event::NavigationCompleted,
                                                        view, args);
    object_release(args);
}

void dom_content_loaded(WebView* view) {
    if (view->closed) return;
    auto* args = make_object<DOMContentLoadedArgs>("DOMContentLoadedArgs",
                                                   &dom_content_loaded_args_vtbl,
                                                   {&IID_ICoreWebView2DOMContentLoadedEventArgs});
    args->id = view->navigation_id;
    raise<ICoreWebView2DOMContentLoadedEventHandler>(view->events, Event::DOMContentLoaded, view,
                                                     args);
    object_release(args);
}

// Asks the host's NavigationStarting handlers; true when one cancelled.
bool navigation_starting(WebView* view, const std::wstring& uri, BOOL user, BOOL redirected) {
    auto* args = make_object<NavigationStartingArgs>(
        "NavigationStartingArgs", &navigation_starting_args_vtbl,
        {&IID_ICoreWebView2NavigationStartingEventArgs});
    args->uri = uri;
    args->user = user;
    args->redirected = redirected;
    args->id = view->navigation_id;
    view->started_id = view->navigation_id;
    raise<ICoreWebView2NavigationStartingEventHandler>(view->events, Event::NavigationStarting,
                                                       view, args);
    const bool cancelled = args->cancel != FALSE;
    object_release(args);
    return cancelled;
}

// The navigation once it may go ahead: handed to the linked browser, or
// played here as the navigation mode says (the document's DOMContentLoaded
// before the load's end).
void carry_out_navigation(WebView* view, const std::wstring* html) {
    if (page_link_active()) {
        if (html)
            page_link_send_html(utf8(html->c_str()));
        else
            page_link_send_navigate(utf8(view->source.c_str()));
        return;
    }
    int mode;
    {
        const std::lock_guard lock(g_mutex);
        mode = g_navigation;
    }
    if (mode == webview2_double_navigation_manual) return;
    const bool succeed = mode == webview2_double_navigation_succeed;
    if (succeed) dom_content_loaded(view);
    complete_navigation(view, succeed ? TRUE : FALSE,
                        succeed ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
}

// An end or a ready document a test fires for the navigation under way
// before its NavigationStarting has been raised: an order the runtime never
// plays, so the test has to wait for that event first.
bool not_yet_started(WebView* view, const char* event) {
    if (view->navigation_id == view->started_id) return false;
    fault(std::string(event) + " fired before its navigation's NavigationStarting");
    return true;
}

// A navigation of the host's or the page's: NavigationStarting first, later,
// from the message loop; a cancelled one keeps the document and ends as
// OPERATION_CANCELED, as the runtime's does.
void start_navigation(WebView* view, std::wstring source, const std::wstring* html,
                      BOOL user = FALSE, BOOL redirected = FALSE) {
    // A redirect goes on with its navigation, under the same id.
    if (!redirected) ++view->navigation_id;
    std::wstring previous = view->source;
    view->source = std::move(source);
    const bool has_html = html != nullptr;
    std::wstring text = html ? *html : std::wstring();
    object_add_ref(view);
    deliver(
        [view, previous = std::move(previous), has_html, text = std::move(text), user,
         redirected] {
            if (!view->closed) {
                // The runtime names a text's navigation by a data: URL; its
                // document's Source is about:blank.
                const std::wstring uri =
                    has_html ? L"data:text/html;charset=utf-8;base64,PCFkb2N0eXBlIGh0bWw+"
                             : view->source;
                // While NavigationStarting runs, Source is still the document on show.
                const std::wstring next = std::exchange(view->source, previous);
                if (navigation_starting(view, uri, user, redirected)) {
                    complete_navigation(view, FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
                } else {
                    view->source = next;
                    carry_out_navigation(view, has_html ? &text : nullptr);
                }
            }
            object_release(view);
        },
        0);
}

constexpr size_t navigate_to_string_limit = 2 * 1024 * 1024;

}  // namespace

// ---- The slots of ICoreWebView2 ---------------------------------------------

HRESULT STDMETHODCALLTYPE navigate(ICoreWebView2* t, LPCWSTR uri) {
    WebView* self = self_of(t);
    record("WebView.Navigate " + utf8(uri));
    on_ui_thread("WebView.Navigate");
    if (self->closed) {
        fault("call after Close: WebView.Navigate");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (!uri || !*uri) return E_INVALIDARG;
    start_navigation(self, uri, nullptr);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE navigate_to_string(ICoreWebView2* t, LPCWSTR html) {
    WebView* self = self_of(t);
    record("WebView.NavigateToString " + excerpt(html));
    on_ui_thread("WebView.NavigateToString");
    if (self->closed) {
        fault("call after Close: WebView.NavigateToString");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (!html) return E_INVALIDARG;
    if (utf8(html).size() > navigate_to_string_limit) {
        record("WebView.NavigateToString rejected: more than 2 MB");
        return E_INVALIDARG;
    }
    const std::wstring text = html;
    start_navigation(self, L"about:blank", &text);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE reload(ICoreWebView2* t) {
    WebView* self = self_of(t);
    if (!usable(self, "Reload")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    start_navigation(self, self->source, nullptr);
    return S_OK;
}

// ---- The linked browser's events --------------------------------------------

void page_event(const PageEvent& event) {
    // From the link's reader thread: carried to the UI thread.
    deliver(
        [event] {
            WebView* view = g_webview;
            if (!view) return;
            if (event.kind == PageEvent::navigation_completed) {
                complete_navigation(view, event.success ? TRUE : FALSE,
                                    event.success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                                  : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            } else if (event.kind == PageEvent::web_message) {
                message_from_page(view, event.source.empty() ? view->source : wide(event.source),
                                  wide(event.json));
            } else if (event.kind == PageEvent::source_changed) {
                view->source = wide(event.source);
            }
        },
        0);
}

}  // namespace webview2_double

using namespace webview2_double;

// ---- Test controls ----------------------------------------------------------

WEBVIEW2_DOUBLE_API void WebView2Double_SetNavigation(int mode) {
    const std::lock_guard lock(g_mutex);
    g_navigation = mode;
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireNavigationCompleted(BOOL success, int status) {
    WebView2Double_FireNavigationCompletedWith(success, status, success ? 200 : 0);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireNavigationCompletedWith(BOOL success, int status,
                                                                    int http_status) {
    deliver(
        [success, status, http_status] {
            if (g_webview && not_yet_started(g_webview, "NavigationCompleted")) return;
            if (g_webview)
                complete_navigation(g_webview, success,
                                    static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status),
                                    http_status);
        },
        0);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireNavigationStarting(const wchar_t* uri,
                                                               BOOL user_initiated,
                                                               BOOL redirected) {
    std::wstring target = uri ? uri : L"";
    deliver(
        [target, user_initiated, redirected] {
            if (g_webview) start_navigation(g_webview, target, nullptr, user_initiated, redirected);
        },
        0);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireDOMContentLoaded(void) {
    deliver(
        [] {
            if (g_webview && not_yet_started(g_webview, "DOMContentLoaded")) return;
            if (g_webview) dom_content_loaded(g_webview);
        },
        0);
}
