#!/usr/bin/env python3
"""Bridge figures: the program's bridge against the engine's own message round trip, and a
stream of moves.

1. Round trip of `is_maximized`, from the page script's call to the resolved promise, 10,000
   sequential calls (after 500 uncounted; timed in batches of 10, as the page clock ticks in
   whole milliseconds), in the real program on the loopback demo site;
   against plivora-bench-raw-echo, a WebKitGTK page whose script message handler with reply
   answers at once on the main thread with the same payload shape (one JSON text each way).
   Runs alternate between the two; the figures pool the rounds. Target: median ratio <= 1.3.
2. A stream of 1,000 `move_window` calls per second for 10 seconds, sent without waiting:
   the most calls in flight at once (sent and not yet resolved; also the largest burst, as the
   page's timer fires every few milliseconds, and the most left unanswered from earlier bursts
   when a burst leaves), the promise latency, and
   whether the window ends at the last position (xwininfo) and the state file then holds it.

Prints figures only; never passes or fails.

    python3 bench/bridge/run.py --program build/test/src/hosts/webkitgtk/plivora-desktop \
        --raw build/test/bench/bridge/plivora-bench-raw-echo [--rounds 3]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import App, DemoSite, XDisplay  # noqa: E402

CALLS = 10000
WARMUP = 500

ROUND_TRIPS = """(async () => {
  const api = window.desktopBridge.api;
  const run = async (n, keep) => {
    // performance.now() ticks in whole milliseconds here: time batches of 10 calls.
    const times = [];
    for (let i = 0; i < n; i += 10) {
      const start = performance.now();
      for (let j = 0; j < 10; j++) await api.is_maximized();
      if (keep) times.push((performance.now() - start) / 10);
    }
    return times;
  };
  await run(%d, false);
  const started = performance.now();
  const times = await run(%d, true);
  return { times, total: performance.now() - started };
})()""" % (WARMUP, CALLS)

MOVE_STREAM = """(async () => {
  const api = window.desktopBridge.api;
  const total = 10000;
  const latencies = [];
  const pending = [];
  let sent = 0, inFlight = 0, maxInFlight = 0, maxBacklog = 0, maxBurst = 0, last = null;
  const start = performance.now();
  while (sent < total) {
    const due = Math.min(total, Math.floor(performance.now() - start));  // one per millisecond
    // Timers here fire every few milliseconds, so calls leave in bursts; the
    // backlog is what is still unanswered from earlier bursts.
    maxBacklog = Math.max(maxBacklog, inFlight);
    maxBurst = Math.max(maxBurst, due - sent);
    while (sent < due) {
      const i = sent++;
      const x = 100 + (i % 700), y = 60 + (i % 250);
      last = [x, y];
      const t0 = performance.now();
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      pending.push(api.move_window(x, y).then(() => {
        inFlight--;
        latencies.push(performance.now() - t0);
      }));
    }
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  const sendingMs = performance.now() - start;
  await Promise.all(pending);
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return { sent, resolved: latencies.length, sendingMs, settledMs: performance.now() - start,
           maxInFlight, maxBacklog, maxBurst, p50: at(0.5), p99: at(0.99), max: latencies[latencies.length - 1], last };
})()"""


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def raw_round(x, exe, timeout):
    out = subprocess.run([exe, "--calls", str(CALLS), "--warmup", str(WARMUP)], env=x.env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout,
                         check=False).stdout.decode()
    for line in out.splitlines():
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("the raw echo program gave no figures")


def raw_stream(x, exe, timeout):
    out = subprocess.run([exe, "--stream"], env=x.env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=timeout, check=False).stdout.decode()
    for line in out.splitlines():
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("the raw echo program gave no stream figures")


def program_app(x, exe):
    scratch = tempfile.mkdtemp(prefix="plivora-bench-")
    app = App(x, exe=exe, appdata=scratch)
    app.start()
    app.wait_for_window(30)
    app.wait_for_eval("document.readyState", "complete")
    return app, scratch


def program_round(x, site, exe, timeout):
    site.clear()
    app, scratch = program_app(x, exe)
    try:
        site.wait_for_observation(lambda o: o["event"] == "load", 30)
        return app.evaluate(ROUND_TRIPS, timeout=timeout)
    finally:
        app.close(kill=True)
        shutil.rmtree(scratch, ignore_errors=True)


def move_stream(x, site, exe):
    site.clear()
    app, scratch = program_app(x, exe)
    try:
        site.wait_for_observation(lambda o: o["event"] == "load", 30)
        result = app.evaluate(MOVE_STREAM, timeout=120)
        target = tuple(result["last"])
        settled_at = time.monotonic()
        geometry = app.wait_for_geometry(lambda g: (g.x, g.y) == target, timeout=10)
        window_lag = time.monotonic() - settled_at
        state = app.wait_for_state("window_state.json",
                                   lambda s: (s.get("x"), s.get("y")) == target, timeout=10)
        return result, geometry, window_lag, state, target
    finally:
        app.close(kill=True)
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.environ.get("PLIVORA_DESKTOP_EXE"),
                        help="the plivora-desktop executable (test build: loopback sites)")
    parser.add_argument("--raw", required=True, help="the plivora-bench-raw-echo executable")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each (at least 1)")
    parser.add_argument("--timeout", type=float, default=180.0)
    options = parser.parse_args()
    if not options.program:
        parser.error("--program (or PLIVORA_DESKTOP_EXE) is required")

    missing = harness.missing_tools()
    if missing:
        print("cannot run: missing tools: %s" % ", ".join(missing))
        return 0
    harness.enter_private_network()  # the program's site port is fixed

    times = {"bridge": [], "raw": []}
    totals = {"bridge": [], "raw": []}
    with XDisplay() as x, DemoSite(harness.PRIMARY_PORT) as site:
        for index in range(max(1, options.rounds)):
            order = ("raw", "bridge") if index % 2 == 0 else ("bridge", "raw")
            for name in order:
                if name == "raw":
                    result = raw_round(x, options.raw, options.timeout)
                else:
                    result = program_round(x, site, options.program, options.timeout)
                times[name].extend(result["times"])
                totals[name].append(result["total"])
        stream = move_stream(x, site, options.program)
        raw = raw_stream(x, options.raw, options.timeout)

    print("Round trip, call to resolved promise, %d sequential calls x %d rounds (ms; the page"
          " clock ticks in whole ms, so median and p99 are of 10-call batch means):"
          % (CALLS, max(1, options.rounds)))
    medians = {}
    for name, label in (("bridge", "is_maximized through the bridge"),
                        ("raw", "engine's raw message round trip")):
        values = times[name]
        medians[name] = statistics.median(values)
        print("  %-34s median %.3f  p99 %.3f  max %.3f  mean %.3f"
              % (label, medians[name], percentile(values, 0.99), max(values),
                 statistics.median(totals[name]) / CALLS))
    print("  ratio of medians bridge/raw: %.2f (target <= 1.3); p99 ratio %.2f"
          % (medians["bridge"] / medians["raw"],
             percentile(times["bridge"], 0.99) / percentile(times["raw"], 0.99)))

    result, geometry, window_lag, state, target = stream
    print("Move stream, 1,000 move_window calls per second for 10 s:")
    print("  sent %d, resolved %d, sending took %.0f ms, all resolved after %.0f ms"
          % (result["sent"], result["resolved"], result["sendingMs"], result["settledMs"]))
    print("  most calls in flight at once: %d (largest burst the page's timer sent at once: %d;"
          " most still unanswered when a burst left: %d)"
          % (result["maxInFlight"], result["maxBurst"], result["maxBacklog"]))
    print("  promise latency: median %.3f ms, p99 %.3f ms, max %.3f ms"
          % (result["p50"], result["p99"], result["max"]))
    print("  window at the last position %s: %s (seen %.0f ms after the last promise)"
          % (target, (geometry.x, geometry.y) == target, window_lag * 1000))
    print("  state file then holds x %s, y %s" % (state.get("x"), state.get("y")))
    print("  the engine alone (raw echo, same stream, answered at once on the main thread): most"
          " in flight %d, largest burst %d, most unanswered when a burst left %d, latency median"
          " %.3f ms, p99 %.3f ms" % (raw["maxInFlight"], raw["maxBurst"], raw["maxBacklog"],
                                    raw["p50"], raw["p99"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
