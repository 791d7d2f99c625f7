#!/usr/bin/env python3
"""An event created with keys, end to end, on the real station with its real page under X, the
reference service on loopback and a phone-sized headless Chromium. The photographer's steps go to the
station's window through the X server (xdotool), as a keyboard's and a mouse's would.

1. A wrong station key in the settings: each of the three demo photos fails with the service's
   refusal text (a failed upload, not "Çevrimdışı"; nothing reaches the service, nothing is lost).
   "QR kodu" then shows the event page address without a token (the service gave no guest link).
2. The key corrected in "Ayarlar" › "Servis anahtarı" and "Hatalıları tekrar dene": all three photos
   and their originals arrive, each stored once.
3. "QR kodu" now shows the guest link that "event add" printed (read back from a screenshot by
   zbarimg); the link opens the event with its three photos in a phone-sized Chromium, and the same
   address without its token is the 404 page.
4. Started again, the station asks for the guest link at once: with the service gone afterwards,
   "QR kodu" still shows it.
5. Neither key is in any log, state or diagnostics file of the run; the right one only in
   config.json.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "service" / "e2e"))
from live_station import (SERVICE, SOURCE_DIR, Home, Service, Station, arrived, end_of_run, log,  # noqa: E402
                          missing_tools, originals_arrived, station_window, wait_for)
from live_station import station_keys as keys  # noqa: E402
from event_page_chromium_test import CHROMIUM, DevTools  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])

EVENT = "ayse-ve-mehmet"
REFUSAL = "Yetkisiz istasyon: servis anahtarını kontrol edin"
# The toolbar's buttons that start hidden and are shown in this run: the venue screen's (this build's
# station has the screen), and the one for failed photos while there are any. The others (a lost
# connection, failed prints) stay hidden.
SHOWN_HERE = {"btn-screen"}


def toolbar_buttons(failed_shown: bool):
    """The ids of the toolbar's buttons in the order Tab reaches them, read from the station's page."""
    html = (SOURCE_DIR / "web" / "app.html").read_text()
    toolbar = re.search(r'<nav class="toolbar">(.*?)</nav>', html, re.S).group(1)
    shown = SHOWN_HERE | ({"btn-retry-failed"} if failed_shown else set())
    return [ident for ident, attributes in re.findall(r'<button id="([^"]+)"([^>]*)>', toolbar)
            if not re.search(r"\bhidden\b", attributes) or ident in shown]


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


def queue_items(home: Home):
    try:
        return home.read_state("offline_queue.json").get("items", [])
    except (FileNotFoundError, json.JSONDecodeError):
        return []


def press(button: str, failed_shown: bool = False):
    """Presses a toolbar button (by id) by keyboard: a click on the counters (nothing there takes the
    focus, so the next Tab starts from there), then Tab up to the button, then Enter."""
    window = station_window()
    assert window, "no station window"
    # The counters band lies below the menu bar and the page's header, at the window's left.
    subprocess.run(["xdotool", "mousemove", "--window", window, "150", "150", "click", "1"], check=True)
    time.sleep(0.3)
    keys(*["Tab"] * (toolbar_buttons(failed_shown).index(button) + 1), "Return")


def qr_on_screen(work: Path, name: str):
    """What zbarimg reads in a screenshot of the whole screen once "QR kodu" has drawn ("" for nothing)."""
    shot = work / f"{name}.png"
    for _ in range(20):
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", str(shot)], check=True)
        text = subprocess.run(["zbarimg", "--quiet", "--raw", str(shot)], capture_output=True, text=True).stdout.strip()
        if text:
            return text
    return ""


def stored_lines(work: Path):
    """The service's own lines about photos stored ("stored") and stored again ("replaced")."""
    text = (work / "service.log").read_text(errors="replace")
    return re.findall(r"^photo \d+ (stored|replaced) for event " + EVENT + "$", text, re.M)


def guest_links_given(work: Path):
    """How many times the service gave the event's guest link out."""
    return (work / "service.log").read_text(errors="replace").count(f"guest link given for event {EVENT}\n")


