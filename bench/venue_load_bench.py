#!/usr/bin/env python3
"""The reference service at a venue, on loopback: 1,000 guests' phones at once (wrk, kept-alive
connections) polling the event's photo list with thumbnails mixed in, while a station uploads 100
photos one after another. Against the same 100 uploads with no guests, measured first in the same run.

Reports wrk's latency percentiles, time-outs, socket errors and non-2xx/3xx answers; each upload's
time with and without guests and their ratio; the service's resident memory (peak) and CPU time over
each phase. Targets: 0 time-outs, 0 errors, p99 <= 50 ms; uploads with guests <= 1.5x without.

    bench/venue_load_bench.py [--connections=1000] [--seconds=60] [--uploads=100] [--think-ms=0] [--loops=N]
"""

import argparse
import http.client
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "service" / "e2e"))
sys.path.insert(0, str(HERE.parent / "tests" / "support"))
from event_page_chromium_test import send_photo, upload_request  # noqa: E402
from live_station import SERVICE, SOURCE_DIR, Service  # noqa: E402

SLUG = "salon"

# Each connection polls the list (as the page does after the newest id, and the first page) and asks
# for a thumbnail now and then, as a phone scrolling the grid would.
# With --think-ms each connection waits that long before its next request, as a phone does between
# polls; without it every connection asks again as soon as it has its answer (the heaviest load).
WRK_SCRIPT = """
local paths = {}
local n = 0
local think = 0
function init(args)
  think = tonumber(args[1])
  for i = 2, #args do paths[#paths + 1] = args[i] end
end
function delay()
  return think
end
function request()
  n = n + 1
  return wrk.format("GET", paths[(n % #paths) + 1])
end
"""


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


