// How often a page whose browser process died is loaded again: at most three
// times a minute, so that a page that kills it on every load cannot loop.
#pragma once

#include <chrono>

namespace plivora {

class ReloadLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Counts a crash at `now`; true when the page may be loaded again.
    bool allow(Clock::time_point now) {
        if (m_count == 0 || now - m_window_start > std::chrono::minutes(1)) {
            m_window_start = now;
            m_count = 0;
        }
        return ++m_count <= 3;
    }

private:
    Clock::time_point m_window_start{};
    int m_count = 0;
};

}  // namespace plivora
