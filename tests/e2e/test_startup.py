"""Start-up end to end: the window, the user agents, site choice, storage, one instance."""

import os
import signal
import shutil
import tempfile
import time

import harness
from harness import App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30


class StartupTest(XDisplayTestCase):
    def page_request(self, site, timeout=WINDOW_TIMEOUT):
        return site.wait_for_request(lambda r: r.method == "GET" and r.path == "/", timeout)

    def test_first_run_window_page_and_probe(self):
        with DemoSite(harness.PRIMARY_PORT) as site, App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            self.assertEqual(app.title(), "Plivora")
            self.assertFalse(app.decorated(), "_MOTIF_WM_HINTS: %s" % app.motif_hints())
            geometry = app.geometry()
            self.assertEqual((geometry.width, geometry.height), (1600, 950), geometry)
            # With no saved position the window opens centred on the 1920 x 1080 screen.
            self.assertEqual((geometry.x, geometry.y), (160, 65), geometry)

            page = self.page_request(site)
            self.assertEqual(page.headers.get("user-agent"), harness.user_agent("1.0.5"))

            # The probe is the first request of the run, made before the page is asked for.
            probe = site.requests[0]
            self.assertEqual((probe.method, probe.path), ("GET", "/api/desktop_version"))
            self.assertEqual(probe.headers.get("user-agent"), harness.PROBE_USER_AGENT)
            self.assertEqual(probe.headers.get("accept"), "application/json")
            self.assertLess(probe.time, page.time)

            seen = site.wait_for_observation(lambda o: o["event"] == "load")
            self.assertEqual(seen["userAgent"], harness.user_agent("1.0.5"))
            self.assertEqual(app.evaluate("navigator.userAgent"), harness.user_agent("1.0.5"))
            self.assertEqual((seen["innerWidth"], seen["innerHeight"]), (1600, 950))

    def test_version_override_from_environment(self):
        cases = [
            ("spaces around a valid version", " 2.0.1 ", "2.0.1"),
            ("four groups", "10.20.30.40", "10.20.30.40"),
            ("a single number", "2", "1.0.5"),
            ("a letter before the digits", "v2.0.1", "1.0.5"),
            ("five groups", "1.2.3.4.5", "1.0.5"),
            ("empty", "", "1.0.5"),
            ("huge", "9" * 100000, "1.0.5"),
            ("huge with dots", "1." * 30000 + "1", "1.0.5"),
            ("not UTF-8", b"\xff\xfe2.0.1", "1.0.5"),
            ("a line break inside", "2.0.1\n3.0.0", "1.0.5"),
            ("a control character", "2.0.1\x01", "1.0.5"),
        ]
        with DemoSite(harness.PRIMARY_PORT) as site:
            for label, value, expected in cases:
                with self.subTest(label):
                    site.clear()
                    with App(self.x, env={"DESKTOP_APP_VERSION": value}) as app:
                        app.wait_for_window(WINDOW_TIMEOUT)
                        page = self.page_request(site)
                        self.assertEqual(page.headers.get("user-agent"),
                                         harness.user_agent(expected))
                        # The probe never carries the desktop token, whatever the version.
                        self.assertEqual(site.requests[0].headers.get("user-agent"),
                                         harness.PROBE_USER_AGENT)

    def test_version_file_beside_the_executable(self):
        # A copy of the program in a directory of its own, so that a version file can lie
        # beside it; the environment still wins over the file.
        exe_dir = tempfile.mkdtemp(prefix="plivora-exe-")
        try:
            exe = os.path.join(exe_dir, "plivora-desktop")
            shutil.copy2(harness.app_executable(), exe)
            # Its web process extension comes along, as an installation has it.
            extensions = os.path.join(os.path.dirname(harness.app_executable()), "web-extensions")
            os.symlink(extensions, os.path.join(exe_dir, "web-extensions"))
            with open(os.path.join(exe_dir, "desktop_app_version.txt"), "wb") as f:
                f.write(b"\xef\xbb\xbf3.1.4\r\n")
            with DemoSite(harness.PRIMARY_PORT) as site:
                for env, expected in (({}, "3.1.4"), ({"DESKTOP_APP_VERSION": "2.0.1"}, "2.0.1"),
                                      ({"DESKTOP_APP_VERSION": "bad"}, "3.1.4")):
                    with self.subTest(env=env):
                        site.clear()
                        with App(self.x, exe=exe, env=env) as app:
                            app.wait_for_window(WINDOW_TIMEOUT)
                            page = self.page_request(site)
                            self.assertEqual(page.headers.get("user-agent"),
                                             harness.user_agent(expected))
                            self.assertNotIn("extension", app.stderr_text())
        finally:
            shutil.rmtree(exe_dir, ignore_errors=True)

    def test_silent_primary_falls_back_after_about_five_seconds(self):
        with DemoSite(harness.PRIMARY_PORT, mode="silent") as primary, \
                DemoSite(harness.FALLBACK_PORT) as fallback:
            app = App(self.x)
            with app:
                app.wait_for_window(WINDOW_TIMEOUT)
                shown_after = time.monotonic() - app.started_at
                page = self.page_request(fallback)
                self.assertEqual(page.headers.get("user-agent"), harness.user_agent())
                # 3 s for the probe, 2 s for the second request to the root; generous bounds.
                self.assertGreaterEqual(shown_after, 4.5, "window after %.2f s" % shown_after)
                self.assertLess(shown_after, 15, "window after %.2f s" % shown_after)
                seen = fallback.wait_for_observation(lambda o: o["event"] == "load")
                self.assertEqual(seen["href"], harness.FALLBACK_URL)
                # The update check follows the chosen site.
                fallback.wait_for_request(
                    lambda r: r.path == "/api/desktop_version"
                    and r.headers.get("user-agent") == harness.user_agent(), timeout=20)
                self.assertEqual(primary.requests, [], "the silent site answered nothing")

    def test_no_site_answering_opens_the_offline_page(self):
        # Refused connections cost almost nothing; two silent sites cost 3 + 2 s each.
        for mode, earliest, latest in (("off", 0, 8), ("silent", 9, 25)):
            with self.subTest(mode):
                with DemoSite(harness.PRIMARY_PORT, mode=mode), \
                        DemoSite(harness.FALLBACK_PORT, mode=mode), App(self.x) as app:
                    app.wait_for_window(WINDOW_TIMEOUT)
                    shown_after = time.monotonic() - app.started_at
                    self.assertGreaterEqual(shown_after, earliest, "after %.2f s" % shown_after)
                    self.assertLess(shown_after, latest, "after %.2f s" % shown_after)
                    self.assertFalse(app.decorated())
                    geometry = app.geometry()
                    self.assertEqual((geometry.width, geometry.height), (1600, 950))
                    app.wait_for_eval("document.readyState", "complete")
                    self.assertEqual(app.evaluate("document.title"),
                                     "Plivora - Connection Required")
                    self.assertEqual(app.evaluate("navigator.userAgent"), harness.user_agent())

    def test_saved_window_state_is_applied_at_start(self):
        appdata = harness.seeded_appdata({})

        def save(state):
            harness.seeded_appdata({"window_state.json": state}, appdata)
        try:
            with DemoSite(harness.PRIMARY_PORT) as site:
                save({"x": 120, "y": 60, "width": 1200, "height": 800, "maximized": False})
                with App(self.x, appdata=appdata) as app:
                    app.wait_for_window(WINDOW_TIMEOUT)
                    site.wait_for_observation(lambda o: o["event"] == "load")
                    self.assertEqual(app.wait_for_geometry(lambda g: g.x == 120),
                                     (120, 60, 1200, 800))

                # Maximized and no site: the normal geometry first, the work area of the
                # monitor (1 px to spare on each side) once the offline page has loaded.
                site.set_mode("off")
                save({"x": 200, "y": 100, "width": 1100, "height": 750, "maximized": True})
                with App(self.x, appdata=appdata) as app:
                    app.wait_for_window(WINDOW_TIMEOUT)
                    self.assertEqual(app.wait_for_geometry(lambda g: g.x == -1),
                                     (-1, -1, 1922, 1082))
        finally:
            shutil.rmtree(appdata, ignore_errors=True)

    def test_web_storage_persists_across_runs(self):
        appdata = tempfile.mkdtemp(prefix="plivora-appdata-")
        try:
            with DemoSite(harness.PRIMARY_PORT) as site:
                with App(self.x, appdata=appdata) as first:
                    first.wait_for_window(WINDOW_TIMEOUT)
                    seen = site.wait_for_observation(lambda o: o["event"] == "load")
                    self.assertIsNone(seen["storedBefore"])
                    self.assertIsNone(seen["cookieBefore"])
                    cookie = seen["cookieNow"]
                    self.assertTrue(cookie)
                    self.close_with_the_button(first)

                site.clear()
                with App(self.x, appdata=appdata) as second:
                    second.wait_for_window(WINDOW_TIMEOUT)
                    seen = site.wait_for_observation(lambda o: o["event"] == "load")
                    self.assertEqual(seen["storedBefore"], "1")
                    self.assertEqual(seen["storedNow"], "2")
                    self.assertEqual(seen["cookieBefore"], cookie)
                    self.assertTrue(os.path.isdir(os.path.join(second.state_dir, "webview_data")))
        finally:
            shutil.rmtree(appdata, ignore_errors=True)

    def close_with_the_button(self, app):
        """Closes the window the way a user does: a real click on the page's close button."""
        point = app.element_center("#pp-window-controls .pp-close")
        app.click(*point)
        self.assertEqual(app.wait_for_exit(15), 0)

    def test_second_start_leaves_the_first_alone(self):
        with DemoSite(harness.PRIMARY_PORT) as site, App(self.x) as first:
            first_window = first.wait_for_window(WINDOW_TIMEOUT)
            site.wait_for_observation(lambda o: o["event"] == "load")
            before = snapshot(first.state_dir)
            started = time.monotonic()
            with App(self.x, appdata=first.appdata) as second:
                self.assertEqual(second.wait_for_exit(30), 0, second.stderr_text()[-2000:])
            # It leaves before probing the sites (a probe could take seconds).
            self.assertLess(time.monotonic() - started, 10)
            probes = [r for r in site.requests if r.path == "/api/desktop_version"
                      and "PlivoraDesktop" not in r.headers.get("user-agent", "")]
            self.assertEqual(len(probes), 1, "only the first start probes the sites")
            time.sleep(0.5)
            self.assertTrue(first.running())
            self.assertEqual(first.find_windows(), [first_window])
            # The second never showed the page: no second load, no second visit counted.
            loads = [o for o in site.observations if o["event"] == "load"]
            self.assertEqual(len(loads), 1, loads)
            self.assertEqual(snapshot(first.state_dir), before)
            self.assertEqual(first.evaluate("localStorage.getItem('plivora-demo-visits')"), "1")

            # Closed as a window manager closes it, the first frees its storage for the next.
            first.request_close()
            self.assertEqual(first.wait_for_exit(15), 0)
            site.clear()
            with App(self.x, appdata=first.appdata) as third:
                third.wait_for_window(WINDOW_TIMEOUT)
                seen = site.wait_for_observation(lambda o: o["event"] == "load")
                self.assertEqual(seen["storedBefore"], "1")

    def test_terminate_signal_ends_the_program_like_closing_its_window(self):
        with DemoSite(harness.PRIMARY_PORT) as site, App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            site.wait_for_observation(lambda o: o["event"] == "load")
            os.kill(app.pid, signal.SIGTERM)
            self.assertEqual(app.wait_for_exit(15), 0)

    def test_state_dir_without_appdata(self):
        # Without APPDATA the Linux build keeps its state where Linux programs keep settings.
        for label, appdata, xdg, expected in (
                ("APPDATA unset", None, None, ".config/PlivoraDesktop"),
                ("APPDATA empty", "", None, ".config/PlivoraDesktop"),
                ("XDG_CONFIG_HOME", None, "xdg", "xdg/PlivoraDesktop")):
            with self.subTest(label):
                home = tempfile.mkdtemp(prefix="plivora-home-")
                env = {"APPDATA": appdata, "HOME": home,
                       "XDG_CONFIG_HOME": os.path.join(home, xdg) if xdg else None}
                try:
                    with DemoSite(harness.PRIMARY_PORT) as site, App(self.x, env=env) as app:
                        app.wait_for_window(WINDOW_TIMEOUT)
                        site.wait_for_observation(lambda o: o["event"] == "load")
                        self.assertEqual(app.state_dir, os.path.join(home, expected))
                        self.assertTrue(os.path.isdir(os.path.join(app.state_dir,
                                                                   "webview_data")))
                finally:
                    shutil.rmtree(home, ignore_errors=True)

    def test_without_a_display_ends_at_once(self):
        with DemoSite(harness.PRIMARY_PORT), \
                App(self.x, env={"DISPLAY": None, "WAYLAND_DISPLAY": None}) as app:
            self.assertNotEqual(app.wait_for_exit(30), 0)
            self.assertIn("display", app.stderr_text())

    def test_unusual_appdata(self):
        # APPDATA is bytes to the program: a name that is not UTF-8 is used as it is; one
        # that cannot be created (under a regular file, a component too long) stops nothing.
        holder = tempfile.mkdtemp(prefix="plivora-appdata-")
        try:
            blocker = os.path.join(holder, "not-a-dir")
            with open(blocker, "w") as f:
                f.write("a regular file where a directory should be\n")
            raw = os.fsencode(holder) + b"/bad\xff\xfe-name"
            cases = (("not UTF-8", raw, True),
                     ("under a regular file", blocker, False),
                     ("a component too long", os.path.join(holder, "d" * 300), False))
            for label, appdata, usable in cases:
                with self.subTest(label):
                    with DemoSite(harness.PRIMARY_PORT) as site, \
                            App(self.x, env={"APPDATA": appdata}) as app:
                        app.wait_for_window(WINDOW_TIMEOUT)
                        seen = site.wait_for_observation(lambda o: o["event"] == "load")
                        self.assertEqual(seen["userAgent"], harness.user_agent())
                        self.assertEqual(app.evaluate("document.title"), "Plivora - Home")
                        self.assertTrue(app.running())
                    state_dir = os.path.join(os.fsencode(appdata), b"PlivoraDesktop")
                    self.assertEqual(os.path.isdir(os.path.join(state_dir, b"webview_data")),
                                     usable)
            with open(blocker) as f:
                self.assertIn("regular file", f.read())
        finally:
            shutil.rmtree(holder, ignore_errors=True)


def snapshot(root):
    """What a second instance could spoil: the state files' bytes and the names of the files
    in the web storage (whose contents the running instance itself keeps changing). The HTTP
    cache is left out: the running instance adds and drops its records whenever it likes."""
    found = {}
    for base, dirs, files in os.walk(root):
        relative_dir = os.path.relpath(base, root)
        if relative_dir == os.path.join("webview_data", "cache"):
            found[relative_dir + os.sep] = "present"
            dirs.clear()
            continue
        for name in files:
            path = os.path.join(base, name)
            relative = os.path.relpath(path, root)
            if os.path.dirname(relative) == "":
                with open(path, "rb") as f:
                    found[relative] = f.read()
            elif not name.endswith(("-wal", "-shm", "-journal")):  # SQLite's own, transient
                found[relative] = "present"
    return found


if __name__ == "__main__":
    harness.main()
