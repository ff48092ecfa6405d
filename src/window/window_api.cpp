#include "window/window_api.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <mutex>
#include <utility>

#include "platform/monitors.h"
#include "window/bridge_protocol.h"
#include "window/retry_threads.h"
#include "window/safe_int.h"
#include "window/window_state.h"
#include "window/work_area.h"

namespace plivora {

namespace {

// The page's window chrome listens for it and asks `is_maximized` again.
constexpr const char* WINDOW_STATE_EVENT_SCRIPT =
    "window.dispatchEvent(new Event('desktopwindowstate'));";

constexpr const char* RECONNECT_FAILED_JSON =
    R"({"ok":false,"message":"Could not reconnect. Please try again."})";

// Both values or neither: a missing argument, or one that _safe_int rejects, voids the pair, so a
// bad y cannot lead to a move in x alone. Numeric text counts too: 120.7 and "120" both give 120.
std::optional<std::pair<int, int>> convert_pair(const rapidjson::Value* a,
                                                const rapidjson::Value* b) {
    if (!a || !b) return std::nullopt;
    const std::optional<int> first = _safe_int(*a);
    const std::optional<int> second = _safe_int(*b);
    if (!first || !second) return std::nullopt;
    return std::pair{*first, *second};
}

// Coordinates that are absent or null give the default target, while coordinates that were given
// but do not convert give `unusable`. The two are kept apart so that work_area_maximize can tell a
// call without a point from a call with a bad one.
MaximizeTarget maximize_target(const rapidjson::Value* screen_x, const rapidjson::Value* screen_y) {
    const bool given = screen_x && screen_y && !screen_x->IsNull() && !screen_y->IsNull();
    if (!given) return {};
    if (const auto point = convert_pair(screen_x, screen_y)) {
        return {MaximizeTarget::Kind::point, point->first, point->second};
    }
    return {MaximizeTarget::Kind::unusable};
}

// The answer can be out of date as soon as it is returned, even under window_ops_mutex, because
// _system_window_change writes the flag under the bookkeeping mutex alone.
bool flag_of(Window& window) {
    WindowBookkeeping& books = window.bookkeeping();
    const std::lock_guard lock(books.mutex);
    return books.pp_is_maximized;
}

}  // namespace

// Everything the bridge handlers reach: it lives as long as the longest of the
// WindowApi and a handler call in progress.
struct WindowApi::State {
    State(Host& h, Monitors& m, HttpClient& c, std::filesystem::path p, std::filesystem::path d,
          SaveClock& k)
        : host(h),
          monitors(m),
          http(c),
          window_state_path(std::move(p)),
          state_dir(std::move(d)),
          save_timer(k, [this] { save_now(); }) {}
    ~State() { shutdown(); }

    Host& host;
    Monitors& monitors;
    HttpClient& http;
    const std::filesystem::path window_state_path;
    const std::filesystem::path state_dir;

    // Serialises the compound changes of the window (maximize, restore, the
    // snapshot of a save), so that none sees half of another.
    std::mutex window_ops_mutex;
    // Orders whole saves, so that a later snapshot is never overwritten by an
    // earlier one. Taken before window_ops_mutex.
    std::mutex save_mutex;

    // Last, so that their destructors, which join the threads, run before
    // what the threads use is gone.
    SaveTimer save_timer;
    RetryThreads retries;

    // Null when the host has no windows. The shared pointer keeps the window object alive through
    // the operation even if the host lets go of it meanwhile.
    std::shared_ptr<Window> first_window() {
        std::vector<std::shared_ptr<Window>> windows = host.windows();
        return windows.empty() ? nullptr : windows.front();
    }

    // save_mutex covers both snapshot and write, but window_ops_mutex only the snapshot, so a slow
    // disk does not hold up a maximize. Without a window or a record the file is left untouched.
    void save_now() {
        try {
            const std::lock_guard save(save_mutex);
            const std::shared_ptr<Window> window = first_window();
            if (!window) return;
            std::optional<SavedWindowState> record;
            {
                const std::lock_guard ops(window_ops_mutex);
                record = _window_state_record(*window);
            }
            if (record) (void)_write_window_state(*record, window_state_path, state_dir);
        } catch (...) {
            // Best effort: the file keeps its last good content.
        }
    }

    void schedule_save(std::chrono::milliseconds delay) { save_timer.schedule(delay); }

    bool flush_pending_save() {
        if (!save_timer.cancel()) return false;
        save_now();
        return true;
    }

