// The program's own reader of outside JSON against RapidJSON's: whatever
// RapidJSON reads (iteratively, UTF-8 checked) the program reads too, to the
// same values, and what the program reads comes out of a write and a second
// read unchanged. Numbers are compared as values: RapidJSON's own conversion
// may be a few units in the last place off.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/outside_json.h"
#include "fuzz_input.h"

using namespace plivora;

namespace {

bool same_number(const rapidjson::Value& a, const rapidjson::Value& b) {
    if (a.IsInt64() && b.IsInt64()) return a.GetInt64() == b.GetInt64();
    if (a.IsUint64() && b.IsUint64()) return a.GetUint64() == b.GetUint64();
    const double x = a.GetDouble();
    const double y = b.GetDouble();
    if (x == y || (std::isnan(x) && std::isnan(y))) return true;
    // RapidJSON's default conversion sums long digit runs in doubles and can
    // be several units in the last place off (the program's reader agrees
    // with strtod, which its unit test checks exactly).
    return std::fabs(x - y) <= 1e-9 * std::fabs(x);
}

// Compared without recursion: the values may nest a hundred levels.
bool same_value(const rapidjson::Value& left, const rapidjson::Value& right, bool strings) {
    std::vector<std::pair<const rapidjson::Value*, const rapidjson::Value*>> todo{{&left, &right}};
    while (!todo.empty()) {
        const auto [a, b] = todo.back();
        todo.pop_back();
        if (a->IsNumber() || b->IsNumber()) {
            if (!a->IsNumber() || !b->IsNumber() || !same_number(*a, *b)) return false;
            continue;
        }
        if (a->GetType() != b->GetType()) return false;
        if (a->IsString()) {
            if (strings && std::string_view(a->GetString(), a->GetStringLength()) !=
                               std::string_view(b->GetString(), b->GetStringLength()))
                return false;
        } else if (a->IsBool()) {
            if (a->GetBool() != b->GetBool()) return false;
        } else if (a->IsArray()) {
            if (a->Size() != b->Size()) return false;
            for (rapidjson::SizeType i = 0; i < a->Size(); ++i) {
                todo.emplace_back(&(*a)[i], &(*b)[i]);
            }
        } else if (a->IsObject()) {
            if (a->MemberCount() != b->MemberCount()) return false;
            for (auto i = a->MemberBegin(), j = b->MemberBegin(); i != a->MemberEnd(); ++i, ++j) {
                if (strings && std::string_view(i->name.GetString(), i->name.GetStringLength()) !=
                                   std::string_view(j->name.GetString(), j->name.GetStringLength()))
                    return false;
                todo.emplace_back(&i->value, &j->value);
            }
        }
    }
    return true;
}

std::string written(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    // Numbers beyond the double range were read as infinities.
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                      rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>
        writer(buffer);
    // Recursive, so only for values well inside the reader's depth limit.
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::expand_nesting(fuzz::as_text(data, size));
    const std::optional<rapidjson::Document> ours =
        parse_outside_json(text, {.nan_and_infinity = false});

    rapidjson::Document theirs;
    theirs.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        text.data(), text.size());
    // RapidJSON takes a NUL for the end, skips each byte of a byte-order mark
    // at the start on its own (so "\xBF1" reads as 1, though it is not UTF-8),
    // nests without limit and turns a lone surrogate escape into bytes that
    // are not UTF-8.
    const unsigned char first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    const bool comparable = !theirs.HasParseError() &&
                            text.find('\0') == std::string::npos && first != 0xEF &&
                            first != 0xBB && first != 0xBF && text.size() < 200000;
    const bool escapes = text.find("\\u") != std::string::npos;
    if (comparable && !escapes && !ours) std::abort();
    if (comparable && ours && !same_value(*ours, theirs, !escapes)) std::abort();

    if (ours && text.size() < 200000) {
        const std::string once = written(*ours);
        const std::optional<rapidjson::Document> again = parse_outside_json(once);
        if (!again || !same_value(*ours, *again, true)) std::abort();
    }
    return 0;
}
