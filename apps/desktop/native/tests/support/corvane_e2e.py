"""End-to-end test support for the Corvane executable (Python 3 standard library only).

Everything a test starts is private to it and stopped by it: its own Xvfb display,
optionally its own D-Bus session bus, temporary LOCALAPPDATA / HOME / XDG folders,
the app, and a WebKitWebDriver attached to the app's web view.

API (stable; other e2e tests rely on it):

    with Display() as display:                 # Xvfb -displayfd -noreset, 1920x1080x24
        display.name                           # ":N"
        display.env                            # {"DISPLAY": ":N"}

    with SessionBus() as bus:                  # private dbus-daemon --session
        bus.address                            # its DBUS_SESSION_BUS_ADDRESS
        bus.env

    with WindowManager(display):               # optional: a minimal ICCCM window manager
        ...                                    # (maps, honours iconic start, iconifies)

    with App(exe, display, bus=None, driver=True, env=None, home=None) as app:
        # Starts the executable itself (no arguments) on `display` with a fresh
        # temporary HOME, LOCALAPPDATA, XDG_{CONFIG,DATA,CACHE,RUNTIME}_HOME (app.home,
        # app.local_app_data, app.config_home ...); `env` adds or overrides variables
        # (a value of None removes one). With driver=True it allows automation and
        # attaches WebKitWebDriver, so page scripts can run:
        app.window()                           # X window id of the main window (waits)
        app.wait_page(timeout=20)              # document ready and the page API present
        app.script("return document.title")    # synchronous script in the page
        app.invoke("get_app_metadata", {})     # -> ("ok", value) or ("error", text)
        app.script_async("const done = arguments[arguments.length-1]; ...")
        app.frame(0) / app.frame(None)         # later scripts run in child frame 0 / the top page
        app.wait_exit(timeout=10)              # the process's exit code (signals: -N)
        app.running()                          # still alive?
        app.stdout / app.stderr                # output so far, after exit or stop()
        app.stop()                             # SIGTERM/SIGKILL app, end driver session

    X helpers (each takes the Display): find_windows(display, pid=None, name=None),
    geometry(display, wid) -> dict(x, y, width, height, map_state),
    title(display, wid), has_property(display, wid, "_NET_WM_ICON"),
    is_viewable(display, wid), resize(display, wid, w, h),
    request_close(display, wid)   (WM_DELETE_WINDOW, as a window manager's close button),
    minimize(display, wid)        (ICCCM WM_CHANGE_STATE; needs the WindowManager),
    wm_state(display, wid) -> "Normal" | "Iconic" | None,
    screenshot(display, path).

    wait_until(predicate, timeout, interval=0.05) -> the predicate's truthy value or None.

    start_for_class(cls, exe, **app_options)   # in setUpClass: cls.display, cls.app, cls.wid,
                                               # stopped when the class is done

Paths: CORVANE_E2E_XCLOSE, CORVANE_E2E_WM and CORVANE_E2E_DRAG name the
WM_DELETE_WINDOW tool, the window manager and the drag source (built from
tests/support/xclose.c, miniwm.c and dragsource.c); the ctest definitions of
corvane_add_e2e_test set them. Only test programs accept a driver: CORVANE_EXE is
the released page built with automation (corvane_driven), CORVANE_E2E_EXE the test
web folder (corvane_e2e), CORVANE_RELEASE_EXE the released program itself.
"""

from __future__ import annotations

import ctypes
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

WEBDRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"


