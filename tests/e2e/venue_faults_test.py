#!/usr/bin/env python3
"""Faults a venue brings, on the real binary with its real page and the reference service:

1. The storage root's disk fills up (the storage root is a small tmpfs mounted for the test; the
   test runs as root). Photos copied in meanwhile are kept and go out once there is room; the page
   said "Disk dolu" while it lasted (its diagnostics keep every change of that warning).
2. The hot folder disappears (renamed away, as a card reader pulled) and comes back: the page says
   so, nothing fails, and watching resumes by itself.
3. A photo's original is deleted before its upload: that photo fails with its path and is not tried
   again; the others go on.
In the end every other photo arrived once with its original byte for byte, the state files parse and
the blob folder is empty.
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
import live_station  # noqa: E402
from live_station import Home, Service, Station, arrived, copy_in, log, state_file, with_orientation_and_label  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])

EVENT = "mekan-dugun"


def by_name(data: Path):
    out = {}
    for pid, p in arrived(data, EVENT).items():
        out.setdefault(p["fields"]["local_filename"], []).append(p)
    return out


def has_original(data: Path, name: str):
    return any(list(p["folder"].glob("original.*")) for p in by_name(data).get(name, []))


def storage_log(root: Path):
    diag = root / "diagnostics.json"
    return state_file(diag).get("storageLog", []) if diag.exists() else []


def fill(root: Path):
    """Takes every free block of the file system under `root`."""
    subprocess.run(["dd", "if=/dev/zero", f"of={root / 'filler'}", "bs=64k"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def main():
    for tool in live_station.missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-venue-"))
    place = Home(work)
    root, hot, data = place.root, place.hot, place.service_data
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", str(root)]).returncode != 0:
        print("this test mounts a small tmpfs as the storage root and must run as root", file=sys.stderr)
        return 1
    service = Service(data, work)
    station = Station(place.env(), work)
    ok = False
    try:
        base = work / "base.jpg"
        subprocess.run(["convert", str(live_station.SOURCE_DIR / "web" / "demo" / "demo_sample_1.jpg"), "-resize",
                        "1600x1067!", "-quality", "88", str(base)], check=True)
        photos = {}

        def photo(name):
            photos[name] = with_orientation_and_label(base.read_bytes(), 1, f"venue {name}")
            copy_in(hot, name, photos[name])

        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=2,
                           diagnostics=True)
        station.start()
        for name in ("A_0001.JPG", "A_0002.JPG"):
            photo(name)
        live_station.wait_for("the first photos", lambda: all(has_original(data, n) for n in ("A_0001.JPG", "A_0002.JPG")),
                              240)

        # 1. A full disk.
        log("filling the storage root's disk")
        fill(root)
        for name in ("B_0001.JPG", "B_0002.JPG", "B_0003.JPG"):
            photo(name)
        time.sleep(15)
        assert station.proc.poll() is None, "the station must keep running"
        assert not any(n.startswith("B_") for n in by_name(data)), "nothing can be published without its images"
        log("making room again")
        (root / "filler").unlink()
        live_station.wait_for("the photos kept while the disk was full",
                              lambda: all(has_original(data, n) for n in ("B_0001.JPG", "B_0002.JPG", "B_0003.JPG")), 240)
        time.sleep(6)  # the diagnostics are written every 5 seconds
        problems = [e["problem"] for e in storage_log(root)]
        assert any(p.startswith("Disk dolu") for p in problems), f"the warning: {problems}"
        assert problems[-1] == "", f"the warning goes away: {problems}"

        # 2. The hot folder goes away and comes back.
        log("pulling the hot folder")
        pulled = hot.with_name(hot.name + ".pulled")
        os.rename(hot, pulled)
        time.sleep(8)
        missing = [e["hotFolderMissing"] for e in storage_log(root)]
        os.rename(pulled, hot)
        photo("C_0001.JPG")
        live_station.wait_for("a photo after the folder came back", lambda: has_original(data, "C_0001.JPG"), 240)
        time.sleep(6)
        missing = [e["hotFolderMissing"] for e in storage_log(root)]
        assert str(hot) in missing, f"the missing folder was shown: {missing}"
        assert missing[-1] == "", f"and the warning went away: {missing}"

        # 3. An original deleted before its upload (originals are held back until it is gone).
        station.stop()
        config = json.loads((root / "config.json").read_text())
        (root / "config.json").write_text(json.dumps({**config, "uploadOriginals": False}))
        station.start()
        for name in ("D_0001.JPG", "D_0002.JPG", "D_0003.JPG"):
            photo(name)
        live_station.wait_for("the previews of D", lambda: all(n in by_name(data) for n in photos if n.startswith("D_")),
                              240)
        station.stop()
        (hot / "D_0002.JPG").unlink()
        config = json.loads((root / "config.json").read_text())
        (root / "config.json").write_text(json.dumps({**config, "uploadOriginals": True}))
        station.start()
        live_station.wait_for("the other originals", lambda: has_original(data, "D_0001.JPG") and has_original(data, "D_0003.JPG"),
                              240)

        def failed_item():
            items = state_file(root / "offline_queue.json").get("items", [])
            return next((i for i in items if i.get("name") == "D_0002.JPG" and i.get("state") == "failed"), None)
        live_station.wait_for("the photo whose original is gone to fail", failed_item, 60)
        first = failed_item()
        assert first["error"] == f"Yerel orijinal dosya diskte bulunamadı: {hot / 'D_0002.JPG'}", first
        time.sleep(10)
        assert failed_item() == first, "not tried again by itself"
        assert not has_original(data, "D_0002.JPG")

        # Everything else once, byte for byte; the files parse; nothing left in the blob folder.
        got = by_name(data)
        assert sorted(got) == sorted(photos), f"arrived: {sorted(got)}"
        assert all(len(v) == 1 for v in got.values()), "each photo stored once"
        for name, stored in got.items():
            if name == "D_0002.JPG":
                continue
            originals = list(stored[0]["folder"].glob("original.*"))
            assert len(originals) == 1 and originals[0].read_bytes() == photos[name], f"{name}: original differs"
        for name in ("config.json", "offline_queue.json", "local_originals_map.json", "processed_files.json"):
            json.loads((root / name).read_text())
        live_station.wait_for("an empty blob folder", lambda: not list((root / "queue_blobs").iterdir()), 30)
        log("ok: disk full, hot folder pulled, original deleted")
        ok = True
        return 0
    finally:
        station.stop()
        service.stop()
        subprocess.run(["umount", "-l", str(root)], check=False)
        live_station.end_of_run(work, ok, ("station.log", "service.log"), 30)


if __name__ == "__main__":
    sys.exit(main())
