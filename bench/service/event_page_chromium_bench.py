#!/usr/bin/env python3
"""The guests' event page in a second engine: Debian's chromium, headless, over its DevTools pipe
(the same driver as tests/service/e2e/event_page_chromium_test.py), a fresh profile per load, so nothing
comes from a cache. Same measure as event_page_bench (WebKitGTK): the first frame in which every
tile on screen shows its picture, for an event of 2,000 photos against one of 30 (alternating), then
the renderer processes' resident memory after the load and after scrolls to the bottom, for both
events and for one without photos. Previews: face-api's sample photos at 1600 px, JPEG 82, hard-linked.

The first screen on a phone (390x844 at 3x) of an event of 60 photos: the bytes the page transferred
until its first screen showed and the network went quiet, counted by chromium itself (the encoded
length of each finished request, headers included), by kind of request; beside them, the same
photos' 1600 px previews, which the tiles showed before thumbnails. The photos' thumbnails are made
on the first request (they were stored before the service made them): one load first makes them, then
every round is measured in a fresh profile. `--phone-only` runs only this part.

    bench/service/event_page_chromium_bench.py [--rounds=5] [--pages=10] [--phone-only]
"""
import re

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "service" / "e2e"))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "support"))
from event_page_chromium_test import CHROMIUM, DevTools  # noqa: E402
from live_station import SERVICE, SOURCE_DIR, Service  # noqa: E402

WIDTH, HEIGHT = 412, 915

FIRST_SCREEN_PROBE = (HERE / "event_page_first_screen.js").read_text()  # shared with event_page_bench

ON_SCREEN_SHOWN = ("[...document.querySelectorAll('#grid img')].filter((i) => { const r = i.getBoundingClientRect();"
                   " return r.bottom > 0 && r.top < innerHeight; }).every((i) => i.complete)")


def sample_photos(work: Path, long_edge: int, quality: int) -> list:
    """face-api's six sample photos as JPEGs of `long_edge` px (ImageMagick), in `work`."""
    samples = SOURCE_DIR / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo"
    out = []
    for i in range(1, 7):
        photo = work / f"sample-{long_edge}-{i}.jpg"
        subprocess.run(["convert", str(samples / f"sample{i}.jpg"), "-resize", f"{long_edge}x{long_edge}",
                        "-quality", str(quality), str(photo)], check=True)
        out.append(photo)
    return out


def write_event(data: Path, slug: str, photos: int, previews: list):
    for i in range(1, photos + 1):
        folder = data / slug / str(i)
        folder.mkdir(parents=True)
        source = previews[i % len(previews)]
        os.link(source, folder / "preview.jpg")
        os.link(source, folder / "slide.jpg")
        (folder / "fields.json").write_text(json.dumps({"fields": {"event_slug": slug, "faces_json": "[]"}}))


PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}


