// Downloads: DownloadStarting with the runtime's suggested path, held open by
// a deferral until its Complete, then the operation's StateChanged; a
// completed download is written at its path.
#include "double_internal.h"

#include <filesystem>
#include <fstream>

namespace webview2_double {
namespace {

// One download; the double keeps the latest until it has ended.
struct DownloadOperation : Object {
    EventTable events;
    std::wstring uri;
    std::wstring path;
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
};
struct DownloadStartingArgs : Object {
    DownloadOperation* operation = nullptr;  // the double's reference, until concluded
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    std::wstring path;
    bool deferred = false;
    unsigned epoch = 0;  // the browser process it came from
};
// Holds its event open until Complete; holds a reference to the arguments.
struct DownloadDeferral : Object {
    DownloadStartingArgs* args = nullptr;
    bool completed = false;
};

// The download last started, held until it has ended (UI thread).
DownloadOperation* g_download = nullptr;

// The end of a DownloadStarting event: the download goes on or is cancelled.
void conclude_download(DownloadStartingArgs* args) {
    DownloadOperation* operation = std::exchange(args->operation, nullptr);
    if (!operation) return;
    const bool cancelled = args->cancel != FALSE;
    operation->path = args->path;
    record(std::string("download ") +
           (cancelled ? "cancelled" : "to " + utf8(args->path.c_str())) +
           (args->handled ? " without the runtime's UI" : ""));
    if (cancelled) {
        object_release(operation);
        return;
    }
    if (g_download) object_release(g_download);
    g_download = operation;
}

const ICoreWebView2DownloadOperationVtbl download_operation_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2DownloadOperationVtbl>();
    using Op = ICoreWebView2DownloadOperation;
    v.add_StateChanged = [](Op* t, ICoreWebView2StateChangedEventHandler* handler,
                            EventRegistrationToken* token) -> HRESULT {
        record("DownloadOperation.add_StateChanged");
        on_ui_thread("DownloadOperation.add_StateChanged");
        if (!handler || !token) return E_POINTER;
        token->value = reinterpret_cast<DownloadOperation*>(t)->events.add(
            Event::DownloadStateChanged, reinterpret_cast<IUnknown*>(handler));
        return S_OK;
    };
    v.remove_StateChanged = [](Op* t, EventRegistrationToken token) -> HRESULT {
        record("DownloadOperation.remove_StateChanged");
        reinterpret_cast<DownloadOperation*>(t)->events.remove(Event::DownloadStateChanged,
                                                                token.value);
        return S_OK;
    };
    v.get_Uri = &get_field<&DownloadOperation::uri>;
    v.get_ContentDisposition = [](Op*, LPWSTR* out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = co_string(L"attachment");
        return S_OK;
    };
    v.get_MimeType = [](Op*, LPWSTR* out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = co_string(L"application/octet-stream");
        return S_OK;
    };
    v.get_ResultFilePath = &get_field<&DownloadOperation::path>;
    v.get_State = &get_field<&DownloadOperation::state>;
    v.get_InterruptReason = &get_field<&DownloadOperation::reason>;
    return v;
}();

const ICoreWebView2DeferralVtbl download_deferral_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2DeferralVtbl>();
    v.Complete = [](ICoreWebView2Deferral* t) -> HRESULT {
        record("DownloadDeferral.Complete");
        on_ui_thread("DownloadDeferral.Complete");
        auto* deferral = reinterpret_cast<DownloadDeferral*>(t);
        if (deferral->completed) {
            fault("DownloadStarting deferral completed twice");
            return E_FAIL;
        }
        if (deferral->args->epoch != g_browser_epoch) {
            // Its browser process has exited: there is nothing to answer.
            fault("DownloadStarting deferral of an exited browser completed");
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        deferral->completed = true;
        conclude_download(deferral->args);
        return S_OK;
    };
    return v;
}();

const ICoreWebView2DownloadStartingEventArgsVtbl download_starting_args_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2DownloadStartingEventArgsVtbl>();
    using Args = ICoreWebView2DownloadStartingEventArgs;
    v.get_DownloadOperation = [](Args* t, ICoreWebView2DownloadOperation** out) -> HRESULT {
        if (!out) return E_POINTER;
        DownloadOperation* operation = reinterpret_cast<DownloadStartingArgs*>(t)->operation;
        object_add_ref(operation);
        *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(operation);
        return S_OK;
    };
    v.get_Cancel = &get_field<&DownloadStartingArgs::cancel>;
    v.put_Cancel = &put_field<"DownloadStartingArgs.put_Cancel", &DownloadStartingArgs::cancel>;
    v.get_ResultFilePath = &get_field<&DownloadStartingArgs::path>;
    v.put_ResultFilePath =
        &put_field<"DownloadStartingArgs.put_ResultFilePath", &DownloadStartingArgs::path>;
    v.get_Handled = &get_field<&DownloadStartingArgs::handled>;
    v.put_Handled = &put_field<"DownloadStartingArgs.put_Handled", &DownloadStartingArgs::handled>;
    v.GetDeferral = [](Args* t, ICoreWebView2Deferral** out) -> HRESULT {
        record("DownloadStartingArgs.GetDeferral");
        on_ui_thread("DownloadStartingArgs.GetDeferral");
        if (!out) return E_POINTER;
        auto* args = reinterpret_cast<DownloadStartingArgs*>(t);
        auto* deferral = make_object<DownloadDeferral>("DownloadDeferral", &download_deferral_vtbl,
                                                       {&IID_ICoreWebView2Deferral});
        deferral->destroy = [](Object* o) {
            auto* d = static_cast<DownloadDeferral*>(o);
            if (!d->completed && d->args->epoch == g_browser_epoch) {
                // The runtime would wait for ever.
                fault("DownloadStarting deferral released without Complete");
                conclude_download(d->args);
            } else if (!d->completed) {
                // Gone with its browser process.
                if (d->args->operation) object_release(std::exchange(d->args->operation, nullptr));
            }
            object_release(d->args);
            delete d;
        };
        object_add_ref(args);
        deferral->args = args;
        args->deferred = true;
        *out = reinterpret_cast<ICoreWebView2Deferral*>(deferral);
        return S_OK;
    };
    return v;
}();

}  // namespace

