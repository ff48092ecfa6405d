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

    with DemoSite(port=harness.PRIMARY_PORT) as site:   # serves tests/fixtures/site/
        site.url           # "http://127.0.0.1:47811/"
        site.set_mode("silent")   # "serving" | "silent" (accepts, never answers) | "off"
        site.version_body = {"version": "1.0.5"}   # /api/desktop_version (dict, str or bytes)
        site.version_status = 200
        site.set_route("/x", status=200, body=b"..", content_type="text/plain", headers={})
        site.set_route("/y", handler=lambda req: (200, {"Content-Type": "text/plain"}, b"hi"))
        site.requests      # [Request(time, method, path, query, headers, body), ...]
        site.wait_for_request(lambda r: r.path == "/", timeout=30) -> Request
        site.observations  # JSON bodies the page POSTed to /api/observe (see site.js)
        site.wait_for_observation(lambda o: o["event"] == "load", timeout=30) -> dict
        site.clear()
    # DemoSite on 47811/47812 takes a machine-wide lock (harness.SitePorts()) for its lifetime.

    with App(x, env={"DESKTOP_APP_VERSION": "2.0.1"}) as app:   # fresh temp APPDATA
        app.wait_for_window(timeout=30) -> X window id (int), title "Plivora"
        app.geometry()     # Geometry(x, y, width, height) from xwininfo
        app.decorated()    # False when _MOTIF_WM_HINTS says no decorations
        app.mouse_move(x, y); app.mouse_down(1); app.mouse_up(1); app.click(x, y)
        app.key("Escape"); app.type_text("abc")   # to the window under the pointer
        app.screenshot(path)                       # whole screen, PNG
        app.state_dir      # $APPDATA/PlivoraDesktop
        app.read_state("window_state.json") -> parsed JSON or None
        app.wait_for_state("window_state.json", lambda s: s.get("maximized"), timeout=10)
        app.evaluate("document.title") -> JSON value (remote inspector; see below)
        app.element_rect(".pp-close") -> Geometry on screen or None
        app.element_center(".pp-close") -> (x, y) on screen, waiting for the element
        app.wait_for_eval("document.readyState", "complete", timeout=20)
        app.request_close()  # WM_DELETE_WINDOW, as a window manager's close (Alt+F4) sends
        app.wait_for_exit(timeout) -> exit code
        app.stop() -> exit code (SIGTERM, then SIGKILL); the process group is always reaped
        app.stdout_text(), app.stderr_text()
        # A failure inside `with App(...)` kills the program, prints its stderr and, when
        # $PLIVORA_E2E_ARTIFACTS is set (CTest sets it), saves a screenshot and its output there.

    App(x, appdata=path) reuses a given APPDATA (for a second run); App(x, appdata=None,
    env={"APPDATA": ...}) lets env override it. keep_appdata=True keeps the temp dir.
    env values may be bytes (not UTF-8) or None (removes the variable). The executable comes
    from $PLIVORA_DESKTOP_EXE (CTest sets it) or App(exe=..., args=[...]). app.started_at is
    the time.monotonic() of the exec, comparable with Request.time.

    Constants and helpers: harness.PRIMARY_PORT / FALLBACK_PORT (47811 / 47812),
    PRIMARY_URL / FALLBACK_URL, PROBE_USER_AGENT, user_agent(version="1.0.5"),
    STATE_DIR_NAME, wait_until(predicate, timeout, interval, message), free_port(),
    HarnessError (an AssertionError, so unittest reports it as a failure).

    harness.main() runs unittest with verbosity; a missing tool exits 77 (CTest: skipped).
    It first re-executes the script in a private network namespace (unshare --net) when the
    system allows, so the fixed ports 47811/47812 belong to this test alone.

Reading page state: App.evaluate(js) talks to WebKitGTK's remote inspector, which the program
serves on a loopback port when WEBKIT_INSPECTOR_HTTP_SERVER is set (the harness sets it; it
needs the web view's developer extras, which the program's debug switch turns on). The
expression is evaluated in the page's main world and must give a JSON-serialisable value
(a Promise is awaited). As a fallback the demo page reports what it saw by POSTing JSON to
/api/observe (site.observations); any page script can do the same with fetch.
"""

from __future__ import annotations

import base64
import collections
import errno
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

PRIMARY_PORT = 47811
FALLBACK_PORT = 47812
PRIMARY_URL = "http://127.0.0.1:%d/" % PRIMARY_PORT
FALLBACK_URL = "http://127.0.0.1:%d/" % FALLBACK_PORT
WINDOW_TITLE = "Plivora"
STATE_DIR_NAME = "PlivoraDesktop"
DEFAULT_VERSION = "1.0.5"
PROBE_USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                    "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36")


def user_agent(version: str = DEFAULT_VERSION) -> str:
    return PROBE_USER_AGENT + " PlivoraDesktop/" + version


HERE = os.path.dirname(os.path.abspath(__file__))
SITE_DIR = os.path.normpath(os.path.join(HERE, "..", "fixtures", "site"))

SKIP_EXIT_CODE = 77
REQUIRED_TOOLS = ("Xvfb", "xdotool", "xwininfo", "xprop")


class HarnessError(AssertionError):
    """A harness step failed (a window that never appeared, a tool that failed, ...)."""


def wait_until(predicate, timeout: float, interval: float = 0.05, message: str = ""):
    """Polls predicate until it returns a truthy value, which is returned; raises on time-out."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # a predicate may fail while the thing is not ready yet
            last_error = error
        if time.monotonic() >= deadline:
            detail = " (last error: %r)" % last_error if last_error else ""
            raise HarnessError("timed out after %.1f s waiting for %s%s"
                               % (timeout, message or predicate, detail))
        time.sleep(interval)


def missing_tools(tools=REQUIRED_TOOLS):
    return [tool for tool in tools if shutil.which(tool) is None]


