"""A flood of photos through the real station while it is killed (SIGKILL, by its PID) at random
moments and the reference service is stopped and started again at random; then every photo must be
at the service once, with its original byte for byte, the state files must parse and "queue_blobs"
must be empty. Used by bench/crash_loop_soak.py (the long run) and tests/e2e/crash_loop_test.py
(a short one in CI).
"""

import json
import random
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import live_station
from live_station import Home, Service, Station, arrived, copy_in, log, state_file, with_orientation_and_label

EVENT = "kriz-dugun"
STATE_FILES = ("config.json", "offline_queue.json", "local_originals_map.json", "processed_files.json")


def make_base(work: Path) -> bytes:
    base = work / "base.jpg"
    subprocess.run(["convert", str(live_station.SOURCE_DIR / "web" / "demo" / "demo_sample_3.jpg"), "-resize",
                    "1600x1067!", "-quality", "88", str(base)], check=True)
    return base.read_bytes()


def check_end(place: Home, photos: dict):
    """The figures and the faults found: photos lost, photos stored more than once, originals that differ."""
    got = arrived(place.service_data, EVENT)
    by_name = {}
    for pid, p in got.items():
        by_name.setdefault(p["fields"]["local_filename"], []).append(pid)
    lost = sorted(set(photos) - set(by_name))
    duplicates = sorted(n for n, ids in by_name.items() if len(ids) > 1)
    differing = []
    for name, ids in by_name.items():
        originals = list(got[ids[0]]["folder"].glob("original.*"))
        if len(originals) != 1 or originals[0].read_bytes() != photos.get(name):
            differing.append(name)
    unknown = sorted(set(by_name) - set(photos))
    return lost, duplicates, sorted(differing), unknown


def state_files_parse(root: Path):
    faults = []
    for name in STATE_FILES:
        try:
            value = json.loads((root / name).read_text())
            if not isinstance(value, (dict, list)):
                faults.append(f"{name}: not an object or list")
        except (OSError, ValueError) as e:
            faults.append(f"{name}: {e}")
    return faults


def run(photo_count: int, kills: int, outages: int, seed: int, deadline_s: float, keep: bool = False):
    """Returns a dict of figures; raises AssertionError when a photo is lost, stored twice, differs,
    a state file does not parse, or blobs are left."""
    rng = random.Random(seed)
    work = Path(tempfile.mkdtemp(prefix="qv-crash-loop-"))
    place = Home(work)
    service = Service(place.service_data, work)
    station = Station(place.env(), work)
    ok = False
    figures = {"photos": photo_count, "kills": 0, "outages": 0, "lost": None, "duplicates": None}
    try:
        base = make_base(work)
        photos = {f"DSC_{i:04d}.JPG": with_orientation_and_label(base, 1, f"crash loop {seed} {i}")
                  for i in range(photo_count)}
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=2)
        station.start()
        live_station.wait_for("the storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        t0 = time.time()

        # The flood: every photo lands in a few bursts during the first seconds.
        names = list(photos)

        def flood():
            for start in range(0, len(names), max(1, len(names) // 4)):
                for name in names[start:start + max(1, len(names) // 4)]:
                    copy_in(place.hot, name, photos[name])
                time.sleep(rng.uniform(0.5, 2.0))
        copier = threading.Thread(target=flood)
        copier.start()

        def done():
            got = arrived(place.service_data, EVENT)
            return (len({p["fields"]["local_filename"] for p in got.values()}) >= photo_count
                    and live_station.originals_arrived(place.service_data, EVENT) >= photo_count)

        # Kills and outages at random moments while the photos go through; the station is started again
        # at once (as a photographer would), the service after a few seconds.
        events = ["kill"] * kills + ["outage"] * outages
        rng.shuffle(events)
        # The first blow falls once photos are on their way, the others at random moments after it.
        live_station.wait_for("the first photo at the service", lambda: arrived(place.service_data, EVENT), 300, step=0.2)
        for event in events:
            # A random moment, once the station has got something done since the last blow (so that
            # the blows fall all over the flood, not only while the station is starting).
            before = len(arrived(place.service_data, EVENT))
            time.sleep(rng.uniform(1.0, 6.0))
            if before < photo_count:
                try:
                    live_station.wait_for("progress", lambda: len(arrived(place.service_data, EVENT)) > before, 90,
                                          step=0.2)
                except AssertionError:
                    pass
                time.sleep(rng.uniform(0.0, 2.0))
            if event == "kill":
                station.kill()
                figures["kills"] += 1
                log(f"kill {figures['kills']}/{kills}: {len(arrived(place.service_data, EVENT))} at the service")
                time.sleep(rng.uniform(0.0, 1.0))
                station.start()
            else:
                service.stop()
                figures["outages"] += 1
                away = rng.uniform(2.0, 8.0)
                log(f"outage {figures['outages']}/{outages}: service away for {away:.1f} s")
                time.sleep(away)
                service.start()
        copier.join()

        live_station.wait_for("every photo and original", done, max(30, deadline_s - (time.time() - t0)), step=1)
        live_station.wait_for("an empty queue and blob folder",
                              lambda: not list((place.root / "queue_blobs").iterdir())
                              and not state_file(place.root / "offline_queue.json").get("items"), 60)
        time.sleep(3)  # anything sent twice would show up now
        station.stop()

        lost, duplicates, differing, unknown = check_end(place, photos)
        parse_faults = state_files_parse(place.root)
        processed = state_file(place.root / "processed_files.json").get("files", {})
        log_text = (work / "service.log").read_text(errors="replace")
        figures.update(lost=len(lost), duplicates=len(duplicates), differing=len(differing),
                       resent_replaced=log_text.count(" replaced for event"), seconds=round(time.time() - t0),
                       processed=len(processed))
        log("figures:", figures)
        assert not lost, f"lost: {lost}"
        assert not duplicates, f"stored more than once: {duplicates}"
        assert not differing, f"originals that differ: {differing}"
        assert not unknown, f"photos nobody sent: {unknown}"
        assert not parse_faults, f"state files: {parse_faults}"
        assert len(processed) == photo_count, f"processed files: {len(processed)}"
        ok = True
        return figures
    finally:
        station.stop()
        service.stop()
        if ok and not keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            for name in ("station.log", "service.log"):
                p = work / name
                if p.exists() and not ok:
                    print(f"--- {name} (last 30 lines)")
                    print("\n".join(p.read_text(errors="replace").splitlines()[-30:]))
            print(f"work folder kept: {work}")
