#include "update/updater.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "connection/remote_url.h"
#include "core/config.h"
#include "platform/environment.h"

namespace plivora {

Updater::Updater(UpdateSeams seams, UpdateSettings settings)
    : m_road(std::make_shared<UpdateRoad>(seams, std::move(settings))) {}

Updater::~Updater() { m_road->close(); }

void Updater::_start_update_check_once() {
    {
        std::lock_guard lock(_update_check_lock);
        if (_update_check_started) return;
        _update_check_started = true;
    }
    // The thread owns the road with us; it is never joined, so it neither
    // holds the process open nor delays the end of the event loop.
    try {
        std::thread([road = m_road] { road->_check_for_updates(); }).detach();
        std::lock_guard lock(_update_check_lock);
        ++_update_threads;
    } catch (const std::system_error&) {
        // No thread: no update check in this run.
    }
}

int Updater::_update_threads_started() {
    std::lock_guard lock(_update_check_lock);
    return _update_threads;
}

UpdateSettings update_settings_from(const AppConfig& config, const Environment& env,
                                    std::string publisher) {
    UpdateSettings settings;
    settings.app_version = config.app_version;
    settings.user_agent = config.user_agent;
    settings.update_state_path = config.update_state_path;
    settings.app_state_dir = config.app_state_dir;
    settings.temp_dir = env.temp_dir();
    settings.publisher = std::move(publisher);
    settings.site_url = [] { return _current_remote_url(); };
    settings.now_seconds = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    };
    return settings;
}

}  // namespace plivora
