// Probes that must wait out their time-outs: a few seconds each, so they
// live in their own program and run beside the fast ones.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connection/site_selection.h"
#include "platform/http_client.h"
#include "support/files.h"
#include "support/gate.h"
#include "support/loopback.h"
#include "support/recording_site.h"

namespace plivora {
namespace {

using test::seconds_since;

// T = 2: the endpoint gives up after about 2 s, the root after max(1, min(2, 2)) = 2 s.
TEST(ProbeTimeout, SilentSiteGivesUpAfterBothTimeOuts) {
    test::SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(_is_remote_reachable(system_http_client(), silent.url("/"), 2));
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 3.0);
    EXPECT_LT(elapsed, 8.0);
    EXPECT_EQ(silent.accepted(), 2);  // both requests were tried
}

TEST(ProbeTimeout, SilentEndpointWithAnsweringRootIsReachableAfterTheFirstTimeOut) {
    test::Gate gate;
    test::RecordingSite site([&gate](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/api/desktop_version") gate.wait();
        res.status = 200;
        res.set_content("<html></html>", "text/html");
    });
    test::GateOpener opener(gate);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(_is_remote_reachable(system_http_client(), site.url("/"), 1));
    const double elapsed = seconds_since(start);
    EXPECT_GT(elapsed, 0.5);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(site.seen_paths(), (std::vector<std::string>{"/api/desktop_version", "/"}));
}

}  // namespace
}  // namespace plivora
