// What the window's pages may do besides showing the site, on the WebView2
// host against the runtime's test double: navigations and new windows by the
// navigation policy, the hand-over to the desktop, the bridge and program
// scripts only in the site's documents and the offline page, permissions,
// downloads and the page's first script at DOMContentLoaded. The host runs its
// real loop on this thread; a driver thread fires the runtime's events.
#include <WebView2.h>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hosts/webview2/co_task_string.h"
#include "hosts/webview2/save_dialog.h"
#include "hosts/webview2/system_handoff.h"
#include "hosts/webview2/webview2_host.h"
#include "startup/page_loads.h"
#include "web/navigation_policy.h"
#include "webview2_double.h"
#include "webview2_double_fixture.h"
#include "window/bridge_protocol.h"

namespace plivora {
namespace {

using test::count_of;
using test::wait_for;
using webview2_double::faults_text;
using webview2_double::last_script;
using webview2_double::log_text;

constexpr const char* site = "https://plivora.com/";
constexpr const char* sign_in = "https://id.example";

// Waits until everything fired before has been handled: events arrive in
// order on the UI thread, so the double's log line after a later one means
// the earlier ones are done. (A permission request: nothing else raises it.)
void settle() {
    const int seen = count_of("permission about:settle");
    WebView2Double_FirePermissionRequested(L"about:settle",
                                           COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, FALSE);
    ASSERT_TRUE(wait_for("permission about:settle", seen + 1));
}

// A new input of the user, as the system counts them: a pointer movement of
// nothing, sent until the system's last-input time has moved on.
void new_input() {
    LASTINPUTINFO before{};
    before.cbSize = sizeof before;
    ASSERT_TRUE(GetLastInputInfo(&before));
    for (int i = 0; i < 2000; ++i) {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = MOUSEEVENTF_MOVE;
        ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
        LASTINPUTINFO now{};
        now.cbSize = sizeof now;
        if (GetLastInputInfo(&now) && now.dwTime != before.dwTime) return;
        Sleep(1);
    }
    FAIL() << "the system never saw the input";
}

std::filesystem::path downloads_folder() {
    webview2::CoTaskString path;
    SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path.text);
    return path.value();
}

// The save dialog answered by the test: each question takes the next answer
// (none left: cancel) and is remembered.
class AnsweringDialog final : public webview2::SaveDialog {
public:
    struct Answer {
        bool accept = true;
        std::filesystem::path path;  // empty: the offered name, where offered
    };
    struct Question {
        bool owned = false;
        std::filesystem::path folder;
        std::wstring name;
    };
    void answer(Answer next) {
        const std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(next));
    }
    std::vector<Question> questions() {
        const std::lock_guard lock(m_mutex);
        return m_questions;
    }
    std::optional<std::filesystem::path> choose_save_path(HWND owner,
                                                          const std::filesystem::path& folder,
                                                          const std::wstring& name) override {
        const std::lock_guard lock(m_mutex);
        m_questions.push_back({owner != nullptr, folder, name});
        if (m_answers.empty()) return std::nullopt;
        Answer next = m_answers.front();
        m_answers.erase(m_answers.begin());
        if (!next.accept) return std::nullopt;
        return next.path.empty() ? folder / name : next.path;
    }
    void cancel() override {}

private:
    std::mutex m_mutex;
    std::vector<Answer> m_answers;
    std::vector<Question> m_questions;
};

// Holds each question open in a modal loop of its own, as the system's dialog
// does, until cancel() or until the limit passes; then accepts the name
// offered. The first `at_once` questions are accepted at once.
class ModalDialog final : public webview2::SaveDialog {
public:
    explicit ModalDialog(int at_once) : m_at_once(at_once) {}
    std::atomic<int> asked{0};
    std::atomic<bool> open{false};
    std::atomic<bool> outlasted{false};  // a question the host never closed

    std::optional<std::filesystem::path> choose_save_path(HWND, const std::filesystem::path& folder,
                                                          const std::wstring& name) override {
        if (++asked <= m_at_once) return folder / name;
        m_cancelled = false;
        open = true;
        const ULONGLONG end = GetTickCount64() + 5000;
        while (!m_cancelled && GetTickCount64() < end) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        open = false;
        if (m_cancelled) return std::nullopt;
        outlasted = true;
        return folder / name;
    }
    void cancel() override { m_cancelled = true; }

private:
    const int m_at_once;
    bool m_cancelled = false;  // UI thread
};

