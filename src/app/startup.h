// Start-up: the entry steps that bring the program up, and the page-loaded
// handler through which the page script, the update check and a saved
// maximized state reach the window.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "app/config.h"
#include "app/host.h"
#include "window/window_state.h"

namespace plivora {

class HttpClient;
class Monitors;
class PageLoads;
class Updater;
class WindowApi;

// The operating-system services start-up hands to the rest of the program.
struct StartupSeams {
    Host& host;
    Monitors& monitors;
    HttpClient& http;
    const Environment& env;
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

// Loads the configuration, gives the host its settings and runs start-up;
// ends the process with its exit code once the event loop has returned.
[[noreturn]] void desktop_app(Host& host, Monitors& monitors);

}  // namespace plivora
