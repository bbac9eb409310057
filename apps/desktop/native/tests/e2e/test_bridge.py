"""The page side of the real web view: the policy on served pages, the invoke bridge,
who may reach it, and host events (test web folder embedded in corvane_e2e)."""

import os
import unittest

from corvane_e2e import LoopbackPage, WebDriverError, start_for_class, title, wait_until, _x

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
        server = LoopbackPage(
            b"<script>parent.postMessage({from: 'remote', host: typeof window.__corvane_host}, '*')</script>"
        )
        self.addCleanup(server.close)
        self.app.script(
            "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);",
            server.url + "/frame",
        )
        violations = wait_until(
            lambda: [v for v in self.app.script("return window.violations;") if v.startswith("frame-src")], 5
        )
        self.assertTrue(violations)
        self.assertEqual(server.hits, [])
        self.assertEqual(self.app.script("return window.frameReports;"), [])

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

    def raw_call(self, command, payload_text):
        """A call as the page API would send it, with a payload text of our choosing
        (the API itself always sends valid JSON)."""
        return tuple(
            self.app.script_async(
                """
                const [command, payload, done] = arguments;
                const id = 1e9 + Math.floor(Math.random() * 1e6);
                window.addEventListener("corvane:answer", (event) => {
                  const answer = JSON.parse(event.detail);
                  if (answer.id === id) done(answer.ok ? ["ok", JSON.parse(answer.value)] : ["error", answer.error]);
                });
                window.dispatchEvent(new CustomEvent("corvane:request", { detail: JSON.stringify({ id, command, payload }) }));
                """,
                command,
                payload_text,
            )
        )

    def test_names_and_string_arguments_are_read_whole(self):
        cases = [
            ("set_game_mode\u0000junk", {"enabled": True}, "Command set_game_mode\u0000junk not found"),
            ("host:window|title\u0000x", {}, "Command host:window|title\u0000x not allowed by ACL"),
            ("get_app_metadata\u0000", {}, "Command get_app_metadata\u0000 not found"),
        ]
        for command, args, text in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), ("error", text))
        # Lone surrogates, made in the page: U+FFFD in the name's text, the argument
        # texts for an argument.
        got = self.app.script_async(
            """
            const done = arguments[0];
            const h = window.__corvane_host;
            const settle = (p) => p.then((v) => ["ok", v], (e) => ["error", e]);
            Promise.all([
              settle(h.invoke("set_game_mode\ud800", { enabled: true })),
              settle(h.invoke("\udc00", {})),
              settle(h.invoke("configure_ptt", { enabled: true, keyName: "V\udc00" })),
              settle(h.invoke("configure_ptt", { enabled: false, keyName: "\ud83d\ude00" })),
            ]).then(done);
            """
        )
        self.assertEqual(
            got,
            [
                ["error", "Command set_game_mode\ufffd not found"],
                ["error", "Command \ufffd not found"],
                [
                    "error",
                    "invalid args `keyName` for command `configure_ptt`: invalid value: string with a lone surrogate, expected a string",
                ],
                ["ok", {"enabled": False, "key_name": "\U0001F600", "vk_code": got[3][1]["vk_code"]}],
            ],
        )

    def test_the_name_is_judged_before_the_payload(self):
        deep = "[" * 300 + "]" * 300
        cases = [
            ("nope", "{", ("error", "Command nope not found")),
            ("nope", deep, ("error", "Command nope not found")),
            ("host:window|set_title", "{", ("error", "Command host:window|set_title not allowed by ACL")),
            ("set_game_mode", deep, ("error", "invalid args `enabled` for command `set_game_mode`: payload nests deeper than 256 levels")),
            (
                "set_minimize_to_tray",
                '{"enabled":tru',
                (
                    "error",
                    "invalid args `enabled` for command `set_minimize_to_tray`: parse error at line 1, column 15: "
                    "syntax error while parsing value - invalid literal; last read: '\"enabled\":tru'",
                ),
            ),
        ]
        for command, payload, answer in cases:
            with self.subTest(command=command, payload=payload[:20]):
                self.assertEqual(self.raw_call(command, payload), answer)
        status, meta = self.raw_call("get_app_metadata", "{")
        self.assertEqual((status, meta["app_name"]), ("ok", "Corvane"))

    def test_oversized_payloads_are_refused_and_the_window_keeps_answering(self):
        got = self.app.script_async(
            """
            const done = arguments[0];
            const pad = "x".repeat(17 * 1024 * 1024);
            window.__corvane_host.invoke("set_game_mode", { enabled: true, pad }).then(
              (v) => done(["ok", v]), (e) => done(["error", e]));
            """,
            timeout=60,
        )
        self.assertEqual(got, ["error", "payload of command set_game_mode is larger than 16777216 bytes"])
        got = self.app.script_async(
            """
            const done = arguments[0];
            const settle = (p) => p.then((v) => ["ok", v], (e) => ["error", e]);
            const h = window.__corvane_host;
            Promise.all([
              settle(h.invoke("set_game_mode", new Uint8Array(16 * 1024 * 1024 + 1))),
              settle(h.invoke("set_game_mode", new Uint8Array([0, 1, 255]))),
            ]).then(done);
            """,
            timeout=60,
        )
        self.assertEqual(
            got,
            [
                ["error", "payload of command set_game_mode is larger than 16777216 bytes"],
                [
                    "error",
                    "invalid args `enabled` for command `set_game_mode`: command set_game_mode expected a value for key "
                    "enabled but the IPC call used a bytes payload",
                ],
            ],
        )
        self.assertEqual(self.app.invoke("get_runtime_telemetry", {})[0], "ok")
        self.assertEqual(self.app.invoke("host:window|title", {}), ("ok", "Corvane"))

    def test_event_payload_keys_stay_own_properties(self):
        self.listen("proto-event")
        self.app.script(
            """
            const payload = JSON.parse('{"__proto__": {"polluted": 1}, "constructor": 2, "a": [1]}');
            window.__corvane_host.emit("proto-event", payload);
            """
        )
        self.assertTrue(wait_until(lambda: self.received("proto-event"), 5))
        facts = self.app.script(
            """
            const p = window.received["proto-event"][0].payload;
            return [Object.getPrototypeOf(p) === Object.prototype, Object.hasOwn(p, "__proto__"),
                    p.polluted === undefined, Object.keys(p), JSON.stringify(p)];
            """
        )
        self.assertEqual(
            facts,
            [True, True, True, ["__proto__", "constructor", "a"], '{"__proto__":{"polluted":1},"constructor":2,"a":[1]}'],
        )

    def fill_listeners(self, count):
        return self.app.script_async(
            """
            const [count, done] = arguments;
            const calls = [];
            for (let i = 0; i < count; ++i)
              calls.push(window.__corvane_host.listen("bound-" + (i % 7), () => {}).then(() => "ok", (e) => e));
            Promise.all(calls).then((answers) => {
              const tally = {};
              for (const a of answers) tally[a] = (tally[a] || 0) + 1;
              done(tally);
            });
            """,
            count,
            timeout=60,
        )

    def reload(self):
        self.app.script("window.oldPage = true; location.reload();")
        self.assertTrue(wait_until(lambda: self.app._try_script("return window.oldPage === undefined && !!window.__corvane_host;"), 10))
        self.app.wait_page()

    def test_zz_listeners_per_page_are_bounded_and_freed_with_the_page(self):
        self.reload()
        self.assertEqual(self.fill_listeners(1030), {"ok": 1024, "a page may hold at most 1024 event listeners": 6})
        self.reload()
        self.assertEqual(self.fill_listeners(3), {"ok": 3})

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


