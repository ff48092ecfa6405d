#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/held_file.h"

namespace plivora {

// There is no share mode here: the file's owner-only mode keeps other users
// from writing it, and the start goes through this descriptor, not the name.
std::optional<HeldFile> HeldFile::hold(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return HeldFile(path, fd);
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
    if (m_handle >= 0) ::close(static_cast<int>(std::exchange(m_handle, -1)));
}

}  // namespace plivora
