// How a second start asks the running instance to show its window again.
//
// The channel belongs to the folder the instance lock guards: only the lock's holder listens,
// and a start that fails to take the lock knocks once and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace plivora {

class InstanceWakeListener {
public:
    // Listens for knocks on `dir`'s channel and calls `on_wake` on a thread of its own with
    // the launch token each knock carries (empty when it had none). Empty when the channel
    // cannot be opened on this system.
    static std::unique_ptr<InstanceWakeListener> start(
        const std::filesystem::path& dir, std::function<void(std::string startup_id)> on_wake);

    // Stops listening and waits for the listening thread.
    virtual ~InstanceWakeListener() = default;
};

// Knocks on `dir`'s channel; false when nobody listens there.
bool wake_running_instance(const std::filesystem::path& dir, const std::string& startup_id);

}  // namespace plivora
