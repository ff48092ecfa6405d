#!/usr/bin/env python3
"""Start-up figures: the program against the WebKitGTK floor, in the same run.

Measures, for each start, the time from exec to the page's load beacon (the demo page POSTs
/api/observe from its window load handler; the demo server stamps its arrival), and the
resident memory (VmRSS of the program's own process, not WebKit's child processes) one second
after that. Starts alternate between the program and the floor so that drift of the machine
hits both alike. The program's figure includes its site probe, which is part of its start-up.

Prints figures only; never passes or fails. Targets: median ratio <= 1.10, RSS <= +5 MB.

    python3 bench/startup/run.py --program build/test/src/hosts/webkitgtk/plivora-desktop \
        --floor build/test/bench/startup/plivora-bench-floor [--runs 15]
"""

import argparse
import collections
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import App, DemoSite, XDisplay  # noqa: E402


def vm_rss_kib(pid: int):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def rss_by_mapping(pid: int):
    """KiB resident per mapped file ("[heap]", "[anon]", ...) of one process."""
    found = collections.Counter()
    current = "[anon]"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    parts = line.split()
                    current = parts[5] if len(parts) > 5 else "[anon]"
                elif line.startswith("Rss:"):
                    found[current] += int(line.split()[1])
    except OSError:
        pass
    return found


def one_start(x, site, exe, args, appdata, timeout):
    site.clear()
    app = App(x, exe=exe, args=args, appdata=appdata, inspector=False)
    app.start()
    try:
        beacon = site.wait_for_request(lambda r: r.path == "/api/observe", timeout)
        elapsed = beacon.time - app.started_at
        page = site.wait_for_request(lambda r: r.method == "GET" and r.path == "/", 1)
        probes = [r for r in site.requests if r.path == "/api/desktop_version"]
        one_start.last_phases = (probes[0].time - app.started_at if probes else None,
                                 page.time - app.started_at)
        time.sleep(1.0)
        rss = vm_rss_kib(app.pid)
        one_start.last_mappings = rss_by_mapping(app.pid)
        finished = None
        for line in app.stdout_text().splitlines():
            if line.startswith("first-load-finished "):
                finished = int(line.split()[1]) / 1e9 - app.started_at
        return elapsed, rss, finished
    finally:
        app.close(kill=True)


def summary(values):
    values = sorted(values)
    return "median %7.1f  min %7.1f  max %7.1f" % (statistics.median(values), values[0],
                                                   values[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("PLIVORA_DESKTOP_EXE"),
                        help="the plivora-desktop executable (test build: loopback sites)")
    parser.add_argument("--floor", required=True, help="the plivora-bench-floor executable")
    parser.add_argument("--runs", type=int, default=15, help="starts of each (at least 10)")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--breakdown", type=int, default=12, metavar="N",
                        help="show the N mappings that differ most in resident memory (0: none)")
    options = parser.parse_args()
    if not options.program:
        parser.error("--program (or PLIVORA_DESKTOP_EXE) is required")
    runs = max(10, options.runs)

    missing = harness.missing_tools()
    if missing:
        print("cannot run: missing tools: %s" % ", ".join(missing))
        return 0
    harness.enter_private_network()  # the program's site port is fixed

    results = {"program": [], "floor": []}
    mappings = {}
    phases = {"program": [], "floor": []}
    with XDisplay() as x, DemoSite(harness.PRIMARY_PORT) as site:
        # One start of each first, not counted: file caches and fonts warm up.
        for index in range(runs + 1):
            for name in ("program", "floor") if index % 2 == 0 else ("floor", "program"):
                scratch = tempfile.mkdtemp(prefix="plivora-bench-")
                try:
                    if name == "program":
                        sample = one_start(x, site, options.program, [], scratch, options.timeout)
                    else:
                        sample = one_start(x, site, options.floor,
                                           [site.url, "--title", "Plivora", "--frameless",
                                            "--data-dir", os.path.join(scratch, "data")],
                                           scratch, options.timeout)
                finally:
                    shutil.rmtree(scratch, ignore_errors=True)
                if index > 0:
                    results[name].append(sample)
                    mappings[name] = one_start.last_mappings
                    phases[name].append(one_start.last_phases)

    print("Start-up, exec to the page's load beacon, %d starts each (ms):" % runs)
    medians = {}
    for name in ("program", "floor"):
        times = [s[0] * 1000 for s in results[name]]
        medians[name] = statistics.median(times)
        print("  %-8s %s" % (name, summary(times)))
    ratio = medians["program"] / medians["floor"]
    print("  ratio of medians program/floor: %.3f (target <= 1.10)" % ratio)

    probe = [p[0] * 1000 for p in phases["program"] if p[0] is not None]
    if probe:
        print("  program: exec to its site probe   %s" % summary(probe))
    for name in ("program", "floor"):
        print("  %-8s exec to the page request  %s"
              % (name + ":", summary([p[1] * 1000 for p in phases[name]])))
    floor_finished = [s[2] * 1000 for s in results["floor"] if s[2] is not None]
    if floor_finished:
        print("  floor's own first FINISHED, for reference: %s" % summary(floor_finished))

    print("Resident memory of the main process 1 s after the beacon (MiB):")
    rss_medians = {}
    for name in ("program", "floor"):
        rss = [s[1] / 1024 for s in results[name] if s[1] is not None]
        rss_medians[name] = statistics.median(rss) if rss else float("nan")
        print("  %-8s %s" % (name, summary(rss) if rss else "unavailable"))
    print("  difference of medians: %+.1f MiB (target <= +5 MB)"
          % (rss_medians["program"] - rss_medians["floor"]))
    if options.breakdown and len(mappings) == 2:
        print("Where the program's main process holds more (last start of each, KiB):")
        names = set(mappings["program"]) | set(mappings["floor"])
        ranked = sorted(names, key=lambda n: mappings["floor"][n] - mappings["program"][n])
        for name in ranked[:options.breakdown]:
            print("  %+7d  %s" % (mappings["program"][name] - mappings["floor"][name], name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
