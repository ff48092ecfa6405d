"""The window system's close (a window manager's close, Alt+F4, logging out) in the real
program: a move made just before it is saved, and with nothing pending nothing is written."""

import os
import signal
import time

import harness
from harness import App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30


def expected_bytes(x, y, width, height):
    return ('{"x": %d, "y": %d, "width": %d, "height": %d, "maximized": false}'
            % (x, y, width, height)).encode("ascii")


class SystemCloseTest(XDisplayTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site = DemoSite(harness.PRIMARY_PORT).__enter__()
        cls.addClassCleanup(cls.site.__exit__, None, None, None)

    def start(self):
        self.site.clear()
        app = App(self.x)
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


if __name__ == "__main__":
    harness.main()
