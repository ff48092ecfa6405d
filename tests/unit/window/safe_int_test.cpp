#include "window/safe_int.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace plivora {
namespace {

std::optional<int> from_json(const std::string& json, std::optional<int> fallback = -999) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseNanAndInfFlag>(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    return _safe_int(document, fallback);
}

TEST(SafeInt, ConvertsJsonValuesByTheTable) {
    struct Case {
        const char* json;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"-1921", -1921},
        {"0", 0},
        {"true", 1},
        {"false", 0},
        {"12.9", 12},
        {"-12.9", -12},
        {"1e3", 1000},
        {"-0.5", 0},
        {"NaN", -999},
        {"Infinity", -999},
        {"-Infinity", -999},
        {"\"  42  \"", 42},
        {"\"+7\"", 7},
        {"\"-7\"", -7},
        {"\"\"", -999},
        {"\"12.5\"", -999},
        {"\"0x10\"", -999},
        {"\"abc\"", -999},
        {"\"4 2\"", -999},
        {"\"+-7\"", -999},
        {"\"-\"", -999},
        {"null", -999},
        {"[1]", -999},
        {"{\"a\": 1}", -999},
        // Beyond the 32-bit coordinates of the window system.
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", -999},
        {"-2147483649", -999},
        {"18446744073709551615", -999},
        {"1e20", -999},
        {"2147483647.9", 2147483647},
        {"\"2147483648\"", -999},
        {"\"99999999999999999999999\"", -999},
    };
    for (const Case& c : cases) EXPECT_EQ(from_json(c.json), c.expected) << c.json;
}

TEST(SafeInt, FallbackIsNullUnlessGiven) {
    EXPECT_EQ(_safe_int("x"), std::nullopt);
    EXPECT_EQ(_safe_int(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(_safe_int("x", 1000), 1000);
}

TEST(SafeInt, ConvertsHostValues) {
    EXPECT_EQ(_safe_int(-3), -3);
    EXPECT_EQ(_safe_int(true), 1);
    EXPECT_EQ(_safe_int(12.7), 12);
    EXPECT_EQ(_safe_int(-3.2), -3);
    EXPECT_EQ(_safe_int(4'000'000'000LL, 7), 7);
    EXPECT_EQ(_safe_int(std::numeric_limits<double>::infinity(), 7), 7);
}

TEST(SafeInt, TextAllowsUnicodeWhiteSpaceAroundTheDigitsOnly) {
    EXPECT_EQ(_safe_int("\t 15\n"), 15);
    EXPECT_EQ(_safe_int("\xC2\xA0"
                        "15"),
              15);                                       // no-break space
    EXPECT_EQ(_safe_int("\xEF\xBC\x91"), std::nullopt);  // full-width digit one
    EXPECT_EQ(_safe_int("007"), 7);
}

}  // namespace
}  // namespace plivora
