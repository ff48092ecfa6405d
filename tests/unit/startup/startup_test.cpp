// Start-up driven through its seams: the recording host stands in for the
// web view (its event loop is the test's), the HTTP client answers from a
// table, and page loads happen when the test says so.
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "connection/offline_page.h"
#include "connection/remote_url.h"
#include "page_texts.h"
#include "support/fake_environment.h"
#include "support/fake_host.h"
#include "support/fake_http_client.h"
#include "support/fake_monitors.h"
#include "support/scratch_dir.h"
#include "unit/update/update_fakes.h"
#include "window/bridge_protocol.h"
#include "window/window_api.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;

std::string version_endpoint(std::string base) {
    while (base.ends_with('/')) base.pop_back();
    return base + "/api/desktop_version";
}

class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        m_env.state_base = m_dir.path();
        m_env.temp = m_dir.path();
    }

    AppConfig config() const { return load_config(m_env); }
    std::string site(std::size_t i) const { return _remote_url_candidates().at(i); }
    // The site answers its version endpoint (with nothing the update check
    // could take for an offer).
    void site_answers(std::size_t i) { m_http.answer(version_endpoint(site(i)), {200, ""}); }
    void save_state(const std::string& json) {
        const AppConfig c = config();
        std::filesystem::create_directories(c.app_state_dir);
        std::ofstream(c.window_state_path, std::ios::binary) << json;
    }

    StartupSeams seams() { return seams(m_host, m_http); }
    StartupSeams seams(Host& host, HttpClient& http) {
        return {host,
                m_monitors,
                http,
                m_env,
                m_verifier,
                m_launcher,
                [this](const std::filesystem::path& dir) {
                    m_claimed.push_back(dir);
                    return m_instance_free;
                },
                [this] {
                    // First of all: nothing else has happened yet.
                    m_dpi_calls_before_anything +=
                        m_http.requests().empty() && m_host.created().empty();
                },
                {},
                [this] { ++m_loop_ends; }};
    }

    // The update check's requests: the program's own user agent, where the
    // probes send another.
    std::size_t update_checks() const {
        std::size_t count = 0;
        for (const HttpRequest& request : m_http.requests()) count += is_update_check(request);
        return count;
    }
    bool wait_for_update_checks(std::size_t count, std::chrono::milliseconds limit) {
        return wait_for_update_checks(m_http, count, limit);
    }
    bool wait_for_update_checks(const test::FakeHttpClient& http, std::size_t count,
                                std::chrono::milliseconds limit) {
        return http.wait_for(
            [&](const std::vector<HttpRequest>& requests) {
                std::size_t seen = 0;
                for (const HttpRequest& request : requests) seen += is_update_check(request);
                return seen >= count;
            },
            limit);
    }
    bool is_update_check(const HttpRequest& request) const {
        for (const auto& [name, value] : request.headers) {
            if (name == "User-Agent" && value == config().user_agent) return true;
        }
        return false;
    }

    test::ScratchDir m_dir;
    test::FakeEnvironment m_env;
    test::FakeHost m_host;
    test::FakeMonitors m_monitors;
    test::FakeHttpClient m_http;
    test::FakeVerifier m_verifier{false};
    test::FakeLauncher m_launcher{test::FakeStart::cannot_start};
    bool m_instance_free = true;
    std::vector<std::filesystem::path> m_claimed;
    int m_dpi_calls_before_anything = 0;
    int m_loop_ends = 0;
};

