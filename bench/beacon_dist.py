#!/usr/bin/env python3
"""Copies a built web folder and appends a first-paint beacon to its entry script.

Usage: beacon_dist.py <dist> <out> <port>

The start-up benchmark shows this copy in every program it compares, so all of them
load the same page. The beacon waits for the page's first contentful paint (the Paint
Timing entry the engine records itself), and only then, from an animation frame,
reports it to the benchmark's loopback server: nothing runs or is sent before the
paint it measures. Pages served over http report to their own server; the app's page
(its own scheme) to 127.0.0.1 on the given port, which its connect-src allows.
"""

import re
import shutil
import sys
from pathlib import Path

BEACON = """
;(() => {
  const target = (location.protocol === "http:" ? location.origin : "http://127.0.0.1:@PORT@")
    + "/__beacon";
  let sent = false;
  const send = (fcp) => {
    if (sent) return;
    sent = true;
    requestAnimationFrame(() => {
      const body = JSON.stringify({ origin: performance.timeOrigin, fcp,
                                    now: performance.now(), agent: navigator.userAgent });
      if (!navigator.sendBeacon || !navigator.sendBeacon(target, body))
        fetch(target, { method: "POST", body, mode: "no-cors", keepalive: true });
    });
  };
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        if (entry.name === "first-contentful-paint") send(entry.startTime);
    }).observe({ type: "paint", buffered: true });
  } catch {}
  // An engine without Paint Timing still reports, with no paint time.
  setTimeout(() => send(null), 10000);
})();
"""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    dist, out, port = Path(sys.argv[1]), Path(sys.argv[2]), int(sys.argv[3])
    index = (dist / "index.html").read_text(encoding="utf-8")
    match = re.search(r'<script type="module"[^>]*\ssrc="/([^"]+)"', index)
    if not match:
        sys.exit(f"{dist}/index.html has no module script")
    if out.exists():
        shutil.rmtree(out)
    shutil.copytree(dist, out)
    with open(out / match.group(1), "a", encoding="utf-8") as script:
        script.write(BEACON.replace("@PORT@", str(port)))


if __name__ == "__main__":
    main()
