/*
 * Checks how a site address is normalised, how the candidate list is built from configured texts,
 * and how the process-wide current address is read and written. That address is state shared by
 * the whole test program, so the check of its default runs in a child process, while the thread
 * test accepts whatever value it finds as a legal starting point. Normalisation underlies the
 * rest: written addresses and candidates alike are expected with a scheme and a closing slash.
 */
#include "connection/remote_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.h"

namespace plivora {
namespace {

// What went wrong with the process's current site URL from its first read on;
// empty when nothing did.
std::string default_then_last_write() {
    const std::string first = _remote_url_candidates().front();
    if (_current_remote_url() != first) return "default: " + _current_remote_url();
    // Reading must not itself change the value, so a second read has to give the default again.
    if (_current_remote_url() != first) return "second read: " + _current_remote_url();
    _set_current_remote_url("  Mirror.Example.org ");
    if (_current_remote_url() != "https://Mirror.Example.org/") return "write: " + _current_remote_url();
    _set_current_remote_url("");
    _set_current_remote_url(" \t\n");
    if (_current_remote_url() != "https://Mirror.Example.org/")  // blank writes change nothing
        return "blank write: " + _current_remote_url();
    _set_current_remote_url("http://127.0.0.1:9/sub");
    if (_current_remote_url() != "http://127.0.0.1:9/sub/") return "path: " + _current_remote_url();
    return "";
}

// The default is visible only before the first write, and other tests write:
// this one runs in a fresh process of the test program.
TEST(CurrentRemoteUrl, DefaultsToTheFirstCandidateThenKeepsTheLastWrite) {
    // In this style the child runs only this test from a new start of the program. A plain fork
    // would inherit an address already written by an earlier test, and the default would no longer
    // be visible.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts the program anew
    // The writes happen in the child, so the parent's current address stays as it was. The verdict
    // goes to stderr because that is the stream the macro matches; on a fault the text printed
    // there names the failing step.
    EXPECT_EXIT(
        {
            const std::string fault = default_then_last_write();
            std::fprintf(stderr, "%s\n", fault.empty() ? "as expected" : fault.c_str());
            std::exit(fault.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "as expected");
}

TEST(NormalizeRemoteUrl, AddsTheSchemeAndTrailingSlashAndKeepsLetterCase) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""},
        {"", ""},
        {" \t\r\n", ""},
        {"\xC2\xA0\xE3\x80\x80", ""},
        {"plivora.com", "https://plivora.com/"},
        {"plivora.com/", "https://plivora.com/"},
        {"  https://plivora.com  ", "https://plivora.com/"},
        {"\xC2\xA0https://plivora.com/\xE2\x80\xA8", "https://plivora.com/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"HTTP://Example.COM", "HTTP://Example.COM/"},
        {"Https://Example.com/App", "Https://Example.com/App/"},
        {"hTTpS://x.org/", "hTTpS://x.org/"},
        {"https://x.org//", "https://x.org//"},
        {"https://x.org/a?b=c", "https://x.org/a?b=c/"},
        {"ftp://files.example", "https://ftp://files.example/"},
        {"httpx://a.b", "https://httpx://a.b/"},
        {"http:/a.b", "https://http:/a.b/"},
        {"https:", "https://https:/"},
        {"http://", "http://"},
        {"//x.org", "https:////x.org/"},
        {"a b", "https://a b/"},
        {"\xFF\xFE", "https://\xFF\xFE/"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(_normalize_remote_url(input), expected)
            << (input ? testing::PrintToString(*input) : "absent");
    }
}

TEST(RemoteUrlCandidates, NormalisedUniqueIgnoringCaseInOrderNeverEmpty) {
    struct Case {
        std::vector<std::string_view> configured;
        std::string_view fallback;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"https://plivora.com/", "https://app.plivora.com/"},
         "https://app.plivora.com/",
         {"https://plivora.com/", "https://app.plivora.com/"}},
        {{"plivora.com", " app.plivora.com "}, "x", {"https://plivora.com/", "https://app.plivora.com/"}},
        // Equal but for letter case or a trailing "/": the first stays, as written.
        {{"https://Plivora.com", "https://plivora.com/"}, "x", {"https://Plivora.com/"}},
        {{"plivora.com", "HTTPS://PLIVORA.COM/"}, "x", {"https://plivora.com/"}},
        {{"a.org", "b.org", "A.ORG/", "c.org", "B.org"},
         "x",
         {"https://a.org/", "https://b.org/", "https://c.org/"}},
        // http and https are different sites.
        {{"http://a.org", "https://a.org"}, "x", {"http://a.org/", "https://a.org/"}},
        {{"", "  ", "b.org"}, "x", {"https://b.org/"}},
        {{"", " \t"}, "fallback.org", {"https://fallback.org/"}},
        {{}, " Fallback.org ", {"https://Fallback.org/"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote_url_candidates_from(c.configured, c.fallback), c.expected)
            << testing::PrintToString(c.configured);
    }
}

TEST(RemoteUrlCandidates, TheBuiltInListIsTheConfiguredOne) {
    const auto candidates = _remote_url_candidates();
    // An assertion that ends the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates, remote_url_candidates_from(REMOTE_URL_CANDIDATES, FALLBACK_REMOTE_URL));
    EXPECT_EQ(candidates.front(), _normalize_remote_url(DEFAULT_REMOTE_URL));
    for (const auto& url : candidates) EXPECT_TRUE(url.ends_with('/')) << url;
}

// Readers on several threads see only whole values that some writer wrote.
TEST(CurrentRemoteUrl, ReadsAndWritesFromManyThreadsAreWhole) {
    // These are already in normalised form, so a read gives them back unchanged and can be looked
    // up in the set as they stand.
    const std::vector<std::string> written = {
        "https://first.example.org/",
        "https://a-much-longer-second-site-name.example.org/with/a/path/",
        "http://127.0.0.1:47811/",
    };
    std::set<std::string> allowed(written.begin(), written.end());
    // A reader may run before the first write, so the address held at this point is legal as well.
    // It has to be fetched before the threads start.
    allowed.insert(_current_remote_url());

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            // Each writer starts at another index, so at equal i the three write different values.
            for (int i = 0; i < 3000; ++i) _set_current_remote_url(written[(w + i) % written.size()]);
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                if (!allowed.contains(_current_remote_url())) ++torn;
            }
        });
    }
    // The writers were started first and hold indexes 0 to 2. They are joined before the flag is
    // set, so the readers keep polling through all the writes; joining a reader before that would
    // wait for ever.
    for (int w = 0; w < 3; ++w) threads[static_cast<std::size_t>(w)].join();
    stop = true;
    for (std::size_t i = 3; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(allowed.contains(_current_remote_url()));
}

}  // namespace
}  // namespace plivora
