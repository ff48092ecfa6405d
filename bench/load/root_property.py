#!/usr/bin/env python3
"""What one change of a custom property on the root costs WebKitGTK on the long review page.

The floor of bench/startup shows the 2,000-row review page of run.py with GTK_OVERLAY_SCROLLING=0.
Half a second after the load, the page times a forced layout after each of these changes, in
turn, for --repeats rounds:

- nothing written;
- a root custom property written with the value it already has;
- a root custom property that no rule uses, given a new value;
- a root custom property that the sticky header cells use, given a new value;
- an inherited property (color) of the body, for scale.

It prints the median ms of each. Prints figures only; never passes or fails.

    python3 bench/load/root_property.py --floor build/test/bench/startup/plivora-bench-floor
"""

import argparse
import json
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import harness  # noqa: E402
from harness import App, DemoSite, XDisplay  # noqa: E402
from run import review_page  # noqa: E402

CASES = ["nothing", "same value", "new value, unused", "new value, used", "body color"]

TIMING = """<style>:root { --bench-used: 10px; --bench-unused: 0px; }
.full-list thead th { position: sticky; top: var(--bench-used); }</style>
<script>
window.addEventListener('load', function () {
  setTimeout(function () {
    var root = document.documentElement, body = document.body, times = {};
    var writes = [
      function () {},
      function (k) { root.style.setProperty('--bench-same', '1px', 'important'); },
      function (k) { root.style.setProperty('--bench-unused', (k + 1) + 'px', 'important'); },
      function (k) { root.style.setProperty('--bench-used', (20 + k) + 'px', 'important'); },
      function (k) { body.style.color = k % 2 ? '#ddd' : '#ccc'; },
    ];
    root.style.setProperty('--bench-same', '1px', 'important');
    body.offsetHeight;
    for (var k = 0; k < REPEATS; k++) {
      writes.forEach(function (write, i) {
        var start = performance.now();
        write(k);
        body.offsetHeight;
        (times[i] = times[i] || []).push(performance.now() - start);
      });
    }
    fetch('/api/observe', { method: 'POST', body: JSON.stringify({ event: 'times', times: times }) });
  }, 500);
});
</script>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--floor", required=True, help="the plivora-bench-floor executable")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=9)
    options = parser.parse_args()
    missing = harness.missing_tools()
    if missing:
        print("cannot run: missing tools: %s" % ", ".join(missing))
        return 0
    harness.enter_private_network()
    page = review_page(options.rows, 0, 16000).decode("utf-8")
    timing = TIMING.replace("REPEATS", str(options.repeats))
    page = page.replace("</head>", timing + "</head>", 1)
    with XDisplay() as x, DemoSite(harness.PRIMARY_PORT) as site:
        site.set_route("/", body=page.encode("utf-8"), content_type="text/html; charset=utf-8")
        scratch = tempfile.mkdtemp(prefix="plivora-bench-root-")
        app = App(x, exe=options.floor, appdata=scratch, inspector=False,
                  env={"GTK_OVERLAY_SCROLLING": "0"},
                  args=[site.url, "--frameless", "--data-dir", os.path.join(scratch, "data")])
        site.clear()
        app.start()
        try:
            request = site.wait_for_request(
                lambda r: r.path == "/api/observe"
                and json.loads(r.body or b"{}").get("event") == "times", 60)
        finally:
            app.close(kill=True)
    times = json.loads(request.body)["times"]
    print("forced layout after one change, %d rows, median of %d (ms):"
          % (options.rows, options.repeats))
    for i, name in enumerate(CASES):
        values = times[str(i)]
        print("  %-20s %7.1f   (min %.1f, max %.1f)"
              % (name, statistics.median(values), min(values), max(values)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
