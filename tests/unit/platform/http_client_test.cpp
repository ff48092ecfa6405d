// The HttpClient contract, against real loopback servers. Written against
// system_http_client() only, so that every platform's client runs it.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.h"
#include "support/loopback.h"
#include "support/recording_site.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;
using test::RecordingSite;

const std::string user_agent = "PlivoraTest/1.0 (contract)";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

HttpRequest request_for(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", user_agent},
                       {"Accept", "application/json"},
                       {"X-Plivora-Probe", "same on every hop"}};
    request.timeout = timeout;
    return request;
}

struct Fetched {
    HttpResult result;
    std::string body;
    int chunks = 0;
};

Fetched fetch(const HttpRequest& request) {
    Fetched fetched;
    fetched.result = system_http_client().get(request, [&fetched](std::string_view chunk) {
        fetched.body += chunk;
        ++fetched.chunks;
        return true;
    });
    return fetched;
}

std::string pattern_body(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

TEST(HttpClient, ReportsTheFinalStatusAndTheWholeBody) {
    RecordingSite site([](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.path.substr(1));
        res.set_content("body of " + req.path, "text/plain");
    });
    for (int status : {200, 201, 203, 299, 400, 403, 404, 418, 500, 502, 503}) {
        const std::string path = "/" + std::to_string(status);
        const Fetched fetched = fetch(request_for(site.url(path)));
        EXPECT_TRUE(fetched.result.completed) << status;
        EXPECT_EQ(fetched.result.status, status);
        EXPECT_EQ(fetched.result.is_success(), status >= 200 && status <= 299) << status;
        EXPECT_EQ(fetched.body, "body of " + path);
    }
    const Fetched empty = fetch(request_for(site.url("/204")));
    EXPECT_TRUE(empty.result.is_success());
    EXPECT_EQ(empty.result.status, 204);
    EXPECT_EQ(empty.chunks, 0);
}

TEST(HttpClient, SendsTheRequestHeadersAsGiven) {
    RecordingSite site([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    ASSERT_TRUE(fetch(request_for(site.url("/api/desktop_version"))).result.is_success());
    const auto seen = site.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].user_agent, user_agent);
    EXPECT_EQ(seen[0].accept, "application/json");
    EXPECT_EQ(seen[0].header("X-Plivora-Probe"), "same on every hop");
}

TEST(HttpClient, StreamsALargeBodyInChunks) {
    const std::string sized = pattern_body(3 * 1024 * 1024 + 17);
    const std::vector<std::string> pieces = {"first,", pattern_body(100'000), ",last"};
    RecordingSite site([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/sized") return res.set_content(sized, "application/octet-stream");
        res.set_chunked_content_provider("text/plain", [&pieces](size_t, httplib::DataSink& sink) {
            for (const auto& piece : pieces) sink.write(piece.data(), piece.size());
            sink.done();
            return true;
        });
    });
    const Fetched whole = fetch(request_for(site.url("/sized")));
    EXPECT_TRUE(whole.result.is_success());
    EXPECT_TRUE(whole.body == sized) << "got " << whole.body.size() << " bytes";
    EXPECT_GT(whole.chunks, 1);

    const Fetched chunked = fetch(request_for(site.url("/chunked")));
    EXPECT_TRUE(chunked.result.is_success());
    EXPECT_TRUE(chunked.body == pieces[0] + pieces[1] + pieces[2]);
}

TEST(HttpClient, ASinkThatRefusesAChunkAbortsTheTransfer) {
    test::Gate client_gone;  // the server's write failed: the client closed the connection
    RecordingSite site([&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](size_t, httplib::DataSink& sink) {
                                             const std::string block(64 * 1024, 'z');
                                             // Endless: only the client can end it.
                                             for (int i = 0; i < 100'000; ++i) {
                                                 if (!sink.write(block.data(), block.size())) break;
                                             }
                                             client_gone.open();
                                             return false;
                                         });
    });
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    const HttpResult result = system_http_client().get(request_for(site.url("/endless")),
                                                       [&calls](std::string_view) {
                                                           ++calls;
                                                           return false;
                                                       });
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_FALSE(result.completed);
    EXPECT_FALSE(result.is_success());
    EXPECT_EQ(result.status, 200);  // the status had arrived
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(client_gone.wait(10s)) << "the connection stayed open after the refusal";
}

