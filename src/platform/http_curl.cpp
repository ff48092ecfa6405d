#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/http_client.h"

namespace plivora {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* handle = nullptr;
    const HttpBodySink* sink = nullptr;
    bool aborted = false;
    // The longest wait for data; libcurl's low-speed check cannot give this,
    // as it averages over several seconds and so lets a stall after the
    // first bytes run for seconds longer.
    Clock::duration idle_limit{};
    Clock::time_point last_data{};
    curl_off_t pretransfer_us = 0;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    transfer->last_data = Clock::now();
    if (!(*transfer->sink)(std::string_view(data, bytes))) {
        transfer->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

size_t note_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

// Called at least about once a second, also while nothing arrives.
int check_idle(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    curl_off_t pretransfer_us = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    // Zero while connecting (the connect time-out governs); it grows when a
    // request of the redirect chain goes out, whose wait starts then.
    if (pretransfer_us == 0 || pretransfer_us != transfer->pretransfer_us) {
        transfer->pretransfer_us = pretransfer_us;
        transfer->last_data = now;
        return 0;
    }
    return now - transfer->last_data > transfer->idle_limit ? 1 : 0;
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

        // At least 1 ms: libcurl reads a connect time-out of 0 as its default.
        const auto timeout = std::max(request.timeout, std::chrono::milliseconds(1));
        CURL* h = curl.get();
        Transfer transfer;
        transfer.handle = h;
        transfer.sink = &sink;
        transfer.idle_limit = timeout;
        transfer.last_data = Clock::now();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
        // A wait for data longer than the time-out ends the transfer, also
        // while waiting for the response headers.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_idle);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, note_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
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
