// Download names and the notice at the end of a download.
#include "web/downloads.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <set>
#include <vector>
#include <string>

namespace plivora {
namespace {

using namespace std::string_literals;

TEST(DownloadName, IsSafeToOfferWhateverTheServerSuggests) {
    const struct {
        std::string suggested;
        std::string name;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"Bericht über Spiele.txt", "Bericht über Spiele.txt"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\evil.exe", "_.._evil.exe"},
        {".hidden", "hidden"},
        {"...", "download"},
        {"", "download"},
        {"  name.txt  ", "name.txt"},
        {"a\nb\tc\x01\x7f.txt", "abc.txt"},
        {"bad\xff\xfe.txt", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
        {"invoice\xE2\x80\xAEgpj.exe", "invoicegpj.exe"},  // a right-to-left override
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"CON.txt", "_CON.txt"},
        {"com1", "_com1"},
        {"console.txt", "console.txt"},
        // What Windows itself takes for a device.
        {"CON .txt", "_CON .txt"},
        {"nul   ", "_nul"},
        {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},  // a superscript one
        {"lpt\xC2\xB3", "_lpt\xC2\xB3"},
        {"LPT0", "_LPT0"},
        {"com0.log", "_com0.log"},
        {"CONOUT$", "_CONOUT$"},
        {"com10.txt", "com10.txt"},
        {"COM\xC2\xB4.txt", "COM\xC2\xB4.txt"},  // an accent, not a digit
        {"lpt", "lpt"},
        {"name.", "name"},
        {"/", "download"},
        {"a\0b.txt"s, "ab.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_download_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadName, ALongNameIsCutOnACharacterAndKeepsItsExtension) {
    const std::string long_name = std::string(150, 'a') + std::string(40, '\xC3') + ".tar.gz";
    std::string utf8_long;
    for (int i = 0; i < 150; ++i) utf8_long += "\xC3\xBC";  // ü, two bytes each
    const std::string name = sanitize_download_name(utf8_long + ".zip");
    EXPECT_LE(name.size(), max_download_name_bytes);
    EXPECT_TRUE(name.ends_with("\xC3\xBC.zip")) << name;
    EXPECT_EQ((name.size() - 4) % 2, 0u);
    EXPECT_LE(sanitize_download_name(long_name).size(), max_download_name_bytes);
    EXPECT_TRUE(sanitize_download_name(long_name).ends_with(".gz"));
}

// Made safe once, a name stays as it is; and no step goes past the limit,
// the device prefix and the free name's number included.
TEST(DownloadName, IsStableAndWithinTheLimitAfterEveryStep) {
    // Pieces joined by append: GCC 12 mistakes some literal + string sums for overflows.
    const auto join = [](std::initializer_list<std::string> parts) {
        std::string joined;
        for (const auto& part : parts) joined.append(part);
        return joined;
    };
    const std::string at_limit = join({"con.", std::string(196, 'x')});
    const std::vector<std::string> suggested = {
        join({"con", std::string(300, ' '), ".txt"}),
        join({"CON", std::string(197, 'y')}),
        join({"CON.", std::string(196, 'z')}),
        at_limit,
        join({std::string(199, 'a'), "\t", std::string(20, 'b'), ".txt"}),
        join({"x", std::string(195, ' '), "\t\t\t\t\t.pdf"}),
        join({".", std::string(300, 'q')}),
        join({"a.", std::string(300, '.'), "b"}),
        join({std::string(199, 'w'), "\xE2\x80\xAE.txt"}),
        join({std::string(198, 'v'), "\xC3\xBC\xC3\xBC.tar.gz"}),
        "_",
        "__",
    };
    for (const auto& input : suggested) {
        const std::string once = sanitize_download_name(input);
        EXPECT_LE(once.size(), max_download_name_bytes) << input;
        EXPECT_EQ(sanitize_download_name(once), once) << input;
        const std::string free =
            free_download_name(once, [&](const std::string& n) { return n == once; });
        EXPECT_LE(free.size(), max_download_name_bytes) << free;
        EXPECT_EQ(sanitize_download_name(free), free) << free;
    }
    EXPECT_EQ(sanitize_download_name(at_limit).size(), max_download_name_bytes);
    EXPECT_TRUE(sanitize_download_name(at_limit).starts_with("_con."));
}

// The temporary file's form is the program's own: a later start knows its
// leftovers, and nobody else's files.
TEST(DownloadName, TemporaryFilesAreKnownByTheirForm) {
    const std::string pattern = temporary_download_pattern("report (1).txt");
    EXPECT_EQ(pattern, ".report (1).txt.plivora-XXXXXX.part");
    const std::string made = ".report (1).txt.plivora-a1B2c3.part";
    const struct {
        std::string name;
        std::optional<std::string> owner;
    } cases[] = {
        {made, made},
        {made + ".wkdownload", made},
        {".x.plivora-ZZZZZZ.part", ".x.plivora-ZZZZZZ.part"},
        {"report.txt", std::nullopt},
        {".report.txt.a1B2c3.part", std::nullopt},        // another program's
        {"report.txt.plivora-a1B2c3.part", std::nullopt},  // not hidden
        {".plivora-a1B2c3.part", std::nullopt},
        {".r.plivora-a1B2.part", std::nullopt},
        {".r.plivora-a1B2c3.partial", std::nullopt},
        {".r.plivora-a1/2c3.part", std::nullopt},
        {made + ".WK", std::nullopt},
        {made + ".", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(leftover_download_owner(c.name), c.owner) << c.name;
}

TEST(DownloadName, AFreeNameIsFoundBesideTakenOnes) {
    std::set<std::string> taken{"report.pdf", "report (1).pdf", "notes", "archive.tar.gz"};
    const auto is_taken = [&](const std::string& name) { return taken.count(name) > 0; };
    EXPECT_EQ(free_download_name("new.pdf", is_taken), "new.pdf");
    EXPECT_EQ(free_download_name("report.pdf", is_taken), "report (2).pdf");
    EXPECT_EQ(free_download_name("notes", is_taken), "notes (1)");
    EXPECT_EQ(free_download_name("archive.tar.gz", is_taken), "archive.tar (1).gz");
    EXPECT_EQ(free_download_name("x", [](const std::string&) { return true; }), "");
}

TEST(DownloadNotice, CarriesTheNameAsOneScriptString) {
    const std::string script = download_notice_script("a'b\"c</script>\\\n\xE2\x80\xA8.txt"s);
    EXPECT_NE(script.find(R"(("Downloaded a'b\"c</script>\\\n\u2028.txt");)"), std::string::npos)
        << script;
    EXPECT_NE(download_notice_script(std::nullopt).find(R"(("Download failed");)"),
              std::string::npos);
    // The script is ASCII: other characters as escapes, malformed bytes as U+FFFD.
    const std::string other =
        download_notice_script("Gr\xC3\xBC\xC3\x9F\xF0\x9F\x8E\xAE\xFF.txt"s);
    EXPECT_NE(other.find(R"(("Downloaded Gr\u00FC\u00DF\uD83C\uDFAE\uFFFD.txt");)"),
              std::string::npos)
        << other;
}

}  // namespace
}  // namespace plivora
