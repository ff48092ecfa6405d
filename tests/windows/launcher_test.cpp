// Starting the installer: CreateProcessW with the quoted command line, the
// exit code the start is judged by, the shell fallback, the held file, exit_now.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/failure.h"
#include "platform/held_file.h"
#include "platform/process_launcher.h"
#include "platform/win32_util.h"
#include "platform/working_directory.h"
#include "win_test_support.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;
using test::host_path;
using test::ScratchDir;

// The child copied to a folder and a name with spaces, as an installer in a
// user's temporary folder may have.
std::filesystem::path installer_copy(const ScratchDir& dir) {
    const auto target = dir.path() / L"Plivora Setup abc_123.exe";
    std::filesystem::copy_file(host_path(PLIVORA_TEST_CHILD), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
}

// `limit` only bounds a hang: a new Wine process on a busy machine can take
// seconds to start, and the wait ends as soon as the child has.
std::optional<int> wait_for_exit(LaunchedProcess& process, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto code = process.exit_code()) return code;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// The road judges a start by exit_code() one second on: empty while the
// installer runs, its code once it has ended.
TEST(ProcessLauncher, GivesNoExitCodeWhileTheChildRunsAndItsCodeOnceItEnded) {
    struct Case {
        const char* behaviour;
        int code;
    };
    for (const Case& c : {Case{"--exit=0", 0}, Case{"--exit=2", 2}, Case{"--sleep=4000", 0}}) {
        SCOPED_TRACE(c.behaviour);
        ScratchDir dir;
        auto held = HeldFile::hold(installer_copy(dir));
        ASSERT_TRUE(held);
        auto process = system_process_launcher().start(*held, {c.behaviour});
        ASSERT_TRUE(process) << "error " << GetLastError();
        if (std::string_view(c.behaviour).starts_with("--sleep")) {
            EXPECT_EQ(process->exit_code(), std::nullopt);  // four seconds to go
        }
        EXPECT_EQ(wait_for_exit(*process, 60s), c.code);
        EXPECT_EQ(process->exit_code(), c.code);  // and it stays
    }
}

TEST(ProcessLauncher, PassesEveryArgumentThroughTheWindowsQuotingRules) {
    ScratchDir dir;
    auto held = HeldFile::hold(installer_copy(dir));
    ASSERT_TRUE(held);
    const std::string record = (dir.path() / L"args.txt").string();
    const std::vector<std::string> args = {
        "/VERYSILENT", "/SUPPRESSMSGBOXES", "/LOG=C:\\Users\\A User\\Temp\\Plivora-Update.log",
        "", "ends with a backslash\\", "a \"quoted\" word", "tab\there", "--record=" + record};
    auto process = system_process_launcher().start(*held, args);
    ASSERT_TRUE(process);
    ASSERT_EQ(wait_for_exit(*process, 60s), 0);
    std::string expected;
    for (const auto& arg : args) expected += arg + "\n";
    EXPECT_EQ(test::read_file(dir.path() / L"args.txt"), expected);
}

// A started installer must not begin in the folder this program was started
// from (its install folder), which it would then hold through the update.
TEST(ProcessLauncher, StartsTheChildInTheNeutralDirectory) {
    ScratchDir dir;
    const auto neutral = dir.path() / L"neutral folder";
    std::filesystem::create_directories(neutral);
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_TRUE(enter_neutral_directory(neutral));
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), neutral));
    EXPECT_FALSE(enter_neutral_directory(dir.path() / L"missing"));
    EXPECT_TRUE(std::filesystem::equivalent(neutral_directory(), neutral));
    // The folder it started in is left free again.
    std::filesystem::current_path(dir.path());
    auto held = HeldFile::hold(installer_copy(dir));
    ASSERT_TRUE(held);
    const auto record = dir.path() / L"cwd.txt";
    auto process = system_process_launcher().start(*held, {"--cwd=" + record.string()});
    ASSERT_TRUE(process);
    ASSERT_EQ(wait_for_exit(*process, 10s), 0);
    EXPECT_TRUE(std::filesystem::equivalent(test::read_file(record), neutral))
        << test::read_file(record);
    std::filesystem::current_path(before);
    ASSERT_TRUE(enter_neutral_directory(before));
}

