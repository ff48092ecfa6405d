// Start-up: the entry steps that bring the program up, and the page-loaded
// handler through which the page script, the update check and a saved
// maximized state reach the window.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/host.h"
#include "window/window_state.h"

namespace plivora {

class HttpClient;
class Monitors;
class PageLoads;
class ProcessLauncher;
class SignatureVerifier;
class Updater;
class WindowApi;

// The operating-system services start-up hands to the rest of the program.
// Only the program's entry (desktop_app) fetches the real ones.
struct StartupSeams {
    Host& host;
    Monitors& monitors;
    HttpClient& http;
    const Environment& env;
    SignatureVerifier& verifier;
    ProcessLauncher& launcher;
    // Claims the web storage directory for this process for as long as it
    // runs; false when another copy of the program holds it.
    std::function<bool(const std::filesystem::path& web_storage_dir)> claim_single_instance;
    // Makes the process DPI aware (_enable_windows_dpi_awareness).
    std::function<void()> enable_dpi_awareness;
    // Moves the process to a neutral working directory (its state folder),
    // so that neither it nor what it starts holds the folder it was started
    // from; empty: stays where it is.
    std::function<void(const std::filesystem::path& state_dir)> enter_working_directory;
    // Called once the window has gone, before the host waits for its helper
    // processes: this copy stops answering other starts, which then wait for
    // it to end instead of asking a window that is gone to show itself.
    std::function<void()> at_loop_end;
};

class Startup {
public:
    Startup(StartupSeams seams, AppConfig config);
    ~Startup();

    // The entry steps; returns the process's exit code once the event loop
    // has returned.
    int run();

    // The page-loaded handler: the page script (unless the document already
    // got it when it became ready), the update check, the first-load maximize.
    void on_loaded(bool inject = true);

    // Builds the window options from the saved state.
    static WindowOptions window_options(const SavedWindowState& saved);

    // How many update checks the page-loaded handlers have started this run.
    int _update_checks_started();

private:
    std::shared_ptr<Window> _create_window(const WindowOptions& options, bool site_answered,
                                           const std::string& site_url);
    bool _inject_desktop_bar(Window& window);

    StartupSeams m_seams;
    AppConfig m_config;
    std::unique_ptr<WindowApi> m_api;
    std::shared_ptr<Window> m_window;
    std::unique_ptr<PageLoads> m_page_loads;
    bool m_start_maximized = false;
    // Only the page-loaded handler touches it, but the host may run two
    // handlers back to back on different threads.
    std::atomic<bool> m_first_load{true};
    // Last, so that it is closed first: the update road then leaves the host alone.
    std::unique_ptr<Updater> m_updater;
};

// Loads the configuration, claims the single instance (a second copy ends at
// once with 0, probing nothing), gives the host its settings and runs
// start-up. `at_end` gets the exit code once the event loop has returned,
// while everything start-up made is still alive; the code is also returned.
int run_desktop_app(const StartupSeams& seams, const std::function<void(int code)>& at_end);

// The program's entry: runs the program on the system's seams and ends the
// process with its exit code. `launch_token` is the desktop's token of this start
// (XDG activation or startup notification), read before the host's toolkit takes it
// out of the environment; a second start hands it to the running one.
[[noreturn]] void desktop_app(Host& host, Monitors& monitors, const std::string& launch_token = {});

}  // namespace plivora
