#!/usr/bin/env python3
"""Start-up time and memory of the Corvane app beside surf and chromium, under Xvfb.

All three show the same page: a copy of the built web folder whose entry script
reports its first contentful paint (bench/beacon_dist.py): the app (corvane_bench)
from its embedded assets, surf and chromium --app from a loopback HTTP server over
that copy. Runs interleave the programs, rotating who goes first each round, so drift
on the machine hits all alike.

Per run:
  spawn -> mapped      until a top-level window of at least 200x200 is viewable
  spawn -> first paint until sampled rows of that window stop being one colour
  spawn -> FCP         the page's own first-contentful-paint time, from its beacon
  CPU to paint         CPU time the program's process tree used until first paint
  memory               RSS, PSS and USS summed over the process tree, read from
                       /proc/<pid>/smaps_rollup a fixed time after first paint
  idle                 the tree's CPU time and wake-ups over a quiet period after that
  load                 load average, and how busy the machine's cores were during the run

--timeline instead runs the app under a preload library (startup_trace.so) and prints
when each step of its start-up happens, as medians from spawn.

See bench/README.md for the method and its limits. Standard library only; needs
Xvfb, dbus-daemon, surf and chromium (scripts/setup installs them) and the build's
startup_bench target.
"""

import argparse
import ctypes
import ctypes.util
import http.server
import json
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
BUILD = REPO / "build/default"
MIN_SIDE = 200  # smaller top-level windows are GTK/WebKit helpers, not the browser window
POLL = 0.005
TIMEOUT = 30.0
BEACON_PORT = 47613  # baked into corvane_bench's page (bench/startup.cmake)
CLOCK_TICK = os.sysconf("SC_CLK_TCK")
NCPU = os.cpu_count() or 1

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

    # A strip down the middle of the window, below its top quarter: chromium draws its own
    # frame (title bar, border) when there is no window manager, which is not the page.
    STRIP_WIDTH = 16
    STRIP_TOP, STRIP_BOTTOM = 0.25, 0.95

    def window_is_blank(self, window, width, height):
        """True while every pixel of the sampled strip has one value (or it cannot be read).

        One strip is read rather than the whole window: the cost of a poll then does not
        grow with the window (the app's is larger than surf's), the X server, which also
        draws the programs' frames, is held up far less, and one request sees one frame
        (separate reads could straddle a frame being drawn). The page's background is a
        gradient, so any frame of it varies down the strip."""
        strip = min(self.STRIP_WIDTH, width)
        top = int(height * self.STRIP_TOP)
        rows = max(1, int(height * self.STRIP_BOTTOM) - top)
        image = self.lib.XGetImage(self.dpy, window, (width - strip) // 2, top, strip, rows,
                                   ALL_PLANES, Z_PIXMAP)
        self.lib.XSync(self.dpy, 0)
        if not image:
            return True
        try:
            img = image.contents
            bpp = img.bits_per_pixel // 8
            row = img.width * bpp
            raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
            line = raw[:bpp] * img.width
            for y in range(img.height):
                start = y * img.bytes_per_line
                if raw[start:start + row] != line:
                    return False
            return True
        finally:
            DESTROY_IMAGE(img.funcs[1])(image)


# ---- processes, memory and CPU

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


def tree_cpu_ms(pids):
    """User + system time of the processes (their ended threads and waited children
    included), in ms."""
    total = 0
    for pid in pids:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += sum(int(f) for f in fields[11:15])  # utime stime cutime cstime
    return total * 1000 / CLOCK_TICK


def task_counters(pids):
    """Per thread: (run time in ns, context switches), keyed by (pid, tid)."""
    counters = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                run_ns = int(Path(f"{base}/schedstat").read_text().split()[0])
                switches = 0
                for line in Path(f"{base}/status").read_text().splitlines():
                    if "ctxt_switches:" in line:
                        switches += int(line.split()[1])
            except (OSError, ValueError, IndexError):
                continue
            counters[(pid, tid)] = (run_ns, switches)
    return counters


def thread_name(pid, tid):
    try:
        process = Path(f"/proc/{pid}/comm").read_text().strip()
        thread = Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip()
    except OSError:
        return f"{pid}/{tid}"
    return f"{process}/{thread}" + ("(main)" if str(pid) == str(tid) else "")


