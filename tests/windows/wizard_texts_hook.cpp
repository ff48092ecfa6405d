// A global WH_CALLWNDPROC hook that records every text a window is given, so
// that a test can see what a wizard showed even on a page that passes too fast
// to be read from its windows (the installing page). It is loaded into each
// process that handles a message once wizard_texts.exe has set it; only a
// process whose environment names a log (PLIVORA_WIZARD_TEXT_LOG) records.
//
// One line for each text: "<class> <what>: <text>", in UTF-8, line breaks in
// the text written as "\n".
#include <windows.h>

#include <commctrl.h>

#include <cwchar>

namespace {

// 0: not looked up yet; 1: this process records; 2: it does not.
LONG g_records = 0;
wchar_t g_log[MAX_PATH];

bool records() {
    LONG state = InterlockedCompareExchange(&g_records, 0, 0);
    if (state == 0) {
        const DWORD n = GetEnvironmentVariableW(L"PLIVORA_WIZARD_TEXT_LOG", g_log, MAX_PATH);
        state = n > 0 && n < MAX_PATH ? 1 : 2;
        InterlockedExchange(&g_records, state);
    }
    return state == 1;
}

void record(HWND window, const char* what, const wchar_t* text) {
    if (!text || IS_INTRESOURCE(text) || text == LPSTR_TEXTCALLBACKW) return;
    wchar_t line[4096];
    wchar_t window_class[64] = L"?";
    GetClassNameW(window, window_class, 64);
    int at = std::swprintf(line, 4000, L"%ls %hs: ", window_class, what);
    if (at < 0) return;
    for (const wchar_t* c = text; *c && at < 4000; ++c) {
        if (*c == L'\r') continue;
        if (*c == L'\n') {
            line[at++] = L'\\';
            line[at++] = L'n';
        } else {
            line[at++] = *c;
        }
    }
    line[at++] = L'\n';
    char bytes[4 * 4096];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, at, bytes, sizeof bytes, nullptr, nullptr);
    if (size <= 0) return;
    // Opened for each line: several threads record, and nothing may stay open
    // in a process the test wants to end.
    HANDLE file = CreateFileW(g_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK plivora_record_text(int code, WPARAM wparam,
                                                                      LPARAM lparam) {
    if (code == HC_ACTION && records()) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
        switch (message->message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(message->lParam);
            if (create) record(message->hwnd, "created", create->lpszName);
            break;
        }
        case WM_SETTEXT:
            record(message->hwnd, "text", reinterpret_cast<const wchar_t*>(message->lParam));
            break;
        case LVM_INSERTITEMW:
        case LVM_SETITEMW:
        case LVM_SETITEMTEXTW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(message->lParam);
            if (item && (message->message == LVM_SETITEMTEXTW || (item->mask & LVIF_TEXT)))
                record(message->hwnd, "item", item->pszText);
            break;
        }
        default:
            break;
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}
