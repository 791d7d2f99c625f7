#!/usr/bin/env python3
"""Photos arriving the ways camera tethering programs write them, end to end: the real binary with
its real page under X, the reference upload service on loopback, a real hot folder.

Photos written in place and closed, written to a temporary name inside the folder and renamed,
moved in from beside the folder, and written slowly in pieces with pauses longer than a scan. Each
arrives exactly once, whole (the service's preview and slide are JPEGs of the right size, upright),
and the station prepared them itself ("preparePhoto").
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import (Home, Service, Station, log, missing_tools, state_file,  # noqa: E402
                          with_orientation_and_label)
import live_station  # noqa: E402

EVENT = "e2e-izleme"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def make_base(width: int, height: int, path: Path):
    half = height // 2
    subprocess.run(["convert", "-size", f"{width}x{half}", "gradient:#ff2020-#c00000",
                    "-size", f"{width}x{height - half}", "gradient:#2020ff-#0000c0",
                    "-append", "-quality", "92", str(path)], check=True)


def in_place(hot: Path, name: str, data: bytes):
    (hot / name).write_bytes(data)


def renamed_inside(hot: Path, name: str, data: bytes):
    tmp = hot / f"{name}.tmp"
    tmp.write_bytes(data)
    os.rename(tmp, hot / name)


def moved_in(hot: Path, name: str, data: bytes):
    tmp = hot.parent / f".{name}.part"
    tmp.write_bytes(data)
    os.rename(tmp, hot / name)


def slowly(hot: Path, name: str, data: bytes):
    step = len(data) // 4 + 1
    with open(hot / name, "wb") as f:
        for k in range(0, len(data), step):
            f.write(data[k:k + step])
            f.flush()
            os.fsync(f.fileno())
            time.sleep(2.5)


WAYS = [in_place, renamed_inside, moved_in, slowly]


def jpeg_size(path: Path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True, check=True)
    fmt, w, h = out.stdout.split()
    assert fmt == "JPEG", f"{path}: {fmt}"
    return int(w), int(h)


def top_is_red(path: Path):
    spec = "%[fx:int(255*p{0.5*w,0.15*h}.r)] %[fx:int(255*p{0.5*w,0.15*h}.b)]"
    out = subprocess.run(["convert", str(path), "-format", spec, "info:"], capture_output=True, text=True, check=True)
    r, b = (int(v) for v in out.stdout.split())
    return r > 150 and b < 100


def run_phase(work: Path, base: bytes, phase: str, config: dict):
    """Starts a station on a fresh HOME, brings eight photos in by the four ways, checks what arrived."""
    place = Home(work / phase)
    service = Service(place.service_data, place.work)
    station = None
    try:
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=False, parallelUploads=2,
                           diagnostics=True, **config)
        station = Station(place.env(), place.work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        time.sleep(2)  # the page has started and asked for its folder's events

        names = []
        writers = []
        for i in range(8):
            way = WAYS[i % len(WAYS)]
            name = f"{phase}_{i + 1:02d}.JPG"
            names.append(name)
            data = with_orientation_and_label(base, 6 if i % 2 else 1, f"{phase} {name}")
            t = threading.Thread(target=way, args=(place.hot, name, data))
            t.start()
            writers.append(t)
            time.sleep(0.3)
        for t in writers:
            t.join()

        live_station.wait_for(f"{phase}: all photos at the service",
                              lambda: len(live_station.arrived(place.service_data, EVENT)) >= len(names), 300)
        live_station.wait_for(f"{phase}: an empty queue",
                              lambda: not state_file(place.root / "offline_queue.json").get("items"), 60)
        time.sleep(4)  # a photo taken twice would arrive now

        got = live_station.arrived(place.service_data, EVENT)
        arrived_names = sorted(p["fields"]["local_filename"] for p in got.values())
        assert arrived_names == sorted(names), f"{phase}: arrived {arrived_names}"
        for p in got.values():
            name = p["fields"]["local_filename"]
            turned = int(name[-6:-4]) % 2 == 0  # i odd: orientation 6
            slide = jpeg_size(p["folder"] / "slide.jpg")
            preview = jpeg_size(p["folder"] / "preview.jpg")
            assert slide == ((1707, 2560) if turned else (2560, 1707)), f"{phase} {name}: slide {slide}"
            assert preview == ((1067, 1600) if turned else (1600, 1067)), f"{phase} {name}: preview {preview}"
            if not turned:
                assert top_is_red(p["folder"] / "slide.jpg"), f"{phase} {name}: slide not upright or cut off"

        # Who prepared: the page's worker reports its decode time, the station only the round trip.
        live_station.wait_for(f"{phase}: diagnostics of every photo", lambda: len(
            state_file(place.root / "diagnostics.json").get("prepareMs", [])) >= len(names), 30)
        prepared = state_file(place.root / "diagnostics.json")["prepareMs"]
        in_page = [p["name"] for p in prepared if "decode" in p]
        log(phase, "prepared in the page:", len(in_page), "of", len(prepared))
        return in_page, names
    finally:
        if station:
            station.stop()
        service.stop()


def main():
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-e2e-events-"))
    ok = False
    try:
        make_base(3000, 2000, work / "base.jpg")
        base = (work / "base.jpg").read_bytes()

        in_page, _ = run_phase(work, base, "istasyon", {})
        assert in_page == [], f"the station should have prepared every photo, the page did {in_page}"
        log("ok: every photo once, whole and upright")
        ok = True
        return 0
    finally:
        logs = [f"{phase}/{name}" for phase in ("istasyon",) for name in ("station.log", "service.log")]
        live_station.end_of_run(work, ok, logs, 30)


if __name__ == "__main__":
    sys.exit(main())
