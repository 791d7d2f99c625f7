#!/usr/bin/env python3
"""The photographer's control over publishing, on the real station with its real page under X, the
reference upload service on loopback and the CUPS PDF queue. Keys go to the window through the X
server (xdotool), as a keyboard's would.

1. Pause: Ctrl+Shift+P; 5 photos land and are prepared, nothing reaches the service, also after a
   kill -9 and a restart (which stays paused); Ctrl+Shift+P again: all 5 arrive, once each.
2. Review before publishing, by keyboard: R focuses the strip, Right, Enter (approve), Left,
   Delete (reject), Enter (approve): the two approved arrive in the order approved, the rejected
   one never; Ctrl+A and Ctrl+Enter approve the two still waiting (the window's "Tümünü Seç" menu
   key must not take Ctrl+A from the strip); the rejected one is never taken, also after a restart.
3. Automatic printing with the framed layout (publishing paused until the three photos are in the
   queue file, then resumed by key): 3 photos give 3 one-page PDFs from the CUPS queue, in
   publishing order, each with the event's name as text; the station is killed with kill -9 after
   the first page: no page twice, none missing.
"""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from live_station import (BINARY_DIR, SOURCE_DIR, Home, Service, Station, arrived, copy_in, log,  # noqa: E402
                          missing_tools, state_file, station_window, wait_for, with_orientation_and_label)
from live_station import station_keys as keys  # noqa: E402

ARTIFACTS = BINARY_DIR / "e2e-artifacts"
CUPS_PDF_FOLDER = Path("/var/tmp/quorvel-cups-pdf")

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])


def make_photos(work: Path, count: int, tag: str):
    base = work / "base.jpg"
    if not base.exists():
        subprocess.run(["convert", "-size", "1200x800", "gradient:#ff4040-#2020c0", "-quality", "90", str(base)], check=True)
    data = base.read_bytes()
    return [(f"{tag}_{i + 1:02d}.JPG", with_orientation_and_label(data, 1, f"quorvel control {tag} {i}")) for i in range(count)]


def queue_items(home: Home):
    try:
        return home.read_state("offline_queue.json").get("items", [])
    except (FileNotFoundError, json.JSONDecodeError):
        return []


def config(home: Home):
    return json.loads((home.root / "config.json").read_text())


class Run:
    """One station in a temp HOME with the reference service."""

    def __init__(self, name, **settings):
        self.work = Path(tempfile.mkdtemp(prefix=f"qv-control-{name}-"))
        self.home = Home(self.work)
        self.event = f"kontrol-{name}"
        self.service = Service(self.home.service_data, self.work)
        self.service.start()
        self.home.write_config(apiUrl=self.service.api_url(), eventSlug=self.event, uploadOriginals=False, **settings)
        self.station = Station(self.home.env(), self.work)
        self.ok = False

    def start(self):
        self.station.start()
        wait_for("the station's window", station_window, 60, 0.2)
        wait_for("the page's first requests", lambda: (self.home.root / "queue_blobs").is_dir(), 60, 0.2)
        time.sleep(2)  # the page has started its workflow (the state files are read)

    def restart(self):
        log("kill -9 of the station, pid", self.station.proc.pid)
        self.station.kill()
        self.start()

    def arrived(self):
        return arrived(self.home.service_data, self.event)

    def names_arrived(self):
        got = self.arrived()
        return [got[pid]["fields"]["local_filename"] for pid in sorted(got)]

    def close(self):
        self.station.stop()
        self.service.stop()
        if self.ok:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            log_file = self.work / "station.log"
            if log_file.exists():
                print("--- station.log (last 30 lines)\n" + "\n".join(log_file.read_text(errors="replace").splitlines()[-30:]),
                      file=sys.stderr)
            print(f"work folder kept: {self.work}", file=sys.stderr)


def pause_and_resume():
    run = Run("pause", parallelUploads=2)
    try:
        run.start()
        keys("ctrl+shift+p")
        wait_for("the pause in config.json", lambda: config(run.home).get("publishingPaused") is True, 20)
        photos = make_photos(run.work, 5, "PAUSE")
        for name, data in photos:
            copy_in(run.home.hot, name, data)
        wait_for("5 photos prepared", lambda: sum(1 for i in queue_items(run.home) if i["state"] == "ready") == 5, 180)
        time.sleep(3)
        assert run.arrived() == {}, f"uploaded while paused: {run.names_arrived()}"

        run.restart()
        time.sleep(8)  # scans and pumps of the restarted page
        assert run.arrived() == {}, f"uploaded after a restart while paused: {run.names_arrived()}"
        assert config(run.home).get("publishingPaused") is True
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(ARTIFACTS / "station_paused_after_restart.png")], check=False)

        keys("ctrl+shift+p")
        wait_for("all 5 at the service", lambda: len(run.arrived()) >= 5, 120)
        time.sleep(4)  # anything sent twice would show up now
        names = run.names_arrived()
        assert sorted(names) == sorted(n for n, _ in photos), f"arrived: {names}"
        assert config(run.home).get("publishingPaused") is False
        log("pause: ok,", len(names), "photos once each after resuming")
        run.ok = True
    finally:
        run.close()


