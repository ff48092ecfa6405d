#include "update/unicode_digits.h"

#include <algorithm>
#include <span>

namespace plivora {

std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return cp;
}

std::optional<int> unicode_digit_value(char32_t code_point) {
    const std::span<const DigitRange> ranges(UNICODE_DIGIT_RANGES, UNICODE_DIGIT_RANGE_COUNT);
    const auto it =
        std::upper_bound(ranges.begin(), ranges.end(), code_point,
                         [](char32_t cp, const DigitRange& range) { return cp < range.first; });
    if (it == ranges.begin()) return std::nullopt;
    const DigitRange& range = *(it - 1);
    if (code_point > range.last) return std::nullopt;
    return range.first_value + static_cast<int>(code_point - range.first);
}

}  // namespace plivora
