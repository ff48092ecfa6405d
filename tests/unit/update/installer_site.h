// A loopback site serving installer bytes for the download tests.
#pragma once

#include <mutex>
#include <string>

#include "support/loopback.h"

namespace plivora::test {

// Each letter follows from its position, so lost or shifted bytes show up in a comparison: the
// byte at index 2 is 'c', the next 'd'. A size below 2 still gives "MZ".
inline std::string fake_installer_bytes(std::size_t size = 600 * 1024) {
    std::string bytes = "MZ";
    bytes.reserve(size);
    while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
    return bytes;
}

class InstallerSite {
public:
    InstallerSite() {
        auto& s = m_server.server();
        // The header is stored under the lock because the handler runs on a server thread while
        // the test reads user_agent() from its own. The inner block releases the lock before the
        // 600 KiB body is built.
        s.Get("/files/Setup.exe", [this](const httplib::Request& request, httplib::Response& r) {
            {
                std::lock_guard lock(m_mutex);
                m_user_agent = request.get_header_value("User-Agent");
            }
            r.set_content(fake_installer_bytes(), "application/octet-stream");
        });
        s.Get("/files/Page.exe", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html>not an installer</html>", "text/html");
        });
        s.Get("/files/Empty.exe", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("", "application/octet-stream");
        });
        s.Get("/files/M.exe", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("M", "application/octet-stream");
        });
        s.Get("/files/Gone.exe", [](const httplib::Request&, httplib::Response& r) {
            // The body starts with "MZ" on purpose: a client that looked at the content alone
            // would take this error page for an installer.
            r.status = 404;
            r.set_content("MZ but not found", "text/plain");
        });
        // Started after all routes are in place, so no request can meet a half-built site.
        m_server.start();
    }
    std::string url(const std::string& path) const { return m_server.url(path); }
    std::string user_agent() {
        std::lock_guard lock(m_mutex);
        return m_user_agent;
    }

private:
    std::mutex m_mutex;  // guards m_user_agent
    std::string m_user_agent;
    LoopbackServer m_server;  // last: its handlers use the fields above
};

}  // namespace plivora::test
