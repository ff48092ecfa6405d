// A host's one cross-thread primitive, and the wait built on it.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>

namespace plivora {

// How long a thread waits for the UI thread to take up its work.
inline constexpr std::chrono::milliseconds UI_WAIT_LIMIT{5000};

class UiThread {
public:
    virtual ~UiThread() = default;

    // Queues `work` for the UI thread, which runs posted work in posting
    // order; on the UI thread itself it may run before post() returns. False
    // when it could not be queued: the callable is then destroyed unrun.
    virtual bool post(std::function<void()> work) = 0;
    virtual bool on_ui_thread() const = 0;
    // True once posted work runs no more (the event loop has ended).
    virtual bool stopped() const = 0;
};

// Runs `work` on the UI thread and waits until it has run; at once on the UI
// thread. False, with `work` never run, when the UI thread did not take it up
// within `limit` or stopped first; once it has started it is waited for.
bool invoke_and_wait(UiThread& ui, const std::function<void()>& work,
                     std::chrono::milliseconds limit = UI_WAIT_LIMIT);

}  // namespace plivora