def tree_memory(pids):
    """(RSS, PSS, USS) in KiB summed over the processes, bytes they read, and
    'name:threads' for each."""
    rss = pss = uss = read = 0
    names = []
    split = {}  # process kind -> [PSS anon, PSS file, PSS shmem, CPU ms]
    for pid in pids:
        try:
            fields = {}
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
                key, _, rest = line.partition(":")
                fields[key] = int(rest.split()[0])
            name = Path(f"/proc/{pid}/comm").read_text().strip()
            threads = len(os.listdir(f"/proc/{pid}/task"))
            for line in Path(f"/proc/{pid}/io").read_text().splitlines():
                if line.startswith("rchar:"):
                    read += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        names.append(f"{name}:{threads}")
        kind = split.setdefault("UI" if pid == pids[0] else name, [0, 0, 0, 0])
        kind[0] += fields.get("Pss_Anon", 0)
        kind[1] += fields.get("Pss_File", 0)
        kind[2] += fields.get("Pss_Shmem", 0)
        kind[3] += tree_cpu_ms([pid])
        rss += fields.get("Rss", 0)
        pss += fields.get("Pss", 0)
        uss += fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
    return rss, pss, uss, read, names, split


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


# ---- machine load

def core_times():
    """Per core: (busy, total) jiffies since boot."""
    cores = {}
    with open("/proc/stat") as stat:
        for line in stat:
            if line.startswith("cpu") and line[3].isdigit():
                fields = line.split()
                values = [int(v) for v in fields[1:9]]
                idle = values[3] + values[4]  # idle + iowait
                cores[int(fields[0][3:])] = (sum(values) - idle, sum(values))
    return cores


def idle_shares(before, after):
    """Per core: the share of time it was idle between the two readings."""
    shares = {}
    for core, (busy1, total1) in after.items():
        busy0, total0 = before.get(core, (0, 0))
        total = total1 - total0
        shares[core] = 1.0 - (busy1 - busy0) / total if total > 0 else 1.0
    return shares


def least_busy_cores(count, sample=0.5):
    before = core_times()
    time.sleep(sample)
    shares = idle_shares(before, core_times())
    return sorted(sorted(shares, key=lambda c: -shares[c])[:count])


def load1():
    return float(Path("/proc/loadavg").read_text().split()[0])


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


class PageHandler(http.server.SimpleHTTPRequestHandler):
    """The page's files, and its beacon: one JSON line per report in the log."""

    beacon_log = None

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        received = time.monotonic()
        if self.path.startswith("/__beacon"):
            try:
                report = json.loads(body)
                report["received"] = received
                with open(self.beacon_log, "a") as log:
                    log.write(json.dumps(report) + "\n")
            except ValueError:
                pass
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def log_message(self, *args):
        pass


def serve(directory, port, beacon_log):
    PageHandler.beacon_log = beacon_log
    handler = lambda *a, **k: PageHandler(*a, directory=directory, **k)  # noqa: E731
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()


