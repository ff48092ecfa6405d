"""The page's resize strips in the real program: a real drag of an edge or a corner resizes
the window by the pointer's travel (moving it for the north and west sides), never below the
minimum size; and a window resize re-syncs the sticky table headers to the site's header."""

import os

import harness
from harness import App, DemoSite, Geometry, XDisplayTestCase

WINDOW_TIMEOUT = 30
MIN_WIDTH, MIN_HEIGHT = 1000, 700
# The site's own layout changes with the width: a narrower window gets a taller header.
NARROW_HEADER = ("(() => { const s = document.createElement('style');"
                 " s.textContent = '@media (max-width: 1300px) {"
                 " header.site-header { padding-top: 40px !important; } }';"
                 " document.head.appendChild(s); return true; })()")
STICKY = ("(() => { const h = document.querySelector('body > header.site-header');"
          " const th = document.querySelector('.full-list thead tr:first-child th');"
          " return [Math.ceil(h.getBoundingClientRect().height),"
          " parseFloat(getComputedStyle(th).top), innerWidth]; })()")


class ResizeStripsTest(XDisplayTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site = DemoSite(harness.PRIMARY_PORT).__enter__()
        cls.addClassCleanup(cls.site.__exit__, None, None, None)
        # The review list, with its sticky table header, as the start page.
        with open(os.path.join(harness.SITE_DIR, "full.html"), "rb") as f:
            cls.site.set_route("/", body=f.read(), content_type="text/html; charset=utf-8")

    def start(self):
        app = App(self.x)
        app.__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_window(WINDOW_TIMEOUT)
        app.wait_for_eval("!!document.querySelector('#pp-resize-handles .pp-resize-se')", True)
        return app

    @staticmethod
    def wait_for_page_to_fill(app):
        """The page lays itself out anew some time after a resize; until then its strips sit
        where the window's old edges were."""
        harness.wait_until(
            lambda: (lambda g: app.evaluate("[innerWidth, innerHeight]") == [g.width, g.height])(
                app.geometry()), 10, 0.05, "the page to fill the resized window")

    def test_each_kind_of_strip_resizes_by_the_travel_and_not_below_the_minimum(self):
        app = self.start()
        # [strip, pointer travel, change of (x, y, width, height)]
        cases = [
            ("e", (40, 0), (0, 0, 40, 0)),
            ("s", (0, 50), (0, 0, 0, 50)),
            ("w", (-90, 0), (-90, 0, 90, 0)),
            ("n", (0, -40), (0, -40, 0, 40)),
            ("se", (-70, -30), (0, 0, -70, -30)),
            ("nw", (40, 30), (40, 30, -40, -30)),
        ]
        for strip, travel, change in cases:
            with self.subTest(strip=strip):
                self.wait_for_page_to_fill(app)
                point = app.element_center(".pp-resize-" + strip)
                before = app.drag(point, travel)
                want = Geometry(*(a + b for a, b in zip(before, change)))
                self.assertEqual(app.wait_for_geometry(lambda g: g == want), want)
        # Far past the minimum (to near the screen's far corner: xdotool cannot leave the
        # screen): the window stops at it, the south-east corner staying put for "nw".
        self.wait_for_page_to_fill(app)
        before = app.geometry()
        point = app.element_center(".pp-resize-nw")
        app.drag(point, (1900 - point[0], 1060 - point[1]))
        right, bottom = before.x + before.width, before.y + before.height
        want = Geometry(right - MIN_WIDTH, bottom - MIN_HEIGHT, MIN_WIDTH, MIN_HEIGHT)
        self.assertEqual(app.wait_for_geometry(lambda g: g == want), want)
        self.assertEqual(app.evaluate("[innerWidth, innerHeight]"), [MIN_WIDTH, MIN_HEIGHT])

    def test_a_window_resize_resyncs_the_sticky_table_header(self):
        app = self.start()
        app.evaluate(NARROW_HEADER)
        header, top, width = app.evaluate(STICKY)
        self.assertGreater(width, 1300)
        # Narrower by the west strip: the header grows, and the sticky row follows it.
        app.drag(app.element_center(".pp-resize-w"), (width - 1250, 0))
        harness.wait_until(lambda: app.evaluate("innerWidth") == 1250, 10, 0.05,
                           "the page to be 1250 pixels wide")
        grown, moved, _ = harness.wait_until(
            lambda: (lambda s: s if s[1] != top else None)(app.evaluate(STICKY)), 10, 0.05,
            "the sticky header to move")
        self.assertGreater(grown, header)
        self.assertEqual(moved - top, grown - header)


if __name__ == "__main__":
    harness.main()
