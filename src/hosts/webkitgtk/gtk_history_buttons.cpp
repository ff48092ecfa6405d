// The mouse's back and forward buttons (X buttons 8 and 9) go through the
// page's history, unless the page keeps the click for itself
// (resources/hosts/webkitgtk/history_buttons.js says which).
//
// WebKit gives the page these clicks with no button number, so the page
// cannot tell back from forward; the window notes each release it sees, in
// order. The page names each release as it hands it out ("seen <id>"), which
// pairs it with the oldest unnamed one, and judges it later by that name
// ("pass <id>" or "keep <id>"): a verdict that never comes (its frame went
// away) leaves no later release answered by the wrong one.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include "hosts/webkitgtk/gtk_web_content.h"
#include "webkitgtk_texts.h"

namespace plivora {
namespace {

constexpr char buttons_world[] = "plivora-history-buttons";
constexpr char buttons_channel[] = "plivoraHistoryButton";
constexpr guint back_button = 8;
constexpr guint forward_button = 9;
// More releases than the page has answered for means answers got lost (a
// frame gone mid-click); the oldest are dropped.
constexpr std::size_t max_unanswered = 8;

}  // namespace

void GtkWebContent::install_history_buttons() {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(m_view);
    g_signal_connect(manager, (std::string("script-message-received::") + buttons_channel).c_str(),
                     G_CALLBACK(on_history_button_answer), this);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, buttons_channel,
                                                                         buttons_world);
    const std::string source(webkitgtk_texts::history_buttons_js);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, buttons_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // Before WebKit's own handler, which hands the click on to the page.
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_history_button_release), this);
}

gboolean GtkWebContent::on_history_button_release(GtkWidget*, GdkEventButton* event,
                                                  gpointer user) {
    auto* self = static_cast<GtkWebContent*>(user);
    // Every button the page sees unnumbered gets an answer, so each is noted;
    // only back and forward have a step.
    if (event->button >= back_button) {
        int step = 0;
        if (event->button == back_button) step = -1;
        if (event->button == forward_button) step = 1;
        if (self->m_history_releases.size() >= max_unanswered) self->m_history_releases.pop_front();
        self->m_history_releases.push_back({step, {}});
    }
    return FALSE;
}

void GtkWebContent::on_history_button_answer(WebKitUserContentManager*,
                                             WebKitJavascriptResult* result, gpointer user) {
    auto* self = static_cast<GtkWebContent*>(user);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    const std::string text(raw ? raw : "");
    g_free(raw);
    const std::size_t space = text.find(' ');
    if (space == std::string::npos || space + 1 == text.size()) return;
    const std::string verb = text.substr(0, space);
    const std::string id = text.substr(space + 1);
    auto& releases = self->m_history_releases;

    if (verb == "seen") {
        const auto unnamed = std::find_if(releases.begin(), releases.end(),
                                          [](const HistoryRelease& r) { return r.id.empty(); });
        if (unnamed != releases.end()) unnamed->id = id;
        return;
    }
    if (verb != "pass" && verb != "keep") return;
    const auto judged = std::find_if(releases.begin(), releases.end(),
                                     [&id](const HistoryRelease& r) { return r.id == id; });
    if (judged == releases.end()) return;
    const int step = judged->step;
    // Older releases still waiting lost their verdict with their frame: the
    // page judges in the order it saw them.
    releases.erase(releases.begin(), std::next(judged));
    if (verb == "pass") self->step_through_history(step);
}

void GtkWebContent::step_through_history(int step) {
    if (step < 0 && webkit_web_view_can_go_back(m_view)) {
        webkit_web_view_go_back(m_view);
    } else if (step > 0 && webkit_web_view_can_go_forward(m_view)) {
        webkit_web_view_go_forward(m_view);
    }
}

}  // namespace plivora
