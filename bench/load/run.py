#!/usr/bin/env python3
"""Per-load figures: the program against the WebKitGTK floor, on a long review page.

Each round starts the program and the floor in turn (the order alternates), each with its own
data directory, the same frameless window and GTK_OVERLAY_SCROLLING=0 (which the program sets
for itself), on a review page of about 200 KB served by this bench's own loopback site: the
site header, a .reviews-page with its control bar and a .full-list table of 2,000 rows with
both header rows, at /full so that every part of the page script has something to do.

What one start measures, all processes of the program counted (its own, and the engine's web
and network processes):

- CPU time (utime + stime) from the page's load beacon to 5 s after it, and from the exec to
  then (the engine lays the page out before or after the load event as it sees fit, so the
  first figure of the floor jumps between about 0 and the cost of one layout and paint);
- idle, from 5 s to 15 s after the load: context switches per second and CPU, per process and
  per thread name, so that the source of wake-ups is visible;
- PSS (smaps_rollup) of every process 5 s after the load, and its anonymous part, which the
  other processes of a shared machine do not move as they move the shares of library pages;
- the reload cycle: at 16 s the page itself starts reloading, N times in a row, each document
  reloading two frames after its load (so that the program's page script has run in it), and
  reports the mean ms per reload;
- PSS again 5 s after the last reload, and the web process's growth over the reloads.

It prints ratios program/floor (min, median, max over the rounds) and the figures behind them.
With --with-writes a third contender runs in every round: the floor with the program's early
style sheet and layout_writes.js, which makes only the root custom-property writes and the layout
reads between them that the page behaviour asks for at every load. Its figures show what those
writes cost the engine by themselves, and program/that ratio what the program adds beyond them.
Prints figures only; never passes or fails.

    python3 bench/load/run.py --program build/test/src/hosts/webkitgtk/plivora-desktop \\
        --floor build/test/bench/startup/plivora-bench-floor [--rounds 10] [--reloads 100]
"""

import argparse
import collections
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import App, DemoSite, XDisplay  # noqa: E402

NAMES = ["Star Voyage", "Voyager", "Crystal Quest", "Iron Harbor", "Moonlit Garden",
         "Deep Signal", "Paper Kingdom", "Ashen Road", "Hollow Crown", "Glass Tides"]
PLATFORMS = ["PC", "Switch", "PS5", "Xbox"]

# The bench page's own script: the load beacon, then after the idle window the reload series,
# counted in sessionStorage, which survives a reload.
PAGE_SCRIPT = """
(function () {
  function report(body) {
    return fetch('/api/observe', { method: 'POST', body: JSON.stringify(body),
      headers: { 'Content-Type': 'application/json' }, keepalive: true, cache: 'no-store' });
  }
  function afterFrames(n, done) {
    requestAnimationFrame(function () { if (n <= 1) setTimeout(done, 0); else afterFrames(n - 1, done); });
  }
  window.addEventListener('load', function () {
    var state = sessionStorage.getItem('bench-reloads');
    if (state === null) {
      report({ event: 'load' });
      if (TOTAL > 0) setTimeout(function () {
        sessionStorage.setItem('bench-reloads', JSON.stringify({ n: 0, start: Date.now(), scripted: 0 }));
        location.reload();
      }, START_MS);
      return;
    }
    state = JSON.parse(state);
    if (state.n >= TOTAL) return;
    afterFrames(2, function () {
      state.n++;
      if (document.getElementById('pp-window-controls')) state.scripted++;
      if (state.n >= TOTAL) {
        sessionStorage.setItem('bench-reloads', JSON.stringify(state));
        report({ event: 'reloads', n: state.n, ms: (Date.now() - state.start) / state.n,
          scripted: state.scripted });
        return;
      }
      sessionStorage.setItem('bench-reloads', JSON.stringify(state));
      location.reload();
    });
  });
})();
"""


def review_page(rows: int, reloads: int, start_ms: int) -> bytes:
    body = []
    for i in range(rows):
        name = "%s %s" % (NAMES[i % len(NAMES)], ["", "II", "III", "Remastered"][i % 4])
        body.append('<tr><td class="gamename"><a href="/game/%d">%s</a></td><td>%d</td>'
                    '<td>%s</td><td>2026-%02d-%02d</td></tr>'
                    % (i, name.strip(), i % 10 + 1, PLATFORMS[i % 4], i % 12 + 1, i % 28 + 1))
    script = PAGE_SCRIPT.replace("START_MS", str(start_ms)).replace("TOTAL", str(reloads))
    page = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Reviews</title>
