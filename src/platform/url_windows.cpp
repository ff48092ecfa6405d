#include <urlmon.h>
#include <windows.h>

#include "platform/url.h"
#include "platform/win32_util.h"

namespace plivora {
namespace {

// Owns one IUri.
struct UriRef {
    IUri* uri = nullptr;
    UriRef() = default;
    UriRef(const UriRef&) = delete;
    UriRef& operator=(const UriRef&) = delete;
    ~UriRef() {
        if (uri) uri->Release();
    }
};

bool create(std::string_view text, UriRef& out) {
    if (text.find('\0') != std::string_view::npos) return false;
    const std::wstring wide = win32::widen(text);
    return SUCCEEDED(CreateUri(wide.c_str(), Uri_CREATE_CANONICALIZE, 0, &out.uri)) && out.uri;
}

std::optional<std::string> take(BSTR text) {
    if (!text) return std::nullopt;
    std::string result = win32::narrow(std::wstring_view(text, SysStringLen(text)));
    SysFreeString(text);
    return result;
}

}  // namespace

std::optional<std::string> resolve_url_reference(std::string_view base,
                                                 std::string_view reference) {
    UriRef base_uri;
    if (!create(base, base_uri)) return std::nullopt;
    if (reference.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring wide = win32::widen(reference);
    // RFC 3986 resolution of a relative reference against the base.
    UriRef combined;
    if (FAILED(CoInternetCombineUrlEx(base_uri.uri, wide.c_str(), 0, &combined.uri, 0)) ||
        !combined.uri)
        return std::nullopt;
    BSTR text = nullptr;
    if (FAILED(combined.uri->GetAbsoluteUri(&text))) return std::nullopt;
    return take(text);
}

std::optional<UrlParts> url_parts(std::string_view url) {
    UriRef uri;
    if (!create(url, uri)) return std::nullopt;
    UrlParts parts;
    BSTR text = nullptr;
    // Canonicalised: scheme and host come in lower case.
    if (FAILED(uri.uri->GetSchemeName(&text))) return std::nullopt;
    parts.scheme = take(text).value_or("");
    text = nullptr;
    if (SUCCEEDED(uri.uri->GetHost(&text))) parts.host = take(text).value_or("");
    BOOL has_port = FALSE;
    DWORD port = 0;
    // GetPort gives the scheme's default when the URL names none.
    if (SUCCEEDED(uri.uri->HasProperty(Uri_PROPERTY_PORT, &has_port)) && has_port &&
        SUCCEEDED(uri.uri->GetPort(&port)))
        parts.port = static_cast<int>(port);
    return parts;
}

std::optional<std::string> url_path(std::string_view url) {
    UriRef uri;
    if (!create(url, uri)) return std::nullopt;
    BSTR text = nullptr;
    if (FAILED(uri.uri->GetPath(&text))) return std::nullopt;
    return take(text);
}

}  // namespace plivora