class WebContentTest : public test::WebView2DoubleTest {
protected:
    void SetUp() override {
        WebView2DoubleTest::SetUp();
        m_options.navigation = std::make_shared<NavigationPolicy>(
            std::vector<std::string>{site}, std::vector<std::string>{sign_in});
        webview2::set_system_launcher([this](const std::wstring& url) {
            const std::lock_guard lock(m_mutex);
            m_launched.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        webview2::set_system_launcher({});
        WebView2DoubleTest::TearDown();
    }

    // Runs the host's loop while `drive` runs on a thread of its own, and
    // checks that the run ended clean.
    void run(const std::function<void(Window&)>& drive) {
        {
            webview2::WebView2Host host;
            if (m_dialog) host.set_save_dialog(m_dialog);
            if (m_modal_dialog) host.set_save_dialog(m_modal_dialog);
            auto created = host.create_window(m_options);
            ASSERT_TRUE(created.window);
            std::shared_ptr<Window> window = created.window;
            window->on_page_event([this](PageEvent event) {
                const std::lock_guard lock(m_mutex);
                m_events.push_back(event);
            });
            if (m_setup) m_setup(*window);
            EXPECT_TRUE(run_loop(host, *window, [&] {
                ASSERT_TRUE(wait_for("event NavigationCompleted"));
                drive(*window);
            }));
        }
        EXPECT_EQ(faults_text(), "");
        EXPECT_EQ(WebView2Double_LiveObjects(), 0) << webview2_double::live_object_names();
        EXPECT_EQ(WebView2Double_HeldHandlers(), 0);
    }

    std::vector<std::wstring> launched() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_launched, {});
    }

    std::shared_ptr<AnsweringDialog> m_dialog;
    std::shared_ptr<ModalDialog> m_modal_dialog;
    // Runs once the window exists, before its loop.
    std::function<void(Window&)> m_setup;
    std::mutex m_mutex;  // guards the two below
    std::vector<std::wstring> m_launched;
    std::vector<PageEvent> m_events;
};

// The cases that count the user's inputs. Under Wine a window appearing under
// the pointer, or leaving it over another window, is an input too, so these
// run where no other test shows a window (tests/windows/CMakeLists.txt), with
// the pointer where their own window does not open.
class WebContentInputTest : public WebContentTest {
protected:
    void SetUp() override {
        WebContentTest::SetUp();
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dx = 65535;
        input.mi.dy = 65535;
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
    }
};

// Links, forms, scripts and redirects of the top document: the site stays in
// the window, other web sites and mail or phone links go to the desktop as
// they are, everything else is refused without a launch.
TEST_F(WebContentInputTest, NavigationsGoWhereThePolicySays) {
    struct Case {
        const wchar_t* url;
        BOOL user;
        BOOL redirected;
        bool carried_out;
        bool handed_over;
    };
    const std::vector<Case> cases = {
        {L"https://plivora.com/full", TRUE, FALSE, true, false},
        {L"https://plivora.com:443/backlog", FALSE, FALSE, true, false},
        // A redirect of the site page's own navigation.
        {L"https://other.example/landing", FALSE, TRUE, false, true},
        {L"https://id.example/login", TRUE, FALSE, true, false},
        {L"https://other.example/page?q=1", TRUE, FALSE, false, true},
        {L"http://plivora.com/", TRUE, FALSE, false, true},
        {L"mailto:team@plivora.com", TRUE, FALSE, false, true},
        {L"tel:+441234567", TRUE, FALSE, false, true},
        {L"mailto:team@plivora.com", FALSE, FALSE, false, false},
        {L"file:///C:/Windows/win.ini", TRUE, FALSE, false, false},
        {L"javascript:alert(1)", TRUE, FALSE, false, false},
        {L"data:text/html,<p>x</p>", TRUE, FALSE, false, false},
        {L"about:blank", TRUE, FALSE, false, false},
        {L"ms-settings:privacy", TRUE, FALSE, false, false},
    };
    run([&](Window&) {
        // The program's own offline page went ahead.
        EXPECT_EQ(count_of("put_Cancel 1"), 0);
        int completed = 1;
        for (const auto& c : cases) {
            const int cancels = count_of("put_Cancel 1");
            // Each case its own gesture: one gesture hands over one address.
            if (c.user) new_input();
            WebView2Double_FireNavigationStarting(c.url, c.user, c.redirected);
            // Carried out or cancelled, every navigation ends.
            ASSERT_TRUE(wait_for("event NavigationCompleted", ++completed));
            const std::string url(c.url, c.url + wcslen(c.url));
            EXPECT_EQ(count_of("put_Cancel 1") - cancels, c.carried_out ? 0 : 1) << url;
            const auto handed = launched();
            if (c.handed_over) {
                ASSERT_EQ(handed.size(), 1u) << url;
                EXPECT_EQ(handed[0], c.url);
            } else {
                EXPECT_TRUE(handed.empty()) << url;
            }
        }
    });
}

