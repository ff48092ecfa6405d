#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/new_file.h"

namespace plivora {

std::optional<NewFile> NewFile::create(const std::filesystem::path& path, CreateError* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) {
        if (error) *error = errno == EEXIST ? CreateError::exists : CreateError::failed;
        return std::nullopt;
    }
    return NewFile(path, fd);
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
    if (m_handle < 0) return false;
    const int fd = static_cast<int>(m_handle);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool NewFile::close() {
    if (m_handle < 0) return true;
    const int fd = static_cast<int>(std::exchange(m_handle, -1));
    return ::close(fd) == 0;
}

}  // namespace plivora
