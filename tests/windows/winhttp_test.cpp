// The HttpClient contract for WinHTTP, against the Linux client tests' loopback
// servers run natively beside Wine (native/loopback_sites.cpp).
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/http_client.h"
#include "win_test_support.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;
using test::host_path;

struct Ports {
    int plain = 0;
    int silent = 0;
    int refused = 0;
    int untrusted = 0;
    int trusted = 0;
};

// Starts the native servers (a Linux program, which Wine runs as such); they
// end when the destructor leaves their stop file.
class LoopbackSites {
public:
    LoopbackSites() {
        const std::string unix_ports = std::string(PLIVORA_WINDOWS_TEST_DIR) + "/ports-" +
                                       std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(GetTickCount64());
        m_stop_file = host_path(unix_ports + ".stop");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const std::filesystem::path program = host_path(PLIVORA_LOOPBACK_SITES);
        std::wstring command = L"loopback_sites " + std::wstring(unix_ports.begin(), unix_ports.end());
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &info))
            return;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        const auto ports_file = host_path(unix_ports);
        for (int i = 0; i < 200 && !std::filesystem::exists(ports_file); ++i)
            std::this_thread::sleep_for(50ms);
        std::istringstream in(test::read_file(ports_file));
        in >> m_ports.plain >> m_ports.silent >> m_ports.refused >> m_ports.untrusted >>
            m_ports.trusted;
        std::error_code ec;
        std::filesystem::remove(ports_file, ec);
    }
    ~LoopbackSites() { std::ofstream(m_stop_file) << "stop"; }
    const Ports& ports() const { return m_ports; }

private:
    std::filesystem::path m_stop_file;
    Ports m_ports;
};

LoopbackSites* sites = nullptr;

class WinHttp : public testing::Test {
protected:
    static void SetUpTestSuite() { sites = new LoopbackSites(); }
    static void TearDownTestSuite() {
        delete sites;
        sites = nullptr;
    }
    void SetUp() override { ASSERT_NE(sites->ports().plain, 0) << "loopback sites did not start"; }

    static std::string url(int port, const std::string& path, const char* scheme = "http",
                           const char* host = "127.0.0.1") {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }
};

struct Fetched {
    HttpResult result;
    std::string body;
    int chunks = 0;
    size_t largest_chunk = 0;
};

Fetched fetch(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "PlivoraTest/1.0 (winhttp)"},
                       {"Accept", "application/json"},
                       {"X-Plivora-Probe", "same on every hop"}};
    request.timeout = timeout;
    Fetched fetched;
    fetched.result = system_http_client().get(request, [&fetched](std::string_view chunk) {
        fetched.body += chunk;
        ++fetched.chunks;
        fetched.largest_chunk = std::max(fetched.largest_chunk, chunk.size());
        return true;
    });
    return fetched;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(WinHttp, ReportsTheFinalStatusAndTheWholeBody) {
    const Fetched ok = fetch(url(sites->ports().plain, "/ok"));
    EXPECT_TRUE(ok.result.is_success());
    EXPECT_EQ(ok.result.status, 200);
    EXPECT_EQ(ok.body, "hello");
    for (int status : {404, 503}) {
        const Fetched failed = fetch(url(sites->ports().plain, "/status/" + std::to_string(status)));
        EXPECT_TRUE(failed.result.completed);
        EXPECT_EQ(failed.result.status, status);
        EXPECT_FALSE(failed.result.is_success());
    }
}

TEST_F(WinHttp, FollowsRedirectsAndResendsTheHeadersOnEveryHop) {
    const Fetched fetched = fetch(url(sites->ports().plain, "/redirect/1"));
    EXPECT_TRUE(fetched.result.is_success());
    EXPECT_EQ(fetched.body, "PlivoraTest/1.0 (winhttp)\napplication/json\nsame on every hop");
    EXPECT_FALSE(fetch(url(sites->ports().plain, "/loop")).result.is_success());
}

TEST_F(WinHttp, StreamsALargeBodyInChunksOfAtMost256KiB) {
    const Fetched fetched = fetch(url(sites->ports().plain, "/large"));
    ASSERT_TRUE(fetched.result.is_success());
    ASSERT_EQ(fetched.body.size(), size_t{3} << 20);
    EXPECT_GT(fetched.chunks, 1);
    EXPECT_LE(fetched.largest_chunk, size_t{256} << 10);
    for (size_t i = 0; i < fetched.body.size(); i += 4099)
        ASSERT_EQ(fetched.body[i], static_cast<char>('a' + i % 26)) << i;
}

TEST_F(WinHttp, ASinkThatRefusesAChunkAbortsTheTransfer) {
    HttpRequest request;
    request.url = url(sites->ports().plain, "/large");
    const HttpResult result = system_http_client().get(request, [](std::string_view) { return false; });
    EXPECT_FALSE(result.completed);
}

TEST_F(WinHttp, ASilentServerOrAStalledBodyEndsAfterTheTimeOut) {
    for (const std::string& target :
         {url(sites->ports().silent, "/"), url(sites->ports().plain, "/stall")}) {
        SCOPED_TRACE(target);
        const auto start = std::chrono::steady_clock::now();
        const Fetched fetched = fetch(target, 2s);
        EXPECT_FALSE(fetched.result.completed);
        EXPECT_LT(seconds_since(start), 8.0);
    }
}

TEST_F(WinHttp, ARefusedConnectionOrAnUnusableUrlFailsWithoutAStatus) {
    for (const std::string& target :
         {url(sites->ports().refused, "/"), std::string("ftp://127.0.0.1/"),
          std::string("not a url"), std::string()}) {
        SCOPED_TRACE(target);
        const auto start = std::chrono::steady_clock::now();
        const Fetched fetched = fetch(target);
        EXPECT_FALSE(fetched.result.completed);
        EXPECT_EQ(fetched.result.status, 0);
        EXPECT_LT(seconds_since(start), 6.0);
    }
}

TEST_F(WinHttp, RejectsASelfSignedCertificate) {
    const Fetched fetched = fetch(url(sites->ports().untrusted, "/ok", "https", "localhost"));
    EXPECT_FALSE(fetched.result.completed);
    EXPECT_EQ(fetched.body, "");
}

TEST_F(WinHttp, AcceptsTheCertificateOnceItsRootIsTrusted) {
    const std::string der = test::read_file(host_path(PLIVORA_FIXTURES_DIR) /
                                            "tls-trusted" / "cert.der");
    ASSERT_FALSE(der.empty());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
    // By host name: Wine does not match certificates to IP addresses.
    const Fetched fetched = fetch(url(sites->ports().trusted, "/ok", "https", "localhost"));
    EXPECT_TRUE(fetched.result.is_success());
    EXPECT_EQ(fetched.body, "hello");
}

}  // namespace
}  // namespace plivora
