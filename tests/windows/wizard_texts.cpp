// What a wizard shows, for the update-road test:
//
//   wizard_texts windows <title>       the visible top-level windows titled <title> (give or
//                                      take trailing spaces), each with the class and text
//                                      of its visible descendants, one per line:
//                                      "window: <title>", "<class>: <text>";
//                                      exit 1 when no such window is shown
//   wizard_texts press <title> <button>
//                                      clicks the visible, enabled button whose text is
//                                      <button> in such a window (BM_CLICK, posted: no
//                                      keyboard focus involved); exit 1 when there is none
//   wizard_texts watch <hook.dll> <ready-file>
//                                      sets the hook of wizard_texts_hook.cpp for every
//                                      process, writes <ready-file>, and keeps the hook
//                                      until it is ended
//
// Output in UTF-8; line breaks inside a text are written as "\n".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void print(const std::wstring& line) {
    std::wstring flat;
    for (wchar_t c : line) {
        if (c == L'\r') continue;
        if (c == L'\n')
            flat += L"\\n";
        else
            flat += c;
    }
    flat += L'\n';
    const int size = WideCharToMultiByte(CP_UTF8, 0, flat.data(), static_cast<int>(flat.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, flat.data(), static_cast<int>(flat.size()), bytes.data(), size,
                        nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Through WM_GETTEXT, which the window's own procedure answers (a control of
// another process may keep its text elsewhere than the window's name). A
// window that does not answer says so, rather than passing for an empty text.
std::wstring text_of(HWND window) {
    const auto no_answer = [] {
        return L"(no answer: error " + std::to_wstring(GetLastError()) + L")";
    };
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return no_answer();
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return no_answer();
    text.resize(copied);
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
    if (IsWindowVisible(child)) print(class_of(child) + L": " + text_of(child));
    return TRUE;
}

struct Search {
    std::wstring title;
    std::vector<HWND> found;
};

BOOL CALLBACK find_top(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (!IsWindowVisible(window)) return TRUE;
    // Some pages add a space to the caption (an empty subcaption).
    std::wstring title = text_of(window);
    while (!title.empty() && title.back() == L' ') title.pop_back();
    if (title == search->title) search->found.push_back(window);
    return TRUE;
}

int show_windows(const wchar_t* title) {
    Search search{title, {}};
    EnumWindows(find_top, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.found) {
        print(L"window: " + text_of(window));
        // Every descendant, in Z order: the wizard's pages are dialogs inside it.
        EnumChildWindows(window, print_child, 0);
    }
    std::fflush(stdout);
    return search.found.empty() ? 1 : 0;
}

struct Press {
    std::wstring text;
    HWND button = nullptr;
};

BOOL CALLBACK find_button(HWND child, LPARAM data) {
    auto* press = reinterpret_cast<Press*>(data);
    if (IsWindowVisible(child) && IsWindowEnabled(child) && class_of(child) == L"Button" &&
        text_of(child) == press->text) {
        press->button = child;
        return FALSE;
    }
    return TRUE;
}

int press_button(const wchar_t* title, const wchar_t* text) {
    Search search{title, {}};
    EnumWindows(find_top, reinterpret_cast<LPARAM>(&search));
    for (HWND window : search.found) {
        Press press{text};
        EnumChildWindows(window, find_button, reinterpret_cast<LPARAM>(&press));
        if (press.button && PostMessageW(press.button, BM_CLICK, 0, 0)) return 0;
    }
    std::fwprintf(stderr, L"no button %ls in %ls\n", text, title);
    return 1;
}

int watch(const wchar_t* dll_path, const wchar_t* ready) {
    HMODULE dll = LoadLibraryW(dll_path);
    if (!dll) {
        std::fwprintf(stderr, L"cannot load %ls: error %lu\n", dll_path, GetLastError());
        return 1;
    }
    auto* proc = reinterpret_cast<HOOKPROC>(
        reinterpret_cast<void*>(GetProcAddress(dll, "plivora_record_text")));
    HHOOK hook = proc ? SetWindowsHookExW(WH_CALLWNDPROC, proc, dll, 0) : nullptr;
    if (!hook) {
        std::fwprintf(stderr, L"cannot set the hook: error %lu\n", GetLastError());
        return 1;
    }
    HANDLE file = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(file);
    // A message loop, as the owner of a hook keeps one.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    UnhookWindowsHookEx(hook);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"windows") == 0) return show_windows(argv[2]);
    if (argc == 4 && std::wcscmp(argv[1], L"press") == 0) return press_button(argv[2], argv[3]);
    if (argc == 4 && std::wcscmp(argv[1], L"watch") == 0) return watch(argv[2], argv[3]);
    std::fwprintf(stderr,
                  L"usage: wizard_texts windows TITLE | press TITLE BUTTON | watch HOOK.DLL "
                  L"READY-FILE\n");
    return 2;
}
