#include "page_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace webview2_double {
namespace {

std::mutex g_send_mutex;
SOCKET g_socket = INVALID_SOCKET;
std::atomic<bool> g_active{false};
std::once_flag g_connect_once;

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void send_line(const std::string& kind, const std::string& payload) {
    if (!g_active) return;
    const std::string line = kind + "\t" + payload + "\n";
    const std::lock_guard lock(g_send_mutex);
    size_t sent = 0;
    while (sent < line.size()) {
        const int n = send(g_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void read_loop(SOCKET socket, std::function<void(const PageEvent&)> on_event) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const int n = recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
        for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            const size_t tab = line.find('\t');
            const std::string kind = line.substr(0, tab);
            const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
            PageEvent event;
            if (kind == "navigated") {
                event.kind = PageEvent::navigation_completed;
                event.success = rest == "1";
            } else if (kind == "message") {
                const size_t split = rest.find('\t');
                if (split == std::string::npos) continue;
                event.kind = PageEvent::web_message;
                event.source = rest.substr(0, split);
                event.json = rest.substr(split + 1);
            } else if (kind == "source") {
                event.kind = PageEvent::source_changed;
                event.source = rest;
            } else {
                continue;
            }
            on_event(event);
        }
    }
}

}  // namespace

void page_link_connect(std::function<void(const PageEvent&)> on_event) {
    std::call_once(g_connect_once, [&] {
        char port[16] = {};
        const DWORD n = GetEnvironmentVariableA("PLIVORA_WEBVIEW2_DOUBLE_PAGE", port, sizeof port);
        if (n == 0 || n >= sizeof port) return;
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            closesocket(s);
            return;
        }
        const BOOL no_delay = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                   sizeof no_delay);
        g_socket = s;
        g_active = true;
        std::thread(read_loop, s, std::move(on_event)).detach();
    });
}

bool page_link_active() { return g_active; }
void page_link_send_document_script(const std::string& script) {
    send_line("script", json_string(script));
}
void page_link_send_navigate(const std::string& url) { send_line("navigate", json_string(url)); }
void page_link_send_html(const std::string& html) { send_line("html", json_string(html)); }
void page_link_send_execute(const std::string& script) { send_line("execute", json_string(script)); }
void page_link_send_post(const std::string& json) { send_line("post", json); }

}  // namespace webview2_double
