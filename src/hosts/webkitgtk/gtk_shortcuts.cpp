// The keyboard shortcuts a browser window has: reload, print, find, and the
// history keys while the find bar has the keyboard (from the page they are
// resources/hosts/webkitgtk/history_keys.js's).
// WebKit offers each key to the page first; only a key the page did not take
// (no preventDefault) arrives here, and so does a key the find bar's field has
// no use for. Page zoom keys stay unbound: zooming would
// change the CSS pixel that the window's own gestures rely on.
#include <gdk/gdkkeysyms.h>

#include "hosts/webkitgtk/gtk_find_bar.h"
#include "hosts/webkitgtk/gtk_web_content.h"

namespace plivora {

gboolean GtkWebContent::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer user) {
    auto* self = static_cast<GtkWebContent*>(user);
    const guint modifiers =
        event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
    const guint key = gdk_keyval_to_lower(event->keyval);
    constexpr guint ctrl = GDK_CONTROL_MASK;
    constexpr guint ctrl_shift = GDK_CONTROL_MASK | GDK_SHIFT_MASK;

    if ((key == GDK_KEY_F5 && modifiers == 0) || (key == GDK_KEY_r && modifiers == ctrl)) {
        self->reload(false);
    } else if ((key == GDK_KEY_F5 && (modifiers == ctrl || modifiers == GDK_SHIFT_MASK)) ||
               (key == GDK_KEY_r && modifiers == ctrl_shift)) {
        self->reload(true);
    } else if (key == GDK_KEY_p && modifiers == ctrl) {
        self->print();
    } else if (key == GDK_KEY_f && modifiers == ctrl) {
        self->m_find_bar->open();
    } else if (key == GDK_KEY_Escape && modifiers == 0 && self->m_find_bar->is_open()) {
        self->m_find_bar->close();
    } else if ((key == GDK_KEY_Left || key == GDK_KEY_Right) && modifiers == GDK_MOD1_MASK &&
               widget == self->m_find_bar->widget()) {
        self->step_through_history(key == GDK_KEY_Left ? -1 : 1);
    } else {
        return FALSE;
    }
    return TRUE;
}

void GtkWebContent::print() {
    WebKitPrintOperation* operation = webkit_print_operation_new(m_view);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(m_view));
    // The operation lives until printing has finished (or failed).
    g_signal_connect(operation, "finished", G_CALLBACK(g_object_unref), nullptr);
    if (webkit_print_operation_run_dialog(
            operation, gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_signal_handlers_disconnect_by_func(operation, reinterpret_cast<gpointer>(g_object_unref),
                                             nullptr);
        g_object_unref(operation);
    }
}

}  // namespace plivora
