"""The main window keeps its page: the top-level frame goes only to our own pages, no
other window opens, and every asset reaches the page with its Content-Type (test web
folder embedded in corvane_e2e)."""

import os
import time
import unittest

from corvane_e2e import LoopbackPage, find_windows, start_for_class, wait_until

EXE = os.environ["CORVANE_E2E_EXE"]
HOME = "corvane://localhost/index.html"
SETTLE = 1.0  # seconds a refused navigation gets to show itself anyway


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_for_class(cls, EXE)
        cls.app.wait_page()
        cls.server = LoopbackPage(b"<title>foreign</title><p>a foreign page")
        cls.addClassCleanup(cls.server.close)

    def setUp(self):
        if self.app._try_script("return location.href;") != HOME:
            self.app.script("location.href = '/index.html';")
            wait_until(lambda: self.app._try_script("return location.href;") == HOME, 10)
        self.app.wait_page()
        self.server.hits.clear()

    def test_foreign_destinations_are_refused_and_the_page_stays(self):
        server = self.server.url
        # Each case is one script run in the page; the page marks itself first, so a
        # reload of the same address would show too.
        cases = {
            "link click": "const a = document.createElement('a'); a.href = arguments[0] + '/link';"
            " document.body.appendChild(a); a.click();",
            "location assignment": "location.href = arguments[0] + '/location';",
            "location.replace": "location.replace(arguments[0] + '/replace');",
            "server redirect": "location.href = arguments[0] + '/redirect';",
            "form post": "const f = document.createElement('form'); f.method = 'post';"
            " f.action = arguments[0] + '/form'; document.body.appendChild(f); f.submit();",
            "file address": "location.href = 'file:///etc/hostname';",
            "another host of our scheme": "location.href = 'corvane://elsewhere/index.html';",
            "top from a child frame": "const f = document.createElement('iframe'); f.src = '/frame.html';"
            " f.onload = () => { f.contentWindow.top.location.href = arguments[0] + '/from-frame'; };"
            " document.body.appendChild(f);",
        }
        for name, source in cases.items():
            with self.subTest(name):
                self.app.script("window.marker = arguments[0];", name)
                self.app.script(source, server)
                time.sleep(SETTLE)
                state = self.app.script("return [location.href, window.marker, typeof window.__corvane_host];")
                self.assertEqual(state, [HOME, name, "object"])
                self.assertEqual(self.server.hits, [])
                self.assertEqual(self.app.invoke("get_app_metadata")[0], "ok")

    def test_no_new_window_opens(self):
        before = set(find_windows(self.display, pid=self.app.pid))
        opened = self.app.script(
            """
            const a = document.createElement('a'); a.href = arguments[0] + '/blank'; a.target = '_blank';
            document.body.appendChild(a); a.click();
            return [window.open(arguments[0] + '/open') === null, window.open('/frame.html') === null];
            """,
            self.server.url,
        )
        self.assertEqual(opened, [True, True])
        time.sleep(SETTLE)
        self.assertEqual(set(find_windows(self.display, pid=self.app.pid)), before)
        self.assertEqual(self.server.hits, [])
        self.assertEqual(self.app.script("return location.href;"), HOME)

    def test_our_own_pages_navigate_among_themselves(self):
        self.app.script("location.href = '/drop.html';")
        self.assertTrue(wait_until(lambda: self.app._try_script("return document.title;") == "Corvane e2e drop", 10))
        self.app.wait_page()
        self.assertEqual(self.app.script("return location.href;"), "corvane://localhost/drop.html")
        self.assertEqual(self.app.invoke("get_app_metadata")[0], "ok")
        self.app.script("history.back();")
        self.assertTrue(wait_until(lambda: self.app._try_script("return location.href;") == HOME, 30))

    def test_frames_inside_the_page_load_what_the_policy_allows(self):
        self.app.script(
            """
            for (const [id, set] of [['own', (f) => (f.src = '/frame.html')], ['inline', (f) => (f.srcdoc = '<p>inline')]]) {
              const f = document.createElement('iframe'); f.id = id; set(f); document.body.appendChild(f);
            }
            """
        )
        read = """return ['own', 'inline'].map((id) => {
                    const d = document.getElementById(id).contentDocument;
                    return d && d.body ? [d.URL, d.body.innerText.trim()] : null; });"""
        expected = [["corvane://localhost/frame.html", "frame"], ["about:srcdoc", "inline"]]
        self.assertTrue(wait_until(lambda: self.app.script(read) == expected, 5), self.app.script(read))

    def test_every_asset_carries_its_content_type(self):
        got = self.app.script_async(
            """
            const done = arguments[arguments.length - 1];
            Promise.all(arguments[0].map(async (path) => {
              const reply = await fetch(path);
              const blob = await reply.blob();
              return [path, reply.headers.get('content-type'), blob.type];
            })).then(done, (error) => done(String(error)));
            """,
            ["/index.html", "/assets/probe.js", "/assets/mono.woff2", "/assets/pixel", "/no/such/file.js"],
        )
        self.assertEqual(
            got,
            [
                ["/index.html", "text/html", "text/html"],
                ["/assets/probe.js", "text/javascript", "text/javascript"],
                ["/assets/mono.woff2", "font/woff2", "font/woff2"],
                ["/assets/pixel", "image/png", "image/png"],  # no extension: from its bytes
                ["/no/such/file.js", "text/html", "text/html"],  # answered with the entry page
            ],
        )
        self.assertEqual(self.app.script("return document.contentType;"), "text/html")


if __name__ == "__main__":
    unittest.main(verbosity=2)
