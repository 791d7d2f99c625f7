#!/usr/bin/env python3
"""The reference service's venue screen in headless chromium at 1920x1080, served by the real service
for an event created with its keys: the slides newest first, one at a time, fitted and never enlarged,
a damaged slide skipped, pause and steps from the keyboard, a photo sent while paused shown next once
the show goes on, one sent while it runs taken in, and the corner's QR code (read from a screenshot
by zbarimg) holding the event page's address with the guest token, and no corner when asked. Skipped (exit 0 with a note) when
chromium or zbarimg is not installed.
"""

import base64
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from event_page_chromium_test import CHROMIUM, DevTools, send_photo  # noqa: E402
from live_station import SERVICE, SOURCE_DIR, Service, log  # noqa: E402

SCREEN = {"width": 1920, "height": 1080, "deviceScaleFactor": 1, "mobile": False}
TITLE = "Ayşe & Mehmet <3"
PACE_S = 2
# The photo on the wall once its image is whole and fully faded in: [id, natural width and height,
# its box on the screen]; null meanwhile.
ON_WALL = ("(() => { const img = document.querySelector('.layer.on');"
           " if (!img || !img.complete || !img.naturalWidth || getComputedStyle(img).opacity !== '1') return null;"
           " const r = img.getBoundingClientRect();"
           " return [Number(img.dataset.id), img.naturalWidth, img.naturalHeight, r.left, r.top, r.width, r.height];"
           " })()")
KEYS = {"Space": (" ", 32), "ArrowRight": ("ArrowRight", 39), "ArrowLeft": ("ArrowLeft", 37)}


def add_event(data: Path, slug: str):
    """`event add` on the service's data folder: the station key and the guest token it printed."""
    out = subprocess.run([str(SERVICE), "--data", str(data), "event", "add", slug, "--title", TITLE],
                         capture_output=True, text=True, check=True).stdout
    key = next(line.split(": ", 1)[1] for line in out.splitlines() if line.startswith("station key: "))
    link = next(line.split(": ", 1)[1] for line in out.splitlines() if line.startswith("guest link: "))
    return key.strip(), urllib.parse.parse_qs(urllib.parse.urlparse(link).query)["token"][0]


def larger_than_the_screen(work: Path, jpeg: Path) -> bytes:
    """The photo as a 2560 px slide (libvips' command line)."""
    out = work / "large.jpg"
    subprocess.run(["vips", "resize", str(jpeg), f"{out}[Q=85]", str(2560 / 1200)], check=True)
    return out.read_bytes()


class Wall:
    """What the screen shows, watched every 50 ms: the ids in the order they came on the wall, and the
    box each was shown in."""

    def __init__(self, browser: DevTools):
        self.browser, self.seen, self.boxes = browser, [], {}

    def watch(self, seconds: float, until=None):
        deadline = time.time() + seconds
        while time.time() < deadline:
            shown = self.browser.eval(ON_WALL)
            if shown is not None:
                self.boxes[shown[0]] = shown[1:]
                if not self.seen or self.seen[-1] != shown[0]:
                    self.seen.append(shown[0])
            if until and until(self.seen):
                return True
            time.sleep(0.05)
        return False

    def press(self, name: str):
        key, code = KEYS[name]
        for kind in ("keyDown", "keyUp"):
            self.browser.call("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": name,
                                                         "windowsVirtualKeyCode": code})


def list_answered(browser: DevTools, mark: int) -> bool:
    """Whether the page's live poll was answered a list with photos (status 200) since event `mark`."""
    browser.eval("1")
    return any(e["method"] == "Network.responseReceived" and "action=event_photos" in e["params"]["response"]["url"]
               and e["params"]["response"]["status"] == 200 for e in browser.events[mark:])


def qr_text(browser: DevTools, work: Path) -> list:
    shot = work / "screen.png"
    shot.write_bytes(base64.b64decode(browser.call("Page.captureScreenshot", {"format": "png"})["data"]))
    out = subprocess.run(["zbarimg", "--quiet", "--raw", str(shot)], capture_output=True, text=True)
    return out.stdout.splitlines()