def start_http_server(directory, port, beacon_log):
    # A process of its own, so serving never competes with the polling loop here.
    proc = subprocess.Popen([sys.executable, __file__, "--serve", str(directory), str(port),
                             beacon_log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"the loopback HTTP server did not start (port {port} taken?)")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return proc, f"http://127.0.0.1:{port}/"
        except OSError:
            time.sleep(0.05)
    proc.kill()
    proc.wait()
    raise RuntimeError("the loopback HTTP server did not start")


# ---- one run

def read_beacon(beacon_log, offset, spawn_wall, wait):
    """The first report appended after `offset`: FCP in ms from spawn, or None."""
    deadline = time.monotonic() + wait
    while True:
        try:
            with open(beacon_log) as log:
                log.seek(offset)
                for line in log:
                    report = json.loads(line)
                    if report.get("fcp") is None:
                        return None
                    return report["origin"] + report["fcp"] - spawn_wall * 1000
        except (OSError, ValueError, KeyError):
            pass
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def run_once(name, argv, env_base, x11, args, beacon_log, trace_log=None):
    home = tempfile.mkdtemp(prefix=f"corvane-bench-{name}-")
    env = dict(env_base)
    # A fresh profile per run: no caches from the previous one.
    env.update(HOME=home, LOCALAPPDATA=f"{home}/localappdata", XDG_CONFIG_HOME=f"{home}/config",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=f"{home}/runtime")
    if trace_log:
        env.update(LD_PRELOAD=str(args.trace_lib), CORVANE_TRACE_LOG=trace_log)
    os.makedirs(f"{home}/runtime", mode=0o700)
    argv = [a.replace("@HOME@", home) for a in argv]
    cores = least_busy_cores(args.cores, 0.2) if args.cores else []
    if cores:
        argv = ["taskset", "-c", ",".join(map(str, cores))] + argv
    log = open(f"{home}/stderr.log", "w+b")
    beacon_offset = os.path.getsize(beacon_log) if os.path.exists(beacon_log) else 0
    load_before = load1()
    times_before = core_times()
    spawn_wall = time.time()
    spawn_ns = time.monotonic_ns()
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
        times_paint = core_times()
        cpu_paint = tree_cpu_ms(process_tree(proc.pid))
        cpu_ui = tree_cpu_ms([proc.pid])

        time.sleep(args.settle)
        if proc.poll() is not None:
            fail("ended while settling")
        pids = process_tree(proc.pid)
        rss, pss, uss, read, names, split = tree_memory(pids)
        idle_cpu = wakeups = 0.0
        busiest = []
        if args.idle > 0:
            before = task_counters(pids)
            time.sleep(args.idle)
            after = task_counters(process_tree(proc.pid))
            per_thread = []
            for key, (run_ns, switches) in after.items():
                run0, switches0 = before.get(key, (0, 0))
                idle_cpu += (run_ns - run0) / 1e6
                wakeups += switches - switches0
                per_thread.append(((switches - switches0) / args.idle, key))
            wakeups /= args.idle
            busiest = [f"{thread_name(*key)} {rate:.1f}/s"
                       for rate, key in sorted(per_thread, reverse=True)[:3]]
        fcp = read_beacon(beacon_log, beacon_offset, spawn_wall, 0 if args.no_beacon else 10)
        shares = idle_shares(times_before, times_paint)
        busy = 1.0 - statistics.fmean(shares.values())
        pinned_idle = statistics.fmean(shares[c] for c in cores) if cores else None
        return {"mapped": mapped * 1000, "paint": painted * 1000, "fcp": fcp,
                "cpu_paint": cpu_paint, "cpu_ui": cpu_ui, "rss": rss, "pss": pss, "uss": uss,
                "read": read, "split": split, "busiest": busiest,
                "idle_cpu": idle_cpu, "wakeups": wakeups, "procs": len(names),
                "threads": sum(int(n.rsplit(":", 1)[1]) for n in names), "names": names,
                "size": f"{window[1]}x{window[2]}", "load": load_before, "busy": busy,
                "cores": cores, "pinned_idle": pinned_idle, "spawn_ns": spawn_ns}
    finally:
        stop_tree(proc)
        log.close()
        shutil.rmtree(home, ignore_errors=True)


def describe(i, name, r):
    fcp = f"{r['fcp']:6.0f}" if r["fcp"] is not None else "     -"
    pinned = (f" cores {','.join(map(str, r['cores']))} idle {r['pinned_idle']:4.0%}"
              if r["cores"] else "")
    return (f"run {i + 1} {name:8} mapped {r['mapped']:6.0f}  paint {r['paint']:6.0f}  fcp {fcp}"
            f"  cpu {r['cpu_paint']:5.0f} ms | PSS {r['pss'] / 1024:6.1f}"
            f"  USS {r['uss'] / 1024:6.1f} MiB | idle {r['idle_cpu']:5.0f} ms {r['wakeups']:5.0f}/s"
            f" | {r['size']}"
            f" [{' '.join(r['names'])}] | load {r['load']:.1f} busy {r['busy']:4.0%}{pinned}")


# ---- the timeline of one program's start-up

def parse_trace(path, spawn_ns):
    """{step: ms from spawn} with each step's first occurrence, and threads started
    per process name."""
    exe_of = {}
    steps = {}
    threads = {}
    try:
        lines = Path(path).read_text().splitlines()
    except OSError:
        return steps, threads
    for line in lines:
        parts = line.split(" ", 4)
        if len(parts) < 4:
            continue
        ns, pid, _tid, event = int(parts[0]), parts[1], parts[2], parts[3]
        detail = parts[4] if len(parts) > 4 else ""
        if event == "process-start":
            exe_of[pid] = detail
        exe = exe_of.get(pid, pid)
        if event == "thread-create":
            threads.setdefault(exe, []).append((ns - spawn_ns) / 1e6)
            continue
        if event in ("mkdir", "fopen", "open"):
            detail = os.path.basename(detail)
        elif event in ("load-uri", "bus-own-name"):
            detail = ""
        key = f"{exe}: {event} {detail}".rstrip()
        steps.setdefault(key, (ns - spawn_ns) / 1e6)
    return steps, threads


def timeline(args, argv, env, x11, beacon_log):
    rows = {}
    threads_before_paint = {}
    paints = []
    for i in range(args.runs):
        trace_log = tempfile.mktemp(prefix="corvane-trace-")
        try:
            r = run_once("corvane", argv, env, x11, args, beacon_log, trace_log)
            steps, threads = parse_trace(trace_log, r["spawn_ns"])
        finally:
            if os.path.exists(trace_log):
                os.unlink(trace_log)
        steps["bench: window mapped (X server)"] = r["mapped"]
        steps["bench: first paint (pixels)"] = r["paint"]
        if r["fcp"] is not None:
            steps["bench: first contentful paint (page)"] = r["fcp"]
        paints.append(r["paint"])
        for key, ms in steps.items():
            rows.setdefault(key, []).append(ms)
        for exe, starts in threads.items():
            threads_before_paint.setdefault(exe, []).append(
                sum(1 for t in starts if t <= r["paint"]))
        print(describe(i, "corvane", r), flush=True)
    print(f"\ntimeline of corvane's start-up, median ms from spawn over {args.runs} runs"
          " (steps seen in at least half of them)")
    print(f"{'ms':>7} {'min':>6} {'max':>6}  step")
    for key, values in sorted(rows.items(), key=lambda kv: statistics.median(kv[1])):
        if len(values) * 2 < args.runs:
            continue
        print(f"{statistics.median(values):7.1f} {min(values):6.0f} {max(values):6.0f}  {key}")
    print("\nthreads started before first paint (median):",
          ", ".join(f"{exe} {statistics.median(v):g}" for exe, v in threads_before_paint.items()))


# ---- main

def enter_network_namespace():
    """Re-runs this script in a network namespace of its own with only loopback up, so
    no program reaches beyond the machine, and a mount namespace of its own, where the X
    server's socket folder is private. Root only; otherwise runs as it is."""
    if os.environ.get("CORVANE_BENCH_NETNS") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    env = dict(os.environ, CORVANE_BENCH_NETNS="1")
    try:
        os.execvpe("unshare", ["unshare", "--net", "--mount", "--", sys.executable, __file__, *sys.argv[1:]],
                   env)
    except OSError as error:
        print(f"warning: no network namespace ({error}); loopback-only is not enforced",
              file=sys.stderr)


def chromium_argv(binary, url):
    argv = [binary, f"--app={url}", "--user-data-dir=@HOME@/chromium", "--disable-gpu",
            "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic",
            "--disable-breakpad", "--disable-domain-reliability", "--password-store=basic",
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")
    # What Debian's launcher adds when /dev/shm is small (as in most containers).
    if shutil.disk_usage("/dev/shm").free < 3_800_000_000:
        argv.append("--disable-dev-shm-usage")
    return argv


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--serve":
        serve(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=str(BUILD / "corvane_bench"),
                        help="the app to run (corvane_bench carries the beacon)")
    parser.add_argument("--dist", default=str(BUILD / "bench-web"),
                        help="the web folder the peers are served (the app's own copy)")
    parser.add_argument("--peers", default="surf,chromium",
                        help="comma-separated peers: surf, chromium (or none)")
    parser.add_argument("--surf", default="surf")
    parser.add_argument("--chromium", default="/usr/lib/chromium/chromium",
                        help="chromium's binary (Debian's launcher script adds a shell start)")
    parser.add_argument("--runs", type=int, default=5, help="runs per program (at least 3)")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds between first paint and the memory reading")
    parser.add_argument("--idle", type=float, default=30.0,
                        help="seconds of idle CPU measurement after the memory reading (0: none)")
    parser.add_argument("--cores", type=int, default=4,
                        help="pin each run to this many least-busy cores (0: no pinning)")
    parser.add_argument("--surf-compositing", action="store_true",
                        help="leave surf's compositing on (default: off, as the app renders)")
    parser.add_argument("--timeline", action="store_true",
                        help="the app's start-up steps under startup_trace.so instead")
    parser.add_argument("--trace-lib", default=str(BUILD / "startup_trace.so"))
    parser.add_argument("--no-beacon", action="store_true", help="do not wait for beacons")
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of the app to interleave with the rest (say, the"
                             " one before a change); ratios are printed against it too")
    parser.add_argument("--variant-env", action="append", default=[], metavar="LABEL=NAME=VALUE",
                        help="the app once more as a column of its own, with one more setting"
                             " (repeat the label for several)")
    parser.add_argument("--app-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the app only (to try a setting)")
    args = parser.parse_args()
    if args.runs < 3:
        parser.error("--runs must be at least 3")
    app = Path(args.app).resolve()
    dist = Path(args.dist).resolve()
    build_hint = "build it first: cmake --build build/default --target startup_bench"
    if not os.access(app, os.X_OK):
        sys.exit(f"no app binary at {app} ({build_hint})")
    if not (dist / "index.html").is_file():
        sys.exit(f"no web folder at {dist} ({build_hint})")
    if args.timeline and not Path(args.trace_lib).is_file():
        sys.exit(f"no {args.trace_lib} ({build_hint})")
    peers = [] if args.timeline or args.peers == "none" else args.peers.split(",")
    binaries = {"surf": args.surf, "chromium": args.chromium}
    for peer in peers:
        if peer not in binaries:
            sys.exit(f"unknown peer {peer}")
        if not shutil.which(binaries[peer]):
            sys.exit(f"{binaries[peer]} not found (scripts/setup installs it)")

    enter_network_namespace()
    if os.environ.get("CORVANE_BENCH_NETNS"):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # In a network namespace of its own Xvfb finds display :0 free (its abstract
        # socket is per namespace) and takes over /tmp/.X11-unix/X0 from an X server
        # outside, whose exit then deletes the file. WebKit's sandboxed web process
        # reaches the display only through that file, and without it ends the app.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"],
                       check=True)
        isolation = "own network namespace, loopback only"
    else:
        isolation = "host network (not root: loopback-only not enforced)"

    started = []
    beacon_dir = tempfile.mkdtemp(prefix="corvane-bench-beacons-")
    beacon_log = f"{beacon_dir}/beacons.jsonl"
    results = {}
    failures = {}
    try:
        xvfb, display = start_xvfb()
        started.append(xvfb)
        bus, bus_address = start_session_bus()
        started.append(bus)
        http_server, url = start_http_server(dist, BEACON_PORT, beacon_log)
        started.append(http_server)

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WEBKIT_", "GDK_", "GTK_", "WAYLAND", "XDG_", "DBUS_",
                                    "CORVANE_", "LD_PRELOAD"))}
        env.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus_address, GDK_BACKEND="x11",
                   NO_AT_BRIDGE="1")
        env.pop("XAUTHORITY", None)
        x11 = X11(display)
        print(f"machine: {NCPU} cores, load {Path('/proc/loadavg').read_text().strip()};"
              f" {isolation}", flush=True)

        app_env = dict(env)
        app_env.update(item.split("=", 1) for item in args.app_env)
        if args.timeline:
            timeline(args, [str(app)], app_env, x11, beacon_log)
            x11.close()
            return

        programs = {"corvane": ([str(app)], app_env)}
        surf_env = dict(env)
        if not args.surf_compositing:
            surf_env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        if "surf" in peers:
            programs["surf"] = ([shutil.which(args.surf), url], surf_env)
        if "chromium" in peers:
            programs["chromium"] = (chromium_argv(shutil.which(args.chromium), url), env)
        for variant in args.variant:
            label, _, path = variant.partition("=")
            programs[label] = ([str(Path(path).resolve())], app_env)
        for variant in args.variant_env:
            label, _, setting = variant.partition("=")
            name, _, value = setting.partition("=")
            if label not in programs:
                programs[label] = ([str(app)], dict(app_env))
            programs[label][1][name] = value
        results = {name: [] for name in programs}
        order = list(programs)
        for i in range(args.runs):
            # Rotate who goes first, so nobody always runs on a warmer cache.
            shift = i % len(order)
            for name in order[shift:] + order[:shift]:
                argv, program_env = programs[name]
                try:
                    r = run_once(name, argv, program_env, x11, args, beacon_log)
                except RuntimeError as error:
                    # One failed start (a crash on a busy machine) costs that run,
                    # not the whole comparison; the summary counts the failures.
                    failures[name] = failures.get(name, 0) + 1
                    print(f"run {i + 1} {name:8} FAILED: {error}", flush=True)
                    continue
                results[name].append(r)
                print(describe(i, name, r), flush=True)
        x11.close()
    finally:
        for proc in reversed(started):
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(beacon_dir, ignore_errors=True)

    if failures:
        print("\nfailed runs (left out of the medians): "
              + ", ".join(f"{name} {count}" for name, count in failures.items()))
    summarize(args, results)


