#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"

namespace plivora {

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes, ReadFileError* error) {
    const auto fail = [error](ReadFileError cause) -> std::optional<std::string> {
        if (error) *error = cause;
        return std::nullopt;
    };
    // Looked at before opening, so that a device is never opened at all;
    // checked again on the descriptor in case the name changed meanwhile.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG
                        ? ReadFileError::missing
                        : ReadFileError::failed);
    }
    if (!S_ISREG(info.st_mode)) return fail(ReadFileError::not_regular);

    // O_NONBLOCK: a FIFO put there meanwhile opens at once instead of waiting
    // for a writer, and the check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errno == ENOENT ? ReadFileError::missing : ReadFileError::failed);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0) return fail(ReadFileError::failed);
    if (!S_ISREG(info.st_mode)) return fail(ReadFileError::not_regular);
    if (static_cast<unsigned long long>(info.st_size) > max_bytes) {
        return fail(ReadFileError::too_large);
    }

    std::string bytes;
    char buffer[16 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ReadFileError::failed);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            return fail(ReadFileError::too_large);
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace plivora
