#!/usr/bin/env python3
"""Keyboard review under a burst, on the real station with its real page under X and the reference
upload service on loopback (see bench/README.md).

N photos (300) wait for approval ("Onaylı yayın" on). Keys go to the window through the X server
(xdotool): the strip takes the focus (R), then Right (move, the baseline) and Enter (approve) in turns.
The page measures each key from the event's time stamp to the end of the view's update in the next
animation frame ("diagnostics.json", `reviewKeyMs`), and its trivial bridge round trip twice a second
(`roundTripSamples`), idle before the keys (baseline) and while they are pressed and the approved
photos upload.

Usage: bench/review_key_bench.py [--photos=300] [--keys=40] [--paused] [--keep]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
from live_station import (BINARY_DIR, Home, Service, Station, arrived_count, copy_in, log,  # noqa: E402
                          missing_tools, state_file, wait_for, with_orientation_and_label)

EVENT = "bench-onay"
TITLE = "Quorvel Masaüstü İstasyonu (Linux)"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])


def pct(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    return s[min(len(s) - 1, max(0, -(-p * len(s) // 100) - 1))]


def summary(values):
    if not values:
        return "n=0"
    return f"p50 {pct(values, 50):.1f}  p95 {pct(values, 95):.1f}  p99 {pct(values, 99):.1f}  max {max(values):.1f}  n={len(values)}"


def station_window():
    for candidate in subprocess.run(["xdotool", "search", "--name", "Quorvel"], capture_output=True, text=True).stdout.split():
        if subprocess.run(["xdotool", "getwindowname", candidate], capture_output=True, text=True).stdout.strip() == TITLE:
            return candidate
    return None


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--photos", type=int, default=300)
    ap.add_argument("--keys", type=int, default=40)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--paused", action="store_true", help="publishing paused: the keys without uploads beside them")
    args = ap.parse_args()
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-review-bench-"))
    home = Home(work)
    service = Service(home.service_data, work)
    station = Station(home.env(), work)
    try:
        base = work / "base.jpg"
        subprocess.run(["convert", "-size", "1600x1067", "plasma:", "-quality", "88", str(base)], check=True)
        data = base.read_bytes()
        service.start()
        home.write_config(apiUrl=service.api_url(), eventSlug=EVENT, approvalMode=True, uploadOriginals=False,
                          parallelUploads=2, diagnostics=True, publishingPaused=args.paused)
        station.start()
        wait_for("the station's window", station_window, 60, 0.2)
        wait_for("the page", lambda: (home.root / "queue_blobs").is_dir(), 60)
        log(f"dropping {args.photos} photos")
        for i in range(args.photos):
            copy_in(home.hot, f"DSC_{i:05d}.JPG", with_orientation_and_label(data, 1, f"review bench {i}"))

        def in_review():
            try:
                items = state_file(home.root / "offline_queue.json").get("items", [])
            except (FileNotFoundError, json.JSONDecodeError):
                return 0
            return sum(1 for i in items if i.get("state") == "review")
        wait_for(f"{args.photos} photos waiting for approval", lambda: in_review() >= args.photos, 1800, 2)
        log("all waiting; idle phase")
        idle_from = time.time() * 1000
        time.sleep(12)
        idle_to = keys_from = time.time() * 1000
        subprocess.run(["xdotool", "windowfocus", "--sync", station_window()], check=False)
        key("r")
        time.sleep(0.5)
        for _ in range(args.keys):
            key("Right")
            time.sleep(0.3)
            key("Return")
            time.sleep(0.3)
        keys_to = time.time() * 1000
        time.sleep(7)  # the next write of diagnostics.json
        d = state_file(home.root / "diagnostics.json")
        samples = d.get("reviewKeyMs", [])
        moves = [s["ms"] for s in samples if s["kind"] == "move"]
        approves = [s["ms"] for s in samples if s["kind"] == "approve"]
        rt = list(zip(d["roundTripAt"], d["roundTripSamples"]))
        idle_rt = [v for at, v in rt if idle_from <= at < idle_to]
        keys_rt = [v for at, v in rt if keys_from <= at < keys_to]
        print()
        print(f"photos waiting: {args.photos}, approved by key: {len(approves)}, at the service: {arrived_count(home.service_data, EVENT)}")
        print("machine: shared, 2 cores, other engineers' builds and tests running; compare ratios")
        print(f"key -> view updated (ms), move (baseline): {summary(moves)}")
        print(f"key -> view updated (ms), approve:         {summary(approves)}")
        if moves and approves:
            print(f"ratio approve/move, p50: {pct(approves, 50) / max(0.1, pct(moves, 50)):.2f}, p95: {pct(approves, 95) / max(0.1, pct(moves, 95)):.2f}")
        print(f"round trip (ms), idle before the keys (baseline): {summary(idle_rt)}")
        print(f"round trip (ms), while keys and uploads:          {summary(keys_rt)}")
        if idle_rt and keys_rt:
            print(f"ratio p99 keys/idle: {pct(keys_rt, 99) / max(0.1, pct(idle_rt, 99)):.2f}")
        out = BINARY_DIR / "bench" / "review_key_bench.json"
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(json.dumps({"moves": moves, "approves": approves, "idleRoundTrip": idle_rt, "keysRoundTrip": keys_rt}))
        print(f"raw results: {out}")
        return 0
    finally:
        station.stop()
        service.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"work folder kept: {work}")


if __name__ == "__main__":
    sys.exit(main())
