/*
 * Folds WebKit's load signals and the separate ready message into page events for one callback. A
 * load start resets the state, a commit opens the window in which readiness counts, and a failure
 * only stores the outcome that the finish then reports.
 */
#include "hosts/webkitgtk/gtk_page_events.h"

#include <utility>

namespace plivora {

// The handlers get a raw `this`, so the object must stay at its address while the view can emit.
void GtkPageEvents::attach(WebKitWebView* view, Report report) {
    m_report = std::move(report);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
}

void GtkPageEvents::document_ready() {
    if (!m_committed || m_ready_reported) return;
    m_ready_reported = true;
    if (m_report) m_report(PageEvent::document_ready);
}

// Network and I/O errors count as abandoned only with their cancelled code, the other three
// domains with any code; a null error is a real failure.
PageEvent GtkPageEvents::failure_event(const GError* error) {
    if (!error) return PageEvent::load_failed;
    // Stopped by a newer load or by the page, or turned into a download.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        error->domain == WEBKIT_PLUGIN_ERROR) {
        return PageEvent::load_abandoned;
    }
    return PageEvent::load_failed;
}

void GtkPageEvents::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user) {
    auto* self = static_cast<GtkPageEvents*>(user);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            self->m_committed = false;
            self->m_ready_reported = false;
            self->m_end = PageEvent::load_succeeded;
            break;
        case WEBKIT_LOAD_COMMITTED: self->m_committed = true; break;
        case WEBKIT_LOAD_FINISHED: {
            // State is settled before the callback runs, so a load started inside it is not
            // overwritten. A cancelled load reports load_abandoned here, and the exchange restores
            // load_succeeded.
            self->m_committed = false;
            const PageEvent end = std::exchange(self->m_end, PageEvent::load_succeeded);
            if (self->m_report) self->m_report(end);
            break;
        }
        default: break;
    }
}

// Keeps WebKit's own error page out: the load still ends with FINISHED, which
// reports the failure.
gboolean GtkPageEvents::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                       gpointer user) {
    static_cast<GtkPageEvents*>(user)->m_end = failure_event(error);
    return TRUE;
}

}  // namespace plivora
