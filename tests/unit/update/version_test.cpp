#include "update/version.h"

#include <gtest/gtest.h>

#include "update/unicode_digits.h"

namespace plivora {
namespace {

using Numbers = std::vector<std::string>;

TEST(ParseVersion, ReadsEveryRunOfDecimalDigits) {
    const struct {
        std::string text;
        Numbers numbers;
    } cases[] = {
        {"1.0.5", {"1", "0", "5"}},
        {"v1.0.6-beta2", {"1", "0", "6", "2"}},
        {"1.007", {"1", "7"}},
        {"000", {"0"}},
        {"", {}},
        {"beta", {}},
        {"  12 .. 3  ", {"12", "3"}},
        // Unbounded size.
        {"123456789012345678901234567890.1", {"123456789012345678901234567890", "1"}},
        // Other scripts' digits count, and form runs with ASCII ones.
        {"\xD9\xA1.\xD9\xA0\xD9\xA7", {"1", "7"}},  // Arabic-Indic 1 . 07
        {"\xE0\xA5\xA8"
         "5",
         {"25"}},                              // Devanagari 2, then 5
        {"\xEF\xBC\x91\xEF\xBC\x90", {"10"}},  // fullwidth 1 0
        {"\xF0\x9D\x9F\x8F", {"1"}},           // mathematical bold 1 (U+1D7CF)
        // Digit-like characters that are not decimal digits separate runs.
        {"1\xC2\xB2"
         "3",
         {"1", "3"}},  // superscript two
        {"1\xE2\x85\xA0"
         "2",
         {"1", "2"}},  // roman numeral one
        // Malformed UTF-8 only separates.
        {"1\xFF"
         "2\xC3",
         {"1", "2"}},
        {"1\xC0\xB1", {"1"}},  // overlong "1"
    };
    for (const auto& c : cases) EXPECT_EQ(_parse_version(c.text), c.numbers) << c.text;
}

TEST(ParseVersion, DigitTableCoversTheWholeDatabase) {
    // Every range holds consecutive values and no range overlaps the next.
    ASSERT_GT(UNICODE_DIGIT_RANGE_COUNT, 60u);
    for (std::size_t i = 0; i < UNICODE_DIGIT_RANGE_COUNT; ++i) {
        const DigitRange& r = UNICODE_DIGIT_RANGES[i];
        EXPECT_LE(r.first_value + static_cast<int>(r.last - r.first), 9);
        if (i > 0) {
            EXPECT_GT(r.first, UNICODE_DIGIT_RANGES[i - 1].last);
        }
    }
    EXPECT_EQ(unicode_digit_value(U'7'), 7);
    EXPECT_EQ(unicode_digit_value(U'\u0E53'), 3);      // Thai three
    EXPECT_EQ(unicode_digit_value(U'\U0001FBF9'), 9);  // segmented digit nine
    EXPECT_EQ(unicode_digit_value(U'a'), std::nullopt);
    EXPECT_EQ(unicode_digit_value(U'\u00BD'), std::nullopt);  // one half
}

TEST(IsRemoteNewer, ComparesPaddedSequences) {
    const struct {
        const char* remote;
        const char* local;
        bool newer;
    } cases[] = {
        {"1.0.10", "1.0.9", true},
        {"1.1", "1.0.9", true},
        {"1.0.5.0", "1.0.5", false},
        {"1.0.5", "1.0.5.0", false},
        {"1.0.5.1", "1.0.5", true},
        {"1.007", "1.7", false},
        {"1.7", "1.007", false},
        {"v1.0.6-beta2", "1.0.6", true},
        {"1.0.4", "1.0.5", false},
        {"2", "1.9.9.9", true},
        {"", "1.0.5", false},
        {"beta", "1.0.5", false},
        {"1.0.6", "", false},
        {"99999999999999999999999.0", "99999999999999999999998.9", true},
        {"\xD9\xA1.\xD9\xA0.\xD9\xA6", "1.0.5", true},  // Arabic-Indic 1.0.6
    };
    for (const auto& c : cases)
        EXPECT_EQ(_is_remote_newer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
}

}  // namespace
}  // namespace plivora
