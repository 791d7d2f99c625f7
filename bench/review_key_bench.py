#!/usr/bin/env python3
"""Keyboard review under a burst, on the real station with its real page under X and the reference
upload service on loopback (see bench/README.md).

N photos (300) wait for approval ("Onaylı yayın" on), publishing paused. Keys go to the window through
the X server (xdotool): the strip takes the focus (R), then Right (move, the baseline) and Enter
(approve) in turns. Two phases in the same run: the keys alone (publishing still paused, nothing
uploads), then Ctrl+Shift+P resumes publishing, the photos approved so far go out, and the keys go on
while each new approval uploads. The page measures each key from the event's time stamp to the end of
the view's update in the next animation frame and to that frame drawn ("diagnostics.json", `reviewKeyMs`), its trivial bridge
round trip twice a second (`roundTripSamples`) and how late that ping's timer fired (`timerLateSamples`:
the page's own thread busy), idle before the keys (baseline) and in each phase. Last, the rest is approved
at once and uploads with no key pressed. The CPU time of the station's process and of its web engine's
processes (/proc), in all and on their main threads, per Right+Enter pair above their idle rate, is less
sensitive to a shared machine's load than the times.

Usage: bench/review_key_bench.py [--photos=300] [--keys=40] [--keep]
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
from live_station import (BINARY_DIR, LiveRun, copy_in, cpu_ms, log, missing_tools, pct,  # noqa: E402
                          station_window, state_file, wait_for, with_orientation_and_label)

EVENT = "bench-onay"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])


def summary(values):
    if not values:
        return "n=0"
    return f"p50 {pct(values, 50):.1f}  p95 {pct(values, 95):.1f}  p99 {pct(values, 99):.1f}  max {max(values):.1f}  n={len(values)}"


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def press_pairs(count, pid):
    """Right then Enter, `count` times; returns the phase's start and end (ms since the epoch) and the
    CPU time the station's processes used meanwhile."""
    start, cpu = time.time() * 1000, cpu_ms(pid)
    for _ in range(count):
        key("Right")
        time.sleep(0.3)
        key("Return")
        time.sleep(0.3)
    return start, time.time() * 1000, used_since(cpu, pid)


