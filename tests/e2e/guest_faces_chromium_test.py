#!/usr/bin/env python3
"""Faces of both format versions at one event, and "Kendini bul" in a second real engine: the real
station publishes two photos from its hot folder (faces of version 2); two photos published before
version 2 are sent as a station sent them then (faces of version 1, face-api's own steps, computed
by face-api in node). The guests' page in Debian's chromium, headless, told that the event holds
both versions, finds a woman of face-api's sample 4 in her version-1 photo and her version-2 photo
and in no other. And the page describes the station's stored preview as the station did: every face
of it within 0.02 of the station's descriptor. Skipped (exit 0 with a note) when chromium is not
installed.
"""

import json
import os
import subprocess
import sys
import tempfile
import urllib.request
import uuid
from pathlib import Path

HERE = Path(__file__).resolve()
sys.path.insert(0, str(HERE.parents[1] / "support"))
sys.path.insert(0, str(HERE.parents[1] / "service" / "e2e"))
from live_station import SOURCE_DIR, Home, Service, Station, copy_in, log, missing_tools  # noqa: E402
import live_station  # noqa: E402
from event_page_chromium_test import CHROMIUM, DevTools  # noqa: E402

EVENT = "e2e-iki-surum"
DEMO = SOURCE_DIR / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo"
MACHINE = "A1B2C3D4-0000-4000-8000-00000000F4CE"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def face_api_v1(jpeg: Path, work: Path) -> str:
    """faces_json of version 1 for a photo, as face-api computes it (tests/support/face_api_faces.mjs)."""
    raw = work / (jpeg.stem + ".rgba")
    subprocess.run(["convert", str(jpeg), "-depth", "8", f"rgba:{raw}"], check=True)
    size = subprocess.run(["identify", "-format", "%w %h", str(jpeg)], check=True, capture_output=True,
                          text=True).stdout.split()
    out = subprocess.run(["node", str(SOURCE_DIR / "tests" / "support" / "face_api_faces.mjs"),
                          str(SOURCE_DIR / "web" / "node_modules"), str(raw), *size],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["facesJson"]


def send_photo(api_url: str, jpeg: bytes, name: str, faces_json: str) -> int:
    """One "upload_photo" as a station of before version 2 sent it."""
    boundary = "Boundary-" + str(uuid.uuid4()).upper()
    body = b""
    for key, value in [("event_slug", EVENT), ("source_type", "photographer"), ("preview_only", "1"),
                       ("machine_id", MACHINE), ("local_filename", name), ("faces_json", faces_json)]:
        body += f"--{boundary}\r\nContent-Disposition: form-data; name=\"{key}\"\r\n\r\n{value}\r\n".encode()
    for key in ("preview", "slide"):
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{key}\"; filename=\"{key}.jpg\"\r\n"
                 "Content-Type: image/jpeg\r\n\r\n").encode() + jpeg + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    request = urllib.request.Request(api_url + "?action=upload_photo", data=body, method="POST", headers={
        "Content-Type": "multipart/form-data; boundary=" + boundary, "X-QV-Machine": MACHINE})
    with urllib.request.urlopen(request, timeout=30) as answer:
        reply = json.loads(answer.read())
    assert reply["ok"] is True, reply
    return reply["photo_id"]


# Every face of an image at `url`, described by the page's own modules as it describes a selfie.
DESCRIBE = """(async () => {
  const { loadLibrary, uprightCanvas, facesIn, faceDescriptor } = await import('./guest/selfie.js');
  const faceapi = await loadLibrary();
  const canvas = await uprightCanvas(await (await fetch(%s)).blob());
  const pixels = faceapi.tf.browser.fromPixels(canvas);
  const out = [];
  for (const f of await facesIn(faceapi, pixels)) {
    const b = f.detection.box;
    out.push({ middle: [(b.x + b.width / 2) / canvas.width, (b.y + b.height / 2) / canvas.height],
               descriptor: Array.from(await faceDescriptor(faceapi, { canvas, pixels }, f, 2)) });
  }
  pixels.dispose();
  return JSON.stringify(out);
})()"""


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


