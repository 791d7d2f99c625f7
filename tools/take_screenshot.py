#!/usr/bin/env python3
"""Takes the station's screenshot for its software-centre listing: the built station under Xvfb with
the reference service, nine photos made from the demo photos sent through, and its window grabbed
once every one has arrived. Writes packaging/screenshots/main-window.png (run again to remake it).

    tools/take_screenshot.py [build folder]      # default: build
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[1]
if len(sys.argv) > 1:
    os.environ["QV_BINARY_DIR"] = str(Path(sys.argv[1]).resolve())
os.environ.setdefault("QV_SOURCE_DIR", str(SOURCE_DIR))
if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])

sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from live_station import (Home, Service, Station, arrived_count, copy_in, log, missing_tools,  # noqa: E402
                          wait_for, with_orientation_and_label)

EVENT = "ayse-ve-mehmet-2026"
TITLE = "Quorvel Masaüstü İstasyonu (Linux)"
TARGET = SOURCE_DIR / "packaging" / "screenshots" / "main-window.png"


def station_window():
    out = subprocess.run(["xdotool", "search", "--name", "Quorvel"], capture_output=True, text=True)
    for window in out.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if name == TITLE:
            return window
    return None


def main():
    if missing_tools():
        print("build first:", *missing_tools(), file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-screenshot-"))
    service = station = None
    try:
        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=2)
        station = Station(place.env(), work)
        station.start()
        demo = sorted((SOURCE_DIR / "web" / "demo").glob("*.jpg"))
        for i in range(9):
            data = demo[i % len(demo)].read_bytes()
            copy_in(place.hot, f"DSC_{4821 + i:04d}.JPG", with_orientation_and_label(data, 1, f"dugun {i}"))
            time.sleep(0.4)
        wait_for("nine photos at the service", lambda: arrived_count(place.service_data, EVENT) >= 9, 240)
        time.sleep(4)  # the last rows turn to "sent" and the thumbnails settle
        window = station_window()
        if not window:
            raise RuntimeError("no station window")
        TARGET.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", window, str(TARGET)], check=True)
        # Metadata and timestamps off, so that a new picture of the same window is the same file.
        subprocess.run(["mogrify", "-strip", "-define", "png:exclude-chunks=date,time", str(TARGET)], check=True)
        size = subprocess.run(["identify", "-format", "%wx%h", str(TARGET)], capture_output=True, text=True).stdout
        log("screenshot:", TARGET, size)
        return 0
    finally:
        if station:
            station.stop()
        if service:
            service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
