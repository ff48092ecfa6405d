// The whole update road on this platform, watched from a parent process: the
// real check, download, notice, record and exit, with a verifier that accepts
// and an installer that is only pretended.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string_view>

#include "installer_site.h"
#include "support/files.h"
#include "support/loopback.h"
#include "update_fakes.h"

extern char** environ;

namespace plivora {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Line {
    std::string text;
    Clock::time_point at;
};

struct ChildRun {
    int exit_code = -1;
    std::vector<Line> lines;
    std::vector<Clock::time_point> state_writes;
    Clock::time_point ended;
};

// Runs the child, collecting its lines with the time each arrived, and the
// times the update state file in `state_dir` was written (inotify).
ChildRun run_child(const std::vector<std::string>& args, const std::filesystem::path& state_dir) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) throw std::runtime_error("inotify");
    ::inotify_add_watch(watch, state_dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> strings{PLIVORA_UPDATE_ROAD_CHILD};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, PLIVORA_UPDATE_ROAD_CHILD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("spawn");

    ChildRun run;
    std::string pending;
    char buffer[4096];
    for (bool open = true; open;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {watch, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) break;
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char events[4096];
            const ssize_t got = ::read(watch, events, sizeof events);
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + offset);
                if (event->len > 0 && std::string_view(event->name) == "update_state.json")
                    run.state_writes.push_back(Clock::now());
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) {
                open = false;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                run.lines.push_back({pending.substr(0, end), Clock::now()});
                pending.erase(0, end + 1);
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ended = Clock::now();
    ::close(out[0]);
    ::close(watch);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// When the line that starts with `text` arrived.
Clock::time_point at(const ChildRun& run, std::string_view text) {
    for (const Line& line : run.lines)
        if (line.text.starts_with(text)) return line.at;
    ADD_FAILURE() << "no line " << text;
    return {};
}

std::vector<std::string> texts(const ChildRun& run) {
    std::vector<std::string> result;
    for (const Line& line : run.lines)
        result.push_back(line.text.substr(0, line.text.find(' ', 7)));
    return result;
}

class WholeRoad : public ::testing::Test {
protected:
    void SetUp() override {
        m_site.server().Get(
            "/api/desktop_version", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(R"({"version": "1.0.6", "download_url": "files/Setup.exe"})",
                                     "application/json");
            });
        m_site.server().Get(
            "/files/Setup.exe", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(test::fake_installer_bytes(), "application/octet-stream");
            });
        m_site.start();
    }
    ChildRun run(const char* window, const char* installer) {
        return run_child(
            {m_site.url("/"), m_state.path().string(), m_temp.path().string(), window, installer},
            m_state.path());
    }
    std::string state() const { return test::read_file(m_state.path() / "update_state.json"); }

    test::LoopbackServer m_site;
    test::ScratchDir m_state;
    test::ScratchDir m_temp;
};

TEST_F(WholeRoad, AGoodStartEndsTheProcessWithCodeZeroOneSecondLater) {
    for (const char* window : {"window", "no-window"}) {
        const ChildRun run = this->run(window, "running");
        EXPECT_EQ(run.exit_code, 0) << window;
        const std::vector<std::string> expected =
            std::string(window) == "window" ? std::vector<std::string>{"script notice", "started"}
                                            : std::vector<std::string>{"started"};
        EXPECT_EQ(texts(run), expected) << window;
        if (run.lines.empty()) continue;
        // The start is judged 1.0 s after it, and the exit follows 1.0 s later.
        const auto started = at(run, "started");
        const auto after_start = run.ended - started;
        EXPECT_GT(after_start, 1500ms) << window;
        EXPECT_LT(after_start, 6s) << window;
        // The attempt is recorded once, just before the start.
        ASSERT_EQ(run.state_writes.size(), 1u) << window;
        EXPECT_LE(run.state_writes[0], started + 100ms) << window;
        EXPECT_LT(started - run.state_writes[0], 1s) << window;
        if (std::string(window) == "window") {
            // The notice stands for 2 s before the record and the start.
            const auto shown = run.state_writes[0] - at(run, "script notice");
            EXPECT_GT(shown, 1500ms);
            EXPECT_LT(shown, 6s);
        }
        EXPECT_TRUE(state().starts_with(R"({"target_version": "1.0.6", "last_attempt_ts": )"));
        // The installer stays in the temporary folder.
        EXPECT_EQ(m_temp.entries().size(), 1u);
        std::filesystem::remove_all(m_temp.path());
        std::filesystem::create_directory(m_temp.path());
        std::filesystem::remove(m_state.path() / "update_state.json");
    }
}

TEST_F(WholeRoad, AFailedStartShowsTheToastAndTheProgramGoesOn) {
    const ChildRun run = this->run("window", "exits-2");
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_EQ(texts(run), (std::vector<std::string>{"script notice", "started",
                                                    "script failed-toast", "went on"}));
    // Notice, 2 s, record and start, the 1 s judgement, the toast.
    ASSERT_EQ(run.state_writes.size(), 1u);
    const auto shown = run.state_writes[0] - at(run, "script notice");
    EXPECT_GT(shown, 1500ms);
    EXPECT_LT(shown, 6s);
    const auto judged = at(run, "script failed-toast") - at(run, "started");
    EXPECT_GT(judged, 700ms);
    EXPECT_LT(judged, 6s);
}

}  // namespace
}  // namespace plivora
