"""State files the program does not own, end to end: something other than a regular file
where a state file belongs neither stops nor hangs the program."""

import json
import os
import shutil
import stat
import tempfile

import harness
from harness import App, DemoSite, XDisplayTestCase

WINDOW_TIMEOUT = 30


class StateFilesTest(XDisplayTestCase):
    def test_fifos_in_place_of_the_state_files_read_as_missing_and_are_replaced_by_a_save(self):
        appdata = tempfile.mkdtemp(prefix="plivora-appdata-")
        self.addCleanup(shutil.rmtree, appdata, True)
        state_dir = os.path.join(appdata, harness.STATE_DIR_NAME)
        os.makedirs(state_dir)
        window_state = os.path.join(state_dir, "window_state.json")
        os.mkfifo(window_state)
        os.mkfifo(os.path.join(state_dir, "update_state.json"))
        with DemoSite(harness.PRIMARY_PORT) as site, DemoSite(harness.FALLBACK_PORT, mode="off"), \
                App(self.x, appdata=appdata) as app:
            # Started at all: a blocking read of the FIFO would hold start-up for good.
            app.wait_for_window(WINDOW_TIMEOUT)
            geometry = app.geometry()
            self.assertEqual((geometry.width, geometry.height), (1600, 950))
            site.wait_for_observation(lambda o: o["event"] == "load")
            app.evaluate("window.desktopBridge.api.move_window(150, 90)")
            app.click(*app.element_center("#pp-window-controls .pp-close"))
            self.assertEqual(app.wait_for_exit(10), 0)
        self.assertTrue(stat.S_ISREG(os.stat(window_state).st_mode))
        with open(window_state, encoding="utf-8") as f:
            saved = json.load(f)
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]),
                         (150, 90, 1600, 950))


if __name__ == "__main__":
    harness.main()
