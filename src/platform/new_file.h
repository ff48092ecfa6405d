// A file that this process has just created and holds open for writing, so
// that what it writes lands in the file it created even if the name is taken
// over meanwhile.
//
// Thread safety: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace plivora {

class NewFile {
public:
    enum class CreateError { exists, failed };

    // Creates `path` exclusively (an existing name is never taken over),
    // readable and writable by the user only (and executable off Windows,
    // where a program needs that bit to start).
    static std::optional<NewFile> create(const std::filesystem::path& path,
                                         CreateError* error = nullptr);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    const std::filesystem::path& path() const { return m_path; }
    // Appends all of `bytes`; false on any failure.
    [[nodiscard]] bool write(std::string_view bytes);
    // Closes the file; false when the system reports a failure of the
    // written data.
    [[nodiscard]] bool close();

private:
    NewFile(std::filesystem::path path, std::intptr_t handle);

    std::filesystem::path m_path;
    std::intptr_t m_handle = -1;
};

}  // namespace plivora
