"""Window state end to end on two monitors: the saved geometry, the first-load maximize onto
the right monitor's work area, a position on a monitor that is gone, and a burst of moves."""

import shutil
import unittest

import harness
from harness import App, DemoSite, Geometry, XDisplay

WINDOW_TIMEOUT = 30
# Primary 1920x1080 at (0, 0) with a 40-pixel taskbar; the second 1280x1024 right of it with
# a 24-pixel bar at its bottom.
WORKAREAS = [(0, 0, 1920, 1040), (1920, 0, 1280, 1000)]


class WindowStateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not harness.two_monitors_available():
            raise unittest.SkipTest("Xorg with the dummy driver is not installed")
        cls.x = XDisplay(monitors=2, second="right-of", second_size=(1280, 1024),
                         workareas=WORKAREAS).__enter__()
        cls.site = DemoSite(harness.PRIMARY_PORT).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.site.__exit__(None, None, None)
        cls.x.__exit__(None, None, None)

    def setUp(self):
        self.site.clear()
        self.appdata = None

    def tearDown(self):
        if self.appdata:
            shutil.rmtree(self.appdata, ignore_errors=True)

    def start(self, state):
        self.appdata = harness.seeded_appdata({"window_state.json": state})
        app = App(self.x, appdata=self.appdata)
        app.__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_window(WINDOW_TIMEOUT)
        self.site.wait_for_observation(lambda o: o["event"] == "load", WINDOW_TIMEOUT)
        return app

    def test_a_saved_state_opens_the_window_at_that_geometry(self):
        app = self.start({"x": 2000, "y": 100, "width": 1100, "height": 750, "maximized": False})
        self.assertEqual(app.geometry(), Geometry(2000, 100, 1100, 750))
        self.assertIs(app.evaluate("window.desktopBridge.api.is_maximized()"), False)

    def test_a_saved_maximized_state_maximizes_at_the_first_load_onto_its_monitor(self):
        saved = b'{"x": 2100, "y": 50, "width": 1000, "height": 700, "maximized": true}'
        app = self.start(saved.decode())
        # The right monitor's work area with one pixel to spare on every side.
        app.wait_for_geometry(lambda g: g == Geometry(1919, -1, 1282, 1002))
        self.assertIs(app.evaluate("window.desktopBridge.api.is_maximized()"), True)
        self.assertEqual(app.evaluate("window.desktopBridge.api.get_window_pos()"),
                         {"x": 1919, "y": -1, "width": 1282, "height": 1002})
        # Nothing rewrites the file for well over the 0.8 s of a save's debounce.
        untouched = app.state_identity()
        self.assertEqual(untouched[2], saved)
        with self.assertRaises(harness.HarnessError, msg="the first-load maximize saves nothing"):
            harness.wait_until(lambda: app.state_identity() != untouched, 2.0, 0.05)

        app.evaluate("window.desktopBridge.api.toggle_maximize()")
        app.wait_for_geometry(lambda g: g == Geometry(2100, 50, 1000, 700))
        app.wait_for_state("window_state.json", lambda s: s["maximized"] is False)
        self.assertEqual(app.state_bytes(),
                         b'{"x": 2100, "y": 50, "width": 1000, "height": 700, "maximized": false}')

    def test_maximize_goes_to_the_monitor_under_the_point_or_else_the_primary(self):
        app = self.start({"x": 100, "y": 80, "width": 1200, "height": 800, "maximized": False})
        api = "window.desktopBridge.api"
        app.evaluate(api + ".maximize(2500, 5)")
        app.wait_for_geometry(lambda g: g == Geometry(1919, -1, 1282, 1002))
        app.evaluate(api + ".toggle_maximize()")
        app.wait_for_geometry(lambda g: g == Geometry(100, 80, 1200, 800))
        app.evaluate(api + ".move_window(2200, 300)")
        app.evaluate(api + ".maximize('right', 5)")
        app.wait_for_geometry(lambda g: g == Geometry(-1, -1, 1922, 1042))

    def test_a_position_on_a_monitor_that_is_gone_is_left_to_the_host(self):
        saved = '{"x": 5000, "y": 120, "width": 1100, "height": 750, "maximized": false}'
        app = self.start(saved)
        geometry = app.geometry()
        self.assertEqual((geometry.width, geometry.height), (1100, 750))
        self.assertLess(geometry.x, 3200 - 100, geometry)
        self.assertLess(geometry.y, 1000 - 40, geometry)
        self.assertEqual(app.state_bytes(), saved.encode(), "the file is not rewritten")

    def test_a_burst_of_moves_ends_at_the_last_position_and_the_file_holds_it(self):
        app = self.start({"x": 100, "y": 80, "width": 1200, "height": 800, "maximized": False})
        app.evaluate("""(async () => {
            const api = window.desktopBridge.api;
            const calls = [];
            for (let i = 0; i < 400; i++) calls.push(api.move_window(100 + i, 80 + (i % 300)));
            await Promise.all(calls);
            return true;
        })()""", timeout=30)
        app.wait_for_geometry(lambda g: (g.x, g.y) == (499, 179))
        state = app.wait_for_state("window_state.json", lambda s: s["x"] == 499)
        self.assertEqual(state, {"x": 499, "y": 179, "width": 1200, "height": 800,
                                 "maximized": False})
        # A bridge call after the burst is answered after every move in it has taken effect:
        # no move of the burst lands later.
        self.assertEqual(app.evaluate("window.desktopBridge.api.get_window_pos()"),
                         {"x": 499, "y": 179, "width": 1200, "height": 800})
        self.assertEqual((app.geometry().x, app.geometry().y), (499, 179))


if __name__ == "__main__":
    harness.main()
