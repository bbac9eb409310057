#!/usr/bin/env python3
"""Update staging and install-and-restart through the updater's real code path
(update_driver), with real curl against a loopback HTTP server and minisign key pairs
made here.

    update_test.py <update_driver> <update_test_installer>
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

DRIVER = INSTALLER = None
ANNOUNCEMENT = "Notlar: çğış / \"yeni\""
UPDATE_READY = "corvane://update-ready"


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.files = {}
        self.delays = {}
        self.hits = {}
        self.lock = threading.Lock()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with self.server.lock:
            self.server.hits[path] = self.server.hits.get(path, 0) + 1
        body = self.server.files.get(path)
        if body is None:
            self.send_error(404)
            return
        time.sleep(self.server.delays.get(path, 0))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Updates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Under the build tree rather than /tmp: the staged installer is executed.
        cls.tmp = tempfile.mkdtemp(prefix="update-test-", dir=os.getcwd())
        cls.minisign("-G", "-W", "-p", "key.pub", "-s", "key.sec")
        cls.minisign("-G", "-W", "-p", "other.pub", "-s", "other.sec")
        with open(INSTALLER, "rb") as f:
            cls.elf = f.read().ljust(300_000, b"\0")
        cls.server = Server()
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.case = 0

        flipped = bytearray(cls.elf)
        flipped[200_000] ^= 1
        edited = cls.sign(cls.elf, "3.0.6").replace(
            "trusted comment: version:3.0.6", "trusted comment: version:3.0.7")
        # path: (body, signature text or None)
        for path, body, signature in [
            ("/good/setup", cls.elf, cls.sign(cls.elf, "1.4.0-beta+2")),
            ("/exact/setup", cls.elf[:262_144], cls.sign(cls.elf[:262_144], "3.0.0")),
            ("/short/setup", cls.elf[:262_143], cls.sign(cls.elf[:262_143], "3.0.1")),
            ("/mz/setup", b"MZ" + cls.elf[2:], cls.sign(b"MZ" + cls.elf[2:], "3.0.2")),
            ("/unsigned/setup", cls.elf, None),
            ("/otherkey/setup", cls.elf, cls.sign(cls.elf, "3.0.4", key="other")),
            ("/flipped/setup", bytes(flipped), cls.sign(cls.elf, "3.0.5")),
            ("/comment/setup", cls.elf, edited),
            ("/mismatch/setup", cls.elf, cls.sign(cls.elf, "3.0.8")),
            ("/slow/setup", cls.elf, cls.sign(cls.elf, "2.0.0")),
            ("/apply/setup", cls.elf, cls.sign(cls.elf, "5.0.0")),
        ]:
            cls.server.files[path] = body
            if signature is not None:
                cls.server.files[path + ".minisig"] = signature.encode()
        cls.server.delays["/slow/setup"] = 1.5

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def minisign(cls, *args):
        subprocess.run(["minisign", *args], cwd=cls.tmp, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    @classmethod
    def sign(cls, data, version, key="key"):
        path = os.path.join(cls.tmp, "to-sign")
        with open(path, "wb") as f:
            f.write(data)
        cls.minisign("-S", "-s", key + ".sec", "-m", "to-sign", "-t", "version:" + version)
        with open(path + ".minisig", encoding="utf-8") as f:
            return f.read()

    def fresh(self):
        """A fresh LOCALAPPDATA and marker folder for one scenario."""
        Updates.case += 1
        root = os.path.join(self.tmp, f"case{Updates.case}")
        os.makedirs(os.path.join(root, "markers"))
        return root

    def driver(self, root, *args, key=True, wait=True):
        env = dict(os.environ, LOCALAPPDATA=os.path.join(root, "appdata"), HOME=root,
                   UPDATE_TEST_MARKERS=os.path.join(root, "markers"))
        command = [DRIVER, os.path.join(self.tmp, "key.pub") if key else "-", *args]
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, text=True)
        if not wait:
            return process
        out, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0)
        return out

    @staticmethod
    def events(out):
        lines = [line.split(" ", 1) for line in out.splitlines() if line]
        return [(event, json.loads(payload)) for event, payload in lines]

    @staticmethod
    def updates(root):
        return os.path.join(root, "appdata", "Corvane", "updates")

    def listing(self, root):
        return sorted(os.listdir(self.updates(root)))

    def test_a_signed_installer_is_staged_recorded_and_announced(self):
        root = self.fresh()
        out = self.driver(root, "stage", "1.4.0-beta+2", self.server.url("/good/setup"), ANNOUNCEMENT)
        installer = os.path.join(self.updates(root), "Corvane-1.4.0-beta2-setup")
        record = {"version": "1.4.0-beta+2", "installer_path": installer,
                  "announcement": ANNOUNCEMENT}
        self.assertEqual(self.events(out), [(UPDATE_READY, record)])
        self.assertEqual(self.listing(root), ["Corvane-1.4.0-beta2-setup",
                                              "Corvane-1.4.0-beta2-setup.minisig",
                                              "pending_update.json"])
        with open(installer, "rb") as f:
            self.assertEqual(f.read(), self.elf)
        self.assertEqual(os.stat(installer).st_mode & 0o777, 0o755)
        with open(os.path.join(self.updates(root), "pending_update.json"), "rb") as f:
            self.assertEqual(f.read(), json.dumps(record, ensure_ascii=False,
                                                  separators=(",", ":")).encode())
        self.assertEqual(self.driver(root, "load"),
                         json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n")

        # Asked again: the stored record at once (its announcement), no download.
        hits = dict(self.server.hits)
        out = self.driver(root, "stage", "1.4.0-beta+2", self.server.url("/good/setup"), "other")
        self.assertEqual(self.events(out), [(UPDATE_READY, record)])
        self.assertEqual(self.server.hits, hits)

        # Exactly 262,144 bytes is enough.
        out = self.driver(root, "stage", "3.0.0", self.server.url("/exact/setup"), "")
        self.assertEqual(len(self.events(out)), 1)
        self.assertIn("Corvane-3.0.0-setup", self.listing(root))

        # The record cannot be written (a folder is in its place): still announced.
        root = self.fresh()
        os.makedirs(os.path.join(self.updates(root), "pending_update.json"))
        out = self.driver(root, "stage", "3.0.0", self.server.url("/exact/setup"), "")
        self.assertEqual(len(self.events(out)), 1)
        self.assertIn("Corvane-3.0.0-setup", self.listing(root))
        self.assertEqual(self.driver(root, "load"), "null\n")

    def test_failed_checks_stage_nothing_and_leave_nothing(self):
        cases = [
            ("one byte too short", "3.0.1", "/short/setup"),
            ("not an ELF file", "3.0.2", "/mz/setup"),
            ("HTTP 404", "3.0.3", "/missing/setup"),
            ("no signature published", "3.0.4", "/unsigned/setup"),
            ("signed by another key", "3.0.4", "/otherkey/setup"),
            ("a flipped byte", "3.0.5", "/flipped/setup"),
            ("an edited trusted comment", "3.0.7", "/comment/setup"),
            ("signed for another version", "3.0.9", "/mismatch/setup"),
        ]
        for what, version, path in cases:
            with self.subTest(what):
                root = self.fresh()
                out = self.driver(root, "stage", version, self.server.url(path), "x")
                self.assertEqual(out, "")
                self.assertEqual(self.listing(root), [])
        with self.subTest("the scheme alone"):
            root = self.fresh()
            self.assertEqual(self.driver(root, "stage", "3.1.0", "http://", "x"), "")
            self.assertEqual(self.listing(root), [])

    def test_requests_that_download_nothing(self):
        hits = dict(self.server.hits)
        root = self.fresh()
        self.assertEqual(self.driver(root, "stage", "1.4.0", "HTTPS://127.0.0.1/good/setup", "x"), "")
        self.assertFalse(os.path.exists(os.path.join(root, "appdata")))
        self.assertEqual(self.driver(root, "stage", "çğ ", self.server.url("/good/setup"), "x"), "")
        self.assertEqual(self.listing(root), [])
        root = self.fresh()
        self.assertEqual(self.driver(root, "stage", "1.4.0-beta+2",
                                     self.server.url("/good/setup"), "x", key=False), "")
        self.assertEqual(self.listing(root), [])
        self.assertEqual(self.server.hits, hits)

    def test_concurrent_requests_for_one_version_download_once(self):
        url = self.server.url("/slow/setup")
        before = self.server.hits.get("/slow/setup", 0)
        # Within one instance (the claim is named by the sanitised version): the second
        # waits, then announces what the first staged.
        root = self.fresh()
        out = self.driver(root, "stage", "2.0.0", url, "a", "2.0.0", url, "b")
        self.assertEqual([e["announcement"] for _, e in self.events(out)], ["a", "a"])
        self.assertEqual(self.server.hits["/slow/setup"], before + 1)
        # Across two instances sharing one folder.
        root = self.fresh()
        first = self.driver(root, "stage", "2.0.0", url, "a", wait=False)
        time.sleep(0.5)
        second = self.driver(root, "stage", "2.0.0", url, "b", wait=False)
        outs = [p.communicate(timeout=60)[0] for p in (first, second)]
        self.assertEqual([e["announcement"] for o in outs for _, e in self.events(o)], ["a", "a"])
        self.assertEqual(self.server.hits["/slow/setup"], before + 2)
        self.assertEqual(self.listing(root), ["Corvane-2.0.0-setup", "Corvane-2.0.0-setup.minisig",
                                              "pending_update.json"])

    def wait_for(self, path, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(path):
                return True
            time.sleep(0.05)
        return os.path.exists(path)

    def stage_for_apply(self):
        root = self.fresh()
        out = self.driver(root, "stage", "5.0.0", self.server.url("/apply/setup"), "x")
        self.assertEqual(len(self.events(out)), 1)
        return root, os.path.join(self.updates(root), "Corvane-5.0.0-setup")

    def test_apply_runs_the_installer_and_relaunches(self):
        root, installer = self.stage_for_apply()
        self.assertEqual(self.driver(root, "apply"), "")  # the process ended without answering
        markers = os.path.join(root, "markers")
        self.assertTrue(self.wait_for(os.path.join(markers, "relaunched"), 15))
        with open(os.path.join(markers, "installer.args")) as f:
            self.assertEqual(f.read(), "/S\n")
        self.assertEqual(self.listing(root), ["Corvane-5.0.0-setup", "Corvane-5.0.0-setup.minisig"])

    def test_apply_refuses_without_a_verified_staged_installer(self):
        nothing = self.fresh()
        self.assertEqual(self.driver(nothing, "apply"), "false\n")

        altered, installer = self.stage_for_apply()
        with open(installer, "ab") as f:
            f.write(b"\0")
        self.assertEqual(self.driver(altered, "apply"), "error: Güncelleme doğrulanamadı.\n")
        self.assertNotIn("pending_update.json", self.listing(altered))

        keyless, _ = self.stage_for_apply()
        self.assertEqual(self.driver(keyless, "apply", key=False),
                         "error: Güncelleme doğrulanamadı.\n")

        time.sleep(1.5)  # the install chain would have run by now
        for root in (nothing, altered, keyless):
            self.assertEqual(os.listdir(os.path.join(root, "markers")), [])


if __name__ == "__main__":
    DRIVER, INSTALLER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
