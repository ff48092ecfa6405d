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

bool write_temp_file(const std::filesystem::path& temp, std::string_view bytes) {
    win32::UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return FlushFileBuffers(file.get()) != 0;
}

}  // namespace

bool replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::lock_guard lock(writer_mutex_for(path));
    const std::filesystem::path temp = temp_path_for(path);
    if (!write_temp_file(temp, bytes)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    if (!MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace plivora
