// The rules a download URL must meet before anything is downloaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivora {

// True when `text` begins with an RFC 3986 scheme: a letter, then letters,
// digits, "+", "-" or ".", then ":".
bool has_url_scheme(std::string_view text);

// A download URL from the site's answer: kept when it has a scheme, else
// resolved against the site URL as an RFC 3986 relative reference. Empty when
// the URL library cannot make sense of it.
std::optional<std::string> resolve_download_url(std::string_view site_url,
                                                std::string_view download_url);

// True when the URL's path, without query, fragment and ";" parameters of its
// last segment and lower-cased, ends in ".exe".
bool is_exe_url(std::string_view url);

}  // namespace plivora
