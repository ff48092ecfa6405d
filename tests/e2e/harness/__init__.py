"""End-to-end harness: the real program under an X server, against a loopback demo site.

Python 3 standard library only. The external tools are Xvfb (or Xorg with the dummy driver
for two monitors), xdotool, xwininfo, xprop and ImageMagick's import.

Running: `ctest --preset test -L e2e` (or `ctest -L e2e` in a build configured with the
loopback sites, see CMakePresets.json), or one script by hand:
    PLIVORA_DESKTOP_EXE=build/test/src/hosts/webkitgtk/plivora-desktop \
        python3 tests/e2e/test_startup.py [StartupTest.test_first_run_window_page_and_probe]
Registering a script: one line in tests/e2e/CMakeLists.txt,
    plivora_e2e_test(NAME <name> SCRIPT <file.py> [TIMEOUT <s>] [SITE_PORTS])
and end the script with `if __name__ == "__main__": harness.main()`.

API (kept small and stable; tests in tests/e2e/ use it):

    import harness
    from harness import XDisplay, DemoSite, App

    with XDisplay() as x:                       # Xvfb :N, 1920x1080x24, one monitor
        ...
    with XDisplay(monitors=2, second="left-of",  # Xorg + dummy driver, two RandR monitors
                  second_size=(1280, 1024),
                  workareas=[(1280, 0, 1920, 1040), (0, 0, 1280, 1000)]) as x:
        x.display          # ":N"
        x.env              # os.environ copy with DISPLAY set (pass to your own tools)
        x.monitors         # [(x, y, w, h), ...] as RandR reports them, primary first. X root
                           # coordinates never go negative: with "left-of" the second monitor
                           # is at x 0 and the primary at x 1280.
        x.run("xdotool", "getmouselocation")   # run a tool on this display -> stdout
        x.screenshot("/tmp/shot.png")          # the whole screen (ImageMagick's import)
        x.close_window(window_id)              # WM_DELETE_WINDOW, as a window manager sends
        x.set_workareas([(x, y, w, h), ...])   # _NET_WORKAREA + _GTK_WORKAREAS_D0
        # GDK reads work areas only when a window manager claims them; set_workareas (and
        # workareas=) therefore also put up a stand-in EWMH check window (no real manager:
        # nothing is reparented or decorated). harness.two_monitors_available() says whether
        # monitors=2 can work on this machine.

    class MyTest(harness.XDisplayTestCase):   # one default XDisplay as cls.x for the class;
        @classmethod                           # it is stopped by a class cleanup, so extra
        def setUpClass(cls):                   # setup goes after super() with addClassCleanup
            super().setUpClass()
            cls.site = DemoSite(harness.PRIMARY_PORT).__enter__()
            cls.addClassCleanup(cls.site.__exit__, None, None, None)

    with DemoSite(port=harness.PRIMARY_PORT) as site:   # serves tests/fixtures/site/
        site.url           # "http://127.0.0.1:47811/"
        site.set_mode("silent")   # "serving" | "silent" (accepts, never answers) | "off"
        site.version_body = {"version": "1.0.5"}   # /api/desktop_version (dict, str or bytes)
        site.version_status = 200
        site.set_route("/x", status=200, body=b"..", content_type="text/plain", headers={})
        site.set_route("/y", handler=lambda req: (200, {"Content-Type": "text/plain"}, b"hi"))
        # a body given as a function is written by it, at its own pace: body(wfile)
        site.requests      # [Request(time, method, path, query, headers, body), ...]
        site.wait_for_request(lambda r: r.path == "/", timeout=30) -> Request
        site.observations  # JSON bodies the page POSTed to /api/observe (see site.js)
        site.wait_for_observation(lambda o: o["event"] == "load", timeout=30) -> dict
        site.clear()
        site.wait_for_held(count=1, timeout=30)   # connections the silent mode holds, in all
    # DemoSite on 47811/47812 takes a machine-wide lock (harness.SitePorts()) for its lifetime.

    with App(x, env={"DESKTOP_APP_VERSION": "2.0.1"}) as app:   # fresh temp APPDATA
        app.wait_for_window(timeout=30) -> X window id (int), title "Plivora"
        app.geometry()     # Geometry(x, y, width, height) from xwininfo
        app.decorated()    # False when _MOTIF_WM_HINTS says no decorations
        app.mouse_move(x, y); app.mouse_down(1); app.mouse_up(1); app.click(x, y)
        app.key("Escape"); app.type_text("abc")   # to the window under the pointer
        app.drag((x, y), (dx, dy))  # press, wait until the window follows, move, release
        app.screenshot(path)                       # whole screen, PNG
        app.state_dir      # $APPDATA/PlivoraDesktop
        app.read_state("window_state.json") -> parsed JSON or None
        app.state_bytes("window_state.json") -> exact bytes or None
        app.state_identity(name) -> (inode, mtime_ns, bytes): unchanged means not rewritten
        app.wait_for_state("window_state.json", lambda s: s.get("maximized"), timeout=10)
        app.evaluate("document.title") -> JSON value (remote inspector; see below)
        app.element_rect(".pp-close") -> Geometry on screen or None
        app.element_center(".pp-close") -> (x, y) on screen, waiting for the element
        app.wait_for_eval("document.readyState", "complete", timeout=20)
        app.reconnect_inspector()  # after the page's web process died: a new target
        app.request_close()  # WM_DELETE_WINDOW, as a window manager's close (Alt+F4) sends
        app.wait_for_exit(timeout) -> exit code
        app.stop() -> exit code (SIGTERM, then SIGKILL); the process group is always reaped
        app.stdout_text(), app.stderr_text()
        # A failure inside `with App(...)` kills the program, prints its stderr and, when
        # $PLIVORA_E2E_ARTIFACTS is set (CTest sets it), saves a screenshot and its output there.

    App(x, appdata=path) reuses a given APPDATA (for a second run); App(x, appdata=None,
    env={"APPDATA": ...}) lets env override it; harness.seeded_appdata({"window_state.json":
    {...}}) makes an APPDATA with state files in it. keep_appdata=True keeps the temp dir.
    env values may be bytes (not UTF-8) or None (removes the variable). The executable comes
    from $PLIVORA_DESKTOP_EXE (CTest sets it) or App(exe=..., args=[...]). app.started_at is
    the time.monotonic() of the exec, comparable with Request.time.

    The desktop around the program (desktop module):
    with DesktopHome() as home:   # temp HOME, XDG folders, Downloads, a recording URL handler
        App(x, env=home.env)      # the program's desktop is this home
        home.downloads            # the Downloads folder (user-dirs.dirs)
        home.handed_over()        # [[url], ...]: what the desktop's URL handler was started with
        home.wait_handed(2)       # waits for that many
    with OtherOrigin() as other:  # a web origin that is not the site; other.url, other.paths
    with NotificationService(x, home.path) as notes:   # own session bus + dunst + a monitor
        App(x, env={"DBUS_SESSION_BUS_ADDRESS": notes.address}); notes.notify_calls()

    Wayland (wayland module; see its docstring): with SwayDisplay() as way: WaylandApp(way)
    has App's API with geometry, input and close through sway; sway_available() names what
    is missing (the script then exits 77). KwinDisplay() (kwin_wayland nested on Xvfb) with
    KwinApp(way) the same through kwin's scripting interface and xdotool; kwin_available().

    with AccessibilityBus(x) as a11y:   # own session bus; GTK's bridge starts AT-SPI on it
        App(x, env=a11y.env); a11y.tree(app) -> [{role, name, text, showing, focused, rect}]
        a11y.find(app, role="label", name="3 matches")   # waits for such a node

    Constants and helpers: harness.PRIMARY_PORT / FALLBACK_PORT (47811 / 47812),
    PRIMARY_URL / FALLBACK_URL, PROBE_USER_AGENT, user_agent(version="1.0.5"),
    STATE_DIR_NAME, wait_until(predicate, timeout, interval, message), free_port() (a loopback
    port the kernel keeps for this process; servers on it bind with SO_REUSEADDR) and
    PortReservation (the same, given back by close()),
    HarnessError (an AssertionError, so unittest reports it as a failure).

    harness.main() runs unittest with verbosity; a missing tool exits 77 (CTest: skipped).
    It first re-executes the script in a private network namespace (unshare --net) when the
    system allows, so the fixed ports 47811/47812 belong to this test alone.

Layout: one module per subject, every public name re-exported here (`import harness` is all
a test needs): common (constants, HarnessError, wait_until, process helpers), xserver
(XDisplay, XDisplayTestCase), x11 (the raw X11 client behind it), site (DemoSite, the
site-port lock), app (App), desktop (DesktopHome, OtherOrigin, NotificationService),
inspector (the remote inspector client), netns (the private network namespace), runner (main).

Reading page state: App.evaluate(js) talks to WebKitGTK's remote inspector, which the program
serves on a loopback port when WEBKIT_INSPECTOR_HTTP_SERVER is set (the harness sets it; it
needs the web view's developer extras, which the program's debug switch turns on). The
expression is evaluated in the page's main world and must give a JSON-serialisable value
(a Promise is awaited). As a fallback the demo page reports what it saw by POSTing JSON to
/api/observe (site.observations); any page script can do the same with fetch.
"""

