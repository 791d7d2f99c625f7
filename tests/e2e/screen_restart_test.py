#!/usr/bin/env python3
"""The venue screen's show across a restart of the station, with the real binary under X and the
reference upload service: the show is open while two photos are published; the station is stopped,
then the service too (the venue's internet gone); the station started again opens the show by itself
and puts the photos kept in its own folder on the wall, with the corner's QR code of the event page.

One X screen: the show opens as a window beside the station's (the gui tests give GDK two monitors).
What is on the wall is read from a screenshot of the whole screen: the corner's QR code (zbarimg),
and the photo itself, whose red top half no part of the station's own window shows that large.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import Home, Service, Station, arrived, copy_in, log, missing_tools, with_orientation_and_label  # noqa: E402
import live_station  # noqa: E402

EVENT = "ekran-yeniden"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def screen_now(work: Path):
    """The whole screen: what zbarimg reads in it, and how many of its pixels are the photo's red."""
    shot = work / "screen.png"
    subprocess.run(["import", "-window", "root", str(shot)], check=True)
    code = subprocess.run(["zbarimg", "--quiet", "--raw", str(shot)], capture_output=True, text=True).stdout.strip()
    raw = subprocess.run(["convert", str(shot), "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    red = sum(1 for i in range(0, len(raw) - 2, 3) if raw[i] > 180 and raw[i + 1] < 90 and raw[i + 2] < 110)
    return code, red


def main():
    missing = missing_tools() + [tool for tool in ("import", "zbarimg", "convert") if not shutil.which(tool)]
    for tool in missing:
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-screen-"))
    ok = False
    service = station = None
    try:
        base = work / "base.jpg"
        # Red above, blue below: the slide on the wall is a large red area.
        subprocess.run(["convert", "-size", "1200x800", "xc:#e01818", "(", "-size", "1200x800", "xc:#1818e0", ")",
                        "-append", "-resize", "1200x800!", "-quality", "92", str(base)], check=True)
        photo = lambda name: with_orientation_and_label(base.read_bytes(), 1, f"ekran {name}")  # noqa: E731
        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=False, sendFaces=False,
                           screenShowOpen=True)
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        for name in ("DSC_0001.JPG", "DSC_0002.JPG"):
            copy_in(place.hot, name, photo(name))
        live_station.wait_for("both photos at the service", lambda: len(arrived(place.service_data, EVENT)) == 2, 120)
        live_station.wait_for("the show's slides kept", lambda: len(list((place.root / "screen_slides").glob("*"))) >= 2,
                              30)
        station.stop()
        service.stop()
        service = None
        log("the station starts again with the service gone")

        station = Station(place.env(), work)
        station.start()
        seen = ("", 0)
        for _ in range(40):
            time.sleep(0.5)
            seen = screen_now(work)
            if seen[0] and seen[1] > 60000:
                break
        code, red = seen
        assert f"event_slug={EVENT}" in code, f"the corner's QR code: {code!r}"
        assert red > 60000, f"the photo on the wall: {red} red pixels"
        assert station.proc.poll() is None, "the station ended"
        log(f"ok: the show reopened with the service gone: QR {code}, {red} pixels of the photo")
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(station, service))


if __name__ == "__main__":
    sys.exit(main())
