"""The site's pages doing what web pages do, in the real program: links and new windows by the
navigation policy with a recording stand-in as the desktop's URL handler, downloads through the
real save dialog, notifications, keyboard shortcuts, the find bar and spelling."""

import json
import os
import subprocess

import harness
from harness import (App, DemoSite, DesktopHome, NotificationService, OtherOrigin,
                     XDisplayTestCase)

WINDOW_TIMEOUT = 30


def links_page(foreign):
    big = "display:block;margin:6px;padding:8px;width:600px;font-size:16px;"
    return f"""<!doctype html><html><head><title>Links</title></head><body>
<a id="blank-site" style="{big}" target="_blank" href="/full">site in a new window</a>
<a id="blank-away" style="{big}" target="_blank" href="{foreign}/blank">elsewhere, new window</a>
<button id="open-site" style="{big}" onclick="window.opened = window.open('/backlog')">open site</button>
<button id="open-away" style="{big}"
  onclick="window.opened = window.open('{foreign}/popup?a=1&b=2')">open elsewhere</button>
<a id="away" style="{big}" href="{foreign}/plain?q=a%20b">elsewhere</a>
<a id="bounce" style="{big}" href="/bounce">redirect elsewhere</a>
<a id="mail" style="{big}" href="mailto:team@plivora.test?subject=Hi%20there">mail</a>
<a id="local" style="{big}" href="/full">site link</a>
<a id="report" style="{big}" href="/files/report">download</a>
<p id="text">A needle here, and a NEEDLE there.</p>
<textarea id="wrong" spellcheck="true" style="{big}height:60px;font-size:28px"></textarea>
<textarea id="right" spellcheck="true" style="{big}height:60px;font-size:28px"></textarea>
<script>
  window.keys = [];
  window.pageStamp = Math.random();
  document.addEventListener('keydown', (e) => {{
    window.keys.push(e.key);
    if (e.key === 'F5' && window.keepF5) e.preventDefault();
  }});
</script>
</body></html>"""