def two_monitors_available() -> bool:
    """Whether XDisplay(monitors=2) can work here: Xorg, its dummy driver and xrandr."""
    if shutil.which("Xorg") is None or shutil.which("xrandr") is None:
        return False
    return any(os.path.exists(os.path.join(d, "dummy_drv.so"))
               for d in ("/usr/lib/xorg/modules/drivers",
                         "/usr/lib/x86_64-linux-gnu/xorg/modules/drivers"))


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------------------------
# X display


_XORG_DUMMY_CONF = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
EndSection

Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
    Option "Monitor-DUMMY0" "Monitor0"
    Option "Monitor-DUMMY1" "Monitor1"
EndSection

Section "Monitor"
    Identifier "Monitor0"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
    Modeline "{w0}x{h0}" {clock0} {w0} {w0a} {w0b} {w0c} {h0} {h0a} {h0b} {h0c}
    Option "PreferredMode" "{w0}x{h0}"
    Option "Primary" "true"
EndSection

Section "Monitor"
    Identifier "Monitor1"
    HorizSync 5.0-1000.0
    VertRefresh 5.0-200.0
    Modeline "{w1}x{h1}" {clock1} {w1} {w1a} {w1b} {w1c} {h1} {h1a} {h1b} {h1c}
    Option "PreferredMode" "{w1}x{h1}"
    Option "RightOf" "Monitor0"
EndSection

Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "Monitor0"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "{w0}x{h0}" "{w1}x{h1}"
        Virtual {vw} {vh}
    EndSubSection
