// What the tests of the WebView2 host against the runtime's test double
// (webview2_double/) share: a fresh double and window options for each case,
// a state folder of its own, and the loop that runs the host on the test's
// thread while a driver thread plays the runtime and the user.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "hosts/webview2/webview2_host.h"
#include "platform/http_client.h"
#include "webview2_double.h"
#include "win_test_support.h"

namespace plivora::test {

constexpr DWORD wait_ms = 20000;

// Waits until `count` lines of the double's log hold `text`.
inline bool wait_for(const char* text, int count = 1) {
    return WebView2Double_WaitFor(text, count, wait_ms) != FALSE;
}

inline int count_of(const std::string& text) {
    const std::string log = webview2_double::log_text();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Polls `done` until it holds or the limit passes.
inline bool eventually(const std::function<bool()>& done, DWORD limit_ms = wait_ms) {
    const ULONGLONG end = GetTickCount64() + limit_ms;
    while (!done()) {
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
    return true;
}

// No site answers.
class OfflineHttp final : public HttpClient {
public:
    HttpResult get(const HttpRequest&, const HttpBodySink&) override { return {}; }
};

class WebView2DoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WebView2Double_Reset();
        m_options.title = "Plivora " + std::to_string(GetCurrentProcessId());
        m_options.content = PageHtml{"<!doctype html><p>offline</p>"};
        m_options.width = 1200;
        m_options.height = 800;
        m_options.min_width = 1000;
        m_options.min_height = 700;
        m_options.x = 40;
        m_options.y = 30;
    }
    void TearDown() override { CoUninitialize(); }

    // The host's window, found as the system finds it: by class and title.
    HWND host_window() const {
        return FindWindowW(L"PlivoraDesktopWindow",
                           std::wstring(m_options.title.begin(), m_options.title.end()).c_str());
    }

    // Runs the host's loop on this thread while `drive` runs on a thread of
    // its own, and destroys the window after `drive`, when it still exists.
    // Returns what the loop returned.
    static bool run_loop(webview2::WebView2Host& host, Window& window,
                         const std::function<void()>& drive) {
        std::thread driver([&] {
            drive();
            window.destroy();
        });
        RunOptions options;
        options.storage_dir = "C:\\users\\plivora data";
        const bool returned_ok = host.run(options);
        driver.join();
        return returned_ok;
    }

    WindowOptions m_options;
    ScratchDir m_scratch{L"plivora double"};
    // Where a case's window state is saved; removed with the case.
    const std::filesystem::path m_state_dir = m_scratch.path();
};

}  // namespace plivora::test
