#include "startup/instance_claim.h"

namespace plivora {

bool claim_instance(const InstanceClaimSteps& steps, std::chrono::milliseconds limit) {
    constexpr std::chrono::milliseconds step{50};
    for (std::chrono::milliseconds waited{0};; waited += step) {
        if (steps.take_lock()) return true;
        if (steps.knock()) return false;
        if (waited >= limit) return false;
        steps.pause(step);
    }
}

}  // namespace plivora
