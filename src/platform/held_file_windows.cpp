#include <windows.h>

#include <utility>

#include "platform/held_file.h"

namespace plivora {

// Reading is shared, writing and deleting are not: while the file is held no
// process can change or replace what was verified.
std::optional<HeldFile> HeldFile::hold(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return HeldFile(path, reinterpret_cast<std::intptr_t>(handle));
}

HeldFile::HeldFile(std::filesystem::path path, std::intptr_t handle)
    : m_path(std::move(path)), m_handle(handle) {}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

HeldFile::~HeldFile() { close(); }

void HeldFile::close() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

}  // namespace plivora
