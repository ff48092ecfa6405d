"""The program's widgets as assistive technology sees them: a session bus of the test's own,
on which GTK's accessibility bridge starts the AT-SPI bus, and a reader of the program's
accessibility tree. This is how a test reads native widgets that the page cannot see (the find
bar's text, whether it is showing)."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile

from .common import HarnessError, wait_until
from .desktop import start_session_bus, stop_process

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessibility_tree.py")
# The AT-SPI bindings come with the system's Python, which CTest's may not be.
SYSTEM_PYTHON = "/usr/bin/python3"


class AccessibilityBus:
    """Start with `AccessibilityBus()`; pass `env` to App (it turns GTK's bridge on), then
    `tree(app)` lists the nodes and `find(app, role=..., name=...)` waits for one."""

    TOOLS = ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher")

    @classmethod
    def available(cls) -> bool:
        if not all(shutil.which(tool) or os.access(tool, os.X_OK) for tool in cls.TOOLS):
            return False
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', "
                                "'2.0'); from gi.repository import Atspi"],
                               capture_output=True) if os.access(SYSTEM_PYTHON, os.X_OK) else None
        return bool(probe) and probe.returncode == 0

    def __init__(self, display):
        self._display = display
        # The AT-SPI bus the session bus starts keeps its socket in the runtime folder, else in
        # ~/.cache: a folder of its own keeps it from another test's, or the user's desktop's.
        self._runtime = tempfile.mkdtemp(prefix="plivora-a11y-")
        os.chmod(self._runtime, 0o700)
        try:
            self._bus, self.address = start_session_bus(
                dict(os.environ, XDG_RUNTIME_DIR=self._runtime))
        except HarnessError:
            shutil.rmtree(self._runtime, True)
            raise
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address, "NO_AT_BRIDGE": None,
                    "GTK_A11Y": None}

    def tree(self, app) -> list:
        env = dict(self._display.env, DBUS_SESSION_BUS_ADDRESS=self.address)
        done = subprocess.run([SYSTEM_PYTHON, READER, str(app.pid)], env=env,
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise HarnessError("reading the accessibility tree failed: " + done.stderr[-2000:])
        return json.loads(done.stdout)

    def find(self, app, timeout: float = 10.0, **want):
        """Waits for a node whose fields equal `want` (role, name, text, showing, focused)."""
        def match():
            for node in self.tree(app):
                if all(node.get(k) == v for k, v in want.items()):
                    return node
            return None
        return wait_until(match, timeout, 0.1, "an accessible node with %r" % want)

    def close(self):
        stop_process(self._bus)
        shutil.rmtree(self._runtime, True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
