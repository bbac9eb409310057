#!/usr/bin/env python3
"""Start-up time and memory of the Corvane app beside surf, under Xvfb.

Both programs show the same built web folder: the app from its embedded assets,
surf from a loopback HTTP server over that folder. Runs alternate between the two
(app, surf, surf, app, ...) so drift on the machine hits both alike.

Per run:
  spawn -> mapped      until a top-level window of at least 200x200 is viewable
  spawn -> first paint until that window's pixels stop being one uniform colour
  memory               RSS, PSS and USS summed over the process tree, read from
                       /proc/<pid>/smaps_rollup a fixed time after first paint

See bench/README.md for the method and its limits. Standard library only; needs
Xvfb, dbus-daemon and surf (scripts/setup installs them).
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MIN_SIDE = 200  # smaller top-level windows are GTK/WebKit helpers, not the browser window
POLL = 0.005
TIMEOUT = 30.0


# ---- X11 through ctypes: the same GetImage request `import -window` makes, without
# ImageMagick's ~100 ms start per frame, which would blur the first-paint time.

class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
        ("funcs", ctypes.c_void_p * 6),  # create, destroy, get_pixel, put_pixel, sub_image, add_pixel
    ]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1 & 0xFFFFFFFFFFFFFFFF)
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
DESTROY_IMAGE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(XImage))


class X11:
    def __init__(self, display: str):
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                             ctypes.POINTER(XWindowAttributes)]
        lib.XGetImage.restype = ctypes.POINTER(XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib
        # A window can vanish between listing and reading it; the default handler
        # would end this process on the resulting BadWindow/BadMatch.
        self._handler = X_ERROR_HANDLER(lambda _d, _e: 0)
        lib.XSetErrorHandler(self._handler)
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = lib.XDefaultRootWindow(self.dpy)

    def close(self):
        self.lib.XCloseDisplay(self.dpy)

    def largest_viewable_window(self):
        """The biggest viewable child of the root (no window manager: top-levels are
        the root's children), as (id, width, height), or None."""
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.lib.XQueryTree(self.dpy, self.root, ctypes.byref(root_ret),
                                   ctypes.byref(parent_ret), ctypes.byref(children),
                                   ctypes.byref(count)):
            return None
        best = None
        try:
            for i in range(count.value):
                attrs = XWindowAttributes()
                if not self.lib.XGetWindowAttributes(self.dpy, children[i], ctypes.byref(attrs)):
                    continue
                if attrs.map_state != IS_VIEWABLE or attrs.override_redirect:
                    continue
                if attrs.width < MIN_SIDE or attrs.height < MIN_SIDE:
                    continue
                if best is None or attrs.width * attrs.height > best[1] * best[2]:
                    best = (children[i], attrs.width, attrs.height)
        finally:
            if children:
                self.lib.XFree(children)
        return best

    def window_is_blank(self, window, width, height):
        """True when every pixel of the window has the same value (or it cannot be read)."""
        image = self.lib.XGetImage(self.dpy, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        self.lib.XSync(self.dpy, 0)
        if not image:
            return True
        try:
            img = image.contents
            bpp = img.bits_per_pixel // 8
            row = img.width * bpp
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            first = raw[:bpp]
            line = first * img.width
            for y in range(img.height):
                start = y * img.bytes_per_line
                if raw[start:start + row] != line:
                    return False
            return True
        finally:
            DESTROY_IMAGE(img.funcs[1])(image)


# ---- processes and memory

def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def process_tree(root_pid):
    kids = children_map()
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(kids.get(pid, []))
    return tree


def tree_memory(root_pid):
    """(RSS, PSS, USS) in KiB summed over the tree, and the names of its processes."""
    rss = pss = uss = 0
    names = []
    for pid in process_tree(root_pid):
        try:
            fields = {}
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
                key, _, rest = line.partition(":")
                fields[key] = int(rest.split()[0])
            names.append(Path(f"/proc/{pid}/comm").read_text().strip())
        except (OSError, ValueError, IndexError):
            continue
        rss += fields.get("Rss", 0)
        pss += fields.get("Pss", 0)
        uss += fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
    return rss, pss, uss, names


def stop_tree(proc):
    pids = process_tree(proc.pid)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    deadline = time.monotonic() + 3
    for pid in pids:
        while time.monotonic() < deadline and Path(f"/proc/{pid}").exists():
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if proc.poll() is None:
        proc.wait()


# ---- helpers we start once

def start_xvfb():
    # -br: a black root, so a window mapped without content reads as one colour
    # instead of the default stipple.
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-br", "-nolisten",
                             "tcp", "-screen", "0", "1920x1080x24"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not start")
    return proc, f":{number}"


def start_session_bus():
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = proc.stdout.readline().strip()
    if not address:
        proc.kill()
        proc.wait()
        raise RuntimeError("dbus-daemon did not start")
    return proc, address


def start_http_server(directory):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                             "--directory", str(directory), str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return proc, f"http://127.0.0.1:{port}/"
        except OSError:
            time.sleep(0.05)
    proc.kill()
    proc.wait()
    raise RuntimeError("the loopback HTTP server did not start")


# ---- one run

def run_once(name, argv, env_base, x11, settle):
    home = tempfile.mkdtemp(prefix=f"corvane-bench-{name}-")
    env = dict(env_base)
    # A fresh profile per run: no caches from the previous one.
    env.update(HOME=home, LOCALAPPDATA=f"{home}/localappdata", XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=f"{home}/runtime")
    os.makedirs(f"{home}/runtime", mode=0o700)
    log = open(f"{home}/stderr.log", "w+b")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        def fail(what):
            log.seek(0)
            tail = log.read().decode(errors="replace")[-2000:]
            status = proc.poll()
            ended = f" (exited with status {status})" if status is not None else ""
            raise RuntimeError(f"{name}: {what}{ended}\n{tail}")

        window = None
        while window is None:
            if proc.poll() is not None:
                fail("ended before mapping a window")
            if time.monotonic() - start > TIMEOUT:
                fail("no window mapped")
            window = x11.largest_viewable_window()
            if window is None:
                time.sleep(POLL)
        mapped = time.monotonic() - start

        while x11.window_is_blank(*window):
            if proc.poll() is not None:
                fail("ended before painting")
            if time.monotonic() - start > TIMEOUT:
                fail("window stayed blank")
            time.sleep(POLL)
            window = x11.largest_viewable_window() or window
        painted = time.monotonic() - start

        time.sleep(settle)
        if proc.poll() is not None:
            fail("ended while settling")
        rss, pss, uss, names = tree_memory(proc.pid)
        return {"mapped": mapped * 1000, "paint": painted * 1000, "rss": rss, "pss": pss,
                "uss": uss, "procs": names, "size": f"{window[1]}x{window[2]}"}
    finally:
        stop_tree(proc)
        log.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=str(REPO / "build/default/corvane"))
    parser.add_argument("--dist", default=str(REPO / "apps/desktop/web/dist"))
    parser.add_argument("--browser", default="surf")
    parser.add_argument("--runs", type=int, default=5, help="runs per program (at least 3)")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds between first paint and the memory reading")
    parser.add_argument("--no-compositing", action="store_true",
                        help="WEBKIT_DISABLE_COMPOSITING_MODE=1 for both programs (see README)")
    parser.add_argument("--no-sandbox", action="store_true",
                        help="WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 for corvane: the cost of "
                             "its web process sandbox (see README)")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("--runs must be at least 3")
    app = Path(args.app).resolve()
    dist = Path(args.dist).resolve()
    if not os.access(app, os.X_OK):
        sys.exit(f"no app binary at {app} (build it first: cmake --build build/default)")
    if not (dist / "index.html").is_file():
        sys.exit(f"no built web folder at {dist}")
    browser = shutil.which(args.browser)
    if not browser:
        sys.exit(f"{args.browser} not found (scripts/setup installs it)")

    started = []
    try:
        xvfb, display = start_xvfb()
        started.append(xvfb)
        bus, bus_address = start_session_bus()
        started.append(bus)
        http, url = start_http_server(dist)
        started.append(http)

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WEBKIT_", "GDK_", "GTK_", "WAYLAND", "XDG_", "DBUS_"))}
        env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address, GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1")
        env.pop("XAUTHORITY", None)
        if args.no_compositing:
            env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        x11 = X11(display)

        programs = {"corvane": [str(app)], "surf": [browser, url]}
        results = {name: [] for name in programs}
        order = list(programs)
        for i in range(args.runs):
            # Alternate who goes first, so neither always runs on a warmer cache.
            for name in (order if i % 2 == 0 else order[::-1]):
                run_env = env
                if name == "corvane" and args.no_sandbox:
                    run_env = dict(env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
                r = run_once(name, programs[name], run_env, x11, args.settle)
                results[name].append(r)
                print(f"run {i + 1} {name:8} mapped {r['mapped']:7.0f} ms  paint {r['paint']:7.0f} ms"
                      f"  RSS {r['rss'] / 1024:6.1f}  PSS {r['pss'] / 1024:6.1f}"
                      f"  USS {r['uss'] / 1024:6.1f} MiB  {r['size']}  [{', '.join(r['procs'])}]",
                      flush=True)
        x11.close()
    finally:
        for proc in reversed(started):
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    mode = ", compositing off for both" if args.no_compositing else ""
    mode += ", corvane without its sandbox" if args.no_sandbox else ""
    print(f"\nmedians of {args.runs} runs (memory {args.settle:g} s after first paint{mode})")
    print(f"{'':22}{'corvane':>10}{'surf':>10}{'ratio':>8}")
    rows = [("spawn -> mapped (ms)", "mapped", 1), ("spawn -> paint (ms)", "paint", 1),
            ("RSS (MiB)", "rss", 1024), ("PSS (MiB)", "pss", 1024), ("USS (MiB)", "uss", 1024)]
    for label, key, scale in rows:
        a = statistics.median(r[key] for r in results["corvane"]) / scale
        b = statistics.median(r[key] for r in results["surf"]) / scale
        ratio = a / b if b else float("nan")
        print(f"{label:22}{a:10.1f}{b:10.1f}{ratio:8.2f}")


if __name__ == "__main__":
    main()
