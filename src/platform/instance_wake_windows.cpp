#include "platform/instance_wake.h"

namespace plivora {

// Windows hands the foreground to the running instance through a message to its window,
// which belongs to the host; no folder channel is opened here.
std::unique_ptr<InstanceWakeListener> InstanceWakeListener::start(
    const std::filesystem::path&, std::function<void(std::string)>) {
    return nullptr;
}

bool wake_running_instance(const std::filesystem::path&, const std::string&) { return false; }

}  // namespace plivora
