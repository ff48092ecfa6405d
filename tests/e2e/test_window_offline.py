"""The offline page end to end: shown when no site answers, its automatic retry, and a
click on "Retry Connection" that opens the site once it is up."""

import unittest

import harness
from harness import App, DemoSite, XDisplay

WINDOW_TIMEOUT = 30
STATUS = "document.getElementById('status') && document.getElementById('status').textContent"


class OfflinePageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XDisplay().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def test_retry_reports_the_outage_then_a_click_opens_the_site(self):
        with DemoSite(harness.PRIMARY_PORT, mode="off") as site, \
                DemoSite(harness.FALLBACK_PORT, mode="off"), App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            app.wait_for_eval("document.title", "Plivora - Connection Required")
            # The automatic retry, 250 ms after the bridge became usable.
            app.wait_for_eval(STATUS, "Server still unavailable. Try again in a moment.")
            self.assertIs(app.evaluate("document.getElementById('retryBtn').disabled"), False)

            site.set_mode("serving")
            app.click(*app.element_center("#retryBtn"))
            site.wait_for_request(lambda r: r.method == "GET" and r.path == "/", 20)
            app.wait_for_eval("document.title", "Plivora - Home")
            site.wait_for_observation(lambda o: o["event"] == "load")
            # The site's page gets the window controls like any page.
            app.element_center("#pp-window-controls .pp-close")
            self.assertTrue(app.running())


if __name__ == "__main__":
    harness.main()
