// The web view's load signals, and the web process extension's word that the
// main frame's document is ready, as the program's page events.
//
// Thread safety: UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "core/host.h"

namespace plivora {

class GtkPageEvents {
public:
    using Report = std::function<void(PageEvent)>;

    // Connects to the view's signals; `report` is called on the UI thread.
    // The view outlives nothing of this object's use: both go with the window.
    void attach(WebKitWebView* view, Report report);

    // The extension saw the main frame's DOMContentLoaded
    // (DOCUMENT_READY_MESSAGE).
    void document_ready();

    // What a failed load means: a real failure, or an end that is nobody's fault.
    static PageEvent failure_event(const GError* error);

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                   gpointer self);

    Report m_report;
    // Between COMMITTED and the load's end the window shows the load's own
    // document; a ready message outside that comes from a document already gone.
    bool m_committed = false;
    bool m_ready_reported = false;
    // The event that the load's end (FINISHED, which follows a failure too)
    // reports.
    PageEvent m_end = PageEvent::load_succeeded;
};

}  // namespace plivora
