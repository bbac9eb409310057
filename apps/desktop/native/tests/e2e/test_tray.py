"""The tray of the real executable on a private session bus: the panel's calls reach
the window and the page, the first run registers autostart, "quit" ends the process,
and a close hides the window only while a panel shows the tray icon.

The test plays the panel with `gdbus call` beside a stand-in StatusNotifierWatcher
(tests/support/fake_watcher.c); one app start runs each class's story, in the
order of the test names.
"""

import os
import select
import subprocess
import time
import unittest

from corvane_e2e import (App, Display, SessionBus, WindowManager, _die_with_parent, _Service,
                         is_viewable, request_close, wait_until, wm_state)

EXE = os.environ["CORVANE_EXE"]
WATCHER = os.environ.get("CORVANE_E2E_WATCHER", "corvane_fake_watcher")


class Watcher(_Service):
    """A StatusNotifierWatcher on `bus`; with host=False it reports no panel."""

    def __init__(self, bus, host=True):
        self.proc = subprocess.Popen(
            [WATCHER] + ([] if host else ["--no-host"]),
            env=dict(os.environ, **bus.env),
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent,
        )
        self._buffer = b""
        if not self.wait_line("ready", 10):
            self.stop()
            raise RuntimeError("the watcher did not start")

    def wait_line(self, prefix, timeout):
        """Reads output lines until one starts with `prefix`; False after `timeout` s."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while True:
            while b"\n" in self._buffer:
                line, self._buffer = self._buffer.split(b"\n", 1)
                if line.decode().startswith(prefix):
                    return True
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return False
            chunk = os.read(fd, 4096)
            if not chunk:
                return False
            self._buffer += chunk

    def wait_item(self, timeout=10):
        """Waits until the app registered its item and asked whether a panel hosts it."""
        ok = self.wait_line("registered ", timeout) and \
            self.wait_line("asked IsStatusNotifierHostRegistered", timeout)
        time.sleep(0.3)  # the answer reaches the app's main loop
        return ok

LISTEN = """
const [event, done] = arguments;
window.received = window.received || {};
window.received[event] = [];
window.__corvane_host.listen(event, (envelope) => window.received[event].push(envelope.payload))
  .then(() => done("ok"), (error) => done(String(error)));
"""

ITEMS = [
    "Corvane'yı Göster / Gizle",
    "Mikrofonu Sustur / Aç",
    "Sağırlaştır / Aç",
    "Oyun Modu Aç / Kapat",
    "Corvane'dan Çık",
]
TOOLTIP = "Corvane \u2014 Ultra Düşük Kaynaklı İletişim"


class TrayPanel(unittest.TestCase):
    """One app start on its own display and bus; the test talks to it as the panel."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.bus = SessionBus()
        cls.watcher = Watcher(cls.bus)
        cls.app = App(EXE, cls.display, bus=cls.bus)
        cls.wid = cls.app.window()
        cls.app.wait_page()
        cls.name = f"org.kde.StatusNotifierItem-{cls.app.pid}-1"
        assert cls.watcher.wait_item()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.watcher.stop()
        cls.bus.stop()
        cls.display.stop()

    def gdbus(self, path, method, *args):
        env = dict(os.environ, **self.bus.env)
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", self.name, "--object-path", path,
             "--method", method, "--", *[str(a) for a in args]],
            env=env, capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def activate(self):
        self.gdbus("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", 0, 0)

    def choose(self, item_id):
        self.gdbus("/MenuBar", "com.canonical.dbusmenu.Event", item_id, "clicked", "<0>", 0)

    def received(self, event):
        return self.app.script("return (window.received || {})[arguments[0]] || [];", event)

    def focused(self):
        result = subprocess.run(["xdotool", "getwindowfocus"], env=dict(os.environ, **self.display.env),
                                capture_output=True, text=True)
        return result.stdout.strip() == str(self.wid)


class Tray(TrayPanel):
    def test_1_first_run_registered_autostart(self):
        flag = os.path.join(self.app.local_app_data, "Corvane", "autostart_initialized.flag")
        with open(flag, "rb") as f:
            self.assertEqual(f.read(), b"1")
        entry = os.path.join(self.app.config_home, "autostart", "Corvane.desktop")
        self.assertTrue(os.path.exists(entry))
        self.assertEqual(self.app.invoke("get_autostart_enabled", {}), ("ok", True))
        self.assertEqual(self.app.invoke("set_autostart_enabled", {"enabled": False}), ("ok", False))
        self.assertFalse(os.path.exists(entry))
        self.assertEqual(self.app.invoke("get_autostart_enabled", {}), ("ok", False))
        self.assertEqual(self.app.invoke("set_autostart_enabled", {"enabled": False}), ("ok", False))
        self.assertEqual(self.app.invoke("set_autostart_enabled", {"enabled": True}), ("ok", True))
        with open(entry, encoding="utf-8") as f:
            self.assertIn(f'\nExec="{os.path.realpath(EXE)}"\n', f.read())

    def test_2_item_describes_the_tray(self):
        tooltip = self.gdbus("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem", "ToolTip")
        self.assertIn(TOOLTIP, tooltip)
        pixmaps = self.gdbus("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem", "IconPixmap")
        for size in (16, 22, 24, 32, 48):  # the default window icon, scaled
            self.assertIn(f"({size}, {size}, ", pixmaps)
        layout = self.gdbus("/MenuBar", "com.canonical.dbusmenu.GetLayout", 0, -1, "[]")
        # gdbus prints a string in single quotes, or in double quotes when it holds one.
        positions = [max(layout.find(f"'label': <'{text}'>"), layout.find(f"'label': <\"{text}\">"))
                     for text in ITEMS]
        self.assertTrue(all(p >= 0 for p in positions), layout)
        self.assertEqual(positions, sorted(positions))

    def test_3_activate_toggles_the_window(self):
        self.assertTrue(is_viewable(self.display, self.wid))
        self.activate()
        self.assertTrue(wait_until(lambda: not is_viewable(self.display, self.wid), 5))
        self.activate()
        self.assertTrue(wait_until(lambda: is_viewable(self.display, self.wid), 5))
        self.assertTrue(wait_until(self.focused, 5))

    def test_4_menu_items_reach_the_page(self):
        for event in ("corvane://tray-action", "corvane://game-mode-changed"):
            self.assertEqual(self.app.script_async(LISTEN, event), "ok")
        self.choose(2)  # toggle_mute
        self.choose(3)  # toggle_deafen
        self.choose(4)  # toggle_game_mode: on
        self.choose(4)  # and off again
        self.assertEqual(wait_until(lambda: len(self.received("corvane://tray-action")) == 2 and
                                    self.received("corvane://tray-action"), 5),
                         ["toggle_mute", "toggle_deafen"])
        self.assertEqual(wait_until(lambda: len(self.received("corvane://game-mode-changed")) == 2 and
                                    self.received("corvane://game-mode-changed"), 5),
                         [True, False])

    def test_9_quit_while_hidden_exits_zero(self):
        self.activate()
        self.assertTrue(wait_until(lambda: not is_viewable(self.display, self.wid), 5))
        self.choose(5)  # quit
        self.assertEqual(self.app.wait_exit(10), 0)


