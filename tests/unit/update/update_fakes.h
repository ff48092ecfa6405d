// Fakes of the seams the update road uses: a verifier and a launcher that
// record what they were asked, beside the recording host of support/.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/host.h"
#include "platform/failure.h"
#include "platform/held_file.h"
#include "platform/process_launcher.h"
#include "platform/signature_verifier.h"
#include "support/fake_host.h"
#include "support/scratch_dir.h"

namespace plivora::test {

class FakeVerifier final : public SignatureVerifier {
public:
    explicit FakeVerifier(bool accept, bool can_verify = true)
        : m_accept(accept), m_can_verify(can_verify) {}
    bool can_verify() const override { return m_can_verify; }
    bool verify(const HeldFile& file, std::string_view publisher, Failure*) override {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_publisher = std::string(publisher);
        m_path = file.path();
        m_was_open = file.native_handle() != -1;
        m_handle = file.native_handle();
        return m_accept;
    }
    int calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::string publisher() {
        std::lock_guard lock(m_mutex);
        return m_publisher;
    }
    bool was_open() {
        std::lock_guard lock(m_mutex);
        return m_was_open;
    }
    std::intptr_t handle() {
        std::lock_guard lock(m_mutex);
        return m_handle;
    }

private:
    bool m_accept;
    bool m_can_verify;
    std::mutex m_mutex;  // guards the fields below
    int m_calls = 0;
    std::string m_publisher;
    std::filesystem::path m_path;
    bool m_was_open = false;
    std::intptr_t m_handle = -1;
};

// What the fake installer does once started.
enum class FakeStart { running, exits_0, exits_2, cannot_start };

// The reasons the fake launcher gives, as the system's would read.
inline const Failure FAKE_START_FAILURE{"CreateProcessW", 2,
                                        "The system cannot find the file specified"};
inline const Failure FAKE_SHELL_FAILURE{
    "ShellExecuteExW", 1155, "No application is associated with the specified file"};

class FakeLauncher final : public ProcessLauncher {
public:
    explicit FakeLauncher(FakeStart start, bool shell_accepts = false)
        : m_start(start), m_shell_accepts(shell_accepts) {}

    std::unique_ptr<LaunchedProcess> start(const HeldFile& program,
                                           const std::vector<std::string>& args,
                                           Failure* failure) override {
        std::lock_guard lock(m_mutex);
        m_program = program.path();
        m_program_open = program.native_handle() != -1;
        m_handle = program.native_handle();
        m_args = args;
        ++m_starts;
        if (m_start == FakeStart::cannot_start) {
            if (failure) *failure = FAKE_START_FAILURE;
            return nullptr;
        }
        std::optional<int> code;
        if (m_start == FakeStart::exits_0) code = 0;
        if (m_start == FakeStart::exits_2) code = 2;
        return std::make_unique<Process>(code);
    }
    bool shell_open(const HeldFile&, Failure* failure) override {
        std::lock_guard lock(m_mutex);
        ++m_shell_opens;
        if (!m_shell_accepts && failure) *failure = FAKE_SHELL_FAILURE;
        return m_shell_accepts;
    }
    // Records the exit and then never returns, as the real one does not.
    [[noreturn]] void exit_now(int code) override {
        {
            // Notified under the lock: a waiter that returns may destroy this
            // fake, which the thread then never touches again.
            std::lock_guard lock(m_mutex);
            m_exit_code = code;
            m_exited.notify_all();
        }
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    bool wait_for_exit(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_exited.wait_for(lock, limit, [this] { return m_exit_code.has_value(); });
    }
    std::optional<int> exit_code() {
        std::lock_guard lock(m_mutex);
        return m_exit_code;
    }
    int starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }
    int shell_opens() {
        std::lock_guard lock(m_mutex);
        return m_shell_opens;
    }
    std::vector<std::string> args() {
        std::lock_guard lock(m_mutex);
        return m_args;
    }
    std::filesystem::path program() {
        std::lock_guard lock(m_mutex);
        return m_program;
    }
    bool program_was_open() {
        std::lock_guard lock(m_mutex);
        return m_program_open;
    }
    std::intptr_t handle() {
        std::lock_guard lock(m_mutex);
        return m_handle;
    }

private:
    class Process final : public LaunchedProcess {
    public:
        explicit Process(std::optional<int> code) : m_code(code) {}
        std::optional<int> exit_code() override { return m_code; }

    private:
        std::optional<int> m_code;
    };

    FakeStart m_start;
    bool m_shell_accepts;
    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_exited;
    std::filesystem::path m_program;
    bool m_program_open = false;
    std::intptr_t m_handle = -1;
    std::vector<std::string> m_args;
    int m_starts = 0;
    int m_shell_opens = 0;
    std::optional<int> m_exit_code;
};

}  // namespace plivora::test
