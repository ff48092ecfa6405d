// Saves the window state of a fake window in a tight loop, with a new
// geometry each time, until it is killed. The crash test kills it at random.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/fake_host.h"
#include "window/window_state.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <state file>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path path = argv[1];
    plivora::test::FakeWindow window;
    bool started = false;
    // Each run starts elsewhere, so that two runs do not leave the same bytes.
    for (int i = static_cast<int>(::getpid() % 20000) * 100000;; ++i) {
        window.set_geometry(
            plivora::WindowRect{i % 5000 - 2500, -i % 977, 1000 + i % 3000, 700 + i % 1500});
        {
            const std::lock_guard lock(window.bookkeeping().mutex);
            window.bookkeeping().pp_is_maximized = i % 2 == 0;
            window.bookkeeping().pp_restore_rect = plivora::WindowRect{i, i, 1000 + i, 700 + i};
        }
        plivora::_save_window_state(window, path, path.parent_path());
        if (!started) std::puts("writing");  // the test starts its clock here
        started = true;
        std::fflush(stdout);
    }
}
