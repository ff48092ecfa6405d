// Download-URL resolution and acceptance. Input: the site URL, a line break,
// the download URL; a first byte below '0' picks one of the usual site URLs.
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "update/download_url.h"

using namespace plivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    std::string site;
    std::string_view download;
    static const char* const sites[] = {"https://plivora.test/", "http://127.0.0.1:47811/",
                                        "https://site.test/app/", "http://[::1]:8080/a/b/"};
    if (!input.empty() && static_cast<unsigned char>(input[0]) < '0') {
        site = sites[static_cast<unsigned char>(input[0]) % 4];
        download = input.substr(1);
    } else {
        const auto [s, d] = fuzz::split(input);
        site = s;
        download = d;
    }
    const bool absolute = has_url_scheme(download);
    const std::optional<std::string> resolved = resolve_download_url(site, download);
    if (resolved) {
        if (!has_url_scheme(*resolved)) std::abort();
        if (absolute && *resolved != download) std::abort();
        (void)is_exe_url(*resolved);
    }
    (void)is_exe_url(download);
    return 0;
}
