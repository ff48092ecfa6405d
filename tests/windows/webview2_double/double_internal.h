// What the files of the WebView2 test double share: the records and the
// settings a test made, the UI-thread queue, the head of every object and the
// slots made from templates, the event tables, and the web view with its
// controller. Tests use webview2_double.h instead.
//
// Built on the C interface of the SDK's own header (CINTERFACE): every
// object is a struct whose first member is the vtable pointer.
#pragma once

#define CINTERFACE
#define COBJMACROS
#define WEBVIEW2_DOUBLE_BUILD
#include "webview2_double.h"

#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace webview2_double {

// ---- Records (webview2_double.cpp) ------------------------------------------

extern std::mutex g_mutex;  // guards the log, the faults and every setting below
extern HRESULT g_start_result;
extern HRESULT g_environment_result;
extern DWORD g_environment_delay;
extern HRESULT g_controller_result;
extern DWORD g_controller_delay;
extern int g_navigation;
// Creation attempts still to fail, and with what, by stage: the call's own
// result, the environment's completion, the controller's completion.
struct FailingCreations {
    HRESULT result = S_OK;
    int left = 0;
};
extern FailingCreations g_failing[3];
// Counts browser processes that have exited; what belonged to an exited one
// is dead (UI thread).
extern unsigned g_browser_epoch;
// Close reports the browser process's end to the web view before it lets go
// of the handlers, from inside the call.
extern bool g_process_failed_on_close;
extern std::string g_last_script;  // the whole text of the last ExecuteScript

extern std::atomic<LONG> g_live;
extern std::map<const void*, std::string> g_objects;  // live objects by name, under g_mutex
extern std::atomic<LONG> g_held;
extern std::atomic<DWORD> g_ui_thread;

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A line of the log, and a fault (also in the log).
void record(const std::string& line);
void fault(const std::string& line);
// Long texts (scripts, pages) are recorded by length and beginning.
std::string excerpt(const wchar_t* text);
wchar_t* co_string(const std::wstring& text);

// ---- The UI-thread queue ----------------------------------------------------

// The calling thread becomes the UI thread, the one events are delivered on.
void ensure_queue();
// Runs `work` on the UI thread from its message loop: later, never now.
void deliver(std::function<void()> work, DWORD delay_ms);

// ---- Objects ----------------------------------------------------------------

// The head every object of the double starts with; lpVtbl comes first, as the
// C interface lays it out.
struct Object {
    const void* lpVtbl = nullptr;
    const char* name = "";
    std::vector<const IID*> iids;
    std::atomic<LONG> refs{1};
    void (*destroy)(Object*) = nullptr;
};

HRESULT STDMETHODCALLTYPE object_query(Object* self, REFIID riid, void** out);
ULONG STDMETHODCALLTYPE object_add_ref(Object* self);
ULONG STDMETHODCALLTYPE object_release(Object* self);

// The most slots a vtable of the double may have.
constexpr size_t max_slots = 320;
// Fills `count` slots with numbered stubs that record "unimplemented".
void fill_stub_slots(void** slots, size_t count);

// A vtable of stubs with IUnknown filled in.
template <typename Vtbl>
Vtbl stub_vtable() {
    static_assert(sizeof(Vtbl) / sizeof(void*) <= max_slots);
    Vtbl table;
    auto** slots = reinterpret_cast<void**>(&table);
    fill_stub_slots(slots, sizeof(Vtbl) / sizeof(void*));
    slots[0] = reinterpret_cast<void*>(&object_query);
    slots[1] = reinterpret_cast<void*>(&object_add_ref);
    slots[2] = reinterpret_cast<void*>(&object_release);
    return table;
}

template <typename T>
T* make_object(const char* name, const void* vtable, std::vector<const IID*> iids) {
    T* object = new T();
    object->lpVtbl = vtable;
    object->name = name;
    object->iids = std::move(iids);
    object->destroy = [](Object* self) { delete static_cast<T*>(self); };
    g_live.fetch_add(1);
    const std::lock_guard lock(g_mutex);
    g_objects[object] = name;
    return object;
}

