// Version texts: normalisation, the version-file rules, the digit runs and
// the comparison, which must be a strict order. Input: two texts split at
// the first NUL.
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "fuzz_input.h"
#include "update/version.h"

using namespace plivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto [a, b] = fuzz::split(input, '\0');

    const std::string normal = _normalize_version(a);
    if (!normal.empty() && !matches_version_pattern(normal)) std::abort();
    if (_normalize_version(normal) != normal) std::abort();
    const std::string from_file = version_from_file_bytes(input);
    if (!from_file.empty() && _normalize_version(from_file) != from_file) std::abort();

    for (const std::string& run : _parse_version(a)) {
        if (run.empty() || (run.size() > 1 && run[0] == '0')) std::abort();
        for (const char c : run) {
            if (c < '0' || c > '9') std::abort();
        }
    }
    const bool ab = _is_remote_newer(a, b);
    const bool ba = _is_remote_newer(b, a);
    if (ab && ba) std::abort();
    if (_is_remote_newer(a, a)) std::abort();
    // Appending ".0" never makes a version newer or older.
    const std::string padded = std::string(a) + ".0";
    if (!_parse_version(a).empty() &&
        (_is_remote_newer(padded, a) || _is_remote_newer(a, padded)))
        std::abort();
    return 0;
}
