// The update road of one process, run on the update thread: the version
// check with its cooldown, then the download, the notice, the recorded
// attempt, the installer's start and the exit.
//
// Thread safety: run() is called on one thread; close() from any thread. After
// close() the road touches the host no more and ends at its next step, so the
// object that owns the host may go away without waiting for a download. The
// host is used under the road's lock, which relies on the host's operations
// returning at once (they post to the UI thread). The HTTP client, verifier
// and launcher must outlive the road: the system ones live until exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/held_file.h"

namespace plivora {

class Host;
class HttpClient;
class SignatureVerifier;
class ProcessLauncher;

inline constexpr std::string_view VERSION_ENDPOINT_PATH = "/api/desktop_version";
inline constexpr std::chrono::seconds VERSION_REQUEST_TIMEOUT{6};
inline constexpr std::string_view INSTALLER_LOG_NAME = "Plivora-Update.log";

// The switches of an unattended installer run, after the installer's path.
std::vector<std::string> installer_arguments(const std::filesystem::path& log_path);

struct UpdateTimings {
    std::chrono::milliseconds notice_pause{2000};  // notice shown, then record and start
    std::chrono::milliseconds start_judgement{1000};
    std::chrono::milliseconds exit_delay{1000};  // good start to process end
};

struct UpdateSettings {
    std::string app_version;  // APP_VERSION
    std::string user_agent;   // USER_AGENT
    std::filesystem::path update_state_path;
    std::filesystem::path app_state_dir;
    std::optional<std::filesystem::path> temp_dir;
    std::string publisher;  // UPDATE_PUBLISHER
    // The current site URL, read once when the check begins.
    std::function<std::string()> site_url;
    // Whole seconds since the Unix epoch.
    std::function<std::int64_t()> now_seconds;
    UpdateTimings timings;
};

struct UpdateSeams {
    Host& host;
    HttpClient& http;
    SignatureVerifier& verifier;
    ProcessLauncher& launcher;
};

// What the check hands to the installer hand-over.
struct UpdateOffer {
    std::string download_url;  // absolute
    std::string version;       // the offered version text
};

// How the installer's start went, and why it failed when it did.
struct InstallerStart {
    bool started = false;
    // The launcher's reason for not starting it, then the shell's for
    // refusing it; each empty where its step went well or was not taken.
    std::optional<Failure> start_failure = std::nullopt;
    std::optional<Failure> shell_failure = std::nullopt;
    // The code it had ended with at the judgement; empty while it ran.
    std::optional<int> exit_code = std::nullopt;
};

// Starts the held installer with its switches and judges the start after
// `judgement`: ended with a non-zero code is a failure; still running or ended
// with 0 is a start. When it cannot be started, the shell's default action is
// tried.
InstallerStart _launch_installer(ProcessLauncher& launcher, const HeldFile& installer,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds judgement);

// Where a hand-over ended and why. The program keeps it nowhere (it writes
// no log); tests read it.
struct HandOverResult {
    // Why the download failed, as the download told it.
    std::string download_error;
    std::optional<Failure> download_cause = std::nullopt;
    // The start, when the road got that far.
    std::optional<InstallerStart> start = std::nullopt;
};

class UpdateRoad : public std::enable_shared_from_this<UpdateRoad> {
public:
    UpdateRoad(UpdateSeams seams, UpdateSettings settings);

    // The body of the update thread: the check, then the hand-over when an
    // update is due. Where no installer can be verified, the check only tells
    // the user of a newer version (announce_newer_version) and downloads
    // nothing.
    void _check_for_updates();

    // The check: what to install, or empty when the check ends here. Writes
    // the state file only to clear a stored target.
    std::optional<UpdateOffer> find_offer();

    // Download, notice, pause, record, start; after a good start a timer ends
    // the process.
    HandOverResult hand_over(const UpdateOffer& offer);

    // The check where no installer can be started: a version newer than the
    // running one and than the last one told about is shown in the page once,
    // and remembered in the state file. Returns the version told about, or
    // empty. No cooldown applies and no installer is named or fetched.
    std::optional<std::string> announce_newer_version();

    // Stops all further use of the host and abandons a running download.
    void close();
    bool is_open() const;

private:
    struct VersionAnswer;
    // The version request and its answer, an object; empty when the check
    // ends there.
    std::optional<VersionAnswer> ask_site();
    // Step 6 of the check: nothing newer is offered.
    void clear_stored_target();

    // Runs `script` in the first window, if there is one and the road is open;
    // true when the host took it.
    bool run_in_page(const std::string& script);

    UpdateSeams m_seams;
    UpdateSettings m_settings;
    mutable std::mutex m_mutex;  // guards m_open, and is held while the host is used
    bool m_open = true;
};

}  // namespace plivora
