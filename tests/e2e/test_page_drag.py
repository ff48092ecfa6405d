"""The page script in the real program: a real mouse drag of the site's header moves the window,
the debounced save records the new place, and the close button saves and closes."""


import harness
from harness import App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30


def expected_bytes(x, y, width, height):
    return ('{"x": %d, "y": %d, "width": %d, "height": %d, "maximized": false}'
            % (x, y, width, height)).encode("ascii")


class PageDragTest(XDisplayTestCase):
    def test_header_drag_moves_the_window_then_the_save_and_close_record_it(self):
        with DemoSite(harness.PRIMARY_PORT) as site, App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            site.wait_for_observation(lambda o: o["event"] == "load")
            app.wait_for_eval("!!document.getElementById('pp-window-controls')", True)
            start = app.geometry()
            # A free area of the header: the spacer between the search and the buttons.
            point = app.element_center("header.site-header .header-spacer")
            self.assertEqual(app.evaluate(
                "document.elementFromPoint(%d, %d).className"
                % (point[0] - start.x, point[1] - start.y)), "header-spacer")

            app.drag(point, (150, 90))
            moved = app.wait_for_geometry(
                lambda g: (g.x, g.y) == (start.x + 150, start.y + 90), timeout=10)
            self.assertEqual((moved.width, moved.height), (start.width, start.height))
            # The pointer stayed on the same spot of the header all the way.
            self.assertEqual(app.evaluate(
                "document.elementFromPoint(%d, %d).className"
                % (point[0] + 150 - moved.x, point[1] + 90 - moved.y)), "header-spacer")

            # The debounced save: 0.8 s after the last move the file holds exactly the place.
            want = expected_bytes(moved.x, moved.y, moved.width, moved.height)
            harness.wait_until(lambda: app.state_bytes() == want, 6, 0.05,
                               "the window state file to hold the dragged position")

            # Moved by the X server, not the page, the window has no save pending: only the
            # close button's own save can record this place.
            self.x.run("xdotool", "windowmove", str(app.window_id), str(moved.x - 60),
                       str(moved.y + 40))
            app.wait_for_geometry(lambda g: (g.x, g.y) == (moved.x - 60, moved.y + 40))
            self.assertEqual(app.state_bytes(), want)
            app.click(*app.element_center("#pp-window-controls .pp-close"))
            self.assertEqual(app.wait_for_exit(15), 0)
            self.assertEqual(app.state_bytes(), expected_bytes(
                moved.x - 60, moved.y + 40, moved.width, moved.height))

    def test_release_at_the_top_maximizes_and_a_drag_restores_under_the_pointer(self):
        with DemoSite(harness.PRIMARY_PORT) as site, App(self.x) as app:
            app.wait_for_window(WINDOW_TIMEOUT)
            site.wait_for_observation(lambda o: o["event"] == "load")
            app.wait_for_eval("!!document.getElementById('pp-window-controls')", True)
            start = app.geometry()
            point = app.element_center("header.site-header .header-spacer")
            app.drag(point, (0, 10 - point[1]))
            # One monitor of 1920 x 1080 without bars: the work area and one pixel more.
            app.wait_for_geometry(lambda g: tuple(g) == (-1, -1, 1922, 1082), timeout=10)
            app.wait_for_eval("document.querySelector('.pp-maximize').title", "Restore")

            # Pressing the maximized header restores the window centred under the pointer,
            # 20 pixels above it but not above the screen, then follows the pointer.
            # The restore is the first change the press brings; the window follows the pointer
            # only once the page has the restored place, so the travel waits for that follow.
            app.press_until_followed(960, 10, nudge=(1, 1))
            after_restore = app.geometry()
            step = [0]

            def follows():
                step[0] = min(step[0] + 1, 12)
                app.mouse_move(960 + 100 * step[0] // 12, 10 + 200 * step[0] // 12)
                g = app.geometry()
                return g if (g.x, g.y) != (after_restore.x, after_restore.y) else None
            harness.wait_until(follows, 10, 0.02, "the restored window to follow the pointer")
            for i in range(step[0] + 1, 13):
                app.mouse_move(960 + 100 * i // 12, 10 + 200 * i // 12)
            app.mouse_up(1)
            half = (start.width + 1) // 2
            restored = app.wait_for_geometry(
                lambda g: (g.x, g.y) == (960 - half + 100, 0 + 200), timeout=10)
            self.assertEqual((restored.width, restored.height), (start.width, start.height))
            self.assertEqual(app.evaluate("document.querySelector('.pp-maximize').title"),
                             "Maximize")


if __name__ == "__main__":
    harness.main()
