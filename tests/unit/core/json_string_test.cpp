#include "core/json_string.h"

#include <gtest/gtest.h>

#include <string>

#include "core/outside_json.h"
#include "core/text.h"

namespace plivora {
namespace {

using namespace std::string_literals;

TEST(AsciiJsonString, EscapesAllButPrintableAscii) {
    const struct {
        std::string text;
        const char* literal;
    } cases[] = {
        {"", R"("")"},
        {"1.0.6 plain / text ~", R"("1.0.6 plain / text ~")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"'single' </script>", R"("'single' </script>")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\x01\x1F\x0B", R"("\u0001\u001F\u000B")"},
        {"\x7F", "\"\x7F\""},
        {"nul\0in"s, R"("nul\u0000in")"},
        {"\xC3\xA9", R"("\u00E9")"},                             // U+00E9
        {"\xE2\x80\xA8 \xE2\x80\xA9", R"("\u2028 \u2029")"},     // the line separators
        {"\xEF\xBB\xBF", R"("\uFEFF")"},                         // a BOM is a character
        {"\xF0\x9F\x8E\xAE", R"("\uD83C\uDFAE")"},               // U+1F3AE as a pair
        {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},               // U+10FFFF
        // Malformed UTF-8 is replaced, one U+FFFD a maximal bad prefix.
        {"a\xFF" "b", R"("a\uFFFDb")"},
        {"\xC3", R"("\uFFFD")"},                                 // cut short
        {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"},             // an encoded surrogate
        {"\xC0\xAF", R"("\uFFFD\uFFFD")"},                       // overlong
    };
    for (const auto& c : cases) {
        const std::string literal = ascii_json_string(c.text);
        EXPECT_EQ(literal, c.literal) << testing::PrintToString(c.text);
        for (const char byte : literal)
            EXPECT_LT(static_cast<unsigned char>(byte), 0x80) << literal;
        // Read back, it is the text (malformed parts replaced).
        const auto read = parse_outside_json(literal);
        ASSERT_TRUE(read && read->IsString()) << literal;
        EXPECT_EQ(std::string(read->GetString(), read->GetStringLength()),
                  utf8_replace_invalid(c.text))
            << literal;
    }
}

}  // namespace
}  // namespace plivora