def summarize(args, results):
    names = list(results)
    surf_mode = "" if args.surf_compositing else ", surf with compositing off"
    print(f"\nmedians of {args.runs} runs (memory {args.settle:g} s after first paint,"
          f" idle over {args.idle:g} s{surf_mode})")
    peers = names[1:]
    header = "".join(f"{n:>10}" for n in names) + "".join(f"{'/' + p:>10}" for p in peers)
    print(f"{'':24}{header}")
    rows = [("spawn -> mapped (ms)", "mapped", 1), ("spawn -> paint (ms)", "paint", 1),
            ("spawn -> FCP (ms)", "fcp", 1), ("CPU to paint (ms)", "cpu_paint", 1),
            ("  of it UI process (ms)", "cpu_ui", 1),
            ("RSS (MiB)", "rss", 1024), ("PSS (MiB)", "pss", 1024), ("USS (MiB)", "uss", 1024),
            ("idle CPU (ms)", "idle_cpu", 1), ("idle wake-ups (/s)", "wakeups", 1),
            ("processes", "procs", 1), ("threads", "threads", 1),
            ("read (MiB)", "read", 1 << 20)]
    medians = {}
    for label, key, scale in rows:
        line = f"{label:24}"
        for name in names:
            values = [r[key] for r in results[name] if r[key] is not None]
            medians[(name, key)] = statistics.median(values) / scale if values else None
            value = medians[(name, key)]
            line += f"{value:10.1f}" if value is not None else f"{'-':>10}"
        for peer in peers:
            a, b = medians[("corvane", key)], medians[(peer, key)]
            line += f"{a / b:10.2f}" if a is not None and b else f"{'-':>10}"
        print(line)

    print("\nwhere the memory is, once settled (median PSS in MiB: heap and other anonymous"
          " / files, mostly libraries / shared memory; and CPU ms since start):")
    for name in names:
        kinds = {}
        for r in results[name]:
            for kind, values in r["split"].items():
                kinds.setdefault(kind, []).append(values)
        parts = []
        for kind, rows_ in kinds.items():
            anon, files, shmem, cpu = (statistics.median(v[i] for v in rows_) for i in range(4))
            parts.append(f"{kind[:15]} {anon / 1024:.1f}/{files / 1024:.1f}/{shmem / 1024:.1f}"
                         f" {cpu:.0f} ms")
        print(f"  {name:9} " + "; ".join(parts))

    if args.idle > 0:
        print("\nthreads waking most while idle (last run):")
        for name in names:
            if results[name]:
                print(f"  {name:9} " + ", ".join(results[name][-1]["busiest"]))

    every = [r for runs in results.values() for r in runs]
    load = statistics.median(r["load"] for r in every)
    busy = statistics.median(r["busy"] for r in every)
    print(f"\nload: 1-min load average median {load:.1f} on {NCPU} cores, machine busy"
          f" {busy:.0%} during the runs (median)", end="")
    pinned = [r["pinned_idle"] for r in every if r["pinned_idle"] is not None]
    if pinned:
        print(f"; the {args.cores} pinned cores were idle {statistics.median(pinned):.0%}"
              " of the time (median)", end="")
    print()
    if load > NCPU / 2 or busy > 0.5:
        print("WARNING: the machine is busy; wall times are inflated and noisy. Trust the"
              " ratios of interleaved runs and the CPU counters more than the milliseconds.")

    def ratio(key, peer):
        a, b = medians.get(("corvane", key)), medians.get((peer, key))
        return a / b if a is not None and b else None

    goals = [("paint", "chromium", 0.8), ("paint", "surf", 0.8), ("fcp", "chromium", 0.8),
             ("fcp", "surf", 0.8), ("mapped", "surf", 1.0), ("pss", "chromium", 0.35),
             ("pss", "surf", 0.9), ("idle_cpu", "surf", 1.0)]
    print("\ngoals (corvane / peer):")
    for key, peer, limit in goals:
        value = ratio(key, peer)
        if value is not None:
            verdict = "met" if value <= limit else "not met"
            print(f"  {key:9} <= {limit:4} x {peer:9} {value:5.2f}  {verdict}")


if __name__ == "__main__":
    main()
