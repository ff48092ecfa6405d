// The whole update road on this platform, watched from a parent process: the
// real check, download, notice, record and exit, with a verifier that accepts
// and an installer that is only pretended.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "installer_site.h"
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
    Clock::time_point ended;
};

// Runs the child, collecting its lines with the time each arrived.
ChildRun run_child(const std::vector<std::string>& args) {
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
    while (true) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            run.lines.push_back({pending.substr(0, end), Clock::now()});
            pending.erase(0, end + 1);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ended = Clock::now();
    ::close(out[0]);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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
            {m_site.url("/"), m_state.path().string(), m_temp.path().string(), window, installer});
    }
    std::string state() const {
        std::ifstream in(m_state.path() / "update_state.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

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
        const auto after_start = run.ended - run.lines.back().at;
        EXPECT_GT(after_start, 1500ms) << window;
        EXPECT_LT(after_start, 6s) << window;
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
}

}  // namespace
}  // namespace plivora
