#!/usr/bin/env python3
"""The reference service's venue screen through a night, compressed: headless chromium at 1920x1080
(the same driver as tests/service/e2e/event_page_chromium_test.py) shows an event of 2,000 photos
whose slides are 2560 px JPEGs (face-api's sample photos, enlarged, hard-linked), stepping on as fast
as the cross-fade allows (Right pressed every 0.3 s: about one photo a second against one every 7 s
at the default pace), while a new photo is sent every 20 seconds. Baseline in the same browser: the
renderer of an empty page (about:blank). Measured: the renderer processes' resident memory after the
first 100 photos and every 100 photos after, to the end (target: within +10 % of the first figure),
and the frame times during the cross-fades (requestAnimationFrame deltas; target p95 <= 20 ms).

    bench/service/event_screen_chromium_bench.py [--steps=1000]
"""

import argparse
import statistics
import sys
import tempfile
import time
import shutil
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "service" / "e2e"))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "support"))
from event_page_chromium_bench import Browser, sample_photos, write_event  # noqa: E402
from event_page_chromium_test import CHROMIUM, send_photo  # noqa: E402
from live_station import Service  # noqa: E402

SCREEN = {"width": 1920, "height": 1080, "deviceScaleFactor": 1, "mobile": False}
# Frame times while a cross-fade runs, and the photos that came on the wall.
PROBE = """
window.__fadeFrames = [];
window.__shown = 0;
let fading = 0, last = 0;
document.addEventListener('transitionrun', () => { fading += 1; });
const done = () => { fading = Math.max(0, fading - 1); };
document.addEventListener('transitionend', done);
document.addEventListener('transitioncancel', done);
document.addEventListener('transitionstart', (e) => { if (e.target.classList.contains('on')) window.__shown += 1; });
const frame = (t) => {
  if (fading && last && window.__fadeFrames.length < 200000) window.__fadeFrames.push(t - last);
  last = t;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


def press_right(browser):
    for kind in ("keyDown", "keyUp"):
        browser.call("Input.dispatchKeyEvent", {"type": kind, "key": "ArrowRight", "code": "ArrowRight",
                                                "windowsVirtualKeyCode": 39})


def page_metrics(browser):
    return {m["name"]: m["value"] for m in browser.call("Performance.getMetrics")["metrics"]}


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--steps", type=int, default=1000)
    args = parser.parse_args()
    if not CHROMIUM:
        print("chromium is not installed (scripts/setup installs it)")
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-screen-bench-"))
    service = Service(work / "data", work)
    browser = None
    try:
        slides = sample_photos(work, 2560, 85)
        write_event(work / "data", "gece", 2000, slides)
        service.start()

        browser = Browser(work / "profile")
        browser.open("about:blank", SCREEN)
        time.sleep(2)
        blank_mb = browser.renderers_rss_mb()

        # DevTools' network domain keeps what the page loaded for inspection, in the renderer: off, it would
        # count as the page's memory. The page's own heap and nodes come from the performance domain.
        browser.call("Network.disable")
        browser.call("Performance.enable")
        browser.call("Page.enable")
        browser.call("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
        browser.call("Page.navigate", {"url": f"{service.api_url()}?action=event_screen&event_slug=gece"})
        print(f"venue screen, chromium headless {SCREEN['width']}x{SCREEN['height']}, 2,000 photos of 2560 px, "
              f"{args.steps} photos stepped, one sent every 20 s")
        print(f"baseline: the renderers with an empty page {blank_mb:.0f} MB")
        samples_mb = {}
        started = last_sent = time.time()
        sent = 0
        shown = 0
        while shown < args.steps:
            press_right(browser)
            time.sleep(0.3)
            shown = browser.eval("window.__shown") or 0
            if time.time() - last_sent > 20:
                send_photo(service.api_url(), "gece", slides[sent % len(slides)].read_bytes(), f"night-{sent}.jpg")
                sent += 1
                last_sent = time.time()
            mark = shown // 100 * 100
            if mark >= 100 and mark not in samples_mb:
                samples_mb[mark] = browser.renderers_rss_mb()
                page = page_metrics(browser)
                print(f"  after {mark:5d} photos ({time.time() - started:5.0f} s): renderers {samples_mb[mark]:6.0f} MB; "
                      f"the page's JS heap {page['JSHeapUsedSize'] / 1e6:5.1f} MB, {page['Nodes']:.0f} nodes", flush=True)
        end_mb = browser.renderers_rss_mb()
        first = samples_mb[100]
        print(f"renderers after 100 photos {first:.0f} MB, at the end {end_mb:.0f} MB: {end_mb / first:.3f}x "
              f"(peak {max(samples_mb.values()) / first:.3f}x); target <= 1.10x")
        print(f"the show's renderers against the empty page's: {first / blank_mb:.2f}x (+{first - blank_mb:.0f} MB)")
        frames = browser.eval("window.__fadeFrames")
        if frames:
            over = sum(1 for f in frames if f > 20) / len(frames)
            print(f"frame times during cross-fades: {len(frames)} frames, p50 {statistics.median(frames):.1f} ms, "
                  f"p95 {percentile(frames, 95):.1f} ms, max {max(frames):.1f} ms, {over * 100:.2f} % over 20 ms; "
                  "target p95 <= 20 ms")
        print(f"{sent} photos sent while it ran; {time.time() - started:.0f} s in all")
        return 0
    finally:
        if browser:
            browser.close()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
