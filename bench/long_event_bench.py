#!/usr/bin/env python3
"""A long event, measured on the real binary with its real page under X and the reference upload
service on loopback (see bench/README.md): the station starts with 0, 1,000, 5,000 and 10,000 photos
already processed (state files as the page writes them) and one photo waiting in its queue.

  start-up   process start to the list first showing a photo ("firstRowShownAt" in the page's
             "diagnostics.json"), median of --rounds starts per size.
  bytes      bytes written into the state files (and their journals) per photo while --photos new
             photos go through, counted from the station's own write calls (strace attached to its
             process, every thread; preview images, the diagnostics file and sockets not counted).

Ratios are against the same run: start-up at N against start-up at 0, bytes per photo at N against
bytes per photo at 1,000.

Usage: bench/long_event_bench.py [--sizes=0,1000,5000,10000] [--rounds=3] [--photos=20]
                                 [--binary-dir=build] [--keep]
--binary-dir names a build folder (with quorvel-station, its web/ and service/); an older
build measures the "before". Runs itself under xvfb-run when there is no display.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
import live_station  # noqa: E402
from live_station import Home, Service, Station, arrived_count, copy_in, log, originals_arrived, state_file  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])

EVENT = "uzun-dugun"
HOT_PREFIX = "/home/foto/Canli_Cekim"  # paths of the photos of earlier hours (not on this disk)


# --- state files of a long event ----------------------------------------------------------------

def earlier_photos(count):
    files, originals = {}, {}
    for i in range(count):
        name = f"DSC_{i:05d}.JPG"
        path = f"{HOT_PREFIX}/{name}"
        files[f"{path}|{name}_{8123456 + i}"] = {"name": name, "path": path, "photoId": 100000 + i,
                                                  "at": 1797000004000 + i * 1000}
        originals[str(100000 + i)] = {"path": path, "sent": True}
    return files, originals


def write_state(place: Home, count: int, waiting: Path, api_url: str):
    """Config, the processed files and originals of `count` earlier photos, and one photo in the queue,
    in the form the page has written them since version 2 (lists as JSON text); no journals."""
    root = place.root
    for old in root.glob("*.journal"):
        old.unlink()
    place.write_config(apiUrl=api_url, eventSlug=EVENT, uploadOriginals=True, parallelUploads=2, diagnostics=True)
    files, originals = earlier_photos(count)
    size = waiting.stat().st_size
    item = {"qid": "qbench-0001", "key": f"{waiting}|{waiting.name}_{size}", "path": str(waiting),
            "name": waiting.name, "size": size, "source": "hot", "state": "waiting", "addedAt": 1797100000000}
    (root / "processed_files.json").write_text(json.dumps({"version": 2, "files": json.dumps(files)}, indent=4))
    (root / "local_originals_map.json").write_text(json.dumps({"version": 2, "originals": json.dumps(originals)},
                                                              indent=4))
    (root / "offline_queue.json").write_text(json.dumps({"version": 2, "items": json.dumps([item])}, indent=4))
    (root / "diagnostics.json").unlink(missing_ok=True)


def make_photo(target: Path, label: str, base: Path):
    target.write_bytes(live_station.with_orientation_and_label(base.read_bytes(), 1, label))


# --- what the station writes ----------------------------------------------------------------------

WRITE_RE = re.compile(r"^(\d+)\s+(?:write|pwrite64|writev|pwritev2?)\((\d+)<([^>]*)>.*\)\s+=\s+(\d+)")
UNFINISHED_RE = re.compile(r"^(\d+)\s+(?:write|pwrite64|writev|pwritev2?)\((\d+)<([^>]*)>.*<unfinished \.\.\.>")
RESUMED_RE = re.compile(r"^(\d+)\s+<\.\.\. (?:write|pwrite64|writev|pwritev2?) resumed>.*\)\s+=\s+(\d+)")
TEMP_SUFFIX = re.compile(r"\.[A-Za-z0-9]{6}$")


def state_bytes(trace: Path, root: Path):
    """Bytes written into each state file (its temporary files counted with it) and each journal."""
    per_file = {}
    pending = {}
    prefix = str(root) + "/"

    def add(path, n):
        if not path.startswith(prefix) or "/queue_blobs/" in path:
            return
        name = TEMP_SUFFIX.sub("", path[len(prefix):])
        if name.startswith("diagnostics.json"):
            return
        per_file[name] = per_file.get(name, 0) + n

    for line in trace.read_text(errors="replace").splitlines():
        m = WRITE_RE.match(line)
        if m:
            add(m.group(3), int(m.group(4)))
            continue
        m = UNFINISHED_RE.match(line)
        if m:
            pending[m.group(1)] = m.group(3)
            continue
        m = RESUMED_RE.match(line)
        if m and m.group(1) in pending:
            add(pending.pop(m.group(1)), int(m.group(2)))
    return per_file


# --- one size ---------------------------------------------------------------------------------------

def first_row_ms(place: Home, spawned: float, timeout=90):
    diag = place.root / "diagnostics.json"
    end = time.time() + timeout
    while time.time() < end:
        if diag.exists():
            try:
                d = state_file(diag)
            except ValueError:
                d = {}
            if d.get("firstRowShownAt"):
                return d["firstRowShownAt"] - spawned * 1000
        time.sleep(0.2)
    raise AssertionError("the page never showed a photo")


def measure(count, args, work: Path, base: Path):
    place = Home(work / f"n{count}")
    hot = place.hot
    waiting = hot / "WAITING_0001.JPG"
    make_photo(waiting, f"long event {count} waiting", base)
    service = Service(place.service_data, place.work)
    service.start()
    station = None
    try:
        startups = []
        for r in range(args.rounds):
            write_state(place, count, waiting, service.api_url())
            station = Station(place.env(), place.work)
            spawned = time.time()
            station.start()
            startups.append(first_row_ms(place, spawned))
            station.kill()
            station = None
        log(f"{count:>6} processed: start-up to the first photo shown {[round(s) for s in startups]} ms")

        # The bytes: start once more, let the waiting photo go through, then count while new ones do.
        write_state(place, count, waiting, service.api_url())
        station = Station(place.env(), place.work)
        station.start()
        first_row_ms(place, time.time())
        live_station.wait_for("the waiting photo", lambda: originals_arrived(place.service_data, EVENT) >= 1, 120)
        trace = place.work / "strace.txt"
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-y", "-s", "0", "-e", "trace=write,pwrite64,writev,pwritev,pwritev2",
                                   "-e", "signal=none", "-o", str(trace), "-p", str(station.proc.pid)],
                                  stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        for i in range(args.photos):
            tmp = place.work / f"new_{i}.jpg"
            make_photo(tmp, f"long event {count} new {i}", base)
            copy_in(hot, f"NEW_{i:04d}.JPG", tmp.read_bytes())
        total = 1 + args.photos
        live_station.wait_for("the new photos and their originals",
                              lambda: originals_arrived(place.service_data, EVENT) >= total, 600)
        live_station.wait_for("an empty queue", lambda: not state_file(place.root / "offline_queue.json").get("items"),
                              60)
        time.sleep(2)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(30)
        per_file = state_bytes(trace, place.root)
        processed = state_file(place.root / "processed_files.json")["files"]
        assert len(processed) == count + total, f"processed files read back: {len(processed)}, want {count + total}"
        assert arrived_count(place.service_data, EVENT) == total
        return {"startup_ms": statistics.median(startups), "startups": startups,
                "bytes_per_photo": sum(per_file.values()) / args.photos,
                "per_file": {k: v / args.photos for k, v in sorted(per_file.items())}}
    finally:
        if station:
            station.stop()
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="0,1000,5000,10000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--photos", type=int, default=20)
    parser.add_argument("--binary-dir", default=str(live_station.BINARY_DIR))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    binary_dir = Path(args.binary_dir).resolve()
    live_station.STATION = binary_dir / "quorvel-station"
    live_station.SERVICE = binary_dir / "service" / "upload-service"
    for tool in (live_station.STATION, live_station.SERVICE):
        if not tool.exists():
            print(f"missing {tool}: build first", file=sys.stderr)
            return 1
    if not shutil.which("strace"):
        print("strace is needed (scripts/setup installs it)", file=sys.stderr)
        return 1

    work = Path(tempfile.mkdtemp(prefix="qv-long-event-"))
    base = work / "base.jpg"
    subprocess.run(["convert", str(live_station.SOURCE_DIR / "web" / "demo" / "demo_sample_2.jpg"), "-resize",
                    "2400x1600!", "-quality", "90", str(base)], check=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {}
    try:
        log(f"station {live_station.STATION}; load average {os.getloadavg()[0]:.1f} (2 shared cores: noisy)")
        for n in sizes:
            results[n] = measure(n, args, work, base)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log("kept", work)

    zero = results.get(0, {}).get("startup_ms")
    ref = results.get(1000, results[sizes[0]])["bytes_per_photo"]
    print(f"\n== long event ({live_station.STATION}) ==")
    print(f"{'processed':>9} | {'start-up ms':>11} | {'vs 0':>5} | {'bytes/photo':>11} | {'vs 1000':>7} | by file")
    for n in sizes:
        r = results[n]
        vs0 = f"{r['startup_ms'] / zero:.2f}x" if zero else "-"
        files = ", ".join(f"{k} {v:.0f}" for k, v in r["per_file"].items())
        print(f"{n:>9} | {r['startup_ms']:>11.0f} | {vs0:>5} | {r['bytes_per_photo']:>11.0f} | "
              f"{r['bytes_per_photo'] / ref:>6.2f}x | {files}")
    print("targets: bytes/photo at 10,000 within 1.5x of 1,000; start-up at 10,000 at most 2x start-up at 0")
    out = live_station.BINARY_DIR / "bench" / "long_event_bench.json"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(json.dumps({str(k): v for k, v in results.items()}, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
