#include <windows.h>

#include "platform/regular_file.h"
#include "platform/win32_util.h"

namespace plivora {

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes, ReadFileError* error) {
    const auto fail = [error](ReadFileError cause) -> std::optional<std::string> {
        if (error) *error = cause;
        return std::nullopt;
    };
    // Sharing everything: a writer of the program's other instance or an
    // editor holding the file must not make the read fail or wait.
    win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
            code == ERROR_INVALID_NAME || code == ERROR_FILENAME_EXCED_RANGE) {
            return fail(ReadFileError::missing);
        }
        // A directory does not open without backup semantics.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return fail(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                        ? ReadFileError::not_regular
                        : ReadFileError::failed);
    }
    // A named pipe, a console or another device answers to a path too.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(ReadFileError::not_regular);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return fail(ReadFileError::failed);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ReadFileError::not_regular);
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return fail(ReadFileError::too_large);

    std::string bytes;
    char buffer[16 * 1024];
    while (true) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
            return fail(ReadFileError::failed);
        }
        if (read == 0) break;
        if (bytes.size() + read > max_bytes) return fail(ReadFileError::too_large);
        bytes.append(buffer, read);
    }
    return bytes;
}

}  // namespace plivora