from .common import (DEFAULT_VERSION, FALLBACK_PORT, FALLBACK_URL, HERE, PRIMARY_PORT,
                     PRIMARY_URL, PROBE_USER_AGENT, REQUIRED_TOOLS, SITE_DIR, SKIP_EXIT_CODE,
                     STATE_DIR_NAME, WINDOW_TITLE, HarnessError, PortReservation,
                     _die_with_parent, _terminate_group, free_port, missing_tools,
                     two_monitors_available, user_agent, wait_until)
from .x11 import _XConnection
from .xserver import XDisplay, XDisplayTestCase, start_window_manager
from .netns import enter_private_network, in_private_network
from .site import DemoSite, Request, SitePorts, acquire_site_ports, release_site_ports
from .inspector import _Inspector, _WebSocket
from .app import App, Geometry, app_executable, seeded_appdata
from .desktop import DesktopHome, NotificationService, OtherOrigin
from .accessibility import AccessibilityBus
from .wayland import (KwinApp, KwinDisplay, SwayDisplay, WaylandApp, kwin_available,
                      sway_available)
from .processes import descendants_named
from .runner import main

__all__ = [
    "DEFAULT_VERSION", "FALLBACK_PORT", "FALLBACK_URL", "PRIMARY_PORT", "PRIMARY_URL",
    "PROBE_USER_AGENT", "REQUIRED_TOOLS", "SITE_DIR", "SKIP_EXIT_CODE", "STATE_DIR_NAME",
    "WINDOW_TITLE", "HarnessError", "PortReservation", "free_port", "missing_tools",
    "two_monitors_available",
    "user_agent", "wait_until", "XDisplay", "XDisplayTestCase", "start_window_manager",
    "enter_private_network",
    "in_private_network",
    "DemoSite", "Request", "SitePorts", "acquire_site_ports", "release_site_ports", "App",
    "Geometry", "app_executable", "main", "DesktopHome", "NotificationService", "OtherOrigin",
    "seeded_appdata", "descendants_named", "AccessibilityBus", "SwayDisplay", "WaylandApp", "sway_available",
]
