"""Reloading by key, the mouse's back and forward buttons, and the find bar, in the real program
with real keys and clicks. One program start serves every case; the find bar, a native widget,
is read the way assistive technology reads it."""

import json
import shutil
import unittest

import harness
from harness import AccessibilityBus, App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30
ETAG = '"rev-7"'
PIXEL = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                      "1f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4b40000"
                      "000049454e44ae426082")

# Each of the history pages keeps the next press or release of an unnumbered mouse button
# (back, forward) for itself when told to, and has an embedded frame to click into, and one
# that removes itself when a button is released on it.
HISTORY_PAGE = """<!doctype html><html><head><title>History</title></head>
<body style="margin:0">
<p id="where" style="margin:0;height:200px;font-size:40px">{name}</p>
<iframe id="inner" srcdoc="<p style='height:150px'>inside</p>"
  style="display:block;width:500px;height:200px;border:0"></iframe>
<iframe id="leaving" style="display:block;width:500px;height:100px;border:0"
  srcdoc="<p>leaves</p><script>addEventListener('mouseup', () => frameElement.remove())</script>">
</iframe>
<script>
  window.keep = {{mousedown: 0, mouseup: 0}};
  for (const type of ['mousedown', 'mouseup']) {{
    document.addEventListener(type, (event) => {{
      if (window.keep[type] > 0) {{ window.keep[type] -= 1; event.preventDefault(); }}
    }});
  }}
</script></body></html>"""

FIND_PAGE = """<!doctype html><html><head><title>Find</title></head><body style="margin:0">
<p id="text" style="font-size:20px;margin:0;padding:20px">A needle here, and a NEEDLE there,
  one haystack, and a last needle.</p>
<p style="font-size:8px;margin:0">{many}</p>
<script>
  window.keys = [];
  document.addEventListener('keydown', (e) => window.keys.push(e.key));
</script></body></html>""".format(many=" ".join(["zq"] * 1005))


