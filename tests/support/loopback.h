// Real servers on 127.0.0.1 for the network tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plivora::test {

// An HTTP (or, with tls, a self-signed HTTPS) server on a free loopback port.
// Register handlers through server() before start().
class LoopbackServer {
public:
    explicit LoopbackServer(bool tls = false);
    ~LoopbackServer();
    httplib::Server& server() { return *m_server; }
    void start();
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const;

private:
    bool m_tls;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

// Accepts connections and never answers.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const;
    int accepted() const { return m_accepted.load(); }

private:
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_clients;  // guarded by m_mutex
};

// A loopback port on which nothing listens, kept by a bound socket that never
// listens: connections are refused, and no other program can take the port
// while the object lives.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const;

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace plivora::test