class WebContentTest(XDisplayTestCase):
    def setUp(self):
        self.home = DesktopHome()
        self.addCleanup(self.home.close)
        self.downloads = self.home.downloads
        self.env = dict(self.home.env, LANG="C.UTF-8", LANGUAGE=None, LC_ALL=None)
        self.foreign = OtherOrigin()
        self.addCleanup(self.foreign.close)

    # -- helpers

    def start(self, site):
        site.set_route("/links", body=links_page(self.foreign.url), content_type="text/html")
        site.set_route("/bounce", status=302, headers={"Location": self.foreign.url + "/bounced"})
        app = App(self.x, env=self.env).__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_window(WINDOW_TIMEOUT)
        site.wait_for_observation(lambda o: o["event"] == "load")
        self.open_links(app)
        return app

    def open_links(self, app):
        app.evaluate("location.href = '/links'")
        app.wait_for_eval("location.pathname === '/links' && document.readyState === 'complete'"
                          " && !!document.getElementById('pp-window-controls')")

    def handed_over(self):
        return self.home.handed_over()

    def wait_handed(self, count):
        return self.home.wait_handed(count)

    def click(self, app, selector, button=1, ctrl=False):
        x, y = app.element_center(selector)
        app.mouse_move(x, y)
        if ctrl:
            self.x.run("xdotool", "keydown", "ctrl", "click", str(button), "keyup", "ctrl")
        else:
            app.click(button=button)

    # -- links and new windows

    def test_links_and_new_windows_follow_the_policy_with_one_window(self):
        foreign = self.foreign.url
        with DemoSite(harness.PRIMARY_PORT) as site:
            app = self.start(site)

            # Other origins go to the desktop's handler, one argument each, and the page stays.
            self.click(app, "#away")
            self.click(app, "#blank-away")
            self.click(app, "#open-away")
            self.click(app, "#mail")
            self.click(app, "#local", button=2)  # middle-click: a site URL, into this window
            app.wait_for_eval("location.pathname", "/full")
            self.assertEqual(self.wait_handed(4), [
                [foreign + "/plain?q=a%20b"], [foreign + "/blank"], [foreign + "/popup?a=1&b=2"],
                ["mailto:team@plivora.test?subject=Hi%20there"]])
            # A link the desktop opens is never fetched by the window.
            self.assertEqual(self.foreign.paths, [])

            self.open_links(app)
            self.click(app, "#bounce")
            handed = self.wait_handed(5)
            self.assertEqual(handed[4], [foreign + "/bounced"])
            app.wait_for_eval("location.pathname", "/links")
            self.assertEqual(app.evaluate("document.title"), "Links")

            # Site URLs asked for in a new window load in the one window; window.open gives null.
            for selector, path in (("#blank-site", "/full"), ("#open-site", "/backlog")):
                self.open_links(app)
                if selector == "#open-site":
                    app.evaluate("window.opened = 'unset'")
                self.click(app, selector)
                app.wait_for_eval("location.pathname", path)
            self.open_links(app)
            self.click(app, "#local", ctrl=True)
            app.wait_for_eval("location.pathname", "/full")
            self.assertEqual(app.find_windows(), [app.wait_for_window()])
            self.assertEqual(len(self.handed_over()), 5)

    def test_window_open_returns_null_and_the_page_stays_for_another_origin(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            app = self.start(site)
            stamp = app.evaluate("window.pageStamp")
            self.click(app, "#open-away")
            self.wait_handed(1)
            self.assertIs(app.evaluate("window.opened"), None)
            self.assertEqual(app.evaluate("window.pageStamp"), stamp)
            # A script navigation to another origin goes to the desktop as well.
            app.evaluate("location.href = %s" % json.dumps(self.foreign.url + "/scripted"))
            self.assertEqual(self.wait_handed(2)[1], [self.foreign.url + "/scripted"])
            app.wait_for_eval("location.pathname", "/links")
            self.assertEqual(app.evaluate("window.pageStamp"), stamp)

    # -- downloads

    def save_dialog(self, app):
        found = harness.wait_until(lambda: app.find_windows("Save File"), 20, 0.1,
                                   "the save dialog")
        return found[0]

    def answer_dialog(self, app, key):
        """A real key press into the save dialog, which has the keyboard under the pointer."""
        dialog = self.save_dialog(app)
        g = app.geometry(dialog)
        app.mouse_move(g.x + g.width // 2, g.y + g.height // 2)
        app.key(key)
        harness.wait_until(lambda: not app.find_windows("Save File"), 10, 0.1,
                           "the save dialog to close")

    def notice(self, app, text):
        app.wait_for_eval("(document.getElementById('pp-download-notice') || {}).textContent",
                          text)

    def test_downloads_ask_where_keep_both_copies_and_leave_nothing_when_cancelled(self):
        body = b"line one\nline two\n" * 1000
        with DemoSite(harness.PRIMARY_PORT) as site:
            site.set_route("/files/report", body=body, content_type="application/octet-stream",
                           headers={"Content-Disposition": 'attachment; filename="../.report.txt"'})
            app = self.start(site)

            self.click(app, "#report")
            self.answer_dialog(app, "Escape")
            self.click(app, "#report")
            self.answer_dialog(app, "Return")
            self.notice(app, "Downloaded report.txt")
            self.click(app, "#report")
            self.answer_dialog(app, "Return")
            self.notice(app, "Downloaded report (1).txt")

            self.assertEqual(sorted(os.listdir(self.downloads)), ["report (1).txt", "report.txt"])
            for name in ("report.txt", "report (1).txt"):
                with open(os.path.join(self.downloads, name), "rb") as f:
                    self.assertEqual(f.read(), body)
            # The page stayed where it was all along.
            self.assertEqual(app.evaluate("location.pathname"), "/links")
            harness.wait_until(lambda: not app.evaluate(
                "!!document.getElementById('pp-download-notice')"), 10, 0.2, "the notice to go")

    def test_a_failed_download_leaves_no_file_and_says_so(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            def cut_short(request):
                # Promises more than it sends, then hangs up: the transfer breaks off.
                return 200, {"Content-Type": "application/octet-stream", "Content-Length": "100000",
                             "Connection": "close",
                             "Content-Disposition": "attachment; filename=big.bin"}, b"x" * 4096
            site.set_route("/files/report", handler=cut_short)
            app = self.start(site)
            self.click(app, "#report")
            notice = "(document.getElementById('pp-download-notice') || {}).textContent"
            # The break may come while the dialog is still up, which then goes, or after it.
            harness.wait_until(lambda: app.find_windows("Save File") or app.evaluate(notice),
                               20, 0.1, "the save dialog or the notice")
            if app.find_windows("Save File"):
                self.answer_dialog(app, "Return")
            self.notice(app, "Download failed")
            self.assertEqual(app.find_windows("Save File"), [])
            self.assertEqual(os.listdir(self.downloads), [])
    # -- notifications

    def test_a_site_notification_reaches_the_desktops_notification_service(self):
        if not NotificationService.available():
            self.skipTest("needs %s" % ", ".join(NotificationService.TOOLS))
        notes = NotificationService(self.x, self.home.path)
        self.addCleanup(notes.close)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = notes.address
        with DemoSite(harness.PRIMARY_PORT) as site:
            app = self.start(site)
            # Granted without asking, and shown by the desktop's own service.
            self.assertEqual(app.evaluate("Notification.permission"), "granted")
            self.assertEqual(app.evaluate(
                "new Promise((resolve) => { const n = new Notification('Review posted', "
                "{body: 'Outer Wilds, 5 stars'}); n.onshow = () => resolve('shown'); "
                "n.onerror = () => resolve('error'); })"), "shown")
            harness.wait_until(lambda: "Outer Wilds, 5 stars" in notes.notify_calls(), 10, 0.1,
                               "the Notify call on the bus")
            self.assertIn('string "Review posted"', notes.notify_calls())

    # -- shortcuts, find, spelling

    def page_requests(self, site, path):
        return [r for r in site.requests if r.path == path]

    def test_reload_back_and_find_with_real_keys_and_keys_the_page_keeps(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            app = self.start(site)
            x, y = app.element_center("#text")
            app.mouse_move(x, y)  # the keyboard follows the pointer without a window manager

            # F5 reloads; an F5 the page takes for itself does not.
            app.evaluate("window.keepF5 = true")
            loads = len(self.page_requests(site, "/links"))
            app.key("F5")
            app.wait_for_eval("window.keys.includes('F5')")
            app.evaluate("window.keepF5 = false")
            app.key("F5")
            app.wait_for_eval("window.keys && window.keys.length === 0 && "
                              "document.readyState === 'complete'")
            self.assertEqual(len(self.page_requests(site, "/links")), loads + 1)

            # Ctrl+F opens the find bar; Enter goes from the first match to the next one.
            app.key("ctrl+f")
            app.type_text("needle")
            selected = "String(getSelection())"
            app.wait_for_eval(selected + ".toLowerCase()", "needle")
            first = app.evaluate("getSelection().anchorOffset")
            app.key("Return")
            app.wait_for_eval("getSelection().anchorOffset !== %d" % first)
            self.assertEqual(app.evaluate(selected), "NEEDLE")
            # Escape closes the bar and gives the keys back to the page.
            app.key("Escape")
            app.key("a")
            app.wait_for_eval("window.keys.includes('a')")

            # Ctrl+P asks how to print; Escape there prints nothing.
            app.key("ctrl+p")
            dialog = harness.wait_until(lambda: app.find_windows("Print"), 20, 0.1, "the print dialog")
            g = app.geometry(dialog[0])
            app.mouse_move(g.x + g.width // 2, g.y + g.height // 2)
            app.key("Escape")
            harness.wait_until(lambda: not app.find_windows("Print"), 10, 0.1, "the dialog to go")

            # Alt+Left goes back to the page before.
            self.click(app, "#local")
            app.wait_for_eval("location.pathname", "/full")
            app.mouse_move(x, y)
            app.key("alt+Left")
            app.wait_for_eval("location.pathname", "/links")

    def test_a_misspelled_word_gets_the_spelling_mark(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            app = self.start(site)
            for selector, text in (("#wrong", "Thiss sentance "), ("#right", "This sentence ")):
                self.click(app, selector)
                app.type_text(text)
                app.wait_for_eval("document.querySelector(%r).value" % selector, text)
            # The mark is drawn under the word: reddish pixels in the one field only.
            harness.wait_until(lambda: self.red_pixels(app, "#wrong") > 10, 10, 0.2,
                               "the spelling mark under the misspelled words")
            self.assertEqual(self.red_pixels(app, "#right"), 0)

    def red_pixels(self, app, selector):
        rect = app.element_rect(selector)
        shot = os.path.join(self.home.path, "shot.png")
        app.screenshot(shot)
        text = subprocess.run(
            ["convert", shot, "-crop", "%dx%d+%d+%d" % (rect.width, rect.height, rect.x, rect.y),
             "+repage", "-depth", "8", "txt:-"], capture_output=True, text=True, check=True).stdout
        count = 0
        for line in text.splitlines()[1:]:
            values = line.split("(", 1)[1].split(")", 1)[0].split(",")
            r, g, b = (float(v) for v in values[:3])
            if r > 150 and g < 100 and b < 100:
                count += 1
        return count


if __name__ == "__main__":
    harness.main()
