#include "hosts/webkitgtk/gtk_window.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "hosts/webkitgtk/gtk_host.h"
#include "hosts/webkitgtk/gtk_web_content.h"
#include "platform/serial_worker.h"
#include "webkitgtk_texts.h"

namespace plivora {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string json_string_array(const std::vector<std::string>& names) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& name : names) writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.EndArray();
    return buffer.GetString();
}

// One pending answer to a page's bridge call. The page's promise waits for
// exactly one answer, so an answer that never came is given as null.
class ReplyState {
public:
    ReplyState(GtkHost& host, WebKitUserMessage* message)
        : m_host(host), m_message(WEBKIT_USER_MESSAGE(g_object_ref(message))) {}
    ReplyState(const ReplyState&) = delete;
    ReplyState& operator=(const ReplyState&) = delete;
    ~ReplyState() { answer("null"); }

    void answer(std::string result_json) {
        if (m_answered.exchange(true)) return;
        if (!g_utf8_validate(result_json.data(), static_cast<gssize>(result_json.size()), nullptr))
            result_json = "null";
        WebKitUserMessage* message = m_message;
        // After the loop has ended nobody waits for the answer; the message
        // is left to the process's end.
        (void)m_host.post([message, text = std::move(result_json)] {
            WebKitUserMessage* reply = webkit_user_message_new(
                GtkWebWindow::bridge_message_name, g_variant_new_string(text.c_str()));
            webkit_user_message_send_reply(message, reply);
            g_object_unref(message);
        });
    }

private:
    GtkHost& m_host;
    WebKitUserMessage* m_message;
    std::atomic<bool> m_answered{false};
};

}  // namespace

std::string call_event_name(const std::string& token) { return "plivora-call-" + token; }
std::string reply_event_name(const std::string& token) { return "plivora-reply-" + token; }

std::string isolated_bridge_script(const std::string& token) {
    std::string script(webkitgtk_texts::bridge_isolated_js);
    script = replace_all(script, "@CALL_EVENT@", call_event_name(token));
    script = replace_all(script, "@REPLY_EVENT@", reply_event_name(token));
    return script;
}

GtkWebWindow::GtkWebWindow(GtkHost& host, WindowOptions options, std::string bridge_token)
    : m_host(host), m_options(std::move(options)), m_bridge_token(std::move(bridge_token)) {}

GtkWebWindow::~GtkWebWindow() = default;

void GtkWebWindow::realize(WebKitWebContext* context, const std::string& user_agent, bool debug,
                           bool extension, SerialWorker& bridge_worker,
                           SerialWorker& event_worker) {
    m_extension = extension;
    m_bridge_worker = &bridge_worker;
    m_event_worker = &event_worker;

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_options.title.c_str());
    gtk_window_set_decorated(window, !m_options.frameless);
    gtk_window_set_default_size(window, m_options.width, m_options.height);
    GdkGeometry hints{};
    hints.min_width = m_options.min_width;
    hints.min_height = m_options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // One coordinate alone cannot place a window: the placement is then the
    // window system's.
    if (m_options.x && m_options.y) {
        gtk_window_move(window, *m_options.x, *m_options.y);
    } else {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }

    // The isolated half of the bridge comes from the web process extension.
    std::string page(webkitgtk_texts::bridge_page_js);
    page = replace_all(page, "@CALL_EVENT@", call_event_name(m_bridge_token));
    page = replace_all(page, "@REPLY_EVENT@", reply_event_name(m_bridge_token));
    page = replace_all(page, "@OPERATIONS@", json_string_array(m_options.bridge_operations));

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* page_script = webkit_user_script_new(
        page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_script_unref(page_script);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    const std::string& agent = m_options.user_agent ? *m_options.user_agent : user_agent;
    if (!agent.empty()) webkit_settings_set_user_agent(settings, agent.c_str());
    // The inspector is reachable from the context menu; it never opens by itself.
    webkit_settings_set_enable_developer_extras(settings, debug);

    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    GtkWebContent::configure_context(context, m_options.navigation);
    m_content = std::make_unique<GtkWebContent>(
        m_view, m_options.navigation, [weak = weak_from_this()](std::string script) {
            if (auto self = weak.lock()) (void)self->run_script(script);
        });
    gtk_container_add(GTK_CONTAINER(m_window), m_content->root());

    if (const auto* url = std::get_if<PageUrl>(&m_options.content)) {
        webkit_web_view_load_uri(m_view, url->url.c_str());
    } else {
        const auto& html = std::get<PageHtml>(m_options.content);
        m_content->load_program_html(html.html);
    }
    gtk_widget_show_all(m_window);
}

