"""Push-to-talk through the real executable: the page picks the key with "configure_ptt"
and hears "corvane://ptt-state" when XTest presses and releases it on the app's display."""

import os
import sys
import unittest

from corvane_e2e import _x, start_for_class, wait_until

sys.dont_write_bytecode = True  # no __pycache__ beside the sources for the import below
from test_bridge import LISTEN  # noqa: E402

EXE = os.environ["CORVANE_EXE"]
EVENT = "corvane://ptt-state"
DEADLINE = 2  # seconds for an event to reach the page; the monitor polls every 20 ms

# xdotool sends these through XTest, so the server sees them as real input.
V = ("key", "v")
F1 = ("key", "F1")
BUTTON_8 = ("mouse", "8")  # the first extra mouse button


class PushToTalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.app.wait_page()
        assert cls.app.script_async(LISTEN, EVENT) == "ok"

    def setUp(self):
        self.clear()
        self.addCleanup(self.release_all)

    def clear(self):
        self.app.script("window.received[arguments[0]] = [];", EVENT)

    def release_all(self):
        # Off first, so letting go of a key left down by a failed step sends nothing.
        self.configure(False, "V")
        for kind, name in (V, F1, BUTTON_8):
            _x(self.display, "xdotool", f"{kind}up", name)

    def configure(self, enabled, key_name):
        status, answer = self.app.invoke("configure_ptt", {"enabled": enabled, "keyName": key_name})
        self.assertEqual(status, "ok", answer)
        return answer

    def press(self, key):
        _x(self.display, "xdotool", f"{key[0]}down", key[1])

    def release(self, key):
        _x(self.display, "xdotool", f"{key[0]}up", key[1])

    def payloads(self):
        return [e["payload"] for e in self.app.script("return window.received[arguments[0]];", EVENT)]

    def expect(self, *states):
        """Waits until the page holds as many events as `states`, then compares them all."""
        wait_until(lambda: len(self.payloads()) >= len(states), DEADLINE)
        self.assertEqual(self.payloads(), list(states))

    def test_press_and_release_of_the_chosen_key(self):
        for key_name, key, vk in (("V", V, 86), ("Mouse4", BUTTON_8, 5)):
            with self.subTest(key_name):
                self.clear()
                self.assertEqual(self.configure(True, key_name), {"enabled": True, "key_name": key_name, "vk_code": vk})
                self.press(key)
                self.expect(True)
                self.release(key)
                self.expect(True, False)
                self.configure(False, key_name)

    def test_switching_off_while_held_is_silent_and_on_again_reports_the_held_key(self):
        self.configure(True, "V")
        self.press(V)
        self.expect(True)
        self.assertEqual(self.configure(False, "V")["enabled"], False)
        # A release sent on switching off would land between the two presses.
        self.configure(True, "V")
        self.expect(True, True)
        self.release(V)
        self.expect(True, True, False)

    def test_new_key_while_the_old_one_is_held_reports_a_release(self):
        self.configure(True, "V")
        self.press(V)
        self.expect(True)
        self.configure(True, "F1")
        self.expect(True, False)
        # Only F1 counts from now on.
        self.release(V)
        self.press(F1)
        self.expect(True, False, True)
        self.release(F1)
        self.expect(True, False, True, False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
