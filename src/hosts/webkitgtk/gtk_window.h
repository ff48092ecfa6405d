// One GTK window holding a WebKit web view; the Window of the Linux host.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/host.h"

namespace plivora {

class GtkHost;
class GtkWebContent;
class SerialWorker;

// The DOM events that carry bridge calls between the page's world and the
// isolated one; `token` keeps their names out of the page's guessing.
std::string call_event_name(const std::string& token);
std::string reply_event_name(const std::string& token);
// The isolated half of the bridge, for the web process extension.
std::string isolated_bridge_script(const std::string& token);

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
public:
    GtkWebWindow(GtkHost& host, WindowOptions options, std::string bridge_token);
    ~GtkWebWindow() override;

    // The name of the messages of the bridge extension, both ways.
    static constexpr const char* bridge_message_name = "plivora-bridge-call";
    // The name of the messages that carry run_script() to the extension.
    static constexpr const char* script_message_name = "plivora-run-script";

    std::optional<WindowRect> geometry() override;
    bool move(int x, int y) override;
    bool resize(int width, int height) override;
    void minimize() override;
    void destroy() override;
    void load_url(const std::string& url) override;
    bool run_script(const std::string& script) override;
    void on_loaded(std::function<void()> handler) override;

    // UI thread: builds the widgets in `context`, loads the content and shows
    // the window. `bridge_worker` and `event_worker` outlive the window's use.
    // With `extension` the web process runs the bridge extension.
    void realize(WebKitWebContext* context, const std::string& user_agent, bool debug,
                 bool extension, SerialWorker& bridge_worker, SerialWorker& event_worker);

private:
    struct Pending;
    bool queue_geometry(const std::function<void()>& record);
    void flush_geometry();
    void handle_bridge_message(WebKitUserMessage* message);
    void page_loaded();

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer);
    static void on_destroy(GtkWidget*, gpointer self);

    GtkHost& m_host;
    WindowOptions m_options;
    std::string m_bridge_token;
    SerialWorker* m_bridge_worker = nullptr;
    SerialWorker* m_event_worker = nullptr;
    bool m_extension = false;

    // UI thread only.
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::unique_ptr<GtkWebContent> m_content;
    std::chrono::steady_clock::time_point m_crash_window_start;
    int m_crashes_in_window = 0;

    std::mutex m_mutex;  // guards the fields below
    std::function<void()> m_loaded_handler;
    std::optional<std::pair<int, int>> m_pending_move;
    std::optional<std::pair<int, int>> m_pending_resize;
    bool m_flush_posted = false;
    bool m_destroyed = false;
};

}  // namespace plivora
