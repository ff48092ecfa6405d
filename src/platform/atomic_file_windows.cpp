#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/atomic_file.h"
#include "platform/win32_util.h"

namespace plivora {
namespace {

// One mutex per target path: writers of one file in this process take turns,
// writers of different files do not wait on each other.
std::mutex& writer_mutex_for(const std::filesystem::path& path) {
    static std::mutex table_mutex;  // guards table
    static std::map<std::wstring, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(path, ec);
    if (ec) key = path;
    std::wstring folded = key.lexically_normal().wstring();
    // Windows file names are case-insensitive.
    CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    const std::lock_guard lock(table_mutex);
    std::unique_ptr<std::mutex>& entry = table[folded];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temp = path;
    temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    return temp;
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// The road for a directory that takes no new files: the existing file is
// overwritten and cut to length; an absent one stays absent.
FileReplaced rewrite_in_place(const std::filesystem::path& path, std::string_view bytes) {
    win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return FileReplaced::failed;
    // Overwriting first and cutting after needs no new clusters when the new
    // text is not longer, so a full disk does not leave the file empty.
    if (!write_all(file.get(), bytes) || !SetEndOfFile(file.get()) ||
        !FlushFileBuffers(file.get())) {
        return FileReplaced::failed;
    }
    return FileReplaced::in_place;
}

// Another program (a virus scanner, an indexer, a backup, a reader of the
// file) may hold the target open for a moment without letting it be replaced;
// the rename is tried again for a while rather than losing the write.
bool move_over(const std::filesystem::path& temp, const std::filesystem::path& path) {
    constexpr int attempts = 40;
    constexpr DWORD pause_ms = 25;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          error == ERROR_ACCESS_DENIED;
        if (!held || attempt == attempts) return false;
        Sleep(pause_ms);
    }
}

}  // namespace

FileReplaced replace_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) return FileReplaced::failed;
    const std::lock_guard lock(writer_mutex_for(path));
    const std::filesystem::path temp = temp_path_for(path);
    win32::UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return rewrite_in_place(path, bytes);
    const bool written = write_all(file.get(), bytes) && FlushFileBuffers(file.get());
    file.reset();
    if (!written || !move_over(temp, path)) {
        DeleteFileW(temp.c_str());
        return FileReplaced::failed;
    }
    return FileReplaced::atomically;
}

}  // namespace plivora
