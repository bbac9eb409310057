"""A minimised main window under a window manager: it counts as visible, and the tray's
toggle hides it and brings it back still minimised."""

import os
import subprocess
import unittest

from corvane_e2e import App, Display, SessionBus, WindowManager, minimize, wait_until, wm_state

EXE = os.environ["CORVANE_EXE"]


class MinimisedWindow(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.stop)
        self.addCleanup(WindowManager(self.display).stop)
        self.bus = SessionBus()
        self.addCleanup(self.bus.stop)
        self.app = App(EXE, self.display, bus=self.bus)
        self.addCleanup(self.app.__exit__, None, None, None)
        self.wid = self.app.window()
        self.app.wait_page()

    def activate(self):
        subprocess.run(
            ["gdbus", "call", "--session", "--dest", f"org.kde.StatusNotifierItem-{self.app.pid}-1",
             "--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"],
            env=dict(os.environ, **self.bus.env), check=True, capture_output=True, timeout=10)

    def state(self):
        return tuple(self.app.invoke("host:window|" + op)[1] for op in ("is_visible", "is_minimized"))

    def test_toggle_keeps_a_minimised_window_minimised(self):
        minimize(self.display, self.wid)
        self.assertTrue(wait_until(lambda: self.state() == (True, True), 5), self.state())
        self.activate()  # visible, so it hides
        self.assertTrue(wait_until(lambda: self.state()[0] is False, 5), self.state())
        self.assertIsNone(wm_state(self.display, self.wid))
        self.activate()  # shows again, still minimised
        self.assertTrue(wait_until(lambda: wm_state(self.display, self.wid) == "Iconic", 5))
        self.assertEqual(self.state(), (True, True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
