#!/usr/bin/env python3
"""iPhone photos (HEIC/HEIF) from the hot folder, end to end: the real binary with its real page under
X, the reference upload service on loopback, a real hot folder, HEIC files made here with libvips.

Phase 1, the setting "HEIC/HEIF fotoğraflarını da al" off (as in every config.json written before it):
a HEIC photo and a JPEG lie in the hot folder. The JPEG arrives with its original; the HEIC photo is
not taken at all (nothing at the service, nothing in the queue or the processed files).
Phase 2, the same station started again with the setting on: the HEIC photo that lay there, and a
second one renamed into the folder (face-api's group photo), arrive as JPEG photos do: the preview
and the slide are JPEGs of the right sizes and upright, the group photo's faces were found in its
preview, and the original arrives byte for byte (stored by the service as "original.heic"). The
JPEG is not sent again.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import SOURCE_DIR, Home, Service, Station, copy_in, log, missing_tools, state_file  # noqa: E402
import live_station  # noqa: E402

EVENT = "e2e-iphone"
SAMPLE = SOURCE_DIR / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo" / "sample4.jpg"
# sample4.jpg's faces, boxed by eye on a 960 x 724 copy (as in faces_test.py): (x0, y0, x1, y1).
FACES = [(130, 95, 215, 215), (325, 35, 430, 150), (495, 80, 600, 195), (635, 75, 725, 190)]
FACES = [(x0 / 960, y0 / 724, x1 / 960, y1 / 724) for x0, y0, x1, y1 in FACES]

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def make_heic(source: Path, target: Path):
    """`source` encoded as HEIC (HEVC) by libvips, as an iPhone stores its photos."""
    subprocess.run(["vips", "copy", str(source), f"{target}[Q=80]"], check=True)
    assert target.read_bytes()[4:12] == b"ftypheic", f"{target}: not a HEIC file"


def image_info(path: Path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True, check=True)
    fmt, w, h = out.stdout.split()
    return fmt, int(w), int(h)


def top_is_red(path: Path):
    spec = "%[fx:int(255*p{0.5*w,0.15*h}.r)] %[fx:int(255*p{0.5*w,0.15*h}.b)]"
    out = subprocess.run(["convert", str(path), "-format", spec, "info:"], capture_output=True, text=True, check=True)
    r, b = (int(v) for v in out.stdout.split())
    return r > 150 and b < 100


def faces_match(faces_json: str):
    """Every face found holds the middle of one of the group's faces, and every one of them is found."""
    faces = json.loads(faces_json)
    boxes = [(f["box"][0], f["box"][1], f["box"][0] + f["box"][2], f["box"][1] + f["box"][3]) for f in faces]

    def middle(b):
        return ((b[0] + b[2]) / 2, (b[1] + b[3]) / 2)

    def inside(p, b):
        return b[0] <= p[0] <= b[2] and b[1] <= p[1] <= b[3]

    return (all(any(inside(middle(e), b) for e in FACES) for b in boxes)
            and all(any(inside(middle(e), b) for b in boxes) for e in FACES))


def main():
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    assert SAMPLE.exists(), "web/node_modules is missing: run scripts/setup"
    work = Path(tempfile.mkdtemp(prefix="qv-e2e-heic-"))
    ok = False
    service = station = None
    try:
        # A landscape photo whose upper half is red, so that the slide shows which way up it went.
        subprocess.run(["convert", "-size", "3000x1000", "gradient:#ff2020-#c00000", "-size", "3000x1000",
                        "gradient:#2020ff-#0000c0", "-append", "-quality", "92", str(work / "base.jpg")], check=True)
        make_heic(work / "base.jpg", work / "IMG_0001.HEIC")
        make_heic(SAMPLE, work / "GRUP.HEIC")
        subprocess.run(["convert", str(work / "base.jpg"), "-resize", "50%", str(work / "DSC_0001.JPG")], check=True)

        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        config = dict(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=2,
                      diagnostics=True)
        for name in ("IMG_0001.HEIC", "DSC_0001.JPG"):
            copy_in(place.hot, name, (work / name).read_bytes())

        # Phase 1: the setting off.
        place.write_config(**config)
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the JPEG and its original at the service",
                              lambda: live_station.originals_arrived(place.service_data, EVENT) >= 1, 180)
        time.sleep(6)  # three scans more: a HEIC photo taken would be in the queue or at the service now
        got = live_station.arrived(place.service_data, EVENT)
        assert sorted(p["fields"]["local_filename"] for p in got.values()) == ["DSC_0001.JPG"], got
        assert not state_file(place.root / "offline_queue.json").get("items"), "something is still queued"
        processed = state_file(place.root / "processed_files.json").get("files", {})
        assert all("HEIC" not in key for key in processed), processed
        station.stop()
        log("off: the HEIC photo was left alone")

        # Phase 2: the setting on; the photo that lay there and one renamed in.
        place.write_config(**config, heicPhotos=True)
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        time.sleep(2)  # the page has started and asked for its folder's events
        copy_in(place.hot, "GRUP.HEIC", (work / "GRUP.HEIC").read_bytes())
        live_station.wait_for("three photos and their originals at the service",
                              lambda: live_station.originals_arrived(place.service_data, EVENT) >= 3, 300)
        time.sleep(4)  # a photo taken twice would arrive now

        got = {p["fields"]["local_filename"]: p for p in live_station.arrived(place.service_data, EVENT).values()}
        assert sorted(got) == ["DSC_0001.JPG", "GRUP.HEIC", "IMG_0001.HEIC"], sorted(got)
        sizes = {"IMG_0001.HEIC": ((2560, 1707), (1600, 1067)), "GRUP.HEIC": ((1920, 1448), (1600, 1207))}
        for name, (slide_size, preview_size) in sizes.items():
            folder = got[name]["folder"]
            assert image_info(folder / "slide.jpg") == ("JPEG", *slide_size), f"{name}: {image_info(folder / 'slide.jpg')}"
            assert image_info(folder / "preview.jpg") == ("JPEG", *preview_size), f"{name}: {image_info(folder / 'preview.jpg')}"
            originals = sorted(p.name for p in folder.glob("original.*"))
            assert originals == ["original.heic"], f"{name}: {originals}"
            assert (folder / "original.heic").read_bytes() == (work / name).read_bytes(), f"{name}: original changed"
        assert top_is_red(got["IMG_0001.HEIC"]["folder"] / "slide.jpg"), "slide not upright"
        assert faces_match(got["GRUP.HEIC"]["fields"]["faces_json"]), got["GRUP.HEIC"]["fields"]["faces_json"]
        assert not state_file(place.root / "offline_queue.json").get("items"), "something is still queued"
        log("ok: HEIC photos left alone with the setting off, published whole with it on")
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(station, service))


if __name__ == "__main__":
    sys.exit(main())
