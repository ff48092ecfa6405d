// The web-view host interface: everything the program relies on of the
// native window, the embedded browser and the UI event loop.
//
// Thread safety: every operation of Host and Window may be called from any
// thread. The host carries it out on its UI thread; moves and resizes take
// effect in the order they were called.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plivora {

class BridgeProtocol;
class NavigationPolicy;

// A window's outer rectangle in integer screen pixels.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// The program's own maximize state, kept with the host's window.
struct WindowBookkeeping {
    std::mutex mutex;  // guards the fields below
    bool pp_is_maximized = false;
    std::optional<WindowRect> pp_restore_rect;
    // A work-area maximize handed to the window system, booked only when the system reports
    // it (it may never do it); `quiet` when its caller requests no save.
    enum class Asked { none, saving, quiet };
    Asked pp_maximize_asked = Asked::none;
};

// A position to record in place of one the window system keeps to itself.
struct RecordedPosition {
    std::optional<int> x;
    std::optional<int> y;
};

// What the window system did to a window by itself: a window manager's keys, menus and
// gestures, or a resize the user made through the host's own edges.
struct SystemWindowChange {
    enum class Kind {
        geometry,   // moved or resized
        maximized,  // the window manager maximized it
        restored,   // the window manager took the maximize back
    };
    Kind kind = Kind::geometry;
    // With `maximized`: the normal rectangle from just before it.
    std::optional<WindowRect> normal_rect;
};
using SystemChangeHandler = std::function<void(const SystemWindowChange& change)>;

// What a double-click on a window's caption does, as the desktop has it set.
enum class CaptionDoubleClick {
    toggle_maximize,
    minimize,
    lower,  // below the other windows
    nothing,
};

// Answers one bridge call with the JSON text of its result ("null" when the
// operation returns nothing). May be called from any thread, exactly once.
using BridgeReply = std::function<void(std::string result_json)>;

// Calls one bridge operation by its name with its arguments as a JSON array
// text, and answers through `reply` (WindowApi::bridge_handler).
using BridgeHandler =
    std::function<void(std::string operation, std::string args_json, BridgeReply reply)>;

struct PageUrl {
    std::string url;
};
struct PageHtml {
    std::string html;
};

struct WindowOptions {
    std::string title;
    std::variant<PageUrl, PageHtml> content;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool frameless = true;
    bool host_dragging = false;
    // The bridge object: the operations page scripts can call, and how a
    // request is read and answered.
    std::shared_ptr<const BridgeProtocol> bridge_protocol;
    std::optional<int> x;
    std::optional<int> y;
    std::optional<std::string> user_agent;
    // Which documents the window shows and who may use the bridge; without
    // one the engine's own defaults apply.
    std::shared_ptr<const NavigationPolicy> navigation;
    // Rules in force from the start of every top-frame document, ordered before
    // the page's own style sheets; empty for none. A host without the means
    // leaves it out.
    std::string early_style_sheet;
    // Called on the UI thread when the window system closes the window (a
    // window manager's close, Alt+F4, logging out), before the window goes.
    std::function<void()> on_close_request;
};

// What a host reports about the documents and loads of a window's main frame.
// The program decides what to do with them (startup/page_loads.h).
enum class PageEvent {
    // The new document can take a script (DOMContentLoaded): once per document,
    // before its load ends, and only from hosts that can see it.
    document_ready,
    // A load ended: once per load, the load's document shown.
    load_succeeded,
    // A load ended without its document (no connection, a dropped transfer);
    // the engine's own error page is not shown.
    load_failed,
    // A load ended because another one or the page stopped it, or because it
    // became a download; nothing is wrong.
    load_abandoned,
};

struct HostSettings {
    bool open_devtools_in_debug = false;
    std::string user_agent;
};

struct RunOptions {
    bool debug = false;
    bool private_mode = false;
    std::string storage_dir;
    // Called on the UI thread once the event loop has returned, before the
    // host waits for its helper processes to end.
    std::function<void()> at_loop_end;
};

class Window {
public:
    virtual ~Window() = default;

