// Which of two starts of the program goes on: the holder of the instance lock
// shows the window, and another start asks it to show that window and ends.
#pragma once

#include <chrono>
#include <functional>

namespace plivora {

struct InstanceClaimSteps {
    // Takes the instance lock; true when this start now holds it.
    std::function<bool()> take_lock;
    // Asks the holder to show its window; false when nobody answers.
    std::function<bool()> knock;
    // Lets a moment pass before the next try.
    std::function<void(std::chrono::milliseconds)> pause;
};

// True when this start holds the lock and goes on. A holder that answers no
// knock has just taken the lock, or is ending (its window gone, its pages'
// data still being written): this start tries again until `limit` has passed,
// and takes over once the holder has gone.
bool claim_instance(const InstanceClaimSteps& steps, std::chrono::milliseconds limit);

}  // namespace plivora
