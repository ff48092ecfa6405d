// Choosing the site that answers: the reachability probe and the selection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plivora {

class HttpClient;

struct SiteChoice {
    std::string url;
    bool reachable = false;
};

// True when the site's version endpoint, or else its root, answers 2xx.
bool _is_remote_reachable(HttpClient& http, std::string_view base_url, int timeout_seconds = 6);

// Probes the candidates in order; the first that answers becomes the current
// site URL. With none answering, the first candidate does, with false.
SiteChoice _select_remote_url(HttpClient& http, int timeout_seconds = 6);
// The same over a given candidate list (never empty).
SiteChoice _select_remote_url_from(HttpClient& http, const std::vector<std::string>& candidates,
                                   int timeout_seconds);

}  // namespace plivora
