// Keys typed straight after Ctrl+F, before the find bar had the keyboard.
//
// WebKit offers every key to the page first and, when the page leaves it
// alone, sends it again through the window, marking that the web view is to
// let the next key pass. Keys that went to the page before the bar opened come
// back to the bar's field instead, later than the keys typed after them, and
// the web view's mark stays set, so that it would let the page miss the next
// key it gets. So each key the web view sends to the page is noted; when one
// comes back to the field, the web view is handed it to finish its round, and
// the field puts it where its time says.
#include <cstddef>

#include "hosts/webkitgtk/gtk_find_bar.h"

namespace plivora {
namespace {

// Keys the page kept never come back; the oldest notes go.
constexpr std::size_t max_sent_keys = 64;

}  // namespace

bool GtkFindBar::same_key(const SentKey& sent, const GdkEventKey* event) {
    return sent.time == event->time && sent.keycode == event->hardware_keycode &&
           sent.type == event->type;
}

gboolean GtkFindBar::on_view_key(GtkWidget*, GdkEventKey* event, gpointer user) {
    auto& sent = static_cast<GtkFindBar*>(user)->m_sent_to_page;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (same_key(*it, event)) {  // back from the page: its round is over
            sent.erase(it);
            return FALSE;
        }
    }
    if (sent.size() >= max_sent_keys) sent.pop_front();
    sent.push_back({event->time, event->hardware_keycode, event->type});
    return FALSE;
}

bool GtkFindBar::finish_page_round(GdkEventKey* event) {
    bool from_page = false;
    for (const SentKey& sent : m_sent_to_page) from_page = from_page || same_key(sent, event);
    if (!from_page) return false;
    // The web view passes it on to the window's shortcuts, which may take it.
    gboolean taken = FALSE;
    g_signal_emit_by_name(m_view,
                          event->type == GDK_KEY_PRESS ? "key-press-event" : "key-release-event",
                          event, &taken);
    return taken;
}

gboolean GtkFindBar::on_entry_key_release(GtkWidget*, GdkEventKey* event, gpointer user) {
    return static_cast<GtkFindBar*>(user)->finish_page_round(event);
}

// A key back from the page goes where its time puts it, so that the field
// reads as typed. Only while the field holds nothing but plain typing since the bar
// opened; anything else (editing, an input method) is left as it is.
bool GtkFindBar::put_in_typing_order(const GdkEventKey* event) {
    constexpr guint modifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    const gunichar character = gdk_keyval_to_unicode(event->keyval);
    if ((event->state & modifiers) || !g_unichar_isprint(character)) return false;
    char utf8[8] = {};
    g_unichar_to_utf8(character, utf8);

    std::string typed;
    for (const Typed& key : m_typed) typed += key.text;
    GtkEditable* editable = GTK_EDITABLE(m_entry);
    const bool plain =
        typed == gtk_entry_get_text(GTK_ENTRY(m_entry)) &&
        !gtk_editable_get_selection_bounds(editable, nullptr, nullptr) &&
        gtk_editable_get_position(editable) == static_cast<gint>(g_utf8_strlen(typed.c_str(), -1));
    if (!plain && !m_typed.empty()) {
        m_typed.clear();
        return false;
    }
    // The first key after the bar opened may replace a selected earlier search.
    std::size_t at = m_typed.size();
    // Times are the X server's milliseconds, which wrap: compare differences.
    while (at > 0 && static_cast<gint32>(m_typed[at - 1].time - event->time) > 0) --at;
    m_typed.insert(m_typed.begin() + static_cast<std::ptrdiff_t>(at), Typed{event->time, utf8});
    if (at == m_typed.size() - 1) return false;  // in order: the field types it itself

    gint position = static_cast<gint>(at);
    gtk_editable_insert_text(editable, utf8, -1, &position);
    gtk_editable_set_position(editable, -1);
    return true;
}

}  // namespace plivora
