// The double's optional link to a real browser that plays the page: when
// PLIVORA_WEBVIEW2_DOUBLE_PAGE names a loopback port, navigations, document
// scripts, executed scripts and posted messages go to the page engine there
// (tests/windows/page_engine.mjs, headless Chromium), and its page loads and
// web messages come back as the runtime's events.
//
// One line per message, fields split by a tab, texts JSON-encoded:
//   to the engine:   script|navigate|html|execute|post <text>
//   from the engine: navigated 1|0, message <source> <json>, source <url>
#pragma once

#include <functional>
#include <string>

namespace webview2_double {

struct PageEvent {
    enum Kind { navigation_completed, web_message, source_changed } kind = navigation_completed;
    bool success = true;
    std::string source;
    std::string json;
};

// Connects once per process when the variable is set; events arrive on the
// link's own thread.
void page_link_connect(std::function<void(const PageEvent&)> on_event);
bool page_link_active();
void page_link_send_document_script(const std::string& script);
void page_link_send_navigate(const std::string& url);
void page_link_send_html(const std::string& html);
void page_link_send_execute(const std::string& script);
void page_link_send_post(const std::string& json);

}  // namespace webview2_double