class Browser(DevTools):
    def open_probed(self, url, metrics=None):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  metrics or {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": True})
        self.call("Page.addScriptToEvaluateOnNewDocument", {"source": FIRST_SCREEN_PROBE})
        self.call("Page.navigate", {"url": url})

    def renderers_rss_mb(self):
        total = 0
        for pid in descendants(self.proc.pid):
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
                if b"--type=renderer" not in cmdline:
                    continue
                for line in Path(f"/proc/{pid}/status").read_text().splitlines():
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            except OSError:
                pass
        return total / 1024


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
                ppid = int(stat[stat.rfind(")") + 2:].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError):
                pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def first_screen(work: Path, url: str, n: int):
    browser = Browser(work / f"profile-{n}")
    try:
        browser.open_probed(url)
        if not browser.wait_for("window.__firstScreenMs !== undefined", timeout=30):
            return -1, 0
        return browser.eval("window.__firstScreenMs"), browser.eval("window.__firstScreenTiles")
    finally:
        browser.close()


def transfers(events):
    """Chromium's own counts: {request id: (url, encoded bytes)} of every finished request."""
    urls, done = {}, {}
    for event in events:
        params = event.get("params", {})
        if event["method"] == "Network.requestWillBeSent":
            urls[params["requestId"]] = params["request"]["url"]
        elif event["method"] == "Network.loadingFinished":
            done[params["requestId"]] = params["encodedDataLength"]
    return {rid: (urls.get(rid, ""), size) for rid, size in done.items()}


def kind_of(url):
    match = re.search(r"[?&]size=([a-z0-9_]+)", url)
    return match.group(1) if match else "page files and lists"


def phone_first_screen(work: Path, url: str, n: int, quiet_s=2.0):
    """The phone's first screen: bytes by kind of request, the photos whose images came, ms to show."""
    browser = Browser(work / f"profile-p{n}")
    try:
        browser.open_probed(url, PHONE)
        if not browser.wait_for("window.__firstScreenMs !== undefined", timeout=60):
            return None
        shown_ms = browser.eval("window.__firstScreenMs")
        # Whatever the page fetches without the guest scrolling belongs to the first screen.
        seen, quiet_since = -1, time.time()
        while time.time() - quiet_since < quiet_s:
            browser.eval("1")
            if len(browser.events) != seen:
                seen, quiet_since = len(browser.events), time.time()
            time.sleep(0.1)
        by_kind, photos = {}, set()
        for request_url, size in transfers(browser.events).values():
            kind = kind_of(request_url)
            count, total = by_kind.get(kind, (0, 0))
            by_kind[kind] = (count + 1, total + size)
            photo = re.search(r"[?&]photo_id=(\d+)", request_url)
            if photo:
                photos.add(int(photo.group(1)))
        return shown_ms, by_kind, photos
    finally:
        browser.close()


def phone_part(work: Path, service, rounds: int):
    slug = "altmis"
    url = f"{service.api_url()}?action=event_page&event_slug={slug}"
    print(f"\nfirst screen on a phone ({PHONE['width']}x{PHONE['height']} at {PHONE['deviceScaleFactor']}x), "
          "60 photos, bytes counted by chromium")
    phone_first_screen(work, url, 999)  # makes the thumbnails of the photos on the first screen
    totals = []
    for r in range(rounds):
        result = phone_first_screen(work, url, r)
        if result is None:
            print(f"  round {r + 1}: the first screen never showed")
            return
        shown_ms, by_kind, photos = result
        total = sum(size for _, size in by_kind.values())
        totals.append(total)
        previews = sum((work / "data" / slug / str(p) / "preview.jpg").stat().st_size for p in photos)
        kinds = ", ".join(f"{kind} {count} x = {size / 1024:.0f} KB" for kind, (count, size) in sorted(by_kind.items()))
        print(f"  round {r + 1}  {total / 1e6:5.2f} MB, shown at {shown_ms:5.0f} ms, images of {len(photos)} photos "
              f"({kinds}); their previews: {previews / 1e6:.2f} MB ({total / previews:.2f}x)")
    print(f"median {statistics.median(totals) / 1e6:.2f} MB; target <= 1.0 MB")


def memory(work: Path, url: str, pages: int, n: int):
    browser = Browser(work / f"profile-m{n}")
    try:
        browser.open_probed(url)
        browser.wait_for("window.__firstScreenMs !== undefined || (document.querySelectorAll('#grid li').length === 0"
                         " && !document.getElementById('empty').hidden)", timeout=30)
        time.sleep(2)
        after_load = browser.renderers_rss_mb()
        count = "document.querySelectorAll('#grid li').length"
        for _ in range(pages):
            before = browser.eval(count)
            browser.eval("window.scrollTo(0, document.body.scrollHeight)")
            browser.wait_for(f"{count} > {before}", timeout=3)
            browser.wait_for(ON_SCREEN_SHOWN, timeout=10)
        time.sleep(2)
        return after_load, browser.renderers_rss_mb(), browser.eval(count)
    finally:
        browser.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pages", type=int, default=10)
    parser.add_argument("--phone-only", action="store_true")
    args = parser.parse_args()
    if not CHROMIUM:
        print("chromium is not installed (scripts/setup installs it)")
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-event-page-chromium-"))
    service = Service(work / "data", work)
    try:
        previews = sample_photos(work, 1600, 82)
        write_event(work / "data", "kucuk", 30, previews)
        write_event(work / "data", "buyuk", 2000, previews)
        write_event(work / "data", "altmis", 60, previews)
        service.start()
        url = lambda slug: f"{service.api_url()}?action=event_page&event_slug={slug}"  # noqa: E731
        if args.phone_only:
            phone_part(work, service, args.rounds)
            return 0

        print(f"first screen visible, ms after navigation start (chromium headless, {WIDTH}x{HEIGHT})")
        small, large = [], []
        for r in range(args.rounds):
            order = ["buyuk", "kucuk"] if r % 2 else ["kucuk", "buyuk"]
            for slug in order:
                ms, tiles = first_screen(work, url(slug), len(small) + len(large))
                name = "2,000 photos" if slug == "buyuk" else "30 photos"
                print(f"  round {r + 1}  {name:<12} {ms:7.0f} ms  ({tiles} tiles on screen)")
                (large if slug == "buyuk" else small).append(ms)
        ms_small, ms_large = statistics.median(small), statistics.median(large)
        print(f"30 photos: median {ms_small:.0f} ms; 2,000 photos: median {ms_large:.0f} ms "
              f"(range {min(large):.0f}-{max(large):.0f}); ratio {ms_large / ms_small:.2f}x; target <= 1000 ms")

        print(f"\nrenderer processes' resident memory, MB (after load, and after {args.pages} scrolls to the bottom)")
        results = {}
        for n, (slug, name) in enumerate((("bos", "no photos"), ("kucuk", "30 photos"), ("buyuk", "2,000 photos"))):
            results[slug] = memory(work, url(slug), args.pages, n)
            load_mb, scroll_mb, tiles = results[slug]
            print(f"  {name:<13} {load_mb:6.0f} after load, {scroll_mb:6.0f} after scrolling ({tiles} tiles)")
        print(f"  ratios 2,000/30: after load {results['buyuk'][0] / results['kucuk'][0]:.2f}x, "
              f"after scrolling {results['buyuk'][1] / results['kucuk'][1]:.2f}x")
        phone_part(work, service, args.rounds)
        return 0
    finally:
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
