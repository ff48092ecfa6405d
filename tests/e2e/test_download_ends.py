"""How downloads end in the real program: a chunked body cut short fails, data a site document
made is saved, and a termination request while the save dialog asks whether to replace a file
ends the process (and frees the instance for the next start)."""

import fcntl
import os
import shutil
import signal
import threading
import time

import harness
from harness import App, DemoSite, DesktopHome, XDisplayTestCase

WINDOW_TIMEOUT = 30
PAGE = b"""<!doctype html><title>Files</title>
<a id="report" style="display:block;padding:20px;font-size:20px" href="/files/report">get</a>"""


class DownloadEndsTest(XDisplayTestCase):
    def setUp(self):
        self.home = DesktopHome()
        self.addCleanup(self.home.close)
        self.env = dict(self.home.env, LANG="C.UTF-8", LANGUAGE=None, LC_ALL=None)

    def start(self, site, appdata=None):
        site.set_route("/files", body=PAGE, content_type="text/html")
        app = App(self.x, env=self.env, appdata=appdata, keep_appdata=True).__enter__()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_window(WINDOW_TIMEOUT)
        site.wait_for_observation(lambda o: o["event"] == "load")
        app.evaluate("location.href = '/files'")
        app.wait_for_eval("location.pathname === '/files' && document.readyState === 'complete'")
        return app

    def visible_windows(self, app):
        text = self.x.run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid),
                          check=False)
        return [int(line) for line in text.split() if line.strip().isdigit()]

    def notice(self, app):
        return app.evaluate("(document.getElementById('pp-download-notice') || {}).textContent")

    def serve_stalled(self, site, disposition):
        """Serves the report as a 10 MB download that stops after its first 64 KiB until the
        returned event is set (at the latest when the test ends)."""
        release = threading.Event()
        self.addCleanup(release.set)

        def stalled(wfile):
            wfile.write(b"x" * 65536)
            wfile.flush()
            release.wait(60)

        site.set_route("/files/report", handler=lambda request: (
            200, {"Content-Type": "application/octet-stream", "Content-Length": "10000000",
                  "Content-Disposition": disposition}, stalled))
        return release

    def download(self, app):
        """Clicks the link and accepts the offered name; the dialog may come after the end."""
        x, y = app.element_center("#report")
        app.mouse_move(x, y)
        app.click()
        harness.wait_until(lambda: app.find_windows("Save File") or self.notice(app), 20, 0.1,
                           "the save dialog or the notice")
        if app.find_windows("Save File"):
            dialog = app.find_windows("Save File")[0]
            g = app.geometry(dialog)
            app.mouse_move(g.x + g.width // 2, g.y + g.height // 2)
            app.key("Return")

    def test_a_chunked_download_cut_inside_a_chunk_fails_and_a_whole_one_is_kept(self):
        chunk = b"x" * 4096

        def chunked(cut):
            def handler(request):
                body = b"".join(b"%x\r\n%s\r\n" % (len(chunk), chunk) for _ in range(3))
                return 200, {"Content-Type": "application/octet-stream",
                             "Transfer-Encoding": "chunked", "Connection": "close",
                             "Content-Disposition": "attachment; filename=data.bin"}, \
                    body + (b"1000\r\n" + b"y" * 100 if cut else b"0\r\n\r\n")
            return handler
        with DemoSite(harness.PRIMARY_PORT) as site:
            site.set_route("/files/report", handler=chunked(cut=True))
            app = self.start(site)
            self.addCleanup(shutil.rmtree, app.appdata, True)
            self.download(app)
            app.wait_for_eval("(document.getElementById('pp-download-notice') || {})"
                              ".textContent", "Download failed")
            self.assertEqual(os.listdir(self.home.downloads), [])
            # The same body with its last chunk is kept whole.
            site.set_route("/files/report", handler=chunked(cut=False))
            harness.wait_until(lambda: not self.notice(app), 15, 0.2, "the notice to go")
            self.download(app)
            app.wait_for_eval("(document.getElementById('pp-download-notice') || {})"
                              ".textContent", "Downloaded data.bin")
            with open(os.path.join(self.home.downloads, "data.bin"), "rb") as f:
                self.assertEqual(f.read(), chunk * 3)

    def test_data_the_site_made_can_be_saved_and_shown_in_a_frame(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            app = self.start(site)
            self.addCleanup(shutil.rmtree, app.appdata, True)
            app.evaluate("""(() => {
                const a = document.createElement('a');
                a.id = 'blob'; a.textContent = 'save notes'; a.download = 'notes.txt';
                a.style.cssText = 'display:block;padding:20px;font-size:20px';
                a.href = URL.createObjectURL(new Blob(['made in the page\\n'],
                                                      {type: 'text/plain'}));
                document.body.appendChild(a);
                const frame = document.createElement('iframe');
                frame.id = 'shown';
                frame.src = URL.createObjectURL(new Blob(['<p id=x>framed</p>'],
                                                         {type: 'text/html'}));
                document.body.appendChild(frame);
                return true; })()""")
            app.wait_for_eval("(() => { const d = document.getElementById('shown')"
                              ".contentDocument; return !!d && !!d.getElementById('x'); })()")
            x, y = app.element_center("#blob")
            app.mouse_move(x, y)
            app.click()
            dialog = harness.wait_until(lambda: app.find_windows("Save File"), 20, 0.1,
                                        "the save dialog")[0]
            g = app.geometry(dialog)
            app.mouse_move(g.x + g.width // 2, g.y + g.height // 2)
            app.key("Return")
            app.wait_for_eval("(document.getElementById('pp-download-notice') || {})"
                              ".textContent", "Downloaded notes.txt")
            with open(os.path.join(self.home.downloads, "notes.txt"), "rb") as f:
                self.assertEqual(f.read(), b"made in the page\n")
            self.assertEqual(app.evaluate("location.pathname"), "/files")

    def test_a_killed_download_leaves_nothing_past_the_next_start(self):
        downloads = self.home.downloads
        # Somebody else's partial file, and one of ours that a running download holds.
        other = os.path.join(downloads, ".movie.mkv.part")
        held = os.path.join(downloads, ".held.bin.plivora-Abc123.part")
        for path in (other, held, held + ".wkdownload"):
            with open(path, "wb") as f:
                f.write(b"partial")
            os.utime(path, (time.time() - 60, time.time() - 60))
        holder = open(held, "rb")
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)

        with DemoSite(harness.PRIMARY_PORT) as site:
            release = self.serve_stalled(site, "attachment; filename=big.bin")
            app = self.start(site)
            self.addCleanup(shutil.rmtree, app.appdata, True)
            self.download(app)

            def leftovers():
                return sorted(n for n in os.listdir(downloads) if n.startswith(".big.bin."))
            # Under way: the engine's file is there and its set-up of ours is done (GIO
            # replaces our file by way of a temporary file of its own, for an instant).
            harness.wait_until(lambda: any(n.endswith(".wkdownload") for n in leftovers()) and
                               not any(n.startswith(".goutputstream-")
                                       for n in os.listdir(downloads)),
                               20, 0.05, "the download under way")
            os.killpg(app.proc.pid, signal.SIGKILL)
            app.wait_for_exit(10)
            release.set()
            left = leftovers()
            self.assertTrue(left)
            newest = max(os.stat(os.path.join(downloads, n)).st_mtime for n in left)
            # Older than the next start, by the clock's whole seconds.
            harness.wait_until(lambda: time.time() >= int(newest) + 1, 5, 0.05, "a second")

            again = App(self.x, env=self.env, appdata=app.appdata).__enter__()
            self.addCleanup(again.__exit__, None, None, None)
            again.wait_for_window(WINDOW_TIMEOUT)
            self.assertEqual(leftovers(), [])
            self.assertEqual(sorted(os.listdir(downloads)),
                             sorted(os.path.basename(p) for p in (other, held,
                                                                  held + ".wkdownload")))

    def test_closing_the_window_asks_while_a_download_runs(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            self.serve_stalled(site, "attachment; filename=big.bin")
            app = self.start(site)
            self.addCleanup(shutil.rmtree, app.appdata, True)
            self.download(app)
            harness.wait_until(lambda: any(n.endswith(".wkdownload")
                                           for n in os.listdir(self.home.downloads)),
                               20, 0.1, "the download under way")

            def ask(close):
                close()
                question = harness.wait_until(lambda: app.find_windows("Download running"),
                                              10, 0.1, "the question")[0]
                g = app.geometry(question)
                app.mouse_move(g.x + g.width // 2, g.y + g.height // 2)
                return question

            # The window manager's close, then the page's own close button: each asks, and
            # keeping the download keeps the window.
            for close in (app.request_close,
                          lambda: app.evaluate("window.desktopBridge.api.close(), true")):
                ask(close)
                app.key("Escape")
                harness.wait_until(lambda: not app.find_windows("Download running"), 10, 0.1,
                                   "the question to go")
                self.assertTrue(app.running())
                self.assertEqual(app.find_windows(), [app.window_id])
            # Closing cancels it: the program ends and leaves no part of the file behind.
            ask(app.request_close)
            app.key("alt+c")
            self.assertEqual(app.wait_for_exit(10), 0)
            self.assertEqual(os.listdir(self.home.downloads), [])

    def test_the_notice_of_a_running_download_cancels_it(self):
        with DemoSite(harness.PRIMARY_PORT) as site:
            self.serve_stalled(site, "attachment; filename*=UTF-8''Spiele%20%C3%BCber.bin")
            app = self.start(site)
            self.addCleanup(shutil.rmtree, app.appdata, True)
            self.download(app)
            app.wait_for_eval("(document.getElementById('pp-download-notice') || {})"
                              ".textContent", "Downloading Spiele \u00fcber.binCancel")
            harness.wait_until(lambda: any(n.endswith(".wkdownload")
                                           for n in os.listdir(self.home.downloads)),
                               20, 0.1, "the download under way")
            x, y = app.element_center(".pp-download-cancel")
            app.mouse_move(x, y)
            app.click()
            harness.wait_until(lambda: os.listdir(self.home.downloads) == [], 10, 0.1,
                               "the download's files to go")
            # Cancelled by the user: no failure to report, and the window goes on.
            self.assertFalse(app.evaluate("!!document.getElementById('pp-download-notice')"))
            self.assertTrue(app.running())
            self.assertEqual(app.evaluate("location.pathname"), "/files")

    def test_a_termination_request_ends_the_process_while_the_replace_question_is_open(self):
        with open(os.path.join(self.home.downloads, "kept.txt"), "wb") as f:
            f.write(b"the user's own file\n")
        with DemoSite(harness.PRIMARY_PORT) as site:
            site.set_route("/files/report", body=b"new\n" * 100,
                           content_type="application/octet-stream",
                           headers={"Content-Disposition": "attachment; filename=report.txt"})
            app = self.start(site)
            self.addCleanup(shutil.rmtree, app.appdata, True)
            x, y = app.element_center("#report")
            app.mouse_move(x, y)
            app.click()
            dialog = harness.wait_until(lambda: app.find_windows("Save File"), 20, 0.1,
                                        "the save dialog")[0]
            g = app.geometry(dialog)
            app.mouse_move(g.x + g.width // 2, g.y + g.height // 2)
            before = len(self.visible_windows(app))
            app.key("ctrl+a")
            app.type_text("kept.txt")
            app.key("Return")
            harness.wait_until(lambda: len(self.visible_windows(app)) > before, 10, 0.1,
                               "the question whether to replace the file")

            asked = time.monotonic()
            app.proc.send_signal(signal.SIGTERM)
            app.wait_for_exit(8)
            self.assertLess(time.monotonic() - asked, 8)
            # The user's file is as it was, and nothing half-made is left beside it.
            self.assertEqual(os.listdir(self.home.downloads), ["kept.txt"])
            with open(os.path.join(self.home.downloads, "kept.txt"), "rb") as f:
                self.assertEqual(f.read(), b"the user's own file\n")

            # The instance went with it: the next start shows its window.
            again = App(self.x, env=self.env, appdata=app.appdata).__enter__()
            self.addCleanup(again.__exit__, None, None, None)
            again.wait_for_window(WINDOW_TIMEOUT)


if __name__ == "__main__":
    harness.main()
