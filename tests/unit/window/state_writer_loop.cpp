// Saves the window state of a fake window in a tight loop, with a new
// geometry each time, until it is killed. The crash test kills it at random.
#include <cstdio>
#include <filesystem>

#include "fake_host.h"
#include "window/window_state.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <state file>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path path = argv[1];
    plivora::test::FakeWindow window;
    for (int i = 0;; ++i) {
        window.set_geometry(
            plivora::WindowRect{i % 5000 - 2500, -i % 977, 1000 + i % 3000, 700 + i % 1500});
        {
            const std::lock_guard lock(window.bookkeeping().mutex);
            window.bookkeeping().pp_is_maximized = i % 2 == 0;
            window.bookkeeping().pp_restore_rect = plivora::WindowRect{i, i, 1000 + i, 700 + i};
        }
        plivora::_save_window_state(window, path, path.parent_path());
        if (i == 0) std::puts("writing");  // the test starts its clock here
        std::fflush(stdout);
    }
}