def wait_until(predicate, timeout, interval=0.05):
    """Polls `predicate` until it returns something truthy or `timeout` seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def _die_with_parent():
    """In the child before exec: ends it with SIGTERM when the test process dies, so
    a killed test leaves no server behind."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _remove_tree(path):
    """Removes `path`; answers whether something is left."""
    shutil.rmtree(path, ignore_errors=True)
    return os.path.exists(path)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _stop_process(proc, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class _Service:
    """A helper process of a test: stopped by stop() or when its `with` block ends."""

    proc = None

    def stop(self):
        _stop_process(self.proc)
        if self.proc is not None and self.proc.stdout:
            self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Display(_Service):
    """A private Xvfb server, ready when the constructor returns."""

    def __init__(self, size="1920x1080x24"):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-noreset", "-nolisten", "tcp"],
            pass_fds=(write_fd,),
            preexec_fn=_die_with_parent,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env = {"DISPLAY": self.name}


class SessionBus(_Service):
    """A private D-Bus session bus."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            preexec_fn=_die_with_parent,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}


class WindowManager(_Service):
    """A minimal ICCCM window manager on `display` (tests/support/miniwm.c)."""

    def __init__(self, display):
        tool = os.environ.get("CORVANE_E2E_WM", "corvane_miniwm")
        self.proc = subprocess.Popen(
            [tool],
            env=dict(os.environ, **display.env),
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent,
        )
        if self.proc.stdout.readline().strip() != b"ready":
            self.stop()
            raise RuntimeError("the window manager did not start")


# ---- X helpers ---------------------------------------------------------------


def start_for_class(cls, exe, **app_options):
    """Starts a private display and the app on it for a TestCase class (from
    setUpClass); both stop when the class is done. Sets cls.display, cls.app and
    cls.wid (the main window, once it exists)."""
    cls.display = Display()
    cls.addClassCleanup(cls.display.stop)
    cls.app = App(exe, cls.display, **app_options)
    cls.addClassCleanup(cls.app.__exit__, None, None, None)
    cls.wid = cls.app.window()


def _x(display, *argv, check=True):
    env = dict(os.environ, **display.env)
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=10)
    if check and result.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {result.stderr.strip()}")
    return result


def find_windows(display, pid=None, name=None):
    """X window ids of mapped top-level windows, by _NET_WM_PID and/or title regex."""
    argv = ["xdotool", "search", "--onlyvisible"]
    if pid is not None:
        argv += ["--pid", str(pid)]
    if name is not None:
        argv += ["--name", name]
    elif pid is None:
        argv += ["--name", "."]
    result = _x(display, *argv, check=False)
    return [int(line) for line in result.stdout.split()]


def geometry(display, wid):
    out = _x(display, "xwininfo", "-id", str(wid)).stdout
    info = {}
    for line in out.splitlines():
        line = line.strip()
        for key, field in (
            ("Absolute upper-left X:", "x"),
            ("Absolute upper-left Y:", "y"),
            ("Width:", "width"),
            ("Height:", "height"),
        ):
            if line.startswith(key):
                info[field] = int(line[len(key):].strip())
        if line.startswith("Map State:"):
            info["map_state"] = line.split(":", 1)[1].strip()
    return info


def is_viewable(display, wid):
    try:
        return geometry(display, wid).get("map_state") == "IsViewable"
    except RuntimeError:
        return False


def title(display, wid):
    out = _x(display, "xprop", "-id", str(wid), "_NET_WM_NAME").stdout
    if "=" not in out:
        return None
    return json.loads(out.split("=", 1)[1].strip())


def has_property(display, wid, name):
    out = _x(display, "xprop", "-id", str(wid), name, check=False).stdout
    return "=" in out and "not found" not in out


def resize(display, wid, width, height):
    _x(display, "xdotool", "windowsize", str(wid), str(width), str(height))


def request_close(display, wid):
    tool = os.environ.get("CORVANE_E2E_XCLOSE", "corvane_xclose")
    _x(display, tool, str(wid))


def minimize(display, wid):
    _x(display, "xdotool", "windowminimize", str(wid))


def wm_state(display, wid):
    out = _x(display, "xprop", "-id", str(wid), "WM_STATE", check=False).stdout
    for line in out.splitlines():
        if "window state:" in line:
            return line.split(":", 1)[1].strip()
    return None


def screenshot(display, path, wid=None):
    _x(display, "import", "-window", str(wid) if wid else "root", str(path))


# ---- WebDriver ---------------------------------------------------------------


class WebDriverError(RuntimeError):
    pass


class _Driver:
    """WebKitWebDriver attached to a running app through its inspector server."""

    def __init__(self, inspector_port, display):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [WEBDRIVER, f"--port={self.port}", f"--target=127.0.0.1:{inspector_port}"],
            env=dict(os.environ, **display.env),
            preexec_fn=_die_with_parent,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.base = f"http://127.0.0.1:{self.port}"
        if not wait_until(self._ready, 10):
            self.close()
            raise WebDriverError("WebKitWebDriver did not start")
        caps = {"capabilities": {"alwaysMatch": {}}}
        self.session = None
        deadline = time.monotonic() + 20
        while True:
            try:
                self.session = self._request("POST", "/session", caps)["sessionId"]
                break
            except WebDriverError:
                if time.monotonic() > deadline:
                    self.close()
                    raise
                time.sleep(0.2)

    def _ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1) as reply:
                return reply.status == 200
        except (urllib.error.URLError, OSError):
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(
            self.base + path, data=data, method=method, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.loads(reply.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            try:
                value = json.loads(error.read()).get("value", {})
            except ValueError:
                value = {}
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None
        except (urllib.error.URLError, OSError) as error:
            raise WebDriverError(str(error)) from None

    def execute(self, script, args=(), timeout=30):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, args=(), timeout=30):
        return self._request(
            "POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)}, timeout
        )

    def close(self):
        if getattr(self, "session", None):
            try:
                self._request("DELETE", f"/session/{self.session}", timeout=5)
            except WebDriverError:
                pass
            self.session = None
        _stop_process(self.proc)


# ---- the app -------------------------------------------------------------------


class App:
    """The executable under test, started by the test itself (so its exit code is known)."""

    def __init__(self, exe, display, bus=None, driver=True, env=None, home=None):
        self.exe = str(exe)
        self.display = display
        self._tmp = tempfile.TemporaryDirectory(prefix="corvane-e2e-", ignore_cleanup_errors=True)
        root = home or self._tmp.name
        self.home = os.path.join(root, "home")
        self.local_app_data = os.path.join(root, "localappdata")
        self.config_home = os.path.join(root, "config")
        self.data_home = os.path.join(root, "data")
        self.cache_home = os.path.join(root, "cache")
        self.runtime_dir = os.path.join(root, "runtime")
        for path in (self.home, self.local_app_data, self.config_home, self.data_home, self.cache_home, self.runtime_dir):
            os.makedirs(path, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        full = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_INSPECTOR_SERVER"):
            full.pop(name, None)
        full.update(display.env)
        full.update(
            HOME=self.home,
            LOCALAPPDATA=self.local_app_data,
            XDG_CONFIG_HOME=self.config_home,
            XDG_DATA_HOME=self.data_home,
            XDG_CACHE_HOME=self.cache_home,
            XDG_RUNTIME_DIR=self.runtime_dir,
            GDK_BACKEND="x11",
            NO_AT_BRIDGE="1",
        )
        if bus is not None:
            full.update(bus.env)
        self.inspector_port = None
        if driver:
            self.inspector_port = free_port()
            full["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        for key, value in (env or {}).items():
            if value is None:
                full.pop(key, None)
            else:
                full[key] = value
        self._out = open(os.path.join(self._tmp.name, "stdout"), "w+b")
        self._err = open(os.path.join(self._tmp.name, "stderr"), "w+b")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [self.exe], env=full, stdout=self._out, stderr=self._err, cwd=self.home, preexec_fn=_die_with_parent
        )
        self.pid = self.proc.pid
        self._driver = None
        self._wid = None
        self.stdout = ""
        self.stderr = ""

    # -- process --
    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=10):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self._collect()
        return code

    def _collect(self):
        for handle, attr in ((self._out, "stdout"), (self._err, "stderr")):
            handle.flush()
            handle.seek(0)
            setattr(self, attr, handle.read().decode(errors="replace"))

    def stop(self):
        if self._driver:
            self._driver.close()
            self._driver = None
        _stop_process(self.proc)
        self._collect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self._out.close()
        self._err.close()
        # WebKit's helper processes may still be writing their caches for a moment.
        wait_until(lambda: not _remove_tree(self._tmp.name), 3, 0.1)
        self._tmp.cleanup()

    # -- window --
    def window(self, timeout=20):
        """The X id of the app's main window; waits for it to be mapped."""
        if self._wid is None:
            found = wait_until(lambda: find_windows(self.display, pid=self.pid), timeout, 0.1)
            if not found:
                raise RuntimeError("the app's window did not appear" + self._why())
            self._wid = found[0]
        return self._wid

    def _why(self):
        if self.running():
            return ""
        self._collect()
        return f" (exited with {self.proc.returncode}: {self.stderr.strip()})"

    # -- page --
    def driver(self):
        if self._driver is None:
            if self.inspector_port is None:
                raise RuntimeError("this App was started without driver=True")
            self._driver = _Driver(self.inspector_port, self.display)
        return self._driver

    def script(self, source, *args):
        return self.driver().execute(source, args)

    def script_async(self, source, *args, timeout=30):
        return self.driver().execute_async(source, args, timeout=timeout)

    def frame(self, index):
        """Runs later scripts in child frame `index` of the current one; None: the top page."""
        driver = self.driver()
        driver._request("POST", f"/session/{driver.session}/frame", {"id": index})

    def wait_page(self, timeout=60):
        ready = "return document.readyState === 'complete' && typeof window.__corvane_host === 'object';"
        ok = wait_until(lambda: self._try_script(ready), timeout, 0.1)
        if not ok:
            raise RuntimeError("the page did not load" + self._why())

    def _try_script(self, source):
        try:
            return self.script(source)
        except WebDriverError:
            return False

    def invoke(self, command, args=None, timeout=30):
        """Calls window.__corvane_host.invoke; answers ("ok", value) or ("error", text)."""
        return tuple(
            self.script_async(
                """
                const [command, args, done] = arguments;
                window.__corvane_host.invoke(command, args).then(
                  (value) => done(["ok", value === undefined ? null : value]),
                  (error) => done(["error", error]));
                """,
                command,
                {} if args is None else args,
                timeout=timeout,
            )
        )


class LoopbackPage:
    """A loopback HTTP server that answers every GET and POST with one HTML page,
    and a path starting with /redirect with a redirect to /page. `hits` records the
    paths asked for, so a test can show that nothing reached the server."""

    def __init__(self, body: bytes):
        self.hits = []
        hits = self.hits

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                if self.path.startswith("/redirect"):
                    self.send_response(302)
                    self.send_header("Location", "/page")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