// target="_blank", window.open, a middle-click: never a second window.
TEST_F(WebContentInputTest, NewWindowsLoadSiteUrlsInTheWindowAndHandTheRestOver) {
    struct Case {
        const wchar_t* url;
        BOOL user;
        bool loads_in_window;
        bool handed_over;
    };
    const std::vector<Case> cases = {
        {L"https://plivora.com/friends/reviews/", TRUE, true, false},
        {L"https://plivora.com/full", FALSE, true, false},
        {L"https://other.example/", TRUE, false, true},
        {L"https://other.example/popup", FALSE, false, false},
        {L"mailto:team@plivora.com", TRUE, false, true},
        {L"javascript:void(0)", TRUE, false, false},
        {L"file:///C:/x.txt", TRUE, false, false},
    };
    run([&](Window&) {
        for (const auto& c : cases) {
            const std::string url(c.url, c.url + wcslen(c.url));
            const int navigations = count_of("WebView.Navigate ");
            if (c.user) new_input();
            WebView2Double_FireNewWindowRequestedBy(c.url, c.user);
            settle();
            EXPECT_EQ(count_of("WebView.Navigate " + url), c.loads_in_window ? 1 : 0) << url;
            EXPECT_EQ(count_of("WebView.Navigate ") - navigations, c.loads_in_window ? 1 : 0);
            const auto handed = launched();
            EXPECT_EQ(handed.size(), c.handed_over ? 1u : 0u) << url;
        }
        EXPECT_EQ(count_of("NewWindowRequestedArgs.put_Handled 1"), static_cast<int>(cases.size()));
    });
}

// One input of the user hands one address to the desktop, the first one,
// however many the page asks for in its handler; without one, a script's
// navigations reach the desktop one a second.
TEST_F(WebContentInputTest, OneInputHandsOverOneAddressAndScriptsOneASecond) {
    run([&](Window&) {
        WebView2Double_FireNavigationStarting(L"https://plivora.com/full", TRUE, FALSE);
        ASSERT_TRUE(wait_for("event NavigationCompleted", 2));
        new_input();
        for (int i = 0; i < 5; ++i) {
            const std::wstring url = L"https://other.example/popup" + std::to_wstring(i);
            WebView2Double_FireNewWindowRequestedBy(url.c_str(), TRUE);
        }
        WebView2Double_FireNewWindowRequestedBy(L"mailto:team@plivora.com", TRUE);
        WebView2Double_FireNavigationStarting(L"https://other.example/link", TRUE, FALSE);
        // A cancelled navigation ends too.
        ASSERT_TRUE(wait_for("event NavigationCompleted", 3));
        settle();
        EXPECT_EQ(launched(), std::vector<std::wstring>{L"https://other.example/popup0"});
        new_input();
        WebView2Double_FireNewWindowRequestedBy(L"mailto:team@plivora.com", TRUE);
        settle();
        EXPECT_EQ(launched(), std::vector<std::wstring>{L"mailto:team@plivora.com"});

        // A script of the site's page, twice in a row: the second waits for its second.
        int completed = 3;
        for (const wchar_t* url : {L"https://other.example/a", L"https://other.example/b"}) {
            WebView2Double_FireNavigationStarting(url, FALSE, FALSE);
            ASSERT_TRUE(wait_for("event NavigationCompleted", ++completed));
        }
        EXPECT_EQ(launched(), std::vector<std::wstring>{L"https://other.example/a"});
        // Every refused navigation was still cancelled: the page stays.
        EXPECT_EQ(count_of("WebView.Navigate https://other.example"), 0);
    });
}

