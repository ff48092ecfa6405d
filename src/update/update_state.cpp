#include "update/update_state.h"

#include <cmath>
#include <limits>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/json_string.h"
#include "core/text.h"
#include "platform/regular_file.h"
#include "update/json_text.h"
#include "update/unicode_digits.h"

namespace plivora {
namespace {

constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();

rapidjson::Document empty_record() {
    rapidjson::Document document;
    document.SetObject();
    return document;
}

// A whole decimal number, as the stored time may be written by hand.
std::optional<std::int64_t> whole_number(std::string_view text) {
    text = trim_white_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    bool saturated = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<char32_t> cp = decode_utf8_at(text, pos);
        const std::optional<int> digit = cp ? unicode_digit_value(*cp) : std::nullopt;
        if (!digit) return std::nullopt;
        if (!saturated) {
            if (magnitude > (INT64_MAX_VALUE - *digit) / 10) {
                saturated = true;
            } else {
                magnitude = magnitude * 10 + *digit;
            }
        }
    }
    if (saturated) return negative ? INT64_MIN_VALUE : INT64_MAX_VALUE;
    return negative ? -magnitude : magnitude;
}

}  // namespace

std::string update_state_json(const std::optional<UpdateState>& state) {
    if (!state) return "{}";
    return "{\"target_version\": " + ascii_json_string(state->target_version) +
           ", \"last_attempt_ts\": " + std::to_string(state->last_attempt_ts) + "}";
}

std::string notified_state_json(std::string_view notified_version) {
    return "{\"notified_version\": " + ascii_json_string(notified_version) + "}";
}

rapidjson::Document _load_update_state(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = read_regular_file(path, MAX_STATE_FILE_BYTES);
    return bytes ? _parse_update_state(*bytes) : empty_record();
}

rapidjson::Document _parse_update_state(std::string_view bytes) {
    std::optional<rapidjson::Document> document = parse_json(bytes);
    if (!document || !document->IsObject()) return empty_record();
    return std::move(*document);
}

void _save_update_state(const std::filesystem::path& path,
                        const std::filesystem::path& app_state_dir,
                        const std::optional<UpdateState>& state) {
    _ensure_state_dir(app_state_dir);
    (void)replace_file(path, update_state_json(state));
}

void _save_notified_version(const std::filesystem::path& path,
                            const std::filesystem::path& app_state_dir,
                            std::string_view notified_version) {
    _ensure_state_dir(app_state_dir);
    (void)replace_file(path, notified_state_json(notified_version));
}

std::optional<std::int64_t> stored_attempt_time(const rapidjson::Value* value) {
    if (is_empty_json(value)) return 0;
    if (value->IsTrue()) return 1;
    if (value->IsInt64()) return value->GetInt64();
    if (value->IsUint64()) return INT64_MAX_VALUE;
    if (value->IsNumber()) {
        const double number = std::trunc(value->GetDouble());
        if (!std::isfinite(number)) return std::nullopt;
        if (number >= 9.2233720368547758e18) return INT64_MAX_VALUE;
        if (number <= -9.2233720368547758e18) return INT64_MIN_VALUE;
        return static_cast<std::int64_t>(number);
    }
    if (value->IsString())
        return whole_number(std::string_view(value->GetString(), value->GetStringLength()));
    return std::nullopt;
}

std::optional<bool> cooldown_holds(const rapidjson::Value& stored, std::string_view offered,
                                   std::int64_t now) {
    const std::optional<std::int64_t> attempted =
        stored_attempt_time(json_member(stored, "last_attempt_ts"));
    if (!attempted) return std::nullopt;
    if (json_text(json_member(stored, "target_version")) != offered) return false;
    // now - attempted < cooldown, written so that nothing can overflow.
    return now < INT64_MIN_VALUE + UPDATE_COOLDOWN_SECONDS ||
           *attempted > now - UPDATE_COOLDOWN_SECONDS;
}

}  // namespace plivora