TEST(HttpClient, AnExceptionFromTheSinkReachesTheCallerAndTheClientGoesOn) {
    RecordingSite site([](const httplib::Request&, httplib::Response& res) {
        res.set_content("some body", "text/plain");
    });
    EXPECT_THROW(system_http_client().get(request_for(site.url("/")),
                                          [](std::string_view) -> bool {
                                              throw std::runtime_error("sink failed");
                                          }),
                 std::runtime_error);
    const Fetched after = fetch(request_for(site.url("/again")));
    EXPECT_TRUE(after.result.is_success());
    EXPECT_EQ(after.body, "some body");
}

TEST(HttpClient, FollowsRedirectsAndResendsTheHeadersOnEveryHop) {
    RecordingSite other([](const httplib::Request&, httplib::Response& res) {
        res.set_content("elsewhere", "text/plain");
    });
    const std::string other_url = other.url("/landing");
    RecordingSite site([&other_url](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/start") return res.set_redirect("/r301", 301);
        if (req.path == "/r301") return res.set_redirect("/r302", 302);
        if (req.path == "/r302") return res.set_redirect("r303", 303);  // relative
        if (req.path == "/r303") return res.set_redirect("/r307", 307);
        if (req.path == "/r307") return res.set_redirect("/r308", 308);
        if (req.path == "/r308") return res.set_redirect("/final", 302);
        if (req.path == "/final") return res.set_content("arrived", "text/plain");
        if (req.path == "/to-missing") return res.set_redirect("/nothing-here", 302);
        if (req.path == "/cross") return res.set_redirect(other_url, 302);
        res.status = 404;
    });

    const Fetched chain = fetch(request_for(site.url("/start")));
    EXPECT_TRUE(chain.result.is_success());
    EXPECT_EQ(chain.result.status, 200);
    EXPECT_EQ(chain.body, "arrived");  // redirect bodies never reach the sink
    EXPECT_EQ(site.seen_paths(), (std::vector<std::string>{"/start", "/r301", "/r302", "/r303",
                                                           "/r307", "/r308", "/final"}));
    for (const auto& seen : site.seen()) {
        EXPECT_EQ(seen.user_agent, user_agent) << seen.path;
        EXPECT_EQ(seen.accept, "application/json") << seen.path;
        EXPECT_EQ(seen.header("X-Plivora-Probe"), "same on every hop") << seen.path;
    }

    const Fetched missing = fetch(request_for(site.url("/to-missing")));
    EXPECT_TRUE(missing.result.completed);
    EXPECT_EQ(missing.result.status, 404);  // the final status, not the redirect's

    const Fetched cross = fetch(request_for(site.url("/cross")));
    EXPECT_TRUE(cross.result.is_success());
    EXPECT_EQ(cross.body, "elsewhere");
    ASSERT_EQ(other.seen().size(), 1u);
    EXPECT_EQ(other.seen()[0].user_agent, user_agent);
    EXPECT_EQ(other.seen()[0].accept, "application/json");
}

TEST(HttpClient, ARedirectLoopOrAnUnusableTargetDoesNotComplete) {
    RecordingSite site([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/a") return res.set_redirect("/b", 302);
        if (req.path == "/b") return res.set_redirect("/a", 302);
        if (req.path == "/self") return res.set_redirect("/self", 307);
        if (req.path == "/to-file") return res.set_redirect("file:///", 302);
        if (req.path == "/to-ftp") return res.set_redirect("ftp://127.0.0.1/", 302);
        res.set_content("unexpected", "text/plain");
    });
    for (const char* path : {"/a", "/self", "/to-file", "/to-ftp"}) {
        const auto start = std::chrono::steady_clock::now();
        const Fetched fetched = fetch(request_for(site.url(path)));
        EXPECT_FALSE(fetched.result.completed) << path;
        EXPECT_FALSE(fetched.result.is_success()) << path;
        EXPECT_EQ(fetched.chunks, 0) << path;
        EXPECT_LT(seconds_since(start), 5.0) << path;
    }
}

