// Scripts and web messages: the document scripts and ExecuteScript (handed to
// the linked browser when there is one), the host's posted messages (strict
// JSON only), and the page's messages to the host.
#include "double_internal.h"
#include "page_link.h"
#include "strict_json.h"

namespace webview2_double {
namespace {

struct WebMessageArgs : Object {
    std::wstring source;
    std::wstring json;
};

const ICoreWebView2WebMessageReceivedEventArgsVtbl message_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    v.get_Source = &get_field<&WebMessageArgs::source>;
    v.get_WebMessageAsJson = &get_field<&WebMessageArgs::json>;
    v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* t,
                                    LPWSTR* out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        const std::wstring& json = reinterpret_cast<WebMessageArgs*>(t)->json;
        if (json.size() < 2 || json.front() != L'"') return E_INVALIDARG;
        *out = co_string(json.substr(1, json.size() - 2));
        return S_OK;
    };
    return v;
}();

}  // namespace

void message_from_page(WebView* view, const std::wstring& source, const std::wstring& json) {
    if (view->closed) return;
    auto* args = make_object<WebMessageArgs>("WebMessageReceivedArgs", &message_args_vtbl,
                                             {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    args->source = source;
    args->json = json;
    raise<ICoreWebView2WebMessageReceivedEventHandler>(view->events, Event::WebMessageReceived,
                                                       view, args);
    object_release(args);
}

// ---- The slots of ICoreWebView2 ---------------------------------------------

HRESULT STDMETHODCALLTYPE add_script_to_execute_on_document_created(
    ICoreWebView2* t, LPCWSTR script,
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    WebView* self = self_of(t);
    record("WebView.AddScriptToExecuteOnDocumentCreated " + excerpt(script));
    on_ui_thread("WebView.AddScriptToExecuteOnDocumentCreated");
    if (self->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!script) return E_INVALIDARG;
    self->document_scripts.push_back(script);
    const std::wstring id = L"script" + std::to_wstring(self->document_scripts.size());
    if (page_link_active()) {
        // The browser has the script before the completion comes.
        page_link_send_document_script(utf8(script));
    }
    Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
    deliver(
        [held, id] {
            if (held.handler) held.handler->lpVtbl->Invoke(held.handler, S_OK, id.c_str());
        },
        0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE execute_script(ICoreWebView2* t, LPCWSTR script,
                                         ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    WebView* self = self_of(t);
    record("WebView.ExecuteScript " + excerpt(script));
    on_ui_thread("WebView.ExecuteScript");
    {
        const std::lock_guard lock(g_mutex);
        g_last_script = utf8(script);
    }
    if (self->closed) {
        fault("call after Close: WebView.ExecuteScript");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (!script) return E_INVALIDARG;
    if (page_link_active()) page_link_send_execute(utf8(script));
    Held<ICoreWebView2ExecuteScriptCompletedHandler> held(handler);
    deliver(
        [held] {
            if (held.handler) held.handler->lpVtbl->Invoke(held.handler, S_OK, L"null");
        },
        0);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE post_web_message_as_json(ICoreWebView2* t, LPCWSTR json) {
    WebView* self = self_of(t);
    const std::string text = utf8(json);
    record("WebView.PostWebMessageAsJson " + text);
    on_ui_thread("WebView.PostWebMessageAsJson");
    if (self->closed) {
        fault("call after Close: WebView.PostWebMessageAsJson");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    if (!json || !is_strict_json(text)) {
        fault("invalid JSON posted: " + text);
        return E_INVALIDARG;
    }
    if (page_link_active()) page_link_send_post(text);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE post_web_message_as_string(ICoreWebView2* t, LPCWSTR text) {
    WebView* self = self_of(t);
    if (!usable(self, "PostWebMessageAsString")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return text ? S_OK : E_INVALIDARG;
}

}  // namespace webview2_double

using namespace webview2_double;

// ---- Test controls ----------------------------------------------------------

WEBVIEW2_DOUBLE_API void WebView2Double_FireWebMessage(const wchar_t* source, const wchar_t* json) {
    std::wstring from = source ? source : L"";
    const bool current = !source;
    std::wstring text = json ? json : L"null";
    deliver(
        [from, current, text] {
            if (g_webview) message_from_page(g_webview, current ? g_webview->source : from, text);
        },
        0);
}
