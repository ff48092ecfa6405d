#include "update/update_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "support/files.h"
#include "update/json_text.h"
#include "update_fakes.h"
#ifndef _WIN32
#include "support/fifo.h"
#endif

namespace plivora {
namespace {

using test::read_file;
using test::write_file;

TEST(UpdateStateFile, WritesTheExactFormat) {
    EXPECT_EQ(update_state_json(UpdateState{"1.0.6", 1700000123}),
              R"({"target_version": "1.0.6", "last_attempt_ts": 1700000123})");
    EXPECT_EQ(update_state_json(std::nullopt), "{}");
    // Plain ASCII: non-ASCII (astral ones as surrogate pairs) and controls as escapes.
    EXPECT_EQ(update_state_json(UpdateState{"v\xC3\xA9\xF0\x9F\x98\x80\"\\\n", -5}),
              R"({"target_version": "v\u00E9\uD83D\uDE00\"\\\n", "last_attempt_ts": -5})");
}

TEST(UpdateStateFile, SaveCreatesTheDirectoryAndReplacesTheFile) {
    test::ScratchDir dir;
    const auto state_dir = dir.path() / "a" / "PlivoraDesktop";
    const auto path = state_dir / "update_state.json";
    _save_update_state(path, state_dir, UpdateState{"1.0.6", 42});
    EXPECT_EQ(read_file(path), R"({"target_version": "1.0.6", "last_attempt_ts": 42})");
    _save_update_state(path, state_dir, std::nullopt);
    EXPECT_EQ(read_file(path), "{}");
    // Nothing but the file itself is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"update_state.json"});
    // A state directory that cannot be made is ignored.
    write_file(dir.path() / "file", "x");
    EXPECT_NO_THROW(
        _save_update_state(dir.path() / "file" / "s.json", dir.path() / "file", std::nullopt));
    EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

TEST(UpdateStateFile, ReadsOnlyObjectsOfValidUtf8) {
    test::ScratchDir dir;
    const auto path = dir.path() / "update_state.json";
    const struct {
        const char* bytes;
        bool object_kept;
    } cases[] = {
        {R"({"target_version": "1.0.6", "last_attempt_ts": 5, "other": 1})", true},
        {" \n{\"target_version\": \"1.0.6\"}\n ", true},
        {"\xEF\xBB\xBF{\"target_version\": \"1.0.6\"}", false},
        {"{\"target_version\": \"1.0.6\xFF\"}", false},
        {"[1, 2]", false},
        {"null", false},
        {"\"text\"", false},
        {"{\"target_version\": ", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        const rapidjson::Document record = _load_update_state(path);
        ASSERT_TRUE(record.IsObject()) << c.bytes;
        EXPECT_EQ(json_text(json_member(record, "target_version")), c.object_kept ? "1.0.6" : "")
            << c.bytes;
    }
    EXPECT_TRUE(_load_update_state(dir.path() / "missing.json").ObjectEmpty());
    EXPECT_TRUE(_load_update_state(dir.path()).ObjectEmpty());  // a directory
#ifndef _WIN32
    const auto fifo = test::make_fifo(dir.path() / "fifo.json");
    EXPECT_TRUE(
        test::read_without_blocking(fifo, [&] { return _load_update_state(fifo); }).ObjectEmpty());
#endif
}

TEST(UpdateStateFile, ReadsTheStoredAttemptTime) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* json;  // the value of "last_attempt_ts"; "" when absent
        std::optional<std::int64_t> time;
    } cases[] = {
        {"", 0},
        {"null", 0},
        {"false", 0},
        {"0", 0},
        {"\"\"", 0},
        {"[]", 0},
        {"{}", 0},
        {"true", 1},
        {"1700000000", 1700000000},
        {"-12", -12},
        {"1700000000.9", 1700000000},
        {"-3.7", -3},
        {"0e50", 0},
        {"-0E+400", 0},
        {"17e-400", 0},
        {"1.7e9", 1700000000},
        {"1e400", std::nullopt},
        {"1e30", max},
        {"-1e30", min},
        {"18446744073709551615", max},
        {"\" 1700000000 \"", 1700000000},
        {"\"+17\"", 17},
        {"\"-17\"", -17},
        {"\"\xD9\xA1\xD9\xA2\"", 12},  // Arabic-Indic digits
        {"\"99999999999999999999999\"", max},
        {"\"abc\"", std::nullopt},
        {"\"12.5\"", std::nullopt},
        {"\"1 2\"", std::nullopt},
        {"\"+\"", std::nullopt},
        {"\" \"", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"[1]", std::nullopt},
        {"{\"a\": 1}", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string("{") + (*c.json ? std::string("\"last_attempt_ts\": ") + c.json : "") + "}";
        const std::optional<rapidjson::Document> record = parse_json(text);
        ASSERT_TRUE(record) << text;
        EXPECT_EQ(stored_attempt_time(json_member(*record, "last_attempt_ts")), c.time) << text;
    }
}

TEST(JsonText, GivesStringsAndNumbersAsText) {
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {"\"1.0.6\"", "1.0.6"},
        {"2", "2"},
        {"1.5", "1.5"},
        {"1.0", "1.0"},
        {"-7", "-7"},
        {"1e16", "1e+16"},
        {"0.0001", "0.0001"},
        {"100000", "100000"},
        {"0", ""},
        {"false", ""},
        {"null", ""},
        {"true", ""},
        {"[1]", ""},
        {"{\"a\":1}", ""},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        const std::optional<rapidjson::Document> value = parse_json(c.json);
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(json_text(&*value), c.text) << c.json;
    }
    EXPECT_EQ(json_text(nullptr), "");
}

}  // namespace
}  // namespace plivora
