#include "update/notices.h"

#include "core/json_string.h"
#include "core/text.h"

namespace plivora {

std::string escape_notice_text(std::string_view text) {
    const std::string valid = utf8_replace_invalid(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // U+2028 and U+2029 end a line in older script engines.
                if (valid.compare(i, 3, "\xE2\x80\xA8") == 0 ||
                    valid.compare(i, 3, "\xE2\x80\xA9") == 0) {
                    out += valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

namespace {

std::string_view function_text(std::string_view function) {
    while (!function.empty() && (function.back() == '\n' || function.back() == ' '))
        function.remove_suffix(1);
    return function;
}

}  // namespace

std::string _UPDATE_AVAILABLE_JS(std::string_view offered_version) {
    return std::string(function_text(page_texts::update_available_js)) + "(" +
           ascii_json_string("Plivora Desktop " + std::string(offered_version) + " is available") +
           ");\n";
}

std::string _UPDATE_NOTICE_JS(std::string_view app_version, std::string_view offered_version) {
    std::string_view function = page_texts::update_notice_js;
    while (!function.empty() && (function.back() == '\n' || function.back() == ' '))
        function.remove_suffix(1);
    return std::string(function) + "('" + escape_notice_text(app_version) + "', '" +
           escape_notice_text(offered_version) + "');\n";
}

}  // namespace plivora
