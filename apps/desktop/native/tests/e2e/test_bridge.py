"""The page side of the real web view: the policy on served pages, the invoke bridge,
who may reach it, and host events (test web folder embedded in corvane_e2e)."""

import http.server
import os
import threading
import unittest

from corvane_e2e import start_for_class, title, wait_until, _x

EXE = os.environ["CORVANE_E2E_EXE"]

# Collects the envelopes of one event in window.received[<event>].
LISTEN = """
const [event, done] = arguments;
window.received = window.received || {};
window.received[event] = [];
window.__corvane_host.listen(event, (envelope) => window.received[event].push(envelope))
  .then((unlisten) => { window.unlisten = window.unlisten || {}; window.unlisten[event] = unlisten; done("ok"); },
        (error) => done(["error", error]));
"""


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.app.wait_page()

    def received(self, event):
        return self.app.script("return (window.received || {})[arguments[0]] || [];", event)

    def listen(self, event):
        self.assertEqual(self.app.script_async(LISTEN, event), "ok")

    def test_policy_blocks_inline_scripts_and_runs_own_scripts(self):
        state = self.app.script("return [window.sameOriginRan === true, window.inlineRan === true, window.violations];")
        self.assertEqual(state[:2], [True, False])
        self.assertTrue(any(v.startswith("script-src") for v in state[2]), state[2])

    def test_commands_answer_and_reject_with_the_hosts_texts(self):
        status, meta = self.app.invoke("get_app_metadata", {})
        self.assertEqual(status, "ok")
        self.assertEqual((meta["app_name"], meta["version"], meta["bundle_id"]), ("Corvane", "0.1.0", "com.halvoren.corvane"))
        self.assertEqual(self.app.invoke("nope", {}), ("error", "Command nope not found"))
        self.assertEqual(
            self.app.invoke("host:window|set_title", {"title": "changed"}),
            ("error", "Command host:window|set_title not allowed by ACL"),
        )
        self.assertEqual(title(self.display, self.wid), "Corvane")
        self.assertEqual(self.app.invoke("host:window|title", {}), ("ok", "Corvane"))
        # The native handler lives in the isolated world only.
        self.assertEqual(self.app.script("return typeof window.webkit;"), "undefined")

    def test_sandboxed_frame_of_our_address_reaches_nothing(self):
        # Same address, but an opaque origin: not our own content.
        self.app.frame(0)
        try:
            self.assertEqual(self.app.script("return [location.href, self.origin];"), ["corvane://localhost/frame.html", "null"])
            for command in ("get_app_metadata", "host:window|title"):
                self.assertEqual(self.app.invoke(command, {}), ("error", f"Command {command} not allowed by ACL"))
        finally:
            self.app.frame(None)

    def test_frames_of_other_origins_are_refused(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"<script>parent.postMessage({from: 'remote', host: typeof window.__corvane_host}, '*')</script>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/frame"
            self.app.script(
                "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);", url
            )
            violations = wait_until(
                lambda: [v for v in self.app.script("return window.violations;") if v.startswith("frame-src")], 5
            )
            self.assertTrue(violations)
            self.assertEqual(hits, [])
            self.assertEqual(self.app.script("return window.frameReports;"), [])
        finally:
            server.shutdown()
            server.server_close()

    def test_listen_emit_unlisten(self):
        self.listen("e2e-event")
        self.assertEqual(self.app.invoke("host:event|emit", {"event": "e2e-event", "payload": {"n": 1}}), ("ok", None))
        got = wait_until(lambda: self.received("e2e-event"), 5)
        self.assertEqual(len(got), 1)
        self.assertEqual((got[0]["event"], got[0]["payload"]), ("e2e-event", {"n": 1}))
        self.assertIsInstance(got[0]["id"], int)
        self.assertEqual(
            self.app.script_async(
                "const done = arguments[0]; window.unlisten['e2e-event']().then(() => done('ok'), done);"
            ),
            "ok",
        )
        self.app.invoke("host:event|emit", {"event": "e2e-event", "payload": {"n": 2}})
        self.app.invoke("get_app_metadata", {})  # one more round trip after the emit
        self.assertEqual(len(self.received("e2e-event")), 1)

    def test_ptt_thread_events_reach_the_page(self):
        self.listen("corvane://ptt-state")
        status, _ = self.app.invoke("configure_ptt", {"enabled": True, "keyName": "V"})
        self.assertEqual(status, "ok")
        try:
            _x(self.display, "xdotool", "keydown", "v")
            pressed = wait_until(lambda: self.received("corvane://ptt-state"), 5)
            _x(self.display, "xdotool", "keyup", "v")
            both = wait_until(lambda: (r := self.received("corvane://ptt-state")) and len(r) >= 2 and r, 5)
        finally:
            self.app.invoke("configure_ptt", {"enabled": False, "keyName": "V"})
        self.assertTrue(pressed, "no event for the key press")
        self.assertTrue(both, "no event for the key release")
        self.assertEqual([e["event"] for e in both[:2]], ["corvane://ptt-state"] * 2)
        self.assertNotEqual(both[0]["payload"], both[1]["payload"])

    def test_zz_reload_forgets_the_old_pages_listeners(self):
        self.listen("before-reload")
        self.app.script("window.oldPage = true; location.reload();")
        self.assertTrue(wait_until(lambda: self.app._try_script("return window.oldPage === undefined && !!window.__corvane_host;"), 10))
        self.app.wait_page()
        # The new page's callback numbers start again, so a stale subscription would
        # land on one of these.
        for _ in range(10):
            self.listen("after-reload")
        self.app.invoke("host:event|emit", {"event": "before-reload", "payload": 1})
        self.app.invoke("host:event|emit", {"event": "after-reload", "payload": 2})
        got = wait_until(lambda: self.received("after-reload"), 5)
        self.app.invoke("get_app_metadata", {})
        got = self.received("after-reload")
        self.assertEqual(sorted({e["event"] for e in got}), ["after-reload"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
