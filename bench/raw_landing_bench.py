#!/usr/bin/env python3
"""A RAW photo from landing in the hot folder to its preview stored at the service, on the real binary
with its real page under X and the reference upload service on loopback (bench/README.md).

A 24-megapixel DNG written by the tests' generator (build/tests/make-dng-fixture: a 6000x4000 16-bit
sensor image and a full-size 6000x4000 embedded JPEG preview) and, as the baseline in the same run,
that preview itself as a JPEG photo, land alternately, one at a time (renamed in, as tethering software
does), faces off, originals off. Time: the rename to the service's `received_at` of the photo.
The station runs with the default pairing window (5 s): a photographer shooting RAW only, whose
first RAW waits the window for a JPEG that never comes; from then on the folder counts as RAW only and
its RAWs are published at once (docs/raw-photos.md). That first RAW is timed on its own; the rounds
after it are the RAW-only sequence. `--window-ms=N` sets `rawPairWindowMs` instead (0: no window).
Usage: bench/raw_landing_bench.py [--rounds=9] [--window-ms=N] [--keep]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
from live_station import BINARY_DIR, SOURCE_DIR, LiveRun, arrived, copy_in, log, missing_tools, pct, wait_for  # noqa: E402

EVENT = "bench-raw"
CACHE = BINARY_DIR / "bench" / "raw_landing_photos"
MAKE_DNG = BINARY_DIR / "tests" / "make-dng-fixture"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])


def utc_seconds(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc).timestamp()


def photos():
    """The camera's 6000x4000 JPEG (a demo scene with film grain, quality 92) and a DNG holding it."""
    CACHE.mkdir(parents=True, exist_ok=True)
    jpeg, dng = CACHE / "camera_6000x4000.jpg", CACHE / "camera_6000x4000.dng"
    if not jpeg.exists():
        subprocess.run(["convert", str(SOURCE_DIR / "web" / "demo" / "demo_sample_1.jpg"), "-resize", "6000x4000!",
                        "-seed", "24", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", str(jpeg)], check=True)
    if not dng.exists():
        subprocess.run([str(MAKE_DNG), str(dng), "6000", "4000", "1", str(jpeg), "6000", "4000"], check=True)
    return jpeg.read_bytes(), dng.read_bytes()


def land(run, name, data):
    """Seconds from the rename into the hot folder to the service storing the photo."""
    before = run.count()
    landed = copy_in(run.place.hot, name, data)
    wait_for(f"{name} at the service", lambda: run.count() > before, 120, 0.02)
    stored = [p for p in arrived(run.place.service_data, EVENT).values() if p["fields"]["local_filename"] == name]
    time.sleep(0.5)  # the station idle again before the next one
    return utc_seconds(stored[0]["received_at"]) - landed


def spread(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return f"p50 {1000 * statistics.median(values):6.0f} ms  IQR {1000 * (q[2] - q[0]):4.0f}  " \
           f"range {1000 * min(values):.0f}-{1000 * max(values):.0f}  n={len(values)}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--window-ms", type=int, default=None)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    for tool in [*missing_tools(), *([] if MAKE_DNG.exists() else [str(MAKE_DNG)])]:
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    jpeg, dng = photos()
    log(f"a {len(dng) / 1e6:.0f} MB DNG with a full-size preview, and that preview as a {len(jpeg) / 1e6:.1f} MB JPEG")
    window = {} if args.window_ms is None else {"rawPairWindowMs": args.window_ms}
    raw_s, jpeg_s = [], []
    with LiveRun("raw-landing", EVENT, args.keep, uploadOriginals=False, sendFaces=False, **window) as run:
        time.sleep(2)
        # The first RAW of the folder waits the window: nothing tells yet that no JPEG follows.
        first_s = land(run, "FIRST.DNG", dng)
        log(f"  FIRST.DNG (the folder's first RAW): {1000 * first_s:.0f} ms")
        for i in range(args.rounds):
            # Alternately, so that the machine's load weighs on both alike.
            for kind in (("raw", "jpeg") if i % 2 == 0 else ("jpeg", "raw")):
                name = f"RAW_{i:04d}.DNG" if kind == "raw" else f"JPG_{i:04d}.JPG"
                seconds = land(run, name, dng if kind == "raw" else jpeg)
                (raw_s if kind == "raw" else jpeg_s).append(seconds)
                log(f"  {name}: {1000 * seconds:.0f} ms")
    what = "default window" if args.window_ms is None else f"rawPairWindowMs {args.window_ms}"
    log(f"first RAW ({what})       {1000 * first_s:6.0f} ms")
    log(f"RAW only, after it   {spread(raw_s)}   p95 {1000 * pct(raw_s, 95):.0f} ms")
    log(f"JPEG (its preview)   {spread(jpeg_s)}")
    log(f"ratio RAW/JPEG of the medians: {statistics.median(raw_s) / statistics.median(jpeg_s):.2f}x"
        f"  (target: RAW p50 at most 800 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