class ForeignPage(unittest.TestCase):
    """Our own page framed by a foreign top-level page is not our own content."""

    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.app.wait_page()

    def test_our_frame_in_a_foreign_page_reaches_nothing(self):
        server = LoopbackPage(
            b'<!doctype html><title>foreign</title><iframe src="corvane://localhost/frame.html"></iframe>'
        )
        self.addCleanup(server.close)
        url = server.url + "/"
        driver = self.app.driver()
        try:
            driver._request("POST", f"/session/{driver.session}/url", {"url": url}, timeout=10)
        except WebDriverError:
            pass  # a refused navigation may leave the driver waiting for nothing
        shown = wait_until(lambda: self.app._try_script("return location.href;"), 5)
        if shown != url:
            # The window refused the foreign page and kept ours: nothing to call from.
            self.assertTrue(str(shown).startswith("corvane://localhost/"), shown)
            return
        framed = wait_until(
            lambda: self.app._try_script("const f = document.querySelector('iframe'); return !!(f && f.contentWindow);"), 5
        )
        self.assertTrue(framed)
        self.app.frame(0)
        try:
            ready = wait_until(lambda: self.app._try_script("return typeof window.__corvane_host === 'object';"), 5)
            if not ready:
                return  # the bridge was never offered to the frame
            self.assertEqual(self.app.script("return [location.href, self.origin];"), ["corvane://localhost/frame.html", "corvane://localhost"])
            for command in ("get_app_metadata", "host:window|title", "host:event|emit"):
                with self.subTest(command=command):
                    self.assertEqual(self.app.invoke(command, {"event": "x"}), ("error", f"Command {command} not allowed by ACL"))
        finally:
            self.app.frame(None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
