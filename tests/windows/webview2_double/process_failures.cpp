// Process failures: ProcessFailed, alone or several at once; a browser exit
// ends the downloads, makes their deferrals dead and closes the web view for
// good. Controller.Close may report the browser's exit from inside the call.
#include "double_internal.h"

namespace webview2_double {
namespace {

struct ProcessFailedArgs : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};

const ICoreWebView2ProcessFailedEventArgsVtbl process_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
    v.get_ProcessFailedKind = &get_field<&ProcessFailedArgs::kind>;
    return v;
}();

}  // namespace

void report_process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto* args = make_object<ProcessFailedArgs>("ProcessFailedArgs", &process_args_vtbl,
                                                {&IID_ICoreWebView2ProcessFailedEventArgs});
    args->kind = kind;
    raise<ICoreWebView2ProcessFailedEventHandler>(view->events, Event::ProcessFailed, view, args);
    object_release(args);
}

}  // namespace webview2_double

using namespace webview2_double;

// ---- Test controls ----------------------------------------------------------

WEBVIEW2_DOUBLE_API void WebView2Double_SetProcessFailedOnClose(BOOL report) {
    const std::lock_guard lock(g_mutex);
    g_process_failed_on_close = report != FALSE;
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireProcessFailed(int kind) {
    WebView2Double_FireProcessFailures(&kind, 1);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireProcessFailures(const int* kinds, int count) {
    std::vector<int> all(kinds, kinds + (count > 0 ? count : 0));
    deliver(
        [all] {
            WebView* view = g_webview;
            if (!view) return;
            // The host may let go of both while it handles the events.
            Controller* controller = view->controller;
            object_add_ref(controller);
            object_add_ref(view);
            bool browser_gone = false;
            for (const int kind : all) {
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
                    !browser_gone) {
                    // Reported once the process has gone, and its downloads
                    // and their deferrals with it.
                    browser_gone = true;
                    ++g_browser_epoch;
                    forget_download();
                }
                report_process_failed(view, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
            }
            // The web view is closed for good.
            if (browser_gone) close_controller(controller);
            object_release(view);
            object_release(controller);
        },
        0);
}
