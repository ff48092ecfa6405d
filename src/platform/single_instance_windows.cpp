#include <windows.h>

#include <cwctype>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/single_instance.h"

namespace plivora {

// A named mutex per storage folder, in this session's namespace. Folder names
// differ in case only on paper here, so the name is folded.
std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::wstring key = dir.lexically_normal().wstring();
    for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
    const std::wstring name =
        L"Local\\PlivoraDesktop-" + std::to_wstring(std::hash<std::wstring>{}(key));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) return InstanceLock(-1);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return std::nullopt;
    }
    return InstanceLock(reinterpret_cast<std::intptr_t>(mutex));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

}  // namespace plivora
