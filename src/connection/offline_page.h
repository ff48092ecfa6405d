// The offline page in the state the program opens it in.
#pragma once

#include <string>
#include <string_view>

namespace plivora {

inline constexpr std::string_view COULD_NOT_RECONNECT = "Could not reconnect. Please try again.";

enum class OfflineStart {
    // As at a start without a reachable site: waiting, one retry of its own.
    waiting,
    // After a reconnection whose page load failed: the status says so, Retry
    // is enabled, and the page does not retry by itself.
    reconnect_failed,
};

// OFFLINE_HTML for `start`.
std::string offline_html(OfflineStart start);

}  // namespace plivora