class CloseToTray(TrayPanel):
    def test_close_hides_until_hiding_is_switched_off(self):
        request_close(self.display, self.wid)
        self.assertTrue(wait_until(lambda: not is_viewable(self.display, self.wid), 5))
        self.assertTrue(self.app.running())
        self.choose(1)  # show_hide brings it back
        self.assertTrue(wait_until(lambda: is_viewable(self.display, self.wid), 5))
        self.assertEqual(self.app.invoke("set_minimize_to_tray", {"enabled": False}), ("ok", False))
        request_close(self.display, self.wid)
        self.assertEqual(self.app.wait_exit(10), 0)


def restore(display, wid):
    """Brings a minimised window back, as a taskbar does (_NET_ACTIVE_WINDOW)."""
    subprocess.run(["xdotool", "windowactivate", str(wid)], env=dict(os.environ, **display.env),
                   capture_output=True, timeout=10)
    return wait_until(lambda: is_viewable(display, wid), 5)


def start_with_window_manager(cls, **app_args):
    """The app on a display of its own with a window manager, for the whole class."""
    cls.display = Display()
    cls.addClassCleanup(cls.display.stop)
    cls.wm = WindowManager(cls.display)
    cls.addClassCleanup(cls.wm.stop)
    cls.app = App(EXE, cls.display, **app_args)
    cls.addClassCleanup(cls.app.__exit__, None, None, None)
    cls.wid = cls.app.window()
    cls.app.wait_page()


class CloseWithoutTrayHost(unittest.TestCase):
    """A bus with no panel (stock GNOME), then a watcher without a host, then a panel:
    the window is minimised until a panel shows the icon, and hidden from then on."""

    @classmethod
    def setUpClass(cls):
        cls.bus = SessionBus()
        cls.addClassCleanup(cls.bus.stop)
        start_with_window_manager(cls, bus=cls.bus)

    def close_and_wait_state(self, state):
        request_close(self.display, self.wid)
        self.assertTrue(wait_until(lambda: wm_state(self.display, self.wid) == state, 5),
                        wm_state(self.display, self.wid))
        self.assertTrue(self.app.running())

    def test_minimised_until_a_panel_shows_the_icon(self):
        self.assertTrue(wait_until(lambda: wm_state(self.display, self.wid) == "Normal", 5))
        self.close_and_wait_state("Iconic")
        self.assertTrue(restore(self.display, self.wid))

        with Watcher(self.bus, host=False) as no_panel:
            self.assertTrue(no_panel.wait_item())
            self.close_and_wait_state("Iconic")
            self.assertTrue(restore(self.display, self.wid))

        with Watcher(self.bus) as panel:
            self.assertTrue(panel.wait_item())
            self.close_and_wait_state(None)  # hidden: withdrawn, not iconic
            self.assertFalse(is_viewable(self.display, self.wid))
            name = f"org.kde.StatusNotifierItem-{self.app.pid}-1"
            subprocess.run(["gdbus", "call", "--session", "--dest", name, "--object-path",
                            "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate",
                            "0", "0"], env=dict(os.environ, **self.bus.env), check=True,
                           capture_output=True, timeout=10)
            self.assertTrue(wait_until(lambda: is_viewable(self.display, self.wid), 5))

        time.sleep(0.3)  # the panel's going reaches the app
        self.close_and_wait_state("Iconic")


class CloseWithoutBus(unittest.TestCase):
    """No session bus at all: a close minimises, and with hiding off it still ends."""

    @classmethod
    def setUpClass(cls):
        start_with_window_manager(cls, env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})

    def test_close_minimises_then_ends_with_hiding_off(self):
        self.assertTrue(wait_until(lambda: wm_state(self.display, self.wid) == "Normal", 5))
        request_close(self.display, self.wid)
        self.assertTrue(wait_until(lambda: wm_state(self.display, self.wid) == "Iconic", 5))
        self.assertTrue(self.app.running())
        self.assertTrue(restore(self.display, self.wid))
        self.assertEqual(self.app.invoke("set_minimize_to_tray", {"enabled": False}), ("ok", False))
        request_close(self.display, self.wid)
        self.assertEqual(self.app.wait_exit(10), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
