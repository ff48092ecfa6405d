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

// The path of an absolute URL, without its query and fragment; empty when the
// URL cannot be parsed.
std::optional<std::string> url_path(std::string_view url);

}  // namespace plivora
