// Helpers for driving WindowApi through its bridge handler, as the host does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/host.h"
#include "platform/http_client.h"

namespace plivora::test {

// Calls the handler and waits for its reply (generously bounded).
inline std::string call(const BridgeHandler& handler, const std::string& operation,
                        const std::string& args = "[]") {
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = promise->get_future();
    handler(operation, args, [promise](std::string result) { promise->set_value(result); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<none>";
    return future.get();
}

// Answers 200 for URLs under the reachable bases and fails every other
// request; can hold requests until released.
class FakeHttp final : public HttpClient {
public:
    HttpResult get(const HttpRequest& request, const HttpBodySink&) override {
        std::unique_lock lock(m_mutex);
        ++m_requests;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        for (const std::string& base : m_reachable) {
            if (request.url.starts_with(base)) return {true, 200};
        }
        return {false, 0};
    }
    void set_reachable(std::set<std::string> bases) {
        const std::lock_guard lock(m_mutex);
        m_reachable = std::move(bases);
    }
    void hold(bool on) {
        const std::lock_guard lock(m_mutex);
        m_hold = on;
        m_changed.notify_all();
    }
    bool wait_for_requests(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_requests >= count; });
    }

private:
    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_changed;
    std::set<std::string> m_reachable;
    bool m_hold = false;
    int m_requests = 0;
};

}  // namespace plivora::test
