#include <windows.h>

#include <utility>

#include "platform/new_file.h"

namespace plivora {

std::optional<NewFile> NewFile::create(const std::filesystem::path& path, CreateError* error) {
    // CREATE_NEW never takes over an existing name; no sharing while it is
    // being written.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (error)
            *error = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS
                         ? CreateError::exists
                         : CreateError::failed;
        return std::nullopt;
    }
    return NewFile(path, reinterpret_cast<std::intptr_t>(handle));
}

NewFile::NewFile(std::filesystem::path path, std::intptr_t handle)
    : m_path(std::move(path)), m_handle(handle) {}

NewFile::NewFile(NewFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

NewFile::~NewFile() { (void)close(); }

bool NewFile::write(std::string_view bytes) {
    if (m_handle == -1) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool NewFile::close() {
    if (m_handle == -1) return true;
    HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(m_handle, -1));
    return CloseHandle(handle) != 0;
}

}  // namespace plivora
