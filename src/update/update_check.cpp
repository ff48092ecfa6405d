// The version check and its cooldown.
#include <string>

#include "core/text.h"
#include "platform/http_client.h"
#include "update/download_url.h"
#include "update/json_text.h"
#include "update/update_road.h"
#include "update/update_state.h"
#include "update/version.h"

namespace plivora {
namespace {

// The answer is a small object; a body beyond this is not a version answer,
// and reading on would only cost memory.
constexpr std::size_t MAX_VERSION_BODY_BYTES = 1 << 20;

std::string trimmed_text(const rapidjson::Value& object, std::string_view key) {
    return std::string(trim_white_space(json_text(json_member(object, key))));
}

}  // namespace

void UpdateRoad::_check_for_updates() {
    if (std::optional<UpdateOffer> offer = find_offer()) hand_over(*offer);
}

std::optional<UpdateOffer> UpdateRoad::find_offer() {
    std::string site_url = m_settings.site_url();
    std::string endpoint = site_url;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    endpoint += VERSION_ENDPOINT_PATH;

    HttpRequest request;
    request.url = endpoint;
    request.headers = {{"User-Agent", m_settings.user_agent}, {"Accept", "application/json"}};
    request.timeout = VERSION_REQUEST_TIMEOUT;
    std::string body;
    const HttpResult result = m_seams.http.get(request, [&](std::string_view chunk) {
        if (!is_open() || body.size() + chunk.size() > MAX_VERSION_BODY_BYTES) return false;
        body.append(chunk);
        return true;
    });
    if (!result.is_success() || !is_open()) return std::nullopt;

    const std::optional<rapidjson::Document> answer = parse_json(utf8_replace_invalid(body));
    if (!answer || !answer->IsObject()) return std::nullopt;
    const std::string offered = trimmed_text(*answer, "version");

    if (!_is_remote_newer(offered, m_settings.app_version)) {
        const rapidjson::Document stored = _load_update_state(m_settings.update_state_path);
        if (!is_empty_json(json_member(stored, "target_version")))
            _save_update_state(m_settings.update_state_path, m_settings.app_state_dir,
                               std::nullopt);
        return std::nullopt;
    }

    const rapidjson::Document stored = _load_update_state(m_settings.update_state_path);
    const std::int64_t now = m_settings.now_seconds();
    const std::optional<bool> held = cooldown_holds(stored, offered, now);
    if (!held || *held) return std::nullopt;

    const std::string download_url = trimmed_text(*answer, "download_url");
    if (download_url.empty()) return std::nullopt;
    std::optional<std::string> resolved = resolve_download_url(site_url, download_url);
    if (!resolved || !is_exe_url(*resolved)) return std::nullopt;
    return UpdateOffer{std::move(*resolved), offered};
}

}  // namespace plivora
