// When the debounced and the immediate saves write the state file, counted by
// the kernel's own file events (Linux).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "file_writes.h"
#include "window/window_state.h"
#include "window_bridge_fixture.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;
using test::WindowBridge;

TEST_F(WindowBridge, ABurstOfMovesGivesOneWriteAfterTheLast) {
    auto window = m_host.add_window();
    test::FileWrites writes(m_dir.path(), "window_state.json");
    auto last_move = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        op("move_window", "[" + std::to_string(i) + ", " + std::to_string(2 * i) + "]");
        last_move = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(writes.count(), 0);
    ASSERT_TRUE(writes.wait_for(1));
    EXPECT_GE(std::chrono::steady_clock::now() - last_move, 790ms);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{49, 98, 1200, 800, false}));
}

TEST_F(WindowBridge, SavesWhileMaximizedHoldTheRestoreRect) {
    auto window = m_host.add_window(WindowRect{100, 50, 1200, 800});
    test::FileWrites writes(m_dir.path(), "window_state.json");
    op("toggle_maximize");
    ASSERT_TRUE(writes.wait_for(1));
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{100, 50, 1200, 800, true}));
}

TEST_F(WindowBridge, CloseSavesAtOnceAndThePendingTimerWritesNothing) {
    auto window = m_host.add_window(WindowRect{100, 50, 1200, 800});
    test::FileWrites writes(m_dir.path(), "window_state.json");
    op("move_window", "[70, 80]");
    ASSERT_TRUE(m_api._state_save_pending());
    EXPECT_EQ(op("close"), "null");
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(window->calls().back(), "destroy");
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{70, 80, 1200, 800, false}));
    std::this_thread::sleep_for(1200ms);  // the timer fires and finds no window
    EXPECT_EQ(writes.count(), 1);
}

}  // namespace
}  // namespace plivora
