#!/usr/bin/env python3
"""Photos arriving the ways camera tethering programs write them, end to end: the real binary with
its real page under X, the reference upload service on loopback, a real hot folder.

Photos written in place and closed, written to a temporary name inside the folder and renamed,
moved in from beside the folder, written slowly in pieces with pauses longer than a scan, by a
writer that closes the file part way and opens it again (twice: once at a plain place, once right
after the EXIF block that ends in the photo's embedded thumbnail, so that the part on disk ends in
that thumbnail's end marker), and copied from a slow share. Each arrives exactly once, whole (the
service's preview and slide are JPEGs of the right size, upright, with the photo's bottom half
there) and the station prepared them itself ("preparePhoto").

No network share can be mounted here: the copy from a slow share is simulated by a writer process
of its own (`cat`) that gets the photo through a pipe in 16 KB pieces with pauses, as a copy from a
share writes what the network delivers.
"""

import os
import shutil
import struct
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


def reopened_at(hot: Path, name: str, data: bytes, cut: int):
    """Closes the file after `cut` bytes (the kernel reports a close of part of the photo) and
    opens it again a second later for the rest."""
    with open(hot / name, "wb") as f:
        f.write(data[:cut])
    time.sleep(1.0)
    with open(hot / name, "ab") as f:
        f.write(data[cut:])


def closes_and_reopens(hot: Path, name: str, data: bytes):
    reopened_at(hot, name, data, len(data) * 2 // 5)


def closes_after_its_thumbnail(hot: Path, name: str, data: bytes):
    cut = exif_end(data)
    assert cut > 4096, f"the part before the thumbnail's end is {cut} bytes: its close would not be announced"
    reopened_at(hot, name, data, cut)


def from_a_slow_share(hot: Path, name: str, data: bytes):
    with open(hot / name, "wb") as out:
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=out)
        for k in range(0, len(data), 16 * 1024):
            cat.stdin.write(data[k:k + 16 * 1024])
            cat.stdin.flush()
            time.sleep(0.1)
        cat.stdin.close()
        assert cat.wait(30) == 0


WAYS = [in_place, renamed_inside, moved_in, slowly, closes_and_reopens, closes_after_its_thumbnail,
        from_a_slow_share]


def with_exif_thumbnail(jpeg: bytes, thumbnail: bytes, orientation: int, label: str) -> bytes:
    """The photo with an EXIF block as a camera writes it: the orientation, and the small JPEG of the
    photo as its thumbnail (IFD1), last in the block; then a comment that makes each file unique."""
    assert jpeg[:2] == b"\xff\xd8" and thumbnail[-2:] == b"\xff\xd9"
    ifd0 = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 26)
    ifd1 = (struct.pack(">H", 2) + struct.pack(">HHII", 0x0201, 4, 1, 56)
            + struct.pack(">HHII", 0x0202, 4, 1, len(thumbnail)) + struct.pack(">I", 0))
    tiff = b"MM" + struct.pack(">HI", 42, 8) + ifd0 + ifd1 + thumbnail
    exif = b"Exif\x00\x00" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif
    text = label.encode()
    com = b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text
    return jpeg[:2] + app1 + com + jpeg[2:]


def exif_end(data: bytes) -> int:
    """Where the EXIF block right after the start marker ends: there the photo's thumbnail ends."""
    assert data[2:4] == b"\xff\xe1"
    end = 4 + struct.unpack(">H", data[4:6])[0]
    assert data[end - 2:end] == b"\xff\xd9"
    return end


def jpeg_size(path: Path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True, check=True)
    fmt, w, h = out.stdout.split()
    assert fmt == "JPEG", f"{path}: {fmt}"
    return int(w), int(h)


def colour_at(path: Path, x: float, y: float):
    spec = f"%[fx:int(255*p{{{x}*w,{y}*h}}.r)] %[fx:int(255*p{{{x}*w,{y}*h}}.b)]"
    out = subprocess.run(["convert", str(path), "-format", spec, "info:"], capture_output=True, text=True, check=True)
    r, b = (int(v) for v in out.stdout.split())
    return "red" if r > 150 and b < 100 else "blue" if b > 150 and r < 100 else f"r{r} b{b}"


def whole_and_upright(path: Path, turned: bool):
    """The photo's red top half and blue bottom half where they belong: a photo made from part of its
    file would have a grey bottom. Orientation 6 turns the top to the right."""
    if turned:
        return colour_at(path, 0.85, 0.5) == "red" and colour_at(path, 0.15, 0.5) == "blue"
    return colour_at(path, 0.5, 0.15) == "red" and colour_at(path, 0.5, 0.85) == "blue"


def run_phase(work: Path, base: bytes, thumbnail: bytes, phase: str, config: dict):
    """Starts a station on a fresh HOME, brings two photos in by each way, checks what arrived."""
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
        for i in range(2 * len(WAYS)):
            way = WAYS[i % len(WAYS)]
            name = f"{phase}_{i + 1:02d}.JPG"
            names.append(name)
            orientation = 6 if i % 2 else 1
            if way is closes_after_its_thumbnail:
                data = with_exif_thumbnail(base, thumbnail, orientation, f"{phase} {name}")
            else:
                data = with_orientation_and_label(base, orientation, f"{phase} {name}")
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
            for image in ("slide.jpg", "preview.jpg"):
                assert whole_and_upright(p["folder"] / image, turned), f"{phase} {name}: {image} not upright or cut off"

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
        # Grainy, as a camera's thumbnail is: the part of the file up to its end is more than 4096
        # bytes, so its close is announced.
        subprocess.run(["convert", str(work / "base.jpg"), "-resize", "320x320", "-attenuate", "0.6", "+noise",
                        "Gaussian", "-quality", "85", "-strip", str(work / "thumb.jpg")], check=True)
        thumbnail = (work / "thumb.jpg").read_bytes()

        in_page, _ = run_phase(work, base, thumbnail, "istasyon", {})
        assert in_page == [], f"the station should have prepared every photo, the page did {in_page}"
        log("ok: every photo once, whole and upright")
        ok = True
        return 0
    finally:
        logs = [f"{phase}/{name}" for phase in ("istasyon",) for name in ("station.log", "service.log")]
        live_station.end_of_run(work, ok, logs, 30)


if __name__ == "__main__":
    sys.exit(main())
