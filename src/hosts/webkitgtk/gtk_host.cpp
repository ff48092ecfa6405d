// Temporary: the real host follows.
#include "hosts/webkitgtk/gtk_host.h"
namespace plivora {
struct GtkHost::State {};
GtkHost::GtkHost() : m_state(std::make_unique<State>()) {}
GtkHost::~GtkHost() = default;
bool GtkHost::apply_settings(const HostSettings&) { return true; }
CreateWindowResult GtkHost::create_window(const WindowOptions&) { return {nullptr, CreateWindowError::failed}; }
std::vector<std::shared_ptr<Window>> GtkHost::windows() { return {}; }
bool GtkHost::run(const RunOptions&) { return false; }
bool GtkHost::post(std::function<void()>) { return false; }
bool GtkHost::invoke_and_wait(const std::function<void()>&) { return false; }
bool GtkHost::on_ui_thread() const { return true; }
void GtkHost::window_destroyed(GtkWebWindow*) {}
}  // namespace plivora