EndSection
"""


def _modeline_fields(width: int, height: int, prefix: str) -> dict:
    # A plain 60 Hz-ish timing: the dummy driver accepts anything inside the sync ranges.
    htotal = width + 280
    vtotal = height + 45
    clock = htotal * vtotal * 60 / 1e6
    return {
        "w" + prefix: width, "h" + prefix: height, "clock" + prefix: "%.2f" % clock,
        "w%sa" % prefix: width + 88, "w%sb" % prefix: width + 132, "w%sc" % prefix: htotal,
        "h%sa" % prefix: height + 4, "h%sb" % prefix: height + 9, "h%sc" % prefix: vtotal,
    }


class _XConnection:
    """A minimal X11 protocol client (no Xlib in the standard library): atoms, properties and
    one unmapped window. Used to stand in for a window manager's EWMH check window."""

    def __init__(self, display: str):
        number = int(display.lstrip(":").split(".")[0])
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect("\0/tmp/.X11-unix/X%d" % number)  # the abstract socket first
        except OSError:
            self.sock.close()
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect("/tmp/.X11-unix/X%d" % number)
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise HarnessError("X server refused the harness connection")
        extra = self._read(struct.unpack("<H", head[6:8])[0] * 4)
        self.id_base, self.id_mask = struct.unpack("<II", extra[4:12])
        vendor_len = struct.unpack("<H", extra[16:18])[0]
        formats = extra[21]
        screen_at = 32 + (vendor_len + 3) // 4 * 4 + 8 * formats
        self.root = struct.unpack("<I", extra[screen_at:screen_at + 4])[0]
        self.next_id = 1
        self.atoms = {}

    def _read(self, n: int) -> bytes:
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise HarnessError("X server closed the harness connection")
            data += chunk
        return data

    def _reply(self) -> bytes:
        while True:
            packet = self._read(32)
            if packet[0] == 0:
                raise HarnessError("X error %d on request %d" % (packet[1], packet[10]))
            if packet[0] == 1:
                length = struct.unpack("<I", packet[4:8])[0]
                return packet + self._read(length * 4)
            # an event: not asked for, skip it

    def atom(self, name: str) -> int:
        if name not in self.atoms:
            raw = name.encode("ascii")
            pad = (4 - len(raw) % 4) % 4
            self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + pad) // 4, len(raw))
                              + raw + b"\0" * pad)
            self.atoms[name] = struct.unpack("<I", self._reply()[8:12])[0]
        return self.atoms[name]

    def create_input_only_window(self) -> int:
        window = self.id_base | (self.next_id & self.id_mask)
        self.next_id += 1
        # CreateWindow: depth 0 (copy), InputOnly (2), visual CopyFromParent, no attributes.
        self.sock.sendall(struct.pack("<BBHIIhhHHHHII", 1, 0, 8, window, self.root, -100, -100,
                                      1, 1, 0, 2, 0, 0))
        self.sync()
        return window

    def change_property(self, window: int, name: str, type_name: str, values, format_=32):
        if format_ == 8:
            data = values if isinstance(values, bytes) else values.encode("utf-8")
            count = len(data)
        else:
            data = struct.pack("<%dI" % len(values), *values)
            count = len(values)
        pad = (4 - len(data) % 4) % 4
        self.sock.sendall(struct.pack("<BBHIIIBxxxI", 18, 0, 6 + (len(data) + pad) // 4, window,
                                      self.atom(name), self.atom(type_name), format_, count)
                          + data + b"\0" * pad)
        self.sync()

    def send_client_message(self, window: int, type_name: str, longs):
        event = struct.pack("<BBHII5I", 33, 32, 0, window, self.atom(type_name), *longs)
        # SendEvent: no propagation, empty event mask: delivered to the window's owner.
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        self.sync()

    def sync(self):
        # GetInputFocus: its reply means every earlier request has been handled.
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self._reply()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class XDisplay:
    """An X server of its own on a free display number, stopped on exit.

    monitors=1: Xvfb with one 1920x1080x24 screen (size= changes it).
    monitors=2: Xorg with the dummy driver and two RandR monitors; the second is placed
    `second` ("right-of" or "left-of") of the primary. `workareas`, one rectangle per
    monitor, are written to the root window before anything else connects.
    """

    def __init__(self, monitors: int = 1, size=(1920, 1080), second="right-of",
                 second_size=(1920, 1080), workareas=None, start_timeout: float = 20.0):
        if monitors not in (1, 2):
            raise ValueError("monitors must be 1 or 2")
        if second not in ("right-of", "left-of"):
            raise ValueError("second must be 'right-of' or 'left-of'")
        self.monitor_count = monitors
        self.size = tuple(size)
        self.second = second
        self.second_size = tuple(second_size)
        self.initial_workareas = workareas
        self.start_timeout = start_timeout
        self.display = None
        self.env = None
        self.monitors = []
        self._proc = None
        self._tmp = None
        self._x = None
        self._wm_check = False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self._tmp = tempfile.mkdtemp(prefix="plivora-x-")
        read_fd, write_fd = os.pipe()
        try:
            if self.monitor_count == 1:
                w, h = self.size
                cmd = ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (w, h),
                       "-nolisten", "tcp", "-noreset"]
                self.monitors = [(0, 0, w, h)]
            else:
                cmd = self._xorg_command(write_fd)
            log = open(os.path.join(self._tmp, "server.log"), "wb")
            self._proc = subprocess.Popen(cmd, pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=subprocess.STDOUT,
                                          start_new_session=True, preexec_fn=_die_with_parent)
            log.close()
            os.close(write_fd)
            write_fd = -1
            number = self._read_display_number(read_fd)
        finally:
            if write_fd >= 0:
                os.close(write_fd)
            os.close(read_fd)
        self.display = ":%d" % number
        self.env = dict(os.environ)
        self.env["DISPLAY"] = self.display
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("XAUTHORITY", None)
        wait_until(lambda: self._accepts_clients(), self.start_timeout, 0.05,
                   "X server %s to accept clients" % self.display)
        if self.monitor_count == 2:
            self._arrange_monitors()
        if self.initial_workareas:
            self.set_workareas(self.initial_workareas)

    def _xorg_command(self, write_fd):
        w0, h0 = self.size
        w1, h1 = self.second_size
        fields = {}
        fields.update(_modeline_fields(w0, h0, "0"))
        fields.update(_modeline_fields(w1, h1, "1"))
        fields["vw"] = w0 + w1
        fields["vh"] = max(h0, h1)
        conf = os.path.join(self._tmp, "xorg.conf")
        with open(conf, "w") as f:
            f.write(_XORG_DUMMY_CONF.format(**fields))
        confdir = os.path.join(self._tmp, "xorg.conf.d")
        os.mkdir(confdir)
        if self.second == "right-of":
            self.monitors = [(0, 0, w0, h0), (w0, 0, w1, h1)]
        else:
            self.monitors = [(0, 0, w0, h0), (-w1, 0, w1, h1)]
        return ["Xorg", "-config", conf, "-configdir", confdir, "-noreset", "-nolisten", "tcp",
                "-novtswitch", "-sharevts", "-logfile", os.path.join(self._tmp, "Xorg.log"),
                "-displayfd", str(write_fd)]

    def _read_display_number(self, read_fd) -> int:
        import select
        deadline = time.monotonic() + self.start_timeout
        data = b""
        while not data.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self._proc.poll() is not None:
                raise HarnessError("X server did not start: %s" % self._server_log())
            ready, _, _ = select.select([read_fd], [], [], min(remaining, 0.2))
            if ready:
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise HarnessError("X server did not start: %s" % self._server_log())
                data += chunk
        return int(data.strip())

    def _server_log(self) -> str:
        texts = []
        for name in ("server.log", "Xorg.log"):
            path = os.path.join(self._tmp or "", name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    texts.append(f.read()[-3000:].decode("utf-8", "replace"))
        return "\n".join(texts)

    def _accepts_clients(self) -> bool:
        result = subprocess.run(["xprop", "-root", "-display", self.display, "_NET_WORKAREA"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=self.env, timeout=10)
        return result.returncode == 0

    def _arrange_monitors(self):
        w0, h0 = self.size
        w1, h1 = self.second_size
        # The driver reports only the first output connected; a mode added to the second
        # lets RandR (and GDK, which reads RandR monitors) use it all the same.
        modes = self.run("xrandr")
        block = modes.split("DUMMY1", 1)[1].split("DUMMY2", 1)[0]
        if not re.search(r"^\s+%dx%d\s" % (w1, h1), block, re.M):
            self.run("xrandr", "--addmode", "DUMMY1", "%dx%d" % (w1, h1))
        self.run("xrandr", "--output", "DUMMY0", "--mode", "%dx%d" % (w0, h0), "--primary",
                 "--output", "DUMMY1", "--mode", "%dx%d" % (w1, h1),
                 "--" + self.second, "DUMMY0")
        # RandR puts the leftmost monitor at x 0; the spaces the tests reason in are the
        # ones xrandr reports, so read them back.
        self.monitors = self.randr_monitors()

    def randr_monitors(self):
        """Monitor rectangles as RandR reports them, primary first."""
        text = self.run("xrandr", "--listactivemonitors")
        found = []
        for line in text.splitlines():
            m = re.search(r"(\*?)(\S+)\s+(\d+)/\d+x(\d+)/\d+([+-]\d+)([+-]\d+)", line)
            if m:
                rect = (int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4)))
                found.append((m.group(1) == "*", rect))
        found.sort(key=lambda item: not item[0])
        return [rect for _, rect in found]

    def run(self, *cmd, check=True, timeout=20) -> str:
        result = subprocess.run(list(cmd), env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=timeout)
        if check and result.returncode != 0:
            raise HarnessError("%s failed (%d): %s" % (" ".join(cmd), result.returncode,
                                                        result.stderr.decode("utf-8", "replace")))
        return result.stdout.decode("utf-8", "replace")

    def _connection(self):
        if self._x is None:
            self._x = _XConnection(self.display)
        return self._x

    def close_window(self, window_id: int):
        """Asks a window to close as a window manager does (Alt+F4, a title bar's close):
        a WM_DELETE_WINDOW client message."""
        self._connection().send_client_message(window_id, "WM_PROTOCOLS",
                                               [self._x.atom("WM_DELETE_WINDOW"), 0, 0, 0, 0])

    def screenshot(self, path: str) -> str:
        """The whole screen as an image file (PNG by the name's extension)."""
        self.run("import", "-window", "root", path, timeout=30)
        return path

    def set_workareas(self, rects):
        """Sets the work areas (one (x, y, w, h) per monitor) on the root window.

        _NET_WORKAREA holds one rectangle per desktop, so it gets the first (primary) one;
        _GTK_WORKAREAS_D0 holds one per monitor for GDK. Set them before the program starts.
        """
        if not self._wm_check:
            self._wm_check = True
            self._connection()
            # GDK reads work areas only from a window manager that claims them: an unmapped
            # window of the harness's connection stands in as the manager's check window.
            check = self._x.create_input_only_window()
            for window in (self._x.root, check):
                self._x.change_property(window, "_NET_SUPPORTING_WM_CHECK", "WINDOW", [check])
            self._x.change_property(check, "_NET_WM_NAME", "UTF8_STRING", "plivora-e2e", 8)
            self._x.change_property(self._x.root, "_NET_SUPPORTED", "ATOM", [
                self._x.atom(name) for name in ("_NET_WORKAREA", "_GTK_WORKAREAS",
                                                "_NET_CURRENT_DESKTOP", "_NET_NUMBER_OF_DESKTOPS")])
            self._x.change_property(self._x.root, "_NET_NUMBER_OF_DESKTOPS", "CARDINAL", [1])
            self._x.change_property(self._x.root, "_NET_CURRENT_DESKTOP", "CARDINAL", [0])
        self._x.change_property(self._x.root, "_NET_WORKAREA", "CARDINAL",
                                [v & 0xFFFFFFFF for v in rects[0]])
        self._x.change_property(self._x.root, "_GTK_WORKAREAS_D0", "CARDINAL",
                                [v & 0xFFFFFFFF for rect in rects for v in rect])

    def stop(self):
        if self._x is not None:
            self._x.close()
            self._x = None
            self._wm_check = False
        if self._proc is not None:
            _terminate_group(self._proc, 5)
            self._proc = None
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None


