#include "startup/instance_claim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plivora {
namespace {

using namespace std::chrono_literals;

// A holder seen from a second start: how many tries its lock stays taken, and
// from which try on it answers knocks (never: -1).
struct Holder {
    int lock_held_for;
    int answers_from;
};

struct Outcome {
    bool goes_on;
    std::string steps;  // L a lock taken, l refused, K a knock answered, k not, . a pause
};

Outcome claim(Holder holder, std::chrono::milliseconds limit) {
    Outcome out{false, {}};
    int lock_tries = 0;
    int knocks = 0;
    const InstanceClaimSteps steps{
        [&] {
            const bool taken = lock_tries++ >= holder.lock_held_for;
            out.steps += taken ? 'L' : 'l';
            return taken;
        },
        [&] {
            const bool answered = holder.answers_from >= 0 && knocks++ >= holder.answers_from;
            out.steps += answered ? 'K' : 'k';
            return answered;
        },
        [&](std::chrono::milliseconds) { out.steps += '.'; }};
    out.goes_on = claim_instance(steps, limit);
    return out;
}

TEST(ClaimInstance, TheHolderShowsItsWindowAndAnEndingOneIsWaitedFor) {
    struct Case {
        const char* name;
        Holder holder;
        std::chrono::milliseconds limit;
        bool goes_on;
        const char* steps;
    };
    const std::vector<Case> cases = {
        {"nobody holds it", {0, -1}, 8s, true, "L"},
        {"a running copy shows its window", {1000, 0}, 8s, false, "lK"},
        // Between taking the lock and listening the holder answers nothing yet.
        {"a copy that is starting answers soon", {1000, 2}, 8s, false, "lk.lk.lK"},
        // Its window is gone and it no longer listens: this start takes over.
        {"a copy that is ending is waited for", {3, -1}, 8s, true, "lk.lk.lk.L"},
        // One that never lets go: the start ends at the limit, and does not hang.
        {"a copy that never ends", {1000, -1}, 150ms, false, "lk.lk.lk.lk"},
    };
    for (const Case& c : cases) {
        const Outcome out = claim(c.holder, c.limit);
        EXPECT_EQ(out.goes_on, c.goes_on) << c.name;
        EXPECT_EQ(out.steps, c.steps) << c.name;
    }
}

}  // namespace
}  // namespace plivora
