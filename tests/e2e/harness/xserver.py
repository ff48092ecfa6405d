"""An X server of the test's own: Xvfb, or Xorg with the dummy driver for two monitors."""

from __future__ import annotations

import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from .common import HarnessError, _die_with_parent, _terminate_group, wait_until
from .x11 import _XConnection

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


def _display_candidates():
    """Display numbers to try, from a random point: parallel runs rarely meet, and clear of
    the numbers desktops and xvfb-run take first."""
    first = random.randrange(200, 800)
    for number in list(range(first, 1000)) + list(range(200, first)):
        holder = _lock_holder(number)
        if holder is None or not _alive(holder):
            yield number


def _lock_holder(number: int):
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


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
        self._pointer = None  # where the harness last moved the pointer

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self._tmp = tempfile.mkdtemp(prefix="plivora-x-")
        for number in _display_candidates():
            if self._start_on(number):
                break
        else:
            raise HarnessError("X server did not start: every display number was taken")
        self.env = dict(os.environ)
        self.env["DISPLAY"] = self.display
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("XAUTHORITY", None)
        if self.monitor_count == 2:
            self._arrange_monitors()
        if self.initial_workareas:
            self.set_workareas(self.initial_workareas)

    def _start_on(self, number: int) -> bool:
        """Starts the server as display :number; False when another server holds that number.

        The number is named, never chosen by the server (-displayfd): a server picking its
        own number only checks the sockets of its network namespace, so one in a test's
        private namespace takes a number in use outside it and unlinks that server's socket
        file. A named number is guarded by the lock file, which every namespace shares."""
        display = ":%d" % number
        if self.monitor_count == 1:
            w, h = self.size
            cmd = ["Xvfb", display, "-screen", "0", "%dx%dx24" % (w, h),
                   "-nolisten", "tcp", "-noreset"]
            self.monitors = [(0, 0, w, h)]
        else:
            cmd = self._xorg_command(display)
        log_path = os.path.join(self._tmp, "server.log")
        with open(log_path, "wb") as log:
            self._proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, start_new_session=True,
                                          preexec_fn=_die_with_parent)
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("XAUTHORITY", None)
        deadline = time.monotonic() + self.start_timeout
        while True:
            if self._proc.poll() is not None:
                text = self._server_log()
                self._proc = None
                if "already active" in text:
                    return False
                raise HarnessError("X server did not start: %s" % text)
            # The lock holds our server's pid once it owns the number; only then can an
            # answer on the display be its own.
            if _lock_holder(number) == self._proc.pid and self._accepts_clients():
                return True
            if time.monotonic() > deadline:
                raise HarnessError("X server %s did not accept clients in %.0f s: %s"
                                   % (display, self.start_timeout, self._server_log()))
            time.sleep(0.05)

    def _xorg_command(self, display: str):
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
        return ["Xorg", display, "-config", conf, "-configdir", confdir, "-noreset",
                "-nolisten", "tcp", "-novtswitch", "-sharevts",
                "-logfile", os.path.join(self._tmp, "Xorg.log")]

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


def start_window_manager(x, name):
    """Starts the manager on the display and waits until it has claimed the screen."""
    command = [name, "--replace"] if name == "metacity" else [name]
    proc = subprocess.Popen(command, env=x.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True, preexec_fn=_die_with_parent)

    def claimed():
        if proc.poll() is not None:
            raise HarnessError("%s exited with %s" % (name, proc.returncode))
        text = x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", check=False)
        return "window id" in text and "_NET_WM_MOVERESIZE" in text
    wait_until(claimed, 20, 0.05, "%s to manage the screen" % name)
    return proc


class XDisplayTestCase(unittest.TestCase):
    """A test class sharing one default XDisplay (cls.x) among its tests.

    The server is stopped by a class cleanup registered before it starts, so it goes even when
    the start or a subclass's further setUpClass fails (tearDownClass would not run then).
    Subclasses add their own setup after super().setUpClass(), with addClassCleanup for it.
    """

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.x = XDisplay()
        cls.addClassCleanup(cls.x.__exit__, None, None, None)
        cls.x.__enter__()
