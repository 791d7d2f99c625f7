#!/usr/bin/env python3
"""An event created with keys, end to end: the real station with the event's station key in its
settings publishes the three demo photos (originals too) to the reference service; the guest link
that "event add" printed opens the event in a phone-sized headless Chromium with the three photos,
and the same address without its token is the 404 page. The station key shows up in no log, state
file or diagnostics file of the run but the settings file.
"""

import json
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "service" / "e2e"))
from live_station import (SERVICE, SOURCE_DIR, Home, Service, Station, arrived, end_of_run, log,  # noqa: E402
                          missing_tools, originals_arrived, wait_for)
from event_page_chromium_test import CHROMIUM, DevTools  # noqa: E402

EVENT = "ayse-ve-mehmet"


def add_event(data: Path, endpoint: str):
    out = subprocess.run([str(SERVICE), "--data", str(data), "event", "add", EVENT, "--title", "Ayşe ve Mehmet",
                          "--url", endpoint], capture_output=True, text=True, check=True).stdout
    key = re.search(r"^station key: (\S+)$", out, re.M).group(1)
    link = re.search(r"^guest link: (\S+)$", out, re.M).group(1)
    return key, link


def status_of(url: str) -> int:
    try:
        with urllib.request.urlopen(url, timeout=30) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def files_holding(root: Path, text: str):
    needle = text.encode()
    return [str(p) for p in root.rglob("*") if p.is_file() and needle in p.read_bytes()]


def main():
    missing = missing_tools()
    if missing:
        print("missing:", ", ".join(missing), "- build first")
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-keys-"))
    home = Home(work)
    service = Service(home.service_data, work)
    station = Station(home.env(), work)
    browser = None
    ok = False
    try:
        service.start()
        key, link = add_event(home.service_data, service.api_url())
        assert link.startswith(f"{service.api_url()}?action=event_page&event_slug={EVENT}&token="), link
        home.write_config(apiUrl=service.api_url(), eventSlug=EVENT, serviceKey=key, sendFaces=False,
                          uploadOriginals=True, diagnostics=True)
        station.start()
        photos = sorted((SOURCE_DIR / "web" / "demo").glob("*.jpg"))
        for photo in photos:
            shutil.copy(photo, home.hot / photo.name)
        wait_for("the three photos and their originals", lambda: len(arrived(home.service_data, EVENT)) == 3
                 and originals_arrived(home.service_data, EVENT) == 3, 180)
        names = sorted(p["fields"]["local_filename"] for p in arrived(home.service_data, EVENT).values())
        assert names == [p.name for p in photos], names
        log("keys: a station with the event's key published its three photos and their originals")

        assert status_of(link.split("&token=")[0]) == 404
        assert status_of(link) == 200
        if CHROMIUM:
            browser = DevTools(work / "profile")
            browser.open("about:blank")
            browser.call("Emulation.setDeviceMetricsOverride", {"width": 390, "height": 844,
                                                                "deviceScaleFactor": 3, "mobile": True})
            browser.call("Page.navigate", {"url": link})
            loaded = ("document.querySelectorAll('#grid li').length === 3 && [...document.querySelectorAll('#grid img')]"
                      ".every((img) => img.complete && img.naturalWidth > 0)")
            assert browser.wait_for(loaded, 30), browser.eval("document.body.innerText")
            browser.call("Page.navigate", {"url": link.split("&token=")[0]})
            assert browser.wait_for("document.title === 'Etkinlik bulunamadı'", 20), browser.eval("document.title")
            log("keys: the guest link opened the event on a phone-sized Chromium; without its token, the 404 page")
        else:
            log("keys: chromium is not installed, the page was checked over HTTP only")

        # Let the page write its diagnostics once more, then look through every file of the run.
        wait_for("the page's diagnostics", lambda: (home.root / "diagnostics.json").exists(), 30)
        station.stop()
        service.stop()
        # (The file here is the test's own; the station writes it with mode 0600: tests/unit, StateCommands.)
        config = home.root / "config.json"
        holding = files_holding(work, key)
        assert holding == [str(config)], holding
        log("keys: the station key is only in config.json, in no log, state or diagnostics file")
        ok = True
        print("1 passed, 0 failed")
        return 0
    finally:
        if browser:
            browser.close()
        station.stop()
        service.stop()
        end_of_run(work, ok)


if __name__ == "__main__":
    sys.exit(main())
