// The installer hand-over: download, notice, record, start, exit.
#include <thread>
#include <utility>

#include "core/host.h"
#include "platform/process_launcher.h"
#include "update/installer_download.h"
#include "update/notices.h"
#include "update/update_road.h"
#include "update/update_state.h"

namespace plivora {

std::vector<std::string> installer_arguments(const std::filesystem::path& log_path) {
    const std::u8string log = log_path.u8string();
    return {"/VERYSILENT",          "/SUPPRESSMSGBOXES",
            "/NORESTART",           "/CLOSEAPPLICATIONS",
            "/RESTARTAPPLICATIONS", "/LOG=" + std::string(log.begin(), log.end())};
}

InstallerStart _launch_installer(ProcessLauncher& launcher, const HeldFile& installer,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds judgement) {
    InstallerStart result;
    Failure failure;
    std::unique_ptr<LaunchedProcess> process = launcher.start(installer, args, &failure);
    if (!process) {
        result.start_failure = std::move(failure);
        failure = {};
        result.started = launcher.shell_open(installer, &failure);
        if (!result.started) result.shell_failure = std::move(failure);
        return result;
    }
    std::this_thread::sleep_for(judgement);
    result.exit_code = process->exit_code();
    result.started = !result.exit_code || *result.exit_code == 0;
    return result;
}

UpdateRoad::UpdateRoad(UpdateSeams seams, UpdateSettings settings)
    : m_seams(seams), m_settings(std::move(settings)) {}

void UpdateRoad::close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
}

bool UpdateRoad::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool UpdateRoad::run_in_page(const std::string& script) {
    std::lock_guard lock(m_mutex);
    if (!m_open) return false;
    const std::vector<std::shared_ptr<Window>> windows = m_seams.host.windows();
    return !windows.empty() && windows.front() && windows.front()->run_script(script);
}

HandOverResult UpdateRoad::hand_over(const UpdateOffer& offer) {
    HandOverResult result;
    if (!m_settings.temp_dir) return result;
    InstallerDownload download{m_seams.http, m_seams.verifier, m_settings.publisher,
                               m_settings.user_agent, *m_settings.temp_dir};
    download.keep_going = [this] { return is_open(); };
    DownloadedInstaller installer = _download_installer(download, offer.download_url);
    if (!installer.file) {
        result.download_error = std::move(installer.error);
        result.download_cause = std::move(installer.cause);
        return result;
    }
    if (!is_open()) return result;

    run_in_page(_UPDATE_NOTICE_JS(m_settings.app_version, offer.version));
    std::this_thread::sleep_for(m_settings.timings.notice_pause);
    if (!is_open()) return result;

    _save_update_state(m_settings.update_state_path, m_settings.app_state_dir,
                       UpdateState{offer.version, m_settings.now_seconds()});
    const std::filesystem::path log_path = *m_settings.temp_dir / INSTALLER_LOG_NAME;
    result.start = _launch_installer(m_seams.launcher, *installer.file,
                                     installer_arguments(log_path),
                                     m_settings.timings.start_judgement);
    if (!result.start->started) {
        run_in_page(std::string(_UPDATE_FAILED_JS));
        return result;
    }
    // The installer replaces this program: end it shortly, without clean-up.
    // The timer does not hold the process open; if the window closes first,
    // the process ends the usual way.
    const std::shared_ptr<UpdateRoad> self = shared_from_this();
    try {
        std::thread([self, delay = m_settings.timings.exit_delay] {
            std::this_thread::sleep_for(delay);
            if (self->is_open()) self->m_seams.launcher.exit_now(0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the timer: end now rather than never.
        if (is_open()) m_seams.launcher.exit_now(0);
    }
    return result;
}

}  // namespace plivora
