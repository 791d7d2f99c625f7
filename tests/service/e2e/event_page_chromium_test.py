#!/usr/bin/env python3
"""The guests' event page in a second real engine: Debian's chromium, headless, driven over its
DevTools pipe, loading the page over HTTP from the real reference service. Photos sent as the
station sends them appear newest first, and one sent while the page is open appears without a
reload. Skipped (exit 0 with a note) when chromium is not installed.
"""

import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from live_station import SERVICE, SOURCE_DIR, Service, log  # noqa: E402

MACHINE = "A1B2C3D4-0000-4000-8000-00000000CAFE"
CHROMIUM = shutil.which("chromium")


def upload_request(slug: str, jpeg: bytes, name: str, slide: bytes = None, key: str = None):
    """One "upload_photo" laid out as the station lays it out (the slide the preview unless given; with
    the event's station key when given): its query, body and headers."""
    boundary = "Boundary-" + str(uuid.uuid4()).upper()
    body = b""
    fields = [("event_slug", slug), ("source_type", "photographer"), ("preview_only", "1"),
              ("machine_id", MACHINE), ("local_filename", name), ("faces_json", "[]")]
    for field, value in fields:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"\r\n\r\n{value}\r\n").encode()
    parts = (("preview", "prev.jpg", jpeg), ("slide", "slide.jpg", jpeg if slide is None else slide))
    for field, filename, data in parts:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"{filename}\"\r\n"
                 "Content-Type: image/jpeg\r\n\r\n").encode() + data + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    headers = {"Content-Type": "multipart/form-data; boundary=" + boundary, "X-QV-Machine": MACHINE}
    if key:
        headers["Authorization"] = "Bearer " + key
    return "?action=upload_photo", body, headers


