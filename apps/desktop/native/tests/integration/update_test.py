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
import signal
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
        self.hostile = {}
        self.stop = threading.Event()
        self.hits = {}
        self.lock = threading.Lock()

    def url(self, path):
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        with self.server.lock:
            self.server.hits[path] = self.server.hits.get(path, 0) + 1
        body = self.server.files.get(path)
        if body is None:
            self.send_error(404)
            return
        time.sleep(self.server.delays.get(path, 0))
        hostile = self.server.hostile.get(path)
        try:
            if hostile:
                self.send_hostile(hostile, body)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except OSError:
            pass  # the client gave up, as it should

    def send_hostile(self, kind, body):
        """What a hostile server sends: bodies without end, lengths that lie, a stall."""
        if kind == "chunked":
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        if kind == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif kind == "huge":
            self.send_header("Content-Length", str(10**12))
        elif kind == "short-lie":
            self.send_header("Content-Length", "1000")
        elif kind == "long-lie":
            self.send_header("Content-Length", str(len(body) + 1000))
        self.end_headers()
        if kind == "long-lie":
            self.wfile.write(body)
            return
        if kind == "stall":
            self.wfile.write(body[:1000])
            self.wfile.flush()
            self.server.stop.wait()
            return
        block = body[:65536]
        while not self.server.stop.is_set():
            if kind == "chunked":
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            else:
                self.wfile.write(block)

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
            ("/glob[1-3]{a,b}/setup", cls.elf, cls.sign(cls.elf, "6.0.0")),
            ("/over/setup", cls.elf + b"\0", cls.sign(cls.elf + b"\0", "4.0.0")),
            ("/bigsig/setup", cls.elf, "x" * 65536),
            ("/seven/setup", cls.elf, cls.sign(cls.elf, "7.0.0")),
        ] + [(f"/{kind}/setup", cls.elf, None)
             for kind in ("endless", "chunked", "huge", "short-lie", "long-lie", "stall")]:
            cls.server.files[path] = body
            if signature is not None:
                cls.server.files[path + ".minisig"] = signature.encode()
        cls.server.delays["/slow/setup"] = 1.5
        for kind in ("endless", "chunked", "huge", "short-lie", "long-lie", "stall"):
            cls.server.hostile[f"/{kind}/setup"] = kind
            cls.server.files[f"/{kind}/setup.minisig"] = cls.sign(cls.elf, "4.0.0").encode()
        cls.server.hostile["/bigsig/setup.minisig"] = "endless"

    @classmethod
    def tearDownClass(cls):
        cls.server.stop.set()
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

    def driver(self, root, *args, key=True, wait=True, appdata=None):
        # The installer size limit is the size of the good installer, 300,000 bytes.
        env = dict(os.environb)
        env.update({b"LOCALAPPDATA": appdata or os.fsencode(os.path.join(root, "appdata")),
                    b"HOME": os.fsencode(root), b"UPDATE_TEST_CAP": b"300000",
                    b"UPDATE_TEST_MARKERS": os.fsencode(os.path.join(root, "markers"))})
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
        self.assertEqual(os.stat(self.updates(root)).st_mode & 0o777, 0o700)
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

    def test_hostile_servers_stage_nothing_and_leave_nothing(self):
        # The installer may not pass the size limit (here 300,000 bytes), the signature
        # not 4 KiB, whatever the server announces or keeps sending.
        cases = [
            ("a body without end", "/endless/setup"),
            ("a chunked body without end", "/chunked/setup"),
            ("a length far past the limit", "/huge/setup"),
            ("one byte past the limit", "/over/setup"),
            ("a length shorter than the body", "/short-lie/setup"),
            ("a length longer than the body", "/long-lie/setup"),
            ("a signature without end", "/bigsig/setup"),
        ]
        for what, path in cases:
            with self.subTest(what):
                root = self.fresh()
                out = self.driver(root, "stage", "4.0.0", self.server.url(path), "x")
                self.assertEqual(out, "")
                self.assertEqual(self.listing(root), [])

    def test_the_address_is_fetched_as_written(self):
        # No globbing: "[1-3]" and "{a,b}" are one address, fetched once.
        root = self.fresh()
        path = "/glob[1-3]{a,b}/setup"
        out = self.driver(root, "stage", "6.0.0", self.server.url(path), "x")
        self.assertEqual(len(self.events(out)), 1)
        self.assertEqual((self.server.hits.get(path), self.server.hits.get(path + ".minisig")),
                         (1, 1))
        self.assertFalse([p for p in self.server.hits if p.startswith("/glob") and "[" not in p])

    def curl_processes(self, url):
        """Ids of the living curl processes fetching `url`."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                with open(f"/proc/{pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if args[0].endswith(b"curl") and url.encode() in args and state != "Z":
                found.append(int(pid))
        return found

    def test_curl_ends_with_the_app_and_the_next_instance_downloads(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                root = self.fresh()
                url = self.server.url("/stall/setup") + f"?{sig.name}"
                hits = self.server.hits.get("/stall/setup", 0)
                first = self.driver(root, "stage", "7.0.0", url, "x", wait=False)
                # Mid-transfer: the server has the request and sent part of the body.
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and self.server.hits.get("/stall/setup", 0) == hits:
                    time.sleep(0.05)
                time.sleep(0.2)
                self.assertEqual(len(self.curl_processes(url)), 1)
                first.send_signal(sig)
                first.communicate(timeout=30)
                deadline = time.monotonic() + 10
                while self.curl_processes(url) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(self.curl_processes(url), [])
                # The claim went with it: a new instance downloads the version.
                out = self.driver(root, "stage", "7.0.0", self.server.url("/seven/setup"), "y")
                self.assertEqual([e["version"] for _, e in self.events(out)], ["7.0.0"])
                self.assertEqual(self.listing(root), ["Corvane-7.0.0-setup",
                                                      "Corvane-7.0.0-setup.minisig",
                                                      "pending_update.json"])

    def test_a_near_duplicate_request_does_not_starve_the_right_one(self):
        # "2.0.0+" shares the files of "2.0.0" but fails its check (signed for 2.0.0);
        # the request for 2.0.0 waits for it and then stages.
        root = self.fresh()
        url = self.server.url("/slow/setup")
        out = self.driver(root, "stage", "2.0.0+", url, "a", "2.0.0", url, "b")
        self.assertEqual([e["version"] for _, e in self.events(out)], ["2.0.0"])
        self.assertIn("Corvane-2.0.0-setup", self.listing(root))

    def test_planted_links_and_foreign_files_are_left_alone(self):
        # name planted in the updates folder, events expected
        cases = [
            ("Corvane-7.0.0.part", 0),
            ("Corvane-7.0.0.part.minisig", 0),
            ("Corvane-7.0.0.part.lock", 0),
            ("Corvane-7.0.0-setup", 0),
            ("pending_update.json", 1),  # staged and announced, but no record written
        ]
        url = self.server.url("/seven/setup")
        for name, events in cases:
            for kind in ("link", "foreign"):
                with self.subTest(name=name, kind=kind):
                    root = self.fresh()
                    os.makedirs(self.updates(root), mode=0o700)
                    victim = os.path.join(root, "victim")
                    with open(victim, "w") as f:
                        f.write("victim")
                    planted = os.path.join(self.updates(root), name)
                    if kind == "link":
                        os.symlink(victim, planted)
                    else:
                        shutil.copy(victim, planted)
                        try:
                            os.chown(planted, 65534, 65534)
                        except PermissionError:
                            self.skipTest("needs root to make a file of another user")
                    out = self.driver(root, "stage", "7.0.0", url, "x")
                    self.assertEqual(len(self.events(out)), events)
                    with open(victim) as f:
                        self.assertEqual(f.read(), "victim")
                    st = os.lstat(planted)
                    if kind == "link":
                        self.assertEqual(os.readlink(planted), victim)
                    else:
                        self.assertEqual(st.st_uid, 65534)
        for kind in ("link", "foreign"):
            with self.subTest(folder=kind):
                root = self.fresh()
                elsewhere = os.path.join(root, "elsewhere")
                os.makedirs(elsewhere)
                os.makedirs(os.path.dirname(self.updates(root)))
                if kind == "link":
                    os.symlink(elsewhere, self.updates(root))
                else:
                    os.makedirs(self.updates(root))
                    try:
                        os.chown(self.updates(root), 65534, 65534)
                    except PermissionError:
                        self.skipTest("needs root to make a folder of another user")
                out = self.driver(root, "stage", "7.0.0", url, "x")
                self.assertEqual(out, "")
                self.assertEqual(os.listdir(elsewhere if kind == "link" else self.updates(root)),
                                 [])

    def test_a_folder_path_that_is_not_utf8(self):
        root = self.fresh()
        appdata = os.fsencode(root) + b"/caf\xe9"
        out = self.driver(root, "stage", "7.0.0", self.server.url("/seven/setup"), "x",
                          appdata=appdata)
        updates = appdata + b"/Corvane/updates"
        installer = updates + b"/Corvane-7.0.0-setup"
        [(_, record)] = self.events(out)
        self.assertEqual(record["installer_path"], installer.decode("utf-8", "replace"))
        self.assertTrue(os.path.isfile(installer))
        self.assertEqual(self.driver(root, "load", appdata=appdata).strip(),
                         json.dumps(record, ensure_ascii=False, separators=(",", ":")))
        self.assertEqual(self.driver(root, "apply", appdata=appdata), "")
        self.assertTrue(self.wait_for(os.path.join(root, "markers", "relaunched"), 15))
        self.assertEqual(sorted(os.listdir(updates)), [b"Corvane-7.0.0-setup",
                                                       b"Corvane-7.0.0-setup.minisig"])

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
        self.assertIn([e["announcement"] for _, e in self.events(out)], (["a", "a"], ["b", "b"]))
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

    def test_apply_runs_the_verified_bytes_whatever_the_path_becomes(self):
        root, installer = self.stage_for_apply()
        markers = os.path.join(root, "markers")
        process = self.driver(root, "apply", wait=False)
        process.communicate(timeout=60)
        # Swapped in during the second before the installer starts.
        swapped = os.path.join(root, "swapped")
        with open(swapped, "w") as f:
            f.write(f"#!/bin/sh\ntouch '{markers}/swapped'\n")
        os.chmod(swapped, 0o755)
        os.replace(swapped, installer)
        self.assertTrue(self.wait_for(os.path.join(markers, "relaunched"), 15))
        with open(os.path.join(markers, "installer.args")) as f:
            self.assertEqual(f.read(), "/S\n")
        self.assertFalse(os.path.exists(os.path.join(markers, "swapped")))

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
