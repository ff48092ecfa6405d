/*
 * Produces the offline page for a given start state by swapping the waiting status element in the
 * built-in text for a failed one.
 */
#include "connection/offline_page.h"

#include "page_texts.h"

namespace plivora {

std::string offline_html(OfflineStart start) {
    std::string html(page_texts::offline_html);
    if (start == OfflineStart::waiting) return html;
    // The page's script reads the state from the status element.
    constexpr std::string_view waiting = R"(<div id="status">Waiting to reconnect...</div>)";
    const std::size_t at = html.find(waiting);
    // Without an exact match, the page goes out unchanged, still in its waiting state.
    if (at == std::string::npos) return html;
    html.replace(at, waiting.size(),
                 R"(<div id="status" data-state="reconnect-failed">)" +
                     std::string(COULD_NOT_RECONNECT) + "</div>");
    return html;
}

}  // namespace plivora
