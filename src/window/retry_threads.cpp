#include "window/retry_threads.h"

#include <utility>

namespace plivora {

RetryThreads::~RetryThreads() { close(); }

bool RetryThreads::start(std::function<void()> task) {
    try {
        const std::lock_guard lock(m_mutex);
        // A finished thread is joined at once: its last step is setting done.
        m_tasks.remove_if([](Task& finished) {
            if (!finished.done->load()) return false;
            finished.thread.join();
            return true;
        });
        if (m_closed) return false;
        auto done = std::make_shared<std::atomic<bool>>(false);
        Task& entry = m_tasks.emplace_back(Task{{}, done});
        try {
            entry.thread = std::thread([done, task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                }
                done->store(true);
            });
        } catch (...) {
            m_tasks.pop_back();
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void RetryThreads::close() {
    std::list<Task> tasks;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        tasks.swap(m_tasks);
    }
    for (Task& task : tasks) task.thread.join();
}

}  // namespace plivora
