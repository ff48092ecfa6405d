"""Prints, as JSON, the accessibility tree of the application whose process id is argv[1]: one
object per node with its depth, role, name, text, whether it is showing or focused, and its
rectangle on the screen. Run by the system's Python, which has the AT-SPI bindings (the
harness itself may run under another Python)."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 16


def node_text(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:  # a node without text
        return None


def walk(node, depth, out):
    if node is None or depth > MAX_DEPTH:
        return
    states = node.get_state_set()
    try:
        rect = node.get_extents(Atspi.CoordType.SCREEN)
    except Exception:  # not every node is on the screen
        rect = None
    out.append({"depth": depth, "role": node.get_role_name(), "name": node.get_name(),
                "text": node_text(node),
                "showing": states.contains(Atspi.StateType.SHOWING),
                "focused": states.contains(Atspi.StateType.FOCUSED),
                "rect": [rect.x, rect.y, rect.width, rect.height] if rect else None})
    # The web page's own nodes are not the window's; the tree stops at the document.
    if node.get_role_name() in ("document web", "document frame"):
        return
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            walk(app, 0, out)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
