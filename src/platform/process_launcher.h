// Starting the update installer, and ending this process.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace plivora {

class HeldFile;

class LaunchedProcess {
public:
    virtual ~LaunchedProcess() = default;
    // The exit code once the process has ended; empty while it runs.
    virtual std::optional<int> exit_code() = 0;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts the held program with `args` after the program path, inheriting
    // no handles, in neutral_directory() and this process's environment. On
    // Windows the arguments are joined by the usual command-line quoting
    // rules. Null when the process could not be started, with the reason in
    // `failure` when given: the failing call with the system's code.
    virtual std::unique_ptr<LaunchedProcess> start(const HeldFile& program,
                                                   const std::vector<std::string>& args,
                                                   Failure* failure = nullptr) = 0;
    // Hands the file to the system shell's default action, in
    // neutral_directory(); true when the shell accepted it, else false with
    // the reason in `failure` when given.
    virtual bool shell_open(const HeldFile& program, Failure* failure = nullptr) = 0;
    // Ends the whole process at once, without any clean-up.
    [[noreturn]] virtual void exit_now(int code) = 0;
};

ProcessLauncher& system_process_launcher();

}  // namespace plivora