def main():
    if not CHROMIUM:
        print("chromium is not installed: skipped")
        return 0
    for tool in missing_tools():
        print(f"missing {tool}: build first", file=sys.stderr)
        return 1
    assert DEMO.exists(), "web/node_modules is missing: run scripts/setup"
    work = Path(tempfile.mkdtemp(prefix="qv-e2e-guest-faces-"))
    ok = False
    service = station = browser = None
    try:
        place = Home(work)
        service = Service(place.service_data, work)
        service.start()
        api = service.api_url()
        # Published before version 2: sample 4 at 80 % and sample 1, with face-api's own faces.
        old = {}
        for name, source, scale in (("ESKI_GRUP.JPG", "sample4.jpg", "80%"), ("ESKI_UC.JPG", "sample1.jpg", "50%")):
            jpeg = work / name
            subprocess.run(["convert", str(DEMO / source), "-resize", scale, "-quality", "85", str(jpeg)], check=True)
            faces = face_api_v1(jpeg, work)
            assert faces != "[]" and all(f["v"] == 1 for f in json.loads(faces)), faces
            old[name] = send_photo(api, jpeg.read_bytes(), name, faces)

        # Published now, by the real station: sample 4 and sample 6.
        place.write_config(apiUrl=api, eventSlug=EVENT, uploadOriginals=False, parallelUploads=2)
        station = Station(place.env(), work)
        station.start()
        live_station.wait_for("the station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        copy_in(place.hot, "GRUP.JPG", (DEMO / "sample4.jpg").read_bytes())
        copy_in(place.hot, "DORTLU.JPG", (DEMO / "sample6.jpg").read_bytes())
        live_station.wait_for("both at the service", lambda: len(live_station.arrived(place.service_data, EVENT)) >= 4,
                              300)
        got = {p["fields"]["local_filename"]: (pid, p) for pid, p in live_station.arrived(place.service_data, EVENT).items()}
        for name in ("GRUP.JPG", "DORTLU.JPG"):
            faces = json.loads(got[name][1]["fields"]["faces_json"])
            assert len(faces) == 4 and all(f["v"] == 2 for f in faces), f"{name}: {faces}"
        log("published: two photos of version 1 (sent), two of version 2 (the station)")

        browser = DevTools(work / "profile")
        browser.open(f"{api}?action=event_page&event_slug={EVENT}")
        assert browser.wait_for("document.querySelectorAll('#grid li').length === 4", 60)
        versions = browser.call("Runtime.evaluate", {
            "expression": f"fetch('{api}?action=event_photos&event_slug={EVENT}&limit=1').then((r) => r.json())"
                          ".then((b) => JSON.stringify(b.face_versions))",
            "awaitPromise": True, "returnByValue": True})["result"]["value"]
        assert json.loads(versions) == [1, 2], versions

        # The page describes the station's stored preview as the station described it.
        preview = got["GRUP.JPG"][1]["folder"] / "preview.jpg"
        station_faces = json.loads(got["GRUP.JPG"][1]["fields"]["faces_json"])
        list_answer = json.loads(urllib.request.urlopen(f"{api}?action=event_photos&event_slug={EVENT}&limit=10",
                                                        timeout=30).read())
        preview_url = next(p["preview"] for p in list_answer["photos"] if p["id"] == got["GRUP.JPG"][0])
        assert preview.exists()
        page_faces = json.loads(browser.call("Runtime.evaluate", {
            "expression": DESCRIBE % json.dumps(preview_url), "awaitPromise": True, "returnByValue": True},
            timeout=120)["result"]["value"])
        assert len(page_faces) == len(station_faces), (len(page_faces), len(station_faces))
        for s in station_faces:
            middle = (s["box"][0] + s["box"][2] / 2, s["box"][1] + s["box"][3] / 2)
            mine = min(page_faces, key=lambda f: distance(f["middle"], middle))
            apart = distance(mine["descriptor"], s["descriptor"])
            log(f"face at {middle[0]:.3f},{middle[1]:.3f}: page (chromium) to station {apart:.4f}")
            assert apart <= 0.02, apart

        # "Kendini bul" with a selfie of the second woman from the left in sample 4.
        selfie = work / "selfie.jpg"
        subprocess.run(["convert", str(DEMO / "sample4.jpg"), "-crop", "420x460+545+0", "+repage", "-quality", "85",
                        str(selfie)], check=True)
        document = browser.call("DOM.getDocument")["root"]["nodeId"]
        node = browser.call("DOM.querySelector", {"nodeId": document, "selector": "#selfie"})["nodeId"]
        browser.call("DOM.setFileInputFiles", {"nodeId": node, "files": [str(selfie)]})
        assert browser.wait_for("!document.getElementById('found').hidden || "
                                "document.getElementById('status').classList.contains('warn')", 120), \
            browser.eval("document.getElementById('status').textContent")
        found = browser.eval("[...document.querySelectorAll('#found-grid li')].map((li) => Number(li.dataset.id))")
        status = browser.eval("document.getElementById('status').textContent")
        expected = sorted([old["ESKI_GRUP.JPG"], got["GRUP.JPG"][0]])
        assert sorted(found) == expected, (found, expected, status)
        assert status == "2 fotoğrafta seni bulduk.", status
        log("chromium: the selfie found her version-1 photo and her version-2 photo, and no other")
        ok = True
        return 0
    finally:
        live_station.end_of_run(work, ok, stop=(browser, station, service))


if __name__ == "__main__":
    sys.exit(main())
