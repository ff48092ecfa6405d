// A loopback site that records the path and headers of every request before
// a test-given route answers it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback.h"

namespace plivora::test {

struct SeenRequest {
    std::string path;
    std::optional<std::string> user_agent;
    std::optional<std::string> accept;
    httplib::Headers headers;  // every header, names compared without case

    std::optional<std::string> header(const std::string& name) const {
        const auto found = headers.find(name);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    }
};

class RecordingSite {
public:
    using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit RecordingSite(Route route, bool tls = false) : m_server(tls) {
        m_server.server().Get(".*", [this, route = std::move(route)](const httplib::Request& req,
                                                                      httplib::Response& res) {
            record(req);
            route(req, res);
        });
        m_server.start();
    }

    std::string url(const std::string& path = "/") const { return m_server.url(path); }
    int port() const { return m_server.port(); }

    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<std::string> seen_paths() const {
        std::vector<std::string> paths;
        for (const auto& request : seen()) paths.push_back(request.path);
        return paths;
    }

private:
    void record(const httplib::Request& req) {
        SeenRequest seen;
        seen.path = req.path;
        if (req.has_header("User-Agent")) seen.user_agent = req.get_header_value("User-Agent");
        if (req.has_header("Accept")) seen.accept = req.get_header_value("Accept");
        seen.headers = req.headers;
        std::lock_guard lock(m_mutex);
        m_seen.push_back(std::move(seen));
    }

    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;  // guarded by m_mutex
    LoopbackServer m_server;          // last: stops before the record goes
};

}  // namespace plivora::test
