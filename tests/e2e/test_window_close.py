"""The window system's close (a window manager's close, Alt+F4, logging out) in the real
program: a move made just before it is saved, and with nothing pending nothing is written;
what the page stored just before any close is on disk once the program has ended."""

import os
import shutil
import signal
import tempfile
import time

import harness
from harness import App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30


def expected_bytes(x, y, width, height):
    return ('{"x": %d, "y": %d, "width": %d, "height": %d, "maximized": false}'
            % (x, y, width, height)).encode("ascii")


def kill_quietly(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class SystemCloseTest(XDisplayTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site = DemoSite(harness.PRIMARY_PORT).__enter__()
        cls.addClassCleanup(cls.site.__exit__, None, None, None)

    def start(self, appdata=None):
        self.site.clear()
        app = App(self.x, appdata=appdata)
        app.__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_window(WINDOW_TIMEOUT)
        self.site.wait_for_observation(lambda o: o["event"] == "load", WINDOW_TIMEOUT)
        app.wait_for_eval("!!window.desktopBridge", True)
        return app

    def test_a_close_inside_the_save_delay_saves_the_last_move(self):
        closers = [("the window manager's close", lambda app: app.request_close()),
                   ("a terminate signal", lambda app: os.kill(app.pid, signal.SIGTERM))]
        for name, close in closers:
            with self.subTest(name):
                app = self.start()
                start = app.geometry()
                target = (start.x + 70, start.y + 40)
                asked = time.monotonic()
                app.evaluate("window.desktopBridge.api.move_window(%d, %d)" % target)
                close(app)
                if time.monotonic() - asked > 0.5:
                    # On a machine this slow the debounced save may have come first: the
                    # result would prove nothing either way.
                    self.skipTest("the move and the close took more than 0.5 s")
                self.assertEqual(app.wait_for_exit(15), 0)
                self.assertEqual(app.state_bytes(),
                                 expected_bytes(target[0], target[1], start.width, start.height))

    def test_a_close_with_no_save_pending_writes_nothing(self):
        app = self.start()
        start = app.geometry()
        app.evaluate("window.desktopBridge.api.move_window(%d, %d)" % (start.x + 30, start.y))
        want = expected_bytes(start.x + 30, start.y, start.width, start.height)
        harness.wait_until(lambda: app.state_bytes() == want, 10, 0.05, "the debounced save")
        saved = app.state_identity()
        app.request_close()
        self.assertEqual(app.wait_for_exit(15), 0)
        self.assertEqual(app.state_identity(), saved)

    def test_what_the_page_stored_just_before_the_close_outlives_the_program(self):
        store = "localStorage.setItem('plivora-close-check', %s)"
        closers = [
            ("the page's close button", lambda app, token: self.store_and_click(
                app, store % token, app.element_center("#pp-window-controls .pp-close"))),
            ("the window manager's close", lambda app, token: (
                app.evaluate(store % token), app.request_close())),
            ("a terminate signal", lambda app, token: (
                app.evaluate(store % token), os.kill(app.pid, signal.SIGTERM))),
        ]
        for number, (name, close) in enumerate(closers):
            with self.subTest(name):
                appdata = tempfile.mkdtemp(prefix="plivora-appdata-")
                self.addCleanup(shutil.rmtree, appdata, True)
                token = "'stored-%d'" % number
                first = self.start(appdata)
                close(first, token)
                self.assertEqual(first.wait_for_exit(15), 0)
                # Whatever of the program is left goes at once, as at a session's end.
                try:
                    os.killpg(first.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                second = self.start(appdata)
                self.assertEqual(second.evaluate("localStorage.getItem('plivora-close-check')"),
                                 token.strip("'"))
                second.request_close()
                self.assertEqual(second.wait_for_exit(15), 0)

    def test_a_start_while_the_last_copy_is_ending_waits_for_it_and_shows_its_window(self):
        appdata = tempfile.mkdtemp(prefix="plivora-appdata-")
        self.addCleanup(shutil.rmtree, appdata, True)
        first = self.start(appdata)
        # A network process that does not end keeps the first copy in its end for the
        # whole of its bounded wait: the second start comes inside it for certain.
        networks = harness.descendants_named(first.pid, "WebKitNetworkPr")
        self.assertEqual(len(networks), 1, "the first copy's network process")
        network = networks[0]
        os.kill(network, signal.SIGSTOP)
        self.addCleanup(kill_quietly, network)
        first.request_close()
        harness.wait_until(lambda: not first.find_windows(), 15, 0.05, "the first window gone")
        self.assertTrue(first.running(), "the first copy waits for its network process")

        self.site.clear()
        second = App(self.x, appdata=appdata)
        second.__enter__()
        self.addCleanup(second.__exit__, None, None, None)
        self.assertEqual(first.wait_for_exit(15), 0)
        kill_quietly(network)
        second.wait_for_window(WINDOW_TIMEOUT)
        self.site.wait_for_observation(lambda o: o["event"] == "load", WINDOW_TIMEOUT)
        second.request_close()
        self.assertEqual(second.wait_for_exit(15), 0)

    @staticmethod
    def store_and_click(app, script, point):
        app.evaluate(script)
        app.click(*point)


if __name__ == "__main__":
    harness.main()
