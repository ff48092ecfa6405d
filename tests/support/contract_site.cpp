#include "support/contract_site.h"

#include <chrono>
#include <thread>

namespace plivora::test {
namespace {

using namespace std::chrono_literals;

// The repeating pattern of the large bodies: byte i is 'a' + i % 26.
std::string pattern_piece(std::size_t offset, std::size_t size) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (offset + i) % 26);
    return piece;
}

bool has_contract_headers(const httplib::Request& req) {
    return req.get_header_value("User-Agent") == CONTRACT_USER_AGENT &&
           req.get_header_value("Accept") == CONTRACT_ACCEPT &&
           req.get_header_value(CONTRACT_PROBE_HEADER) == CONTRACT_PROBE_VALUE;
}

// A redirect hop that first checks the request carried the contract's headers.
httplib::Server::Handler hop(std::string to, int status) {
    return [to = std::move(to), status](const httplib::Request& req, httplib::Response& res) {
        if (!has_contract_headers(req)) {
            res.status = 400;
            return res.set_content("headers lost at " + req.path, "text/plain");
        }
        res.set_redirect(to, status);
    };
}

}  // namespace

ContractSite::ContractSite() {
    add_other_routes(m_other.server());
    m_other.start();
    add_routes(m_plain.server());
    m_plain.start();
    add_routes(m_untrusted.server());
    m_untrusted.start();
}

ContractSite::~ContractSite() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

ContractPorts ContractSite::ports() const {
    return {m_plain.port(), m_other.port(), m_silent.port(), m_refused.port(), m_untrusted.port()};
}

void ContractSite::stall() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, 30s, [this] { return m_stopping; });
}

void ContractSite::add_other_routes(httplib::Server& server) {
    server.Get("/landing", [](const httplib::Request& req, httplib::Response& res) {
        if (!has_contract_headers(req)) {
            res.status = 400;
            return res.set_content("headers lost on the other origin", "text/plain");
        }
        res.set_content("elsewhere", "text/plain");
    });
}

void ContractSite::add_routes(httplib::Server& server) {
    server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
    });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status", "text/plain");
    });
    server.Get("/no-content",
               [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // The request headers the client sent, one per line.
    server.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("User-Agent") + "\n" + req.get_header_value("Accept") +
                            "\n" + req.get_header_value(CONTRACT_PROBE_HEADER),
                        "text/plain");
    });
    // 3 MiB in chunks of 64 KiB, and 3 MiB and 17 bytes with a length.
    server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                constexpr std::size_t total = 3 << 20;
                if (sent >= total) {
                    sink.done();
                    return true;
                }
                const std::string chunk = pattern_piece(sent, 64 << 10);
                sent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            });
    });
    server.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(pattern_piece(0, (3 << 20) + 17), "application/octet-stream");
    });
    // Endless: only the client can end it, which /ended/endless then reports.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                             const std::string block(64 * 1024, 'z');
                                             for (int i = 0; i < 100'000; ++i) {
                                                 if (!sink.write(block.data(), block.size())) break;
                                                 const std::lock_guard lock(m_mutex);
                                                 if (m_stopping) break;
                                             }
                                             const std::lock_guard lock(m_mutex);
                                             m_endless_ended = true;
                                             return false;
                                         });
    });
    server.Get("/ended/endless", [this](const httplib::Request&, httplib::Response& res) {
        const std::lock_guard lock(m_mutex);
        res.set_content(m_endless_ended ? "yes" : "no", "text/plain");
    });
    // Every status of a redirect, a relative target among them; each hop
    // checks the headers.
    server.Get("/r/start", hop("/r/301", 301));
    server.Get("/r/301", hop("/r/302", 302));
    server.Get("/r/302", hop("303", 303));
    server.Get("/r/303", hop("/r/307", 307));
    server.Get("/r/307", hop("/r/308", 308));
    server.Get("/r/308", hop("/r/final", 302));
    server.Get("/r/final", [](const httplib::Request& req, httplib::Response& res) {
        if (!has_contract_headers(req)) {
            res.status = 400;
            return res.set_content("headers lost at the end", "text/plain");
        }
        res.set_content("arrived", "text/plain");
    });
    // One redirect of each kind straight to the end.
    server.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        hop("/r/final", std::stoi(req.matches[1]))(req, res);
    });
    server.Get("/to-missing", hop("/nothing-here", 302));
    server.Get("/cross", [this](const httplib::Request& req, httplib::Response& res) {
        hop("http://127.0.0.1:" + std::to_string(m_other.port()) + "/landing", 302)(req, res);
    });
    server.Get("/loop/a", hop("/loop/b", 302));
    server.Get("/loop/b", hop("/loop/a", 302));
    server.Get("/loop/self", hop("/loop/self", 307));
    server.Get("/to-file", hop("file:///", 302));
    server.Get("/to-ftp", hop("ftp://127.0.0.1/", 302));
    // Requests that must never arrive are counted; /none-seen/<name> says
    // whether none did.
    server.Get(R"(/counted/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::lock_guard lock(m_mutex);
        ++m_counted[req.matches[1]];
        res.set_content("counted", "text/plain");
    });
    server.Get(R"(/none-seen/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::lock_guard lock(m_mutex);
        res.set_content(m_counted[req.matches[1]] == 0 ? "yes" : "no", "text/plain");
    });
    // Whether the silent server took exactly one connection since the last ask.
    server.Get("/silent/one-more", [this](const httplib::Request&, httplib::Response& res) {
        const std::lock_guard lock(m_mutex);
        const int seen = m_silent.accepted();
        res.set_content(seen == m_silent_seen + 1 ? "yes" : "no", "text/plain");
        m_silent_seen = seen;
    });
    // The headers and the first bytes of a body of 1000, then nothing.
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/json",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0) sink.write("{\"ver", 5);
                                     stall();
                                     return false;
                                 });
    });
    // Six pieces 300 ms apart: longer in all than a time-out of one second.
    server.Get("/steady", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 6; ++i) {
                sink.write("tick ", 5);
                std::this_thread::sleep_for(300ms);
            }
            sink.done();
            return true;
        });
    });
    server.Get(R"(/echo/.*)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("echo " + req.path, "text/plain");
    });
}

}  // namespace plivora::test
