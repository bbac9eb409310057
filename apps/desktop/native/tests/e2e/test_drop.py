"""A file dragged from another program onto the main window: a page that takes drops
gets it through its own drop event; a page that does not is left as it is. The
window never navigates to the dropped file (test web folder embedded in corvane_e2e;
the drag comes from tests/support/dragsource.c, moved by XTest)."""

import os
import pathlib
import subprocess
import tempfile
import time
import unittest

from corvane_e2e import geometry, start_for_class, wait_until

EXE = os.environ["CORVANE_E2E_EXE"]
DRAG = os.environ.get("CORVANE_E2E_DRAG", "corvane_dragsource")
HOME = "corvane://localhost/index.html"
DROP_PAGE = "corvane://localhost/drop.html"
CONTENT = "dropped on Corvane: çğıöşü\n"


class Drop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.app.wait_page()
        folder = tempfile.TemporaryDirectory(prefix="corvane-drop-")
        cls.addClassCleanup(folder.cleanup)
        cls.file = pathlib.Path(folder.name, "note.txt")
        cls.file.write_text(CONTENT, encoding="utf-8")

    def open_page(self, url):
        if self.app._try_script("return location.href;") != url:
            self.app.script("location.href = arguments[0];", url)
            self.assertTrue(wait_until(lambda: self.app._try_script("return location.href;") == url, 10))
        self.app.wait_page()
        self.app.script("window.marker = 'before the drop';")

    def drag_onto_window(self, uri):
        """Drags `uri` from the helper's window to the middle of the app's
        window until the app has taken the data (a drag the X server ran too slowly
        to land is tried again); answers the helper's last report."""
        box = geometry(self.display, self.wid)
        x, y = box["x"] + box["width"] // 2, box["y"] + box["height"] // 2
        for _ in range(3):
            run = subprocess.run(
                [DRAG, uri, str(x), str(y)],
                env=dict(os.environ, **self.display.env),
                capture_output=True,
                text=True,
                timeout=30,
            )
            report = run.stdout.split("\n")
            if "offered" in report:
                break
        self.assertIn("offered", report, "the drop never reached the window")
        return report

    def assert_page_kept(self, url):
        time.sleep(1.0)  # a navigation the drop set off would have committed by now
        self.assertEqual(
            self.app.script("return [location.href, window.marker, typeof window.__corvane_host];"),
            [url, "before the drop", "object"],
        )
        self.assertEqual(self.app.invoke("get_app_metadata")[0], "ok")

    def test_a_page_that_takes_drops_gets_the_file(self):
        self.open_page(DROP_PAGE)
        self.assertIn("end 1", self.drag_onto_window(self.file.as_uri()))
        drops = wait_until(lambda: self.app.script("return window.drops;"), 5)
        self.assertEqual(len(drops or []), 1, drops)
        # WebKitGTK (2.50, GTK 3) tells the page that a file address was dropped but
        # hands over neither a File nor the address (it hides file: URLs from other
        # origins). Should it ever pass the file, the page gets it whole.
        self.assertIn("text/uri-list", drops[0]["types"])
        self.assertIn(drops[0]["uris"].strip(), ("", self.file.as_uri()))
        if drops[0]["files"]:
            got = wait_until(lambda: self.app.script("return window.drops[0].files[0].text;"), 5)
            self.assertEqual(got, CONTENT)
        self.assert_page_kept(DROP_PAGE)

    def test_a_page_that_does_not_take_drops_stays(self):
        # The web view would load what was dropped, even an address of our own.
        for uri in (self.file.as_uri(), DROP_PAGE):
            with self.subTest(uri):
                self.open_page(HOME)
                self.drag_onto_window(uri)
                self.assert_page_kept(HOME)


if __name__ == "__main__":
    unittest.main(verbosity=2)
