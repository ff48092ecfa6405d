// The loopback sites of the WinHTTP tests, run as a Linux program beside Wine:
// the same LoopbackServer and SilentServer as the Linux client tests, plus an
// HTTPS server whose certificate the Windows test trusts in its prefix.
//
// Usage: loopback_sites <ports file>. Writes "plain silent refused untrusted
// trusted" ports to the file once every server listens, then serves until the
// file "<ports file>.stop" appears (Wine hands a Unix child no pipe to watch).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace {

std::atomic<bool> stopping{false};

void add_routes(httplib::Server& server) {
    server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status", "text/plain");
    });
    // The request headers the client sent, one per line.
    server.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("User-Agent") + "\n" +
                            req.get_header_value("Accept") + "\n" +
                            req.get_header_value("X-Plivora-Probe"),
                        "text/plain");
    });
    server.Get("/redirect/1", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/redirect/2");
    });
    server.Get("/redirect/2", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/headers", 301);
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop");
    });
    // 3 MiB in chunks of 64 KiB, a pattern the client can check.
    server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                             constexpr size_t total = 3 << 20;
                                             if (sent >= total) {
                                                 sink.done();
                                                 return true;
                                             }
                                             std::string chunk(64 << 10, '\0');
                                             for (size_t i = 0; i < chunk.size(); ++i)
                                                 chunk[i] = static_cast<char>('a' + (sent + i) % 26);
                                             sent += chunk.size();
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    });
    // Headers and a first chunk, then nothing.
    server.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [first = true](size_t, httplib::DataSink& sink) mutable {
            if (first) {
                first = false;
                return sink.write("start", 5);
            }
            for (int i = 0; i < 300 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: loopback_sites <ports file>\n");
        return 2;
    }
    plivora::test::LoopbackServer plain;
    add_routes(plain.server());
    plain.start();
    plivora::test::SilentServer silent;
    const plivora::test::RefusedPort refused;
    plivora::test::LoopbackServer untrusted(/*tls=*/true);
    add_routes(untrusted.server());
    untrusted.start();

    httplib::SSLServer trusted(PLIVORA_TRUSTED_TLS_DIR "/cert.pem", PLIVORA_TRUSTED_TLS_DIR "/key.pem");
    add_routes(trusted);
    const int trusted_port = trusted.bind_to_any_port("127.0.0.1");
    std::thread trusted_thread([&trusted] { trusted.listen_after_bind(); });
    while (!trusted.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string path = argv[1];
    {
        std::ofstream out(path + ".tmp", std::ios::trunc);
        out << plain.port() << ' ' << silent.port() << ' ' << refused.port() << ' '
            << untrusted.port() << ' ' << trusted_port << '\n';
    }
    std::rename((path + ".tmp").c_str(), path.c_str());

    // Serve until the test asks to stop (the stop file), its process is gone
    // (this one is handed to another parent), or three minutes have passed.
    const pid_t parent = ::getppid();
    const std::string stop_file = path + ".stop";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(stop_file.c_str(), F_OK) == 0) break;
        if (parent != 1 && ::getppid() != parent) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::remove(stop_file.c_str());
    stopping = true;
    trusted.stop();
    trusted_thread.join();
    return 0;
}
