#!/usr/bin/env python3
"""The station's main job, end to end: the real binary with its real page under X, the reference
upload service on loopback, a temporary HOME with a prepared config.json and a real hot folder.

30 photos are copied into the hot folder (some written slowly in pieces); the service is stopped for a
while and started again; the station is killed mid-queue and started again. In the end every photo
has arrived exactly once, previews and slides are JPEGs of the right size and orientation, the
originals are byte-equal to the files in the hot folder, and the station's blob folder is empty.
Screenshots of the station mid-event and while the service is away are kept in
$QV_BINARY_DIR/e2e-artifacts/.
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
from live_station import (BINARY_DIR, Home, Service, Station, copy_in, log, missing_tools,  # noqa: E402
                          state_file, with_orientation_and_label)
import live_station  # noqa: E402

ARTIFACTS = BINARY_DIR / "e2e-artifacts"
EVENT = "e2e-dugun"
PHOTO_COUNT = 30
DEADLINE_S = 780

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


# --- photos -------------------------------------------------------------------------------------

def make_base(width: int, height: int, path: Path):
    """Top half red, bottom half blue, with gradients so the file has some body."""
    half = height // 2
    subprocess.run(["convert", "-size", f"{width}x{half}", "gradient:#ff2020-#c00000",
                    "-size", f"{width}x{height - half}", "gradient:#2020ff-#0000c0",
                    "-append", "-quality", "92", str(path)], check=True)


def oriented_size(w, h, orientation):
    return (h, w) if orientation in (5, 6, 7, 8) else (w, h)


def fit(w, h, edge):
    scale = min(1.0, edge / max(w, h))
    return max(1, int(w * scale + 0.5)), max(1, int(h * scale + 0.5))


def make_photos(work: Path):
    """30 photos: (name, bytes, stored size, orientation)."""
    shapes = [(3000, 2000), (2000, 3000), (1200, 900), (6000, 4000)]
    bases = {}
    for w, h in shapes:
        p = work / f"base_{w}x{h}.jpg"
        make_base(w, h, p)
        bases[(w, h)] = p.read_bytes()
    photos = []
    orientations = [1, 6, 3, 8]
    for i in range(PHOTO_COUNT):
        # Two 24-megapixel photos; the rest smaller to keep the run short on a shared machine.
        shape = shapes[3] if i in (5, 21) else shapes[i % 3]
        orientation = orientations[i % 4]
        name = f"DSC_{i + 1:04d}.JPG" if i % 5 else f"IMG_{i + 1:04d}.jpeg"
        data = with_orientation_and_label(bases[shape], orientation, f"quorvel e2e {name}")
        photos.append((name, data, shape, orientation))
    return photos


def write_slowly(hot: Path, name: str, data: bytes, pieces: int, pause: float):
    """Written in place, in pieces with pauses, some longer than one scan interval."""
    step = len(data) // pieces + 1
    with open(hot / name, "wb") as f:
        for k in range(0, len(data), step):
            f.write(data[k:k + step])
            f.flush()
            os.fsync(f.fileno())
            time.sleep(pause)


# --- what arrived -------------------------------------------------------------------------------------

def arrived(data: Path):
    return live_station.arrived(data, EVENT)


def originals_arrived(data: Path):
    return live_station.originals_arrived(data, EVENT)


def wait_for(what, predicate, timeout, step=0.5):
    live_station.wait_for(what, predicate, timeout, step)


def jpeg_info(path: Path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True, check=True)
    fmt, w, h = out.stdout.split()
    return fmt, int(w), int(h)


def colour_at(path: Path, fx: float, fy: float):
    """'red' or 'blue' (or 'other') at a point given as fractions of the width and height."""
    spec = f"%[fx:int(255*p{{{fx}*w,{fy}*h}}.r)] %[fx:int(255*p{{{fx}*w,{fy}*h}}.b)]"
    out = subprocess.run(["convert", str(path), "-format", spec, "info:"], capture_output=True, text=True, check=True)
    r, b = (int(v) for v in out.stdout.split())
    if r > 150 and b < 100:
        return "red"
    if b > 150 and r < 100:
        return "blue"
    return f"other({r},{b})"


def expected_colours(orientation):
    # Stored: red on top, blue below. Points: top, bottom, left, right of the shown picture.
    return {1: ("red", "blue", None, None), 3: ("blue", "red", None, None),
            6: (None, None, "blue", "red"), 8: (None, None, "red", "blue")}[orientation]


def screenshot(target: Path):
    target.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["import", "-window", "root", str(target)], check=False)
    log("screenshot:", target)


# --- the run ----------------------------------------------------------------------------------------

def main():
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-e2e-"))
    ok = False
    service = station = None
    try:
        place = Home(work)
        root, hot, service_data = place.root, place.hot, place.service_data

        log("making photos in", work)
        photos = make_photos(work)
        by_name = {name: (data, shape, orientation) for name, data, shape, orientation in photos}

        service = Service(service_data, work)
        service.start()
        # Faces are left to faces_test.py: these photos have no people, and thirty face steps would
        # only stretch this run on a busy machine.
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=2,
                           diagnostics=True, sendFaces=False)

        station = Station(place.env(), work)
        station.start()
        wait_for("the station's storage root", lambda: (root / "queue_blobs").is_dir(), 60)
        t0 = time.time()

        # 1. The first ten, four of them written slowly in place.
        slow = []
        for i, (name, data, _, _) in enumerate(photos[:10]):
            if i % 3 == 1:
                t = threading.Thread(target=write_slowly, args=(hot, name, data, 4, 1.2 + (i % 2) * 1.6))
                t.start()
                slow.append(t)
            else:
                copy_in(hot, name, data)
        wait_for("the first photos at the service", lambda: len(arrived(service_data)) >= 3, 240)

        # 2. The service goes away while more photos arrive, then comes back on the same address.
        log("stopping the service;", len(arrived(service_data)), "arrived")
        service.stop()
        for name, data, _, _ in photos[10:18]:
            copy_in(hot, name, data)
        time.sleep(8)
        screenshot(ARTIFACTS / "station_offline.png")
        time.sleep(4)
        service.start()
        log("service back on port", service.port)
        for t in slow:
            t.join()

        # 3. The station is killed with work in its queue, and started again.
        wait_for("uploads after the service came back", lambda: len(arrived(service_data)) >= 8, 240)
        for name, data, _, _ in photos[18:]:
            copy_in(hot, name, data)
        # The kill comes as soon as the new photos are taken: the station prepares and sends a photo
        # within a second or two of its landing, so a pause here would leave nothing to kill it over.
        wait_for("the new photos in the queue", lambda: state_file(root / "offline_queue.json").get("items"), 60,
                 step=0.05)
        queue = state_file(root / "offline_queue.json")
        before_kill = len(arrived(service_data))
        log("killing the station;", before_kill, "arrived,", len(queue.get("items", [])), "queued")
        assert queue.get("items"), "the kill should find work in the queue"
        station.kill()
        station.start()
        # The picture is taken once the restarted station has sent a photo of its own: its window
        # is up and the rest of the queue is still on its way.
        wait_for("uploads after the restart", lambda: len(arrived(service_data)) > before_kill, 300)
        screenshot(ARTIFACTS / "station_mid_event.png")

        # 4. Everything arrives.
        def finished():
            return len(arrived(service_data)) >= PHOTO_COUNT and originals_arrived(service_data) >= PHOTO_COUNT
        wait_for("all photos and originals", finished, DEADLINE_S - (time.time() - t0))
        wait_for("an empty queue and blob folder", lambda: not list((root / "queue_blobs").iterdir()) and
                 not state_file(root / "offline_queue.json").get("items"), 30)
        log(f"all arrived after {time.time() - t0:.0f} s")
        time.sleep(3)  # anything uploaded twice would show up now

        # 5. Checks.
        got = arrived(service_data)
        names = [p["fields"]["local_filename"] for p in got.values()]
        twice = sorted({n for n in names if names.count(n) > 1})
        assert not twice, f"uploaded twice: {twice}"
        assert sorted(names) == sorted(by_name), f"missing: {sorted(set(by_name) - set(names))}"
        for pid, p in sorted(got.items()):
            name = p["fields"]["local_filename"]
            data, (w, h), orientation = by_name[name]
            ow, oh = oriented_size(w, h, orientation)
            slide_size = fit(ow, oh, 2560)
            preview_size = fit(*slide_size, 1600)
            for part, size in (("slide.jpg", slide_size), ("preview.jpg", preview_size)):
                fmt, gw, gh = jpeg_info(p["folder"] / part)
                assert fmt == "JPEG" and (gw, gh) == size, f"{name} {part}: {fmt} {gw}x{gh}, want {size}"
                top, bottom, left, right = expected_colours(orientation)
                for want, fx, fy in ((top, 0.5, 0.2), (bottom, 0.5, 0.8), (left, 0.2, 0.5), (right, 0.8, 0.5)):
                    if want:
                        seen = colour_at(p["folder"] / part, fx, fy)
                        assert seen == want, f"{name} {part} orientation {orientation}: {seen} at ({fx},{fy}), want {want}"
            originals = list(p["folder"].glob("original.*"))
            assert len(originals) == 1 and originals[0].read_bytes() == data, f"{name}: original differs"
            assert originals[0].suffix in (".jpg", ".jpeg"), originals[0]
        processed = state_file(root / "processed_files.json")
        assert len(processed["files"]) == PHOTO_COUNT
        sent = state_file(root / "local_originals_map.json")["originals"]
        assert len(sent) == PHOTO_COUNT and all(v["sent"] for v in sent.values())
        log("ok:", len(got), "photos, each once, previews/slides/originals checked")
        diag = root / "diagnostics.json"
        if diag.exists():
            d = state_file(diag)
            prep = sorted(p["total"] for p in d.get("prepareMs", []))
            log("bridge round trip (ms):", d["roundTripMs"], "page:", d.get("visibility"))
            if prep:
                log(f"preparing per photo (ms): median {prep[len(prep) // 2]}, max {prep[-1]}")
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(station, service))


if __name__ == "__main__":
    sys.exit(main())
