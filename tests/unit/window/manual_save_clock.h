// A clock for the debounced save that moves only when the test says so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "window/save_timer.h"

namespace plivora::test {

// advance() returns once the save timer has seen the new time and waits
// again, so that whatever the new time made it do (a save) is done. One
// WindowApi per clock.
class ManualSaveClock final : public SaveClock {
public:
    time_point now() override {
        const std::lock_guard guard(m_mutex);
        return m_now;
    }

    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
              std::optional<time_point>) override {
        {
            const std::lock_guard guard(m_mutex);
            m_timer_lock = lock.mutex();
            m_timer_wake = &wake;
            m_waiting_at = m_generation;
        }
        m_changed.notify_all();
        wake.wait(lock);  // a request, the shutdown or advance()
        const std::lock_guard guard(m_mutex);
        m_waiting_at.reset();
    }

    // False when the timer was not, or did not come back to, waiting in time.
    [[nodiscard]] bool advance(std::chrono::milliseconds step) {
        std::unique_lock guard(m_mutex);
        if (!idle(guard)) return false;
        m_now += step;
        ++m_generation;
        std::mutex* timer_lock = m_timer_lock;
        std::condition_variable* timer_wake = m_timer_wake;
        guard.unlock();
        {
            // Under the timer's own lock: it is either before its look at
            // the time or inside its wait, never between the two.
            const std::lock_guard timer(*timer_lock);
            timer_wake->notify_all();
        }
        guard.lock();
        return idle(guard);
    }

    // Whether a timer thread is waiting on this clock now.
    bool timer_waiting() {
        const std::lock_guard guard(m_mutex);
        return m_waiting_at.has_value();
    }

private:
    bool idle(std::unique_lock<std::mutex>& guard) {
        return m_changed.wait_for(guard, std::chrono::seconds(10),
                                  [this] { return m_waiting_at == m_generation; });
    }

    std::mutex m_mutex;  // guards the members below
    std::condition_variable m_changed;
    time_point m_now{};
    std::uint64_t m_generation = 0;
    std::optional<std::uint64_t> m_waiting_at;  // the generation the timer waits in
    std::mutex* m_timer_lock = nullptr;
    std::condition_variable* m_timer_wake = nullptr;
};

}  // namespace plivora::test