// The bridge answers the offline page and the site's pages; a document of an
// origin the window may show but that is not the site (a sign-in page) gets
// null for every call, and program scripts do not run there.
TEST_F(WebContentTest, TheBridgeAndProgramScriptsServeOnlyTheSiteAndTheOfflinePage) {
    std::atomic<int> calls{0};
    m_options.bridge_protocol = std::make_shared<BridgeProtocol>(std::vector<BridgeOperation>{
        {"is_maximized", "false", [&](const rapidjson::Value&, BridgeReply reply) {
             ++calls;
             reply("true");
         }}});
    run([&](Window& window) {
        WebView2Double_FireWebMessage(nullptr, LR"({"id":1,"op":"is_maximized","args":[]})");
        ASSERT_TRUE(wait_for(R"(PostWebMessageAsJson {"id":1,"result":true})"));

        WebView2Double_FireNavigationStarting(L"https://plivora.com/full", TRUE, FALSE);
        ASSERT_TRUE(wait_for("event NavigationCompleted", 2));
        WebView2Double_FireWebMessage(nullptr, LR"({"id":2,"op":"is_maximized","args":[]})");
        ASSERT_TRUE(wait_for(R"(PostWebMessageAsJson {"id":2,"result":true})"));
        window.run_script("document.title = 'site';");
        ASSERT_TRUE(wait_for("ExecuteScript document.title = 'site';"));

        WebView2Double_FireNavigationStarting(L"https://id.example/login", TRUE, FALSE);
        ASSERT_TRUE(wait_for("event NavigationCompleted", 3));
        WebView2Double_FireWebMessage(nullptr, LR"({"id":3,"op":"is_maximized","args":[]})");
        ASSERT_TRUE(wait_for(R"(PostWebMessageAsJson {"id":3,"result":null})"));
        window.run_script("document.title = 'sign-in';");
        settle();
        EXPECT_EQ(count_of("ExecuteScript document.title = 'sign-in';"), 0);
    });
    EXPECT_EQ(calls.load(), 2);
}

// Whatever a document that may not call sends gets the one refusal: the
// request's own id as far as it can be read (from the start of one too deep
// to read whole), and null; nothing runs.
TEST_F(WebContentTest, EveryRequestOfADocumentThatMayNotCallGetsTheRefusalWithItsOwnId) {
    std::wstring deep;
    for (int i = 0; i < 100; ++i) deep = L"[" + deep + L"]";
    const std::vector<std::pair<std::wstring, std::string>> cases = {
        {LR"({"id":4,"op":"is_maximized","args":[]})", R"({"id":4,"result":null})"},
        {LR"({"id":5,"op":"no_such_operation"})", R"({"id":5,"result":null})"},
        {L"{\"id\":6,\"op\":\"is_maximized\",\"args\":" + deep + L"}", R"({"id":6,"result":null})"},
        {LR"({"id":7.5,"op":"is_maximized","args":[)", R"({"id":7.5,"result":null})"},
        {LR"({"id":"8","op":"is_maximized"})", R"({"id":null,"result":null})"},
    };
    std::atomic<int> calls{0};
    m_options.bridge_protocol = std::make_shared<BridgeProtocol>(std::vector<BridgeOperation>{
        {"is_maximized", "false", [&](const rapidjson::Value&, BridgeReply reply) {
             ++calls;
             reply("true");
         }}});
    run([&](Window&) {
        WebView2Double_FireNavigationStarting(L"https://id.example/login", TRUE, FALSE);
        ASSERT_TRUE(wait_for("event NavigationCompleted", 2));
        for (const auto& [request, refusal] : cases) {
            const int seen = count_of("PostWebMessageAsJson");
            WebView2Double_FireWebMessage(nullptr, request.c_str());
            ASSERT_TRUE(wait_for("PostWebMessageAsJson", seen + 1));
            EXPECT_EQ(count_of("PostWebMessageAsJson " + refusal), 1) << refusal;
        }
    });
    EXPECT_EQ(calls.load(), 0);
}

