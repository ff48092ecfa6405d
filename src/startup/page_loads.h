// The page-loaded handler around the host's page events: the page script as
// soon as a document can take it, the rest of the handler once per load, and
// the offline page for a load that failed.
//
// Thread safety: events may come from any thread, also two at once; the steps
// run outside the lock, on the thread of the event.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "core/host.h"

namespace plivora {

struct PageLoadSteps {
    // Runs the page script in the current document; false when it could not.
    std::function<bool()> inject_script;
    // The rest of the page-loaded handler (update check, first-load maximize).
    std::function<void()> after_load;
    // Shows an HTML text in place of the page; false when the host cannot.
    std::function<bool(const std::string& html)> show_html;
};

class PageLoads {
public:
    // `starts_offline`: the window was created on the offline page.
    PageLoads(PageLoadSteps steps, bool starts_offline);

    void on_event(PageEvent event);

private:
    void document_ready();
    void load_succeeded();
    void load_failed();

    PageLoadSteps m_steps;
    std::mutex m_mutex;  // guards the fields below
    // The current document has the script (it guards itself against a second
    // run, so a rare stale flag only costs a run that does nothing).
    bool m_injected = false;
    // The load under way is the program's own offline page.
    bool m_offline_load = false;
    // The window shows the offline page: the only way away from it is a
    // reconnection, so a load that fails from there is a failed reconnection.
    bool m_showing_offline = false;
};

}  // namespace plivora
