"""The page's web process dies under the program, end to end: the page comes back, a site
page by a new load from the site, the offline page from its text."""

import os
import signal

import harness
from harness import App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30
HAS_CONTROLS = "!!document.querySelector('#pp-window-controls .pp-close')"


def web_processes(root: int):
    """Ids of the web content processes below process `root`."""
    return harness.descendants_named(root, "WebKitWebProces")


def kill_web_process(app):
    pids = harness.wait_until(lambda: web_processes(app.pid), 20, 0.1, "a web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


class WebProcessTest(XDisplayTestCase):
    def test_a_site_page_whose_web_process_dies_is_loaded_again(self):
        with DemoSite(harness.PRIMARY_PORT) as site, DemoSite(harness.FALLBACK_PORT, mode="off"), \
                App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            site.wait_for_observation(lambda o: o["event"] == "load")
            app.wait_for_eval(HAS_CONTROLS)
            app.evaluate("window.__beforeTheCrash = true")
            loads = len([o for o in site.observations if o["event"] == "load"])
            gone = kill_web_process(app)

            # The page's own script reports each load to the site.
            harness.wait_until(
                lambda: len([o for o in site.observations if o["event"] == "load"]) > loads,
                20, message="the page loaded again")
            app.wait_for_eval("document.title", "Plivora - Home")
            app.wait_for_eval(HAS_CONTROLS)
            self.assertIs(app.evaluate("window.__beforeTheCrash === undefined"), True)
            self.assertTrue(set(web_processes(app.pid)).isdisjoint(gone))
            self.assertTrue(app.running())

    def test_the_offline_page_whose_web_process_dies_comes_back_from_its_text(self):
        with DemoSite(harness.PRIMARY_PORT, mode="off"), DemoSite(harness.FALLBACK_PORT, mode="off"), \
                App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            app.wait_for_eval("document.title", "Plivora - Connection Required")
            app.wait_for_eval(HAS_CONTROLS)
            app.evaluate("window.__beforeTheCrash = true")
            kill_web_process(app)

            app.wait_for_eval("window.__beforeTheCrash === undefined && document.title",
                              "Plivora - Connection Required")
            app.wait_for_eval(HAS_CONTROLS)
            # The bridge answers in the new document.
            self.assertIs(app.evaluate("window.desktopBridge.api.is_maximized()"), False)
            self.assertTrue(app.running())


if __name__ == "__main__":
    harness.main()
