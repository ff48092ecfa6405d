#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace plivora::test {
namespace {

int bound_socket(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(bool tls) : m_tls(tls) {
    if (tls) {
        m_server = std::make_unique<httplib::SSLServer>(PLIVORA_TEST_TLS_DIR "/cert.pem",
                                                        PLIVORA_TEST_TLS_DIR "/key.pem");
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
}

LoopbackServer::~LoopbackServer() {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

void LoopbackServer::start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("no loopback port");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

SilentServer::SilentServer() {
    m_listen_fd = bound_socket(&m_port);
    ::listen(m_listen_fd, 16);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd pfd{m_listen_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            const int client = ::accept(m_listen_fd, nullptr, nullptr);
            if (client < 0) continue;
            ++m_accepted;
            std::lock_guard lock(m_mutex);
            m_clients.push_back(client);
        }
    });
}

SilentServer::~SilentServer() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_clients) ::close(fd);
    ::close(m_listen_fd);
}

std::string SilentServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

RefusedPort::RefusedPort() { m_fd = bound_socket(&m_port); }

RefusedPort::~RefusedPort() { ::close(m_fd); }

std::string RefusedPort::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace plivora::test