def main():
    if not CHROMIUM or not shutil.which("zbarimg"):
        print("chromium or zbarimg is not installed: skipped")
        return 0
    if not SERVICE.exists():
        print(f"missing {SERVICE}: build first")
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-screen-"))
    service = Service(work / "data", work)
    browser = None
    try:
        key, token = add_event(work / "data", "dugun")
        service.start()
        api = service.api_url()
        photos = sorted((SOURCE_DIR / "web" / "demo").glob("*.jpg"))
        large = send_photo(api, "dugun", photos[0].read_bytes(), "large.jpg",
                           slide=larger_than_the_screen(work, photos[0]), key=key)
        natural = send_photo(api, "dugun", photos[1].read_bytes(), "natural.jpg", key=key)
        damaged = send_photo(api, "dugun", photos[2].read_bytes(), "damaged.jpg", slide=b"\xff\xd8\xff cut off", key=key)
        newest = send_photo(api, "dugun", photos[2].read_bytes(), "newest.jpg", key=key)
        cycle = [newest, natural, large]  # newest first, the damaged one left out

        browser = DevTools(work / "profile")
        page = f"{api}?action=event_screen&event_slug=dugun&token={token}&pace={PACE_S}"
        browser.open(page, SCREEN)
        wall = Wall(browser)
        assert wall.watch(20, lambda seen: len(seen) >= 4), wall.seen
        assert wall.seen[:4] == cycle + [newest], wall.seen
        assert damaged not in wall.seen
        log(f"chromium: the screen shows {wall.seen[:4]}, newest first, the damaged slide skipped")

        # Fitted inside 1920x1080, proportions kept, never past the slide's own pixels; no controls, no cursor.
        for photo, (nw, nh, left, top, width, height) in wall.boxes.items():
            assert 0 <= left and 0 <= top and left + width <= 1920.5 and top + height <= 1080.5, wall.boxes
            assert abs(width / height - nw / nh) < 0.01 and width <= nw and height <= nh, wall.boxes
        sizes = {photo: (round(box[4]), round(box[5])) for photo, box in wall.boxes.items()}
        assert sizes[large] == (1620, 1080) and sizes[natural] == (1200, 800), sizes
        assert browser.eval("document.querySelectorAll('img').length") == 2
        assert browser.eval("document.querySelectorAll('button, input, a, video').length") == 0
        assert browser.eval("getComputedStyle(document.body).cursor") == "none"

        # The corner: the event's name above the QR code of the event page's address with the token.
        assert browser.eval("document.getElementById('corner-name').textContent") == TITLE
        codes = qr_text(browser, work)
        assert codes == [f"{api}?action=event_page&event_slug=dugun&token={token}"], codes
        log("chromium: fitted, never enlarged; the corner's QR code holds the guest link")

        # Paused, the wall stays; a photo sent meanwhile waits, and comes next once the show goes on.
        wall.press("Space")
        wall.seen = []
        assert wall.watch(5, lambda seen: seen) and not wall.watch(1.5, lambda seen: len(seen) > 1), wall.seen
        held = wall.seen[-1]  # a fade under way has ended
        mark = len(browser.events)
        fresh = send_photo(api, "dugun", photos[0].read_bytes(), "fresh.jpg", key=key)
        wall.seen = [held]
        assert wall.watch(10, lambda _: list_answered(browser, mark)), "the poll never brought the new photo"
        wall.watch(PACE_S + 1)
        assert wall.seen == [held], wall.seen
        wall.press("ArrowRight")
        assert wall.watch(5, lambda seen: len(seen) >= 2) and wall.seen[1] == fresh, wall.seen
        # Back from the newest is the oldest (the cycle goes round), then the one before it.
        wall.press("ArrowLeft")
        assert wall.watch(5, lambda seen: len(seen) >= 3) and wall.seen[2] == large, wall.seen
        wall.press("ArrowLeft")
        assert wall.watch(5, lambda seen: len(seen) >= 4) and wall.seen[3] == natural, wall.seen
        wall.press("Space")
        log("chromium: paused, a photo sent meanwhile came next; Left/Right stepped")

        # Running: a photo sent now is on the wall within the poll's interval and the fade.
        started = time.time()
        later = send_photo(api, "dugun", photos[1].read_bytes(), "later.jpg", key=key)
        assert wall.watch(12, lambda seen: later in seen), wall.seen
        log(f"chromium: a photo sent while the show ran was on the wall after {time.time() - started:.1f} s")

        # The network gone, the show goes on with the slides it has shown (the browser keeps them).
        browser.call("Network.emulateNetworkConditions",
                     {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        mark = len(wall.seen)
        assert wall.watch(10, lambda seen: len(seen) >= mark + 3), wall.seen
        assert set(wall.seen[mark:]) <= {newest, natural, large, fresh, later}, wall.seen
        browser.call("Network.emulateNetworkConditions",
                     {"offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        log("chromium: offline, the show went on")

        # `corner=0`: the photos alone.
        browser.call("Page.navigate", {"url": page + "&corner=0"})
        wall = Wall(browser)
        assert wall.watch(10, lambda seen: seen), "nothing came on the wall"
        assert browser.eval("document.getElementById('corner').hidden") is True
        assert qr_text(browser, work) == []
        log("chromium: corner=0 shows the photos alone")
        print("1 passed, 0 failed")
        return 0
    finally:
        if browser:
            browser.close()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
