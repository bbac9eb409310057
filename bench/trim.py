#!/usr/bin/env python3
"""What "set_game_mode" with true costs the main thread, and what the trim gives back.

Runs the real program under Xvfb (private display and session bus, driven through
WebKitWebDriver as the end-to-end tests do) and, from its page:

  stall     while a chain of cheap commands ("get_app_metadata", one after the
            other) keeps the main thread busy answering, "set_game_mode" is called
            once; the longest round trip of the chain in that window is the longest
            time the main thread could not answer. The same window without the call
            gives the noise floor. The call's own round trip is reported too.
  memory    /proc/<pid>/smaps_rollup of the program's process (the one the trim
            works on) before the call and 2 s after it: Rss with its anonymous and
            file-backed parts, Pss with Pss_Anon, Pss_File, Pss_Shmem.

The first call of a run is reported apart from the later ones (the first trim
finds the most to page out). Usage:

  bench/trim.py [--exe build/default/corvane] [--calls 8] [--settle 5]

Needs the build's e2e support (tests/support/corvane_e2e.py): Xvfb, dbus-daemon,
WebKitWebDriver.
"""

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "apps/desktop/native/tests/support"))

from corvane_e2e import App, Display, SessionBus  # noqa: E402

WINDOW_MS = 400  # the probe chain runs this long
CALL_AT_MS = 100  # "set_game_mode" starts this far into it

PROBE = """
const [callAt, windowMs, withCall, done] = arguments;
const host = window.__corvane_host;
const trips = [];
let callTrip = null;
const start = performance.now();
let called = false;
(async () => {
  while (performance.now() - start < windowMs) {
    if (withCall && !called && performance.now() - start >= callAt) {
      called = true;
      const t0 = performance.now();
      host.invoke("set_game_mode", {enabled: true}).then(() => { callTrip = performance.now() - t0; });
    }
    const t = performance.now();
    await host.invoke("get_app_metadata", {});
    trips.push(performance.now() - t);
  }
  while (withCall && callTrip === null) await new Promise((r) => setTimeout(r, 5));
  done({longest: Math.max(...trips), median: trips.sort((a, b) => a - b)[trips.length >> 1],
        count: trips.length, call: callTrip});
})().catch((e) => done({error: String(e)}));
"""


def smaps_rollup(pid):
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                figures[parts[0].rstrip(":")] = int(parts[1])
    rss, anon = figures["Rss"], figures["Anonymous"]
    return {
        "rss": rss, "rss_anon": anon, "rss_file": rss - anon,
        "pss": figures["Pss"], "pss_anon": figures.get("Pss_Anon", 0),
        "pss_file": figures.get("Pss_File", 0), "pss_shmem": figures.get("Pss_Shmem", 0),
    }


def mib(kib):
    return f"{kib / 1024:7.1f}"


def one_call(app):
    before = smaps_rollup(app.pid)
    probe = app.script_async(PROBE, CALL_AT_MS, WINDOW_MS, True, timeout=30)
    time.sleep(2)  # a trim handed to another thread has finished by now
    after = smaps_rollup(app.pid)
    app.invoke("set_game_mode", {"enabled": False})
    return probe, before, after


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default=str(REPO / "build/default/corvane"))
    parser.add_argument("--calls", type=int, default=8)
    parser.add_argument("--settle", type=float, default=5.0)
    args = parser.parse_args()

    with Display() as display, SessionBus() as bus, App(args.exe, display, bus=bus) as app:
        app.window()
        app.wait_page()
        time.sleep(args.settle)
        floor = [app.script_async(PROBE, CALL_AT_MS, WINDOW_MS, False)["longest"] for _ in range(5)]
        results = [one_call(app) for _ in range(args.calls)]

    print(f"program: {args.exe}")
    print(f"noise floor, longest answer in a window without the call: median"
          f" {statistics.median(floor):.1f} ms, max {max(floor):.1f} ms")
    print("call  longest-stall  call-trip   RSS before/after (anon, file)          "
          "PSS before/after (anon, file, shmem)   MiB")
    for i, (probe, before, after) in enumerate(results, 1):
        if "error" in probe:
            print(f"{i}: {probe['error']}")
            continue
        print(f"{i:4}  {probe['longest']:10.1f} ms  {probe['call']:6.1f} ms"
              f"  {mib(before['rss'])} -> {mib(after['rss'])}"
              f" ({mib(before['rss_anon'])} -> {mib(after['rss_anon'])},"
              f" {mib(before['rss_file'])} -> {mib(after['rss_file'])})"
              f"  {mib(before['pss'])} -> {mib(after['pss'])}"
              f" ({mib(before['pss_anon'])} -> {mib(after['pss_anon'])},"
              f" {mib(before['pss_file'])} -> {mib(after['pss_file'])},"
              f" {mib(before['pss_shmem'])} -> {mib(after['pss_shmem'])})")
    later = [p for p, _, _ in results[1:] if "error" not in p]
    if later:
        first = results[0][0]
        print(f"first call: stall {first.get('longest', float('nan')):.1f} ms,"
              f" call {first.get('call', float('nan')):.1f} ms; later calls: stall median"
              f" {statistics.median(p['longest'] for p in later):.1f} ms"
              f" (max {max(p['longest'] for p in later):.1f}), call median"
              f" {statistics.median(p['call'] for p in later):.1f} ms"
              f" (max {max(p['call'] for p in later):.1f})")


if __name__ == "__main__":
    main()