// A host handler, held with a reference of the double's own.
template <typename Handler>
struct Held {
    Handler* handler = nullptr;
    Held() = default;
    explicit Held(Handler* h) : handler(h) {
        if (handler) {
            handler->lpVtbl->AddRef(handler);
            g_held.fetch_add(1);
        }
    }
    Held(const Held& other) : Held(other.handler) {}
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (handler) {
            handler->lpVtbl->Release(handler);
            g_held.fetch_sub(1);
        }
    }
};

bool on_ui_thread(const char* call);

// ---- Slots that read or set one field ---------------------------------------

template <typename>
struct FieldOf;
template <typename Owner, typename Value>
struct FieldOf<Value Owner::*> {
    using owner = Owner;
};

// A getter of a field of the object behind `t`: a text as a new CoTaskMem
// string, anything else as it is.
//   v.get_IsSuccess = &get_field<&NavigationCompletedArgs::success>;
template <auto Field, typename Interface, typename Out>
HRESULT STDMETHODCALLTYPE get_field(Interface* t, Out* out) {
    if (!out) return E_POINTER;
    const auto& value = reinterpret_cast<typename FieldOf<decltype(Field)>::owner*>(t)->*Field;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::wstring>)
        *out = co_string(value);
    else
        *out = value;
    return S_OK;
}

// The name of a call, as a template argument.
template <size_t N>
struct CallName {
    constexpr CallName(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

// A setter of a field: the call and its value are recorded ("<call> 1"), a
// call off the UI thread is a fault, and a null text is refused.
//   v.put_Handled = &put_field<"NewWindowRequestedArgs.put_Handled", &NewWindowArgs::handled>;
template <CallName Call, auto Field, typename Interface, typename Value>
HRESULT STDMETHODCALLTYPE put_field(Interface* t, Value value) {
    const std::string call = Call.chars;
    if constexpr (std::is_same_v<Value, LPCWSTR>)
        record(call + " " + utf8(value));
    else if constexpr (std::is_same_v<Value, BOOL>)
        record(call + " " + (value ? "1" : "0"));
    else
        record(call + " " + std::to_string(static_cast<int>(value)));
    on_ui_thread(Call.chars);
    if constexpr (std::is_same_v<Value, LPCWSTR>) {
        if (!value) return E_INVALIDARG;
    }
    reinterpret_cast<typename FieldOf<decltype(Field)>::owner*>(t)->*Field = value;
    return S_OK;
}

// ---- Events -----------------------------------------------------------------

enum class Event {
    NavigationStarting,
    NavigationCompleted,
    ProcessFailed,
    WebMessageReceived,
    NewWindowRequested,
    PermissionRequested,
    WindowCloseRequested,
    GotFocus,
    LostFocus,
    AcceleratorKeyPressed,
    MoveFocusRequested,
    DOMContentLoaded,
    DownloadStarting,
    DownloadStateChanged,
    count,
};
inline constexpr const char* event_names[] = {
    "NavigationStarting", "NavigationCompleted",  "ProcessFailed",   "WebMessageReceived",
    "NewWindowRequested", "PermissionRequested",  "WindowCloseRequested", "GotFocus",
    "LostFocus",          "AcceleratorKeyPressed", "MoveFocusRequested", "DOMContentLoaded",
    "DownloadStarting",   "DownloadStateChanged",
};

// Handlers of one object, by event, with their tokens. UI thread only.
struct EventTable {
    struct Entry {
        INT64 token;
        IUnknown* handler;
    };
    std::array<std::vector<Entry>, static_cast<size_t>(Event::count)> entries;
    INT64 next_token = 1;

    INT64 add(Event event, IUnknown* handler) {
        handler->lpVtbl->AddRef(handler);
        g_held.fetch_add(1);
        entries[static_cast<size_t>(event)].push_back({next_token, handler});
        return next_token++;
    }
    void remove(Event event, INT64 token) {
        auto& list = entries[static_cast<size_t>(event)];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->token != token) continue;
            it->handler->lpVtbl->Release(it->handler);
            g_held.fetch_sub(1);
            list.erase(it);
            return;
        }
    }
    void clear() {
        for (auto& list : entries) {
            for (auto& entry : list) {
                entry.handler->lpVtbl->Release(entry.handler);
                g_held.fetch_sub(1);
            }
            list.clear();
        }
    }
    // A copy of the handlers, each with a reference, for invoking without the
    // table (a handler may remove itself).
    template <typename Handler>
    std::vector<Held<Handler>> handlers(Event event) const {
        std::vector<Held<Handler>> out;
        for (const auto& entry : entries[static_cast<size_t>(event)])
            out.emplace_back(reinterpret_cast<Handler*>(entry.handler));
        return out;
    }
};

