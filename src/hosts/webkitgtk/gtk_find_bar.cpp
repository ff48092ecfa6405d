/*
 * Builds the bar's widgets and turns typing, keys and button clicks into calls on WebKit's find
 * controller. Typing and reopening both lead to search, which starts a highlighting search and a
 * separate count; the count comes back later by signal and ends in show_count. A key pressed in
 * the field first passes the checks for keys returning from the page, and only then can Enter step
 * through the matches.
 */
#include "hosts/webkitgtk/gtk_find_bar.h"

#include <string>

namespace plivora {
namespace {

constexpr guint max_counted_matches = 1000;
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The swapped connection passes self as the callback's first argument, so the lambdas take just
// the bar. A click leaves the focus where it is, so typing can go on in the field.
GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback clicked, gpointer self) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);
    g_signal_connect_swapped(button, "clicked", clicked, self);
    return button;
}

}  // namespace

GtkFindBar::GtkFindBar(WebKitWebView* view)
    : m_view(view), m_finder(webkit_web_view_get_find_controller(view)) {
    m_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_name(m_bar, "plivora-find-bar");
    g_object_set(m_bar, "margin", 4, nullptr);

    m_entry = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 30);
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), "Find in page");
    m_count = gtk_label_new("");
    gtk_widget_set_name(m_count, "plivora-find-count");
    gtk_label_set_width_chars(GTK_LABEL(m_count), 12);
    gtk_label_set_xalign(GTK_LABEL(m_count), 0.0F);

    gtk_box_pack_start(GTK_BOX(m_bar), m_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_bar), m_count, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_bar),
                       icon_button("go-up-symbolic", "Previous match (Shift+Enter)",
                                   G_CALLBACK(+[](GtkFindBar* bar) { bar->previous(); }), this),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_bar),
                       icon_button("go-down-symbolic", "Next match (Enter)",
                                   G_CALLBACK(+[](GtkFindBar* bar) { bar->next(); }), this),
                       FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(m_bar),
                     icon_button("window-close-symbolic", "Close (Escape)",
                                 G_CALLBACK(+[](GtkFindBar* bar) { bar->close(); }), this),
                     FALSE, FALSE, 0);

    // GtkSearchEntry sends this a short moment after the last change, so a burst of typing costs
    // one search.
    g_signal_connect(m_entry, "search-changed", G_CALLBACK(on_changed), this);
    g_signal_connect(m_entry, "key-press-event", G_CALLBACK(on_entry_key), this);
    g_signal_connect(m_entry, "key-release-event", G_CALLBACK(on_entry_key_release), this);
    // Before WebKit's own handler, which sends the key to the page.
    g_signal_connect(m_view, "key-press-event", G_CALLBACK(on_view_key), this);
    g_signal_connect(m_view, "key-release-event", G_CALLBACK(on_view_key), this);
    // These three come from GtkSearchEntry's own key bindings: Ctrl+G, Ctrl+Shift+G and Escape.
    g_signal_connect_swapped(m_entry, "next-match",
                             G_CALLBACK(+[](GtkFindBar* bar) { bar->next(); }), this);
    g_signal_connect_swapped(m_entry, "previous-match",
                             G_CALLBACK(+[](GtkFindBar* bar) { bar->previous(); }), this);
    g_signal_connect_swapped(m_entry, "stop-search",
                             G_CALLBACK(+[](GtkFindBar* bar) { bar->close(); }), this);
    g_signal_connect_swapped(m_finder, "counted-matches",
                             G_CALLBACK(+[](GtkFindBar* bar, guint n) { bar->show_count(n); }),
                             this);
    g_signal_connect_swapped(m_finder, "failed-to-find-text",
                             G_CALLBACK(+[](GtkFindBar* bar) { bar->show_count(0); }), this);

    // Shown only on request; show_all on the window leaves it hidden.
    gtk_widget_show_all(m_bar);
    // Set after show_all: with this flag on, show_all would skip the bar and leave its children
    // hidden.
    gtk_widget_set_no_show_all(m_bar, TRUE);
    gtk_widget_hide(m_bar);
}

GtkFindBar::~GtkFindBar() {
    // Both hold handlers with this as their data; one left connected would call into the freed bar
    // at the next key or count.
    if (G_IS_OBJECT(m_finder)) g_signal_handlers_disconnect_by_data(m_finder, this);
    if (G_IS_OBJECT(m_view)) g_signal_handlers_disconnect_by_data(m_view, this);
}

bool GtkFindBar::is_open() const { return gtk_widget_get_visible(m_bar); }

void GtkFindBar::open() {
    m_typed.clear();
    gtk_widget_show(m_bar);
    gtk_widget_grab_focus(m_entry);
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
    // close ended the last search but kept its text. Unchanged text sends no search-changed, so
    // the search is started again here.
    if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0) search();
}

void GtkFindBar::close() {
    // A bar already hidden must not pull the focus from whatever has it.
    if (!is_open()) return;
    webkit_find_controller_search_finish(m_finder);
    gtk_widget_hide(m_bar);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void GtkFindBar::next() {
    if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0)
        webkit_find_controller_search_next(m_finder);
}

void GtkFindBar::previous() {
    if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0)
        webkit_find_controller_search_previous(m_finder);
}

void GtkFindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    // An empty field ends the search and blanks the label, where show_count(0) would say "No
    // matches".
    if (!text || !*text) {
        webkit_find_controller_search_finish(m_finder);
        gtk_label_set_text(GTK_LABEL(m_count), "");
        return;
    }
    webkit_find_controller_search(m_finder, text, find_options, max_counted_matches);
    webkit_find_controller_count_matches(m_finder, text, find_options, max_counted_matches);
}

// The limit itself still counts as exact: 1000 gives "1000 matches", 1001 gives "1000+ matches".
void GtkFindBar::show_count(guint matches) {
    std::string text;
    if (matches == 0) {
        text = "No matches";
    } else if (matches == 1) {
        text = "1 match";
    } else if (matches > max_counted_matches) {
        text = std::to_string(max_counted_matches) + "+ matches";
    } else {
        text = std::to_string(matches) + " matches";
    }
    gtk_label_set_text(GTK_LABEL(m_count), text.c_str());
}

void GtkFindBar::on_changed(GtkSearchEntry*, gpointer self) {
    static_cast<GtkFindBar*>(self)->search();
}

gboolean GtkFindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer user) {
    auto* self = static_cast<GtkFindBar*>(user);
    // A returning key must end its page round before it is placed. Say "b" (time 120) is in the
    // field when "a" (time 100) comes back: put_in_typing_order inserts "a" at 0, the field reads
    // "ab", and TRUE keeps the entry from typing it a second time.
    if (self->finish_page_round(event)) return TRUE;
    if (self->put_in_typing_order(event)) return TRUE;
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
    if (event->state & GDK_SHIFT_MASK) {
        self->previous();
    } else {
        self->next();
    }
    return TRUE;
}

}  // namespace plivora