// Notifications for the site's documents; every other request refused at
// once, so that none waits for a prompt, and none kept in the profile.
TEST_F(WebContentTest, PermissionsAreDecidedAtOnce) {
    struct Case {
        const wchar_t* uri;
        COREWEBVIEW2_PERMISSION_KIND kind;
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    const std::vector<Case> cases = {
        {L"https://plivora.com/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
         COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {L"https://other.example/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://id.example/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://plivora.com/", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://plivora.com/", COREWEBVIEW2_PERMISSION_KIND_CAMERA,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://plivora.com/", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://plivora.com/", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
        {L"https://plivora.com/", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS,
         COREWEBVIEW2_PERMISSION_STATE_DENY},
    };
    run([&](Window&) {
        for (const auto& c : cases) WebView2Double_FirePermissionRequested(c.uri, c.kind, TRUE);
        ASSERT_TRUE(wait_for("permission ", static_cast<int>(cases.size())));
        for (const auto& c : cases) {
            const std::string line = "permission " + std::string(c.uri, c.uri + wcslen(c.uri)) +
                                     " kind " + std::to_string(c.kind) + " state " +
                                     std::to_string(c.state);
            // Kept out of the profile: the policy decides again next time.
            EXPECT_EQ(count_of(line + " not saved"), 1) << line;
        }
    });
}

// A download asks where to go, starting in the Downloads folder with the
// server's name made safe and free; it lands at the path chosen, never over a
// file the user did not choose, and the page says how it ended.
TEST_F(WebContentTest, ADownloadAsksWhereToSaveAndThePageHearsTheEnd) {
    const std::filesystem::path folder = downloads_folder();
    ASSERT_FALSE(folder.empty());
    const std::string tag = std::to_string(GetCurrentProcessId());
    const auto wide = [](const std::string& text) {
        return std::wstring(text.begin(), text.end());
    };
    const auto narrow_path = [](const std::filesystem::path& path) {
        const std::wstring w = path.wstring();
        return std::string(w.begin(), w.end());
    };
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream file(path);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    };
    const std::filesystem::path existing = folder / ("report " + tag + ".pdf");
    const std::filesystem::path first = folder / ("report " + tag + " (1).pdf");
    const std::filesystem::path second = folder / ("report " + tag + " (2).pdf");
    const std::filesystem::path elsewhere = folder / ("chosen " + tag + ".txt");
    const std::filesystem::path refused = folder / ("big " + tag + ".zip");
    const std::filesystem::path beside_busy = folder / ("same " + tag + " (1).txt");
    { std::ofstream(existing) << "the user's own file"; }
    m_dialog = std::make_shared<AnsweringDialog>();
    const std::string export_url = "https://plivora.com/export";
    const std::wstring suggested_report =
        wide("C:\\users\\someone\\Downloads\\report " + tag + ".pdf");

    run([&](Window&) {
        WebView2Double_FireNavigationStarting(L"https://plivora.com/full", TRUE, FALSE);
        ASSERT_TRUE(wait_for("event NavigationCompleted", 2));

        // The same name twice, both accepted as offered: each lands beside
        // the file that was there, under a name of its own.
        for (const auto& target : {first, second}) {
            const int downloads = count_of("download ");
            const int scripts = count_of("ExecuteScript");
            m_dialog->answer({});
            WebView2Double_FireDownloadStarting(wide(export_url).c_str(), suggested_report.c_str());
            ASSERT_TRUE(wait_for("download ", downloads + 1));
            EXPECT_EQ(count_of("download to " + narrow_path(target) + " without the runtime's UI"),
                      1)
                << log_text();
            WebView2Double_FireDownloadStateChanged(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                                                    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
            ASSERT_TRUE(wait_for("ExecuteScript", scripts + 1));
            settle();
            EXPECT_NE(last_script().find("\"Downloaded " + narrow_path(target.filename()) + "\""),
                      std::string::npos)
                << last_script();
        }
        const auto questions = m_dialog->questions();
        ASSERT_EQ(questions.size(), 2u);
        for (const auto& question : questions) {
            EXPECT_TRUE(question.owned);
            EXPECT_EQ(question.folder, folder);
        }
        EXPECT_EQ(questions[0].name, first.filename().wstring());
        EXPECT_EQ(questions[1].name, second.filename().wstring());

        // A name that would hide the file and carries a control character
        // is offered made safe; the user picks another, and the transfer
        // breaks off.
        const int scripts = count_of("ExecuteScript");
        m_dialog->answer({true, elsewhere});
        WebView2Double_FireDownloadStarting(
            wide(export_url).c_str(),
            wide("C:\\users\\someone\\Downloads\\..notes\x07" + tag + ".txt").c_str());
        ASSERT_TRUE(wait_for("download ", 3));
        EXPECT_EQ(m_dialog->questions().back().name, wide("notes" + tag + ".txt"));
        EXPECT_EQ(count_of("download to " + narrow_path(elsewhere)), 1) << log_text();
        WebView2Double_FireDownloadStateChanged(
            COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
            COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
        ASSERT_TRUE(wait_for("ExecuteScript", scripts + 1));
        settle();
        EXPECT_NE(last_script().find("\"Download failed\""), std::string::npos) << last_script();

        // The user names the file another download is still writing: that
        // one is not on disk to be asked about, so this one takes the next
        // free name (also the one offered).
        const std::filesystem::path busy = folder / ("same " + tag + ".txt");
        const std::wstring suggested_same =
            wide("C:\\users\\someone\\Downloads\\same " + tag + ".txt");
        m_dialog->answer({});
        WebView2Double_FireDownloadStarting(wide(export_url).c_str(), suggested_same.c_str());
        ASSERT_TRUE(wait_for(("download to " + narrow_path(busy)).c_str()));
        m_dialog->answer({true, busy});
        WebView2Double_FireDownloadStarting(wide(export_url).c_str(), suggested_same.c_str());
        ASSERT_TRUE(wait_for(("download to " + narrow_path(beside_busy)).c_str())) << log_text();
        EXPECT_EQ(m_dialog->questions().back().name, beside_busy.filename().wstring());
        WebView2Double_FireDownloadStateChanged(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                                                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
        ASSERT_TRUE(wait_for("ExecuteScript", scripts + 2));
        settle();

        // Cancel in the dialog: no download, no notice.
        m_dialog->answer({false, {}});
        WebView2Double_FireDownloadStarting(
            wide(export_url).c_str(),
            wide("C:\\users\\someone\\Downloads\\big " + tag + ".zip").c_str());
        ASSERT_TRUE(wait_for("download cancelled"));

        // The user's own cancel of a download under way needs no notice either.
        m_dialog->answer({});
        WebView2Double_FireDownloadStarting(
            wide(export_url).c_str(),
            wide("C:\\users\\someone\\Downloads\\big " + tag + ".zip").c_str());
        ASSERT_TRUE(wait_for(("download to " + narrow_path(refused)).c_str()));
        WebView2Double_FireDownloadStateChanged(
            COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
            COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
        settle();
        EXPECT_EQ(count_of("ExecuteScript"), scripts + 2);
    });
    EXPECT_EQ(read(existing), "the user's own file");
    EXPECT_EQ(read(first), "downloaded from " + export_url);
    EXPECT_EQ(read(second), "downloaded from " + export_url);
    EXPECT_EQ(read(beside_busy), "downloaded from " + export_url);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(refused));
    std::error_code ignored;
    for (const auto& path : {existing, first, second, beside_busy})
        std::filesystem::remove(path, ignored);
}

// The document can take the page script at DOMContentLoaded, before its load
// ends; the runtime's own error page is off, its zoom too, its keys are not.
TEST_F(WebContentTest, ADocumentIsReadyBeforeItsLoadEndsAndTheRuntimesErrorPageIsOff) {
    run([&](Window&) {
        const auto seen = [&] {
            const std::lock_guard lock(m_mutex);
            return m_events.size();
        };
        for (int i = 0; i < 500 && seen() < 2; ++i) Sleep(10);
    });
    const std::vector<PageEvent> expected = {PageEvent::document_ready, PageEvent::load_succeeded};
    EXPECT_EQ(m_events, expected);
    const std::string log = log_text();
    EXPECT_NE(log.find("Settings.put_IsBuiltInErrorPageEnabled 0"), std::string::npos);
    EXPECT_NE(log.find("Settings.put_IsZoomControlEnabled 0"), std::string::npos);
    EXPECT_NE(log.find("Settings.put_IsPinchZoomEnabled 0"), std::string::npos);
    // The runtime's own keys (F5, Ctrl+F, Ctrl+P, Alt+Left) stay on.
    EXPECT_EQ(log.find("Settings.put_AreBrowserAcceleratorKeysEnabled 0"), std::string::npos);
}

// A site page that fails to load gives way to the offline page through the
// shared page-load rules; the runtime's own error page is never asked for,
// and the offline page keeps the bridge and gets the page script.
TEST_F(WebContentTest, AFailedLoadShowsTheOfflinePageWithItsBridge) {
    WebView2Double_SetNavigation(webview2_double_navigation_manual);
    m_options.content = PageUrl{"https://plivora.com/"};
    m_options.bridge_protocol = std::make_shared<BridgeProtocol>(std::vector<BridgeOperation>{
        {"is_maximized", "false",
         [](const rapidjson::Value&, BridgeReply reply) { reply("true"); }}});
    std::unique_ptr<PageLoads> loads;
    m_setup = [&](Window& window) {
        PageLoadSteps steps;
        steps.inject_script = [&window] { return window.run_script("/* page script */"); };
        steps.after_load = [] {};
        steps.show_html = [&window](const std::string& html) { return window.load_html(html); };
        loads = std::make_unique<PageLoads>(std::move(steps), false);
        window.on_page_event([&loads](PageEvent event) { loads->on_event(event); });
    };
    // The fixture waits for a first completion: the failed one.
    std::thread fail([] {
        if (wait_for("event NavigationStarting"))
            WebView2Double_FireNavigationCompleted(FALSE,
                                                   COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    });
    run([&](Window&) {
        // The offline page's document is ready only after its navigation
        // has started, and the host has let it go ahead.
        ASSERT_TRUE(wait_for("WebView.NavigateToString"));
        ASSERT_TRUE(wait_for("event NavigationStarting", 2));
        EXPECT_EQ(count_of("put_Cancel 1"), 0);
        WebView2Double_FireDOMContentLoaded();
        ASSERT_TRUE(wait_for("ExecuteScript /* page script */"));
        WebView2Double_FireNavigationCompleted(TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        WebView2Double_FireWebMessage(nullptr, LR"({"id":7,"op":"is_maximized","args":[]})");
        ASSERT_TRUE(wait_for(R"(PostWebMessageAsJson {"id":7,"result":true})"));
        // Once per document: the load's end does not run it again.
        settle();
        EXPECT_EQ(count_of("ExecuteScript /* page script */"), 1);
    });
    fail.join();
    EXPECT_NE(log_text().find("Settings.put_IsBuiltInErrorPageEnabled 0"), std::string::npos);
}

std::vector<PageEvent> events_after_load(const std::vector<PageEvent>& all) {
    // The first page's own two come first.
    return all.size() > 2 ? std::vector<PageEvent>(all.begin() + 2, all.end())
                          : std::vector<PageEvent>{};
}

// A link, a script's assignment of location or a redirect whose response is
// a download: the runtime ends the navigation "aborted" without a response,
// and its DownloadStarting comes before or after that end. The page stays as
// it was and the download asks where to go; only an aborted load that no
// download follows is a failed one.
TEST_F(WebContentTest, ANavigationThatBecomesADownloadKeepsThePage) {
    enum Download { none, before_the_end, after_the_end };
    struct Case {
        const char* how;
        BOOL user;  // a link (TRUE) or a script (FALSE)
        bool redirect;
        Download download;
        int http_status;  // of the aborted end
        PageEvent ends_as;
    };
    const std::vector<Case> cases = {
        {"link, download first", TRUE, false, before_the_end, 0, PageEvent::load_abandoned},
        {"link, end first", TRUE, false, after_the_end, 0, PageEvent::load_abandoned},
        {"script, download first", FALSE, false, before_the_end, 0, PageEvent::load_abandoned},
        {"script, end first", FALSE, false, after_the_end, 0, PageEvent::load_abandoned},
        {"redirect, download first", TRUE, true, before_the_end, 0, PageEvent::load_abandoned},
        {"redirect, end first", FALSE, true, after_the_end, 0, PageEvent::load_abandoned},
        {"aborted, no download", TRUE, false, none, 0, PageEvent::load_failed},
        {"aborted after a response", TRUE, false, none, 502, PageEvent::load_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        WebView2Double_Reset();
        m_events.clear();
        m_dialog = std::make_shared<AnsweringDialog>();  // cancels every question
        m_options.content = PageUrl{site};
        run([&](Window&) {
            WebView2Double_SetNavigation(webview2_double_navigation_manual);
            const auto fire_download = [] {
                WebView2Double_FireDownloadStarting(L"https://plivora.com/files/report.pdf",
                                                    L"C:\\users\\someone\\Downloads\\report.pdf");
            };
            // Each step once the one before has been played.
            int started = 1;
            WebView2Double_FireNavigationStarting(L"https://plivora.com/export", c.user, FALSE);
            ASSERT_TRUE(wait_for("event NavigationStarting", ++started));
            if (c.redirect) {
                WebView2Double_FireNavigationStarting(L"https://plivora.com/files/report.pdf",
                                                      FALSE, TRUE);
                ASSERT_TRUE(wait_for("event NavigationStarting", ++started));
            }
            if (c.download == before_the_end) fire_download();
            WebView2Double_FireNavigationCompletedWith(
                FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, c.http_status);
            if (c.download == after_the_end) fire_download();
            ASSERT_TRUE(test::eventually([&] {
                const std::lock_guard lock(m_mutex);
                return !events_after_load(m_events).empty();
            }));
            // Then a load that fails for real: its end comes after any the
            // first one could still give.
            WebView2Double_FireNavigationStarting(L"https://plivora.com/next", TRUE, FALSE);
            ASSERT_TRUE(wait_for("event NavigationStarting", ++started));
            WebView2Double_FireNavigationCompleted(
                FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            ASSERT_TRUE(test::eventually([&] {
                const std::lock_guard lock(m_mutex);
                return !m_events.empty() && m_events.back() == PageEvent::load_failed &&
                       events_after_load(m_events).size() >= 2;
            }));
        });
        const std::lock_guard lock(m_mutex);
        EXPECT_EQ(events_after_load(m_events),
                  (std::vector<PageEvent>{c.ends_as, PageEvent::load_failed}));
        EXPECT_EQ(m_dialog->questions().size(), c.download == none ? 0u : 1u);
    }
}

// ExecuteScript runs in whatever document is current when the script gets
// there. A program script asked for while the next navigation is under way
// belongs to the document on show: it runs there when that document stays,
// and is dropped when a new one replaces it.
TEST_F(WebContentTest, AProgramScriptRunsOnlyInTheDocumentItWasFor) {
    struct Case {
        const char* how;
        std::function<void()> then;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"the next document arrives",
         [] {
             WebView2Double_FireDOMContentLoaded();
             WebView2Double_FireNavigationCompleted(TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
         },
         false},
        {"the navigation is stopped",
         [] {
             WebView2Double_FireNavigationCompleted(
                 FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
         },
         true},
        {"another navigation supersedes it and arrives",
         [] {
             const int started = count_of("event NavigationStarting");
             WebView2Double_FireNavigationStarting(L"https://plivora.com/backlog", TRUE, FALSE);
             ASSERT_TRUE(wait_for("event NavigationStarting", started + 1));
             WebView2Double_FireNavigationCompleted(TRUE, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
         },
         false},
        {"the response becomes a download",
         [] {
             WebView2Double_FireDownloadStarting(L"https://plivora.com/export",
                                                 L"C:\\users\\someone\\Downloads\\export.csv");
             WebView2Double_FireNavigationCompleted(
                 FALSE, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
         },
         true},
    };
    m_dialog = std::make_shared<AnsweringDialog>();
    run([&](Window& window) {
        WebView2Double_SetNavigation(webview2_double_navigation_manual);
        int navigations = 1;
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].how);
            const std::string script = "window.ppCase = " + std::to_string(i) + ";";
            WebView2Double_FireNavigationStarting(L"https://plivora.com/full", TRUE, FALSE);
            ASSERT_TRUE(wait_for("event NavigationStarting", ++navigations));
            window.run_script(script);
            settle();
            EXPECT_EQ(count_of("ExecuteScript " + script), 0) << "ran during the navigation";
            const int ended = count_of("event NavigationCompleted");
            cases[i].then();
            ASSERT_TRUE(wait_for("event NavigationCompleted", ended + 1));
            settle();
            EXPECT_EQ(count_of("ExecuteScript " + script), cases[i].runs ? 1 : 0);
            navigations = count_of("event NavigationStarting");
        }
    });
}

// When the browser process dies, everything of its downloads goes with it:
// the question on screen is closed, one still queued is never asked, and no
// answer reaches a deferral of the dead browser; the new browser shows the
// page.
TEST_F(WebContentTest, ABrowserExitWhileADownloadAsksReleasesItsDialogs) {
    m_modal_dialog = std::make_shared<ModalDialog>(1);
    m_options.content = PageUrl{site};
    run([&](Window&) {
        // One under way, one asking, one waiting for its turn.
        WebView2Double_FireDownloadStarting(L"https://plivora.com/a",
                                            L"C:\\users\\someone\\Downloads\\a.txt");
        ASSERT_TRUE(wait_for("download to "));
        WebView2Double_FireDownloadStarting(L"https://plivora.com/b",
                                            L"C:\\users\\someone\\Downloads\\b.txt");
        WebView2Double_FireDownloadStarting(L"https://plivora.com/c",
                                            L"C:\\users\\someone\\Downloads\\c.txt");
        ASSERT_TRUE(test::eventually([&] { return m_modal_dialog->open.load(); }));
        WebView2Double_FireProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        ASSERT_TRUE(wait_for("event NavigationCompleted", 2));
        ASSERT_TRUE(test::eventually([&] { return !m_modal_dialog->open.load(); }));
        settle();
    });
    EXPECT_EQ(m_modal_dialog->asked.load(), 2);
    EXPECT_FALSE(m_modal_dialog->outlasted.load());
    EXPECT_EQ(count_of("CreateCoreWebView2EnvironmentWithOptions"), 2);
    EXPECT_EQ(count_of("WebView.Navigate https://plivora.com/"), 2);
}

}  // namespace
}  // namespace plivora
