// The download time-out bounds each wait for data, not the whole transfer.
// These take more than 30 seconds by nature and carry the label "slow".
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/http_client.h"
#include "support/loopback.h"
#include "update/installer_download.h"
#include "update_fakes.h"

namespace plivora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends "MZ" and then, every `gap`, another KiB until `total` has passed;
// with `silent`, sends the first KiB and then nothing until the test ends.
class TricklingSite {
public:
    // Handlers are registered before start(), so the first request already finds them. With silent
    // set, gap has no effect, because the pause becomes one hour.
    TricklingSite(std::chrono::milliseconds gap, std::chrono::seconds total, bool silent) {
        m_server.server().Get(
            "/Setup.exe", [=, this](const httplib::Request&, httplib::Response& response) {
                response.set_chunked_content_provider(
                    "application/octet-stream", [=, this](std::size_t, httplib::DataSink& sink) {
                        // The clock for total starts when the body is first asked for, not when
                        // the site is built.
                        const auto end = Clock::now() + total;
                        std::string chunk = "MZ" + std::string(1022, 'x');
                        while (!m_stop) {
                            if (!sink.write(chunk.data(), chunk.size())) return false;
                            // Counted after a successful write, so sent() can be compared with the
                            // size of the file that arrives.
                            m_sent += chunk.size();
                            chunk.assign(1024, 'y');
                            // With a gap of 2 s and a total of 34 s, chunks go out at about 0, 2,
                            // 4 and so on up to 32 s; the pause after the 17th passes the end,
                            // which makes about 17 KiB.
                            const auto next = Clock::now() + (silent ? 1h : gap);
                            // Sleeping in 50 ms slices lets the loop notice m_stop soon, even
                            // inside the one-hour pause.
                            while (!m_stop && Clock::now() < next)
                                std::this_thread::sleep_for(50ms);
                            if (Clock::now() >= end) break;
                        }
                        // Ends the chunked body; without it the client could not tell a finished
                        // download from a stalled one.
                        sink.done();
                        return true;
                    });
            });
        m_server.start();
    }
    // Runs before any member is destroyed, so a body still pausing leaves its loop while the
    // server goes down.
    ~TricklingSite() { m_stop = true; }
    std::string url() const { return m_server.url("/Setup.exe"); }
    std::size_t sent() const { return m_sent.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_sent{0};
    // Declared last and so destroyed first, while the two atomics its handler uses still exist.
    test::LoopbackServer m_server;
};

TEST(SlowInstallerDownload, ASteadyDownloadLongerThanTheTimeOutSucceeds) {
    test::ScratchDir dir;
    TricklingSite site(2s, 34s, /*silent=*/false);
    test::FakeVerifier verifier(true);
    const InstallerDownload download{system_http_client(), verifier, "P", "UA", dir.path()};
    const auto start = Clock::now();
    const DownloadedInstaller result = _download_installer(download, site.url());
    const auto took = Clock::now() - start;
    ASSERT_TRUE(result.file) << result.error;
    // Proves that the transfer outlasted 30 s; a quick success would show nothing about the
    // time-out.
    EXPECT_GT(took, 30s);
    EXPECT_LT(took, 120s);
    EXPECT_EQ(std::filesystem::file_size(result.file->path()), site.sent());
}

TEST(SlowInstallerDownload, ADownloadThatGoesSilentFailsAndLeavesNoFile) {
    test::ScratchDir dir;
    TricklingSite site(0ms, 1h, /*silent=*/true);
    test::FakeVerifier verifier(true);
    const InstallerDownload download{system_http_client(), verifier, "P", "UA", dir.path()};
    const auto start = Clock::now();
    const DownloadedInstaller result = _download_installer(download, site.url());
    const auto took = Clock::now() - start;
    EXPECT_FALSE(result.file);
    // The lower bound rules out an early failure for some other reason, and the upper one a wait
    // for the hour-long pause.
    EXPECT_GT(took, 25s);
    EXPECT_LT(took, 90s);
    // Exactly the first chunk went out, so the download had begun with valid "MZ" bytes before it
    // failed.
    EXPECT_EQ(site.sent(), 1024u);
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace plivora
