// A test double of WebView2Loader.dll and the runtime behind it, built on the
// C interface of the SDK's own header (CINTERFACE): every vtable slot starts as
// a numbered stub that answers E_NOTIMPL and records "unimplemented", and the
// slots the host uses are filled in by the file of their subject. Completions
// and events are posted to a message-only window of the thread that created
// the environment, so they arrive through the host's own message loop, never
// inside the call that asked for them. See README.md for adding a slot or an
// event.
//
// This file: the records and what a test reads back from them, the UI-thread
// queue, and the head every object starts with.
#include "double_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>

namespace webview2_double {

// ---- Records ----------------------------------------------------------------

std::mutex g_mutex;  // guards everything in this block
namespace {
std::condition_variable g_logged;
std::vector<std::string> g_log;
std::vector<std::string> g_faults;
FILE* g_log_file = nullptr;
}  // namespace
HRESULT g_start_result = S_OK;
HRESULT g_environment_result = S_OK;
DWORD g_environment_delay = 0;
HRESULT g_controller_result = S_OK;
DWORD g_controller_delay = 0;
int g_navigation = webview2_double_navigation_succeed;
FailingCreations g_failing[3];
unsigned g_browser_epoch = 0;
bool g_process_failed_on_close = false;
std::string g_last_script;

std::atomic<LONG> g_live{0};
std::map<const void*, std::string> g_objects;
std::atomic<LONG> g_held{0};
std::atomic<DWORD> g_ui_thread{0};

std::string utf8(const wchar_t* text) {
    if (!text) return "(null)";
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(length > 0 ? length - 1 : 0, '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
    return out;
}

namespace {

void write_file_line(const char* kind, const std::string& line) {
    if (!g_log_file) return;
    std::fprintf(g_log_file, "%s %s\n", kind, line.c_str());
    std::fflush(g_log_file);
}

}  // namespace

void record(const std::string& line) {
    {
        const std::lock_guard lock(g_mutex);
        g_log.push_back(line);
        write_file_line("call", line);
    }
    g_logged.notify_all();
}

void fault(const std::string& line) {
    {
        const std::lock_guard lock(g_mutex);
        g_faults.push_back(line);
        g_log.push_back("FAULT " + line);
        write_file_line("fault", line);
    }
    g_logged.notify_all();
}

std::string excerpt(const wchar_t* text) {
    std::string all = utf8(text);
    if (all.size() <= 80) return all;
    std::string head = all.substr(0, 60);
    for (char& c : head)
        if (c == '\n' || c == '\r') c = ' ';
    return "[" + std::to_string(all.size()) + " bytes] " + head + "...";
}

wchar_t* co_string(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// ---- The UI-thread queue ----------------------------------------------------

namespace {

constexpr UINT run_message = WM_APP + 0x2F1;
HWND g_queue_window = nullptr;
std::map<UINT_PTR, std::function<void()>> g_timers;  // UI thread only
UINT_PTR g_next_timer = 1;

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_message) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    if (message == WM_TIMER) {
        KillTimer(hwnd, wparam);
        auto found = g_timers.find(wparam);
        if (found == g_timers.end()) return 0;
        auto work = std::move(found->second);
        g_timers.erase(found);
        work();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void ensure_queue() {
    if (g_queue_window && g_ui_thread == GetCurrentThreadId()) return;
    static const ATOM atom = [] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = queue_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"WebView2DoubleQueue";
        return RegisterClassW(&window_class);
    }();
    (void)atom;
    g_ui_thread = GetCurrentThreadId();
    g_queue_window = CreateWindowExW(0, L"WebView2DoubleQueue", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
}

void deliver(std::function<void()> work, DWORD delay_ms) {
    if (!g_queue_window) return;
    if (delay_ms > 0 && GetCurrentThreadId() == g_ui_thread) {
        const UINT_PTR id = g_next_timer++;
        g_timers.emplace(id, std::move(work));
        SetTimer(g_queue_window, id, delay_ms, nullptr);
        return;
    }
    if (delay_ms > 0) {
        deliver([work = std::move(work), delay_ms]() mutable { deliver(std::move(work), delay_ms); },
                0);
        return;
    }
    auto* payload = new std::function<void()>(std::move(work));
    if (!PostMessageW(g_queue_window, run_message, 0, reinterpret_cast<LPARAM>(payload)))
        delete payload;
}

// ---- Objects ----------------------------------------------------------------

namespace {

HRESULT unimplemented(Object* self, int slot) {
    fault(std::string("unimplemented: ") + (self ? self->name : "?") + " slot " +
          std::to_string(slot));
    return E_NOTIMPL;
}

template <size_t N>
HRESULT STDMETHODCALLTYPE stub(Object* self) {
    return unimplemented(self, static_cast<int>(N));
}

// Function pointers, not void*, so that the table is a constant: the vtables
// of the other files are filled from it while the DLL starts, in no set order.
using Stub = HRESULT(STDMETHODCALLTYPE*)(Object*);
template <size_t... N>
constexpr std::array<Stub, sizeof...(N)> make_stubs(std::index_sequence<N...>) {
    return {&stub<N>...};
}
constexpr std::array<Stub, max_slots> stubs = make_stubs(std::make_index_sequence<max_slots>());

}  // namespace

void fill_stub_slots(void** slots, size_t count) {
    for (size_t i = 0; i < count && i < max_slots; ++i) slots[i] = reinterpret_cast<void*>(stubs[i]);
}

HRESULT STDMETHODCALLTYPE object_query(Object* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : self->iids) known = known || IsEqualIID(riid, *iid);
    if (!known) {
        wchar_t text[64] = {};
        StringFromGUID2(riid, text, 64);
        record(std::string(self->name) + ".QueryInterface " + utf8(text) + " E_NOINTERFACE");
        return E_NOINTERFACE;
    }
    self->refs.fetch_add(1);
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE object_add_ref(Object* self) { return self->refs.fetch_add(1) + 1; }
ULONG STDMETHODCALLTYPE object_release(Object* self) {
    const LONG left = self->refs.fetch_sub(1) - 1;
    if (left == 0) {
        g_live.fetch_sub(1);
        {
            const std::lock_guard lock(g_mutex);
            g_objects.erase(self);
        }
        self->destroy(self);
    }
    return static_cast<ULONG>(left);
}

bool on_ui_thread(const char* call) {
    if (GetCurrentThreadId() == g_ui_thread) return true;
    fault(std::string("off the UI thread: ") + call);
    return false;
}

// ---- What a test reads back -------------------------------------------------

namespace {

size_t copy_text(const std::string& text, char* buffer, size_t size) {
    if (buffer && size > 0) {
        const size_t n = std::min(size - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

size_t copy_lines(const std::vector<std::string>& lines, char* buffer, size_t size) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return copy_text(text, buffer, size);
}

}  // namespace
}  // namespace webview2_double

using namespace webview2_double;

WEBVIEW2_DOUBLE_API void WebView2Double_Reset(void) {
    const std::lock_guard lock(g_mutex);
    g_log.clear();
    g_faults.clear();
    g_start_result = S_OK;
    g_environment_result = S_OK;
    g_environment_delay = 0;
    g_controller_result = S_OK;
    g_controller_delay = 0;
    g_navigation = webview2_double_navigation_succeed;
    for (auto& failing : g_failing) failing = {};
    g_process_failed_on_close = false;
}

WEBVIEW2_DOUBLE_API size_t WebView2Double_Log(char* buffer, size_t size) {
    const std::lock_guard lock(g_mutex);
    return copy_lines(g_log, buffer, size);
}

WEBVIEW2_DOUBLE_API size_t WebView2Double_LastScript(char* buffer, size_t size) {
    const std::lock_guard lock(g_mutex);
    return copy_text(g_last_script, buffer, size);
}

WEBVIEW2_DOUBLE_API size_t WebView2Double_Faults(char* buffer, size_t size) {
    const std::lock_guard lock(g_mutex);
    return copy_lines(g_faults, buffer, size);
}

WEBVIEW2_DOUBLE_API BOOL WebView2Double_WaitFor(const char* text, int count, DWORD timeout_ms) {
    std::unique_lock lock(g_mutex);
    const auto seen = [&] {
        int n = 0;
        for (const auto& line : g_log)
            if (line.find(text) != std::string::npos) ++n;
        return n >= count;
    };
    return g_logged.wait_for(lock, std::chrono::milliseconds(timeout_ms), seen) ? TRUE : FALSE;
}

WEBVIEW2_DOUBLE_API LONG WebView2Double_LiveObjects(void) { return g_live.load(); }

WEBVIEW2_DOUBLE_API size_t WebView2Double_LiveObjectNames(char* buffer, size_t size) {
    const std::lock_guard lock(g_mutex);
    std::vector<std::string> names;
    for (const auto& [object, name] : g_objects) names.push_back(name);
    return copy_lines(names, buffer, size);
}
WEBVIEW2_DOUBLE_API LONG WebView2Double_HeldHandlers(void) { return g_held.load(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH * 2];
        const DWORD n = GetEnvironmentVariableW(L"PLIVORA_WEBVIEW2_DOUBLE_LOG", path, MAX_PATH * 2);
        if (n > 0 && n < MAX_PATH * 2) g_log_file = _wfopen(path, L"a");
        // For a test that has to end the program it started.
        if (g_log_file) std::fprintf(g_log_file, "pid %lu\n", GetCurrentProcessId());
    } else if (reason == DLL_PROCESS_DETACH && g_log_file) {
        std::fprintf(g_log_file, "end live-objects %ld held-handlers %ld\n", g_live.load(),
                     g_held.load());
        std::fclose(g_log_file);
        g_log_file = nullptr;
    }
    return TRUE;
}