std::optional<WindowRect> GtkWebWindow::geometry() {
    std::optional<WindowRect> rect;
    const bool ran = m_host.invoke_and_wait([&] {
        if (!m_window) return;
        flush_geometry();  // a read follows the writes made before it
        GdkWindow* native = gtk_widget_get_window(m_window);
        if (!native) return;
        GdkRectangle extents{};
        gdk_window_get_frame_extents(native, &extents);
        rect = WindowRect{extents.x, extents.y, extents.width, extents.height};
    });
    return ran ? rect : std::nullopt;
}

// Moves and resizes queued while the UI thread is busy collapse into the
// latest target, so a drag never lags behind the pointer.
bool GtkWebWindow::move(int x, int y) {
    return queue_geometry([&] { m_pending_move = {x, y}; });
}

bool GtkWebWindow::resize(int width, int height) {
    return queue_geometry([&] { m_pending_resize = {width, height}; });
}

bool GtkWebWindow::queue_geometry(const std::function<void()>& record) {
    {
        std::lock_guard lock(m_mutex);
        if (m_destroyed) return false;
        record();
        if (m_flush_posted) return true;
        m_flush_posted = true;
    }
    // Posted outside the lock: on the UI thread the flush runs at once.
    return m_host.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush_geometry();
    });
}

void GtkWebWindow::flush_geometry() {
    std::optional<std::pair<int, int>> move_to;
    std::optional<std::pair<int, int>> size_to;
    {
        std::lock_guard lock(m_mutex);
        move_to = std::exchange(m_pending_move, std::nullopt);
        size_to = std::exchange(m_pending_resize, std::nullopt);
        m_flush_posted = false;
    }
    if (!m_window) return;
    GtkWindow* window = GTK_WINDOW(m_window);
    GdkWindow* native = gtk_widget_get_window(m_window);
    if (move_to) {
        gtk_window_move(window, move_to->first, move_to->second);
    }
    if (size_to) {
        const int width = std::max(size_to->first, m_options.min_width);
        const int height = std::max(size_to->second, m_options.min_height);
        gtk_window_resize(window, width, height);
        // GTK sends its own resize on the next frame; asking the server now
        // keeps a read straight after this one exact.
        if (native) gdk_window_resize(native, width, height);
    }
}

void GtkWebWindow::minimize() {
    (void)m_host.post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->m_window)
            gtk_window_iconify(GTK_WINDOW(self->m_window));
    });
}

void GtkWebWindow::destroy() {
    (void)m_host.post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->m_window) gtk_widget_destroy(self->m_window);
    });
}

void GtkWebWindow::load_url(const std::string& url) {
    (void)m_host.post([weak = weak_from_this(), url] {
        if (auto self = weak.lock(); self && self->m_view)
            webkit_web_view_load_uri(self->m_view, url.c_str());
    });
}

