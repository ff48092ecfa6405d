#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "installer_site.h"
#include "page_texts.h"
#include "platform/http_client.h"
#include "platform/signature_verifier.h"
#include "support/files.h"
#include "update/notices.h"
#include "update/update_road.h"
#include "update_fakes.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t NOW = 1700000000;

using test::read_file;

// The scripts the road must run, composed here from the page resources: the
// notice function called with both versions, the failure toast as it stands.
std::string notice_call(std::string_view running, std::string_view offered) {
    std::string script(page_texts::update_notice_js);
    while (!script.empty() && std::isspace(static_cast<unsigned char>(script.back())))
        script.pop_back();
    return script + "('" + std::string(running) + "', '" + std::string(offered) + "');\n";
}
const std::string failed_toast(page_texts::update_failed_js);

std::string reason(const std::optional<Failure>& failure) {
    return failure ? describe(*failure) : "none";
}

class HandOver : public ::testing::Test {
protected:
    std::shared_ptr<UpdateRoad> road(test::FakeHost& host, test::FakeVerifier& verifier,
                                     test::FakeLauncher& launcher) {
        UpdateSettings s;
        s.app_version = "1.0.5";
        s.user_agent = "UA";
        s.app_state_dir = m_state.path();
        s.update_state_path = m_state.path() / "update_state.json";
        s.temp_dir = m_temp.path();
        s.publisher = "Plivora Test Publisher";
        s.site_url = [this] { return m_site.url("/"); };
        s.now_seconds = [] { return NOW; };
        s.timings = {20ms, 20ms, 20ms};
        return std::make_shared<UpdateRoad>(
            UpdateSeams{host, system_http_client(), verifier, launcher}, s);
    }
    UpdateOffer offer(const std::string& path = "/files/Setup.exe") {
        return {m_site.url(path), "1.0.6"};
    }
    std::filesystem::path state_path() const { return m_state.path() / "update_state.json"; }

    test::ScratchDir m_state;
    test::ScratchDir m_temp;
    test::InstallerSite m_site;
};

TEST_F(HandOver, AGoodStartAnnouncesRecordsStartsAndExits) {
    for (const test::FakeStart start : {test::FakeStart::running, test::FakeStart::exits_0}) {
        test::FakeHost host{test::FakeHost::one_window};
        test::FakeVerifier verifier(true);
        test::FakeLauncher launcher(start);
        road(host, verifier, launcher)->hand_over(offer());

        ASSERT_TRUE(launcher.wait_for_exit(10s));
        EXPECT_EQ(launcher.exit_code(), 0);
        EXPECT_EQ(host.scripts(), std::vector<std::string>{notice_call("1.0.5", "1.0.6")});
        EXPECT_EQ(read_file(state_path()),
                  R"({"target_version": "1.0.6", "last_attempt_ts": 1700000000})");
        const std::filesystem::path installer = launcher.program();
        // What starts is what was verified: the same open file, never a name
        // opened again.
        EXPECT_TRUE(launcher.program_was_open());
        EXPECT_EQ(launcher.handle(), verifier.handle());
        EXPECT_EQ(installer.parent_path(), m_temp.path());
        EXPECT_EQ(launcher.args(), (std::vector<std::string>{
                                       "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                       "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS",
                                       "/LOG=" + (m_temp.path() / "Plivora-Update.log").string()}));
        // The installer stays where it is.
        EXPECT_TRUE(std::filesystem::exists(installer));
        std::filesystem::remove(installer);
    }
}

TEST_F(HandOver, AFailedStartShowsTheToastAndTheProgramGoesOn) {
    const struct {
        test::FakeStart start;
        bool shell_accepts;
        bool started;
    } cases[] = {
        {test::FakeStart::exits_2, true, false},
        {test::FakeStart::cannot_start, false, false},
        {test::FakeStart::cannot_start, true, true},  // the shell road
    };
    for (const auto& c : cases) {
        test::FakeHost host{test::FakeHost::one_window};
        test::FakeVerifier verifier(true);
        test::FakeLauncher launcher(c.start, c.shell_accepts);
        const HandOverResult result = road(host, verifier, launcher)->hand_over(offer());
        EXPECT_EQ(launcher.wait_for_exit(c.started ? 10s : 300ms), c.started);
        // The result says why: the launcher's reasons, or the code it ended with.
        ASSERT_TRUE(result.start);
        EXPECT_EQ(result.start->started, c.started);
        const bool launched = c.start != test::FakeStart::cannot_start;
        EXPECT_EQ(result.start->exit_code, launched ? std::optional(2) : std::nullopt);
        EXPECT_EQ(reason(result.start->start_failure),
                  launched ? "none" : describe(test::FAKE_START_FAILURE));
        EXPECT_EQ(reason(result.start->shell_failure),
                  launched || c.shell_accepts ? "none" : describe(test::FAKE_SHELL_FAILURE));
        std::vector<std::string> expected{notice_call("1.0.5", "1.0.6")};
        if (!c.started) expected.push_back(failed_toast);
        EXPECT_EQ(host.scripts(), expected);
        EXPECT_EQ(launcher.shell_opens(), c.start == test::FakeStart::cannot_start ? 1 : 0);
        // The attempt is recorded before the start, so it holds the version back.
        EXPECT_EQ(read_file(state_path()),
                  R"({"target_version": "1.0.6", "last_attempt_ts": 1700000000})");
        EXPECT_EQ(m_temp.entries().size(), 1u);
        std::filesystem::remove(launcher.program());
        std::filesystem::remove(state_path());
    }
}

