#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/failure.h"
#include "platform/held_file.h"
#include "platform/process_launcher.h"

extern char** environ;

namespace plivora {
namespace {

class PosixProcess final : public LaunchedProcess {
public:
    explicit PosixProcess(pid_t pid) : m_pid(pid) {}

    std::optional<int> exit_code() override {
        if (m_code) return m_code;
        int status = 0;
        pid_t done = 0;
        do {
            done = ::waitpid(m_pid, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done != m_pid) return std::nullopt;  // running (or reaped by someone else)
        if (WIFEXITED(status)) {
            m_code = WEXITSTATUS(status);
        } else {
            m_code = 128 + WTERMSIG(status);  // ended by a signal: never a good start
        }
        return m_code;
    }

private:
    pid_t m_pid;
    std::optional<int> m_code;
};

// Only async-signal-safe calls from here on: the parent has other threads.
[[noreturn]] void exec_child(int program_fd, char* const argv[], int report_fd) {
    // Nothing but standard input, output and error may reach the installer.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fexecve(program_fd, argv, environ);
    // A script's interpreter reads it through /dev/fd, which needs the
    // descriptor to survive the exec.
    if (errno == ENOENT) {
        ::fcntl(program_fd, F_SETFD, 0);
        ::fexecve(program_fd, argv, environ);
    }
    const int error = errno;
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

class PosixLauncher final : public ProcessLauncher {
public:
    std::unique_ptr<LaunchedProcess> start(const HeldFile& program,
                                           const std::vector<std::string>& args,
                                           Failure* failure) override {
        const auto fail = [failure](Failure why) {
            if (failure) *failure = std::move(why);
            return nullptr;
        };
        const int program_fd = static_cast<int>(program.native_handle());
        if (program_fd < 0) return fail({"program", 0, "the file is not held open"});
        // Everything the child needs is built before fork.
        std::vector<std::string> strings;
        strings.push_back(program.path().string());
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);

        // The child reports a failed exec through this pipe; a successful
        // exec closes it unwritten.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_failure("pipe2", errno));
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            ::close(report[0]);
            ::close(report[1]);
            return fail(errno_failure("fork", error));
        }
        if (pid == 0) exec_child(program_fd, argv.data(), report[1]);
        ::close(report[1]);
        int error = 0;
        ssize_t got = 0;
        do {
            got = ::read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        const int read_error = got < 0 ? errno : 0;
        ::close(report[0]);
        if (got != 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return fail(got < 0 ? errno_failure("read", read_error)
                                : errno_failure("fexecve", error));
        }
        return std::make_unique<PosixProcess>(pid);
    }

    // A desktop's default action for a Windows installer is not a start of
    // the verified file, so there is no shell road here.
    bool shell_open(const HeldFile&, Failure* failure) override {
        if (failure) *failure = {"shell", 0, "no default action starts an installer here"};
        return false;
    }

    [[noreturn]] void exit_now(int code) override { ::_exit(code); }
};

}  // namespace

ProcessLauncher& system_process_launcher() {
    static PosixLauncher launcher;
    return launcher;
}

}  // namespace plivora
