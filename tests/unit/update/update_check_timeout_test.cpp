// The version request's time-out against an endpoint that accepts the
// connection and never answers. About six seconds by nature: labelled slow.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/http_client.h"
#include "support/files.h"
#include "support/loopback.h"
#include "support/scratch_dir.h"
#include "update/update_road.h"
#include "update_fakes.h"

namespace plivora {
namespace {

// Runs find_offer() directly on the test's thread, so its duration can be measured without waiting
// for an updater.
TEST(UpdateCheckTimeout, ASilentEndpointEndsTheCheckAfterSixSeconds) {
    test::SilentServer silent;
    test::ScratchDir dir;
    test::FakeHost host{test::FakeHost::one_window};
    test::FakeVerifier verifier(false);
    test::FakeLauncher launcher(test::FakeStart::running);
    UpdateSettings s;
    s.app_version = "1.0.5";
    s.user_agent = "PlivoraDesktop-test/1.0.5";
    s.app_state_dir = dir.path();
    s.update_state_path = dir.path() / "update_state.json";
    s.temp_dir = dir.path();
    s.publisher = "Plivora Test Publisher";
    s.site_url = [url = silent.url("/")] { return url; };
    s.now_seconds = [] { return std::int64_t{1700000000}; };
    auto road = std::make_shared<UpdateRoad>(
        UpdateSeams{host, system_http_client(), verifier, launcher}, s);

    // Taken after the setup, so the measured time covers the check alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(road->find_offer());
    const double elapsed = test::seconds_since(start);
    // Half a second of slack below the limit allows for timer differences, while still telling a
    // time-out from an immediate connection error.
    EXPECT_GE(elapsed, 5.5) << "ended before the 6 s time-out";
    EXPECT_LT(elapsed, 12.0) << "the time-out did not end the request";
    // A single connection shows that the request is not tried again after the time-out.
    EXPECT_EQ(silent.accepted(), 1);
    // A failed check stays quiet: it creates no state file and, by the next line, runs no script
    // in the window.
    EXPECT_FALSE(std::filesystem::exists(s.update_state_path));
    EXPECT_TRUE(host.scripts().empty());
}

}  // namespace
}  // namespace plivora
