// A strict JSON check (RFC 8259, as the runtime's parser takes it): one
// value, no trailing text, no comments, no NaN, no single quotes.
#include "strict_json.h"

namespace webview2_double {
namespace {

// Walks the text with one cursor, at. Each parsing method moves it past what it accepted; after a
// false the position means nothing, because a failure travels straight up to is_strict_json.
struct Reader {
    std::string_view text;
    size_t at = 0;
    int depth = 0;

    bool end() const { return at >= text.size(); }
    // The end reads as a NUL character, which no JSON token starts with, so callers can test
    // peek() without a separate end check.
    char peek() const { return end() ? '\0' : text[at]; }
    void space() {
        while (!end() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                          text[at] == '\r'))
            ++at;
    }
    bool literal(std::string_view word) {
        if (text.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    static bool hex(char c) {
        return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool number() {
        if (peek() == '-') ++at;
        // A leading zero stands alone: for "01" this takes the 0 and succeeds, and the 1 left over
        // makes the caller fail.
        if (peek() == '0') {
            ++at;
        } else if (digit(peek())) {
            while (digit(peek())) ++at;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++at;
            if (!digit(peek())) return false;
            while (digit(peek())) ++at;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-') ++at;
            if (!digit(peek())) return false;
            while (digit(peek())) ++at;
        }
        return true;
    }

    bool string() {
        if (peek() != '"') return false;
        ++at;
        while (!end()) {
            // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and
            // fall under the control character test below.
            const auto c = static_cast<unsigned char>(text[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at;
                const char e = peek();
                if (e == 'u') {
                    // at is on the u here. Digits past the end read as NUL and fail, so the step
                    // of 5 below cannot leave the text.
                    for (int i = 1; i <= 4; ++i)
                        if (!hex(at + i < text.size() ? text[at + i] : '\0')) return false;
                    at += 5;
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                    e != 'r' && e != 't')
                    return false;
            }
            ++at;
        }
        return false;
    }

    bool value() {
        // Bounds the recursion: 1000 nested arrays pass and 1001 fail, before a deep text can use
        // up the stack. Failing paths skip the decrement, since the whole check ends with them.
        if (++depth > 1000) return false;
        space();
        bool ok = false;
        switch (peek()) {
        case '{':
            ++at;
            space();
            if (peek() == '}') {
                ++at;
                ok = true;
                break;
            }
            for (;;) {
                space();
                // A key is required after a comma too, so {"a":1,} fails here on the closing
                // brace. In an array, [1,] fails in the same way through value().
                if (!string()) return false;
                space();
                if (peek() != ':') return false;
                ++at;
                if (!value()) return false;
                space();
                if (peek() == ',') {
                    ++at;
                    continue;
                }
                if (peek() != '}') return false;
                ++at;
                ok = true;
                break;
            }
            break;
        case '[':
            ++at;
            space();
            if (peek() == ']') {
                ++at;
                ok = true;
                break;
            }
            for (;;) {
                if (!value()) return false;
                space();
                if (peek() == ',') {
                    ++at;
                    continue;
                }
                if (peek() != ']') return false;
                ++at;
                ok = true;
                break;
            }
            break;
        case '"':
            ok = string();
            break;
        case 't':
            ok = literal("true");
            break;
        case 'f':
            ok = literal("false");
            break;
        case 'n':
            ok = literal("null");
            break;
        default:
            ok = number();
            break;
        }
        --depth;
        return ok;
    }
};

}  // namespace

bool is_strict_json(std::string_view text) {
    Reader reader{text};
    // Empty text fails here, because value() falls through to number(), which wants a digit.
    // Trailing blanks are allowed, and anything after them makes end() false.
    if (!reader.value()) return false;
    reader.space();
    return reader.end();
}

}  // namespace webview2_double
