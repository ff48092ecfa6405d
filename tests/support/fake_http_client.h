// An HttpClient that answers from a table by exact URL and records every
// request. A URL missing from the table behaves like a refused connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace plivora::test {

struct FakeResponse {
    long status = 200;
    std::string body;
    // False: the transfer fails after the status arrived (e.g. a time-out
    // while the body was on its way).
    bool completes = true;
};

class FakeHttpClient final : public HttpClient {
public:
    void answer(const std::string& url, FakeResponse response) {
        std::lock_guard lock(m_mutex);
        m_responses[url] = std::move(response);
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    std::vector<std::string> requested_urls() const {
        std::vector<std::string> urls;
        for (const auto& request : requests()) urls.push_back(request.url);
        return urls;
    }

    // Waits until the requests so far satisfy `done`, at most `limit`.
    bool wait_for(const std::function<bool(const std::vector<HttpRequest>&)>& done,
                  std::chrono::milliseconds limit) const {
        std::unique_lock lock(m_mutex);
        return m_requested.wait_for(lock, limit, [&] { return done(m_requests); });
    }

    HttpResult get(const HttpRequest& request, const HttpBodySink& sink) override {
        FakeResponse response;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            m_requested.notify_all();
            const auto found = m_responses.find(request.url);
            if (found == m_responses.end()) return {};
            response = found->second;
        }
        HttpResult result;
        result.status = response.status;
        if (!response.body.empty() && !sink(response.body)) return result;
        result.completed = response.completes;
        return result;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requested;
    std::map<std::string, FakeResponse> m_responses;  // guarded by m_mutex
    std::vector<HttpRequest> m_requests;               // guarded by m_mutex
};

}  // namespace plivora::test
