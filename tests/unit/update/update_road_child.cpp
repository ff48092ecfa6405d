// The update road in a process of its own, for the test that watches it from
// outside: argv is the site URL, the state directory, the temporary folder,
// "window" or "no-window", and "running" or "exits-2" for the fake installer.
// Prints one line per event; the exit after a good start is the real one.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/host.h"
#include "platform/held_file.h"
#include "platform/http_client.h"
#include "platform/process_launcher.h"
#include "platform/signature_verifier.h"
#include "support/fake_host.h"
#include "update/updater.h"

namespace {

using namespace plivora;

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
}

// Set once the failure toast has been shown: the road is done.
std::mutex toast_mutex;
std::condition_variable toast_shown;
bool toasted = false;  // guarded by toast_mutex

class AcceptingVerifier final : public SignatureVerifier {
public:
    bool verify(const HeldFile&, std::string_view, Failure*) override { return true; }
};

// Starts nothing, but ends the process for real.
class ChildLauncher final : public ProcessLauncher {
public:
    explicit ChildLauncher(std::optional<int> code) : m_code(code) {}
    std::unique_ptr<LaunchedProcess> start(const HeldFile& program,
                                           const std::vector<std::string>&, Failure*) override {
        say("started " + program.path().string());
        return std::make_unique<Process>(m_code);
    }
    bool shell_open(const HeldFile&, Failure* failure) override {
        if (failure) *failure = {"shell", 0, "this launcher has no shell"};
        return false;
    }
    [[noreturn]] void exit_now(int code) override {
        system_process_launcher().exit_now(code);
        std::abort();  // not reached: the real exit does not return
    }

private:
    class Process final : public LaunchedProcess {
    public:
        explicit Process(std::optional<int> code) : m_code(code) {}
        std::optional<int> exit_code() override { return m_code; }

    private:
        std::optional<int> m_code;
    };
    std::optional<int> m_code;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 64;
    const std::string site = argv[1];
    const std::filesystem::path state_dir = argv[2];
    const std::filesystem::path temp_dir = argv[3];
    const bool with_window = std::strcmp(argv[4], "window") == 0;
    const std::optional<int> code =
        std::strcmp(argv[5], "exits-2") == 0 ? std::optional<int>(2) : std::nullopt;

    test::FakeHost host;
    if (with_window) {
        host.add_window(std::nullopt)->on_script([](const std::string& script) {
            const bool toast = script.find("Update installer failed") != std::string::npos;
            say(toast ? "script failed-toast" : "script notice");
            if (toast) {
                const std::lock_guard lock(toast_mutex);
                toasted = true;
                toast_shown.notify_all();
            }
        });
    }
    AcceptingVerifier verifier;
    ChildLauncher launcher(code);
    UpdateSettings settings;
    settings.app_version = "1.0.5";
    settings.user_agent = "PlivoraDesktop-test/1.0.5";
    settings.update_state_path = state_dir / "update_state.json";
    settings.app_state_dir = state_dir;
    settings.temp_dir = temp_dir;
    settings.publisher = "Plivora Test Publisher";
    settings.site_url = [site] { return site; };
    settings.now_seconds = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    };
    Updater updater(UpdateSeams{host, system_http_client(), verifier, launcher}, settings);
    // Two page loads; the second finds the check started.
    updater._start_update_check_once();
    updater._start_update_check_once();
    // The event loop: the program goes on until something ends it. After a
    // toast the road is done; a good start's exit would come 1 s after its
    // judgement, so 3 s more show that none comes.
    {
        std::unique_lock lock(toast_mutex);
        toast_shown.wait_for(lock, std::chrono::seconds(10), [] { return toasted; });
    }
    std::this_thread::sleep_for(std::chrono::seconds(toasted ? 3 : 0));
    say("went on");
    return 7;
}
