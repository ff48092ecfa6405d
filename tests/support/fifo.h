// FIFOs put where the program expects a file it reads (POSIX only), and a
// way to call a reader on one without the test hanging if it blocks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

namespace plivora::test {

inline std::filesystem::path make_fifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
    return path;
}

// Runs `read` on a thread. A read still blocked after a generous bound is a
// failure; a writer then opens the FIFO, which lets the read go on.
template <typename Read>
auto read_without_blocking(const std::filesystem::path& fifo, Read read) -> decltype(read()) {
    auto result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << fifo << " blocked";
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return result.get();
}

}  // namespace plivora::test
