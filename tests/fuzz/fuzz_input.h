// Shared helpers of the fuzz targets: carving one input into parts, and
// reaching nesting far deeper than mutation would build by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plivora::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `separator` and the text after it (all of it
// and "" when there is none).
inline std::pair<std::string_view, std::string_view> split(std::string_view text,
                                                           char separator = '\n') {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

// An input that begins with the byte 0x01 stands for its rest wrapped in
// (second byte + 1) * 1024 array or object openers, so that a mutation of
// two bytes explores nesting up to a quarter of a million levels.
inline std::string expand_nesting(std::string_view text) {
    if (text.size() < 2 || text[0] != '\x01') return std::string(text);
    const std::size_t depth = (static_cast<std::uint8_t>(text[1]) + 1u) * 1024u;
    const char opener = (static_cast<std::uint8_t>(text[1]) & 1) ? '{' : '[';
    std::string out;
    out.reserve(depth * 6 + text.size());
    for (std::size_t i = 0; i < depth; ++i) {
        if (opener == '{') out += "{\"a\":"; else out += '[';
    }
    out += text.substr(2);
    return out;
}

}  // namespace plivora::fuzz
