// Reconnecting from the offline page: probe the sites again and, when one
// answers, load it in the window.
#pragma once

#include <string>

namespace plivora {

class Host;
class HttpClient;

inline constexpr int RECONNECT_PROBE_TIMEOUT_SECONDS = 4;

struct ReconnectResult {
    bool ok = false;
    std::string message;
    friend bool operator==(const ReconnectResult&, const ReconnectResult&) = default;
};

// Blocks for as long as the probes take. Never throws.
ReconnectResult _reconnect(Host& host, HttpClient& http);

// {"ok": ..., "message": ...}, in that order.
std::string reconnect_result_json(const ReconnectResult& result);

}  // namespace plivora
