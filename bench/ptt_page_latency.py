#!/usr/bin/env python3
"""Latency from an XTest key press to the page's "corvane://ptt-state" listener, in the
real executable under a private Xvfb (tests/support/corvane_e2e.py).

    PYTHONPATH=apps/desktop/native/tests/support bench/ptt_page_latency.py <exe> [presses]

The page stamps each event with performance.timeOrigin + performance.now(); the
press is stamped with time.time() right after XTest's request has reached the
server (XSync). Both are the same system clock.
"""

import ctypes
import random
import sys
import time

from corvane_e2e import App, Display, wait_until

LISTEN = """
const done = arguments[0];
window.stamps = [];
window.__corvane_host.listen("corvane://ptt-state",
    (envelope) => window.stamps.push([envelope.payload, performance.timeOrigin + performance.now()]))
  .then(() => done("ok"), (error) => done(["error", String(error)]));
"""


class XTest:
    def __init__(self, display_name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display_name.encode())
        self.v = self.x11.XKeysymToKeycode(self.dpy, 0x76)  # XK_v

    def key(self, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, self.v, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)
        return time.time() * 1000.0

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def main():
    exe = sys.argv[1]
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with Display() as display, App(exe, display) as app:
        app.window()
        app.wait_page()
        assert app.script_async(LISTEN) == "ok"
        assert app.invoke("configure_ptt", {"enabled": True, "keyName": "V"})[0] == "ok"
        x = XTest(display.name)
        latencies = []
        for i in range(presses):
            for down in (True, False):
                time.sleep(random.uniform(0.0, 0.025))
                sent = x.key(down)
                count = 2 * i + (1 if down else 2)
                stamps = wait_until(lambda: (s := app.script("return window.stamps;")) and len(s) >= count and s, 5)
                if not stamps:
                    sys.exit(f"no event for press {i}")
                latencies.append(stamps[count - 1][1] - sent)
        x.close()
        latencies.sort()
        pick = lambda q: latencies[int(q * (len(latencies) - 1))]
        print(f"press/release to page event over {len(latencies)} transitions: "
              f"p50 {pick(0.5):.2f} ms, p95 {pick(0.95):.2f} ms, max {latencies[-1]:.2f} ms")


if __name__ == "__main__":
    main()
