// The update state reader and the cooldown on any bytes, and the writer's
// record read back. The first line is the offered version and the time.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "update/json_text.h"
#include "update/update_state.h"

using namespace plivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [head, rest] = fuzz::split(fuzz::as_text(data, size));
    const std::string offered(head.substr(0, head.size() / 2));
    // Any time at all, extremes included; "now" itself when there is no text for it.
    std::uint64_t mixed = 1700000000;
    for (const char c : head.substr(head.size() / 2)) {
        mixed = mixed * 257 + static_cast<unsigned char>(c);
    }
    const auto now = static_cast<std::int64_t>(mixed);

    const rapidjson::Document stored = _parse_update_state(fuzz::expand_nesting(rest));
    if (!stored.IsObject()) std::abort();
    (void)cooldown_holds(stored, offered, now);

    // The record as the hand-over writes it reads back whole.
    if (const std::optional<std::int64_t> when =
            stored_attempt_time(json_member(stored, "last_attempt_ts"))) {
        const UpdateState record{json_text(json_member(stored, "target_version")), *when};
        const std::string bytes = update_state_json(record);
        const rapidjson::Document back = _parse_update_state(bytes);
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) std::abort();  // ASCII only
        }
        if (stored_attempt_time(json_member(back, "last_attempt_ts")) != record.last_attempt_ts)
            std::abort();
        // What was read is valid UTF-8, so the text comes back unchanged.
        if (json_text(json_member(back, "target_version")) != record.target_version) std::abort();
        if (cooldown_holds(back, offered, now) == std::nullopt) std::abort();
    }
    if (_parse_update_state(update_state_json(std::nullopt)).MemberCount() != 0) std::abort();
    return 0;
}
