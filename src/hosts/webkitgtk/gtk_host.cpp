#include "hosts/webkitgtk/gtk_host.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "hosts/webkitgtk/gtk_window.h"
#include "platform/serial_worker.h"

namespace plivora {
namespace {

// Two 32-bit draws, each padded to eight hex digits, fill 16 characters plus the terminator: 0x2a
// gives "0000002a".
std::string random_token() {
    std::random_device device;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return text;
}

// How long the end waits for WebKit's processes to write what the pages stored.
// Usually tens of milliseconds, but each SQLite commit syncs the disk, which on
// a busy disk has taken seconds; a hung process must not keep the program. A
// termination request ends the process sooner (end_on_request).
constexpr std::chrono::seconds helper_end_limit{5};

// Whether a web or network process this process started still runs. WebKit
// names them WebKit...; with its sandbox on, bwrap stands in between.
bool webkit_helpers_running() {
    const std::string parent = std::to_string(getpid());
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(it->path() / "stat");
        std::string line;
        if (!std::getline(file, line)) continue;  // it has just gone
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid != parent || state == "Z") continue;
        if (name.starts_with("WebKit") || name == "bwrap") return true;
    }
    return false;
}

}  // namespace

struct GtkHost::State {
    std::thread::id ui_thread = std::this_thread::get_id();
    bool gtk_ready = false;
    std::atomic<bool> stopped{false};
    bool ending = false;  // UI thread: a termination request came
    HostSettings settings;
    std::string bridge_token = random_token();
    std::filesystem::path bridge_extension_dir;
    bool bridge_extension_loaded = false;
    std::string launch_token;  // UI thread only

    std::mutex windows_mutex;  // guards the two lists below
    std::vector<std::shared_ptr<GtkWebWindow>> open_windows;
    // Destroyed windows stay alive until the host goes, so that late calls
    // through a Window pointer find a harmless object.
    std::vector<std::shared_ptr<GtkWebWindow>> all_windows;

    WebKitWebContext* context = nullptr;

    // Declared last, so destroyed first, before the windows that their jobs may point into.
    SerialWorker bridge_worker;
    SerialWorker event_worker;
};

std::filesystem::path GtkHost::installed_bridge_extension_dir() {
    std::error_code error;
    // The link names the running executable whatever the working directory is. If it can't be
    // read, the empty path returned makes start_bridge_extension report the extension as missing.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    for (const auto& dir : {exe.parent_path() / "web-extensions",
                            exe.parent_path() / PLIVORA_INSTALLED_EXTENSION_DIR}) {
        // The module file itself must be there; a directory without it is passed over. Normalizing
        // folds any ".." away, so /opt/x/bin/../lib becomes /opt/x/lib.
        if (std::filesystem::is_regular_file(dir / PLIVORA_BRIDGE_EXTENSION_FILE, error))
            return dir.lexically_normal();
    }
    return {};
}

GtkHost::GtkHost(std::filesystem::path bridge_extension_dir) : m_state(std::make_unique<State>()) {
    m_state->bridge_extension_dir = std::move(bridge_extension_dir);
    g_set_prgname("plivora-desktop");
    // Overlay scrollbars lie over the page's right edge, where the window
    // buttons are: a press there goes to the scrollbar, not to the button.
    // Classic scrollbars take their own room, as on Windows.
    g_setenv("GTK_OVERLAY_SCROLLING", "0", TRUE);
    // Unlike gtk_init, this returns false without a display instead of ending the program;
    // create_window and run then refuse.
    m_state->gtk_ready = gtk_init_check(nullptr, nullptr);
    if (m_state->gtk_ready) {
        gtk_window_set_default_icon_name("plivora-desktop");
    } else {
        // Without a display there is no window to say it in.
        std::fputs("plivora-desktop: cannot open the display\n", stderr);
    }
}

GtkHost::~GtkHost() {
    // Repeats the end of run for a host whose run returned early or was never called.
    m_state->stopped = true;
    m_state->bridge_worker.stop();
    m_state->event_worker.stop();
}

bool GtkHost::apply_settings(const HostSettings& settings) {
    m_state->settings = settings;
    return true;
}

void GtkHost::set_launch_token(std::string token) { m_state->launch_token = std::move(token); }

std::string GtkHost::take_launch_token() { return std::exchange(m_state->launch_token, {}); }

CreateWindowResult GtkHost::create_window(const WindowOptions& options) {
    if (!m_state->gtk_ready) return {nullptr, CreateWindowError::failed};
    // Built before the lock is taken: the constructor receives the host, and a call back into
    // windows() would deadlock on the mutex.
    auto window = std::make_shared<GtkWebWindow>(*this, options, m_state->bridge_token);
    {
        std::lock_guard lock(m_state->windows_mutex);
        m_state->open_windows.push_back(window);
        m_state->all_windows.push_back(window);
    }
    return {window, CreateWindowError::none};
}

std::vector<std::shared_ptr<Window>> GtkHost::windows() {
    std::lock_guard lock(m_state->windows_mutex);
    return {m_state->open_windows.begin(), m_state->open_windows.end()};
}

