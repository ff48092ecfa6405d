#include "window/save_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "manual_save_clock.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;

TEST(SaveTimer, SavesOnceTheDelayAfterTheLastRequest) {
    test::ManualSaveClock clock;
    std::atomic<int> saves{0};
    SaveTimer timer(clock, [&] { ++saves; });
    timer.schedule(800ms);
    ASSERT_TRUE(clock.advance(500ms));
    timer.schedule(800ms);  // now due at 1300 ms
    ASSERT_TRUE(clock.advance(799ms));
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(timer.pending());
    ASSERT_TRUE(clock.advance(1ms));
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(timer.pending());
    ASSERT_TRUE(clock.advance(10s));
    EXPECT_EQ(saves, 1);
}

TEST(SaveTimer, CancelledAndStoppedSavesNeverRunAndLaterRequestsAreIgnored) {
    test::ManualSaveClock clock;
    std::atomic<int> saves{0};
    SaveTimer timer(clock, [&] { ++saves; });
    timer.schedule(800ms);
    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(timer.cancel());
    ASSERT_TRUE(clock.advance(1s));
    EXPECT_EQ(saves, 0);

    timer.schedule(800ms);
    timer.stop();
    EXPECT_FALSE(timer.pending());
    EXPECT_FALSE(clock.timer_waiting());  // the thread is joined
    timer.schedule(800ms);
    EXPECT_FALSE(timer.pending());
    EXPECT_EQ(saves, 0);
}

TEST(SaveTimer, StopWaitsForASaveThatHasBegun) {
    std::promise<void> begun;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    SaveTimer timer(steady_save_clock(), [&] {
        begun.set_value();
        released.wait();
        finished = true;
    });
    timer.schedule(1ms);
    begun.get_future().wait();
    EXPECT_FALSE(timer.cancel());  // a save that has begun is no longer pending
    auto stopped = std::async(std::launch::async, [&] { timer.stop(); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    stopped.get();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace plivora
