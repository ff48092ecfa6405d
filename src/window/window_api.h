// The bridge object: every window operation page scripts may ask for, the
// program's own maximize to a monitor's work area, and the debounced saving
// of the window state.
//
// Thread safety: every operation may be called from any thread. Compound
// changes of the window (maximize, restore, the snapshot a save takes) are
// serialised; moves and resizes go straight to the host. Bridge handlers
// handed to the host stay safe to call after the object is gone: they then
// answer with the neutral result.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/reconnect.h"
#include "core/host.h"
#include "window/save_timer.h"

namespace plivora {

class BridgeProtocol;
class HttpClient;
class Monitors;

inline constexpr std::chrono::milliseconds STATE_SAVE_DELAY{800};

class WindowApi {
public:
    WindowApi(Host& host, Monitors& monitors, HttpClient& http,
              std::filesystem::path window_state_path, std::filesystem::path state_dir,
              SaveClock& clock = steady_save_clock());
    // Cancels a pending save (it is dropped, not run) and waits for a save or
    // reconnection attempt that is already running.
    ~WindowApi();
    WindowApi(const WindowApi&) = delete;
    WindowApi& operator=(const WindowApi&) = delete;

    // The public operations, in the order page scripts know them. Each acts on
    // the host's first window, does nothing without one, and swallows every
    // failure. Arguments are the page's own JSON values, converted by
    // `_safe_int`; a null pointer is a missing argument.
    void close();
    void minimize();
    void toggle_maximize();
    void maximize(const rapidjson::Value* screen_x = nullptr,
                  const rapidjson::Value* screen_y = nullptr);
    bool is_maximized();
    void resize_window(const rapidjson::Value* width, const rapidjson::Value* height);
    void move_window(const rapidjson::Value* x, const rapidjson::Value* y);
    std::optional<WindowRect> get_window_pos();
    // Blocks while the sites are probed (seconds).
    ReconnectResult retry_connection();

    // Writes the first window's state now; every failure is ignored.
    void _save_state_now();
    // Restarts the debounced save: one save, `delay` after the last request.
    void _schedule_state_save(std::chrono::milliseconds delay = STATE_SAVE_DELAY);
    // The work-area maximize around the window's own reference point; false
    // when both the monitor path and the fallback failed.
    bool _maximize_to_work_area(Window& window);
    // The same around a screen point; either coordinate missing means the
    // reference point, one that does not convert means the primary monitor.
    bool _maximize_to_work_area(Window& window, const rapidjson::Value* screen_x,
                                const rapidjson::Value* screen_y);

    // Brings the bookkeeping in line with a change the window system made by itself, tells
    // the page when the maximized state moved, and schedules the same save as a bridge call.
    void _system_window_change(Window& window, const SystemWindowChange& change);

    // True while a debounced save is waiting for its time (diagnostics, tests).
    bool _state_save_pending();
    // Carries out a debounced save that is still waiting for its time, now;
    // false when none was pending (nothing is written then).
    bool _flush_state_save();
    // What the host calls when the window system closes the window (a window
    // manager's close, Alt+F4, logging out): a move or resize made just before
    // is saved, not lost. Safe to call after the object is gone.
    std::function<void()> close_request_handler();

    // The names of the public operations, in declaration order.
    static const std::vector<std::string>& bridge_operations();

    // The public operations as the bridge's table, for the host to answer
    // the page's requests with.
    std::shared_ptr<const BridgeProtocol> bridge();

    // Carries calls by operation name and argument text to the same table.
    BridgeHandler bridge_handler();

    // The JSON text of a window rectangle, members x, y, width, height.
    static std::string window_rect_json(const WindowRect& rect);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace plivora