template <typename>
struct InvokeOf;
template <typename This, typename Sender, typename Args>
struct InvokeOf<HRESULT(STDMETHODCALLTYPE*)(This*, Sender*, Args*)> {
    using sender = Sender;
    using args = Args;
};

// Calls every handler of `event` on `table` with the double's objects as the
// sender and the arguments, typed as the handler's Invoke takes them.
template <typename Handler>
void raise(const EventTable& table, Event event, Object* sender, Object* args) {
    using Invoke = InvokeOf<decltype(std::declval<Handler&>().lpVtbl->Invoke)>;
    record(std::string("event ") + event_names[static_cast<size_t>(event)]);
    for (auto& held : table.handlers<Handler>(event))
        held.handler->lpVtbl->Invoke(held.handler,
                                     reinterpret_cast<typename Invoke::sender*>(sender),
                                     reinterpret_cast<typename Invoke::args*>(args));
}

// ---- The web view and its controller ----------------------------------------

struct Settings;
struct WebView;
struct Controller;
struct Environment;

struct Settings : Object {
    bool dev_tools = true;
    bool status_bar = true;
    bool zoom_control = true;
    bool web_message = true;
    bool script = true;
    bool default_dialogs = true;
    bool context_menus = true;
    bool host_objects = true;
    bool error_page = true;
    bool accelerator_keys = true;
    bool pinch_zoom = true;
    std::wstring user_agent = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) WebView2Double";
};

struct WebView : Object {
    Settings* settings = nullptr;
    Controller* controller = nullptr;  // not owned
    EventTable events;
    std::wstring source = L"about:blank";
    std::vector<std::wstring> document_scripts;
    UINT64 navigation_id = 0;
    // The navigation whose NavigationStarting has been raised last: the
    // runtime never ends or readies one before it has started.
    UINT64 started_id = 0;
    bool closed = false;
};

struct Controller : Object {
    WebView* webview = nullptr;
    Environment* environment = nullptr;
    EventTable events;
    HWND parent = nullptr;
    RECT bounds{};
    bool visible = true;
    bool closed = false;
};

struct Environment : Object {};

// The web view on show, if any (UI thread). Owned by its controller.
extern WebView* g_webview;

inline WebView* self_of(ICoreWebView2* t) { return reinterpret_cast<WebView*>(t); }

// Records the call; false, with a fault, once the web view is closed.
bool usable(WebView* self, const char* call);

// The vtables the controller's objects are made with (webview.cpp).
extern const ICoreWebView2Settings5Vtbl settings5_vtbl;
extern const ICoreWebView2_4Vtbl webview4_vtbl;

// Close: the web view is closed and every handler let go (creation.cpp).
void close_controller(Controller* self);

// ---- The slots and events of each subject -----------------------------------

// navigation.cpp
HRESULT STDMETHODCALLTYPE navigate(ICoreWebView2* t, LPCWSTR uri);
HRESULT STDMETHODCALLTYPE navigate_to_string(ICoreWebView2* t, LPCWSTR html);
HRESULT STDMETHODCALLTYPE reload(ICoreWebView2* t);
struct PageEvent;
// An event of the linked browser, from the link's reader thread.
void page_event(const PageEvent& event);

// scripts.cpp
HRESULT STDMETHODCALLTYPE add_script_to_execute_on_document_created(
    ICoreWebView2* t, LPCWSTR script,
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
HRESULT STDMETHODCALLTYPE execute_script(ICoreWebView2* t, LPCWSTR script,
                                         ICoreWebView2ExecuteScriptCompletedHandler* handler);
HRESULT STDMETHODCALLTYPE post_web_message_as_json(ICoreWebView2* t, LPCWSTR json);
HRESULT STDMETHODCALLTYPE post_web_message_as_string(ICoreWebView2* t, LPCWSTR text);
void message_from_page(WebView* view, const std::wstring& source, const std::wstring& json);

// process_failures.cpp
void report_process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// downloads.cpp: the download under way ends with its browser process.
void forget_download();

}  // namespace webview2_double
