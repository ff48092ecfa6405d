// Temporary: replaced by the real state file.
#include "window/window_state.h"
namespace plivora {
SavedWindowState _load_window_state(const std::filesystem::path&) { return {}; }
void _save_window_state(Window&, const std::filesystem::path&, const std::filesystem::path&) {}
}  // namespace plivora
