"""Constants, the harness's error, polling and process helpers shared by every part."""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import time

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
SITE_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "fixtures", "site"))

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


class PortReservation:
    """A loopback port the kernel keeps for the test: a socket bound to it that never listens.
    Connections to the port are refused and no other program can bind it, while a server of
    the test's own that binds with SO_REUSEADDR (the demo site, WebKit's inspector server)
    can listen on it meanwhile. Closing gives the port back."""

    def __init__(self, port: int = 0):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._sock.bind(("127.0.0.1", port))
        except OSError:
            self._sock.close()
            raise
        self.port = self._sock.getsockname()[1]

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


_kept_ports = []


def free_port() -> int:
    """A loopback port kept (see PortReservation) until the harness process ends, so that no
    other program takes it between this call and the server that uses it."""
    reservation = PortReservation()
    _kept_ports.append(reservation)
    return reservation.port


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