    bool maximize_window(Window& window, const MaximizeTarget& target) {
        const std::lock_guard ops(window_ops_mutex);
        return work_area_maximize(window, monitors, target, /*quiet=*/true);
    }

    // The thread answers the call, so that window operations go on while the
    // sites are probed.
    void start_retry(BridgeReply reply) {
        bool started = false;
        try {
            started = retries.start(
                [this, reply] { reply(reconnect_result_json(_reconnect(host, http))); });
        } catch (...) {
        }
        if (!started) reply(RECONNECT_FAILED_JSON);
    }

    void shutdown() {
        save_timer.stop();
        // A reconnection still probing is waited for: it uses the host and
        // the HTTP client, which go away with the process.
        retries.close();
    }

    // The public operations; see window_api.h.
    void close() {
        try {
            const std::shared_ptr<Window> window = first_window();
            if (!window) return;
            (void)save_timer.cancel();  // this save covers it
            save_now();
            window->destroy();
        } catch (...) {
        }
    }

    void minimize() {
        try {
            if (const std::shared_ptr<Window> window = first_window()) window->minimize();
        } catch (...) {
        }
    }

    // A double-click on the page's header: what a caption's does on this desktop.
    void caption_double_click() {
        try {
            const std::shared_ptr<Window> window = first_window();
            if (!window) return;
            switch (window->caption_double_click()) {
                case CaptionDoubleClick::toggle_maximize:
                    toggle_maximize();
                    break;
                case CaptionDoubleClick::minimize:
                    window->minimize();
                    break;
                case CaptionDoubleClick::lower:
                    window->lower();
                    break;
                case CaptionDoubleClick::nothing:
                    break;
            }
        } catch (...) {
        }
    }

    // The page's maximize button: four numbers, or none (no arguments, numbers that do
    // not convert, an empty size) when the page shows no button.
    void set_maximize_button(const rapidjson::Value& args) {
        try {
            const std::shared_ptr<Window> window = first_window();
            if (!window) return;
            std::optional<WindowRect> rect;
            if (args.IsArray() && args.Size() == 4) {
                const auto origin = convert_pair(&args[0], &args[1]);
                const auto size = convert_pair(&args[2], &args[3]);
                if (origin && size && size->first > 0 && size->second > 0)
                    rect = WindowRect{origin->first, origin->second, size->first, size->second};
            }
            window->set_maximize_button(rect);
        } catch (...) {
        }
    }

    void toggle_maximize() {
        try {
            const std::shared_ptr<Window> window = first_window();
            if (!window) return;
            bool changed = false;
            {
                // Reading the flag and acting on it share one hold of the mutex, so two toggles at
                // the same time cannot both read the same state and do the same thing twice.
                const std::lock_guard ops(window_ops_mutex);
                changed = flag_of(*window) ? restore_from_work_area(*window)
                                           : work_area_maximize(*window, monitors, {});
            }
            if (changed) schedule_save(STATE_SAVE_DELAY);
        } catch (...) {
        }
    }

    void maximize(const rapidjson::Value* screen_x, const rapidjson::Value* screen_y) {
        try {
            const std::shared_ptr<Window> window = first_window();
            if (!window) return;
            bool changed = false;
            {
                const std::lock_guard ops(window_ops_mutex);
                // A window already maximized stays as it is, even when the given point lies on
                // another monitor.
                if (flag_of(*window)) return;
                changed =
                    work_area_maximize(*window, monitors, maximize_target(screen_x, screen_y));
            }
            if (changed) schedule_save(STATE_SAVE_DELAY);
        } catch (...) {
        }
    }

    bool is_maximized() {
        try {
            const std::shared_ptr<Window> window = first_window();
            return window && flag_of(*window);
        } catch (...) {
            return false;
        }
    }

    void resize_window(const rapidjson::Value* width, const rapidjson::Value* height) {
        try {
            const auto size = convert_pair(width, height);
            if (!size) return;
            const std::shared_ptr<Window> window = first_window();
            if (!window || !window->resize(size->first, size->second)) return;
            // A resize of a window booked as maximized is still applied but schedules no save;
            // move_window follows the same rule.
            if (!flag_of(*window)) schedule_save(STATE_SAVE_DELAY);
        } catch (...) {
        }
    }

    void move_window(const rapidjson::Value* x, const rapidjson::Value* y) {
        try {
            const auto point = convert_pair(x, y);
            if (!point) return;
            const std::shared_ptr<Window> window = first_window();
            if (!window || !window->move(point->first, point->second)) return;
            if (!flag_of(*window)) schedule_save(STATE_SAVE_DELAY);
        } catch (...) {
        }
    }

