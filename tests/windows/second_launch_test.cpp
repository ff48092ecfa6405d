// Two real copies of PlivoraDesktop.exe under Wine, with the WebView2 double
// beside them: the second start brings the running window forward (restored
// when minimized, raised, focused) and ends with 0 without ever starting a
// browser on the shared web storage.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD wait_ms = 60000;

bool eventually(const std::function<bool()>& done, DWORD limit_ms = wait_ms) {
    const ULONGLONG end = GetTickCount64() + limit_ms;
    while (!done()) {
        if (GetTickCount64() > end) return false;
        Sleep(20);
    }
    return true;
}

std::filesystem::path here() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

// This process's environment with some variables replaced, as a block.
std::wstring environment_with(const std::vector<std::pair<std::wstring, std::wstring>>& set) {
    std::wstring block;
    wchar_t* all = GetEnvironmentStringsW();
    for (const wchar_t* entry = all; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        bool replaced = false;
        for (const auto& [name, value] : set)
            replaced =
                replaced || _wcsnicmp(text.c_str(), (name + L"=").c_str(), name.size() + 1) == 0;
        if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(all);
    for (const auto& [name, value] : set) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

struct Program {
    PROCESS_INFORMATION process{};
    ~Program() {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    bool start(const std::filesystem::path& appdata, const std::filesystem::path& log) {
        std::wstring environment = environment_with(
            {{L"APPDATA", appdata.wstring()}, {L"PLIVORA_WEBVIEW2_DOUBLE_LOG", log.wstring()}});
        const std::wstring exe = (here() / L"PlivoraDesktop.exe").wstring();
        std::wstring command = L"\"" + exe + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE,
                              CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                              &process) != FALSE;
    }
    std::optional<DWORD> exit_code(DWORD limit_ms) const {
        if (WaitForSingleObject(process.hProcess, limit_ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

struct Found {
    DWORD pid;
    HWND window;
};

HWND program_window(DWORD pid) {
    Found found{pid, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Found*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (owner == f->pid && std::wstring(name) == L"PlivoraDesktopWindow") {
                f->window = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(SecondLaunch, BringsTheRunningWindowForwardAndEndsWithZero) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::filesystem::path dir =
        std::filesystem::path(temp) / ("plivora second " + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir / "appdata");

    Program first;
    ASSERT_TRUE(first.start(dir / "appdata", dir / "first.log"));
    HWND window = nullptr;
    // Without a site the offline page opens after the probes (about 10 s).
    ASSERT_TRUE(eventually([&] {
        window = program_window(first.process.dwProcessId);
        return window && IsWindowVisible(window);
    }));

    // Minimized: restored and in front.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
    {
        Program second;
        ASSERT_TRUE(second.start(dir / "appdata", dir / "second.log"));
        EXPECT_EQ(second.exit_code(wait_ms), std::optional<DWORD>(0));
    }
    EXPECT_TRUE(eventually([&] { return !IsIconic(window) && GetForegroundWindow() == window; }));

    // Behind another window: raised and in front again.
    HWND other =
        CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                        800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(other);
    SetForegroundWindow(other);
    ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == other; }));
    {
        Program third;
        ASSERT_TRUE(third.start(dir / "appdata", dir / "third.log"));
        EXPECT_EQ(third.exit_code(wait_ms), std::optional<DWORD>(0));
    }
    EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == window; }));
    DestroyWindow(other);

    // Neither later start brought up a browser on the shared storage.
    for (const char* log : {"second.log", "third.log"})
        EXPECT_EQ(read_file(dir / log).find("CreateCoreWebView2Environment"), std::string::npos)
            << log;
    EXPECT_NE(read_file(dir / "first.log").find("CreateCoreWebView2Environment"),
              std::string::npos);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.exit_code(wait_ms), std::optional<DWORD>(0));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