def _die_with_parent():
    """preexec_fn: the child gets SIGKILL when the harness dies, so that a test killed by a
    time-out leaves no X server or program behind."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
    except Exception:
        pass


def _terminate_group(proc, grace: float):
    """SIGTERM to the process group proc leads, SIGKILL after `grace` seconds; reaps proc."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass


# ---------------------------------------------------------------------------------------------
# Demo site


Request = collections.namedtuple("Request", "time method path query headers body port")
Request.__doc__ = ("One request the demo site received. time: time.monotonic(); path without "
                   "query; headers: dict with lower-case names; body: bytes.")

_CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8", ".json": "application/json",
    ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon",
    ".txt": "text/plain; charset=utf-8",
}


class _SiteHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PlivoraDemo/1"

    def log_message(self, *args):  # quiet: tests print what matters
        pass

    def _handle(self):
        site = self.server.site
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        split = urllib.parse.urlsplit(self.path)
        request = Request(time.monotonic(), self.command, split.path, split.query,
                          {k.lower(): v for k, v in self.headers.items()}, body,
                          self.server.server_address[1])
        site._record(request)
        status, headers, payload = site._respond(request)
        self.send_response(status)
        lowered = {k.lower() for k in headers}
        for name, value in headers.items():
            self.send_header(name, value)
        if "content-length" not in lowered:
            self.send_header("Content-Length", str(len(payload)))
        if "cache-control" not in lowered:
            self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = _handle


class _SiteServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def process_request(self, request, client_address):
        if self.site.mode == "silent":
            self.site._hold(request)
            return
        super().process_request(request, client_address)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, socket.timeout)):
            return  # a client that went away (a stopped program) is not a site fault
        super().handle_error(request, client_address)

    def shutdown_request(self, request):
        if self.site._is_held(request):
            return
        super().shutdown_request(request)


_PORTS_LOCK_PATH = os.path.join(tempfile.gettempdir(), "plivora-e2e-site-ports.lock")
_ports_lock_state = {"count": 0, "file": None}
_ports_lock_guard = threading.Lock()


def acquire_site_ports(timeout: float = 900.0):
    """Takes the machine-wide lock on the program's fixed site ports (47811, 47812).

    CTest's RESOURCE_LOCK serialises tests of one CTest run; this lock also keeps apart test
    runs of other build directories on the same machine. Re-entrant within the process.
    DemoSite takes it by itself for the fixed ports; a test that wants a fixed port to stay
    closed (nothing listening) without a DemoSite should hold it too.
    """
    import fcntl
    if in_private_network():
        return  # nothing else shares this loopback
    with _ports_lock_guard:
        if _ports_lock_state["count"] == 0:
            f = open(_PORTS_LOCK_PATH, "a+")
            deadline = time.monotonic() + timeout
            while True:
                try:
                    fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        f.close()
                        raise HarnessError("the site ports stayed locked by another test run")
                    time.sleep(0.2)
            _ports_lock_state["file"] = f
        _ports_lock_state["count"] += 1


def release_site_ports():
    if in_private_network():
        return
    with _ports_lock_guard:
        if _ports_lock_state["count"] == 0:
            return
        _ports_lock_state["count"] -= 1
        if _ports_lock_state["count"] == 0:
            _ports_lock_state["file"].close()
            _ports_lock_state["file"] = None


class SitePorts:
    """Context manager form of acquire_site_ports()/release_site_ports()."""

    def __enter__(self):
        acquire_site_ports()
        return self

    def __exit__(self, *exc):
        release_site_ports()
        return False


