#include "platform/url.h"

#include <glib.h>

#include <memory>

namespace plivora {
namespace {

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

// %-escapes are kept as written, not decoded and encoded again; strict
// parsing, as a relaxed one would guess at what a broken URL meant.
constexpr GUriFlags parse_flags = G_URI_FLAGS_ENCODED;

// GUri takes (and %-decodes into) hosts with spaces or control characters;
// a URL naming one is unusable, and must not be handed on as if it were.
bool has_sound_host(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    if (!host) return true;
    for (const char* c = host; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte == 0x7f) return false;
    }
    return true;
}

// Web URLs without a host (a bare "https://") name nothing.
bool needs_host(GUri* uri) {
    const std::string_view scheme = g_uri_get_scheme(uri);
    return scheme == "http" || scheme == "https";
}

bool is_usable(GUri* uri) {
    if (!has_sound_host(uri)) return false;
    const char* host = g_uri_get_host(uri);
    return !needs_host(uri) || (host && *host);
}

Uri parse(GUri* base, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return nullptr;
    const std::string terminated(text);
    Uri uri(base ? g_uri_parse_relative(base, terminated.c_str(), parse_flags, nullptr)
                 : g_uri_parse(terminated.c_str(), parse_flags, nullptr));
    if (!uri || !is_usable(uri.get())) return nullptr;
    return uri;
}

}  // namespace

std::optional<std::string> resolve_url_reference(std::string_view base,
                                                 std::string_view reference) {
    const Uri base_uri = parse(nullptr, base);
    if (!base_uri) return std::nullopt;
    const Uri resolved = parse(base_uri.get(), reference);
    if (!resolved) return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> text(g_uri_to_string(resolved.get()), g_free);
    if (!text) return std::nullopt;
    return std::string(text.get());
}

std::optional<std::string> url_path(std::string_view url) {
    const Uri uri = parse(nullptr, url);
    if (!uri) return std::nullopt;
    const std::string path = g_uri_get_path(uri.get());
    // An authority with an empty path stands for the root, as in a request line.
    if (path.empty() && g_uri_get_host(uri.get())) return std::string("/");
    return path;
}

}  // namespace plivora