TEST_F(StartupTest, TheFirstSiteThatAnswersGetsTheWindowAndTheLoopRunsOnTheStorage) {
    site_answers(1);  // the first one refuses
    std::vector<int> ended;
    const int code = run_desktop_app(seams(), [&](int c) {
        ended.push_back(c);
        // Still alive here: the window is subscribed to its page loads.
        EXPECT_EQ(m_host.first_window()->loaded_handlers(), 1u);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_EQ(m_dpi_calls_before_anything, 1);

    const AppConfig c = config();
    EXPECT_EQ(m_claimed, std::vector<std::filesystem::path>{c.web_storage_dir});
    ASSERT_EQ(m_host.settings().size(), 1u);
    EXPECT_EQ(m_host.settings()[0].user_agent, c.user_agent);
    EXPECT_FALSE(m_host.settings()[0].open_devtools_in_debug);

    EXPECT_EQ(m_http.requested_urls(),
              (std::vector<std::string>{version_endpoint(site(0)), site(0), version_endpoint(site(1))}));
    const std::vector<WindowOptions> created = m_host.created();
    ASSERT_EQ(created.size(), 1u);
    const WindowOptions& options = created[0];
    EXPECT_EQ(options.title, "Plivora");
    ASSERT_TRUE(std::holds_alternative<PageUrl>(options.content));
    EXPECT_EQ(std::get<PageUrl>(options.content).url, site(1));
    EXPECT_EQ(options.user_agent, c.user_agent);
    EXPECT_EQ(std::pair(options.width, options.height), std::pair(1600, 950));
    EXPECT_EQ(std::pair(options.min_width, options.min_height), std::pair(1000, 700));
    EXPECT_TRUE(options.frameless);
    EXPECT_FALSE(options.host_dragging);
    EXPECT_FALSE(options.x || options.y);
    ASSERT_TRUE(options.bridge_protocol);
    EXPECT_EQ(options.bridge_protocol->operation_names(), WindowApi::bridge_operations());

    ASSERT_EQ(m_host.runs().size(), 1u);
    EXPECT_EQ(m_host.runs()[0].storage_dir, c.web_storage_dir.string());
    EXPECT_EQ(m_host.runs()[0].debug, DEBUG);
    EXPECT_FALSE(m_host.runs()[0].private_mode);
    // The host is told how to stop answering other starts when its loop ends.
    ASSERT_TRUE(m_host.runs()[0].at_loop_end);
    m_host.runs()[0].at_loop_end();
    EXPECT_EQ(m_loop_ends, 1);
    EXPECT_EQ(_current_remote_url(), site(1));
}

TEST_F(StartupTest, WithNoSiteAnsweringTheWindowShowsTheOfflinePage) {
    save_state(R"({"x": 120, "y": 80, "width": 1300, "height": 900, "maximized": false})");
    Startup startup(seams(), config());
    EXPECT_EQ(startup.run(), 0);
    const std::vector<WindowOptions> created = m_host.created();
    ASSERT_EQ(created.size(), 1u);
    const WindowOptions& options = created[0];
    ASSERT_TRUE(std::holds_alternative<PageHtml>(options.content));
    EXPECT_EQ(std::get<PageHtml>(options.content).html, offline_html(OfflineStart::waiting));
    EXPECT_EQ(std::pair(options.x, options.y), std::pair(std::optional(120), std::optional(80)));
    EXPECT_EQ(std::pair(options.width, options.height), std::pair(1300, 900));
    EXPECT_EQ(_current_remote_url(), site(0));
}

TEST_F(StartupTest, ASavedSizeBeyondTheScreenOpensNoLargerThanTheWorkAreaItOpensOn) {
    m_monitors.set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                             {{1920, 0, 3200, 1024}, {1920, 24, 3200, 1024}}});
    struct Case {
        const char* saved;
        bool monitors_fail;
        std::pair<int, int> size;
        const char* why;
    };
    const Case cases[] = {
        {R"({"x": 100, "y": 50, "width": 32767, "height": 32767, "maximized": false})", false,
         {1920, 1040}, "on the primary"},
        {R"({"x": 2000, "y": 40, "width": 20000, "height": 900, "maximized": true})", false,
         {1280, 900}, "on the second monitor"},
        {R"({"x": null, "y": null, "width": 40000, "height": 40000, "maximized": false})", false,
         {1920, 1040}, "no position: the primary's"},
        {R"({"x": 100, "y": 50, "width": 1500, "height": 900, "maximized": false})", false,
         {1500, 900}, "fits: unchanged"},
        {R"({"x": 100, "y": 50, "width": 32767, "height": 32767, "maximized": false})", true,
         {32767, 32767}, "monitors unknown: as saved"},
    };
    for (const Case& c : cases) {
        save_state(c.saved);
        m_monitors.fail_near(c.monitors_fail);
        m_monitors.fail_primary(c.monitors_fail);
        test::FakeHost host;
        Startup startup(seams(host, m_http), config());
        EXPECT_EQ(startup.run(), 0) << c.why;
        const std::vector<WindowOptions> created = host.created();
        ASSERT_EQ(created.size(), 1u) << c.why;
        EXPECT_EQ(std::pair(created[0].width, created[0].height), c.size) << c.why;
    }
}

