#!/usr/bin/env python3
"""The page comes back when the web engine under it dies, with the real binary under X and the
reference upload service: the station's WebKitWebProcess (found among the station's own
descendants) is killed with kill -9, as an out-of-memory kill would; a new engine loads the page,
which goes on from its state files, and a photo copied in afterwards is published once.
"""

import os
import signal
import subprocess
import sys
import tempfile
import shutil
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import Home, Service, Station, copy_in, log, missing_tools, with_orientation_and_label  # noqa: E402
import live_station  # noqa: E402

EVENT = "motor-yeniden"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def processes():
    """pid -> (parent pid, name) of every process."""
    out = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        out[int(entry.name)] = (parent, name)
    return out


def web_process_of(station_pid):
    """The WebKitWebProcess below the station (0 when there is none)."""
    table = processes()
    for pid, (parent, name) in table.items():
        if name != "WebKitWebProces":  # the kernel keeps 15 characters of the name
            continue
        up = parent
        while up > 1 and up in table:
            if up == station_pid:
                return pid
            up = table[up][0]
    return 0


def arrived_names(data):
    return [p["fields"]["local_filename"] for p in live_station.arrived(data, EVENT).values()]


def main():
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-engine-"))
    ok = False
    service = station = None
    try:
        base = work / "base.jpg"
        subprocess.run(["convert", "-size", "900x600", "gradient:#ff2020-#2020ff", "-quality", "90", str(base)],
                       check=True)
        photo = lambda name: with_orientation_and_label(base.read_bytes(), 1, f"motor {name}")  # noqa: E731
        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=False)
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        copy_in(place.hot, "DSC_0001.JPG", photo("DSC_0001.JPG"))
        live_station.wait_for("the first photo", lambda: "DSC_0001.JPG" in arrived_names(place.service_data), 120)

        engine = web_process_of(station.proc.pid)
        assert engine, "no web process below the station"
        log("killing the web process", engine)
        os.kill(engine, signal.SIGKILL)
        live_station.wait_for("a new web process",
                              lambda: web_process_of(station.proc.pid) not in (0, engine), 60)
        assert station.proc.poll() is None, "the station ended with its engine"

        copy_in(place.hot, "DSC_0002.JPG", photo("DSC_0002.JPG"))
        live_station.wait_for("the photo copied in after the kill",
                              lambda: "DSC_0002.JPG" in arrived_names(place.service_data), 120)
        time.sleep(4)  # anything sent twice would show up now
        names = sorted(arrived_names(place.service_data))
        assert names == ["DSC_0001.JPG", "DSC_0002.JPG"], f"arrived: {names}"
        log("ok: the page came back after its engine was killed; each photo arrived once")
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(station, service))


if __name__ == "__main__":
    sys.exit(main())
