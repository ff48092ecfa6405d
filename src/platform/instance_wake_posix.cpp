#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/instance_wake.h"

// A Unix socket beside the instance lock. It needs no session bus (machines without
// one are common: containers, remote X, minimal desktops) and, like the lock, it is
// keyed on the storage folder rather than on the user's session.
namespace plivora {
namespace {

constexpr std::string_view KNOCK = "show ";
constexpr std::size_t MAX_KNOCK = 1024;
constexpr int KNOCK_READ_MS = 1000;

// The socket's address: its path when that fits, else an abstract name made from the path.
// Abstract names are open to every local user, so the listener checks who knocks.
bool address_of(const std::filesystem::path& dir, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "instance.sock").string();
    if (path.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        return true;
    }
    const std::string name = "plivora-desktop-" + std::to_string(getuid()) + "-" +
                             std::to_string(std::hash<std::string>{}(path));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Reads one knock; empty when the peer sent something else or nothing in time.
std::optional<std::string> read_knock(int fd) {
    std::string text;
    char buffer[256];
    while (text.size() <= MAX_KNOCK) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, KNOCK_READ_MS) <= 0) return std::nullopt;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find('\n') != std::string::npos) break;
    }
    const std::size_t end = text.find('\n');
    if (end == std::string::npos || text.compare(0, KNOCK.size(), KNOCK) != 0) return std::nullopt;
    return text.substr(KNOCK.size(), end - KNOCK.size());
}

class PosixWakeListener final : public InstanceWakeListener {
public:
    PosixWakeListener(int socket, int stop_read, int stop_write, std::string path,
                      std::function<void(std::string)> on_wake)
        : m_socket(socket), m_stop_read(stop_read), m_stop_write(stop_write),
          m_path(std::move(path)), m_on_wake(std::move(on_wake)) {
        m_thread = std::thread([this] { run(); });
    }

    ~PosixWakeListener() override {
        (void)!write(m_stop_write, "x", 1);
        m_thread.join();
        close(m_socket);
        close(m_stop_read);
        close(m_stop_write);
        if (!m_path.empty()) unlink(m_path.c_str());
    }

private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stop_read, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int peer = accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::optional<std::string> startup_id;
            if (same_user(peer)) startup_id = read_knock(peer);
            close(peer);
            if (startup_id) {
                try {
                    m_on_wake(std::move(*startup_id));
                } catch (...) {
                }
            }
        }
    }

    int m_socket;
    int m_stop_read;
    int m_stop_write;
    std::string m_path;  // the socket file to remove; empty for an abstract name
    std::function<void(std::string)> m_on_wake;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<InstanceWakeListener> InstanceWakeListener::start(
    const std::filesystem::path& dir, std::function<void(std::string)> on_wake) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!address_of(dir, address, length)) return nullptr;
    const bool abstract = address.sun_path[0] == '\0';
    // Only the lock's holder gets here: a socket file left by a crashed holder is stale.
    if (!abstract) unlink(address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int stop[2];
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
        pipe2(stop, O_CLOEXEC) != 0) {
        close(fd);
        return nullptr;
    }
    try {
        return std::make_unique<PosixWakeListener>(fd, stop[0], stop[1],
                                                   abstract ? std::string() : address.sun_path,
                                                   std::move(on_wake));
    } catch (...) {
        close(fd);
        close(stop[0]);
        close(stop[1]);
        return nullptr;
    }
}

bool wake_running_instance(const std::filesystem::path& dir, const std::string& startup_id) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!address_of(dir, address, length)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A token with a line break in it cannot be a launch token.
    const std::string token = startup_id.find('\n') == std::string::npos ? startup_id : "";
    const std::string knock = std::string(KNOCK) + token.substr(0, MAX_KNOCK / 2) + "\n";
    bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (sent) sent = send(fd, knock.data(), knock.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(knock.size());
    close(fd);
    return sent;
}

}  // namespace plivora
