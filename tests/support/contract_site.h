// The servers of the HttpClient contract (support/http_contract.h) on
// loopback ports: in the Linux test process, and in the native program the
// WinHTTP tests run beside Wine (tests/windows/native/loopback_sites.cpp).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/http_contract.h"
#include "support/loopback.h"

namespace plivora::test {

class ContractSite {
public:
    ContractSite();
    ~ContractSite();
    ContractSite(const ContractSite&) = delete;
    ContractSite& operator=(const ContractSite&) = delete;

    ContractPorts ports() const;
    // Serves the contract routes on another server too (the WinHTTP tests'
    // trusted HTTPS server).
    void add_routes(httplib::Server& server);

private:
    void add_other_routes(httplib::Server& server);
    // Blocks a handler until the site stops (or 30 s have passed).
    void stall();

    std::mutex m_mutex;  // guards the members up to m_stopping
    std::condition_variable m_changed;
    std::map<std::string, int> m_counted;
    bool m_endless_ended = false;
    int m_silent_seen = 0;
    bool m_stopping = false;

    // Last: their handlers use the members above.
    SilentServer m_silent;
    RefusedPort m_refused;
    LoopbackServer m_other;
    LoopbackServer m_plain;
    LoopbackServer m_untrusted{/*tls=*/true};
};

}  // namespace plivora::test
