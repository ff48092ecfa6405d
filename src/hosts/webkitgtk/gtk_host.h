// The Linux host: GTK 3 windows with a WebKitGTK 4.1 web view.
//
// Thread safety: every Host and Window operation may be called from any
// thread; post() is the one primitive that carries work to the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "window/marshalled_window.h"
#include "window/ui_thread.h"

namespace plivora {

class GtkWebWindow;

class GtkHost final : public Host, public UiThread {
public:
    // `bridge_extension_dir` holds the web process extension of the bridge
    // and nothing else: WebKit loads every module in it.
    explicit GtkHost(std::filesystem::path bridge_extension_dir = installed_bridge_extension_dir());
    ~GtkHost() override;

    bool apply_settings(const HostSettings& settings) override;
    [[nodiscard]] CreateWindowResult create_window(const WindowOptions& options) override;
    std::vector<std::shared_ptr<Window>> windows() override;
    bool run(const RunOptions& options) override;

    // Runs `work` on the UI thread, in posting order; at once when called
    // there. Returns false when it could not be queued; the callable is then
    // destroyed unrun.
    bool post(std::function<void()> work) override;
    bool on_ui_thread() const override;
    bool stopped() const override;
    // Runs `work` on the UI thread and waits for it (ui_thread.h).
    bool invoke_and_wait(const std::function<void()>& work);

    // The UI thread and the workers the windows use.
    HostThreads threads();

    // Destroys every open window, which ends the event loop.
    void close_all_windows();
    // UI thread: a termination request; the process ends within seconds.
    void end_on_request();
    // UI thread: whether one came; nothing then waits for the user.
    bool ending() const;

    // Beside the executable in a build tree, else where `cmake --install`
    // puts it relative to the executable.
    static std::filesystem::path installed_bridge_extension_dir();

    // The desktop's token of this start, which GTK has taken out of the environment; the
    // first window shown under a compositor ends the launch with it. UI thread only.
    void set_launch_token(std::string token);
    std::string take_launch_token();

    // Called by a window when its native window is gone.
    void window_destroyed(GtkWebWindow* window);

private:
    struct State;
    void start_bridge_extension();
    void end_web_processes();
    std::unique_ptr<State> m_state;
};

}  // namespace plivora
