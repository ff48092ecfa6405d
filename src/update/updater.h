// The start-once gate of the update check: the first page load starts the
// update road on a background thread of its own; later loads do nothing.
//
// Thread safety: _start_update_check_once() may be called from any thread,
// also by two page loads at once. Destroying the Updater does not wait for
// the road: it closes it, so that the road touches the host no more.
#pragma once

#include <memory>
#include <mutex>

#include "update/update_road.h"

namespace plivora {

struct AppConfig;
class Environment;

class Updater {
public:
    Updater(UpdateSeams seams, UpdateSettings settings);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Returns at once; only the first call starts the update thread.
    void _start_update_check_once();
    // How many update threads this updater has started: 0 or 1.
    int _update_threads_started();

private:
    std::shared_ptr<UpdateRoad> m_road;
    std::mutex _update_check_lock;  // guards _update_check_started
    bool _update_check_started = false;
    int _update_threads = 0;  // guarded by _update_check_lock
};

// The settings from the program's configuration and environment.
UpdateSettings update_settings_from(const AppConfig& config, const Environment& env,
                                    std::string publisher);

}  // namespace plivora
