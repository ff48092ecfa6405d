// Site URLs: normalisation, the candidate list and the process-wide current
// site URL.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plivora {

// "https://" put in front unless the text has an http(s) scheme, "/" at the
// end; "" for an absent or blank text.
std::string _normalize_remote_url(std::optional<std::string_view> value);

// REMOTE_URL_CANDIDATES normalised, unique without regard to case; never empty.
std::vector<std::string> _remote_url_candidates();
std::vector<std::string> remote_url_candidates_from(std::span<const std::string_view> configured,
                                                    std::string_view fallback);

// The current site URL; the first candidate when none was set yet. Each read
// and write is whole, from any thread.
std::string _current_remote_url();
void _set_current_remote_url(std::string_view url);

}  // namespace plivora