class DemoSite:
    """The loopback demo site on 127.0.0.1:port, serving tests/fixtures/site/.

    Modes: "serving" answers; "silent" accepts connections and never answers; "off" has
    nothing listening (connections are refused). set_mode() works while the app runs.
    """

    def __init__(self, port: int = PRIMARY_PORT, mode: str = "serving", root: str = SITE_DIR,
                 version_body=None):
        self.port = port
        self.root = root
        self.url = "http://127.0.0.1:%d/" % port
        self.version_body = {"version": DEFAULT_VERSION} if version_body is None else version_body
        self.version_status = 200
        self.mode = "off"
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._requests = []
        self._observations = []
        self._routes = {}
        self._held = []
        self._server = None
        self._thread = None
        self._initial_mode = mode
        self._fixed_port = False

    def __enter__(self):
        self._fixed_port = self.port in (PRIMARY_PORT, FALLBACK_PORT)
        if self._fixed_port:
            acquire_site_ports()
        try:
            self.set_mode(self._initial_mode)
        except BaseException:
            if self._fixed_port:
                release_site_ports()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        if self._fixed_port:
            release_site_ports()
        return False

    # -- modes

    def set_mode(self, mode: str):
        if mode not in ("serving", "silent", "off"):
            raise ValueError("mode must be serving, silent or off")
        if mode == "off":
            self._stop_listening()
        elif self._server is None:
            self._start_listening()
        if mode != "silent":
            self._release_held()
        self.mode = mode

    def stop(self):
        self.set_mode("off")

    def _start_listening(self):
        deadline = time.monotonic() + 10
        while True:
            try:
                server = _SiteServer(("127.0.0.1", self.port), _SiteHandler)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise HarnessError("demo site cannot listen on port %d: %s"
                                       % (self.port, error))
                time.sleep(0.1)
        server.site = self
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True, name="demo-site-%d" % self.port)
        self._thread.start()

    def _stop_listening(self):
        if self._server is None:
            return
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)
        self._server = None
        self._thread = None
        self._release_held()

    def _hold(self, sock):
        with self._lock:
            self._held.append(sock)

    def _is_held(self, sock) -> bool:
        with self._lock:
            return sock in self._held

    def _release_held(self):
        with self._lock:
            held, self._held = self._held, []
        for sock in held:
            try:
                sock.close()
            except OSError:
                pass

    # -- content

    def set_route(self, path: str, status: int = 200, body=b"", content_type=None, headers=None,
                  handler=None):
        """Answers `path` (exact, without query) with a fixed response or handler(request),
        which returns (status, headers dict, body bytes). None removes the route."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self._lock:
            if handler is None and status is None:
                self._routes.pop(path, None)
                return
            if handler is None:
                fixed_headers = dict(headers or {})
                if content_type:
                    fixed_headers["Content-Type"] = content_type
                response = (status, fixed_headers, body)
                handler = lambda request, response=response: response
            self._routes[path] = handler

    def _respond(self, request):
        with self._lock:
            handler = self._routes.get(request.path)
        if handler is not None:
            status, headers, body = handler(request)
            return status, dict(headers or {}), body if isinstance(body, bytes) else \
                str(body).encode("utf-8")
        if request.path == "/api/desktop_version":
            body = self.version_body
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            if isinstance(body, str):
                body = body.encode("utf-8")
            return self.version_status, {"Content-Type": "application/json"}, body
        if request.path == "/api/observe":
            try:
                observation = json.loads(request.body.decode("utf-8"))
            except ValueError:
                observation = {"invalid": request.body.decode("utf-8", "replace")}
            with self._changed:
                self._observations.append(observation)
                self._changed.notify_all()
            return 204, {}, b""
        if request.method not in ("GET", "HEAD"):
            return 405, {"Content-Type": "text/plain"}, b"method not allowed\n"
        return self._static(request.path)

    def _static(self, path: str):
        relative = urllib.parse.unquote(path).lstrip("/")
        candidates = []
        if relative == "" or relative.endswith("/"):
            candidates.append(os.path.join(relative, "index.html"))
        else:
            candidates += [relative, relative + ".html", os.path.join(relative, "index.html")]
        root = os.path.realpath(self.root)
        for candidate in candidates:
            full = os.path.realpath(os.path.join(root, candidate))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                continue
            with open(full, "rb") as f:
                data = f.read()
            kind = _CONTENT_TYPES.get(os.path.splitext(full)[1], "application/octet-stream")
            return 200, {"Content-Type": kind}, data
        return 404, {"Content-Type": "text/plain"}, b"not found\n"

    # -- records

    def _record(self, request):
        with self._changed:
            self._requests.append(request)
            self._changed.notify_all()

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def observations(self):
        with self._lock:
            return list(self._observations)

    def clear(self):
        with self._lock:
            self._requests.clear()
            self._observations.clear()

    def _wait(self, source, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for item in source:
                    if predicate(item):
                        return item
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise HarnessError("timed out after %.1f s waiting for %s on port %d; seen: %s"
                                       % (timeout, what, self.port, self._summary()))
                self._changed.wait(remaining)

    def _summary(self):
        paths = ["%s %s" % (r.method, r.path) for r in self._requests[-20:]]
        return ", ".join(paths) or "no requests"

    def wait_for_request(self, predicate=None, timeout: float = 30.0):
        """The first recorded request (oldest first) matching predicate, waiting for it."""
        predicate = predicate or (lambda r: True)
        return self._wait(self._requests, predicate, timeout, "a request")

    def wait_for_observation(self, predicate=None, timeout: float = 30.0):
        predicate = predicate or (lambda o: True)
        return self._wait(self._observations, predicate, timeout, "an observation")


# ---------------------------------------------------------------------------------------------
# The application


Geometry = collections.namedtuple("Geometry", "x y width height")


def app_executable() -> str:
    exe = os.environ.get("PLIVORA_DESKTOP_EXE")
    if not exe:
        raise HarnessError("PLIVORA_DESKTOP_EXE is not set (CTest sets it to plivora-desktop)")
    return exe


class App:
    """The program under test on an XDisplay, with a fresh temporary APPDATA."""

    def __init__(self, display: XDisplay, exe: str = None, env: dict = None, appdata: str = None,
                 keep_appdata: bool = False, inspector: bool = True, cwd: str = None,
                 args=()):
        self.x = display
        self.exe = exe or app_executable()
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.cwd = cwd
        self._own_appdata = appdata is None
        self.appdata = appdata or tempfile.mkdtemp(prefix="plivora-appdata-")
        self.keep_appdata = keep_appdata
        self.inspector_port = free_port() if inspector else None
        self.proc = None
        self.window_id = None
        self.returncode = None
        self._io_dir = tempfile.mkdtemp(prefix="plivora-app-io-")
        self._inspector = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.proc is not None:
            sys.stderr.write("[harness] test failed; app stderr tail:\n%s\n"
                             % self.stderr_text()[-4000:])
            self._save_artifacts()
        self.close(kill=exc_type is not None)
        return False

    def _save_artifacts(self):
        """On a failure, a screenshot and the program's output go to $PLIVORA_E2E_ARTIFACTS."""
        folder = os.environ.get("PLIVORA_E2E_ARTIFACTS")
        if not folder:
            return
        try:
            os.makedirs(folder, exist_ok=True)
            stem = os.path.join(folder, "%s-%d" % (time.strftime("%H%M%S"), self.proc.pid))
            for name in ("stdout", "stderr"):
                shutil.copyfile(os.path.join(self._io_dir, name), "%s.%s.txt" % (stem, name))
            if self.x.display:
                self.x.screenshot(stem + ".png")
            sys.stderr.write("[harness] screenshot and output: %s.*\n" % stem)
        except (OSError, HarnessError, subprocess.SubprocessError) as error:
            sys.stderr.write("[harness] could not save artifacts: %s\n" % error)

    @property
    def state_dir(self) -> str:
        """Where the program keeps its state: $APPDATA joined with PlivoraDesktop; when
        APPDATA is unset or empty, the Linux build's per-user place for settings,
        $XDG_CONFIG_HOME (when absolute) or $HOME/.config."""
        env = {k: os.fsdecode(v) for k, v in self.environment().items()}
        base = env.get("APPDATA")
        if not base:
            xdg = env.get("XDG_CONFIG_HOME", "")
            base = xdg if xdg.startswith("/") else \
                os.path.join(env.get("HOME") or os.path.expanduser("~"), ".config")
        return os.path.join(base, STATE_DIR_NAME)

    @property
    def pid(self) -> int:
        return self.proc.pid

    def environment(self) -> dict:
        env = dict(self.x.env)
        env["APPDATA"] = self.appdata
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        env.setdefault("NO_AT_BRIDGE", "1")
        env.setdefault("GTK_A11Y", "none")
        env.pop("DESKTOP_APP_VERSION", None)
        if self.inspector_port:
            env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self):
        self.started_at = time.monotonic()
        stdout = open(os.path.join(self._io_dir, "stdout"), "wb")
        stderr = open(os.path.join(self._io_dir, "stderr"), "wb")
        env = self.environment()
        # env values may be bytes (non-UTF-8 tests): hand them over as bytes.
        env_bytes = {os.fsencode(k): v if isinstance(v, bytes) else os.fsencode(v)
                     for k, v in env.items()}
        self.proc = subprocess.Popen([self.exe] + self.args, env=env_bytes, cwd=self.cwd,
                                     stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                     start_new_session=True, preexec_fn=_die_with_parent)
        stdout.close()
        stderr.close()
        return self

    # -- output

    def stdout_text(self) -> str:
        return self._read_io("stdout")

    def stderr_text(self) -> str:
        return self._read_io("stderr")

    def _read_io(self, name):
        try:
            with open(os.path.join(self._io_dir, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    # -- window

    def find_windows(self, title: str = WINDOW_TITLE):
        """Visible top-level windows with exactly this title (ids)."""
        text = self.x.run("xdotool", "search", "--onlyvisible", "--name",
                          "^%s$" % re.escape(title), check=False)
        return [int(line) for line in text.split() if line.strip().isdigit()]

    def wait_for_window(self, timeout: float = 30.0, title: str = WINDOW_TITLE) -> int:
        def found():
            if self.proc.poll() is not None:
                raise HarnessError("the program exited with %s before showing a window; "
                                   "stderr: %s"
                                   % (self.proc.returncode, self.stderr_text()[-2000:]))
            ids = self.find_windows(title)
            return ids[0] if ids else None
        try:
            self.window_id = wait_until(found, timeout, 0.05, "a window titled %r" % title)
        except HarnessError as error:
            if "exited" in str(error.__context__ or ""):
                raise error.__context__
            raise
        return self.window_id

    def _wid(self, window_id):
        wid = window_id or self.window_id
        if wid is None:
            raise HarnessError("no window yet: call wait_for_window() first")
        return wid

    def window_info(self, window_id: int = None) -> dict:
        text = self.x.run("xwininfo", "-id", str(self._wid(window_id)))
        info = {}
        for line in text.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                info[key.strip()] = value.strip()
        return info

    def geometry(self, window_id: int = None) -> Geometry:
        info = self.window_info(window_id)
        return Geometry(int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                        int(info["Width"]), int(info["Height"]))

    def wait_for_geometry(self, predicate, timeout: float = 10.0) -> Geometry:
        return wait_until(lambda: (lambda g: g if predicate(g) else None)(self.geometry()),
                          timeout, 0.05, "a window geometry matching the predicate")

    def motif_hints(self, window_id: int = None):
        """_MOTIF_WM_HINTS as a list of ints (flags, functions, decorations, ...) or None."""
        text = self.x.run("xprop", "-id", str(self._wid(window_id)), "_MOTIF_WM_HINTS")
        if "=" not in text:
            return None
        return [int(v.strip(), 0) for v in text.split("=", 1)[1].split(",") if v.strip()]

    def decorated(self, window_id: int = None) -> bool:
        hints = self.motif_hints(window_id)
        if not hints or len(hints) < 3 or not hints[0] & 2:  # MWM_HINTS_DECORATIONS
            return True
        return hints[2] != 0

    def title(self, window_id: int = None) -> str:
        return self.x.run("xdotool", "getwindowname", str(self._wid(window_id))).rstrip("\n")

    # -- input (real X events through XTEST)

    def mouse_move(self, x: int, y: int):
        self.x.run("xdotool", "mousemove", "--sync", str(int(x)), str(int(y)))

    def mouse_down(self, button: int = 1):
        self.x.run("xdotool", "mousedown", str(button))

    def mouse_up(self, button: int = 1):
        self.x.run("xdotool", "mouseup", str(button))

    def click(self, x: int = None, y: int = None, button: int = 1):
        if x is not None:
            self.mouse_move(x, y)
        self.x.run("xdotool", "click", str(button))

    def key(self, *keys: str):
        self.x.run("xdotool", "key", *keys)

    def type_text(self, text: str):
        self.x.run("xdotool", "type", "--delay", "20", text)

    def screenshot(self, path: str):
        return self.x.screenshot(path)

    # -- state files

    def read_state(self, name: str):
        try:
            with open(os.path.join(self.state_dir, name), "rb") as f:
                return json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError):
            return None

    def wait_for_state(self, name: str, predicate=None, timeout: float = 10.0):
        predicate = predicate or (lambda state: True)

        def ready():
            state = self.read_state(name)
            return state if state is not None and predicate(state) else None
        return wait_until(ready, timeout, 0.05, "%s to match" % name)

    # -- page state through the remote inspector

    def evaluate(self, expression: str, timeout: float = 10.0):
        """Evaluates a JS expression in the page's main world; returns its JSON value.

        A Promise is awaited. An expression that navigates may give None (its page is gone).
        A thrown error raises HarnessError."""
        if not self.inspector_port:
            raise HarnessError("App was started with inspector=False")
        if self._inspector is None or not self._inspector.alive():
            self._inspector = _Inspector(self.inspector_port)
            self._inspector.connect(timeout)
        return self._inspector.evaluate(expression, timeout)

    def wait_for_eval(self, expression: str, expected=True, timeout: float = 20.0):
        """Waits until evaluate(expression) == expected (or is truthy when expected is True)."""
        def check():
            value = self.evaluate(expression, timeout=min(5.0, timeout))
            return (value if value else None) if expected is True else \
                (True if value == expected else None)
        return wait_until(check, timeout, 0.1, "%r to give %r" % (expression, expected))

    def element_rect(self, selector: str):
        """Screen rectangle Geometry(x, y, w, h) of the first element matching selector, or
        None. The web view fills the frameless window, so page CSS pixels map 1:1 onto the
        window's X geometry (GDK_SCALE=1)."""
        rect = self.evaluate(
            "(() => { const e = document.querySelector(%s); if (!e) return null;"
            " const r = e.getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height]; })()" % json.dumps(selector))
        if rect is None:
            return None
        origin = self.geometry()
        return Geometry(int(origin.x + rect[0]), int(origin.y + rect[1]), int(rect[2]),
                        int(rect[3]))

    def element_center(self, selector: str, timeout: float = 10.0):
        """Screen point (x, y) at the centre of the first element matching selector,
        waiting for the element to exist."""
        rect = wait_until(lambda: self.element_rect(selector), timeout, 0.1,
                          "an element %r" % selector)
        return rect.x + rect.width // 2, rect.y + rect.height // 2

    # -- ending

    def request_close(self):
        """Closes the window as a window manager would (WM_DELETE_WINDOW); see wait_for_exit."""
        self.x.close_window(self._wid(None))

    def running(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def wait_for_exit(self, timeout: float = 10.0) -> int:
        try:
            self.returncode = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not exit within %.1f s" % timeout)
        return self.returncode

    def stop(self, grace: float = 10.0) -> int:
        """SIGTERM, then SIGKILL after `grace` seconds; returns the exit code."""
        if self._inspector is not None:
            self._inspector.close()
            self._inspector = None
        if self.proc is not None:
            if self.proc.poll() is None:
                try:
                    self.proc.send_signal(signal.SIGTERM)
                    self.proc.wait(timeout=grace)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    pass
            _terminate_group(self.proc, 2)
            self.returncode = self.proc.returncode
        return self.returncode

    def close(self, kill: bool = False):
        if self.proc is not None:
            if kill:
                _terminate_group(self.proc, 0)
            self.stop()
        shutil.rmtree(self._io_dir, ignore_errors=True)
        if self._own_appdata and not self.keep_appdata:
            shutil.rmtree(self.appdata, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Remote inspector client (WebKit's inspector protocol over a WebSocket)


class _WebSocket:
    """A minimal RFC 6455 client: text frames, masking, fragmentation, ping/pong, close."""

    def __init__(self, host: str, port: int, path: str, timeout: float):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode("ascii")
        request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key))
        self.sock.sendall(request.encode("ascii"))
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise HarnessError("inspector closed the WebSocket handshake")
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        status = head.split(b"\r\n", 1)[0]
        if b" 101" not in status:
            raise HarnessError("inspector refused the WebSocket: %r" % status)
        self.closed = False

    def _recv_exact(self, n: int) -> bytes:
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                self.closed = True
                raise HarnessError("inspector WebSocket closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send_text(self, text: str):
        payload = text.encode("utf-8")
        header = bytearray([0x81])
        n = len(payload)
        if n < 126:
            header.append(0x80 | n)
        elif n < 65536:
            header.append(0x80 | 126)
            header += struct.pack(">H", n)
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", n)
        mask = os.urandom(4)
        header += mask
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(bytes(header) + masked)

    def _send_control(self, opcode: int, payload: bytes = b""):
        mask = os.urandom(4)
        frame = bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + \
            bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(frame)

    def recv_text(self, timeout: float) -> str:
        self.sock.settimeout(timeout)
        message = b""
        while True:
            b0, b1 = self._recv_exact(2)
            opcode = b0 & 0x0F
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._recv_exact(8))[0]
            mask = self._recv_exact(4) if b1 & 0x80 else None
            payload = self._recv_exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                self.closed = True
                raise HarnessError("inspector closed the WebSocket")
            if opcode == 0x9:
                self._send_control(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            message += payload
            if b0 & 0x80:
                return message.decode("utf-8", "replace")

    def close(self):
        try:
            if not self.closed:
                self._send_control(0x8)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        self.closed = True


class _Inspector:
    def __init__(self, port: int):
        self.port = port
        self.ws = None
        self.next_id = 1
        self.page_target = None

    def alive(self) -> bool:
        return self.ws is not None and not self.ws.closed

    def targets(self, timeout: float):
        """[(socket path, title, url)] from the inspector's target list page."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request("GET", "/")
            body = conn.getresponse().read().decode("utf-8", "replace")
        finally:
            conn.close()
        found = []
        for row in re.findall(r"<tr>(.*?)</tr>", body, re.S):
            path = re.search(r"(/socket/\d+/\d+/WebPage)", row)
            name = re.search(r'class="targetname">(.*?)</div>', row, re.S)
            url = re.search(r'class="targeturl">(.*?)</div>', row, re.S)
            if path:
                found.append((path.group(1), name.group(1) if name else "",
                              url.group(1) if url else ""))
        return found

    def connect(self, timeout: float):
        targets = wait_until(lambda: self.targets(timeout), timeout, 0.1, "an inspectable page")
        self.ws = _WebSocket("127.0.0.1", self.port, targets[-1][0], timeout)
        self.page_target = None

    def close(self):
        if self.ws is not None:
            self.ws.close()
            self.ws = None

    def _send(self, method: str, params: dict, target: str = None) -> int:
        message_id = self.next_id
        self.next_id += 1
        message = {"id": message_id, "method": method, "params": params}
        if target is not None:
            outer = {"id": self.next_id, "method": "Target.sendMessageToTarget",
                     "params": {"targetId": target, "message": json.dumps(message)}}
            self.next_id += 1
            self.ws.send_text(json.dumps(outer))
        else:
            self.ws.send_text(json.dumps(message))
        return message_id

    def _await(self, message_id: int, timeout: float, until_target: bool = False):
        deadline = time.monotonic() + timeout
        while not (until_target and self.page_target is not None):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise HarnessError("inspector gave no answer within %.1f s" % timeout)
            try:
                text = self.ws.recv_text(remaining)
            except socket.timeout:
                continue
            message = json.loads(text)
            if message.get("method") == "Target.targetCreated":
                info = message["params"]["targetInfo"]
                if info.get("type") == "page" and not info.get("isProvisional"):
                    self.page_target = info["targetId"]
            elif message.get("method") == "Target.didCommitProvisionalTarget":
                self.page_target = message["params"].get("newTargetId")
            elif message.get("method") == "Target.targetDestroyed":
                if message["params"].get("targetId") == self.page_target:
                    self.page_target = None
            elif message.get("method") == "Target.dispatchMessageFromTarget":
                inner = json.loads(message["params"]["message"])
                if inner.get("id") == message_id:
                    return inner
            elif message.get("id") == message_id:
                return message

    def evaluate(self, expression: str, timeout: float):
        if self.page_target is None:
            # Target.targetCreated arrives right after connecting.
            deadline = time.monotonic() + timeout
            while self.page_target is None:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise HarnessError("inspector announced no page target")
                try:
                    self._await(-1, min(remaining, 0.5), until_target=True)
                except HarnessError:
                    pass
        # WebKit's Runtime.evaluate cannot await: evaluate to a promise of the JSON text,
        # then await that promise by its object id.
        wrapped = ("Promise.resolve((0, eval)(%s)).then(v => JSON.stringify(v === undefined ? "
                   "null : v))" % json.dumps(expression))
        message_id = self._send("Runtime.evaluate", {
            "expression": wrapped, "objectGroup": "harness"}, self.page_target)
        answer = self._await(message_id, timeout)
        result = self._result(answer)
        object_id = result.get("result", {}).get("objectId")
        if not object_id:
            raise HarnessError("inspector gave no promise: %s" % answer)
        message_id = self._send("Runtime.awaitPromise", {
            "promiseObjectId": object_id, "returnByValue": True}, self.page_target)
        answer = self._await(message_id, timeout)
        if "Missing injected script" in json.dumps(answer.get("error", "")):
            return None  # the page navigated away before the value was ready
        result = self._result(answer)
        self._send("Runtime.releaseObjectGroup", {"objectGroup": "harness"}, self.page_target)
        value = result.get("result", {}).get("value")
        return None if value is None else json.loads(value)

    @staticmethod
    def _result(answer):
        if "error" in answer:
            raise HarnessError("inspector error: %s" % answer["error"])
        result = answer.get("result", {})
        if result.get("wasThrown"):
            raise HarnessError("the expression threw: %s"
                               % result.get("result", {}).get("description", result))
        return result


# ---------------------------------------------------------------------------------------------


_NETNS_MARK = "PLIVORA_E2E_IN_PRIVATE_NET"


def in_private_network() -> bool:
    return os.environ.get(_NETNS_MARK) == "1"


def _bring_loopback_up():
    import fcntl
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s.fileno(), siocgifflags, request))[1]
        fcntl.ioctl(s.fileno(), siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


def enter_private_network():
    """Re-executes this script in a network namespace of its own, with only a loopback.

    The program's sites are fixed loopback ports; in a private namespace no other process on
    the machine (another test run, a developer's server) can hold or answer them. Falls back
    to the shared network (guarded by acquire_site_ports) when namespaces are unavailable or
    PLIVORA_E2E_PRIVATE_NET=0.
    """
    if in_private_network():
        _bring_loopback_up()
        return
    if os.environ.get("PLIVORA_E2E_PRIVATE_NET", "1") == "0":
        return
    unshare = shutil.which("unshare")
    if not unshare:
        return
    for flags in (["--net"], ["--map-root-user", "--net"]):
        probe = subprocess.run([unshare] + flags + ["true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            os.environ[_NETNS_MARK] = "1"
            sys.stdout.flush()
            sys.stderr.flush()
            os.execv(unshare, [unshare] + flags + ["--", sys.executable] + sys.argv)
    return


def main():
    """Runs the unittest cases of the calling script; exits 77 when a tool is missing.

    The script runs in a private network namespace when the system allows it (see
    enter_private_network)."""
    missing = missing_tools()
    if missing:
        print("SKIPPED: missing tools: %s" % ", ".join(missing))
        sys.exit(SKIP_EXIT_CODE)
    enter_private_network()
    print("[harness] network: %s" % ("private namespace" if in_private_network() else "shared"))
    unittest.main(module="__main__", verbosity=2)
