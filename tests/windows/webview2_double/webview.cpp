// The web view's vtables: ICoreWebView2 and its newer versions, and its
// settings. The slots of navigation and of scripts and messages live with
// their subjects (navigation.cpp, scripts.cpp).
#include "double_internal.h"

#include <cstring>

namespace webview2_double {

bool usable(WebView* self, const char* call) {
    record(std::string("WebView.") + call);
    on_ui_thread(call);
    if (self->closed) {
        fault(std::string("call after Close: WebView.") + call);
        return false;
    }
    return true;
}

// ---- ICoreWebView2Settings2 -------------------------------------------------

#define SETTING(field, name)                     \
    v.get_##name = &get_field<&Settings::field>; \
    v.put_##name = &put_field<"Settings.put_" #name, &Settings::field>;

namespace {

const ICoreWebView2Settings2Vtbl settings_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2Settings2Vtbl>();
    SETTING(script, IsScriptEnabled)
    SETTING(web_message, IsWebMessageEnabled)
    SETTING(default_dialogs, AreDefaultScriptDialogsEnabled)
    SETTING(status_bar, IsStatusBarEnabled)
    SETTING(dev_tools, AreDevToolsEnabled)
    SETTING(context_menus, AreDefaultContextMenusEnabled)
    SETTING(host_objects, AreHostObjectsAllowed)
    SETTING(zoom_control, IsZoomControlEnabled)
    SETTING(error_page, IsBuiltInErrorPageEnabled)
    SETTING(user_agent, UserAgent)
    return v;
}();

}  // namespace

// ICoreWebView2Settings5 (with 3 and 4): the slots above, and the newer
// switches the host may turn.
const ICoreWebView2Settings5Vtbl settings5_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2Settings5Vtbl>();
    static_assert(sizeof(ICoreWebView2Settings2Vtbl) < sizeof(ICoreWebView2Settings5Vtbl));
    std::memcpy(&v, &settings_vtbl, sizeof settings_vtbl);
    SETTING(accelerator_keys, AreBrowserAcceleratorKeysEnabled)
    SETTING(pinch_zoom, IsPinchZoomEnabled)
    return v;
}();
#undef SETTING

// ---- ICoreWebView2 ----------------------------------------------------------

namespace {

// The add_ and remove_ slots of an event of ICoreWebView2 or a newer one.
template <Event E, typename Interface, typename Handler>
HRESULT STDMETHODCALLTYPE add_webview_event(Interface* t, Handler* handler,
                                            EventRegistrationToken* token) {
    auto* self = reinterpret_cast<WebView*>(t);
    const std::string call = std::string("add_") + event_names[static_cast<size_t>(E)];
    if (!usable(self, call.c_str())) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!handler || !token) return E_POINTER;
    token->value = self->events.add(E, reinterpret_cast<IUnknown*>(handler));
    return S_OK;
}

template <Event E, typename Interface>
HRESULT STDMETHODCALLTYPE remove_webview_event(Interface* t, EventRegistrationToken token) {
    auto* self = reinterpret_cast<WebView*>(t);
    record(std::string("WebView.remove_") + event_names[static_cast<size_t>(E)]);
    on_ui_thread("WebView.remove_event");
    self->events.remove(E, token.value);
    return S_OK;
}

const ICoreWebView2Vtbl webview_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2Vtbl>();
    v.get_Settings = [](ICoreWebView2* t, ICoreWebView2Settings** out) -> HRESULT {
        WebView* self = self_of(t);
        if (!usable(self, "get_Settings")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (!out) return E_POINTER;
        object_add_ref(self->settings);
        *out = reinterpret_cast<ICoreWebView2Settings*>(self->settings);
        return S_OK;
    };
    v.get_Source = [](ICoreWebView2* t, LPWSTR* out) -> HRESULT {
        WebView* self = self_of(t);
        on_ui_thread("WebView.get_Source");
        if (!out) return E_POINTER;
        *out = co_string(self->source);
        return S_OK;
    };
    v.Navigate = &navigate;
    v.NavigateToString = &navigate_to_string;
    v.Reload = &reload;
    v.AddScriptToExecuteOnDocumentCreated = &add_script_to_execute_on_document_created;
    v.ExecuteScript = &execute_script;
    v.PostWebMessageAsJson = &post_web_message_as_json;
    v.PostWebMessageAsString = &post_web_message_as_string;
    v.add_NavigationStarting = &add_webview_event<Event::NavigationStarting>;
    v.remove_NavigationStarting = &remove_webview_event<Event::NavigationStarting>;
    v.add_NavigationCompleted = &add_webview_event<Event::NavigationCompleted>;
    v.remove_NavigationCompleted = &remove_webview_event<Event::NavigationCompleted>;
    v.add_ProcessFailed = &add_webview_event<Event::ProcessFailed>;
    v.remove_ProcessFailed = &remove_webview_event<Event::ProcessFailed>;
    v.add_WebMessageReceived = &add_webview_event<Event::WebMessageReceived>;
    v.remove_WebMessageReceived = &remove_webview_event<Event::WebMessageReceived>;
    v.add_NewWindowRequested = &add_webview_event<Event::NewWindowRequested>;
    v.remove_NewWindowRequested = &remove_webview_event<Event::NewWindowRequested>;
    v.add_PermissionRequested = &add_webview_event<Event::PermissionRequested>;
    v.remove_PermissionRequested = &remove_webview_event<Event::PermissionRequested>;
    v.add_WindowCloseRequested = &add_webview_event<Event::WindowCloseRequested>;
    v.remove_WindowCloseRequested = &remove_webview_event<Event::WindowCloseRequested>;
    return v;
}();

}  // namespace

// ICoreWebView2_4 (with _2 and _3): the slots of ICoreWebView2 as above, and
// the newer events the host subscribes to.
const ICoreWebView2_4Vtbl webview4_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2_4Vtbl>();
    static_assert(sizeof(ICoreWebView2Vtbl) < sizeof(ICoreWebView2_4Vtbl));
    std::memcpy(&v, &webview_vtbl, sizeof webview_vtbl);
    v.add_DOMContentLoaded = &add_webview_event<Event::DOMContentLoaded>;
    v.remove_DOMContentLoaded = &remove_webview_event<Event::DOMContentLoaded>;
    v.add_DownloadStarting = &add_webview_event<Event::DownloadStarting>;
    v.remove_DownloadStarting = &remove_webview_event<Event::DownloadStarting>;
    return v;
}();

}  // namespace webview2_double