def review_by_keyboard():
    run = Run("review", approvalMode=True, parallelUploads=1)
    try:
        run.start()
        photos = make_photos(run.work, 5, "REVIEW")
        for k, (name, data) in enumerate(photos):
            copy_in(run.home.hot, name, data)
            wait_for(f"{name} taken", lambda k=k: len(queue_items(run.home)) == k + 1, 60, 0.2)
        wait_for("5 photos in review", lambda: [i["state"] for i in queue_items(run.home)] == ["review"] * 5, 180)
        order = [i["name"] for i in queue_items(run.home)]
        assert order == [n for n, _ in photos], order
        time.sleep(3)
        assert run.arrived() == {}, "nothing goes out before it is approved"

        # R: the strip takes the keys; Home makes the first photo current (the current one is the
        # first to reach the strip, and two photos are prepared at a time: the first photo, whose
        # faces wait for the models to load, is not always the first ready). Right -> 2nd, Enter
        # approves it (the 3rd takes its place), Left -> 1st, Delete rejects it (3rd current), Enter
        # approves it.
        keys("r", "Home", "Right", "Return", "Left", "Delete", "Return")
        wait_for("the two approved at the service", lambda: len(run.arrived()) >= 2, 120)
        time.sleep(4)
        assert run.names_arrived() == [order[1], order[2]], f"arrived: {run.names_arrived()}"
        states = {i["name"]: i["state"] for i in queue_items(run.home) if i["state"] != "review"}
        assert states == {order[0]: "rejected"}, states

        # Ctrl+A selects the two still waiting, Ctrl+Enter approves them in strip order.
        keys("ctrl+a", "ctrl+Return")
        wait_for("all four approved at the service", lambda: len(run.arrived()) >= 4, 120)
        time.sleep(4)
        assert run.names_arrived() == order[1:], f"arrived: {run.names_arrived()}"
        states = {i["name"]: i["state"] for i in queue_items(run.home)}
        assert states == {order[0]: "rejected"}, states

        run.restart()
        time.sleep(8)
        assert run.names_arrived() == order[1:], "the rejected photo is never taken again"
        assert [(i["name"], i["state"]) for i in queue_items(run.home)] == [(order[0], "rejected")]
        log("review: ok, approved", order[1:], "rejected", order[0])
        run.ok = True
    finally:
        run.close()


def cups_queue():
    r = subprocess.run([str(SOURCE_DIR / "tests" / "support" / "start-cups")], capture_output=True, text=True)
    return r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""


def our_pages(event_name):
    """(CUPS job number, job title part of the file name, path) of the PDFs holding the event's name."""
    pages = []
    for pdf in CUPS_PDF_FOLDER.glob("job_*.pdf"):
        m = re.match(r"job_(\d+)-Quorvel_(q[a-z0-9-]+?)-([a-z0-9]+)(?:_|\.pdf)", pdf.name)
        if not m:
            continue
        text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
        if event_name in text:
            pages.append((int(m.group(1)), m.group(2), pdf))
    return sorted(pages)


def automatic_printing():
    queue = cups_queue()
    if not queue:
        log("automatic printing: SKIPPED, no CUPS server with a PDF queue here")
        return
    # Plain letters: the PDF queue's filter chain (PDF to PostScript to PDF) keeps the words as text
    # but drops letters its re-encoded fonts lack, such as "ı"; the gui print test reads Turkish
    # words back from the station's own PDF.
    event_name = f"Quorvel Baski {random.randrange(10**6, 10**7)}"
    # Paused at first: the photos wait in the queue file until each one's queue id (which names its
    # print job) has been read there; published and printed, they leave it within a second.
    run = Run("print", parallelUploads=1, autoPrint=True, printer=queue, printLayout="framed",
              eventName=event_name, eventDate="17.12.2026", publishingPaused=True)
    try:
        run.start()
        photos = make_photos(run.work, 3, "PRINT")
        qid_names = {}
        for name, data in photos:
            copy_in(run.home.hot, name, data)

        def all_queued():
            qid_names.update({item["qid"]: item["name"] for item in queue_items(run.home)})
            return sorted(qid_names.values()) == [name for name, _ in photos]
        wait_for("the three photos in the queue file", all_queued, 60, 0.2)
        keys("ctrl+shift+p")
        wait_for("publishing resumed", lambda: config(run.home).get("publishingPaused") is False, 20)
        wait_for("the first printed page", lambda: len(our_pages(event_name)) >= 1, 180, 0.2)
        log("first page printed:", [p[2].name for p in our_pages(event_name)])
        run.restart()

        wait_for("three printed pages", lambda: len(our_pages(event_name)) >= 3, 180, 0.5)
        time.sleep(8)  # a page printed twice would show up now
        pages = our_pages(event_name)
        printed = [qid_names.get(qid, qid) for _, qid, _ in pages]
        assert len(pages) == 3 and len(set(printed)) == 3, f"pages: {[p[2].name for p in pages]}"
        assert printed == run.names_arrived(), f"printed {printed}, published {run.names_arrived()}"
        for _, _, pdf in pages:
            info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True).stdout
            assert re.search(r"^Pages:\s+1$", info, re.M), info
            assert "17.12.2026" in subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
        assert not state_file(run.home.root / "offline_queue.json").get("prints"), "no print job left"
        log("automatic printing: ok,", printed)
        for _, _, pdf in pages:
            pdf.unlink(missing_ok=True)
        run.ok = True
    finally:
        run.close()


def main():
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    only = sys.argv[1:]  # names of the parts to run, for working on one of them
    for part in (pause_and_resume, review_by_keyboard, automatic_printing):
        if not only or part.__name__ in only:
            log("---", part.__name__)
            part()
    return 0


if __name__ == "__main__":
    sys.exit(main())
