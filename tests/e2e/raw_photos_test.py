#!/usr/bin/env python3
"""RAW photos and RAW + JPEG pairs end to end: the real binary with its real page under X, the reference
upload service on loopback, a real hot folder, DNG files written by the tests' generator
(build/tests/make-dng-fixture, libtiff) with a full-size embedded JPEG preview.

Phase 1, "Orijinal olarak gönder" JPEG and a short pairing window (`rawPairWindowMs` 1500):
- A.DNG alone (orientation 6): published after the window from its embedded preview, slide and
  preview upright (the preview turned by hand looks the same), their sizes, sRGB; its original is
  the DNG byte for byte ("original.dng");
- B.DNG, then B.JPG: one photo "B.JPG" showing the camera's JPEG, its original the JPEG;
- C.JPG, then C.DNG: one photo "C.JPG", its original the JPEG;
- G.DNG published alone, then G.JPG: the same photo (one id, `local_filename` "G.DNG") now showing the
  JPEG, whose original replaced the DNG's;
- D.NEF, a JPEG named .NEF: fails with "RAW dosyası okunamadı: <path>", nothing at the service, the
  others go on.
Phase 2, "RAW" as original and a long window (30 s, so nothing below waits it out). The folder's
newest photo that tells what the camera writes is G, a pair (its JPEG found its RAW), so a RAW alone
waits for its JPEG here (a folder whose newest such photo is a RAW left alone would publish it at once):
- E.DNG lands, the station is killed before its JPEG comes, E.JPG lands while it is down: after the
  restart one photo "E.JPG" with E.DNG as its original;
- F.JPG, then F.DNG: one photo "F.JPG", its original the DNG (the JPEG's original never goes up).
Then the station is started once more: nothing is sent again, one photo per pair.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import BINARY_DIR, Home, Service, Station, copy_in, log, missing_tools, state_file  # noqa: E402
import live_station  # noqa: E402

EVENT = "e2e-raw"
MAKE_DNG = BINARY_DIR / "tests" / "make-dng-fixture"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def convert(*args):
    subprocess.run(["convert", *map(str, args)], check=True)


def two_colours(target: Path, top: str, bottom: str, quality=92):
    """A 3000 x 2000 landscape JPEG, its upper half `top`, its lower half `bottom`."""
    convert("-size", "3000x1000", f"xc:{top}", "-size", "3000x1000", f"xc:{bottom}", "-append",
            "-quality", quality, target)


def make_dng(target: Path, preview: Path, orientation: int):
    subprocess.run([str(MAKE_DNG), str(target), "600", "400", str(orientation), str(preview), "3000", "2000"],
                   check=True)


def image_info(path: Path):
    out = subprocess.run(["identify", "-format", "%m %w %h %[colorspace] %[profiles]", str(path)],
                         capture_output=True, text=True, check=True).stdout.split()
    return out[0], int(out[1]), int(out[2]), out[3], out[4:]


def difference(a: Path, b: Path):
    """Root mean square difference of two images (0..1), both brought to 256 x 256."""
    out = subprocess.run(["compare", "-metric", "RMSE", "(", str(a), "-resize", "256x256!", ")",
                          "(", str(b), "-resize", "256x256!", ")", "null:"], capture_output=True, text=True)
    return float(out.stderr.split("(")[1].rstrip(")"))


def photos(service_data: Path):
    """local_filename -> (photo id, folder) of what the service holds, and how many photos it holds."""
    got = live_station.arrived(service_data, EVENT)
    return {p["fields"]["local_filename"]: (pid, p["folder"]) for pid, p in got.items()}, len(got)


def original_of(folder: Path):
    found = sorted(folder.glob("original.*"))
    return found[0] if len(found) == 1 else None


def main():
    for tool in [*missing_tools(), *([] if MAKE_DNG.exists() else [str(MAKE_DNG)])]:
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-e2e-raw-"))
    ok = False
    service = station = None
    try:
        # Each DNG's embedded preview has a blue top half; each camera JPEG a red one: the service's
        # preview shows which of the two was published.
        two_colours(work / "preview.jpg", "#2040e0", "#e0e0e0")
        two_colours(work / "camera.jpg", "#e02020", "#e0e0e0", quality=90)
        files = {}
        for name, orientation in (("A", 6), ("B", 1), ("C", 1), ("G", 1), ("E", 8), ("F", 1)):
            make_dng(work / f"{name}.DNG", work / "preview.jpg", orientation)
            files[f"{name}.DNG"] = (work / f"{name}.DNG").read_bytes()
            # A camera JPEG of its own for each shot (a comment tells them apart).
            convert(work / "camera.jpg", "-set", "comment", name, work / f"{name}.JPG")
            files[f"{name}.JPG"] = (work / f"{name}.JPG").read_bytes()
        files["D.NEF"] = files["C.JPG"]

        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        config = dict(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=2,
                      sendFaces=False)

        # Phase 1.
        place.write_config(**config, rawPairWindowMs=1500)
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        time.sleep(2)  # the page has started and asked for its folder's events
        for first, second in (("A.DNG", None), ("B.DNG", "B.JPG"), ("C.JPG", "C.DNG"), ("G.DNG", None), ("D.NEF", None)):
            copy_in(place.hot, first, files[first])
            if second:
                time.sleep(0.3)
                copy_in(place.hot, second, files[second])
        live_station.wait_for("A, B, C and G with their originals",
                              lambda: live_station.originals_arrived(place.service_data, EVENT) >= 4, 120)
        got, count = photos(place.service_data)
        assert sorted(got) == ["A.DNG", "B.JPG", "C.JPG", "G.DNG"] and count == 4, sorted(got)
        g_id = got["G.DNG"][0]
        copy_in(place.hot, "G.JPG", files["G.JPG"])
        live_station.wait_for("G's JPEG in place of its RAW",
                              lambda: (original_of(got["G.DNG"][1]) or Path("x")).suffix == ".jpg", 60)
        time.sleep(3)  # anything taken twice would arrive now

        got, count = photos(place.service_data)
        assert sorted(got) == ["A.DNG", "B.JPG", "C.JPG", "G.DNG"] and count == 4, f"one photo per shot: {sorted(got)}"
        assert got["G.DNG"][0] == g_id, "the JPEG replaced its RAW's photo"
        expected_original = {"A.DNG": "A.DNG", "B.JPG": "B.JPG", "C.JPG": "C.JPG", "G.DNG": "G.JPG"}
        for name, source in expected_original.items():
            folder = got[name][1]
            original = original_of(folder)
            assert original is not None, f"{name}: {sorted(p.name for p in folder.glob('original.*'))}"
            assert original.suffix == "." + source.split(".")[1].lower(), f"{name}: {original.name}"
            assert original.read_bytes() == files[source], f"{name}: the original is {source} byte for byte"
            top = "blue" if name == "A.DNG" else "red"
            fmt, w, h, space, profiles = image_info(folder / "preview.jpg")
            assert fmt == "JPEG" and space == "sRGB" and not profiles, f"{name}: {fmt} {space} {profiles}"
            by_hand = work / f"{name}.expected.png"
            turn = ["-rotate", "90"] if name == "A.DNG" else []
            convert(work / ("preview.jpg" if top == "blue" else "camera.jpg"), *turn, by_hand)
            for image in ("slide.jpg", "preview.jpg"):
                assert difference(folder / image, by_hand) < 0.05, f"{name} {image}: not the {top}-topped image upright"
        sizes = {image: image_info(got["A.DNG"][1] / image)[1:3] for image in ("slide.jpg", "preview.jpg")}
        assert sizes == {"slide.jpg": (1707, 2560), "preview.jpg": (1067, 1600)}, sizes
        queue = state_file(place.root / "offline_queue.json").get("items", [])
        bad = [q for q in queue if q.get("name") == "D.NEF"]
        assert len(bad) == 1 and bad[0]["state"] == "failed", queue
        assert bad[0]["error"] == f"RAW dosyası okunamadı: {place.hot / 'D.NEF'}", bad[0]["error"]
        assert [q for q in queue if q.get("name") != "D.NEF"] == [], f"nothing else left: {queue}"
        log("phase 1: RAW alone, both orders, a late JPEG and a JPEG named .NEF")

        # Phase 2: RAW as original; a restart between the two files of a pair.
        station.stop()
        place.write_config(**config, rawPairWindowMs=30000, sendOriginalAs="raw")
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the page", lambda: (place.root / "offline_queue.json").exists(), 60)
        time.sleep(2)
        copy_in(place.hot, "E.DNG", files["E.DNG"])
        live_station.wait_for("E.DNG taken", lambda: any(
            q.get("name") == "E.DNG" for q in state_file(place.root / "offline_queue.json").get("items", [])), 30)
        station.kill()
        copy_in(place.hot, "E.JPG", files["E.JPG"])
        station = Station(place.env(), work)
        station.start()
        time.sleep(4)  # the page has started again and asked for its folder's events
        copy_in(place.hot, "F.JPG", files["F.JPG"])
        time.sleep(0.5)
        copy_in(place.hot, "F.DNG", files["F.DNG"])
        live_station.wait_for("E and F with their originals",
                              lambda: live_station.originals_arrived(place.service_data, EVENT) >= 6, 120)
        time.sleep(3)
        station.stop()

        # Once more: every file is known.
        station = Station(place.env(), work)
        station.start()
        time.sleep(8)
        got, count = photos(place.service_data)
        assert sorted(got) == ["A.DNG", "B.JPG", "C.JPG", "E.JPG", "F.JPG", "G.DNG"] and count == 6, sorted(got)
        for name, source in (("E.JPG", "E.DNG"), ("F.JPG", "F.DNG")):
            original = original_of(got[name][1])
            assert original is not None and original.name == "original.dng", f"{name}: {original}"
            assert original.read_bytes() == files[source], f"{name}: the RAW byte for byte"
            assert difference(got[name][1] / "slide.jpg", work / "camera.jpg") < 0.05, f"{name}: the camera's JPEG"
        uploads = [line for line in (work / "service.log").read_text().splitlines() if "original of photo" in line]
        assert len(uploads) == 7, f"each original once, G's twice (its RAW, then its JPEG): {uploads}"
        processed = state_file(place.root / "processed_files.json")["files"]
        raws = {v["name"]: v.get("sameAs", "") for v in processed.values() if v["name"].endswith(".DNG")}
        assert raws["B.DNG"].startswith(str(place.hot / "B.JPG")) and raws["E.DNG"].startswith(str(place.hot / "E.JPG")), raws
        log("ok: one photo per RAW + JPEG pair in both orders and across a restart, the chosen original byte for byte")
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(station, service))


if __name__ == "__main__":
    sys.exit(main())
