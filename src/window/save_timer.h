// The debounced save of the window state: one run of the save, a delay after
// the last request, on a thread of its own.
//
// Life cycle: the first request starts the thread; stop() (also run by the
// destructor) drops a pending save, waits for one already running and joins
// the thread; requests after it are ignored. The thread holds
// _state_save_lock only to read the deadline and to wait; it saves without
// it, so a save never holds up a request.
// Every member may be called from any thread; stop() from one at a time and
// never from the save.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace plivora {

// The clock the debounced save waits by: the steady clock, or a test's own.
class SaveClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~SaveClock() = default;
    virtual time_point now() = 0;
    // Blocks on `wake`, `lock` held on entry and on return, until a notify or,
    // with a deadline, until now() reaches it; may return early.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                      std::optional<time_point> deadline) = 0;
};
SaveClock& steady_save_clock();

class SaveTimer {
public:
    // `save` runs on the timer's thread, no lock of the timer held.
    SaveTimer(SaveClock& clock, std::function<void()> save);
    ~SaveTimer();
    SaveTimer(const SaveTimer&) = delete;
    SaveTimer& operator=(const SaveTimer&) = delete;

    // Restarts the debounce: one save, `delay` after the last request. A save
    // that has begun is not cancelled and finishes.
    void schedule(std::chrono::milliseconds delay);
    // Takes a pending save off the timer; true when one was pending.
    bool cancel();
    // True while a save is waiting for its time.
    bool pending();
    void stop();

private:
    void run();

    SaveClock& m_clock;
    const std::function<void()> m_save;

    std::mutex _state_save_lock;  // guards _state_save_timer, m_stop, m_thread
    // The deadline of the pending save; empty when none is pending. The timer
    // thread clears it when the save begins, which can then not be cancelled.
    std::optional<SaveClock::time_point> _state_save_timer;
    bool m_stop = false;
    std::condition_variable m_wake;
    std::thread m_thread;  // started by the first request, joined by stop()
};

}  // namespace plivora
