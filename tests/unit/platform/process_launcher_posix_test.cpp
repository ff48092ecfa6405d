#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/failure.h"
#include "platform/held_file.h"
#include "platform/new_file.h"
#include "platform/process_launcher.h"
#include "platform/signature_verifier.h"
#include "support/files.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;

class Dir {
public:
    Dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "plivora-launch-XXXXXX");
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~Dir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A program made the way the installer is: a new file, written, then held.
std::optional<HeldFile> make_program(const std::filesystem::path& path, std::string_view text) {
    std::optional<NewFile> file = NewFile::create(path);
    if (!file || !file->write(text) || !file->close()) return std::nullopt;
    return HeldFile::hold(path);
}

std::optional<int> wait_for_exit(LaunchedProcess& process) {
    for (int i = 0; i < 500; ++i) {
        if (auto code = process.exit_code()) return code;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

TEST(NewFile, IsCreatedExclusivelyForItsOwnerOnly) {
    Dir dir;
    const auto path = dir.path() / "f.exe";
    std::optional<NewFile> file = NewFile::create(path);
    ASSERT_TRUE(file);
    NewFile::CreateError error = NewFile::CreateError::failed;
    EXPECT_FALSE(NewFile::create(path, &error));
    EXPECT_EQ(error, NewFile::CreateError::exists);
    EXPECT_FALSE(NewFile::create(dir.path() / "missing" / "f", &error));
    EXPECT_EQ(error, NewFile::CreateError::failed);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A symbolic link at the name is never followed.
    std::filesystem::create_symlink(path, dir.path() / "link");
    EXPECT_FALSE(NewFile::create(dir.path() / "link"));
    EXPECT_FALSE(HeldFile::hold(dir.path() / "link"));
    EXPECT_FALSE(HeldFile::hold(dir.path()));
}

TEST(PosixLauncher, StartsTheHeldFileWithItsArgumentsAndNoOtherDescriptors) {
    Dir dir;
    const auto out = dir.path() / "out.txt";
    const auto fds = dir.path() / "fds.txt";
    // The shell's own table, read while it waits: a pipeline or a redirection
    // there would add the shell's descriptors for them to what it lists.
    const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.string() +
                               "'\n(find /proc/$$/fd -mindepth 1 -printf '%f %l\\n') > '" +
                               fds.string() + "'\nexit 0\n";
    std::optional<HeldFile> program = make_program(dir.path() / "setup", script);
    ASSERT_TRUE(program);
    // A descriptor without close-on-exec that must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The name now names something else; what starts is the held file.
    std::filesystem::rename(dir.path() / "setup", dir.path() / "moved");
    std::ofstream(dir.path() / "setup") << "#!/bin/sh\nexit 3\n";

    std::unique_ptr<LaunchedProcess> process =
        system_process_launcher().start(*program, {"/VERYSILENT", "/LOG=a b.log", ""});
    ::close(leaked);
    ASSERT_TRUE(process);
    EXPECT_EQ(wait_for_exit(*process), 0);
    const std::string seen = test::read_file(out);
    EXPECT_EQ(seen, "/VERYSILENT|/LOG=a b.log||");
    // Beyond standard input, output and error, the shell holds only the
    // program it reads (the held descriptor and the shell's own opening of it).
    std::istringstream table(test::read_file(fds));
    int fd = -1;
    std::string target;
    int standard = 0;
    while (table >> fd >> target) {
        if (fd <= 2) {
            ++standard;
        } else {
            EXPECT_EQ(target, (dir.path() / "moved").string()) << "descriptor " << fd;
        }
    }
    EXPECT_EQ(standard, 3);
}

TEST(PosixLauncher, ReportsExitCodesAndFailedStarts) {
    Dir dir;
    std::optional<HeldFile> fails = make_program(dir.path() / "fails", "#!/bin/sh\nexit 2\n");
    std::optional<HeldFile> runs = make_program(dir.path() / "runs", "#!/bin/sh\nsleep 2\n");
    std::optional<HeldFile> garbage = make_program(dir.path() / "garbage", "MZ\x90\x00");
    ASSERT_TRUE(fails && runs && garbage);
    ProcessLauncher& launcher = system_process_launcher();

    std::unique_ptr<LaunchedProcess> process = launcher.start(*fails, {});
    ASSERT_TRUE(process);
    EXPECT_EQ(wait_for_exit(*process), 2);
    EXPECT_EQ(process->exit_code(), 2);  // stays known once read

    process = launcher.start(*runs, {});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->exit_code(), std::nullopt);
    EXPECT_EQ(wait_for_exit(*process), 0);

    // A file the system cannot run is no start, and there is no shell road here.
    EXPECT_FALSE(launcher.start(*garbage, {}));
    EXPECT_FALSE(launcher.shell_open(*garbage));
}

TEST(PosixLauncher, AFailedStartTellsTheSystemsReason) {
    Dir dir;
    const struct {
        const char* name;
        std::string text;
        ::mode_t mode;
        int error;
    } cases[] = {
        {"no-format", "MZ\x90\x00", 0700, ENOEXEC},
        {"no-interpreter", "#!/nonexistent/plivora-shell\n", 0700, ENOENT},
        {"not-executable", "#!/bin/sh\nexit 0\n", 0600, EACCES},  // even for root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<HeldFile> program = make_program(dir.path() / c.name, c.text);
        ASSERT_TRUE(program);
        ASSERT_EQ(::fchmod(static_cast<int>(program->native_handle()), c.mode), 0);
        Failure failure;
        EXPECT_FALSE(system_process_launcher().start(*program, {"/VERYSILENT"}, &failure));
        EXPECT_EQ(failure.what, "fexecve");
        EXPECT_EQ(failure.code, c.error);
        EXPECT_EQ(failure.text, std::strerror(c.error));
    }
    // A moved-from hold has nothing to start: the launcher's own check says so.
    std::optional<HeldFile> held = make_program(dir.path() / "moved", "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(held);
    const HeldFile taken = std::move(*held);
    Failure failure;
    EXPECT_FALSE(system_process_launcher().start(*held, {}, &failure));
    EXPECT_EQ(failure.what, "program");
    EXPECT_EQ(failure.code, 0);
    EXPECT_FALSE(failure.text.empty());
    failure = {};
    EXPECT_FALSE(system_process_launcher().shell_open(taken, &failure));
    EXPECT_EQ(failure.what, "shell");
    EXPECT_FALSE(failure.text.empty());
}

TEST(PosixVerifier, RejectsEveryFile) {
    Dir dir;
    std::optional<HeldFile> file = make_program(dir.path() / "Setup.exe", "MZ");
    ASSERT_TRUE(file);
    EXPECT_FALSE(system_signature_verifier().verify(*file, "Plivora Test Publisher"));
}

TEST(PosixLauncher, ExitNowEndsTheProcessWithTheCode) {
    EXPECT_EXIT(system_process_launcher().exit_now(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(system_process_launcher().exit_now(5), ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace plivora
