// Many threads drive the bridge at once, as a drag, the save timer, start-up's
// first-load maximize and close can; run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge_test_support.h"
#include "support/fake_host.h"
#include "support/fake_monitors.h"
#include "support/scratch_dir.h"
#include "window/window_api.h"
#include "window/window_state.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;

TEST(WindowBridgeStress, ConcurrentOperationsKeepTheStateConsistentAndTheFileWhole) {
    test::ScratchDir dir;
    const std::filesystem::path path = dir.path() / "window_state.json";
    test::FakeHost host;
    test::FakeMonitors monitors(
        {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}}});
    test::FakeHttp http;
    auto window = host.add_window();
    WindowApi api(host, monitors, http, path, dir.path());
    const BridgeHandler handler = api.bridge_handler();

    std::atomic<bool> stop{false};
    std::atomic<int> bad_files{0};
    std::thread reader([&] {
        while (!stop) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            if (in.is_open() && bytes != _format_window_state(_parse_window_state(bytes))) {
                ++bad_files;
            }
        }
    });

    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 400; ++i) {
            const int a = static_cast<int>(random() % 3000) - 1500;
            const int b = static_cast<int>(random() % 1000);
            switch (random() % 9) {
                case 0:
                    test::call(handler, "move_window",
                               "[" + std::to_string(a) + ", " + std::to_string(b) + "]");
                    break;
                case 1:
                    test::call(
                        handler, "resize_window",
                        "[" + std::to_string(1000 + b) + ", " + std::to_string(700 + b) + "]");
                    break;
                case 2:
                    test::call(handler, "toggle_maximize");
                    break;
                case 3:
                    test::call(handler, "maximize", "[" + std::to_string(a) + ", 5]");
                    break;
                case 4:
                    test::call(handler, "is_maximized");
                    break;
                case 5:
                    test::call(handler, "get_window_pos");
                    break;
                case 6:
                    api._save_state_now();
                    break;
                case 7:
                    api._schedule_state_save(1ms);
                    break;
                case 8:
                    (void)api._maximize_to_work_area(*window);
                    break;
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < 6; ++t) workers.emplace_back(worker, 1000 + t);
    for (std::thread& t : workers) t.join();
    api._save_state_now();
    stop = true;
    reader.join();

    EXPECT_EQ(bad_files.load(), 0);
    // Quiet again: the file holds the state of this moment.
    const bool maximized = test::call(handler, "is_maximized") == "true";
    if (maximized) {
        EXPECT_TRUE(window->restore_rect().has_value());
    }
    api._save_state_now();
    const SavedWindowState saved = _load_window_state(path);
    EXPECT_EQ(saved.maximized, maximized);
    const WindowRect source = maximized ? *window->restore_rect() : *window->geometry();
    EXPECT_EQ(saved.x, source.x);
    EXPECT_EQ(saved.y, source.y);
}

}  // namespace
}  // namespace plivora
