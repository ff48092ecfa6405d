// Keeps a second copy of the program off the web storage a running one uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace plivora {

class InstanceLock {
public:
    // Claims `dir` (created when missing) for this process; empty when another
    // process holds it. A directory that cannot be used is not guarded, and
    // the claim then succeeds.
    static std::optional<InstanceLock> acquire(const std::filesystem::path& dir);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = -1;
};

}  // namespace plivora