TEST(ProcessLauncher, AFileThatIsNoProgramDoesNotStartAndTheShellMayRefuseIt) {
    ScratchDir dir;
    const auto path = dir.path() / L"Plivora-Setup-notaprog.plivora-unknown";
    { std::ofstream(path) << "not a program"; }
    auto held = HeldFile::hold(path);
    ASSERT_TRUE(held);
    Failure failure;
    EXPECT_EQ(system_process_launcher().start(*held, {"/VERYSILENT"}, &failure), nullptr);
    EXPECT_EQ(failure.what, "CreateProcessW");
    EXPECT_EQ(failure.code, static_cast<long>(ERROR_BAD_EXE_FORMAT)) << describe(failure);
    EXPECT_EQ(failure.text, win32::error_text(ERROR_BAD_EXE_FORMAT));
    // No program is associated with the suffix: the shell refuses it too, and
    // says why.
    failure = {};
    EXPECT_FALSE(system_process_launcher().shell_open(*held, &failure));
    EXPECT_EQ(failure.what, "ShellExecuteExW");
    EXPECT_FALSE(failure.text.empty()) << describe(failure);
}

// A held name that no longer leads to the file (a relative one, read from
// another folder) is missing for CreateProcessW: the system's code and its
// message come back.
TEST(ProcessLauncher, AMissingProgramFailsWithTheSystemsCodeAndMessage) {
    ScratchDir dir;
    const auto folder = dir.path() / L"held here";
    const auto elsewhere = dir.path() / L"started here";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(host_path(PLIVORA_TEST_CHILD), folder / L"Plivora-Setup-x.exe");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    auto held = HeldFile::hold(L"Plivora-Setup-x.exe");
    if (!held) std::filesystem::current_path(before);
    ASSERT_TRUE(held);
    std::filesystem::current_path(elsewhere);
    Failure failure;
    const auto process = system_process_launcher().start(*held, {"--exit=0"}, &failure);
    std::filesystem::current_path(before);
    EXPECT_EQ(process, nullptr);
    EXPECT_EQ(failure.what, "CreateProcessW");
    EXPECT_EQ(failure.code, static_cast<long>(ERROR_FILE_NOT_FOUND)) << describe(failure);
    EXPECT_EQ(failure.text, win32::system_message(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(failure.text.empty());
}

TEST(ProcessLauncher, TheShellRunsAProgramItIsHanded) {
    ScratchDir dir;
    auto held = HeldFile::hold(installer_copy(dir));
    ASSERT_TRUE(held);
    EXPECT_TRUE(system_process_launcher().shell_open(*held));
}

TEST(HeldFile, NoOneCanWriteOrDeleteTheFileWhileItIsHeld) {
    ScratchDir dir;
    const auto path = installer_copy(dir);
    {
        auto held = HeldFile::hold(path);
        ASSERT_TRUE(held);
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        // Reading it, as the verifier and the system loader do, still works.
        HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
        // A move hands the hold over; the moved-from object holds nothing.
        HeldFile moved = std::move(*held);
        EXPECT_NE(moved.native_handle(), -1);
    }
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(HeldFile::hold(dir.path() / L"missing.exe").has_value());
}

TEST(ProcessLauncher, ExitNowEndsTheProcessAtOnceWithItsCodeAndNoCleanUp) {
    ScratchDir dir;
    const auto marker = dir.path() / L"cleanup-ran";
    const std::filesystem::path child = host_path(PLIVORA_EXIT_NOW_CHILD);
    std::wstring command = L"\"" + child.wstring() + L"\" \"" + marker.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &info));
    // The child would sleep 30 s; ending within 10 s proves exit_now ended it.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(std::filesystem::exists(marker));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace
}  // namespace plivora