// A line break in a header would let its value smuggle in headers of its own.
TEST(HttpClient, RefusesAHeaderThatWouldBreakItsLine) {
    RecordingSite site([](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    const std::pair<std::string, std::string> bad_headers[] = {
        {"X-Plivora-Probe", "one\r\nX-Injected: two"},
        {"X-Plivora-Probe", "one\nX-Injected: two"},
        {"X-Plivora-Probe", "one\r"},
        {"X-Injected: two\r\nX-Plivora-Probe", "one"},
        {"X-Plivora:Probe", "one"},
    };
    for (const auto& header : bad_headers) {
        HttpRequest request = request_for(site.url("/"));
        request.headers.push_back(header);
        const Fetched fetched = fetch(request);
        EXPECT_FALSE(fetched.result.completed) << header.first;
        EXPECT_EQ(fetched.result.status, 0) << header.first;
    }
    EXPECT_TRUE(site.seen().empty());
}

TEST(HttpClient, UnusableUrlsFailWithoutAStatus) {
    for (const char* url : {"", "not a url", "http://", "https://exa mple.org/", "ftp://127.0.0.1/",
                            "file:///", "gopher://127.0.0.1/"}) {
        const Fetched fetched = fetch(request_for(url));
        EXPECT_FALSE(fetched.result.completed) << url;
        EXPECT_EQ(fetched.result.status, 0) << url;
        EXPECT_EQ(fetched.chunks, 0) << url;
    }
}

TEST(HttpClient, RejectsASelfSignedCertificate) {
    RecordingSite site([](const httplib::Request&, httplib::Response& res) {
        res.set_content("secret", "text/plain");
    },
                       /*tls=*/true);
    const Fetched fetched = fetch(request_for(site.url("/")));
    EXPECT_FALSE(fetched.result.completed);
    EXPECT_EQ(fetched.result.status, 0);
    EXPECT_EQ(fetched.chunks, 0);
    EXPECT_TRUE(site.seen().empty());
}

TEST(HttpClient, ARefusedConnectionFailsAtOnce) {
    const test::RefusedPort refused;
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = fetch(request_for(refused.url(), 5s));
    EXPECT_LT(seconds_since(start), 2.5);  // well inside the 5 s time-out
    EXPECT_FALSE(fetched.result.completed);
    EXPECT_EQ(fetched.result.status, 0);
}

TEST(HttpClient, ServesSeveralThreadsAtOnce) {
    RecordingSite site([](const httplib::Request& req, httplib::Response& res) {
        res.set_content("echo " + req.path, "text/plain");
    });
    constexpr int threads = 4, per_thread = 8;
    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                const Fetched fetched = fetch(request_for(site.url(path)));
                if (fetched.result.is_success() && fetched.body == "echo " + path) ++good;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(good.load(), threads * per_thread);
}

// --- Time-outs: each takes about a second ----------------------------------

TEST(HttpClientTimeout, ASilentServerEndsTheRequestAfterTheTimeOut) {
    test::SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = fetch(request_for(silent.url("/"), 1s));
    const double elapsed = seconds_since(start);
    EXPECT_FALSE(fetched.result.completed);
    EXPECT_EQ(fetched.result.status, 0);
    EXPECT_GT(elapsed, 0.5);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(silent.accepted(), 1);
}

TEST(HttpClientTimeout, AServerSilentInTheTlsHandshakeEndsTheRequestAfterTheTimeOut) {
    test::SilentServer silent;
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched =
        fetch(request_for("https://127.0.0.1:" + std::to_string(silent.port()) + "/", 1s));
    const double elapsed = seconds_since(start);
    EXPECT_FALSE(fetched.result.completed);
    EXPECT_EQ(fetched.result.status, 0);
    EXPECT_GT(elapsed, 0.5);
    EXPECT_LT(elapsed, 5.0);
}

TEST(HttpClientTimeout, HeadersThenAStalledBodyEndsTheRequestAfterTheTimeOut) {
    test::Gate gate;
    RecordingSite site([&gate](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/json",
                                 [&gate](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write("{\"ver", 5);
                                     gate.wait();
                                     return false;
                                 });
    });
    test::GateOpener opener(gate);
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = fetch(request_for(site.url("/"), 1s));
    const double elapsed = seconds_since(start);
    EXPECT_FALSE(fetched.result.completed);
    EXPECT_FALSE(fetched.result.is_success());
    EXPECT_EQ(fetched.result.status, 200);
    EXPECT_EQ(fetched.body, "{\"ver");
    EXPECT_GT(elapsed, 0.5);
    EXPECT_LT(elapsed, 5.0);
}

// The time-out bounds each wait, not the whole transfer.
TEST(HttpClientTimeout, ASlowButSteadyBodyCompletes) {
    RecordingSite site([](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 6; ++i) {
                sink.write("tick ", 5);
                std::this_thread::sleep_for(300ms);
            }
            sink.done();
            return true;
        });
    });
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = fetch(request_for(site.url("/"), 1s));
    EXPECT_TRUE(fetched.result.is_success());
    EXPECT_EQ(fetched.body, "tick tick tick tick tick tick ");
    EXPECT_GT(seconds_since(start), 1.2);  // longer in all than one time-out
}

}  // namespace
}  // namespace plivora
