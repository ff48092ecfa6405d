// A file held open from its verification until the program it holds has been
// started, so that what starts is what was verified. On Windows no other
// process may write or delete it meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace plivora {

class HeldFile {
public:
    // Opens the file for reading, sharing reading only; empty on failure.
    static std::optional<HeldFile> hold(const std::filesystem::path& path);

    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    const std::filesystem::path& path() const { return m_path; }
    // The OS handle (a HANDLE on Windows, a file descriptor elsewhere).
    std::intptr_t native_handle() const { return m_handle; }

private:
    HeldFile(std::filesystem::path path, std::intptr_t handle);
    void close();

    std::filesystem::path m_path;
    std::intptr_t m_handle = -1;
};

}  // namespace plivora
