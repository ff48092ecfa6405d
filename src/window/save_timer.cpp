#include "window/save_timer.h"

#include <utility>

namespace plivora {

namespace {

class SteadySaveClock final : public SaveClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
              std::optional<time_point> deadline) override {
        if (deadline) {
            wake.wait_until(lock, *deadline);
        } else {
            wake.wait(lock);
        }
    }
};

}  // namespace

SaveClock& steady_save_clock() {
    static SteadySaveClock clock;
    return clock;
}

SaveTimer::SaveTimer(SaveClock& clock, std::function<void()> save)
    : m_clock(clock), m_save(std::move(save)) {}

SaveTimer::~SaveTimer() { stop(); }

void SaveTimer::schedule(std::chrono::milliseconds delay) {
    std::unique_lock lock(_state_save_lock);
    if (m_stop) return;
    const auto deadline = m_clock.now() + delay;
    // A timer already waiting for an earlier deadline finds the later one
    // when it wakes, so a drag's stream of requests wakes it only once.
    const bool wake = !_state_save_timer || deadline < *_state_save_timer;
    _state_save_timer = deadline;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            _state_save_timer.reset();
            return;
        }
    }
    lock.unlock();
    if (wake) m_wake.notify_all();
}

bool SaveTimer::cancel() {
    const std::lock_guard lock(_state_save_lock);
    return std::exchange(_state_save_timer, std::nullopt).has_value();
}

bool SaveTimer::pending() {
    const std::lock_guard lock(_state_save_lock);
    return _state_save_timer.has_value();
}

void SaveTimer::stop() {
    {
        const std::lock_guard lock(_state_save_lock);
        m_stop = true;
        _state_save_timer.reset();
    }
    m_wake.notify_all();
    // No request starts the thread once m_stop is set, so it is read unlocked.
    if (m_thread.joinable()) m_thread.join();
}

void SaveTimer::run() {
    std::unique_lock lock(_state_save_lock);
    while (!m_stop) {
        if (!_state_save_timer) {
            m_clock.wait(lock, m_wake, std::nullopt);
            continue;
        }
        const auto deadline = *_state_save_timer;
        if (m_clock.now() < deadline) {
            m_clock.wait(lock, m_wake, deadline);
            continue;  // a new request may have moved the deadline
        }
        _state_save_timer.reset();
        lock.unlock();
        try {
            m_save();
        } catch (...) {
            // Best effort: a failed save must not end the timer.
        }
        lock.lock();
    }
}

}  // namespace plivora