class Watch(threading.Thread):
    """The service's peak resident memory and its CPU time over one phase."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0.0, threading.Event()
        self.cpu0, self.t0 = cpu_seconds(pid), time.time()

    def run(self):
        while not self.done.wait(0.2):
            self.peak = max(self.peak, rss_mb(self.pid))

    def finish(self):
        self.done.set()
        self.join()
        self.peak = max(self.peak, rss_mb(self.pid))
        wall = time.time() - self.t0
        cpu = cpu_seconds(self.pid) - self.cpu0
        return {"rss_peak_mb": self.peak, "cpu_s": cpu, "wall_s": wall, "cpu_share": cpu / wall if wall else 0}


FAILED_UPLOADS = []


class KeptAlive:
    """Uploads on one kept-alive connection, as the station's HTTP session sends them (opened again
    after a failure)."""

    def __init__(self, api):
        self.url = urllib.parse.urlsplit(api)
        self.connection = None

    def __call__(self, api, slug, data, name):
        query, body, headers = upload_request(slug, data, name)
        if self.connection is None:
            self.connection = http.client.HTTPConnection(self.url.hostname, self.url.port, timeout=30)
        try:
            self.connection.request("POST", self.url.path + query, body=body, headers=headers)
            reply = json.loads(self.connection.getresponse().read())
        except (OSError, http.client.HTTPException):
            self.connection.close()
            self.connection = None
            raise OSError("no answer on the kept-alive connection")
        assert reply["ok"] is True, reply
        return reply["photo_id"]


def upload_times(api, previews, count, tag, while_=lambda: True, send=send_photo):
    """Each upload's time; one that got no answer (the station's client gives up after 30 s) is counted
    in FAILED_UPLOADS instead."""
    times = []
    for i in range(count):
        if not while_():
            break
        data = previews[i % len(previews)].read_bytes()
        t0 = time.perf_counter()
        try:
            send(api, SLUG, data, f"{tag}-{i:03d}.jpg")
        except OSError as error:
            FAILED_UPLOADS.append((tag, i, str(error)))
            continue
        times.append(time.perf_counter() - t0)
    return times


def parse_wrk(text):
    out = {"text": text}
    for pct in ("50", "90", "99"):
        m = re.search(rf"^\s+{pct}(?:\.000)?%\s+([\d.]+)(us|ms|s)\b", text, re.M)
        if m:
            value = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
            out[f"p{pct}_ms"] = value
    m = re.search(r"Latency\s+[\d.]+\w+\s+[\d.]+\w+\s+([\d.]+)(us|ms|s)", text)
    if m:
        out["max_ms"] = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    out["connect_errors"], out["read_errors"], out["write_errors"], out["timeouts"] = (
        [int(x) for x in m.groups()] if m else [0, 0, 0, 0])
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    out["non_2xx"] = int(m.group(1)) if m else 0
    m = re.search(r"(\d+) requests in", text)
    out["requests"] = int(m.group(1)) if m else 0
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--uploads", type=int, default=100)
    parser.add_argument("--think-ms", type=int, default=0)
    parser.add_argument("--loops", type=int, default=0, help="the service's --loops (default: its own)")
    parser.add_argument("--kept-alive", action="store_true",
                        help="the station's uploads on one kept-alive connection, as its HTTP session sends them "
                             "(default: a connection each)")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("wrk is not installed (scripts/setup installs it)")
        return 1
    # wrk holds one descriptor per connection.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, args.connections * 2 + 256)), hard))

    work = Path(tempfile.mkdtemp(prefix="qv-venue-load-"))
    service = Service(work / "data", work, ["--loops", str(args.loops)] if args.loops else [])
    try:
        samples = SOURCE_DIR / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo"
        previews = []
        for i in range(1, 7):
            preview = work / f"preview-{i}.jpg"
            subprocess.run(["convert", str(samples / f"sample{i}.jpg"), "-resize", "1600x1600", "-quality", "82",
                            str(preview)], check=True)
            previews.append(preview)
        service.start()
        api = service.api_url()
        base = f"http://127.0.0.1:{service.port}"
        pid = service.proc.pid
        # The event as guests find it: 60 photos.
        upload_times(api, previews, 60, "event")
        listing = json.loads(subprocess.run(["curl", "-s", f"{api}?action=event_photos&event_slug={SLUG}"],
                                            capture_output=True, check=True).stdout)
        newest = listing["photos"][0]["id"]
        thumbs = [p["thumbnails"][0]["url"] for p in listing["photos"][:20]]
        paths = [f"/api.php?action=event_photos&event_slug={SLUG}&limit=30&after={newest}"] * 6 + \
                [f"/api.php?action=event_photos&event_slug={SLUG}&limit=30"] + thumbs[:3]
        script = work / "guests.lua"
        script.write_text(WRK_SCRIPT)

        print(f"service: {SERVICE}")
        print(f"phase 1: {args.uploads} uploads, no guests")
        watch = Watch(pid)
        watch.start()
        send = KeptAlive(api) if args.kept_alive else send_photo
        alone = upload_times(api, previews, args.uploads, "alone", send=send)
        alone_use = watch.finish()

        print(f"phase 2: {args.uploads} uploads while {args.connections} guests poll for {args.seconds} s"
              f" ({f'{args.think_ms} ms between requests' if args.think_ms else 'each asking again at once'})")
        watch = Watch(pid)
        watch.start()
        wrk = subprocess.Popen(["wrk", "-t2", f"-c{args.connections}", f"-d{args.seconds}s", "--timeout", "10s",
                                "--latency", "-s", str(script), base, "--", str(args.think_ms), *paths],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(3)  # the guests are all connected
        # Only uploads made while the guests are there count.
        crowded = upload_times(api, previews, args.uploads, "crowd", lambda: wrk.poll() is None, send=send)
        if wrk.poll() is not None:
            crowded = crowded[:-1]
        wrk_out = wrk.communicate(timeout=args.seconds + 120)[0]
        crowd_use = watch.finish()
        guests = parse_wrk(wrk_out)
        print(wrk_out)

        if FAILED_UPLOADS:
            print(f"uploads without an answer: {len(FAILED_UPLOADS)} ({FAILED_UPLOADS[0][2]})")
        if len(crowded) < 2:
            print(f"uploads: {len(alone)} alone, {len(crowded)} with guests: too few to compare")
            return 1
        a, c = statistics.median(alone), statistics.median(crowded)
        a90, c90 = statistics.quantiles(alone, n=10)[-1], statistics.quantiles(crowded, n=10)[-1]
        print(f"guests: {guests['requests']} requests, p50 {guests.get('p50_ms', -1):.1f} ms, "
              f"p90 {guests.get('p90_ms', -1):.1f} ms, p99 {guests.get('p99_ms', -1):.1f} ms, "
              f"max {guests.get('max_ms', -1):.0f} ms; time-outs {guests['timeouts']}, errors connect "
              f"{guests['connect_errors']} read {guests['read_errors']} write {guests['write_errors']}, "
              f"non-2xx/3xx {guests['non_2xx']} (targets: 0, 0, p99 <= 50 ms)")
        print(f"uploads: {len(alone)} alone, {len(crowded)} with guests; "
              f"median {a * 1000:.0f} ms alone, {c * 1000:.0f} ms with guests: {c / a:.2f}x "
              f"(p90 {a90 * 1000:.0f} vs {c90 * 1000:.0f} ms: {c90 / a90:.2f}x; target <= 1.5x)")
        for name, use in (("alone", alone_use), ("with guests", crowd_use)):
            print(f"service {name}: RSS peak {use['rss_peak_mb']:.0f} MB, CPU {use['cpu_s']:.1f} s over "
                  f"{use['wall_s']:.0f} s ({use['cpu_share'] * 100:.0f} % of one core)")
        print(f"load average at the end: {os.getloadavg()[0]:.1f} (2 cores, shared)")
        return 0
    finally:
        service.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
