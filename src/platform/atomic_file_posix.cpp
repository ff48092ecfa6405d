#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/atomic_file.h"

namespace plivora {

namespace {

// One mutex per target path, so that two writers in this process never race
// for the same file while writers of unrelated files do not wait on each other.
std::mutex& writer_mutex_for(const std::filesystem::path& path) {
    static std::mutex table_mutex;  // guards table
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::error_code ec;
    std::filesystem::path key = std::filesystem::absolute(path, ec);
    if (ec) key = path;
    const std::lock_guard lock(table_mutex);
    std::unique_ptr<std::mutex>& entry = table[key.lexically_normal().string()];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    bool close_checked() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    // Unique per process and call: a second instance of the program writing
    // the same file never shares our temporary file.
    static std::atomic<unsigned long> counter{0};
    std::filesystem::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    return temp;
}

// Makes the rename itself durable; a failure here does not undo the replace.
void sync_directory(const std::filesystem::path& dir) {
    const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

// The road for a directory that takes no new files. Nothing is created: an
// absent file stays absent. O_NONBLOCK keeps a FIFO at the name from holding
// the writer until a reader comes.
FileReplaced rewrite_in_place(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return FileReplaced::failed;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileReplaced::failed;
    // Overwriting first and cutting after needs no new disk blocks when the
    // new text is not longer, so a full disk does not leave the file empty.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0 || !write_all(fd.get(), bytes) ||
        ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 ||
        ::fsync(fd.get()) != 0 || !fd.close_checked()) {
        return FileReplaced::failed;
    }
    return FileReplaced::in_place;
}

}  // namespace

FileReplaced replace_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty()) return FileReplaced::failed;
    const std::lock_guard lock(writer_mutex_for(path));

    const std::filesystem::path temp = temp_path_for(path);
    // Not O_EXCL: a temporary file left by a killed process whose id we now
    // carry would block the name. Live writers never share it (see above).
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return rewrite_in_place(path, bytes);

    const bool written = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    const bool closed = fd.close_checked();
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        (void)::unlink(temp.c_str());
        return FileReplaced::failed;
    }
    sync_directory(path.parent_path());
    return FileReplaced::atomically;
}

}  // namespace plivora
