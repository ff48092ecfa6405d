// A writer killed at any moment leaves the old or the new state file, never an
// empty or torn one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/scratch_dir.h"
#include "window/window_state.h"

extern char** environ;

namespace plivora {
namespace {

using test::read_file;

// The file holds exactly what the writer writes for some record.
bool is_whole_record(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    return !bytes.empty() && bytes == _format_window_state(_load_window_state(path));
}

TEST(StateFileCrash, KilledWritersNeverLeaveAFileThatDoesNotParse) {
    test::ScratchDir dir;
    const std::filesystem::path path = dir.path() / "window_state.json";
    ASSERT_TRUE(_write_window_state(SavedWindowState{1, 2, 1000, 700, false}, path, dir.path()));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 6000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    int changed = 0;
    std::string previous = read_file(path);
    for (int trial = 0; trial < 200; ++trial) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string exe = PLIVORA_STATE_WRITER_LOOP;
        std::string arg = path.string();
        char* argv[] = {exe.data(), arg.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char first = 0;
        ASSERT_EQ(::read(out[0], &first, 1), 1);  // it has started writing
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]);
        ASSERT_TRUE(is_whole_record(path)) << "trial " << trial << ": " << read_file(path);
        const std::string now = read_file(path);
        changed += now != previous;
        previous = now;
    }
    EXPECT_GT(changed, 100);  // the kills really landed among the writes
}

}  // namespace
}  // namespace plivora