def send_photo(api_url: str, slug: str, jpeg: bytes, name: str, slide: bytes = None, key: str = None) -> int:
    """One "upload_photo" on a connection of its own; the photo's id."""
    query, body, headers = upload_request(slug, jpeg, name, slide, key)
    request = urllib.request.Request(api_url + query, data=body, method="POST", headers=headers)
    with urllib.request.urlopen(request, timeout=30) as answer:
        reply = json.loads(answer.read())
    assert reply["ok"] is True, reply
    return reply["photo_id"]


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON messages ended by NUL, the
    browser reading fd 3 and writing fd 4."""

    def __init__(self, profile: Path):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The child gets our pipe ends as its fds 3 and 4 (moved out of the way first, so that
        # neither end is overwritten by the other; the rest is closed after this runs).
        def child_fds():
            read_end = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)
        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--mute-audio",
             "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=412,915", "about:blank"],
            preexec_fn=child_fds, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.session = None
        self.events = []  # the protocol's events ({"method", "params"}) in the order they came

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(raw)
                if "method" in reply:
                    self.events.append(reply)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply["result"]
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += chunk
        raise TimeoutError(method)

    def open(self, url, metrics=None):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.call("Network.enable")
        if metrics:
            self.call("Emulation.setDeviceMetricsOverride", metrics)
        self.call("Page.navigate", {"url": url})

    def requested(self):
        """The addresses the page asked for so far, in order."""
        self.eval("1")  # takes in the events that came meanwhile
        return [e["params"]["request"]["url"] for e in self.events if e["method"] == "Network.requestWillBeSent"]

    def eval(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result["result"].get("value")

    def wait_for(self, expression, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.eval(f"Boolean({expression})"):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


TILE_IDS = "[...document.querySelectorAll('#grid li')].map((li) => Number(li.dataset.id))"
LOADED = "[...document.querySelectorAll('#grid img')].every((img) => img.complete && img.naturalWidth > 0)"
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}


def image_sizes(urls):
    """The `size` of each event_image address among `urls`."""
    return [u.split("size=", 1)[1].split("&", 1)[0] for u in urls if "action=event_image" in u]


def responses(browser):
    """{request id: (url, status, from cache)} of what the page was answered so far."""
    browser.eval("1")
    urls = {e["params"]["requestId"]: e["params"]["request"]["url"]
            for e in browser.events if e["method"] == "Network.requestWillBeSent"}
    cached = {e["params"]["requestId"] for e in browser.events if e["method"] == "Network.requestServedFromCache"}
    out = {}
    for e in browser.events:
        if e["method"] == "Network.responseReceived":
            rid, response = e["params"]["requestId"], e["params"]["response"]
            out[rid] = (urls.get(rid, response["url"]), response["status"],
                        rid in cached or response.get("fromDiskCache", False))
    return out


def offline_then_online(service, work, photos):
    """A phone that loses the network keeps its tiles and warns; back online it takes in what came
    meanwhile, each photo once; an unchanged list is answered 304; a second visit fetches only the new
    photo's picture."""
    first = [send_photo(service.api_url(), "mekan", p.read_bytes(), f"m-{p.name}") for p in photos]
    browser = DevTools(work / "profile-venue")
    try:
        url = f"{service.api_url()}?action=event_page&event_slug=mekan"
        browser.open(url, PHONE)
        assert browser.wait_for(f"document.querySelectorAll('#grid li').length === {len(first)} && {LOADED}")
        browser.eval("window.__sameDocument = true")

        browser.call("Network.emulateNetworkConditions",
                     {"offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        assert browser.wait_for("!document.getElementById('status').hidden && "
                                "document.getElementById('status').textContent.includes('Bağlantı kesildi')")
        later = [send_photo(service.api_url(), "mekan", p.read_bytes(), f"m-later-{p.name}") for p in photos]
        time.sleep(5)  # a poll or more fails meanwhile
        assert browser.eval(TILE_IDS) == first[::-1], browser.eval(TILE_IDS)
        assert browser.eval("window.__sameDocument === true")

        browser.call("Network.emulateNetworkConditions",
                     {"offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        expected = later[::-1] + first[::-1]
        assert browser.wait_for(f"document.querySelectorAll('#grid li').length === {len(expected)} && {LOADED}"), \
            browser.eval(TILE_IDS)
        assert browser.eval(TILE_IDS) == expected, browser.eval(TILE_IDS)
        assert browser.wait_for("document.getElementById('status').hidden")
        assert browser.eval("window.__sameDocument === true"), "the page was loaded again"

        # Nothing new: once the poll has asked after the newest photo, its answers are 304s without a body.
        time.sleep(5)
        mark = len(responses(browser))
        time.sleep(9)
        polls = [status for u, status, _ in list(responses(browser).values())[mark:] if "action=event_photos" in u]
        assert len(polls) >= 2 and set(polls) == {304}, polls
        log("chromium: offline kept the tiles and warned; online caught up without duplicates; polls answered 304")

        # A second visit: the page's files and the photos seen come from the cache or as 304s.
        fresh = send_photo(service.api_url(), "mekan", photos[0].read_bytes(), "m-second-visit.jpg")
        mark = len(responses(browser))
        browser.call("Page.navigate", {"url": url})
        assert browser.wait_for(f"document.querySelectorAll('#grid li').length === {len(expected) + 1} && {LOADED}")
        time.sleep(1)
        fetched = [u for u, status, cached in list(responses(browser).values())[mark:] if not cached]
        images = [u for u in fetched if "action=event_image" in u]
        assert images and all(f"photo_id={fresh}&" in u for u in images), fetched
        # The page and its files were asked again with their tags and came back as 304s (chromium shows
        # the cached answer's status; the bytes on the wire are the headers alone).
        sizes = {e["params"]["requestId"]: e["params"]["encodedDataLength"] for e in browser.events
                 if e["method"] == "Network.loadingFinished"}
        page_files = [(u, sizes.get(rid)) for rid, (u, _, _) in list(responses(browser).items())[mark:]
                      if "/guest/" in u or "action=event_page" in u]
        assert len(page_files) >= 4 and all(size is not None and size < 400 for _, size in page_files), page_files
        log("chromium: a second visit fetched only the new photo's picture")
    finally:
        browser.close()


def tiles_show_thumbnails(service, work, photos):
    """At phone size the tiles fetch their 480 px thumbnails and nothing larger; a tile opened shows
    the preview, fetched only then."""
    sent = [send_photo(service.api_url(), "telefon", p.read_bytes(), f"t-{i}-{p.name}")
            for i, p in enumerate(photos * 3)]
    browser = DevTools(work / "profile-phone")
    try:
        browser.open(f"{service.api_url()}?action=event_page&event_slug=telefon", PHONE)
        assert browser.wait_for(f"document.querySelectorAll('#grid li').length === {len(sent)} && {LOADED}")
        time.sleep(1)
        sizes = image_sizes(browser.requested())
        assert sizes and set(sizes) == {"thumb_480"}, sizes
        natural = browser.eval("[...document.querySelectorAll('#grid img')].map((i) => i.naturalWidth)")
        assert max(natural) <= 480, natural

        before = len(browser.requested())
        browser.eval("document.querySelector('#grid li[data-id] button').click()")
        assert browser.wait_for("!document.getElementById('viewer').hidden && "
                                "document.getElementById('viewer-img').complete && "
                                "document.getElementById('viewer-img').naturalWidth > 0")
        opened = image_sizes(browser.requested()[before:])
        assert opened and opened[0] == "preview" and "slide" not in opened, opened
        assert "size=slide" in browser.eval("document.getElementById('viewer-save').href")
        log("chromium: phone-size tiles fetch 480 px thumbnails only; a tile opened fetches its preview")
    finally:
        browser.close()


def main():
    if not CHROMIUM:
        print("chromium is not installed: skipped")
        return 0
    if not SERVICE.exists():
        print(f"missing {SERVICE}: build first")
        return 1
    work = Path(tempfile.mkdtemp(prefix="qv-chromium-"))
    service = Service(work / "data", work)
    browser = None
    try:
        service.start()
        photos = sorted((SOURCE_DIR / "web" / "demo").glob("*.jpg"))
        sent = [send_photo(service.api_url(), "dugun", p.read_bytes(), p.name) for p in photos]
        send_photo(service.api_url(), "baska", photos[0].read_bytes(), "other.jpg")
        browser = DevTools(work / "profile")
        browser.open(f"{service.api_url()}?action=event_page&event_slug=dugun")
        assert browser.wait_for(f"document.querySelectorAll('#grid li').length === {len(sent)} && {LOADED}"), \
            browser.eval(TILE_IDS)
        assert browser.eval(TILE_IDS) == sent[::-1], browser.eval(TILE_IDS)
        browser.eval("window.__sameDocument = true")

        fresh = send_photo(service.api_url(), "dugun", photos[1].read_bytes(), "fresh.jpg")
        assert browser.wait_for(f"document.querySelectorAll('#grid li').length === {len(sent) + 1} && {LOADED}")
        assert browser.eval(TILE_IDS) == [fresh] + sent[::-1], browser.eval(TILE_IDS)
        assert browser.eval("window.__sameDocument === true"), "the page was loaded again"
        log("chromium: slides newest first, a new upload arrived without a reload")
        browser.close()
        browser = None

        tiles_show_thumbnails(service, work, photos)
        offline_then_online(service, work, photos)
        print("3 passed, 0 failed")
        return 0
    finally:
        if browser:
            browser.close()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