    // The outer rectangle, as the window system reports it now; empty when it
    // cannot be read.
    virtual std::optional<WindowRect> geometry() = 0;
    // Moves the top-left corner; false when the request could not be made.
    virtual bool move(int x, int y) = 0;
    // Sets the outer size; false when the request could not be made.
    virtual bool resize(int width, int height) = 0;
    virtual void minimize() = 0;
    // Destroys the window; the host's event loop then returns.
    virtual void destroy() = 0;
    // Navigates to a site URL; a page-loaded event follows.
    virtual void load_url(const std::string& url) = 0;
    // Runs a script in the current page; false when it could not be started.
    virtual bool run_script(const std::string& script) = 0;
    // Subscribes a handler called after every page load, once the page can
    // take a script, on a thread other than the UI thread.
    virtual void on_loaded(std::function<void()> handler) = 0;
    // Subscribes a handler of every page event, called on one thread other
    // than the UI thread, in the order of the events. A host that reports only
    // whole loads has its loaded handler stand for load_succeeded.
    virtual void on_page_event(std::function<void(PageEvent)> handler) {
        on_loaded([handler = std::move(handler)] { handler(PageEvent::load_succeeded); });
    }
    // Shows an HTML text in place of the current page (base about:blank); a
    // page event follows. False when the host cannot.
    virtual bool load_html(const std::string& html) {
        (void)html;
        return false;
    }

    // The program's maximize: the window covers `target` (a work area and its overhang).
    // A host under a window manager may ask the manager to maximize instead, so that the
    // manager knows the state and takes no screen-sized frameless window for a full-screen
    // one. False when the request could not be made.
    virtual bool place_maximized(const WindowRect& target) {
        return move(target.x, target.y) && resize(target.width, target.height);
    }
    // The way back from place_maximized() to exactly `rect`.
    virtual bool place_restored(const WindowRect& rect) {
        return move(rect.x, rect.y) && resize(rect.width, rect.height);
    }
    // True when place_maximized() only asks the window system (a window manager or a
    // compositor), which may refuse: the maximize is booked when the system reports it.
    virtual bool maximize_follows_system() { return false; }
    // Where the window system keeps window positions to itself (Wayland), the x and y of
    // geometry() mean nothing: the position to record instead (the last one known, or
    // none). Empty where geometry() knows the position.
    virtual std::optional<RecordedPosition> position_for_record() { return std::nullopt; }
    // Subscribes a handler for changes the window system made by itself, called on a thread
    // other than the UI thread. Hosts that cannot tell them apart never call it.
    virtual void on_system_change(SystemChangeHandler) {}
    // Shows the window to the user again: restored if minimized, raised and focused.
    // `startup_id` is the desktop's launch token of the start that asked, when it had one.
    virtual void bring_to_front(const std::string& /*startup_id*/) {}
    // Where the page shows its maximize button, in the page's pixels from the top-left
    // corner of the window; empty when it shows none. A host whose system offers more at
    // a window's maximize button (Windows 11's Snap Layouts) lets it treat that place as
    // one. By default nothing.
    virtual void set_maximize_button(const std::optional<WindowRect>& /*rect*/) {}
    // The desktop's action for a double-click on a caption, which the page's header is. By
    // default the maximize toggle, which is what Windows always does.
    virtual CaptionDoubleClick caption_double_click() { return CaptionDoubleClick::toggle_maximize; }
    // Puts the window below the other windows. By default nothing.
    virtual void lower() {}

    WindowBookkeeping& bookkeeping() { return m_bookkeeping; }

private:
    WindowBookkeeping m_bookkeeping;
};

enum class CreateWindowError {
    none,
    user_agent_option_unsupported,  // ask again without the user agent
    failed,
};

struct CreateWindowResult {
    std::shared_ptr<Window> window;
    CreateWindowError error = CreateWindowError::none;
};

class Host {
public:
    virtual ~Host() = default;

    // Settings given while the configuration loads; false when the user agent
    // was refused.
    virtual bool apply_settings(const HostSettings& settings) = 0;
    // Creates a window; it becomes the first entry of windows().
    [[nodiscard]] virtual CreateWindowResult create_window(const WindowOptions& options) = 0;
    // The open windows, the program's window first; empty when none exists.
    virtual std::vector<std::shared_ptr<Window>> windows() = 0;
    // Runs the event loop on the calling thread until the window is
    // destroyed. Returns false when the loop could not be started.
    virtual bool run(const RunOptions& options) = 0;
    // The process's exit code after run() returned false: a host that can
    // tell its failures apart gives each its own. Never 0.
    virtual int failed_run_exit_code() const { return 1; }
};

}  // namespace plivora
