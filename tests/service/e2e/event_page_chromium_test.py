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


def send_photo(api_url: str, slug: str, jpeg: bytes, name: str) -> int:
    """One "upload_photo" laid out as the station lays it out."""
    boundary = "Boundary-" + str(uuid.uuid4()).upper()
    body = b""
    fields = [("event_slug", slug), ("source_type", "photographer"), ("preview_only", "1"),
              ("machine_id", MACHINE), ("local_filename", name), ("faces_json", "[]")]
    for key, value in fields:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{key}\"\r\n\r\n{value}\r\n").encode()
    for key, filename in (("preview", "prev.jpg"), ("slide", "slide.jpg")):
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{key}\"; filename=\"{filename}\"\r\n"
                 "Content-Type: image/jpeg\r\n\r\n").encode() + jpeg + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    request = urllib.request.Request(api_url + "?action=upload_photo", data=body, method="POST", headers={
        "Content-Type": "multipart/form-data; boundary=" + boundary, "X-QV-Machine": MACHINE})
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
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError(f"{method}: {reply['error']}")
                    return reply["result"]
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += chunk
        raise TimeoutError(method)

    def open(self, url):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.navigate", {"url": url})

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
        print("1 passed, 0 failed")
        return 0
    finally:
        if browser:
            browser.close()
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