bool GtkHost::run(const RunOptions& options) {
    if (!m_state->gtk_ready) return false;
    const std::filesystem::path storage(options.storage_dir);

    WebKitWebsiteDataManager* data = nullptr;
    if (options.private_mode) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string data_dir = (storage / "data").string();
        const std::string cache_dir = (storage / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                               "base-cache-directory", cache_dir.c_str(), nullptr);
        const std::string cookies = (storage / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    m_state->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    start_bridge_extension();

    std::vector<std::shared_ptr<GtkWebWindow>> windows;
    {
        std::lock_guard lock(m_state->windows_mutex);
        windows = m_state->open_windows;
    }
    if (windows.empty()) return false;
    for (const auto& window : windows) {
        window->realize(m_state->context, m_state->settings.user_agent, options.debug,
                        m_state->bridge_extension_loaded);
    }

    // Logging out or `kill` ends the program as closing its window does.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, [](gpointer host) -> gboolean {
            static_cast<GtkHost*>(host)->end_on_request();
            return G_SOURCE_CONTINUE;
        }, this);
    }

    gtk_main();

    // Nothing queued for the UI thread runs any more; workers end before the
    // objects their jobs point into do.
    m_state->stopped = true;
    m_state->bridge_worker.stop();
    m_state->event_worker.stop();
    if (options.at_loop_end) options.at_loop_end();
    end_web_processes();
    return true;
}

// The network process keeps what pages store (local storage, cookies) in
// memory for a moment and writes it when it is told to end; killed first (a
// session's end, a launcher that reaps the process group once this process has
// gone) it loses that. Dropping the last context makes WebKit end its processes
// cleanly; the program ends after them, or after a bounded wait.
void GtkHost::end_web_processes() {
    if (!m_state->context) return;
    g_object_unref(m_state->context);
    m_state->context = nullptr;
    if (!webkit_helpers_running()) return;
    struct Wait {
        GMainLoop* loop;
        std::chrono::steady_clock::time_point limit;
    } wait{g_main_loop_new(nullptr, FALSE), std::chrono::steady_clock::now() + helper_end_limit};
    g_timeout_add(10, [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (webkit_helpers_running() && std::chrono::steady_clock::now() < wait->limit)
            return G_SOURCE_CONTINUE;
        g_main_loop_quit(wait->loop);
        return G_SOURCE_REMOVE;
    }, &wait);
    // WebKit's messages to its processes go out through this loop.
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
}

// Set before the first web view exists, so that its web process loads it.
void GtkHost::start_bridge_extension() {
    const std::filesystem::path& dir = m_state->bridge_extension_dir;
    std::error_code error;
    if (dir.empty() || !std::filesystem::is_regular_file(dir / PLIVORA_BRIDGE_EXTENSION_FILE, error)) {
        std::fputs("plivora-desktop: the bridge extension " PLIVORA_BRIDGE_EXTENSION_FILE
                   " is missing: pages cannot reach the window\n", stderr);
        return;
    }
    const std::string& token = m_state->bridge_token;
    webkit_web_context_set_web_extensions_directory(m_state->context, dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        m_state->context,
        g_variant_new("(ssss)", ("plivora-bridge-" + token).c_str(),
                      isolated_bridge_script(
                          token, GtkWmState::supports_window_menu(gdk_display_get_default()))
                          .c_str(),
                      GtkWebWindow::bridge_message_name, GtkWebWindow::script_message_name));
    m_state->bridge_extension_loaded = true;
}

bool GtkHost::post(std::function<void()> work) {
    if (m_state->stopped) return false;
    // GLib carries only a pointer, so the callable moves to the heap; the destroy callback below
    // deletes it once GLib is done with it.
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

bool GtkHost::invoke_and_wait(const std::function<void()>& work) {
    // Qualified because the member of the same name hides the free function.
    return plivora::invoke_and_wait(*this, work);
}

bool GtkHost::stopped() const { return m_state->stopped; }

HostThreads GtkHost::threads() {
    return {*this, m_state->bridge_worker, m_state->event_worker};
}

void GtkHost::close_all_windows() {
    std::vector<std::shared_ptr<GtkWebWindow>> open;
    {
        std::lock_guard lock(m_state->windows_mutex);
        open = m_state->open_windows;
    }
    for (const auto& window : open) {
        window->close_requested();  // a signal closes as the window manager's close does
        window->destroy();
    }
    // Covers windows that left the list without ending the loop. Quitting again after
    // window_destroyed did so is harmless, but outside a loop GTK would complain, hence the level
    // check.
    if (windows().empty() && gtk_main_level() > 0) gtk_main_quit();
}

// Whatever is open ends too: a dialog's own loop (the save dialog's question
// whether to replace a file) would otherwise keep the process, and with it the
// instance lock, after the window has gone. Should anything still hold the
// process a few seconds later, it ends without it.
void GtkHost::end_on_request() {
    m_state->ending = true;
    close_all_windows();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) g_object_ref(item->data);
    for (GList* item = toplevels; item; item = item->next) {
        gtk_widget_destroy(GTK_WIDGET(item->data));
        g_object_unref(item->data);
    }
    g_list_free(toplevels);
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) return;
    // Touches nothing but the process's end.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        std::_Exit(0);
    }).detach();
}

bool GtkHost::ending() const { return m_state->ending; }

bool GtkHost::on_ui_thread() const { return std::this_thread::get_id() == m_state->ui_thread; }

void GtkHost::window_destroyed(GtkWebWindow* window) {
    bool none_left = false;
    {
        std::lock_guard lock(m_state->windows_mutex);
        auto& open = m_state->open_windows;
        // Dropping this reference does not destroy the window, which may be in the middle of this
        // very call: all_windows still holds it. With two windows open, the first call leaves one
        // and the loop runs on; the second empties the list and quits.
        open.erase(std::remove_if(open.begin(), open.end(),
                                  [window](const auto& w) { return w.get() == window; }),
                   open.end());
        none_left = open.empty();
    }
    if (none_left && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace plivora
