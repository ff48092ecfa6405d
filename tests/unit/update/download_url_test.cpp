#include "update/download_url.h"

#include <gtest/gtest.h>

namespace plivora {
namespace {

TEST(DownloadUrl, ResolvesReferencesAndTestsThePath) {
    const std::string site = "https://plivora.test/app/";
    const struct {
        const char* reference;
        const char* resolved;  // "" when it cannot be resolved
        bool exe;
    } cases[] = {
        {"/files/Setup.EXE", "https://plivora.test/files/Setup.EXE", true},
        {"files/Setup.exe", "https://plivora.test/app/files/Setup.exe", true},
        {"../up/./Setup.exe", "https://plivora.test/up/Setup.exe", true},
        {"//cdn.test/Setup.exe", "https://cdn.test/Setup.exe", true},
        {"Setup.exe?v=2#top", "https://plivora.test/app/Setup.exe?v=2#top", true},
        {"Setup.exe;type=x", "https://plivora.test/app/Setup.exe;type=x", true},
        {"dir;v=1/Setup.exe", "https://plivora.test/app/dir;v=1/Setup.exe", true},
        {"/download?file=Setup.exe", "https://plivora.test/download?file=Setup.exe", false},
        {"/Setup.exe/", "https://plivora.test/Setup.exe/", false},
        {"/get#Setup.exe", "https://plivora.test/get#Setup.exe", false},
        {"HTTP://Other.test/S.exe", "HTTP://Other.test/S.exe", true},
        {"ftp://other.test/S.exe", "ftp://other.test/S.exe", true},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> resolved = resolve_download_url(site, c.reference);
        EXPECT_EQ(resolved.value_or(""), c.resolved) << c.reference;
        if (resolved) {
            EXPECT_EQ(is_exe_url(*resolved), c.exe) << c.reference;
        }
    }
    EXPECT_TRUE(has_url_scheme("a+b-c.d:x"));
    EXPECT_FALSE(has_url_scheme("1http://x"));
    EXPECT_FALSE(has_url_scheme("/a:b"));
    EXPECT_FALSE(has_url_scheme("Setup.exe"));
}

}  // namespace
}  // namespace plivora
