// Creation: the loader's exports, the environment, and the controller with
// its web view; the results, delays and scripted failures a test sets for
// them; and the controller's own slots, Close among them.
#include "double_internal.h"
#include "page_link.h"

namespace webview2_double {

WebView* g_webview = nullptr;

// ---- ICoreWebView2Controller ------------------------------------------------

namespace {

Controller* self_of(ICoreWebView2Controller* t) { return reinterpret_cast<Controller*>(t); }

bool usable(Controller* self, const std::string& call) {
    record("Controller." + call);
    on_ui_thread(("Controller." + call).c_str());
    if (self->closed) {
        fault("call after Close: Controller." + call);
        return false;
    }
    return true;
}

template <Event E, typename Handler>
HRESULT STDMETHODCALLTYPE add_controller_event(ICoreWebView2Controller* t, Handler* handler,
                                               EventRegistrationToken* token) {
    Controller* self = self_of(t);
    if (!usable(self, std::string("add_") + event_names[static_cast<size_t>(E)]))
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!handler || !token) return E_POINTER;
    token->value = self->events.add(E, reinterpret_cast<IUnknown*>(handler));
    return S_OK;
}

template <Event E>
HRESULT STDMETHODCALLTYPE remove_controller_event(ICoreWebView2Controller* t,
                                                  EventRegistrationToken token) {
    record(std::string("Controller.remove_") + event_names[static_cast<size_t>(E)]);
    self_of(t)->events.remove(E, token.value);
    return S_OK;
}

}  // namespace

void close_controller(Controller* self) {
    if (self->closed) return;
    self->closed = true;
    self->webview->closed = true;
    // The runtime lets go of every handler at Close.
    self->events.clear();
    self->webview->events.clear();
    if (g_webview == self->webview) g_webview = nullptr;
}

namespace {

const ICoreWebView2ControllerVtbl controller_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2ControllerVtbl>();
    v.get_IsVisible = &get_field<&Controller::visible>;
    v.put_IsVisible = [](ICoreWebView2Controller* t, BOOL visible) -> HRESULT {
        Controller* self = self_of(t);
        if (!usable(self, std::string("put_IsVisible ") + (visible ? "1" : "0")))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        self->visible = visible;
        return S_OK;
    };
    v.get_Bounds = &get_field<&Controller::bounds>;
    v.put_Bounds = [](ICoreWebView2Controller* t, RECT bounds) -> HRESULT {
        Controller* self = self_of(t);
        if (!usable(self, "put_Bounds " + std::to_string(bounds.left) + "," +
                              std::to_string(bounds.top) + "," + std::to_string(bounds.right) +
                              "," + std::to_string(bounds.bottom)))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        self->bounds = bounds;
        return S_OK;
    };
    v.MoveFocus = [](ICoreWebView2Controller* t, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
        if (!usable(self_of(t), "MoveFocus " + std::to_string(static_cast<int>(reason))))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        return S_OK;
    };
    v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller* t) -> HRESULT {
        if (!usable(self_of(t), "NotifyParentWindowPositionChanged"))
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        return S_OK;
    };
    v.get_ParentWindow = &get_field<&Controller::parent>;
    v.put_ParentWindow = [](ICoreWebView2Controller* t, HWND parent) -> HRESULT {
        if (!usable(self_of(t), "put_ParentWindow")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        self_of(t)->parent = parent;
        return S_OK;
    };
    v.get_ZoomFactor = [](ICoreWebView2Controller*, double* out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = 1.0;
        return S_OK;
    };
    v.Close = [](ICoreWebView2Controller* t) -> HRESULT {
        Controller* self = self_of(t);
        record("Controller.Close");
        on_ui_thread("Controller.Close");
        bool report;
        {
            const std::lock_guard lock(g_mutex);
            report = g_process_failed_on_close;
        }
        if (report && !self->closed) {
            object_add_ref(self);
            WebView* view = self->webview;
            object_add_ref(view);
            report_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
            close_controller(self);
            object_release(view);
            object_release(self);
            return S_OK;
        }
        close_controller(self);
        return S_OK;
    };
    v.get_CoreWebView2 = [](ICoreWebView2Controller* t, ICoreWebView2** out) -> HRESULT {
        Controller* self = self_of(t);
        if (!usable(self, "get_CoreWebView2")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        if (!out) return E_POINTER;
        object_add_ref(self->webview);
        *out = reinterpret_cast<ICoreWebView2*>(self->webview);
        return S_OK;
    };
    v.add_GotFocus = &add_controller_event<Event::GotFocus>;
    v.remove_GotFocus = &remove_controller_event<Event::GotFocus>;
    v.add_LostFocus = &add_controller_event<Event::LostFocus>;
    v.remove_LostFocus = &remove_controller_event<Event::LostFocus>;
    v.add_AcceleratorKeyPressed = &add_controller_event<Event::AcceleratorKeyPressed>;
    v.remove_AcceleratorKeyPressed = &remove_controller_event<Event::AcceleratorKeyPressed>;
    v.add_MoveFocusRequested = &add_controller_event<Event::MoveFocusRequested>;
    v.remove_MoveFocusRequested = &remove_controller_event<Event::MoveFocusRequested>;
    return v;
}();

// ---- ICoreWebView2Environment -----------------------------------------------

Controller* make_controller(Environment* environment, HWND parent) {
    auto* settings = make_object<Settings>(
        "Settings", &settings5_vtbl,
        {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
         &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5});
    auto* view = make_object<WebView>(
        "WebView", &webview4_vtbl,
        {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4});
    view->settings = settings;
    view->destroy = [](Object* o) {
        auto* w = static_cast<WebView*>(o);
        if (g_webview == w) g_webview = nullptr;
        w->events.clear();
        object_release(w->settings);
        delete w;
    };
    auto* controller =
        make_object<Controller>("Controller", &controller_vtbl, {&IID_ICoreWebView2Controller});
    controller->webview = view;
    controller->environment = environment;
    controller->parent = parent;
    view->controller = controller;
    object_add_ref(environment);
    controller->destroy = [](Object* o) {
        auto* c = static_cast<Controller*>(o);
        c->events.clear();
        object_release(c->webview);
        object_release(c->environment);
        delete c;
    };
    return controller;
}

const ICoreWebView2EnvironmentVtbl environment_vtbl = [] {
    auto v = stub_vtable<ICoreWebView2EnvironmentVtbl>();
    v.CreateCoreWebView2Controller =
        [](ICoreWebView2Environment* t, HWND parent,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
        record("Environment.CreateCoreWebView2Controller");
        on_ui_thread("Environment.CreateCoreWebView2Controller");
        if (!handler) return E_POINTER;
        if (!IsWindow(parent)) return E_INVALIDARG;
        auto* environment = reinterpret_cast<Environment*>(t);
        HRESULT result;
        DWORD delay;
        {
            const std::lock_guard lock(g_mutex);
            result = g_controller_result;
            delay = g_controller_delay;
            if (g_failing[2].left > 0) {
                --g_failing[2].left;
                result = g_failing[2].result;
            }
        }
        object_add_ref(environment);
        Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
        deliver(
            [held, environment, parent, result] {
                if (FAILED(result) || !IsWindow(parent)) {
                    const HRESULT failure = FAILED(result) ? result : E_ABORT;
                    held.handler->lpVtbl->Invoke(held.handler, failure, nullptr);
                } else {
                    Controller* controller = make_controller(environment, parent);
                    g_webview = controller->webview;
                    record("controller ready");
                    held.handler->lpVtbl->Invoke(
                        held.handler, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
                    object_release(controller);
                }
                object_release(environment);
            },
            delay);
        return S_OK;
    };
    v.get_BrowserVersionString = [](ICoreWebView2Environment*, LPWSTR* out) -> HRESULT {
        if (!out) return E_POINTER;
        *out = co_string(L"120.0.0.0 double");
        return S_OK;
    };
    return v;
}();

}  // namespace
}  // namespace webview2_double

