// The version endpoint's answer through the real update check, with a fake
// HTTP client. An input that begins with 0x02 carries a stored update state
// up to its first blank line; the rest is the answer's body.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "support/fake_http_client.h"
#include "unit/update/update_fakes.h"
#include "update/download_url.h"
#include "update/update_road.h"
#include "update/version.h"

using namespace plivora;

namespace {

constexpr const char* SITE = "https://site.test/app/";
// SITE with the endpoint's path added, spelled out in full, so a change to one needs the same
// change in the other.
constexpr const char* ENDPOINT = "https://site.test/app/api/desktop_version";

// On tmpfs where there is one: the check may rewrite the state file.
std::filesystem::path state_dir() {
    // Built on the first call and kept for the life of the process. The process id in the name
    // keeps fuzzers running side by side out of each other's state.
    static const std::filesystem::path dir = [] {
        std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        auto path = base / ("plivora-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    const auto state_path = state_dir() / "update_state.json";
    std::error_code ignored;
    // A state left by the previous input would make the result depend on run order. The error code
    // keeps a failed removal from throwing.
    std::filesystem::remove(state_path, ignored);
    if (input.starts_with('\x02')) {
        const std::size_t end = input.find("\n\n");
        // For "\x02{}\n\nabc" end is 3: the state is "{}" and the body "abc". With no blank line
        // the state file is written empty and the body is empty too.
        const std::string_view stored =
            input.substr(1, end == std::string_view::npos ? 0 : end - 1);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the check runs.
        std::ofstream(state_path, std::ios::binary)
            .write(stored.data(), static_cast<std::streamsize>(stored.size()));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 2);
    }

    test::FakeHttpClient http;
    // Expanded only after the state is cut off, so a body can nest deeply behind a stored state as
    // well.
    http.answer(ENDPOINT, {200, fuzz::expand_nesting(input)});
    test::FakeHost host{test::FakeHost::one_window};
    test::FakeVerifier verifier{false};
    test::FakeLauncher launcher{test::FakeStart::running};
    UpdateSettings settings;
    settings.app_version = "1.0.5";
    settings.user_agent = "fuzz";
    settings.update_state_path = state_path;
    settings.app_state_dir = state_dir();
    settings.site_url = [] { return std::string(SITE); };
    // A fixed clock lets a failing input replay the same way.
    settings.now_seconds = [] { return std::int64_t{1700000000}; };
    auto road = std::make_shared<UpdateRoad>(UpdateSeams{host, http, verifier, launcher}, settings);

    if (const std::optional<UpdateOffer> offer = road->find_offer()) {
        // The literal must stay equal to settings.app_version above.
        if (!_is_remote_newer(offer->version, "1.0.5")) std::abort();
        if (!has_url_scheme(offer->download_url) || !is_exe_url(offer->download_url)) std::abort();
    }
    road->close();
    return 0;
}