class PageKeysAndButtonsTest(XDisplayTestCase):
    WM = None  # on a bare X server; the subclass below runs the same under a window manager

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.WM:
            if shutil.which(cls.WM) is None:
                raise unittest.SkipTest("%s is not installed" % cls.WM)
            wm = harness.start_window_manager(cls.x, cls.WM)
            cls.addClassCleanup(harness._terminate_group, wm, 5)
        cls.site = DemoSite(harness.PRIMARY_PORT).__enter__()
        cls.addClassCleanup(cls.site.__exit__, None, None, None)
        for name in ("one", "two", "three"):
            cls.site.set_route("/history/" + name, body=HISTORY_PAGE.format(name=name),
                               content_type="text/html")
        cls.site.set_route("/find", body=FIND_PAGE, content_type="text/html")
        # A page the cache keeps, with an image it must ask the site about before use.
        cls.site.set_route("/cached", handler=lambda request: (
            200, {"Content-Type": "text/html", "ETag": ETAG, "Cache-Control": "max-age=3600"},
            b"<!doctype html><title>Cached</title><p id='text'>kept by the cache</p>"
            b"<img src='/cached.png'>"))
        cls.site.set_route("/cached.png", handler=lambda request: (
            200, {"Content-Type": "image/png", "ETag": ETAG, "Cache-Control": "max-age=0"},
            PIXEL))
        cls.a11y = AccessibilityBus(cls.x) if AccessibilityBus.available() else None
        if cls.a11y:
            cls.addClassCleanup(cls.a11y.close)
        cls.app = App(cls.x, env=cls.a11y.env if cls.a11y else {}).__enter__()
        cls.addClassCleanup(cls.app.__exit__, None, None, None)
        cls.app.wait_for_window(WINDOW_TIMEOUT)
        cls.site.wait_for_observation(lambda o: o["event"] == "load")

    # -- helpers

    def go(self, path):
        self.app.evaluate("location.href = %s" % json.dumps(path))
        self.wait_for_page(path)

    def wait_for_page(self, path):
        try:
            self.app.wait_for_eval("location.pathname === %s && document.readyState === 'complete'"
                                   % json.dumps(path))
        except harness.HarnessError as error:
            where = self.app.evaluate("[location.pathname, document.readyState, history.length]")
            raise AssertionError("%s; the page is at %s" % (error, where)) from None

    def point_at(self, selector):
        # Without a window manager the keyboard follows the pointer; with one the window has
        # it since it came up.
        self.app.mouse_move(*self.app.element_center(selector))

    def requests_for(self, path):
        return [r for r in self.site.requests if r.path == path]

    # -- reload

    def test_reload_keys_and_the_reload_past_the_cache(self):
        self.go("/cached")
        self.point_at("#text")
        # (keys, whether the reload passes every cache on the way)
        for keys, past_the_cache in (("F5", False), ("ctrl+r", False), ("ctrl+shift+r", True)):
            with self.subTest(keys=keys):
                self.app.evaluate("window.stamp = 1")
                before = len(self.requests_for("/cached"))
                images = len(self.requests_for("/cached.png"))
                self.app.key(keys)
                self.app.wait_for_eval("window.stamp === undefined && "
                                       "document.readyState === 'complete'")
                self.assertEqual(len(self.requests_for("/cached")), before + 1)
                page = self.requests_for("/cached")[-1].headers
                image = self.requests_for("/cached.png")[images:]
                self.assertEqual(len(image), 1)
                image = image[0].headers
                if past_the_cache:
                    # Nothing the window holds is used or even named.
                    self.assertEqual([page.get("cache-control"), page.get("pragma")],
                                     ["no-cache", "no-cache"])
                    for headers in (page, image):
                        self.assertNotIn("if-none-match", headers)
                        self.assertNotIn("if-modified-since", headers)
                    self.assertEqual(image.get("cache-control"), "no-cache")
                else:
                    # The kept copies stay usable (whether the engine names them depends on
                    # when its cache finished writing them).
                    for headers in (page, image):
                        self.assertNotIn("no-cache", [headers.get("cache-control"),
                                                      headers.get("pragma")])

    # -- the mouse's history buttons

    def click_button(self, button, selector="#where"):
        self.point_at(selector)
        self.x.run("xdotool", "click", str(button))

    def test_back_and_forward_buttons_unless_the_page_keeps_the_click(self):
        for name in ("one", "two", "three"):
            self.go("/history/" + name)
        self.click_button(8)
        self.wait_for_page("/history/two")
        self.click_button(9)
        self.wait_for_page("/history/three")
        self.click_button(8, "#inner")  # a click on an embedded frame is the window's too
        self.wait_for_page("/history/two")

        # A kept click goes nowhere: the forward click after it is the one that counts, and
        # from "two" only a kept back click can end on "three".
        for kept_by in ("mouseup", "mousedown"):
            with self.subTest(kept_by=kept_by):
                self.app.evaluate("window.keep.%s = 1" % kept_by)
                self.click_button(8)
                self.click_button(9)
                self.wait_for_page("/history/three")
                self.assertEqual(self.app.evaluate("window.keep.%s" % kept_by), 0)
                self.app.evaluate("history.back()")
                self.wait_for_page("/history/two")

        # A frame gone in the page's own mouseup still counts as a click that passed, and the
        # click after it takes its own step, not the one of the click before.
        self.click_button(8, "#leaving")
        self.wait_for_page("/history/one")
        self.click_button(9)
        self.wait_for_page("/history/two")

        # The history keys hold in an embedded frame that has the keyboard.
        self.click_button(1, "#inner")
        self.app.wait_for_eval("document.activeElement && document.activeElement.id === 'inner'")
        self.app.key("alt+Left")
        self.wait_for_page("/history/one")

    # -- the find bar

    def find_bar_node(self, **want):
        return self.a11y.find(self.app, **want)

    def test_find_bar_counts_steps_through_matches_and_closes_with_escape(self):
        if not self.a11y:
            self.skipTest("needs the AT-SPI bus and the system Python's bindings")
        app = self.app
        self.go("/history/one")
        self.go("/find")
        self.point_at("#text")
        # Typed at once: the first keys reach the page before the bar has the keyboard, and
        # come back after the later ones.
        app.key("ctrl+f")
        app.type_text("needle")
        self.find_bar_node(role="text", name="Search", focused=True, text="needle")
        self.find_bar_node(role="label", name="3 matches", showing=True)

        for word, count in (("haystack", "1 match"),
                            ("zq", "1000+ matches"), ("nothing-like-it", "No matches")):
            with self.subTest(word=word):
                app.key("ctrl+a")
                app.type_text(word)
                self.find_bar_node(role="text", text=word)
                self.find_bar_node(role="label", name=count, showing=True)

        # Enter and Shift+Enter step forward and back, wrapping; so does the next button.
        app.key("ctrl+a")
        app.type_text("needle")
        selection = "[String(getSelection()), getSelection().anchorOffset]"
        app.wait_for_eval(selection + "[0]", "needle")
        first = app.evaluate(selection)
        app.key("Return")
        second = harness.wait_until(lambda: (lambda s: s if s != first else None)(
            app.evaluate(selection)), 10, 0.05, "the next match")
        self.assertEqual(second[0], "NEEDLE")
        app.key("shift+Return")
        app.wait_for_eval(selection, first)
        down = self.find_bar_node(role="push button", name="Down", showing=True)["rect"]
        app.click(down[0] + down[2] // 2, down[1] + down[3] // 2)
        app.wait_for_eval(selection, second)

        # The window's shortcuts hold while the bar has the keyboard.
        app.evaluate("window.stamp = 1")
        app.key("F5")
        app.wait_for_eval("window.stamp === undefined && document.readyState === 'complete'")
        self.find_bar_node(role="text", name="Search", focused=True)
        # So do the history keys.
        app.key("alt+Left")
        self.wait_for_page("/history/one")
        app.key("alt+Right")
        self.wait_for_page("/find")
        self.find_bar_node(role="text", name="Search", focused=True)

        # Escape closes the bar, and keys reach the page again.
        app.mouse_move(*app.element_center("#text"))
        app.key("Escape")
        harness.wait_until(lambda: not any(
            n["role"] == "label" and n["name"].endswith("matches") and n["showing"]
            for n in self.a11y.tree(app)), 10, 0.1, "the find bar to close")
        app.key("a")
        app.wait_for_eval("window.keys.includes('a')")


class PageKeysAndButtonsUnderOpenboxTest(PageKeysAndButtonsTest):
    WM = "openbox"


if __name__ == "__main__":
    harness.main()
