// URL work done by the platform's URL library (GLib's GUri, or the
// Windows URI API), so that no hand-written parser decides what is fetched.
//
// Thread safety: both functions may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivora {

// `reference` resolved against the absolute URL `base` by the rules of
// RFC 3986 (an absolute reference stands for itself); empty when either
// cannot be parsed.
std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference);

// What decides a URL's origin: the scheme and host in lower case, and the
// port as written (-1 when the URL names none). A URL without an authority
// (mailto:, about:blank) has an empty host. Empty when it cannot be parsed.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = -1;
};
std::optional<UrlParts> url_parts(std::string_view url);

// The path of an absolute URL, without its query and fragment; empty when the
// URL cannot be parsed.
std::optional<std::string> url_path(std::string_view url);

}  // namespace plivora
