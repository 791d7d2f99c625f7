#!/usr/bin/env python3
"""One station per storage root, with the real binary under X and the reference upload service.

- The storage root's lock held by another process: a start shows "Quorvel İstasyonu zaten açık" and
  exits, and the storage root and the hot folder are exactly as they were.
- A running station, with a session bus and without one: a second start brings the running
  window back and exits (bus), or shows the message and exits (no bus); the first station goes on,
  one window only, and every photo copied in arrives once at the service.
- The running station killed with kill -9: the lock does not outlive it, a new start takes over.
"""

import fcntl
import os
import subprocess
import sys
import tempfile
import shutil
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import (STATION, Home, Service, Station, copy_in, log, missing_tools,  # noqa: E402
                          with_orientation_and_label)
import live_station  # noqa: E402

TITLE = "Quorvel Masaüstü İstasyonu (Linux)"
ALREADY_OPEN = "Quorvel İstasyonu zaten açık"
EVENT = "tek-istasyon"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def windows_titled(title, visible_only=False):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "Quorvel"]
    found = subprocess.run(args, capture_output=True, text=True).stdout.split()
    named = []
    for w in found:
        name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
        if name == title:
            named.append(w)
    return named


def wait_for(what, predicate, timeout, step=0.2):
    live_station.wait_for(what, predicate, timeout, step)


def snapshot(folder: Path):
    """Every entry under the folder with its bytes (files) and modification time."""
    out = {}
    for p in sorted(folder.rglob("*")):
        st = p.lstat()
        out[str(p.relative_to(folder))] = (p.read_bytes() if p.is_file() else None, st.st_mtime_ns)
    return out


def second_start(env, work: Path, expect_message: bool):
    """Starts a second station and waits for it to end; answers its message when one is expected."""
    out = open(work / "second.log", "ab")
    proc = subprocess.Popen([str(STATION)], env=env, stdout=out, stderr=subprocess.STDOUT, cwd=str(work))
    if expect_message:
        wait_for("the already-open message", lambda: windows_titled(ALREADY_OPEN, visible_only=True), 30)
        assert proc.poll() is None, "the message should stay until it is answered"
        dialog = windows_titled(ALREADY_OPEN, visible_only=True)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=False, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=False)
    try:
        status = proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise AssertionError("the second start did not exit")
    assert status == 0, f"second start exit status {status}"
    assert not windows_titled(ALREADY_OPEN, visible_only=True), "the message outlived its process"
    text = (work / "second.log").read_text(errors="replace")
    assert ALREADY_OPEN in text, text


def photo(name):
    return with_orientation_and_label(BASE, 1, f"tek istasyon {name}")


def arrived_names(service_data):
    return [p["fields"]["local_filename"] for p in live_station.arrived(service_data, EVENT).values()]


def wait_arrived(service_data, names, timeout=240):
    wait_for(f"{names} at the service", lambda: set(names) <= set(arrived_names(service_data)), timeout, 0.5)


def start_bus(work: Path):
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                            stderr=open(work / "bus.log", "ab"), text=True)
    address = proc.stdout.readline().strip()
    assert address, "dbus-daemon gave no address"
    return proc, address


def lock_held_elsewhere(work: Path):
    """A process other than a station holds the lock: a start touches nothing and says why."""
    place = Home(work / "held")
    place.write_config(eventSlug=EVENT)
    copy_in(place.hot, "DSC_0001.JPG", photo("DSC_0001.JPG"))
    holder = open(place.root / "station.lock", "a+")
    fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    before_root, before_hot = snapshot(place.root), snapshot(place.hot)
    env = dict(place.env(), DBUS_SESSION_BUS_ADDRESS=f"unix:path={work}/no-bus")
    second_start(env, work, expect_message=True)
    assert not windows_titled(TITLE), "a station window opened"
    assert snapshot(place.root) == before_root, "the storage root changed"
    assert snapshot(place.hot) == before_hot, "the hot folder changed"
    holder.close()
    log("ok: lock held elsewhere")


def second_station(work: Path, with_bus: bool, then_kill: bool):
    label = "bus" if with_bus else "no-bus"
    place = Home(work / label)
    service = Service(place.service_data, work)
    bus = None
    station = None
    try:
        service.start()
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=False)
        env = place.env()
        if with_bus:
            bus, env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(work)
        else:
            env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={work}/no-bus"
        station = Station(env, work)
        station.start()
        wait_for("the station's window", lambda: len(windows_titled(TITLE, visible_only=True)) == 1, 60)
        wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        first = [f"{label}_A{i}.JPG" for i in range(2)]
        for name in first:
            copy_in(place.hot, name, photo(name))
        wait_arrived(place.service_data, first)

        window = windows_titled(TITLE)[0]
        if with_bus:
            # Taken off the screen by hand: the second start must bring it back.
            subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
            assert not windows_titled(TITLE, visible_only=True)
        second_start(env, work, expect_message=not with_bus)
        assert station.proc.poll() is None, "the first station ended"
        wait_for("the station's window on screen", lambda: windows_titled(TITLE, visible_only=True) == [window], 10)
        assert windows_titled(TITLE) == [window], "more than one station window"

        second = [f"{label}_B{i}.JPG" for i in range(2)]
        for name in second:
            copy_in(place.hot, name, photo(name))
        wait_arrived(place.service_data, second)
        expected = first + second

        if then_kill:
            station.kill()
            wait_for("the killed station's window to go", lambda: not windows_titled(TITLE), 20)
            station.start()
            wait_for("the new station's window", lambda: len(windows_titled(TITLE, visible_only=True)) == 1, 60)
            third = f"{label}_C0.JPG"
            copy_in(place.hot, third, photo(third))
            wait_arrived(place.service_data, [third])
            expected.append(third)

        time.sleep(3)  # anything sent twice would show up now
        names = arrived_names(place.service_data)
        assert sorted(names) == sorted(expected), f"{label}: arrived {sorted(names)}, want each of {sorted(expected)} once"
        log(f"ok: {label}: {len(names)} photos, each once")
    finally:
        if station:
            station.stop()
        service.stop()
        if bus:
            bus.terminate()
            bus.wait()


def main():
    global BASE
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-single-"))
    ok = False
    try:
        base = work / "base.jpg"
        subprocess.run(["convert", "-size", "900x600", "gradient:#ff2020-#2020ff", "-quality", "90", str(base)],
                       check=True)
        BASE = base.read_bytes()
        lock_held_elsewhere(work)
        second_station(work, with_bus=False, then_kill=True)
        second_station(work, with_bus=True, then_kill=False)
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, ("station.log", "second.log", "service.log"))


if __name__ == "__main__":
    sys.exit(main())