<style>
body { margin: 0; background: #111; color: #ddd; font: 14px sans-serif; }
header.site-header { display: flex; align-items: center; gap: 12px; background: #181818; }
header.site-header .brand { color: #fff; font-weight: bold; text-decoration: none; }
nav.main-nav { display: flex; gap: 10px; }
.nav-link { color: #bbb; text-decoration: none; }
.user-menu { display: flex; align-items: center; margin-left: auto; }
.avatar-small { width: 28px; height: 28px; border-radius: 50%%; background: #444; }
.full-controls { display: flex; gap: 8px; padding: 8px; background: #202020;
                 border-bottom: 1px solid #333; }
.full-list { border-collapse: collapse; width: 100%%; }
.full-list th, .full-list td { padding: 4px 8px; border-bottom: 1px solid #222; text-align: left; }
.full-list thead th { background: #1c1c1c; }
.gamename a { color: #9cf; }
</style></head>
<body>
<header class="site-header">
  <a class="brand" href="/">Plivora</a>
  <nav class="main-nav"><a class="nav-link" href="/full">Reviews</a>
    <a class="nav-link" href="/friends/reviews/">Friends</a><a class="nav-link" href="/backlog">Backlog</a></nav>
  <div class="header-search"><input type="text" placeholder="Search games"></div>
  <button class="header-bg-btn" type="button">Background</button>
  <a class="download-app-btn" href="/download">Get the app</a>
  <div class="user-menu"><span class="notification-bell"></span><span class="username">player</span>
    <span class="avatar-small"></span></div>
</header>
<main class="reviews-page">
  <div class="page-header"><h2>All reviews</h2></div>
  <div class="full-controls">
    <form class="full-search-form" action="/full" method="get">
      <input id="search" name="q" type="text" placeholder="Filter">
      <select name="sort"><option>Newest</option><option>Score</option></select>
      <button type="submit">Search</button>
    </form>
  </div>
  <table class="full-list">
    <thead>
      <tr><th>Game</th><th>Score</th><th>Platform</th><th>Date</th></tr>
      <tr class="subheaders"><th>name</th><th>1-10</th><th></th><th>finished</th></tr>
    </thead>
    <tbody id="desktopReviewsBody">
%s
    </tbody>
  </table>
</main>
<script>%s</script>
</body></html>
""" % ("\n".join(body), script)
    return page.encode("utf-8")


# ---- /proc readings

def process_tree(root_pid: int):
    """The root and all its descendants, as {pid: comm}."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue
        comm = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
        names[int(entry)] = comm
    tree = {}
    frontier = [root_pid]
    while frontier:
        pid = frontier.pop()
        if pid in names and pid not in tree:
            tree[pid] = names[pid]
            frontier += [p for p, parent in parents.items() if parent == pid]
    return tree


def kind_of(comm: str) -> str:
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("WebKit"):
        return comm
    return "main"


def process_cpu_ms(pid: int):
    """utime + stime of a process, its ended threads included, in ms."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    ticks = int(fields[11]) + int(fields[12])
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")


def tree_cpu_ms(tree):
    found = {}
    for pid, comm in tree.items():
        value = process_cpu_ms(pid)
        if value is not None:
            found[pid] = (comm, value)
    return found


def threads(pid: int):
    """{tid: (thread name, cpu ns, context switches)} from schedstat and status."""
    result = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return result
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            with open(base + "comm") as f:
                name = f.read().strip()
            with open(base + "schedstat") as f:
                cpu_ns = int(f.read().split()[0])
            switches = 0
            with open(base + "status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        result[int(tid)] = (name, cpu_ns, switches)
    return result


def tree_threads(tree):
    return {pid: (comm, threads(pid)) for pid, comm in tree.items()}


def idle_delta(before, after, seconds):
    """{(process kind, thread name): [switches/s, cpu ms]} over the window; threads seen at
    the end only count from zero."""
    found = collections.defaultdict(lambda: [0.0, 0.0])
    for pid, (comm, later) in after.items():
        earlier = before.get(pid, (comm, {}))[1]
        for tid, (name, cpu_ns, switches) in later.items():
            e = earlier.get(tid, (name, 0, 0))
            key = (kind_of(comm), name)
            found[key][0] += (switches - e[2]) / seconds
            found[key][1] += (cpu_ns - e[1]) / 1e6
    return found


def memory_kib(pid: int):
    """PSS and its anonymous part (which other processes on the machine, mapping the same
    libraries, do not move), in KiB."""
    found = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                name = line.split(":")[0]
                if name in ("Pss", "Pss_Anon"):
                    found[name] = int(line.split()[1])
    except OSError:
        return None
    return found


def tree_pss(tree):
    """{process kind: PSS KiB, and "<kind> anon": its anonymous part}."""
    found = collections.Counter()
    for pid, comm in tree.items():
        value = memory_kib(pid)
        if value:
            found[kind_of(comm)] += value.get("Pss", 0)
            found[kind_of(comm) + " anon"] += value.get("Pss_Anon", 0)
    return found


# ---- one start

def wait_observation(site, event, timeout):
    request = site.wait_for_request(
        lambda r: r.path == "/api/observe" and json.loads(r.body or b"{}").get("event") == event,
        timeout)
    return request.time, json.loads(request.body)


def one_start(x, site, app, options):
    site.clear()
    app.start()
    try:
        beacon, _ = wait_observation(site, "load", options.timeout)
        tree = process_tree(app.pid)
        cpu0 = tree_cpu_ms(tree)
        load0 = tree_threads(tree)
        time.sleep(max(0.0, beacon + 5.0 - time.monotonic()))
        tree = process_tree(app.pid)
        cpu1 = tree_cpu_ms(tree)
        pss_load = tree_pss(tree)
        idle0 = tree_threads(tree)
        load_threads = idle_delta(load0, idle0, 5.0)
        started = time.monotonic()
        time.sleep(max(0.0, beacon + 15.0 - time.monotonic()))
        tree = process_tree(app.pid)
        idle1 = tree_threads(tree)
        idle = idle_delta(idle0, idle1, time.monotonic() - started)
        later_idle = {}
        if options.idle_until > 15.0:
            started = time.monotonic()
            time.sleep(max(0.0, beacon + options.idle_until - time.monotonic()))
            later_idle = idle_delta(idle1, tree_threads(process_tree(app.pid)),
                                    time.monotonic() - started)
        reloads = {"ms": 0.0, "scripted": 0}
        pss_reloads = pss_load
        if options.reloads > 0:
            _, reloads = wait_observation(site, "reloads", options.timeout + options.reloads * 5)
            time.sleep(5.0)
            tree = process_tree(app.pid)
            pss_reloads = tree_pss(tree)
        load_cpu = sum(v for pid, (_, v) in cpu1.items()) - \
            sum(cpu0.get(pid, (None, 0.0))[1] for pid in cpu1)
        per_kind_cpu = collections.Counter()
        for pid, (comm, value) in cpu1.items():
            per_kind_cpu[kind_of(comm)] += value - cpu0.get(pid, (comm, 0.0))[1]
        return {
            "load_cpu_ms": load_cpu,
            "start_cpu_ms": sum(v for _, (_, v) in cpu1.items()),
            "load_cpu_by_kind": dict(per_kind_cpu),
            "load_threads": {"%s/%s" % k: v for k, v in load_threads.items()},
            "idle": {"%s/%s" % k: v for k, v in idle.items()},
            "idle_switches": sum(v[0] for v in idle.values()),
            "later_idle_switches": sum(v[0] for v in later_idle.values()),
            "idle_cpu_ms": sum(v[1] for v in idle.values()),
            "pss_load_kib": dict(pss_load),
            "pss_reloads_kib": dict(pss_reloads),
            "reload_ms": reloads["ms"],
            "reloads_scripted": reloads["scripted"],
        }
    finally:
        app.close(kill=True)


def ratios(program, floor):
    return [p / f if f else float("inf") for p, f in zip(program, floor)]


def spread(values, fmt="%.2f"):
    values = sorted(values)
    return ("median " + fmt + "  min " + fmt + "  max " + fmt) % (
        statistics.median(values), values[0], values[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("PLIVORA_DESKTOP_EXE"))
    parser.add_argument("--floor", required=True, help="the plivora-bench-floor executable")
    parser.add_argument("--rounds", type=int, default=10, help="counted rounds (at least 10)")
    parser.add_argument("--reloads", type=int, default=100,
                        help="reloads per start (at least 100; 0 leaves the reloads out)")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--json", help="also write every sample to this file")
    parser.add_argument("--idle-until", type=float, default=15.0,
                        help="seconds after the load to go on measuring idle (beyond the 5-15 s"
                             " window, whose figures stay as they are); the reloads start after")
    parser.add_argument("--with-writes", action="store_true",
                        help="also run the floor with the page behaviour's own layout writes")
    parser.add_argument("--quick", action="store_true",
                        help="take --rounds and --reloads as given (fewer), to try something")
    options = parser.parse_args()
    if not options.program:
        parser.error("--program (or PLIVORA_DESKTOP_EXE) is required")
    if not options.quick:
        options.rounds = max(10, options.rounds)
        if options.reloads != 0:
            options.reloads = max(100, options.reloads)

    missing = harness.missing_tools()
    if missing:
        print("cannot run: missing tools: %s" % ", ".join(missing))
        return 0
    harness.enter_private_network()  # the program's site port is fixed

    page = review_page(options.rows, options.reloads, int(max(15.0, options.idle_until) + 1) * 1000)
    contenders = ["program", "floor"] + (["writes"] if options.with_writes else [])
    samples = {name: [] for name in contenders}
    early_sheet = os.path.join(HERE, "..", "..", "resources", "page", "desktop_bar.css")
    writes_script = os.path.join(HERE, "layout_writes.js")
    print("page: %d rows, %d KB; %d reloads per start; load average %s"
          % (options.rows, len(page) // 1024, options.reloads,
             " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)
    with XDisplay() as x, DemoSite(harness.PRIMARY_PORT) as site:
        site.set_route("/", status=302, headers={"Location": "/full"})
        site.set_route("/full", body=page, content_type="text/html; charset=utf-8")
        # One round first, not counted: file caches and fonts warm up.
        for index in range(options.rounds + 1):
            shift = index % len(contenders)
            for name in contenders[shift:] + contenders[:shift]:
                scratch = tempfile.mkdtemp(prefix="plivora-bench-load-")
                try:
                    if name == "program":
                        app = App(x, exe=options.program, appdata=scratch, inspector=False)
                    else:
                        args = [site.url, "--title", "Plivora", "--frameless",
                                "--data-dir", os.path.join(scratch, "data")]
                        if name == "writes":
                            args += ["--user-style", early_sheet, "--user-script", writes_script]
                        app = App(x, exe=options.floor, appdata=scratch, inspector=False,
                                  env={"GTK_OVERLAY_SCROLLING": "0"}, args=args)
                    sample = one_start(x, site, app, options)
                finally:
                    shutil.rmtree(scratch, ignore_errors=True)
                if index > 0:
                    samples[name].append(sample)
                print("  round %d %-7s load CPU %6.0f ms  reload %5.0f ms  idle %5.1f sw/s"
                      " %4.0f ms  PSS %6.1f MiB -> %6.1f MiB%s"
                      % (index, name, sample["load_cpu_ms"], sample["reload_ms"],
                         sample["idle_switches"], sample["idle_cpu_ms"],
                         _total(sample["pss_load_kib"]) / 1024,
                         _total(sample["pss_reloads_kib"]) / 1024,
                         "" if index else " (warm-up)"), flush=True)
    if options.json:
        with open(options.json, "w") as f:
            json.dump(samples, f, indent=1)
    report(samples, options)
    return 0


def report(samples, options):
    p, f = samples["program"], samples["floor"]
    pick = lambda rows, key: [r[key] for r in rows]  # noqa: E731
    pss = lambda rows, key, kind=None: [  # noqa: E731
        (_total(r[key], kind)) / 1024 for r in rows]

    print("\nRatios program/floor over %d rounds (rounds pair the starts in order):" % len(p))
    print("  CPU, load beacon to +5 s      %s  (target <= 1.3)"
          % spread(ratios(pick(p, "load_cpu_ms"), pick(f, "load_cpu_ms"))))
    if all("start_cpu_ms" in r for r in p + f):
        print("  CPU, exec to load +5 s        %s"
              % spread(ratios(pick(p, "start_cpu_ms"), pick(f, "start_cpu_ms"))))
    print("  reload cycle                  %s  (target <= 1.1)"
          % spread(ratios(pick(p, "reload_ms"), pick(f, "reload_ms"))))
    print("  idle context switches/s       %s  (target <= 2)"
          % spread(ratios(pick(p, "idle_switches"), pick(f, "idle_switches"))))
    print("  idle CPU                      %s"
          % spread(ratios(pick(p, "idle_cpu_ms"), pick(f, "idle_cpu_ms"))))
    if options.idle_until > 15.0:
        print("  idle context switches/s, 15 to %.0f s: program %s, floor %s"
              % (options.idle_until, spread(pick(p, "later_idle_switches")),
                 spread(pick(f, "later_idle_switches"))))
    w = samples.get("writes") or []
    if w:
        print("Ratios program/(floor with the page behaviour's layout writes), over %d rounds:"
              % len(w))
        for label, key in (("CPU, load beacon to +5 s", "load_cpu_ms"),
                           ("CPU, exec to load +5 s", "start_cpu_ms"),
                           ("reload cycle", "reload_ms")):
            print("  %-29s %s" % (label, spread(ratios(pick(p, key), pick(w, key)))))
    print("Differences program - floor (MiB):")
    diff = lambda a, b: [x - y for x, y in zip(a, b)]  # noqa: E731
    print("  PSS 5 s after the load        %s  (target <= +5)"
          % spread(diff(pss(p, "pss_load_kib"), pss(f, "pss_load_kib")), "%+.1f"))
    print("  anonymous PSS 5 s after load  %s  (steadier: shared pages move with the machine)"
          % spread(diff(pss(p, "pss_load_kib", "anon"), pss(f, "pss_load_kib", "anon")), "%+.1f"))
    print("  median PSS 5 s after load     program %.1f, floor %.1f MiB"
          % (statistics.median(pss(p, "pss_load_kib")), statistics.median(pss(f, "pss_load_kib"))))
    print("  PSS after the reloads         %s"
          % spread(diff(pss(p, "pss_reloads_kib"), pss(f, "pss_reloads_kib")), "%+.1f"))
    growth = lambda rows: diff(pss(rows, "pss_reloads_kib", "web"),  # noqa: E731
                               pss(rows, "pss_load_kib", "web"))
    print("  web-process growth over the reloads: program %s, floor %s MiB;"
          " difference %s  (target <= +5)"
          % (spread(growth(p), "%.1f"), spread(growth(f), "%.1f"),
             spread(diff(growth(p), growth(f)), "%+.1f")))

    print("\nFigures (median, min, max):")
    thread_table = lambda rows, key, order, limit: _threads(rows, key, order, limit)  # noqa: E731
    for name, rows in [("program", p), ("floor", f)] + ([("floor+writes", w)] if w else []):
        print("  %s:" % name)
        print("    CPU load to +5 s   %s ms" % spread(pick(rows, "load_cpu_ms"), "%.0f"))
        kinds = sorted({k for r in rows for k in r["load_cpu_by_kind"]})
        for kind in kinds:
            print("      %-16s %s ms" % (kind, spread(
                [r["load_cpu_by_kind"].get(kind, 0.0) for r in rows], "%.0f")))
        print("    reload cycle       %s ms (the page script ran in %s of %d documents)"
              % (spread(pick(rows, "reload_ms"), "%.0f"),
                 "/".join(str(r["reloads_scripted"]) for r in rows[:3]) + "...",
                 options.reloads))
        print("    PSS 5 s after load %s MiB" % spread(pss(rows, "pss_load_kib"), "%.1f"))
        for kind in sorted({k for r in rows for k in r["pss_load_kib"]} - {"anon"}):
            print("      %-16s %s MiB -> after the reloads %s MiB"
                  % (kind, spread(pss(rows, "pss_load_kib", kind), "%.1f"),
                     spread(pss(rows, "pss_reloads_kib", kind), "%.1f")))
        print("    idle 5-15 s        %s switches/s, CPU %s ms"
              % (spread(pick(rows, "idle_switches"), "%.2f"),
                 spread(pick(rows, "idle_cpu_ms"), "%.0f")))
        thread_table(rows, "idle", 0, 10)
        print("    threads by CPU from the load to +5 s:")
        thread_table(rows, "load_threads", 1, 8)


def _total(kinds, kind=None):
    """All processes' PSS (kind None), their anonymous part ("anon"), or one kind's."""
    if kind is None:
        return sum(v for k, v in kinds.items() if not k.endswith(" anon"))
    if kind == "anon":
        return sum(v for k, v in kinds.items() if k.endswith(" anon"))
    return kinds.get(kind, 0)


def _threads(rows, key, order, limit):
    found = collections.defaultdict(list)
    names = {k for r in rows for k in r[key]}
    for r in rows:
        for name in names:
            found[name].append(r[key].get(name, [0.0, 0.0]))
    busiest = sorted(found.items(), key=lambda kv: -statistics.median(v[order] for v in kv[1]))
    for name, values in busiest[:limit]:
        if statistics.median(v[order] for v in values) < 0.05:
            break
        print("      %-36s %7.2f switches/s  %7.1f ms CPU (medians)"
              % (name, statistics.median(v[0] for v in values),
                 statistics.median(v[1] for v in values)))


if __name__ == "__main__":
    sys.exit(main())
