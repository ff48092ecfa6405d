/*
 * Reduces doubles, text and JSON values to an int or the fallback; the text and JSON forms pass
 * their parsed number on to a numeric overload, which checks the range.
 */
#include "window/safe_int.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/text.h"

namespace plivora {

std::optional<int> _safe_int(double value, std::optional<int> fallback) {
    // NaN and the infinities must go first, since casting them to int is undefined.
    if (!std::isfinite(value)) return fallback;
    // Truncating before the range test lets 2147483647.9 pass as 2147483647, while 2147483648.0
    // gives the fallback.
    const double truncated = std::trunc(value);
    // Compare in double: both bounds are exactly representable.
    if (truncated < static_cast<double>(std::numeric_limits<int>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int>::max())) {
        return fallback;
    }
    return static_cast<int>(truncated);
}

std::optional<int> _safe_int(std::string_view text, std::optional<int> fallback) {
    text = trim_white_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would take a sign of its own; the digits alone must remain.
    if (text.empty() || text.front() < '0' || text.front() > '9') return fallback;
    long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // "12px" fails because parsing stops at the p, and digits beyond 64 bits set the error.
    if (error != std::errc() || end != text.data() + text.size()) return fallback;
    // The sign is applied in 64 bits, so "-2147483648" is accepted although its magnitude does not
    // fit an int.
    return _safe_int(negative ? -magnitude : magnitude, fallback);
}

std::optional<int> _safe_int(const rapidjson::Value& value, std::optional<int> fallback) {
    if (value.IsBool()) return value.GetBool() ? 1 : 0;
    if (value.IsInt64()) return _safe_int(value.GetInt64(), fallback);
    if (value.IsUint64()) return _safe_int(value.GetUint64(), fallback);
    if (value.IsNumber()) return _safe_int(value.GetDouble(), fallback);
    if (value.IsString()) {
        return _safe_int(std::string_view(value.GetString(), value.GetStringLength()), fallback);
    }
    return fallback;
}

}  // namespace plivora
