// The bridge object on a fake host with two monitors, driven through its
// bridge handler as the host does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bridge_test_support.h"
#include "manual_save_clock.h"
#include "support/fake_host.h"
#include "support/fake_monitors.h"
#include "support/scratch_dir.h"
#include "window/window_api.h"

namespace plivora::test {

using Monitor = FakeMonitors::Monitor;

const Monitor PRIMARY{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
const Monitor LEFT_OF_PRIMARY{{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}};

class WindowBridge : public ::testing::Test {
protected:
    // With manual_clock the debounced save waits by m_clock, which the test moves.
    explicit WindowBridge(bool manual_clock = false)
        : m_api(m_host, m_monitors, m_http, state_path(), m_dir.path(),
                manual_clock ? static_cast<SaveClock&>(m_clock) : steady_save_clock()) {}

    std::filesystem::path state_path() const { return m_dir.path() / "window_state.json"; }
    std::string op(const std::string& name, const std::string& args = "[]") {
        return call(m_handler, name, args);
    }
    std::string pos() { return op("get_window_pos"); }

    ScratchDir m_dir;
    FakeHost m_host;
    FakeMonitors m_monitors{{PRIMARY, LEFT_OF_PRIMARY}};
    FakeHttp m_http;
    ManualSaveClock m_clock;  // outlives m_api, whose timer waits on it
    WindowApi m_api;
    BridgeHandler m_handler = m_api.bridge_handler();
};

class ClockedWindowBridge : public WindowBridge {
protected:
    ClockedWindowBridge() : WindowBridge(/*manual_clock=*/true) {}
};

}  // namespace plivora::test
