#include "window/ui_thread.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace plivora {
namespace {

struct Rendezvous {
    std::mutex mutex;  // guards the flags below
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    bool abandoned = false;  // the caller gave up: `work` is gone with it
    bool dropped = false;    // the host freed the job unrun
};

// Frees with the posted job: a job the host throws away unrun wakes the
// caller at once.
struct DropNotice {
    DropNotice() = default;
    DropNotice(const DropNotice&) = delete;
    DropNotice& operator=(const DropNotice&) = delete;
    std::shared_ptr<Rendezvous> meeting;
    ~DropNotice() {
        if (!meeting) return;
        const std::lock_guard lock(meeting->mutex);
        if (meeting->started) return;
        meeting->dropped = true;
        meeting->changed.notify_all();
    }
};

}  // namespace

bool invoke_and_wait(UiThread& ui, const std::function<void()>& work,
                     std::chrono::milliseconds limit) {
    if (ui.on_ui_thread()) {
        work();
        return true;
    }
    auto meeting = std::make_shared<Rendezvous>();
    auto notice = std::make_shared<DropNotice>();
    notice->meeting = meeting;
    const bool posted = ui.post([meeting, notice, &work] {
        {
            const std::lock_guard lock(meeting->mutex);
            if (meeting->abandoned) return;
            meeting->started = true;
        }
        work();
        const std::lock_guard lock(meeting->mutex);
        meeting->done = true;
        meeting->changed.notify_all();
    });
    notice.reset();  // the job's copy is the last one now
    if (!posted) return false;

    std::unique_lock lock(meeting->mutex);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!meeting->done) {
        if (meeting->started) {
            meeting->changed.wait(lock);  // it runs now: a short wait
            continue;
        }
        if (meeting->dropped || ui.stopped() || std::chrono::steady_clock::now() >= deadline) {
            meeting->abandoned = true;
            return false;
        }
        // A loop that ends leaves its queued work unrun without a word; look
        // again now and then.
        meeting->changed.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    return true;
}

}  // namespace plivora
