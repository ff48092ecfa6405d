#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "support/fifo.h"
#endif

namespace plivora {
namespace {

std::optional<ReadFileError> error_of(const std::filesystem::path& path, std::size_t limit) {
    ReadFileError error{};
    if (read_regular_file(path, limit, &error)) return std::nullopt;
    return error;
}

TEST(ReadRegularFile, ReadsRegularFilesWithinTheLimitOnly) {
    const test::ScratchDir dir;
    const std::string bytes = std::string("{\"x\": 1}\0\xFF", 10);
    const auto file = dir.write("state.json", bytes);
    EXPECT_EQ(read_regular_file(file, 10), bytes);
    EXPECT_EQ(read_regular_file(dir.write("empty", ""), 0), "");
    EXPECT_EQ(error_of(file, 9), ReadFileError::too_large);
    EXPECT_EQ(error_of(dir.path() / "absent", 100), ReadFileError::missing);
    EXPECT_EQ(error_of(dir.path() / "absent" / "deeper", 100), ReadFileError::missing);
    EXPECT_EQ(error_of(dir.path(), 100), ReadFileError::not_regular);
    EXPECT_FALSE(read_regular_file("", 100));
}

#ifndef _WIN32
TEST(ReadRegularFile, FifosAndDevicesAreNotRead) {
    const test::ScratchDir dir;
    const auto fifo = test::make_fifo(dir.path() / "window_state.json");
    EXPECT_EQ(test::read_without_blocking(fifo, [&] { return error_of(fifo, 100); }),
              ReadFileError::not_regular);
    EXPECT_EQ(error_of("/dev/null", 100), ReadFileError::not_regular);
    EXPECT_EQ(error_of("/dev/zero", 100), ReadFileError::not_regular);

    // A link to a regular file is read; one to a FIFO is not.
    std::filesystem::create_symlink(dir.write("real.json", "{}"), dir.path() / "link.json");
    EXPECT_EQ(read_regular_file(dir.path() / "link.json", 100), "{}");
    const auto link = dir.path() / "fifo-link.json";
    std::filesystem::create_symlink(fifo, link);
    EXPECT_EQ(test::read_without_blocking(fifo, [&] { return error_of(link, 100); }),
              ReadFileError::not_regular);
}
#else
TEST(ReadRegularFile, NamedPipesAndDevicesAreNotRead) {
    const wchar_t* name = L"\\\\.\\pipe\\plivora-test-window_state.json";
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // Nobody ever writes: a read would wait for good.
    EXPECT_EQ(error_of(name, 100), ReadFileError::not_regular);
    CloseHandle(pipe);
    EXPECT_NE(error_of(L"\\\\.\\NUL", 100), std::nullopt);
}
#endif

}  // namespace
}  // namespace plivora