def main():
    missing = missing_tools() + [tool for tool in ("xdotool", "import", "zbarimg") if not shutil.which(tool)]
    if not CHROMIUM:
        missing.append("chromium")
    if missing:
        print("missing:", ", ".join(missing), "- build first (scripts/setup installs the tools)")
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
        page = f"{service.api_url()}?action=event_page&event_slug={EVENT}"
        assert link.startswith(page + "&token="), link
        wrong = key[:-1] + ("A" if key[-1] != "A" else "B")
        home.write_config(apiUrl=service.api_url(), eventSlug=EVENT, serviceKey=wrong, sendFaces=False,
                          uploadOriginals=True, diagnostics=True)
        station.start()
        wait_for("the station's window", station_window, 60, 0.2)
        photos = sorted((SOURCE_DIR / "web" / "demo").glob("*.jpg"))
        for photo in photos:
            shutil.copy(photo, home.hot / photo.name)

        # 1. The wrong key: every photo fails with the service's text; none is offline, none arrives.
        def all_failed():
            items = queue_items(home)
            return len(items) == 3 and all(i["state"] == "failed" for i in items)
        wait_for("the three photos failed", all_failed, 120)
        for item in queue_items(home):
            assert REFUSAL in item["error"] and item["failedStage"] == "upload", item
        assert arrived(home.service_data, EVENT) == {}
        log("keys: with a wrong key each photo failed with the service's text:", queue_items(home)[0]["error"])
        press("btn-qr", failed_shown=True)
        shown = qr_on_screen(work, "qr-wrong-key")
        assert shown == page, shown
        keys("Escape")
        log("keys: without the guest link, \"QR kodu\" shows the event page address")

        # 2. The key corrected in "Ayarlar" (the dialog opens on its first field, the service's address;
        # "Servis anahtarı" is two fields on), then "Hatalıları tekrar dene".
        press("btn-settings", failed_shown=True)
        time.sleep(0.5)
        keys("Tab", "Tab", "ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "15", key], check=True)
        keys("Return")
        wait_for("the corrected key in config.json",
                 lambda: json.loads((home.root / "config.json").read_text()).get("serviceKey") == key, 20)
        assert (home.root / "config.json").stat().st_mode & 0o777 == 0o600
        press("btn-retry-failed", failed_shown=True)
        wait_for("the three photos and their originals", lambda: len(arrived(home.service_data, EVENT)) == 3
                 and originals_arrived(home.service_data, EVENT) == 3, 120)
        wait_for("the queue done", lambda: all(i["state"] == "done" for i in queue_items(home)), 30)
        time.sleep(2)  # anything sent twice would show up now
        names = sorted(p["fields"]["local_filename"] for p in arrived(home.service_data, EVENT).values())
        assert names == [p.name for p in photos], names
        assert stored_lines(work) == ["stored"] * 3, stored_lines(work)
        log("keys: after the key was corrected and \"Hatalıları tekrar dene\", the three photos and their "
            "originals arrived, each once")

        # 3. The guest link in the QR code, opened on a phone.
        press("btn-qr")
        shown = qr_on_screen(work, "qr-guest-link")
        assert shown == link, shown
        keys("Escape")
        log("keys: \"QR kodu\" decodes to the guest link")
        assert status_of(page) == 404
        assert status_of(link) == 200
        browser = DevTools(work / "profile")
        browser.open("about:blank", {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        browser.call("Page.navigate", {"url": shown})
        loaded = ("document.querySelectorAll('#grid li').length === 3 && [...document.querySelectorAll('#grid img')]"
                  ".every((img) => img.complete && img.naturalWidth > 0)")
        assert browser.wait_for(loaded, 30), browser.eval("document.body.innerText")
        browser.call("Page.navigate", {"url": page})
        assert browser.wait_for("document.title === 'Etkinlik bulunamadı'", 20), browser.eval("document.title")
        log("keys: the guest link opened the event on a phone-sized Chromium; without its token, the 404 page")

        # 4. The guest link asked for at start, and kept while the service is away.
        wait_for("the page's diagnostics", lambda: (home.root / "diagnostics.json").exists(), 30)
        station.stop()
        asked = guest_links_given(work)
        station.start()
        wait_for("the station's window", station_window, 60, 0.2)
        wait_for("the guest link asked for at start", lambda: guest_links_given(work) > asked, 60)
        service.stop()
        press("btn-qr")
        shown = qr_on_screen(work, "qr-service-gone")
        assert shown == link, shown
        keys("Escape")
        log("keys: started again, the station knew the guest link before the service went away")

        # 5. Every file of the run.
        station.stop()
        holding = files_holding(work, key)
        assert holding == [str(home.root / "config.json")], holding
        holding = files_holding(work, wrong)
        assert holding == [], holding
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
