// One background thread that runs queued jobs in the order they were queued.
// Hosts use it to run bridge calls and page-loaded handlers off the UI thread.
//
// Thread safety: post() may be called from any thread; stop() from any thread
// but a job of this worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace plivora {

class SerialWorker {
public:
    SerialWorker() : m_thread([this] { loop(); }) {}
    ~SerialWorker() { stop(); }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a job; false (and the job is dropped) once the worker stopped.
    bool post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return false;
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
        return true;
    }

    // Lets the running job finish, drops the queued ones and joins the thread.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
        }
        m_wake.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // captured state dies outside the lock
            lock.lock();
        }
    }

    std::mutex m_mutex;  // guards m_jobs and m_stopping
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once the fields above exist
};

}  // namespace plivora
