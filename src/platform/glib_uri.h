// GUri parsing shared by the Linux HTTP client and URL functions.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

namespace plivora {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

// GUri takes (and %-decodes into) hosts with spaces or control characters;
// a URL naming one is unusable, and must never reach a Host line or a
// resolver. A URL without a host passes.
inline bool has_sound_host(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    if (!host) return true;
    for (const char* c = host; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// `text` parsed with `flags`, against `base` when there is one; null when it
// does not parse or names an unsound host.
inline Uri parse_uri(GUri* base, std::string_view text, GUriFlags flags) {
    if (text.find('\0') != std::string_view::npos) return nullptr;
    const std::string terminated(text);
    Uri uri(base ? g_uri_parse_relative(base, terminated.c_str(), flags, nullptr)
                 : g_uri_parse(terminated.c_str(), flags, nullptr));
    if (!uri || !has_sound_host(uri.get())) return nullptr;
    return uri;
}

}  // namespace plivora