TEST_F(StartupTest, AHostThatTakesNoUserAgentOptionIsAskedAgainWithoutIt) {
    site_answers(0);
    m_host.refuse_user_agent_option(true);
    Startup startup(seams(), config());
    EXPECT_EQ(startup.run(), 0);
    const std::vector<WindowOptions> created = m_host.created();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].user_agent, config().user_agent);
    EXPECT_EQ(created[1].user_agent, std::nullopt);
    EXPECT_EQ(std::get<PageUrl>(created[1].content).url, site(0));
    EXPECT_EQ(created[1].title, created[0].title);
    EXPECT_EQ(m_host.first_window()->loaded_handlers(), 1u);
    EXPECT_EQ(m_host.runs().size(), 1u);
}

TEST_F(StartupTest, AWindowThatCannotBeMadeEndsStartUpWithoutALoop) {
    site_answers(0);
    m_host.fail_create(true);
    Startup startup(seams(), config());
    EXPECT_EQ(startup.run(), 1);
    EXPECT_EQ(m_host.created().size(), 1u);  // no second try for another failure
    EXPECT_TRUE(m_host.runs().empty());
}

TEST_F(StartupTest, ASecondCopyEndsAtOnceAndTouchesNothing) {
    m_instance_free = false;
    std::vector<int> ended;
    EXPECT_EQ(run_desktop_app(seams(), [&](int c) { ended.push_back(c); }), 0);
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_EQ(m_claimed.size(), 1u);
    EXPECT_TRUE(m_http.requests().empty());
    EXPECT_TRUE(m_host.settings().empty());
    EXPECT_TRUE(m_host.created().empty());
    EXPECT_EQ(m_dpi_calls_before_anything, 0);
}

TEST_F(StartupTest, EveryLoadGetsTheScriptAndOnlyTheFirstAppliesASavedMaximize) {
    for (const bool maximized : {true, false}) {
        test::FakeHost host;
        test::FakeHttpClient http;
        save_state(std::string(R"({"x": 100, "y": 50, "width": 1200, "height": 800, "maximized": )") +
                   (maximized ? "true" : "false") + "}");
        Startup startup(seams(host, http), config());
        host.set_loop([&] {
            const auto window = host.first_window();
            window->fire_loaded();
            if (maximized) {
                EXPECT_EQ(window->calls(),
                          (std::vector<std::string>{"move -1 -1", "resize 1922 1042"}));
                EXPECT_TRUE(window->is_maximized_flag());
            } else {
                EXPECT_TRUE(window->calls().empty());
            }
            window->clear_calls();
            window->fire_loaded();
            window->fire_loaded();
            EXPECT_TRUE(window->calls().empty()) << "a later load maximizes no more";
            EXPECT_EQ(window->scripts(), std::vector<std::string>(3, std::string(page_texts::desktop_bar_js)));
        });
        EXPECT_EQ(startup.run(), 0);
        // The check's thread uses the client: it must have asked before the
        // client goes.
        EXPECT_TRUE(wait_for_update_checks(http, 1, 20s));
    }
}

