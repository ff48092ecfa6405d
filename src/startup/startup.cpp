#include "startup/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "connection/offline_page.h"
#include "connection/site_selection.h"
#include "page_texts.h"
#include "platform/dpi.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/instance_wake.h"
#include "platform/process_launcher.h"
#include "platform/signature_verifier.h"
#include "platform/single_instance.h"
#include "platform/working_directory.h"
#include "startup/instance_claim.h"
#include "startup/page_loads.h"
#include "update/updater.h"
#include "web/navigation_policy.h"
#include "window/placement.h"
#include "window/window_api.h"

namespace plivora {

Startup::Startup(StartupSeams seams, AppConfig config)
    : m_seams(seams), m_config(std::move(config)) {
    m_updater = std::make_unique<Updater>(
        UpdateSeams{m_seams.host, m_seams.http, m_seams.verifier, m_seams.launcher},
        update_settings_from(m_config, m_seams.env, build::update_publisher));
}

Startup::~Startup() = default;

WindowOptions Startup::window_options(const SavedWindowState& saved) {
    WindowOptions options;
    options.title = std::string(WINDOW_TITLE);
    options.width = std::max(MIN_WINDOW_WIDTH, saved.width != 0 ? saved.width : DEFAULT_WINDOW_WIDTH);
    options.height =
        std::max(MIN_WINDOW_HEIGHT, saved.height != 0 ? saved.height : DEFAULT_WINDOW_HEIGHT);
    options.min_width = MIN_WINDOW_WIDTH;
    options.min_height = MIN_WINDOW_HEIGHT;
    options.frameless = true;
    options.host_dragging = false;
    options.x = saved.x;
    options.y = saved.y;
    // The page script's own rules, so that the page is laid out and painted with
    // them from the start; the script's style element then changes nothing.
    options.early_style_sheet = std::string(page_texts::desktop_bar_css);
    return options;
}

int Startup::run() {
    if (m_seams.enable_dpi_awareness) m_seams.enable_dpi_awareness();
    const SavedWindowState saved = _load_window_state(m_config.window_state_path);
    m_api = std::make_unique<WindowApi>(m_seams.host, m_seams.monitors, m_seams.http,
                                        m_config.window_state_path, m_config.app_state_dir);
    const std::string storage_dir = m_config.web_storage_dir.string();
    _ensure_state_dir(m_config.app_state_dir);

    WindowOptions options = window_options(saved);
    // A position on a monitor that is gone would open the frameless window
    // where it can be neither seen nor grabbed: the host places it instead.
    if (!saved_position_is_reachable(saved, m_seams.monitors)) {
        options.x.reset();
        options.y.reset();
    }
    // A size larger than the monitor would put the header's buttons off it for good: every
    // save would write the same size back.
    const OpeningGeometry fitted =
        fit_to_work_area({options.x, options.y, options.width, options.height}, m_seams.monitors,
                         options.min_width, options.min_height);
    options.x = fitted.x;
    options.y = fitted.y;
    options.width = fitted.width;
    options.height = fitted.height;
    options.bridge_protocol = m_api->bridge();
    options.navigation = std::make_shared<const NavigationPolicy>(NavigationPolicy::for_this_build());
    options.on_close_request = m_api->close_request_handler();

    const SiteChoice site = _select_remote_url(m_seams.http, STARTUP_PROBE_TIMEOUT_SECONDS);
    m_window = _create_window(options, site.reachable, site.url);
    if (!m_window) return 1;

    m_start_maximized = saved.maximized;
    m_first_load = true;
    PageLoadSteps steps;
    steps.inject_script = [this] { return _inject_desktop_bar(*m_window); };
    steps.after_load = [this] { on_loaded(false); };
    steps.show_html = [this](const std::string& html) { return m_window->load_html(html); };
    m_page_loads = std::make_unique<PageLoads>(std::move(steps), !site.reachable);
    m_window->on_page_event([this](PageEvent event) { m_page_loads->on_event(event); });
    m_window->on_system_change([this](const SystemWindowChange& change) {
        m_api->_system_window_change(*m_window, change);
    });

    RunOptions run;
    run.debug = DEBUG;
    run.private_mode = false;
    run.storage_dir = storage_dir;
    run.at_loop_end = m_seams.at_loop_end;
    return m_seams.host.run(run) ? 0 : m_seams.host.failed_run_exit_code();
}

std::shared_ptr<Window> Startup::_create_window(const WindowOptions& base, bool site_answered,
                                                const std::string& site_url) {
    WindowOptions options = base;
    if (site_answered) {
        options.content = PageUrl{site_url};
    } else {
        options.content = PageHtml{offline_html(OfflineStart::waiting)};
    }
    options.user_agent = m_config.user_agent;
    CreateWindowResult created = m_seams.host.create_window(options);
    if (created.error == CreateWindowError::user_agent_option_unsupported) {
        options.user_agent.reset();
        created = m_seams.host.create_window(options);
    }
    return created.error == CreateWindowError::none ? created.window : nullptr;
}

bool Startup::_inject_desktop_bar(Window& window) {
    return window.run_script(std::string(page_texts::desktop_bar_js));
}

void Startup::on_loaded(bool inject) {
    if (!m_window || (inject && !_inject_desktop_bar(*m_window))) return;
    m_updater->_start_update_check_once();
    if (m_first_load.exchange(false) && m_start_maximized) {
        (void)m_api->_maximize_to_work_area(*m_window);
    }
}

int Startup::_update_checks_started() { return m_updater->_update_threads_started(); }

int run_desktop_app(const StartupSeams& seams, const std::function<void(int code)>& at_end) {
    AppConfig config = load_config(seams.env);
    // A second copy would share the web storage with the running one and
    // spoil it; it ends before probing anything, leaving the first alone.
    if (seams.claim_single_instance && !seams.claim_single_instance(config.web_storage_dir)) {
        if (at_end) at_end(0);
        return 0;
    }

    if (seams.enter_working_directory) {
        _ensure_state_dir(config.app_state_dir);
        seams.enter_working_directory(config.app_state_dir);
    }

    HostSettings settings;
    settings.open_devtools_in_debug = false;
    settings.user_agent = config.user_agent;
    (void)seams.host.apply_settings(settings);

    Startup startup(seams, std::move(config));
    const int code = startup.run();
    if (at_end) at_end(code);
    return code;
}

namespace {

// How long a start waits for a copy that is ending: longer than a host waits
// for its helper processes to write what the pages stored.
constexpr std::chrono::seconds instance_handover_limit{8};

}  // namespace

void desktop_app(Host& host, Monitors& monitors, const std::string& launch_token) {
    std::optional<InstanceLock> instance;
    std::unique_ptr<InstanceWakeListener> wake_listener;
    const auto claim = [&](const std::filesystem::path& dir) {
        const InstanceClaimSteps steps{
            [&] { return (instance = InstanceLock::acquire(dir)).has_value(); },
            [&] { return wake_running_instance(dir, launch_token); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
        // The running one shows its window instead; this start has nothing else to do.
        if (!claim_instance(steps, instance_handover_limit)) return false;
        // Listening before the sites are probed: a knock during the probe finds no window
        // yet, and the window then comes up on its own.
        wake_listener = InstanceWakeListener::start(dir, [&host](const std::string& startup_id) {
            const auto windows = host.windows();
            if (!windows.empty()) windows.front()->bring_to_front(startup_id);
        });
        return true;
    };
    const StartupSeams seams{host,
                             monitors,
                             system_http_client(),
                             system_environment(),
                             system_signature_verifier(),
                             system_process_launcher(),
                             claim,
                             _enable_windows_dpi_awareness,
                             [](const std::filesystem::path& state_dir) {
                                 // Where it cannot go, it stays; children then
                                 // get the folder it is in.
                                 (void)enter_neutral_directory(state_dir);
                             },
                             [&wake_listener] { wake_listener.reset(); }};
    const int code = run_desktop_app(seams, [](int end_code) {
        // The window is gone, and so is the program: a reconnection probe, a
        // save timer or an update download still running neither holds the
        // process open nor meets an object being torn down.
        std::fflush(nullptr);
        std::_Exit(end_code);
    });
    std::_Exit(code);  // not reached
}

}  // namespace plivora
