"""The harness's own parts that other tests trust: the demo site's modes and the displays."""

import http.client
import json
import os
import socket
import struct
import tempfile
import time
import unittest

import harness
from harness import DemoSite, XDisplay


def get(port, path, headers=None, timeout=5.0, method="GET", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        conn.close()


class DemoSiteTest(unittest.TestCase):
    def test_modes_switch_while_running(self):
        port = harness.free_port()
        with DemoSite(port, mode="off") as site:
            with self.assertRaises(ConnectionRefusedError):
                get(port, "/")

            site.set_mode("silent")
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                s.settimeout(1.0)
                with self.assertRaises(socket.timeout):
                    s.recv(1)
            self.assertEqual(site.requests, [])

            site.set_mode("serving")
            status, headers, body = get(port, "/", {"User-Agent": "probe/1"})
            self.assertEqual(status, 200)
            self.assertIn(b'<header class="site-header">', body)
            self.assertEqual(site.requests[-1].headers["user-agent"], "probe/1")

            site.set_mode("off")
            with self.assertRaises(ConnectionRefusedError):
                get(port, "/")

    def test_version_endpoint_routes_and_observations(self):
        port = harness.free_port()
        with DemoSite(port) as site:
            status, headers, body = get(port, "/api/desktop_version")
            self.assertEqual((status, json.loads(body)), (200, {"version": "1.0.5"}))
            self.assertEqual(headers["Content-Type"], "application/json")

            site.version_body = {"version": "9.9.9", "download_url": "/setup.exe"}
            site.version_status = 503
            status, _, body = get(port, "/api/desktop_version?x=1")
            self.assertEqual((status, json.loads(body)["version"]), (503, "9.9.9"))
            self.assertEqual(site.requests[-1].query, "x=1")

            site.set_route("/setup.exe", body=b"MZ..", content_type="application/octet-stream")
            site.set_route("/moved", status=302, headers={"Location": "/"})
            self.assertEqual(get(port, "/setup.exe")[2], b"MZ..")
            self.assertEqual(get(port, "/moved")[1]["Location"], "/")
            self.assertEqual(get(port, "/full")[0], 200)
            self.assertEqual(get(port, "/../../etc/passwd")[0], 404)
            self.assertEqual(get(port, "/nothing-here")[0], 404)

            get(port, "/api/observe", method="POST", body=json.dumps({"event": "x", "n": 1}),
                headers={"Content-Type": "application/json"})
            self.assertEqual(site.wait_for_observation(lambda o: o["event"] == "x")["n"], 1)
            started = time.monotonic()
            with self.assertRaises(harness.HarnessError):
                site.wait_for_observation(lambda o: o["event"] == "never", timeout=0.3)
            self.assertLess(time.monotonic() - started, 5)


class XDisplayTest(unittest.TestCase):
    def test_single_screen_and_work_area(self):
        with XDisplay(workareas=[(0, 0, 1920, 1040)]) as x:
            self.assertEqual(x.monitors, [(0, 0, 1920, 1080)])
            self.assertIn("0, 0, 1920, 1040", x.run("xprop", "-root", "_NET_WORKAREA"))
            self.assertIn("plivora-e2e", x.run("xprop", "-root", "_NET_SUPPORTED") +
                          self._check_window_name(x))

    def test_screenshot(self):
        with XDisplay(size=(800, 600)) as x, tempfile.TemporaryDirectory() as tmp:
            path = x.screenshot(os.path.join(tmp, "screen.png"))
            with open(path, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (800, 600))

    def _check_window_name(self, x):
        text = x.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        window = text.rsplit(" ", 1)[-1].strip()
        return x.run("xprop", "-id", window, "_NET_WM_NAME")

    @unittest.skipUnless(harness.two_monitors_available(), "no Xorg dummy driver")
    def test_two_monitors_either_side(self):
        for side, expected in (("right-of", [(0, 0, 1920, 1080), (1920, 0, 1280, 1024)]),
                               ("left-of", [(1280, 0, 1920, 1080), (0, 0, 1280, 1024)])):
            with self.subTest(side):
                with XDisplay(monitors=2, second=side, second_size=(1280, 1024)) as x:
                    self.assertEqual(x.monitors, expected)
                    self.assertEqual(x.randr_monitors(), expected)


if __name__ == "__main__":
    harness.main()