    std::optional<WindowRect> get_window_pos() {
        try {
            const std::shared_ptr<Window> window = first_window();
            return window ? window->geometry() : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    }

    struct Operation {
        const char* name;
        const char* neutral;
        // The reply is passed by reference so that retry_connection can move it away and answer
        // later from its own thread; the other operations reply before they return.
        void (*run)(State&, const rapidjson::Value& args, BridgeReply& reply);
    };
    static const std::vector<Operation>& operations();
};

WindowApi::WindowApi(Host& host, Monitors& monitors, HttpClient& http,
                     std::filesystem::path window_state_path, std::filesystem::path state_dir,
                     SaveClock& clock)
    : m_state(std::make_shared<State>(host, monitors, http, std::move(window_state_path),
                                      std::move(state_dir), clock)) {}

// Called explicitly because a bridge call in progress may hold State and put off its destructor,
// while the threads must have ended before the host and the HTTP client go away.
WindowApi::~WindowApi() { m_state->shutdown(); }

void WindowApi::close() { m_state->close(); }
void WindowApi::minimize() { m_state->minimize(); }
void WindowApi::toggle_maximize() { m_state->toggle_maximize(); }
void WindowApi::maximize(const rapidjson::Value* screen_x, const rapidjson::Value* screen_y) {
    m_state->maximize(screen_x, screen_y);
}
bool WindowApi::is_maximized() { return m_state->is_maximized(); }
void WindowApi::resize_window(const rapidjson::Value* width, const rapidjson::Value* height) {
    m_state->resize_window(width, height);
}
void WindowApi::move_window(const rapidjson::Value* x, const rapidjson::Value* y) {
    m_state->move_window(x, y);
}
std::optional<WindowRect> WindowApi::get_window_pos() { return m_state->get_window_pos(); }
// Probes on the calling thread and blocks it until the result is known, whereas the bridge's
// operation goes through start_retry.
ReconnectResult WindowApi::retry_connection() { return _reconnect(m_state->host, m_state->http); }

void WindowApi::_save_state_now() { m_state->save_now(); }

void WindowApi::_schedule_state_save(std::chrono::milliseconds delay) {
    m_state->schedule_save(delay);
}

bool WindowApi::_state_save_pending() { return m_state->save_timer.pending(); }

bool WindowApi::_flush_state_save() { return m_state->flush_pending_save(); }

// The handler may outlive the WindowApi, and then does nothing. It writes only when a save is
// pending, so closing an unchanged window leaves the file alone.
std::function<void()> WindowApi::close_request_handler() {
    return [weak = std::weak_ptr<State>(m_state)] {
        try {
            if (const auto state = weak.lock()) (void)state->flush_pending_save();
        } catch (...) {
        }
    };
}

bool WindowApi::_maximize_to_work_area(Window& window) {
    return m_state->maximize_window(window, {});
}

bool WindowApi::_maximize_to_work_area(Window& window, const rapidjson::Value* screen_x,
                                       const rapidjson::Value* screen_y) {
    return m_state->maximize_window(window, maximize_target(screen_x, screen_y));
}

void WindowApi::_system_window_change(Window& window, const SystemWindowChange& change) {
    try {
        bool save = false;
        bool state_moved = false;
        {
            WindowBookkeeping& books = window.bookkeeping();
            const std::lock_guard lock(books.mutex);
            switch (change.kind) {
                case SystemWindowChange::Kind::geometry:
                    save = !books.pp_is_maximized;
                    break;
                case SystemWindowChange::Kind::maximized:
                    // The program's own maximize through the window manager is booked here,
                    // with the restore rect it recorded when it asked.
                    if (!books.pp_is_maximized) {
                        const auto asked =
                            std::exchange(books.pp_maximize_asked, WindowBookkeeping::Asked::none);
                        if (asked == WindowBookkeeping::Asked::none && change.normal_rect)
                            books.pp_restore_rect = change.normal_rect;
                        books.pp_is_maximized = books.pp_restore_rect.has_value();
                        save = books.pp_is_maximized && asked != WindowBookkeeping::Asked::quiet;
                    }
                    state_moved = true;
                    break;
                case SystemWindowChange::Kind::restored:
                    save = books.pp_is_maximized;
                    books.pp_is_maximized = false;
                    books.pp_maximize_asked = WindowBookkeeping::Asked::none;
                    state_moved = true;
                    break;
            }
        }
        if (save) m_state->schedule_save(STATE_SAVE_DELAY);
        if (state_moved) (void)window.run_script(WINDOW_STATE_EVENT_SCRIPT);
    } catch (...) {
    }
}

// A window of 1280 by 720 at (-8, 0) gives {"x":-8,"y":0,"width":1280,"height":720}.
std::string WindowApi::window_rect_json(const WindowRect& rect) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("x");
    writer.Int(rect.x);
    writer.Key("y");
    writer.Int(rect.y);
    writer.Key("width");
    writer.Int(rect.width);
    writer.Key("height");
    writer.Int(rect.height);
    writer.EndObject();
    return buffer.GetString();
}

namespace {

// `args` must be a JSON array, as Size() requires. A missing argument becomes a null pointer,
// which convert_pair and maximize_target both accept.
const rapidjson::Value* arg(const rapidjson::Value& args, rapidjson::SizeType i) {
    return i < args.Size() ? &args[i] : nullptr;
}

}  // namespace

// One row per public operation, in declaration order: the name, the answer
// when the operation cannot give its own, and how a call runs it.
const std::vector<WindowApi::State::Operation>& WindowApi::State::operations() {
    using Args = const rapidjson::Value&;
    static const std::vector<Operation> table{
        {"close", "null", [](State& s, Args, BridgeReply& reply) { s.close(); reply("null"); }},
        {"minimize", "null",
         [](State& s, Args, BridgeReply& reply) { s.minimize(); reply("null"); }},
        {"toggle_maximize", "null",
         [](State& s, Args, BridgeReply& reply) { s.toggle_maximize(); reply("null"); }},
        {"maximize", "null",
         [](State& s, Args args, BridgeReply& reply) {
             s.maximize(arg(args, 0), arg(args, 1));
             reply("null");
         }},
        {"is_maximized", "false",
         [](State& s, Args, BridgeReply& reply) { reply(s.is_maximized() ? "true" : "false"); }},
        {"resize_window", "null",
         [](State& s, Args args, BridgeReply& reply) {
             s.resize_window(arg(args, 0), arg(args, 1));
             reply("null");
         }},
        {"move_window", "null",
         [](State& s, Args args, BridgeReply& reply) {
             s.move_window(arg(args, 0), arg(args, 1));
             reply("null");
         }},
        {"get_window_pos", "null",
         [](State& s, Args, BridgeReply& reply) {
             const auto rect = s.get_window_pos();
             reply(rect ? window_rect_json(*rect) : "null");
         }},
        {"retry_connection", RECONNECT_FAILED_JSON,
         [](State& s, Args, BridgeReply& reply) { s.start_retry(std::move(reply)); }},
        {"caption_double_click", "null",
         [](State& s, Args, BridgeReply& reply) {
             s.caption_double_click();
             reply("null");
         }},
        {"set_maximize_button", "null",
         [](State& s, Args args, BridgeReply& reply) {
             s.set_maximize_button(args);
             reply("null");
         }},
    };
    return table;
}

// Read from the same table that bridge() uses, so a new row shows up in both without further work.
const std::vector<std::string>& WindowApi::bridge_operations() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const State::Operation& operation : State::operations())
            list.emplace_back(operation.name);
        return list;
    }();
    return names;
}

std::shared_ptr<const BridgeProtocol> WindowApi::bridge() {
    std::vector<BridgeOperation> table;
    // Calls that arrive once the bridge object is gone (the process is
    // ending) drop their reply and so get the neutral result.
    std::weak_ptr<State> weak = m_state;
    for (const State::Operation& operation : State::operations()) {
        table.push_back({operation.name, operation.neutral,
                         [weak, run = operation.run](const rapidjson::Value& args, BridgeReply reply) {
                             // The strong pointer lives until `run` returns, so State cannot be
                             // destroyed during an operation, even if the WindowApi goes away
                             // meanwhile.
                             if (const std::shared_ptr<State> state = weak.lock())
                                 run(*state, args, reply);
                         }});
    }
    return std::make_shared<const BridgeProtocol>(std::move(table));
}

// The protocol is built once, here, and shared by all copies of the handler instead of being
// rebuilt for each call.
BridgeHandler WindowApi::bridge_handler() {
    return [protocol = bridge()](std::string operation, std::string args_json, BridgeReply reply) {
        protocol->call(operation, args_json, std::move(reply));
    };
}

}  // namespace plivora
