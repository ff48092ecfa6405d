#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/held_file.h"
#include "platform/process_launcher.h"
#include "platform/win32_util.h"
#include "platform/working_directory.h"

namespace plivora {
namespace {

class Win32Process final : public LaunchedProcess {
public:
    explicit Win32Process(win32::UniqueHandle process) : m_process(std::move(process)) {}

    std::optional<int> exit_code() override {
        // Asking the handle whether it is signalled tells a process that
        // exited with 259 apart from STILL_ACTIVE.
        if (WaitForSingleObject(m_process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        if (!GetExitCodeProcess(m_process.get(), &code)) return std::nullopt;
        return static_cast<int>(code);
    }

private:
    win32::UniqueHandle m_process;
};

// Why ShellExecuteExW failed: its last error where it set one, else the
// shell's own small code in hInstApp.
Failure shell_failure(HINSTANCE result) {
    const DWORD error = GetLastError();
    if (error != ERROR_SUCCESS)
        return {"ShellExecuteExW", static_cast<long>(error), win32::error_text(error)};
    const auto code = static_cast<long>(reinterpret_cast<INT_PTR>(result));
    // Its codes for file or path not found, access denied and out of memory
    // are the system's own; these are not.
    static constexpr struct {
        long code;
        const char* text;
    } shell_codes[] = {
        {0, "the system is out of memory or resources"},
        {SE_ERR_SHARE, "a sharing violation"},
        {SE_ERR_ASSOCINCOMPLETE, "the file's association is incomplete"},
        {SE_ERR_DDETIMEOUT, "the DDE transaction timed out"},
        {SE_ERR_DDEFAIL, "the DDE transaction failed"},
        {SE_ERR_DDEBUSY, "the DDE server is busy"},
        {SE_ERR_NOASSOC, "no application is associated with the file"},
        {SE_ERR_DLLNOTFOUND, "a library was not found"},
    };
    for (const auto& known : shell_codes) {
        if (known.code == code) return {"ShellExecuteExW", code, known.text};
    }
    return {"ShellExecuteExW", code, win32::error_text(static_cast<DWORD>(code))};
}

class Win32ProcessLauncher final : public ProcessLauncher {
public:
    std::unique_ptr<LaunchedProcess> start(const HeldFile& program,
                                           const std::vector<std::string>& args,
                                           Failure* failure) override {
        std::vector<std::string> argv;
        argv.reserve(args.size() + 1);
        argv.push_back(win32::narrow(program.path().wstring()));
        argv.insert(argv.end(), args.begin(), args.end());
        std::wstring command_line = win32::widen(join_windows_command_line(argv));

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const std::wstring directory = neutral_directory().wstring();
        // The application name is given apart from the command line, so a
        // path with spaces can never be read as a different program.
        if (!CreateProcessW(program.path().c_str(), command_line.data(), nullptr, nullptr,
                            FALSE, 0, nullptr, directory.empty() ? nullptr : directory.c_str(),
                            &startup, &info)) {
            if (failure) *failure = win32::last_failure("CreateProcessW");
            return nullptr;
        }
        win32::UniqueHandle thread(info.hThread);
        return std::make_unique<Win32Process>(win32::UniqueHandle(info.hProcess));
    }

    bool shell_open(const HeldFile& program, Failure* failure) override {
        const std::wstring directory = neutral_directory().wstring();
        // The extended call tells why it failed. No message box, as the plain
        // call has none either: the caller tells the user itself. This process
        // ends soon after a start, so the shell finishes before it returns.
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpFile = program.path().c_str();
        info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
        info.nShow = SW_SHOWNORMAL;
        SetLastError(ERROR_SUCCESS);
        if (ShellExecuteExW(&info)) return true;
        if (failure) *failure = shell_failure(info.hInstApp);
        return false;
    }

    [[noreturn]] void exit_now(int code) override {
        // No clean-up of any kind: no static destructors, no DLL detach.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
        ExitProcess(static_cast<UINT>(code));
    }
};

}  // namespace

ProcessLauncher& system_process_launcher() {
    static Win32ProcessLauncher launcher;
    return launcher;
}

}  // namespace plivora
