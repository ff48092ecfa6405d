// Replacing a small file so that readers see either the old or the new bytes,
// never an empty or torn file, even after a crash or a full disk.
//
// Thread safety: may be called from any thread. Writers of the same path in
// this process are serialised; the final rename is what orders writers of
// different processes (the last rename wins).
#pragma once

#include <filesystem>
#include <string_view>

namespace plivora {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`. On failure the temporary file is removed, `path`
// keeps its earlier content, and false is returned.
[[nodiscard]] bool replace_file_atomically(const std::filesystem::path& path,
                                           std::string_view bytes);

}  // namespace plivora
