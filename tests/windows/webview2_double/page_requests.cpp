// What a page asks of the host: a new window (a fault when the host leaves
// it to the runtime's bare pop-up) and a permission (the host's decision is
// logged).
#include "double_internal.h"

namespace webview2_double {
namespace {

struct NewWindowArgs : Object {
    std::wstring uri;
    BOOL user = TRUE;
    BOOL handled = FALSE;
    ICoreWebView2* new_window = nullptr;
};
struct PermissionArgs : Object {
    std::wstring uri;
    COREWEBVIEW2_PERMISSION_KIND kind{};
    BOOL user = TRUE;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    BOOL saves_in_profile = TRUE;  // the runtime's default
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    v.get_Uri = &get_field<&NewWindowArgs::uri>;
    v.put_Handled = &put_field<"NewWindowRequestedArgs.put_Handled", &NewWindowArgs::handled>;
    v.get_Handled = &get_field<&NewWindowArgs::handled>;
    v.get_IsUserInitiated = &get_field<&NewWindowArgs::user>;
    return v;
}();

// ICoreWebView2PermissionRequestedEventArgs3 (with 2): the decision may be
// kept out of the profile.
const ICoreWebView2PermissionRequestedEventArgs3Vtbl permission_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2PermissionRequestedEventArgs3Vtbl>();
    v.get_Uri = &get_field<&PermissionArgs::uri>;
    v.get_PermissionKind = &get_field<&PermissionArgs::kind>;
    v.get_IsUserInitiated = &get_field<&PermissionArgs::user>;
    v.get_State = &get_field<&PermissionArgs::state>;
    v.put_State = &put_field<"PermissionRequestedArgs.put_State", &PermissionArgs::state>;
    v.get_SavesInProfile = &get_field<&PermissionArgs::saves_in_profile>;
    v.put_SavesInProfile =
        &put_field<"PermissionRequestedArgs.put_SavesInProfile", &PermissionArgs::saves_in_profile>;
    return v;
}();

}  // namespace
}  // namespace webview2_double

using namespace webview2_double;

// ---- Test controls ----------------------------------------------------------

WEBVIEW2_DOUBLE_API void WebView2Double_FireNewWindowRequested(const wchar_t* uri) {
    WebView2Double_FireNewWindowRequestedBy(uri, TRUE);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireNewWindowRequestedBy(const wchar_t* uri,
                                                                BOOL user_initiated) {
    std::wstring target = uri ? uri : L"";
    deliver(
        [target, user_initiated] {
            WebView* view = g_webview;
            if (!view) return;
            auto* args = make_object<NewWindowArgs>("NewWindowRequestedArgs", &new_window_args_vtbl,
                                                    {&IID_ICoreWebView2NewWindowRequestedEventArgs});
            args->uri = target;
            args->user = user_initiated;
            raise<ICoreWebView2NewWindowRequestedEventHandler>(
                view->events, Event::NewWindowRequested, view, args);
            // Unhandled, the runtime opens its own pop-up, which has no bridge.
            if (!args->handled && !args->new_window)
                fault("bare pop-up opened for " + utf8(target.c_str()));
            object_release(args);
        },
        0);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FirePermissionRequested(const wchar_t* uri, int kind,
                                                                BOOL user_initiated) {
    std::wstring from = uri ? uri : L"";
    deliver(
        [from, kind, user_initiated] {
            WebView* view = g_webview;
            if (!view) return;
            auto* args =
                make_object<PermissionArgs>("PermissionRequestedArgs", &permission_args_vtbl,
                                            {&IID_ICoreWebView2PermissionRequestedEventArgs,
                                             &IID_ICoreWebView2PermissionRequestedEventArgs2,
                                             &IID_ICoreWebView2PermissionRequestedEventArgs3});
            args->uri = from;
            args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind);
            args->user = user_initiated;
            raise<ICoreWebView2PermissionRequestedEventHandler>(
                view->events, Event::PermissionRequested, view, args);
            // Left at DEFAULT, the runtime would ask the user with its own prompt.
            // Kept in the profile, a decision would hold on later runs
            // whatever the program's policy then says.
            record("permission " + utf8(from.c_str()) + " kind " + std::to_string(kind) +
                   " state " + std::to_string(static_cast<int>(args->state)) +
                   (args->saves_in_profile ? " saved in the profile" : " not saved"));
            object_release(args);
        },
        0);
}