TEST_F(StartupTest, AFailedScriptPutsTheUpdateCheckAndTheMaximizeOffToTheNextLoad) {
    site_answers(0);
    save_state(R"({"x": 100, "y": 50, "width": 1200, "height": 800, "maximized": true})");
    Startup startup(seams(), config());
    m_host.set_loop([&] {
        const auto window = m_host.first_window();
        window->fail_scripts(true);
        window->fire_loaded();
        EXPECT_TRUE(window->calls().empty());
        EXPECT_EQ(startup._update_checks_started(), 0);

        window->fail_scripts(false);
        window->fire_loaded();
        EXPECT_EQ(window->calls(), (std::vector<std::string>{"move -1 -1", "resize 1922 1042"}));
        EXPECT_TRUE(wait_for_update_checks(1, 20s));
    });
    EXPECT_EQ(startup.run(), 0);
    EXPECT_EQ(update_checks(), 1u);
}

TEST_F(StartupTest, AnOfflineStartChecksForUpdatesOnceAndNotAgainAfterReconnecting) {
    save_state(R"({"x": 100, "y": 50, "width": 1200, "height": 800, "maximized": true})");
    Startup startup(seams(), config());
    m_host.set_loop([&] {
        const auto window = m_host.first_window();
        window->fire_loaded();  // the offline page
        EXPECT_TRUE(window->is_maximized_flag());
        window->clear_calls();
        ASSERT_TRUE(wait_for_update_checks(1, 20s));
        EXPECT_EQ(m_http.requests().back().url, version_endpoint(site(0)));

        // The site comes back; the offline page's retry reconnects.
        site_answers(0);
        auto reply = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answered = reply->get_future();
        m_host.created()[0].bridge_protocol->call(
            "retry_connection", "[]", [reply](std::string result) { reply->set_value(result); });
        ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(answered.get(), R"({"ok":true,"message":"Connected"})");
        EXPECT_EQ(window->calls(), std::vector<std::string>{"load " + site(0)});
        window->clear_calls();
        window->fire_loaded();  // the site's page
        EXPECT_TRUE(window->calls().empty()) << "the window keeps its state";
        EXPECT_EQ(window->scripts().size(), 2u);
        EXPECT_EQ(startup._update_checks_started(), 1);
    });
    EXPECT_EQ(startup.run(), 0);
    EXPECT_EQ(update_checks(), 1u);
}

TEST_F(StartupTest, AFailedFirstLoadShowsTheOfflinePageOnceAndItsOwnFailureNothingMore) {
    site_answers(0);
    save_state(R"({"x": 100, "y": 50, "width": 1200, "height": 800, "maximized": true})");
    Startup startup(seams(), config());
    m_host.set_loop([&] {
        const auto window = m_host.first_window();
        window->fire_event(PageEvent::load_failed);  // the site's page did not come
        EXPECT_EQ(window->calls(), std::vector<std::string>{"load html"});
        EXPECT_EQ(window->html_shown(),
                  std::vector<std::string>{offline_html(OfflineStart::waiting)});
        EXPECT_TRUE(window->scripts().empty());

        window->fire_event(PageEvent::load_failed);  // nor did the offline page
        EXPECT_EQ(window->calls(), std::vector<std::string>{"load html"}) << "no loop";
        EXPECT_TRUE(window->scripts().empty());
        EXPECT_FALSE(window->is_maximized_flag());

        // A load that does come gets what a first load gets.
        window->clear_calls();
        window->fire_loaded();
        EXPECT_EQ(window->scripts().size(), 1u);
        EXPECT_EQ(window->calls(), (std::vector<std::string>{"move -1 -1", "resize 1922 1042"}));
        EXPECT_TRUE(wait_for_update_checks(1, 20s));
    });
    EXPECT_EQ(startup.run(), 0);
    EXPECT_EQ(update_checks(), 1u);
}

}  // namespace
}  // namespace plivora
