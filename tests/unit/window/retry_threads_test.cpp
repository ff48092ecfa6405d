#include "window/retry_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace plivora {
namespace {

using namespace std::chrono_literals;

TEST(RetryThreads, CloseWaitsForRunningTasksAndRefusesLaterOnes) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> begun{0};
    std::atomic<int> finished{0};
    RetryThreads threads;  // after what its tasks use
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(threads.start([&] {
            ++begun;
            released.wait();
            ++finished;
        }));
    }
    // A task that throws ends its own thread, not the process.
    EXPECT_TRUE(threads.start([] { throw std::runtime_error("probe failed"); }));

    auto closed = std::async(std::launch::async, [&] { threads.close(); });
    EXPECT_EQ(closed.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    closed.get();
    EXPECT_EQ(begun, 2);
    EXPECT_EQ(finished, 2);

    bool ran = false;
    EXPECT_FALSE(threads.start([&] { ran = true; }));
    threads.close();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace plivora
