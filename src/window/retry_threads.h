// The reconnection attempts the page asks for: they probe the sites for
// seconds, so each runs on a thread of its own while window operations go on.
//
// Life cycle: start() joins the threads that have finished and starts one
// more; close() (also run by the destructor) refuses further tasks and joins
// every thread still running. No lock is held while a task runs, nor while
// close() waits. Every member may be called from any thread, but not from one
// of the tasks.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace plivora {

class RetryThreads {
public:
    RetryThreads() = default;
    ~RetryThreads();
    RetryThreads(const RetryThreads&) = delete;
    RetryThreads& operator=(const RetryThreads&) = delete;

    // Runs `task` on a new thread; a failure it throws is dropped. False, and
    // `task` not run, once closed or when no thread can be started.
    [[nodiscard]] bool start(std::function<void()> task);
    void close();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;  // set as the thread's last step
    };
    std::mutex m_mutex;  // guards m_tasks and m_closed
    std::list<Task> m_tasks;
    bool m_closed = false;
};

}  // namespace plivora
