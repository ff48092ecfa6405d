// When the debounced and the immediate saves write the state file, counted by
// the kernel's own file events (Linux).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "file_writes.h"
#include "window/window_state.h"
#include "window_bridge_fixture.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;
using test::ClockedWindowBridge;
using test::WindowBridge;

// Fifty moves 20 ms apart, on a clock the test moves: the save comes exactly
// 0.8 s after the last one, once.
TEST_F(ClockedWindowBridge, ABurstOfMovesGivesOneWriteAfterTheLast) {
    auto window = m_host.add_window();
    test::FileWrites writes(m_dir.path(), "window_state.json");
    for (int i = 0; i < 50; ++i) {
        op("move_window", "[" + std::to_string(i) + ", " + std::to_string(2 * i) + "]");
        ASSERT_TRUE(m_clock.advance(20ms));
    }
    ASSERT_TRUE(m_clock.advance(779ms));  // 799 ms after the last move
    EXPECT_EQ(writes.count(), 0);
    EXPECT_TRUE(m_api._state_save_pending());
    ASSERT_TRUE(m_clock.advance(1ms));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_FALSE(m_api._state_save_pending());
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{49, 98, 1200, 800, false}));
    ASSERT_TRUE(m_clock.advance(10s));
    EXPECT_EQ(writes.count(), 1);
}

// The same on the steady clock, bounded generously.
TEST_F(WindowBridge, ABurstOfMovesIsSavedOnTheSteadyClock) {
    auto window = m_host.add_window();
    test::FileWrites writes(m_dir.path(), "window_state.json");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) op("move_window", "[" + std::to_string(i) + ", 7]");
    ASSERT_TRUE(writes.wait_for(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 790ms);
    EXPECT_FALSE(m_api._state_save_pending());
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{4, 7, 1200, 800, false}));
}

TEST_F(WindowBridge, SavesWhileMaximizedHoldTheRestoreRect) {
    auto window = m_host.add_window(WindowRect{100, 50, 1200, 800});
    test::FileWrites writes(m_dir.path(), "window_state.json");
    op("toggle_maximize");
    ASSERT_TRUE(writes.wait_for(1));
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{100, 50, 1200, 800, true}));
}

TEST_F(ClockedWindowBridge, CloseSavesAtOnceAndThePendingTimerWritesNothing) {
    auto window = m_host.add_window(WindowRect{100, 50, 1200, 800});
    test::FileWrites writes(m_dir.path(), "window_state.json");
    op("move_window", "[70, 80]");
    ASSERT_TRUE(m_api._state_save_pending());
    EXPECT_EQ(op("close"), "null");
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(window->calls().back(), "destroy");
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{70, 80, 1200, 800, false}));
    EXPECT_FALSE(m_api._state_save_pending());
    ASSERT_TRUE(m_clock.advance(2s));
    EXPECT_EQ(writes.count(), 1);
}

// The window system's close (a window manager's close, Alt+F4): a pending
// save is carried out at once; with none pending nothing is written.
TEST_F(ClockedWindowBridge, TheSystemsCloseCarriesOutOnlyAPendingSave) {
    auto window = m_host.add_window(WindowRect{100, 50, 1200, 800});
    test::FileWrites writes(m_dir.path(), "window_state.json");
    const std::function<void()> close_request = m_api.close_request_handler();
    close_request();
    EXPECT_EQ(writes.count(), 0);

    op("move_window", "[70, 80]");
    op("resize_window", "[1100, 700]");
    close_request();
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(_load_window_state(state_path()), (SavedWindowState{70, 80, 1100, 700, false}));
    EXPECT_FALSE(m_api._state_save_pending());
    close_request();
    ASSERT_TRUE(m_clock.advance(2s));
    EXPECT_EQ(writes.count(), 1);
}

}  // namespace
}  // namespace plivora
