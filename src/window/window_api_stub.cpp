// Temporary: replaced by the real bridge.
#include "window/window_api.h"
namespace plivora {
WindowApi::WindowApi(Host&, Monitors&, HttpClient&, std::filesystem::path, std::filesystem::path) {}
WindowApi::~WindowApi() = default;
bool WindowApi::_maximize_to_work_area(Window&) { return false; }
const std::vector<std::string>& WindowApi::bridge_operations() {
    // Built once, on the first call; callers share this one vector.
    static const std::vector<std::string> names{"close", "minimize", "toggle_maximize", "maximize", "is_maximized", "resize_window", "move_window", "get_window_pos", "retry_connection"};
    return names;
}
BridgeHandler WindowApi::bridge_handler() {
    // Captures nothing, so the handler can outlive the object; it replies before returning, with
    // JSON null for every operation name and argument text.
    return [](std::string, std::string, BridgeReply reply) { reply("null"); };
}
}  // namespace plivora
