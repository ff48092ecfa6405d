// The bridge object: every window operation page scripts may ask for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/host.h"

namespace plivora {

class HttpClient;
class Monitors;

class WindowApi {
public:
    WindowApi(Host& host, Monitors& monitors, HttpClient& http,
              std::filesystem::path window_state_path, std::filesystem::path state_dir);
    ~WindowApi();

    // The work-area maximize around the window's own reference point; false
    // when both the monitor path and the fallback failed.
    bool _maximize_to_work_area(Window& window);

    // The names of the public operations, in declaration order.
    static const std::vector<std::string>& bridge_operations();

    // Carries the page's bridge calls to the public operations.
    BridgeHandler bridge_handler();
};

}  // namespace plivora
