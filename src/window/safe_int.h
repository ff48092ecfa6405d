// The one rule by which stored and page-supplied numbers become integers.
//
// Whole numbers stay as they are, booleans become 1 and 0, finite fractions
// are truncated toward zero, and a text converts when it holds nothing but an
// optionally signed decimal integer between white space. Everything else,
// and every result outside the 32-bit coordinates of the window system,
// gives `fallback`.
#pragma once

#include <rapidjson/document.h>

#include <concepts>
#include <optional>
#include <string_view>
#include <utility>

namespace plivora {

std::optional<int> _safe_int(const rapidjson::Value& value,
                             std::optional<int> fallback = std::nullopt);
std::optional<int> _safe_int(std::string_view text, std::optional<int> fallback = std::nullopt);
inline std::optional<int> _safe_int(const char* text, std::optional<int> fallback = std::nullopt) {
    return _safe_int(std::string_view(text), fallback);
}
std::optional<int> _safe_int(double value, std::optional<int> fallback = std::nullopt);
inline std::optional<int> _safe_int(bool value, std::optional<int> = std::nullopt) {
    return value ? 1 : 0;
}
template <std::integral T>
requires(!std::same_as<T, bool>) std::optional<int> _safe_int(
    T value, std::optional<int> fallback = std::nullopt) {
    if (!std::in_range<int>(value)) return fallback;
    return static_cast<int>(value);
}

}  // namespace plivora
