#!/usr/bin/env python3
"""Faces end to end: the real station with its real page publishes photos from a hot folder to the
reference service; each photo's stored `faces_json` holds the faces in it.

A photo of four people (face-api's sample photo, from web/node_modules), the same photo turned on
its side by its EXIF orientation (faces are found in the upright preview, so their boxes are the
upright ones), and a landscape with nobody in it. The four faces were boxed by eye (as in
tests/gui/faces_test.cpp); each box found must hold the middle of one of them, and the other way
round. The queue file held the faces until the photos were published, and nothing else did.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import (SOURCE_DIR, Home, Service, Station, copy_in, log, missing_tools,  # noqa: E402
                          with_orientation_and_label)
import live_station  # noqa: E402

EVENT = "e2e-yuzler"
SAMPLE = SOURCE_DIR / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo" / "sample4.jpg"
LANDSCAPE = SOURCE_DIR / "web" / "demo" / "demo_sample_1.jpg"
# sample4.jpg's faces, boxed by eye on a 960 x 724 copy: (x0, y0, x1, y1).
FACES = [(130, 95, 215, 215), (325, 35, 430, 150), (495, 80, 600, 195), (635, 75, 725, 190)]
FACES = [(x0 / 960, y0 / 724, x1 / 960, y1 / 724) for x0, y0, x1, y1 in FACES]

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def middle(b):
    return ((b[0] + b[2]) / 2, (b[1] + b[3]) / 2)


def inside(point, b):
    return b[0] <= point[0] <= b[2] and b[1] <= point[1] <= b[3]


def check_faces(name, faces_json, expected):
    faces = json.loads(faces_json)
    assert isinstance(faces, list), f"{name}: faces_json is no list"
    boxes = [(f["box"][0], f["box"][1], f["box"][0] + f["box"][2], f["box"][1] + f["box"][3]) for f in faces]
    for f, b in zip(faces, boxes):
        assert f["v"] == 2 and len(f["descriptor"]) == 128 and len(f["landmarks"]) == 5, f"{name}: {f.keys()}"
        hits = [e for e in expected if inside(middle(e), b) and inside(middle(b), e)]
        assert len(hits) == 1, f"{name}: a face found where none was counted: {f['box']}"
    for e in expected:
        hits = [b for b in boxes if inside(middle(e), b) and inside(middle(b), e)]
        assert len(hits) == 1, f"{name}: the face at {middle(e)} was missed or found twice"


def main():
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    assert SAMPLE.exists(), "web/node_modules is missing: run scripts/setup"
    work = Path(tempfile.mkdtemp(prefix="qv-e2e-faces-"))
    ok = False
    service = station = None
    try:
        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=False, parallelUploads=2,
                           diagnostics=True)
        # Hold the photos in the queue first (the service is away), to see where their faces wait.
        service.stop()
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)

        # The sideways photo: stored turned a quarter counter-clockwise, with the orientation tag (6)
        # that shows it turned clockwise, i.e. upright again.
        sideways = work / "sideways.jpg"
        subprocess.run(["convert", str(SAMPLE), "-rotate", "-90", "-quality", "92", str(sideways)], check=True)
        photos = {
            "GRUP.JPG": (SAMPLE.read_bytes(), FACES),
            "GRUP_DIK.JPG": (with_orientation_and_label(sideways.read_bytes(), 6, "yan"), FACES),
            "MANZARA.JPG": (LANDSCAPE.read_bytes(), []),
        }
        for name, (data, _) in photos.items():
            copy_in(place.hot, name, data)

        def queued_with_faces():
            try:
                items = place.read_state("offline_queue.json").get("items", [])
            except (FileNotFoundError, json.JSONDecodeError):
                return False
            return len(items) == 3 and all("facesJson" in i for i in items)
        live_station.wait_for("three prepared photos with their faces in the queue file", queued_with_faces, 300)
        queued = {i["name"]: i["facesJson"] for i in place.read_state("offline_queue.json")["items"]}
        assert queued["MANZARA.JPG"] == "[]", queued["MANZARA.JPG"]
        assert len(json.loads(queued["GRUP.JPG"])) == 4

        service.start()
        live_station.wait_for("all three at the service",
                              lambda: len(live_station.arrived(place.service_data, EVENT)) >= 3, 300)
        got = {p["fields"]["local_filename"]: p["fields"] for p in live_station.arrived(place.service_data, EVENT).values()}
        assert sorted(got) == sorted(photos), sorted(got)
        for name, (_, expected) in photos.items():
            check_faces(name, got[name]["faces_json"], expected)
            log(f"{name}: {len(json.loads(got[name]['faces_json']))} faces, as counted")

        live_station.wait_for("an empty queue", lambda: not place.read_state("offline_queue.json").get("items"), 30)
        # Face data stays out of everything else the station writes.
        diag = place.read_state("diagnostics.json") if (place.root / "diagnostics.json").exists() else {}
        for path in place.root.rglob("*"):
            if path.is_file() and path.suffix == ".json":
                assert '"descriptor"' not in path.read_text(errors="replace"), f"face data in {path.name}"
        log("face steps:", diag.get("faceOutcomes"), "times (ms):", diag.get("facesMs"))
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(station, service))


if __name__ == "__main__":
    sys.exit(main())