void forget_download() {
    if (g_download) object_release(std::exchange(g_download, nullptr));
}

}  // namespace webview2_double

using namespace webview2_double;

// ---- Test controls ----------------------------------------------------------

WEBVIEW2_DOUBLE_API void WebView2Double_FireDownloadStarting(const wchar_t* uri,
                                                             const wchar_t* suggested_path) {
    std::wstring source = uri ? uri : L"";
    std::wstring path = suggested_path ? suggested_path : L"";
    deliver(
        [source, path] {
            WebView* view = g_webview;
            if (!view) return;
            auto* operation = make_object<DownloadOperation>(
                "DownloadOperation", &download_operation_vtbl,
                {&IID_ICoreWebView2DownloadOperation});
            operation->destroy = [](Object* o) {
                auto* d = static_cast<DownloadOperation*>(o);
                d->events.clear();
                delete d;
            };
            operation->uri = source;
            operation->path = path;
            auto* args = make_object<DownloadStartingArgs>(
                "DownloadStartingArgs", &download_starting_args_vtbl,
                {&IID_ICoreWebView2DownloadStartingEventArgs});
            args->operation = operation;
            args->path = path;
            args->epoch = g_browser_epoch;
            raise<ICoreWebView2DownloadStartingEventHandler>(view->events, Event::DownloadStarting,
                                                             view, args);
            // With a deferral the event ends at its Complete.
            if (!args->deferred) conclude_download(args);
            object_release(args);
        },
        0);
}

WEBVIEW2_DOUBLE_API void WebView2Double_FireDownloadStateChanged(int state, int interrupt_reason) {
    deliver(
        [state, interrupt_reason] {
            DownloadOperation* operation = g_download;
            if (!operation) return;
            operation->state = static_cast<COREWEBVIEW2_DOWNLOAD_STATE>(state);
            operation->reason = static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(interrupt_reason);
            // Complete: the file is at its path, in place of any there.
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED && !operation->path.empty()) {
                std::ofstream file(std::filesystem::path(operation->path),
                                   std::ios::binary | std::ios::trunc);
                file << "downloaded from " << utf8(operation->uri.c_str());
                if (!file) fault("download could not be written to " + utf8(operation->path.c_str()));
            }
            raise<ICoreWebView2StateChangedEventHandler>(
                operation->events, Event::DownloadStateChanged, operation, nullptr);
            if (state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
                g_download = nullptr;
                object_release(operation);
            }
        },
        0);
}
