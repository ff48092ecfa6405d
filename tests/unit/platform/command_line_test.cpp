#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace plivora {
namespace {

TEST(WindowsCommandLine, QuotesAsTheRuntimeSplitsItAgain) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"C:\\Users\\me\\AppData\\Local\\Temp\\Plivora-Setup-ab_12cd9.exe", "/VERYSILENT"},
         "C:\\Users\\me\\AppData\\Local\\Temp\\Plivora-Setup-ab_12cd9.exe /VERYSILENT"},
        {{"C:\\Users\\John Smith\\Temp\\Setup.exe", "/LOG=C:\\Users\\John Smith\\Temp\\x.log"},
         "\"C:\\Users\\John Smith\\Temp\\Setup.exe\" \"/LOG=C:\\Users\\John Smith\\Temp\\x.log\""},
        {{""}, "\"\""},
        {{"a", "", "b"}, "a \"\" b"},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"dir\\"}, "dir\\"},
        {{"my dir\\"}, "\"my dir\\\\\""},
        {{"a\\\\b c"}, "\"a\\\\b c\""},
        {{"new\nline"}, "new\nline"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_windows_command_line(c.args), c.line) << c.line;
}

}  // namespace
}  // namespace plivora
