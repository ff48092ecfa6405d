#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/http_client.h"

namespace plivora {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    const HttpBodySink* sink = nullptr;
    bool aborted = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (!(*transfer->sink)(std::string_view(data, bytes))) {
        transfer->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    HttpResult get(const HttpRequest& request, const HttpBodySink& sink) override {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return {};
        std::unique_ptr<curl_slist, SlistDeleter> headers;
        for (const auto& [name, value] : request.headers) {
            const std::string line = name + ": " + value;
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (!grown) return {};
            headers.release();
            headers.reset(grown);
        }

        // Whole seconds, at least one: libcurl's stall detection counts seconds.
        const long timeout_s = std::max<long>(
            1, static_cast<long>((request.timeout.count() + 999) / 1000));
        Transfer transfer{&sink};
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
        // A wait for data longer than the time-out ends the transfer, also
        // while waiting for the response headers.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout_s);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

        const CURLcode code = curl_easy_perform(h);
        HttpResult result;
        long status = 0;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) result.status = status;
        result.completed = code == CURLE_OK && !transfer.aborted && result.status != 0;
        return result;
    }
};

}  // namespace

HttpClient& system_http_client() {
    static CurlHttpClient client;
    return client;
}

}  // namespace plivora
