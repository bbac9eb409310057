"""The web content process runs in bubblewrap's namespaces while the app keeps working
(page, bridge, fonts); where the namespaces cannot be made, the app still starts,
unsandboxed, and says why on stderr. Runs the released page in corvane_driven."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from corvane_e2e import App, Display, start_for_class, wait_until

EXE = os.environ["CORVANE_EXE"]
BWRAP = "/usr/bin/bwrap"
SANDBOX_OFF = "Corvane: the web content sandbox is off: "


def descendants(pid):
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat_line = (entry / "stat").read_text()
            except OSError:
                continue
            parent = int(stat_line[stat_line.rindex(")") + 2:].split()[1])
            children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(pid):
    def comm(p):
        try:
            return Path(f"/proc/{p}/comm").read_text().strip()
        except OSError:
            return ""

    return [p for p in descendants(pid) if comm(p).startswith("WebKitWebProces")]


def namespaces(pid):
    return {kind: os.readlink(f"/proc/{pid}/ns/{kind}") for kind in ("user", "pid", "net", "mnt", "ipc", "uts")}


def page_works(test, app):
    """The page rendered the running version through the bridge and loaded its fonts."""
    app.wait_page()
    test.assertEqual(app.invoke("get_app_metadata")[0], "ok")
    test.assertTrue(wait_until(lambda: "0.1.0" in app.script("return document.body.innerText;"), 10))
    fonts = app.script_async(
        """
        const done = arguments[0];
        Promise.all(['400 16px Inter', '600 16px "Plus Jakarta Sans"', '400 16px "JetBrains Mono"']
          .map((font) => document.fonts.load(font, 'Corvane')))
          .then((sets) => done(sets.map((faces) => faces.filter((f) => f.status === 'loaded').length)),
                (error) => done(String(error)));
        """
    )
    test.assertIsInstance(fonts, list, fonts)
    test.assertTrue(all(count > 0 for count in fonts), fonts)


def sandbox_runs_here():
    """Whether bubblewrap can make the namespaces here at all (a container may forbid them)."""
    if not os.access(BWRAP, os.X_OK):
        return False
    args = [BWRAP, "--unshare-pid", "--unshare-net", "--ro-bind", "/", "/", "--proc", "/proc", "true"]
    return subprocess.run(args, capture_output=True, timeout=10).returncode == 0


@unittest.skipUnless(sandbox_runs_here(), "bubblewrap cannot make namespaces on this machine")
class Sandboxed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.app.wait_page()

    def test_web_process_has_namespaces_of_its_own(self):
        processes = wait_until(lambda: web_processes(self.app.pid), 10)
        self.assertTrue(processes, "no web process under the app")
        app_ns = namespaces(self.app.pid)
        kinds = ["pid", "net", "mnt", "uts"]  # WebKit keeps the IPC namespace (X shared memory)
        # bubblewrap makes a user namespace where it needs one to get its rights,
        # so not when it runs as root.
        if os.geteuid() != 0:
            kinds.append("user")
        for pid in processes:
            web_ns = namespaces(pid)
            for kind in kinds:
                with self.subTest(pid=pid, namespace=kind):
                    self.assertNotEqual(web_ns[kind], app_ns[kind])
        self.app._collect()
        self.assertNotIn(SANDBOX_OFF, self.app.stderr)

    def test_page_bridge_and_fonts_work(self):
        page_works(self, self.app)


class WithoutNamespaces(unittest.TestCase):
    """The app inside a user namespace that may not make further ones, as in a
    locked-down container: bubblewrap cannot run there."""

    def test_app_starts_without_the_sandbox_and_says_why(self):
        if not os.access(BWRAP, os.X_OK):
            self.skipTest("bubblewrap is not installed")
        display = Display()
        self.addCleanup(display.stop)
        folder = tempfile.mkdtemp(prefix="corvane-nons-")
        self.addCleanup(shutil.rmtree, folder, True)
        wrapper = Path(folder, "corvane-in-a-box")
        wrapper.write_text(
            "#!/bin/sh\n"
            f'exec {BWRAP} --unshare-user --disable-userns --uid 1000 --die-with-parent --dev-bind / / "$CORVANE_INNER"\n'
        )
        wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
        app = App(str(wrapper), display, env={"CORVANE_INNER": EXE})
        self.addCleanup(app.__exit__, None, None, None)
        page_works(self, app)
        processes = web_processes(app.pid)
        self.assertTrue(processes)
        name = Path(EXE).name[:15]
        inner = [p for p in descendants(app.pid) if Path(f"/proc/{p}/comm").read_text().strip() == name]
        self.assertEqual(len(inner), 1)
        for pid in processes:
            # The same namespaces as the app that started it.
            self.assertEqual(namespaces(pid), namespaces(inner[0]))
        app.stop()
        self.assertIn(SANDBOX_OFF + "bubblewrap cannot make the namespaces here: ", app.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
