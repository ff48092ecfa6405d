#include "web/downloads.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/json_string.h"
#include "core/text.h"
#include "page_texts.h"

namespace plivora {
namespace {

bool is_dropped(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) ||       // controls
           code == 0x200E || code == 0x200F ||                    // direction marks
           (code >= 0x202A && code <= 0x202E) ||                  // embeddings, overrides
           (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;  // isolates, BOM
}

bool is_replaced(char32_t code) {
    switch (code) {
        case '/':
        case '\\':
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

// What Windows takes for a device whatever the extension: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM and LPT with a digit (0 to 9, or a superscript 1, 2 or
// 3), the part before the first dot counting without its trailing spaces
// ("CON .txt" is CON).
bool is_device_name(std::string_view name) {
    std::string stem = lower_ascii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::array<std::string_view, 6> plain = {"con", "prn",   "aux",
                                                              "nul", "conin$", "conout$"};
    for (const auto device : plain) {
        if (stem == device) return true;
    }
    if (stem.size() < 4 || !(stem.starts_with("com") || stem.starts_with("lpt"))) return false;
    const std::string_view digit = std::string_view(stem).substr(3);
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string trim(std::string_view text, std::string_view front, std::string_view back) {
    const std::size_t first = text.find_first_not_of(front);
    if (first == std::string_view::npos) return {};
    text.remove_prefix(first);
    const std::size_t last = text.find_last_not_of(back);
    return std::string(text.substr(0, last + 1));
}

// What is taken off both ends of a name, at every step, so that a name made
// safe once is safe as it is.
constexpr std::string_view name_edges = ". \t";

// At most the limit, on a character, keeping a short extension; the ends
// trimmed again after the cut.
std::string fit(std::string name) {
    if (name.size() <= max_download_name_bytes) return name;
    const std::size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    const std::string stem =
        trim(cut_utf8(name, max_download_name_bytes - extension.size()), name_edges, name_edges);
    // No stem left to carry the extension: the extension alone would be a hidden name.
    if (stem.empty()) return trim(cut_utf8(name, max_download_name_bytes), name_edges, name_edges);
    return stem + extension;
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
    const std::string valid = utf8_replace_invalid(suggested);
    std::string cleaned;
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t start = at;
        const char32_t code = decode_utf8_at(valid, at).value_or(0xFFFD);  // always valid here
        if (is_replaced(code)) {
            cleaned += '_';
        } else if (!is_dropped(code)) {
            cleaned.append(valid, start, at - start);
        }
    }
    // Leading dots would hide the file; trailing dots and spaces vanish on Windows.
    std::string name = fit(trim(cleaned, name_edges, name_edges));
    if (name.empty() || name == "_") return "download";
    if (is_device_name(name)) name = fit("_" + name);
    return name;
}

std::string free_download_name(const std::string& name,
                               const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) return name;
    const std::size_t dot = name.rfind('.');
    // A long "extension" is part of the name, as when it is made safe.
    const bool has_extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    for (int n = 1; n <= 1000; ++n) {
        // The number takes room from the stem, not from the limit.
        const std::string number = " (" + std::to_string(n) + ")";
        const std::size_t room = max_download_name_bytes - std::min<std::size_t>(
                                                               max_download_name_bytes,
                                                               number.size() + extension.size());
        std::string candidate = trim(cut_utf8(stem, room), "", name_edges) + number + extension;
        if (!taken(candidate)) return candidate;
    }
    return {};
}

namespace {
constexpr std::string_view temporary_mark = ".plivora-";
constexpr std::string_view temporary_end = ".part";
constexpr std::size_t temporary_random = 6;
}  // namespace

std::string temporary_download_pattern(const std::string& target_name) {
    return "." + target_name + std::string(temporary_mark) +
           std::string(temporary_random, 'X') + std::string(temporary_end);
}

std::optional<std::string> leftover_download_owner(std::string_view file_name) {
    const std::size_t mark = file_name.rfind(temporary_mark);
    if (file_name.size() < 2 || file_name[0] != '.' || mark == std::string_view::npos ||
        mark < 2)
        return std::nullopt;
    const std::size_t random = mark + temporary_mark.size();
    const std::size_t end = random + temporary_random;
    if (file_name.size() < end + temporary_end.size() ||
        file_name.substr(end, temporary_end.size()) != temporary_end)
        return std::nullopt;
    for (std::size_t i = random; i < end; ++i) {
        const char c = file_name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    }
    const std::string_view rest = file_name.substr(end + temporary_end.size());
    // The engine's own file beside it: one more extension of letters.
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != '.') return std::nullopt;
        for (const char c : rest.substr(1)) {
            if (!(c >= 'a' && c <= 'z')) return std::nullopt;
        }
    }
    return std::string(file_name.substr(0, end + temporary_end.size()));
}

std::string download_notice_script(const std::optional<std::string>& saved_name) {
    const std::string literal =
        ascii_json_string(saved_name ? "Downloaded " + *saved_name : "Download failed");
    std::string_view function = page_texts::download_notice_js;
    while (!function.empty() && (function.back() == '\n' || function.back() == ' '))
        function.remove_suffix(1);
    return std::string(function) + "(" + literal + ");\n";
}

}  // namespace plivora
