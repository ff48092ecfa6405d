#include "platform/url.h"

#include <curl/curl.h>

#include <memory>

namespace plivora {
namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Unknown schemes are kept: whether a scheme can be fetched is the HTTP
// client's decision, not the parser's.
constexpr unsigned PARSE_FLAGS = CURLU_NON_SUPPORT_SCHEME;

bool set_url(CURLU* handle, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    const std::string terminated(text);
    return curl_url_set(handle, CURLUPART_URL, terminated.c_str(), PARSE_FLAGS) == CURLUE_OK;
}

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

}  // namespace

std::optional<std::string> resolve_url_reference(std::string_view base,
                                                 std::string_view reference) {
    UrlHandle handle(curl_url());
    if (!handle || !set_url(handle.get(), base)) return std::nullopt;
    // With a URL already set, a relative one is resolved against it.
    if (!set_url(handle.get(), reference)) return std::nullopt;
    return get_part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> url_path(std::string_view url) {
    UrlHandle handle(curl_url());
    if (!handle || !set_url(handle.get(), url)) return std::nullopt;
    return get_part(handle.get(), CURLUPART_PATH);
}

}  // namespace plivora
