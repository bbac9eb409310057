"""The main window of the real executable: size, place, title, icon, limits, close."""

import os
import signal
import subprocess
import tempfile
import unittest

from corvane_e2e import geometry, has_property, request_close, resize, start_for_class, title, wait_until

EXE = os.environ["CORVANE_EXE"]
SCREEN = (1920, 1080)


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.first = geometry(cls.display, cls.wid)
        cls.app.wait_page()

    def test_opens_centred_at_its_size_with_title_and_icon(self):
        box = self.first
        self.assertEqual((box["width"], box["height"]), (1280, 800))
        self.assertEqual((box["x"], box["y"]), ((SCREEN[0] - 1280) // 2, (SCREEN[1] - 800) // 2))
        self.assertEqual(title(self.display, self.wid), "Corvane")
        self.assertTrue(has_property(self.display, self.wid, "_NET_WM_ICON"))

    def test_cannot_shrink_below_minimum(self):
        resize(self.display, self.wid, 500, 400)
        # With no window manager the X server applies the request first; the window
        # then puts its minimum back.
        def settled():
            box = geometry(self.display, self.wid)
            return box if (box["width"], box["height"]) != (1280, 800) and box["width"] >= 960 else None

        box = wait_until(settled, 3) or geometry(self.display, self.wid)
        self.assertGreaterEqual(box["width"], 960)
        self.assertGreaterEqual(box["height"], 640)
        resize(self.display, self.wid, 1280, 800)
        wait_until(lambda: self.app.invoke("host:window|inner_size") == ("ok", {"width": 1280, "height": 800}), 3)

    def test_page_reads_the_window_state(self):
        box = geometry(self.display, self.wid)
        expected = {
            "inner_size": {"width": box["width"], "height": box["height"]},
            "inner_position": {"x": box["x"], "y": box["y"]},
            "scale_factor": 1,
            "title": "Corvane",
            "is_visible": True,
            "is_minimized": False,
            "is_maximized": False,
            "is_fullscreen": False,
            "is_decorated": True,
            "is_resizable": True,
            "is_enabled": True,
            "is_always_on_top": False,
        }
        for operation, value in expected.items():
            with self.subTest(operation):
                self.assertEqual(self.app.invoke("host:window|" + operation, {}), ("ok", value))

    def test_zz_close_without_hide_to_tray_exits_with_zero(self):
        self.assertEqual(self.app.invoke("set_minimize_to_tray", {"enabled": False})[0], "ok")
        request_close(self.display, self.wid)
        self.assertEqual(self.app.wait_exit(10), 0)


class NoDisplay(unittest.TestCase):
    def test_build_failure_is_a_fatal_stop(self):
        with tempfile.TemporaryDirectory() as home:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(HOME=home, LOCALAPPDATA=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home)
            run = subprocess.run([EXE], env=env, cwd=home, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, -signal.SIGABRT)
        self.assertIn("error while running Corvane desktop application: ", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