bool GtkWebWindow::run_script(const std::string& script) {
    {
        std::lock_guard lock(m_mutex);
        if (m_destroyed) return false;
    }
    return m_host.post([weak = weak_from_this(), script] {
        auto self = weak.lock();
        if (!self || !self->m_view) return;
        // WebKit's own way starts a JavaScript engine in this process for
        // the result (6 MB); the extension runs the script where it lives.
        if (self->m_extension) {
            char* text = g_utf8_make_valid(script.c_str(), -1);
            webkit_web_view_send_message_to_page(
                self->m_view,
                webkit_user_message_new(script_message_name, g_variant_new_take_string(text)),
                nullptr, nullptr, nullptr);
        } else if (self->m_content->admits_bridge(webkit_web_view_get_uri(self->m_view))) {
            webkit_web_view_evaluate_javascript(self->m_view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
}

void GtkWebWindow::on_loaded(std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    m_loaded_handler = std::move(handler);
}

void GtkWebWindow::page_loaded() {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_loaded_handler;
    }
    if (handler && m_event_worker) (void)m_event_worker->post(std::move(handler));
}

void GtkWebWindow::handle_bridge_message(WebKitUserMessage* message) {
    auto state = std::make_shared<ReplyState>(m_host, message);
    // (the calling document's address, the request), from the extension.
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
    if (!m_options.bridge || !m_bridge_worker) return;
    const char* document = nullptr;
    const char* raw = nullptr;
    g_variant_get(parameters, "(&s&s)", &document, &raw);
    // Any other document gets null and nothing done.
    if (!m_content || !m_content->admits_bridge(document)) return;

    rapidjson::Document request;
    request.Parse(raw);
    if (request.HasParseError() || !request.IsObject()) return;
    const auto op = request.FindMember("op");
    const auto args = request.FindMember("args");
    if (op == request.MemberEnd() || !op->value.IsString()) return;
    std::string args_json = "[]";
    if (args != request.MemberEnd() && args->value.IsArray()) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        args->value.Accept(writer);
        args_json = buffer.GetString();
    }
    (void)m_bridge_worker->post([handler = m_options.bridge, name = std::string(op->value.GetString()),
                                 args_json = std::move(args_json), state]() mutable {
        handler(std::move(name), std::move(args_json),
                [state](std::string result) { state->answer(std::move(result)); });
    });
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWebWindow*>(self)->page_loaded();
}

// Keeps WebKit's own error page out: the failed load still ends with
// FINISHED, and the page-loaded handler runs for it.
gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    return TRUE;
}

// A crashed or killed web process leaves a blank window; loading the page
// again brings it back (and runs the page-loaded handler again).
void GtkWebWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                             gpointer user) {
    auto* self = static_cast<GtkWebWindow*>(user);
    // A page that kills the web process every time it loads must not loop.
    const auto now = std::chrono::steady_clock::now();
    if (now - self->m_crash_window_start > std::chrono::minutes(1)) {
        self->m_crash_window_start = now;
        self->m_crashes_in_window = 0;
    }
    if (++self->m_crashes_in_window > 3) return;
    const char* uri = webkit_web_view_get_uri(view);
    const auto* html = std::get_if<PageHtml>(&self->m_options.content);
    // A reload of an HTML text would fetch its base URI instead of the text.
    if (html && (!uri || std::string_view(uri) == "about:blank")) {
        self->m_content->load_program_html(html->html);
    } else {
        webkit_web_view_reload(view);
    }
}

gboolean GtkWebWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer user) {
    auto* self = static_cast<GtkWebWindow*>(user);
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, script_message_name) == 0) {
        // The extension asks before it runs a program script in a document.
        GVariant* parameters = webkit_user_message_get_parameters(message);
        const bool admitted = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING) &&
                              self->m_content &&
                              self->m_content->admits_bridge(g_variant_get_string(parameters, nullptr));
        webkit_user_message_send_reply(
            message, webkit_user_message_new(script_message_name, g_variant_new_boolean(admitted)));
        return TRUE;
    }
    if (g_strcmp0(name, bridge_message_name) != 0) return FALSE;
    self->handle_bridge_message(message);
    return TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer user) {
    auto* self = static_cast<GtkWebWindow*>(user);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_destroyed = true;
    }
    self->m_content.reset();
    self->m_window = nullptr;
    self->m_view = nullptr;
    self->m_host.window_destroyed(self);
}

}  // namespace plivora
