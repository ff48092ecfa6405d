/*
 * Checks how the program's version is found and validated, how the user agent is composed from it,
 * and where state files go. Text from the override variable or a version file passes the same
 * trimming and pattern rules, and the first source that yields a version wins, with a built-in
 * default at the end. Most cases inject a fake environment and keep their files in a scratch
 * directory; the few that use the system's environment change real process variables and restore
 * them afterwards. Bad input is expected to give an empty result, not an exception.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_environment.h"
#include "support/scratch_dir.h"
#ifndef _WIN32
#include "support/fifo.h"
#endif

namespace plivora {
namespace {

namespace fs = std::filesystem;
using test::FakeEnvironment;
using test::ScratchDir;

// An absent input and an empty one are separate cases, though both normalise to "".
struct VersionCase {
    std::optional<std::string> input;
    std::string expected;
};

TEST(NormalizeVersion, KeepsOnlyTrimmedTextsOfTwoToFourDigitGroups) {
    // The literals are split after hex escapes because such an escape takes in as many hex digits
    // as follow: "\xA0" directly before "2.0.1" would swallow the 2. The row with a NUL passes its
    // length, since construction from a bare literal would stop at the NUL and test a valid "1.2".
    const std::vector<VersionCase> cases = {
        {std::nullopt, ""},
        {"", ""},
        {"   ", ""},
        {"2.0.1", "2.0.1"},
        {"  2.0.1  ", "2.0.1"},
        {"\t2.0.1\r\n", "2.0.1"},
        {"\x1c\x1d" "1.2\x1e\x1f", "1.2"},
        {"\xC2\xA0" "2.0.1" "\xE3\x80\x80", "2.0.1"},          // NBSP, ideographic space
        {"\xE2\x80\xA8" "1.2" "\xE2\x80\x83\xC2\x85", "1.2"},  // U+2028, U+2003, U+0085
        {"1.2.3.4", "1.2.3.4"},
        {"01.002", "01.002"},
        {"2", ""},
        {"v2.0.1", ""},
        {"1.2.3.4.5", ""},
        {"1..2", ""},
        {".1.2", ""},
        {"1.2.", ""},
        {"1. 2", ""},
        {"+1.2", ""},
        {"1,2", ""},
        {"1.2\n3.4", ""},
        {std::string("1.2\0", 4), ""},
        {"\xE2\x80\x8B" "1.2", ""},  // zero-width space is not white space
        {"\xEF\xBB\xBF" "1.2", ""},  // nor is a byte-order mark
        {"\xEF\xBC\x91.\xEF\xBC\x92", ""},  // full-width digits
        {"\xD9\xA1.\xD9\xA2", ""},          // Arabic-Indic digits
        {"\xFF" "1.2", ""},
        {"1.2\xC2", ""},
        {"\xC0\xA0" "1.2", ""},  // overlong space
        {"\xA0" "1.2", ""},      // a lone continuation byte is not NBSP
    };
    for (const auto& c : cases) {
        const auto shown = c.input ? "\"" + *c.input + "\"" : std::string("absent");
        EXPECT_EQ(_normalize_version(c.input), c.expected) << shown;
    }
}

TEST(NormalizeVersion, HugeInputsNeitherCrashNorOverflow) {
    std::string many_groups;
    // Builds 500,001 groups. A matcher that recurses once per group could run out of stack here;
    // the right answer is a plain rejection for having more than four.
    for (int i = 0; i < 500'000; ++i) many_groups += "1.";
    many_groups += "1";
    EXPECT_EQ(_normalize_version(many_groups), "");

    // The pattern sets no limit on the digits in a group, so two million of them are valid and
    // come back unchanged. Converting a group to an integer would overflow.
    const std::string long_digits = std::string(2'000'000, '7') + ".1";
    EXPECT_EQ(_normalize_version(long_digits), long_digits);

    const std::string padded = std::string(1'000'000, ' ') + "3.4" + std::string(1'000'000, '\n');
    EXPECT_EQ(_normalize_version(padded), "3.4");

    std::string binary(1 << 20, '\0');
    // 131 is odd, so the bytes run through all 256 values before they repeat, beginning 0, 131, 6.
    // The text holds NULs and broken UTF-8 over a full mebibyte.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 % 256);
    EXPECT_EQ(_normalize_version(binary), "");
}

// Every short text over an alphabet that exercises the pattern's edges, against
// the pattern written out here rather than taken from the code under test.
TEST(MatchesVersionPattern, AgreesWithTheRegularExpression) {
    constexpr std::string_view written = R"(^[0-9]+(?:\.[0-9]+){1,3}$)";
    EXPECT_EQ(VERSION_PATTERN, written);
    const std::regex pattern{std::string(written)};
    // Two digits, the separator, a foreign character and a newline, the last because "$" in some
    // regular-expression dialects also matches before a final newline.
    const std::string alphabet = "07.x\n";
    std::vector<std::string> texts = {""};
    std::size_t level_start = 0;
    for (int length = 1; length <= 6; ++length) {
        // Texts from level_start up to level_end are those of the previous length. The end is
        // fixed before the loop appends, or the loop would chase its own output. Five characters
        // over lengths 0 to 6 give 19,531 texts.
        const std::size_t level_end = texts.size();
        for (std::size_t i = level_start; i < level_end; ++i) {
            for (char c : alphabet) texts.push_back(texts[i] + c);
        }
        level_start = level_end;
    }
    int matches = 0;
    for (const auto& text : texts) {
        const bool expected = std::regex_search(text, pattern);
        // Stops at the first mismatch, as one wrong rule could otherwise report thousands.
        ASSERT_EQ(matches_version_pattern(text), expected) << "\"" << text << "\"";
        matches += expected;
    }
    // For example "0.0", "0.7", "7.0" and "7.7" are the four matches of length 3; longer texts
    // supply the rest.
    EXPECT_GT(matches, 100);  // the table is not all misses
}

TEST(ReadVersionFile, AcceptsOneTrimmedVersionAndNothingElse) {
    const ScratchDir dir;
    // The whole file has to be one version once a single byte-order mark and the surrounding white
    // space are gone, so a second line spoils a good first one. In the UTF-16 row the literal is
    // split before the 2, because "\02" would be read as one octal escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.2.3", "1.2.3"},
        {"\xEF\xBB\xBF" "2.0.1\r\n", "2.0.1"},
        {"2.0.1\n", "2.0.1"},
        {"\n\n  2.0.1 \t\n\n", "2.0.1"},
        {"2.0.1" + std::string(4000, '\n'), "2.0.1"},
        {"2.0.1\nbeta\n", ""},
        {"2.0.1\n2.0.2", ""},
        {"# version\n2.0.1", ""},
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "1.2", ""},  // only one byte-order mark is dropped
        {std::string("\xFF\xFE" "1\0.\0" "2\0", 8), ""},  // UTF-16
        {"1.2\xFF", ""},
        {"\xC0\xAE" "1.2", ""},
        {"1.2\xED\xA0\x80", ""},  // a surrogate
        {std::string("1.2\0", 4), ""},
        {"1.2.3.4.5\n", ""},
    };
    int index = 0;
    for (const auto& [content, expected] : cases) {
        const auto path = dir.write("v" + std::to_string(index++) + ".txt", content);
        // The shown content is cut to 40 bytes to keep the padded case from flooding the report.
        EXPECT_EQ(_read_version_file(path), expected) << "\"" << content.substr(0, 40) << "\"";
    }
}

TEST(ReadVersionFile, MissingHugeAndNonRegularFilesYieldNothing) {
    const ScratchDir dir;
    EXPECT_EQ(_read_version_file(dir.path() / "absent.txt"), "");
    EXPECT_EQ(_read_version_file(dir.path()), "");
    EXPECT_EQ(_read_version_file(""), "");

    std::string huge(8 << 20, 'x');
    EXPECT_EQ(_read_version_file(dir.write("huge.txt", huge)), "");
    // Eight mebibytes of digits followed by ".1" fit the pattern, so here it is the size alone
    // that rules the file out. The text of x's above would be refused for its content anyway.
    huge.assign(8 << 20, '9');
    huge += ".1";
    EXPECT_EQ(_read_version_file(dir.write("huge_digits.txt", huge)), "");

    // A directory that bears the version file's own name must count as no file.
    fs::create_directory(dir.path() / "desktop_app_version.txt");
    EXPECT_EQ(_read_version_file(dir.path() / "desktop_app_version.txt"), "");
#ifndef _WIN32
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that treats
    // this path like a regular file would hang at startup.
    const auto fifo = test::make_fifo(dir.path() / "fifo.txt");
    EXPECT_EQ(test::read_without_blocking(fifo, [&] { return _read_version_file(fifo); }), "");
#endif
}

TEST(VersionFileCandidates, ExecutableDirThenPackagedDirsWithoutDuplicates) {
    FakeEnvironment env;
    env.exe_dir = "/opt/plivora/bin";
    env.packaged = {"/usr/share/plivora-desktop", "/opt/plivora/lib"};
    EXPECT_EQ(_version_file_candidates(env),
              (std::vector<fs::path>{"/opt/plivora/bin/desktop_app_version.txt",
                                     "/usr/share/plivora-desktop/desktop_app_version.txt",
                                     "/opt/plivora/lib/desktop_app_version.txt"}));

    // Equal after collapsing ".", "..", repeated separators and letter case:
    // one entry, the first one's text.
    env.exe_dir = "/opt/App";
    // The first four all reduce to "/opt/app" when case is ignored, "/opt/other/../app" by
    // dropping "other" again. They match the executable's directory, which comes first and so
    // keeps its capital A.
    env.packaged = {"/opt/app/", "/opt/./App", "//opt//App", "/opt/other/../app",
                    "/usr/share/plivora-desktop", "/USR/share/plivora-desktop/."};
    EXPECT_EQ(_version_file_candidates(env),
              (std::vector<fs::path>{"/opt/App/desktop_app_version.txt",
                                     "/usr/share/plivora-desktop/desktop_app_version.txt"}));

    // Locations that cannot be determined are skipped.
    env.exe_dir.reset();
    env.packaged = {"", "/usr/share/plivora-desktop"};
    EXPECT_EQ(_version_file_candidates(env),
              (std::vector<fs::path>{"/usr/share/plivora-desktop/desktop_app_version.txt"}));
    env.packaged.clear();
    // With no location known the list is empty, and that is a valid result, not an error.
    EXPECT_TRUE(_version_file_candidates(env).empty());
}

TEST(VersionFileCandidates, SystemEnvironmentLooksBesideTheExecutableThenInTheDataDir) {
#ifdef _WIN32
    GTEST_SKIP() << "the Linux environment's locations";
#endif
    const auto candidates = _version_file_candidates(system_environment());
    // The link leads to the running test program, so the expected directory follows wherever the
    // build puts it.
    const auto exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    // Two entries hold as long as the program does not itself lie in the data directory; the
    // duplicate rule would then leave one.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], exe_dir / VERSION_FILE_NAME);
    EXPECT_EQ(candidates[1], fs::path(build::install_data_dir) / VERSION_FILE_NAME);
}

// The override, then each version file in order, then the default.
TEST(ResolveAppVersion, FallsThroughEachSourceInOrder) {
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> first_file;
        std::optional<std::string> second_file;
        std::string expected;
    };
    // A mebibyte of ones without a dot is a single group, hence no version, and resolution must
    // move on to the first file.
    const std::string huge_override(1 << 20, '1');
    // An invalid source is skipped, not fatal: "2" in the variable gives way to "3.0" in the first
    // file, and "3" and "bad" in the files both give way to the default 1.0.5.
    const std::vector<Case> cases = {
        {" 2.0.1 ", "3.0", "4.0", "2.0.1"},
        {"2", "3.0", "4.0", "3.0"},
        {"v2.0.1", "3.0", "4.0", "3.0"},
        {"1.2.3.4.5", "3.0", "4.0", "3.0"},
        {"", "3.0", "4.0", "3.0"},
        {"\xFF\xFE" "2.0", "3.0", "4.0", "3.0"},
        {huge_override, "3.0", "4.0", "3.0"},
        {std::nullopt, "\xEF\xBB\xBF" "3.0\r\n", "4.0", "3.0"},
        {std::nullopt, "3.0\nsecond line", "4.0", "4.0"},
        {std::nullopt, "\xFF" "3.0", "4.0", "4.0"},
        {std::nullopt, std::nullopt, "4.0", "4.0"},
        {std::nullopt, "3", "bad", "1.0.5"},
        {std::nullopt, std::nullopt, std::nullopt, "1.0.5"},
        {"garbage", std::nullopt, std::nullopt, "1.0.5"},
    };
    for (const auto& c : cases) {
        // A new directory for each row, so that a file written for one case cannot answer for a
        // row where it should be absent.
        const ScratchDir dir;
        fs::create_directories(dir.path() / "exe");
        fs::create_directories(dir.path() / "data");
        FakeEnvironment env;
        env.exe_dir = dir.path() / "exe";
        env.packaged = {dir.path() / "data"};
        // An absent value leaves the variable unset, which differs from the row that sets it to
        // "".
        if (c.variable) env.variables["DESKTOP_APP_VERSION"] = *c.variable;
        if (c.first_file) dir.write("exe/desktop_app_version.txt", *c.first_file);
        if (c.second_file) dir.write("data/desktop_app_version.txt", *c.second_file);
        EXPECT_EQ(_resolve_app_version(env), c.expected)
            << "variable " << (c.variable ? c.variable->substr(0, 20) : "absent") << ", files "
            << c.first_file.value_or("absent") << " / " << c.second_file.value_or("absent");
    }
}

TEST(UserAgent, IsTheBrowserTextFollowedByTheDesktopToken) {
    EXPECT_EQ(PROBE_USER_AGENT,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36");
    EXPECT_EQ(compose_user_agent("1.0.5"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 PlivoraDesktop/1.0.5");
    // A version of four groups goes into the token whole, without shortening.
    EXPECT_EQ(compose_user_agent("2.10.0.7"), std::string(PROBE_USER_AGENT) + " PlivoraDesktop/2.10.0.7");
}

TEST(LoadConfig, WithoutOverridesUsesTheDefaultVersionAndStatePaths) {
    const ScratchDir dir;
    FakeEnvironment env;
    // The directory holds no version file and no variable is set, so the version can only be the
    // default.
    env.exe_dir = dir.path();
    env.state_base = dir.path() / "config";
    const AppConfig config = load_config(env);
    EXPECT_EQ(config.app_version, "1.0.5");
    EXPECT_TRUE(config.user_agent.ends_with("Safari/537.36 PlivoraDesktop/1.0.5"));
    EXPECT_EQ(config.app_state_dir, dir.path() / "config" / "PlivoraDesktop");
    EXPECT_EQ(config.window_state_path, config.app_state_dir / "window_state.json");
    EXPECT_EQ(config.update_state_path, config.app_state_dir / "update_state.json");
    EXPECT_EQ(config.web_storage_dir, config.app_state_dir / "webview_data");
    EXPECT_FALSE(fs::exists(config.app_state_dir));  // loading creates nothing

    env.variables["DESKTOP_APP_VERSION"] = "7.8.9";
    // The override has to reach the user agent as well, not just the version field.
    EXPECT_EQ(load_config(env).user_agent, compose_user_agent("7.8.9"));
}

TEST(AppStateDir, AppDataWhenSetAndNotEmptyElseThePlatformBase) {
    FakeEnvironment env;
    env.state_base = "/home/u/.config";
    env.variables["APPDATA"] = "/data/Roaming";
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/data/Roaming/PlivoraDesktop"));
    // The literal is split because the "c" of "ckweg" is a hex digit and would be drawn into the
    // escape before it.
    env.variables["APPDATA"] = "/data/R\xC3\xBC" "ckweg";  // UTF-8 kept byte for byte
    EXPECT_EQ(compute_app_state_dir(env), path_from_utf8("/data/R\xC3\xBC" "ckweg/PlivoraDesktop"));
    // An empty value counts as unset; taken literally it would give a relative state path.
    env.variables["APPDATA"] = "";
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/home/u/.config/PlivoraDesktop"));
    env.variables.erase("APPDATA");
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/home/u/.config/PlivoraDesktop"));
}

// Sets or unsets variables of this process for one test and restores them.
class ScopedVariables {
public:
    // A null value removes the variable, while "" sets it to empty. The old value has to be saved
    // before the change. The environment belongs to the whole process and changing it is not
    // synchronised, so no other thread may read it meanwhile.
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Runs on the normal end of the test and also when an assertion leaves it early. Variables
    // that did not exist before are removed, not set to empty.
    ~ScopedVariables() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // Only the first call for a name saves anything. XDG_CONFIG_HOME is changed five times below,
    // and a later save would record a test value as the original.
    void remember(const char* name) {
        for (const auto& saved : m_saved) {
            if (saved.first == name) return;
        }
        const char* value = std::getenv(name);
        // Copies the text, because the pointer from getenv may no longer be valid after the next
        // change to the environment.
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // One entry per name; an empty optional means that the variable was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(AppStateDir, OffWindowsFallsBackToTheXdgConfigDirectory) {
#ifdef _WIN32
    GTEST_SKIP() << "the Linux environment's fallback";
#endif
    ScopedVariables vars;
    // Taken once, before the variables change, so the checks also require that it reads them anew
    // on each call.
    const Environment& env = system_environment();
    vars.set("HOME", "/home/tester");

    vars.set("APPDATA", nullptr);
    vars.set("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/xdg/conf/PlivoraDesktop"));

    // An empty APPDATA must fall through to XDG_CONFIG_HOME just as an unset one does.
    vars.set("APPDATA", "");
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/xdg/conf/PlivoraDesktop"));

    vars.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/home/tester/.config/PlivoraDesktop"));
    vars.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/home/tester/.config/PlivoraDesktop"));
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    vars.set("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/home/tester/.config/PlivoraDesktop"));

    // XDG_CONFIG_HOME still holds the relative path and HOME is set, yet APPDATA wins over both.
    vars.set("APPDATA", "/appdata");
    EXPECT_EQ(compute_app_state_dir(env), fs::path("/appdata/PlivoraDesktop"));

    // Without HOME the account's home directory is used.
    vars.set("APPDATA", nullptr);
    vars.set("XDG_CONFIG_HOME", nullptr);
    vars.set("HOME", nullptr);
    const auto state_dir = compute_app_state_dir(env);
    // The account's home differs between machines, so only the shape is checked: an absolute path
    // ending in ".config/PlivoraDesktop".
    EXPECT_TRUE(state_dir.is_absolute()) << state_dir;
    EXPECT_EQ(state_dir.filename(), "PlivoraDesktop");
    EXPECT_EQ(state_dir.parent_path().filename(), ".config");
}

TEST(EnsureStateDir, CreatesParentsAndIgnoresEveryFailure) {
    const ScratchDir dir;
    const auto nested = dir.path() / "a" / "b" / "PlivoraDesktop";
    _ensure_state_dir(nested);
    EXPECT_TRUE(fs::is_directory(nested));
    // A second start finds the directory in place, which must not count as an error.
    EXPECT_NO_THROW(_ensure_state_dir(nested));  // already there

    // A regular file where a parent directory should be: even root cannot.
    const auto blocker = dir.write("blocker", "x");
    EXPECT_NO_THROW(_ensure_state_dir(blocker / "PlivoraDesktop"));
    // The call must not replace the file with a directory to make room.
    EXPECT_FALSE(fs::exists(blocker / "PlivoraDesktop"));
    EXPECT_NO_THROW(_ensure_state_dir(blocker));
    EXPECT_TRUE(fs::is_regular_file(blocker));
    EXPECT_NO_THROW(_ensure_state_dir(""));
    // One component of 5,000 characters is far beyond the 255 that common file systems allow, so
    // creation fails and must do so silently.
    EXPECT_NO_THROW(_ensure_state_dir(std::string(5000, 'n')));  // name too long
}

}  // namespace
}  // namespace plivora
