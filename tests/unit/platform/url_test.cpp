// URL resolution and paths at the edges the callers rely on: what cannot be
// fetched comes back empty rather than as a URL that would misbehave later.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>

namespace plivora {
namespace {

using namespace std::string_literals;

TEST(Url, ResolvesOnlyWhatNamesAUsableHost) {
    const std::string base = "https://plivora.test/app/";
    const struct {
        std::string reference;
        const char* resolved;  // "" when refused
    } cases[] = {
        {"a%20b%2Fc?q=%26#%23", "https://plivora.test/app/a%20b%2Fc?q=%26#%23"},
        {"", "https://plivora.test/app/"},
        {"../../../../S.exe", "https://plivora.test/S.exe"},
        {"//evil.test%0D%0AX-Injected:%201/S.exe", ""},
        {"//evil.test%0AX-Injected%201/S.exe", ""},
        {"//evil .test/S.exe", ""},
        {"https:///S.exe", ""},
        {"S%zz.exe", ""},
        {"S.exe\0x"s, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_url_reference(base, c.reference).value_or(""), c.resolved)
            << c.reference;
    }
    EXPECT_FALSE(resolve_url_reference("/relative/", "S.exe"));
    EXPECT_FALSE(resolve_url_reference("https://evil%0D%0Ahost/", "S.exe"));
    EXPECT_EQ(resolve_url_reference("http://h.test", "S.exe").value_or(""), "http://h.test/S.exe");
}

TEST(Url, GivesThePathWithoutQueryOrFragment) {
    EXPECT_EQ(url_path("https://h.test/a%2Fb;x/S.exe?q=1#f").value_or("?"), "/a%2Fb;x/S.exe");
    EXPECT_EQ(url_path("https://h.test").value_or("?"), "/");
    EXPECT_EQ(url_path("ftp://h.test/S.exe").value_or("?"), "/S.exe");
    for (const char* unusable :
         {"", "S.exe", "/S.exe", "https://", "https://a b/", "http://h:x/"}) {
        EXPECT_FALSE(url_path(unusable)) << unusable;
    }
}

}  // namespace
}  // namespace plivora
