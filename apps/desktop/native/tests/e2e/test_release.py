"""The released program cannot be driven or inspected from outside. Either of WebKit's
remote inspector variables makes a program that allows it listen on the address
given (WebKitWebDriver attaches through WEBKIT_INSPECTOR_SERVER; the other serves a
web inspector). The released program listens on neither and passes neither to its
child processes; the test program built with automation listens, which shows the
check would see it."""

import os
import socket
import sys
import unittest
from pathlib import Path

from corvane_e2e import App, Display, free_port, wait_until

sys.dont_write_bytecode = True  # no __pycache__ beside the sources for the import below
from test_sandbox import descendants, web_processes  # noqa: E402

RELEASE = os.environ["CORVANE_RELEASE_EXE"]
DRIVEN = os.environ["CORVANE_EXE"]
VARIABLES = ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER")


def listening(port):
    with socket.socket() as sock:
        sock.settimeout(1)
        return sock.connect_ex(("127.0.0.1", port)) == 0


def environment(pid):
    try:
        return Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return []


class RemoteControl(unittest.TestCase):
    def test_inspector_reaches_only_the_test_program(self):
        for exe, reachable in ((DRIVEN, True), (RELEASE, False)):
            for variable in VARIABLES:
                with self.subTest(os.path.basename(exe), variable=variable):
                    display = Display()
                    self.addCleanup(display.stop)
                    port = free_port()
                    with App(exe, display, driver=False, env={variable: f"127.0.0.1:{port}"}) as app:
                        app.window()
                        # The server starts with the web context, before any web process.
                        self.assertTrue(wait_until(lambda: web_processes(app.pid), 20))
                        self.assertEqual(listening(port), reachable)
                        if not reachable:
                            # The program's own start-up environment still lists the
                            # variable; what it started must not.
                            for pid in descendants(app.pid):
                                names = {entry.split(b"=", 1)[0] for entry in environment(pid)}
                                self.assertNotIn(variable.encode(), names, pid)
                        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main(verbosity=2)
