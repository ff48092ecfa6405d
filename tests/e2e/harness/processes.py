"""The processes a program has started, read from /proc."""

import os


def descendants_named(root: int, prefix: str):
    """Ids of the processes anywhere below process `root` whose name starts with `prefix`
    (the kernel cuts names at 15 characters: "WebKitWebProces", "WebKitNetworkPr")."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append((int(entry), comm))
    found, todo = [], [root]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            todo.append(pid)
            if comm.startswith(prefix):
                found.append(pid)
    return found