TEST_F(HandOver, WithoutAWindowNoScriptRunsAndTheRestHappens) {
    test::FakeHost host;
    test::FakeVerifier verifier(true);
    test::FakeLauncher launcher(test::FakeStart::running);
    road(host, verifier, launcher)->hand_over(offer());
    ASSERT_TRUE(launcher.wait_for_exit(10s));
    EXPECT_EQ(launcher.starts(), 1);
    EXPECT_TRUE(std::filesystem::exists(state_path()));
}

TEST_F(HandOver, AnInstallerThatFailsItsTestsChangesNothing) {
    const struct {
        const char* path;
        bool accept;
    } cases[] = {{"/files/Gone.exe", true}, {"/files/Page.exe", true}, {"/files/Setup.exe", false}};
    for (const auto& c : cases) {
        test::FakeHost host{test::FakeHost::one_window};
        test::FakeVerifier verifier(c.accept);
        test::FakeLauncher launcher(test::FakeStart::running);
        const HandOverResult result = road(host, verifier, launcher)->hand_over(offer(c.path));
        EXPECT_FALSE(result.download_error.empty()) << c.path;
        EXPECT_FALSE(result.start) << c.path;
        EXPECT_TRUE(host.scripts().empty()) << c.path;
        EXPECT_EQ(launcher.starts(), 0) << c.path;
        EXPECT_FALSE(std::filesystem::exists(state_path())) << c.path;
        EXPECT_TRUE(m_temp.entries().empty()) << c.path;
    }
}

TEST_F(HandOver, ThisPlatformsVerifierFailsClosedAndNothingStarts) {
    test::FakeHost host{test::FakeHost::one_window};
    test::FakeLauncher launcher(test::FakeStart::running);
    UpdateSettings s;
    s.app_version = "1.0.5";
    s.user_agent = "UA";
    s.app_state_dir = m_state.path();
    s.update_state_path = state_path();
    s.temp_dir = m_temp.path();
    s.publisher = "Plivora Test Publisher";
    s.site_url = [this] { return m_site.url("/"); };
    s.now_seconds = [] { return NOW; };
    s.timings = {20ms, 20ms, 20ms};
    std::make_shared<UpdateRoad>(
        UpdateSeams{host, system_http_client(), system_signature_verifier(), launcher}, s)
        ->hand_over(offer());
    EXPECT_TRUE(host.scripts().empty());
    EXPECT_EQ(launcher.starts(), 0);
    EXPECT_EQ(launcher.shell_opens(), 0);
    EXPECT_FALSE(std::filesystem::exists(state_path()));
    EXPECT_TRUE(m_temp.entries().empty());
}

TEST_F(HandOver, AClosedRoadLeavesTheHostAlone) {
    test::FakeHost host{test::FakeHost::one_window};
    test::FakeVerifier verifier(true);
    test::FakeLauncher launcher(test::FakeStart::running);
    const auto r = road(host, verifier, launcher);
    r->close();
    r->hand_over(offer());
    EXPECT_TRUE(host.scripts().empty());
    EXPECT_EQ(launcher.starts(), 0);
    EXPECT_FALSE(launcher.wait_for_exit(100ms));
}

TEST(LaunchInstaller, JudgesTheStartAfterTheWait) {
    test::ScratchDir dir;
    const auto path = dir.path() / "installer.exe";
    std::ofstream(path) << "MZ";
    const std::optional<HeldFile> held = HeldFile::hold(path);
    ASSERT_TRUE(held);
    const std::optional<Failure> none;
    const std::optional<Failure> start_failure = test::FAKE_START_FAILURE;
    const std::optional<Failure> shell_failure = test::FAKE_SHELL_FAILURE;
    const struct {
        test::FakeStart start;
        bool shell_accepts;
        bool started;
        std::optional<int> exit_code;
        const std::optional<Failure>& start_failure;
        const std::optional<Failure>& shell_failure;
    } cases[] = {
        {test::FakeStart::running, false, true, std::nullopt, none, none},
        {test::FakeStart::exits_0, false, true, 0, none, none},
        {test::FakeStart::exits_2, true, false, 2, none, none},
        {test::FakeStart::cannot_start, true, true, std::nullopt, start_failure, none},
        {test::FakeStart::cannot_start, false, false, std::nullopt, start_failure, shell_failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << static_cast<int>(c.start) << ", shell "
                                        << c.shell_accepts);
        test::FakeLauncher launcher(c.start, c.shell_accepts);
        const InstallerStart start = _launch_installer(launcher, *held, {"/A"}, 10ms);
        EXPECT_EQ(start.started, c.started);
        EXPECT_EQ(start.exit_code, c.exit_code);
        EXPECT_EQ(reason(start.start_failure), reason(c.start_failure));
        EXPECT_EQ(reason(start.shell_failure), reason(c.shell_failure));
        EXPECT_EQ(launcher.args(), std::vector<std::string>{"/A"});
    }
}

TEST(UpdateNotice, EscapesVersionTextsForMarkupAndTheScriptString) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"1.0.6", "1.0.6"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a&b\"c'd", "a&amp;b&quot;c&#x27;d"},
        {"x\\'); alert(1); ('", "x\\\\&#x27;); alert(1); (&#x27;"},
        {"line\nbreak\r", "line\\nbreak\\r"},
        {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_notice_text(c.text), c.escaped) << c.text;
    const std::string script = _UPDATE_NOTICE_JS("1.0.5", "1.0.<6>");
    EXPECT_TRUE(script.ends_with("('1.0.5', '1.0.&lt;6&gt;');\n")) << script;
    EXPECT_NE(script.find("installer is starting..."), std::string::npos);
    EXPECT_NE(_UPDATE_FAILED_JS.find("Update installer failed to launch."), std::string::npos);
}

}  // namespace
}  // namespace plivora