def used_since(before, pid):
    return {name: ms - before.get(name, 0) for name, ms in cpu_ms(pid).items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--photos", type=int, default=300)
    ap.add_argument("--keys", type=int, default=40, help="moves and approvals in each phase")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    with LiveRun("review", EVENT, args.keep, approvalMode=True, uploadOriginals=False, parallelUploads=2,
                 publishingPaused=True) as run:
        home = run.place
        base = run.work / "base.jpg"
        subprocess.run(["convert", "-size", "1600x1067", "plasma:", "-quality", "88", str(base)], check=True)
        data = base.read_bytes()
        wait_for("the station's window", station_window, 60, 0.2)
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
        pid = run.station.proc.pid
        idle_from, idle_cpu = time.time() * 1000, cpu_ms(pid)
        time.sleep(30)
        idle = (idle_from, time.time() * 1000, used_since(idle_cpu, pid))
        subprocess.run(["xdotool", "windowfocus", "--sync", station_window()], check=False)
        key("r")
        time.sleep(0.5)
        log("keys, publishing paused")
        alone = press_pairs(args.keys, pid)
        first = len(run.fresh_diagnostics().get("reviewKeyMs", []))  # the key samples of the first phase
        key("ctrl+shift+p")
        wait_for("the photos approved so far at the service", lambda: run.count() >= args.keys, 300, 0.5)
        time.sleep(2)
        log("keys while approved photos upload")
        uploads = press_pairs(args.keys, pid)
        wait_for("every approved photo at the service", lambda: run.count() >= 2 * args.keys, 300, 0.5)
        second = len(run.fresh_diagnostics().get("reviewKeyMs", []))  # ... and of the second
        # The rest selected (Home, then Shift+Right to the end) and approved at once (Ctrl+Enter): the
        # uploads go on with no key pressed. (Not Ctrl+A: older builds gave it to the window's menu.)
        log("uploads alone")
        key("Home")
        rest = args.photos - 2 * args.keys
        if rest > 1:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "15", *["shift+Right"] * (rest - 1)], check=True)
        time.sleep(1)
        key("ctrl+Return")
        time.sleep(0.5)
        rest_from, rest_cpu, rest_count = time.time() * 1000, cpu_ms(pid), run.count()
        wait_for("every photo at the service", lambda: run.count() >= args.photos, 600, 0.25)
        rest_uploaded = run.count() - rest_count
        uploads_alone = (rest_from, time.time() * 1000, used_since(rest_cpu, pid))
        d = run.fresh_diagnostics()
        photos_at_service = run.count()
    samples = d.get("reviewKeyMs", [])
    phases = {"keys alone (paused)": alone, "keys and uploads": uploads}
    per_phase = {"keys alone (paused)": samples[:first], "keys and uploads": samples[first:second]}
    rt = list(zip(d["roundTripAt"], d["roundTripSamples"], d.get("timerLateSamples", [])))

    def window(frm, to, _cpu=None):
        picked = [(v, late) for at, v, late in rt if frm <= at < to]
        return [v for v, _ in picked], [late for _, late in picked]

    idle_rt, idle_late = window(*idle)
    print()
    print(f"photos waiting: {args.photos}, approved by key: {sum(1 for s in samples if s['kind'] == 'approve')}, "
          f"at the service: {photos_at_service}; load average now {os.getloadavg()[0]:.2f}")
    print("machine: shared, 2 cores; compare ratios of this run")
    print(f"round trip (ms), idle before the keys (baseline): {summary(idle_rt)}")
    print(f"ping timer late (ms), idle:                       {summary(idle_late)}")
    raw = {"idleRoundTrip": idle_rt, "idleTimerLate": idle_late}
    idle_rate = {name: ms / (idle[1] - idle[0]) for name, ms in idle[2].items()}  # CPU ms per ms of idle
    for name, (frm, to, cpu) in phases.items():
        moves = [s["ms"] for s in per_phase[name] if s["kind"] == "move"]
        approves = [s["ms"] for s in per_phase[name] if s["kind"] == "approve"]
        moves_drawn = [s["frameMs"] for s in per_phase[name] if s["kind"] == "move" and "frameMs" in s]
        approves_drawn = [s["frameMs"] for s in per_phase[name] if s["kind"] == "approve" and "frameMs" in s]
        keys_rt, keys_late = window(frm, to)
        print(f"\n== {name} ==")
        print(f"key -> view updated (ms), move (baseline): {summary(moves)}")
        print(f"key -> view updated (ms), approve:         {summary(approves)}")
        if moves_drawn or approves_drawn:
            print(f"key -> frame drawn (ms), move:             {summary(moves_drawn)}")
            print(f"key -> frame drawn (ms), approve:          {summary(approves_drawn)}")
        if moves and approves:
            print(f"ratio approve/move, p50: {pct(approves, 50) / max(0.1, pct(moves, 50)):.2f}, "
                  f"p95: {pct(approves, 95) / max(0.1, pct(moves, 95)):.2f}")
        print(f"round trip (ms):        {summary(keys_rt)}")
        print(f"ping timer late (ms):   {summary(keys_late)}")
        if idle_rt and keys_rt:
            print(f"ratio round trip p99 {name}/idle: {pct(keys_rt, 99) / max(0.1, pct(idle_rt, 99)):.2f}")
        # CPU of the station's processes per Right+Enter pair, above what they use when idle.
        per_pair = {proc: (ms - idle_rate.get(proc, 0) * (to - frm)) / args.keys for proc, ms in sorted(cpu.items())
                    if ms > 0}
        print("CPU per Right+Enter pair above idle (ms): "
              + ", ".join(f"{proc} {ms:.1f}" for proc, ms in per_pair.items()))
        raw[name] = {"cpuPerPair": per_pair, "moves": moves, "approves": approves, "movesDrawn": moves_drawn, "approvesDrawn": approves_drawn, "roundTrip": keys_rt, "timerLate": keys_late}
    # The uploads with no key pressed: what the keys add to them is the difference to the phase above.
    frm, to, cpu = uploads_alone
    rest_rt, rest_late = window(frm, to)
    print("\n== uploads alone (no keys) ==")
    print(f"photos uploaded: {rest_uploaded} in {(to - frm) / 1000:.1f} s")
    print(f"round trip (ms):        {summary(rest_rt)}")
    print(f"ping timer late (ms):   {summary(rest_late)}")
    if idle_rt and rest_rt:
        print(f"ratio round trip p99 uploads alone/idle: {pct(rest_rt, 99) / max(0.1, pct(idle_rt, 99)):.2f}")
    per_photo = {proc: (ms - idle_rate.get(proc, 0) * (to - frm)) / max(1, rest_uploaded)
                 for proc, ms in sorted(cpu.items()) if ms > 0}
    print("CPU per uploaded photo above idle (ms): " + ", ".join(f"{proc} {ms:.1f}" for proc, ms in per_photo.items()))
    raw["uploads alone"] = {"uploaded": rest_uploaded, "cpuPerPhoto": per_photo, "roundTrip": rest_rt, "timerLate": rest_late}
    out = BINARY_DIR / "bench" / "review_key_bench.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps(raw))
    print(f"\nraw results: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