using namespace webview2_double;

// ---- The loader's exports ---------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    (void)browser_folder;
    (void)options;
    record("CreateCoreWebView2EnvironmentWithOptions " +
           (user_data_folder ? utf8(user_data_folder) : std::string("(default folder)")));
    ensure_queue();
    if (!handler) return E_POINTER;
    HRESULT start;
    HRESULT result;
    DWORD delay;
    {
        const std::lock_guard lock(g_mutex);
        start = g_start_result;
        result = g_environment_result;
        delay = g_environment_delay;
    }
    {
        const std::lock_guard lock(g_mutex);
        // A failing attempt fails at one stage; the stages after it are not reached.
        if (g_failing[0].left > 0) {
            --g_failing[0].left;
            start = g_failing[0].result;
        } else if (g_failing[1].left > 0) {
            --g_failing[1].left;
            result = g_failing[1].result;
        }
    }
    if (FAILED(start)) return start;
    page_link_connect(page_event);
    Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
    deliver(
        [held, result] {
            if (FAILED(result)) {
                held.handler->lpVtbl->Invoke(held.handler, result, nullptr);
                return;
            }
            auto* environment = make_object<Environment>("Environment", &environment_vtbl,
                                                         {&IID_ICoreWebView2Environment});
            record("environment ready");
            held.handler->lpVtbl->Invoke(held.handler, S_OK,
                                         reinterpret_cast<ICoreWebView2Environment*>(environment));
            object_release(environment);
        },
        delay);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    (void)browser_folder;
    record("GetAvailableCoreWebView2BrowserVersionString");
    if (!version) return E_POINTER;
    *version = co_string(L"120.0.0.0 double");
    return S_OK;
}

// ---- Test controls ----------------------------------------------------------

WEBVIEW2_DOUBLE_API void WebView2Double_SetCreation(HRESULT start, HRESULT environment,
                                                    DWORD environment_delay_ms, HRESULT controller,
                                                    DWORD controller_delay_ms) {
    const std::lock_guard lock(g_mutex);
    g_start_result = start;
    g_environment_result = environment;
    g_environment_delay = environment_delay_ms;
    g_controller_result = controller;
    g_controller_delay = controller_delay_ms;
}

WEBVIEW2_DOUBLE_API void WebView2Double_FailCreations(int stage, HRESULT result, int attempts) {
    if (stage < 0 || stage > 2) return;
    const std::lock_guard lock(g_mutex);
    g_failing[stage] = {result, attempts};
}
