#!/usr/bin/env python3
"""The station at a live event, measured on the real binary with its real page under X and the
reference upload service on loopback (see bench/README.md).

  latency  24-megapixel photos land in the hot folder one at a time; from the rename into the folder
           to the service storing the photo's preview, split into the hot folder's settle rule and the
           rest. The same run times ImageMagick's `convert` and two `vipsthumbnail` runs resizing each
           photo to 2560 and 1600 px right after the station is done with it: the preparing (from
           "diagnostics.json") against those baselines.
  flood    500 photos (6-12 megapixels) dropped into the hot folder at once: all previews arrive, the
           page's trivial bridge round trip per phase, and the memory of the web process sampled every
           second (start, peak, end, growth per photo).
  restart  (asked for by name only) 24 photos published, then the station started again: the web
           process's RSS while the rebuilt list's rows get their thumbnails (no preview is left).
  print    (asked for by name only) 12 photos published with automatic printing to the CUPS PDF queue
           (tests/support/start-cups), and again without printing, same mode: the web process's RSS
           and the CPU time the printing adds (a published photo's slide is gone: it is made again).

Each part runs once per "Yüz verisi gönder" setting (--faces, in that order, each with a station of
its own), on the station as it is (--modes: "station", the one mode left); the comparison of the runs
closes each part.

Usage: bench/live_event_bench.py [latency|flood|all|restart|print] [--photos=15] [--flood=500] [--published=24] [--faces=on,off]
                                 [--scene=landscape|people] [--originals] [--keep]
Runs itself under xvfb-run when there is no display. Photos are made once with ImageMagick and kept in
build/bench/live_event_photos/.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
from live_station import (BINARY_DIR, SOURCE_DIR, LiveRun, arrived, comm, copy_in, cpu_ms, descendants, log,  # noqa: E402
                          missing_tools, pct, wait_for, with_orientation_and_label)

EVENT = "bench-dugun"
PHOTO_CACHE = BINARY_DIR / "bench" / "live_event_photos"
DEMO = SOURCE_DIR / "web" / "demo"
PEOPLE = SOURCE_DIR / "web" / "node_modules" / "@vladmandic" / "face-api" / "demo" / "sample4.jpg"  # four people
SCAN_INTERVAL_S = 2.0
MODES = {"station": {}}
MODE_ENV = {}

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])


# --- numbers ------------------------------------------------------------------------------------------

def spread(values):
    if not values:
        return "n=0"
    return (f"median {statistics.median(values):.0f}, p95 {pct(values, 95):.0f}, "
            f"min {min(values):.0f}, max {max(values):.0f}, n={len(values)}")


def load_avg():
    return os.getloadavg()[0]


def utc_seconds(text):
    """The service's received_at ("2026-12-16T19:30:01.123Z") as seconds since the epoch."""
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc).timestamp()


def slope(xs, ys):
    """Least-squares slope of ys over xs."""
    n = len(xs)
    if n < 2:
        return float("nan")
    mx, my = sum(xs) / n, sum(ys) / n
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else float("nan")


# --- photos -------------------------------------------------------------------------------------------

def make_photo(source: Path, width: int, height: int, seed: int, target: Path):
    """A photo-like JPEG: a demo scene scaled up with film grain, so it compresses like a camera's file."""
    if target.exists():
        return
    tmp = target.with_suffix(".tmp.jpg")
    subprocess.run(["convert", str(source), "-resize", f"{width}x{height}!", "-seed", str(seed),
                    "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", str(tmp)], check=True)
    os.rename(tmp, target)


def photo_24mp(scene="landscape"):
    """The latency run's photo: a landscape with nobody in it, or (scene "people") face-api's sample
    photo of four people, each scaled up to about 24 megapixels in its own aspect."""
    PHOTO_CACHE.mkdir(parents=True, exist_ok=True)
    if scene == "people":
        path = PHOTO_CACHE / "p24_people_5650x4261.jpg"
        make_photo(PEOPLE, 5650, 4261, 24, path)
        return path
    path = PHOTO_CACHE / "p24_6000x4000.jpg"
    make_photo(DEMO / "demo_sample_1.jpg", 6000, 4000, 24, path)
    return path


def flood_bases():
    """Twelve different photos of 6 to 12 megapixels, landscape and portrait."""
    PHOTO_CACHE.mkdir(parents=True, exist_ok=True)
    sizes = [(3000, 2000), (3456, 2304), (3872, 2592), (4240, 2832)]
    bases = []
    for k in range(12):
        w, h = sizes[k % 4]
        if k % 3 == 2:
            w, h = h, w
        path = PHOTO_CACHE / f"base_{k:02d}_{w}x{h}.jpg"
        make_photo(DEMO / f"demo_sample_{k % 3 + 1}.jpg", w, h, 100 + k, path)
        bases.append(path.read_bytes())
    return bases


# --- the station's processes ----------------------------------------------------------------------------

def memory_kb(pid):
    """(rss, pss) in kB from /proc/<pid>/smaps_rollup."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


class Sampler(threading.Thread):
    """Every second: the web process's RSS and PSS (all WebKitWebProcess children of the station, summed),
    the station's own RSS, the CPU time used so far by the station, its web engine's processes and the
    reference service, the photos stored at the service and the load average."""

    def __init__(self, run: LiveRun):
        super().__init__(daemon=True)
        self.run_ = run
        self.samples = []
        self.halt = threading.Event()

    def run(self):
        root = self.run_.station.proc.pid
        while not self.halt.is_set():
            web_rss = web_pss = 0
            for pid in descendants(root):
                if comm(pid).startswith("WebKitWebProc"):
                    rss, pss = memory_kb(pid)
                    web_rss += rss
                    web_pss += pss
            self.samples.append({"t": time.time(), "webRss": web_rss, "webPss": web_pss,
                                 "uiRss": memory_kb(root)[0], "arrived": self.run_.count(), "load": load_avg(),
                                 "cpu": cpu_ms(root) | cpu_ms(self.run_.service.proc.pid)})
            self.halt.wait(1.0)

    def stop(self):
        self.halt.set()
        self.join()


# --- latency and preparing ------------------------------------------------------------------------------

def timed(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True)
    return (time.perf_counter() - t0) * 1000


def convert_baselines(src: Path, out: Path):
    """The same resizes by ImageMagick: 2560, 1600, and both from one decode as the station makes them."""
    return {
        "convert2560": timed(["convert", str(src), "-auto-orient", "-resize", "2560x2560>", "-quality", "86",
                              str(out / "c2560.jpg")]),
        "convert1600": timed(["convert", str(src), "-auto-orient", "-resize", "1600x1600>", "-quality", "82",
                              str(out / "c1600.jpg")]),
        "convertBoth": timed(["convert", str(src), "-auto-orient", "-resize", "2560x2560>", "-quality", "86",
                              "-write", str(out / "b2560.jpg"), "-resize", "1600x1600>", "-quality", "82",
                              str(out / "b1600.jpg")]),
        # Two processes, start included: what the station does in one decode, as two thumbnails.
        "vipsthumbnail2": timed(["vipsthumbnail", str(src), "-s", "2560", "-o", str(out / "v2560.jpg") + "[Q=86,strip]"])
        + timed(["vipsthumbnail", str(src), "-s", "1600", "-o", str(out / "v1600.jpg") + "[Q=82,strip]"]),
    }


def bench_latency(photos: int, keep: bool, mode: str, faces: bool = True, scene: str = "landscape", baselines: bool = True,
                  show: bool = False):
    base = photo_24mp(scene).read_bytes()
    log(f"latency ({mode}, faces {'on' if faces else 'off'}, {scene}): {photos} photos of 24 megapixels "
        f"({len(base) / 1e6:.1f} MB), one at a time")
    rows = []
    # With `show` the venue screen's show is open the whole run (it opens at start when the settings
    # say it was open), so that publishing is timed with the show's slide kept and shown beside it.
    with LiveRun("latency", EVENT, keep, uploadOriginals=False, parallelUploads=2, sendFaces=faces,
                 env=MODE_ENV.get(mode), screenShowOpen=show, **MODES[mode]) as run:
        scratch = run.work / "convert"
        scratch.mkdir()
        for i in range(photos):
            name = f"DSC_{i + 1:04d}.JPG"
            data = with_orientation_and_label(base, 1, f"quorvel bench {name}")
            before = run.count()
            load_before = load_avg()
            landed = copy_in(run.place.hot, name, data)
            wait_for(f"{name} at the service", lambda: run.count() > before, 120, 0.05)
            stored = [p for p in arrived(run.place.service_data, EVENT).values()
                      if p["fields"]["local_filename"] == name]
            confirmed = utc_seconds(stored[0]["received_at"])
            # The station is idle again (originals are off): the baseline runs on the same file now.
            time.sleep(0.5)
            base_ms = convert_baselines(run.place.hot / name, scratch) if baselines else {}
            rows.append({"name": name, "landed": landed, "confirmed": confirmed, "load": (load_before + load_avg()) / 2,
                         **base_ms})
            log(f"  {name}: {1000 * (confirmed - landed):.0f} ms to the service" + (
                f"; convert 2560 {base_ms['convert2560']:.0f} ms, 1600 {base_ms['convert1600']:.0f} ms, "
                f"both {base_ms['convertBoth']:.0f} ms" if base_ms else ""))
        diag = run.fresh_diagnostics()
    timeline = {t["name"]: t for t in diag.get("timeline", {}).values()}
    prepares = {p["name"]: p for p in diag.get("prepareMs", [])}
    for r in rows:
        t, p = timeline.get(r["name"], {}), prepares.get(r["name"], {})
        r["latency"] = 1000 * (r["confirmed"] - r["landed"])
        r["settle"] = t.get("waiting", float("nan")) - 1000 * r["landed"]
        r["queueToPrepare"] = t.get("preparing", float("nan")) - t.get("waiting", float("nan"))
        r["prepare"] = p.get("total", float("nan"))
        r["prepareParts"] = {k: v for k, v in p.items() if k != "name"}
        r["readyToUploadStart"] = t.get("uploading", float("nan")) - t.get("ready", float("nan"))
        r["prepareToReady"] = t.get("ready", float("nan")) - t.get("preparing", float("nan"))
        r["uploadToConfirmed"] = 1000 * r["confirmed"] - t.get("uploading", float("nan"))
    return rows, diag


def report_latency(rows, diag, mode):
    lat = [r["latency"] for r in rows]
    settle = [r["settle"] for r in rows]
    rest = [r["latency"] - r["settle"] for r in rows]
    loads = [r["load"] for r in rows]
    print(f"\n== latency ({mode}): 24 MP photo landing in the hot folder -> preview stored by the service (loopback) ==")
    runs = [f["ms"] for f in diag.get("faceRuns", []) if f.get("outcome") == "ok"]
    print(f"face steps: {spread(runs) if runs else 'none (face data off)'} ms")
    print(f"load average during the run: {min(loads):.2f} .. {max(loads):.2f} (mean {statistics.mean(loads):.2f})")
    print(f"latency ms:          median {statistics.median(lat):.0f}, p95 {pct(lat, 95):.0f}  ({spread(lat)})")
    print(f"  settle rule ms:    median {statistics.median(settle):.0f}, p95 {pct(settle, 95):.0f}  "
          f"(landing -> taken into the queue: two scans {SCAN_INTERVAL_S:.0f} s apart with the same sig, "
          f"an announced file's check 250 ms after its event, or at once when the station announces it complete)")
    print(f"  after taken ms:    median {statistics.median(rest):.0f}, p95 {pct(rest, 95):.0f}")
    for key, what in (("queueToPrepare", "taken -> preparing starts"), ("prepareToReady", "preparing -> ready"),
                      ("readyToUploadStart", "ready -> upload starts"), ("uploadToConfirmed", "upload -> stored")):
        print(f"    {what:28s} median {statistics.median([r[key] for r in rows]):.0f} ms")
    share = statistics.median([r["settle"] / r["latency"] for r in rows])
    print(f"  settle rule's share of the latency: median {100 * share:.0f} %")

    who = "the station's preparePhoto, page round trip"
    print(f"\n== preparing ({who}) vs ImageMagick convert and vipsthumbnail, same photo, same run ==")
    prep = [r["prepare"] for r in rows]
    parts = {}
    for r in rows:
        for k, v in r["prepareParts"].items():
            parts.setdefault(k, []).append(v)
    order = ["load", "decode", "slide", "preview", "thumb", "base64", "total"]
    print("station preparing ms (per step, medians): " +
          ", ".join(f"{k} {statistics.median(parts[k]):.0f}" for k in sorted(parts, key=lambda k: (k not in order,
                                                                                             order.index(k) if k in order else 0, k))))
    for key, what in (("convert2560", "convert -resize 2560"), ("convert1600", "convert -resize 1600"),
                      ("convertBoth", "convert 2560 + 1600, one decode"),
                      ("vipsthumbnail2", "vipsthumbnail 2560 + 1600, two runs")):
        if any(key not in r for r in rows):
            continue  # --no-baselines
        base = [r[key] for r in rows]
        ratios = [r["prepare"] / r[key] for r in rows]
        print(f"{what:34s} {spread(base)} ms; station/convert: ratio of medians "
              f"{statistics.median(prep) / statistics.median(base):.2f}x, median of per-photo ratios "
              f"{statistics.median(ratios):.2f}x")
    print(f"station whole prepare job ms: {spread(prep)}  (target: at most 2x convert)")
    print(f"bridge round trip during the run (ms): {diag.get('roundTripMs')}")


# --- the flood ------------------------------------------------------------------------------------------

def phase_stats(diag, start, end):
    at = diag.get("roundTripAt", [])
    rt = diag.get("roundTripSamples", [])
    late = diag.get("timerLateSamples", [])
    sel = [i for i, t in enumerate(at) if start * 1000 <= t < end * 1000]
    v = [rt[i] for i in sel]
    lv = [late[i] for i in sel if i < len(late)]
    if not v:
        return "no samples"
    return (f"round trip p50 {pct(v, 50):.1f}, p95 {pct(v, 95):.1f}, p99 {pct(v, 99):.1f}, max {max(v):.1f} ms "
            f"(n={len(v)}); ping timer late p99 {pct(lv, 99):.0f}, max {max(lv):.0f} ms")


def bench_flood(count: int, originals: bool, keep: bool, idle_s: float, max_web_mb: int, mode: str, faces: bool):
    bases = flood_bases()
    log(f"flood ({mode}, faces {'on' if faces else 'off'}): {count} photos of 6-12 megapixels, "
        f"{sum(len(b) for b in bases) / len(bases) / 1e6:.1f} MB on average")
    with LiveRun("flood", EVENT, keep, uploadOriginals=originals, parallelUploads=2, sendFaces=faces,
                 env=MODE_ENV.get(mode), **MODES[mode]) as run:
        staging = run.work / "staging"
        staging.mkdir()
        names = []
        for i in range(count):
            name = f"DSC_{i + 1:04d}.JPG"
            (staging / name).write_bytes(with_orientation_and_label(bases[i % len(bases)], (1, 1, 6, 8, 3)[i % 5],
                                                                    f"quorvel flood {name}"))
            names.append(name)
        sampler = Sampler(run)
        sampler.start()
        time.sleep(idle_s)
        dropped = time.time()
        for name in names:
            os.rename(staging / name, run.place.hot / name)
        log(f"  dropped {count} photos in {1000 * (time.time() - dropped):.0f} ms")
        wait_for("every photo taken into the queue",
                 lambda: sum(1 for t in run.diagnostics().get("timeline", {}).values() if "waiting" in t) >= count,
                 120, 1.0)
        taken = time.time()  # within a diagnostics write (5 s) of the real moment; the timeline says exactly
        aborted = ""

        def finished_or_too_big():
            nonlocal aborted
            web_mb = sampler.samples[-1]["webRss"] / 1024 if sampler.samples else 0
            if web_mb > max_web_mb:
                aborted = f"stopped early: the web process reached {web_mb:.0f} MB (limit {max_web_mb} MB)"
            return bool(aborted) or run.count() >= count

        wait_for("all previews at the service", finished_or_too_big, 7200, 1.0)
        all_previews = time.time()
        log(f"  {run.count()} of {count} previews at the service after {all_previews - dropped:.0f} s {aborted}")
        if originals and not aborted:
            wait_for("the queue empty", lambda: not run.place.read_state("offline_queue.json").get("items"), 7200, 1.0)
        drained = time.time()
        time.sleep(idle_s)
        after = time.time()
        diag = run.fresh_diagnostics()
        sampler.stop()
        processed = len(run.place.read_state("processed_files.json").get("files", {}))
    timeline = diag.get("timeline", {}).values()
    taken_exact = max((t["waiting"] for t in timeline if "waiting" in t), default=taken * 1000) / 1000
    return {"count": count, "dropped": dropped, "taken": taken_exact, "allPreviews": all_previews, "drained": drained,
            "after": after, "diag": diag, "samples": sampler.samples, "processed": processed, "originals": originals, "idle": idle_s,
            "aborted": aborted, "mode": mode, "faces": faces,
            "arrived": max(s["arrived"] for s in sampler.samples)}


def report_flood(f):
    s, diag = f["samples"], f["diag"]
    print(f"\n== flood ({f['mode']}, faces {'on' if f['faces'] else 'off'}): {f['count']} photos dropped into the "
          f"hot folder at once (originals {'on' if f['originals'] else 'off'}) ==")
    if f["aborted"]:
        print(f"!! {f['aborted']}")
    print(f"previews stored at the service: {f['arrived']} of {f['count']}; processed files: {f['processed']}; "
          f"all previews after {f['allPreviews'] - f['dropped']:.0f} s "
          f"({(f['allPreviews'] - f['dropped']) / f['count'] * 1000:.0f} ms per photo)")
    phases = [("before (idle)", f["dropped"] - f["idle"], f["dropped"]),
              ("taking (drop -> all queued)", f["dropped"], f["taken"]),
              ("preparing+uploading", f["taken"], f["allPreviews"])]
    if f["originals"]:
        phases.append(("originals", f["allPreviews"], f["drained"]))
    phases += [("after (idle)", f["drained"], f["after"] + 5), ("whole flood", f["dropped"], f["drained"])]
    for name, a, b in phases:
        loads = [x["load"] for x in s if a <= x["t"] < b]
        la = f"load {statistics.mean(loads):.2f}" if loads else "load -"
        print(f"  {name:30s} {b - a:6.0f} s  {la}  {phase_stats(diag, a, b)}")
    # What paces the queue: each photo's time from preparing to ready (the slide, the preview and, with
    # face data on, its faces), and the face step alone.
    steps = [t["ready"] - t["preparing"] for t in diag.get("timeline", {}).values() if "ready" in t and "preparing" in t]
    faces_ms = [r["ms"] for r in diag.get("faceRuns", []) if r.get("outcome") == "ok"]
    print(f"  per photo: preparing -> ready {spread(steps)} ms; faces {spread(faces_ms)} ms")
    # CPU time per photo, whatever else the machine runs: the flood's processes from the drop to the last
    # preview stored (a sample a second, so the edges are within a second).
    first = next((x for x in s if x["t"] >= f["dropped"]), None)
    last = next((x for x in s if x["t"] >= f["allPreviews"]), s[-1] if s else None)
    if first and last and f["arrived"]:
        used = {k: last["cpu"].get(k, 0) - first["cpu"].get(k, 0) for k in last["cpu"]}
        parts = ", ".join(f"{k} {v / f['arrived']:.0f}" for k, v in sorted(used.items(), key=lambda kv: -kv[1]) if v > 0)
        # "<process> main" is a part of "<process>" (its main thread): not counted twice.
        whole = sum(v for k, v in used.items() if not k.endswith(" main"))
        print(f"  CPU per photo stored (ms): all {whole / f['arrived']:.0f}: {parts}")
    before = [x for x in s if x["t"] < f["dropped"]]
    during = [x for x in s if f["dropped"] <= x["t"] < f["drained"]]
    end = [x for x in s if x["t"] >= f["after"] - 5]
    marks = []
    for k in range(0, 11):
        want = f["arrived"] * k // 10
        at = next((x for x in s if x["arrived"] >= want and x["t"] >= f["dropped"]), None)
        if at:
            marks.append(f"{want}: {at['webRss'] / 1024:.0f}")
    print("  web process RSS (MB) by photos stored: " + ", ".join(marks))
    for key, what in (("webRss", "web process RSS"), ("webPss", "web process PSS"), ("uiRss", "station (UI) RSS")):
        start_mb = statistics.median([x[key] for x in before]) / 1024 if before else float("nan")
        peak_mb = max(x[key] for x in during) / 1024 if during else float("nan")
        end_mb = statistics.median([x[key] for x in end]) / 1024 if end else float("nan")
        per_photo = slope([x["arrived"] for x in during], [x[key] for x in during])
        print(f"  {what:18s} start {start_mb:7.1f} MB, peak {peak_mb:7.1f} MB, end {end_mb:7.1f} MB; "
              f"end-start per photo {(end_mb - start_mb) * 1024 / max(1, f['arrived']):6.1f} kB, "
              f"fitted slope over photos stored {per_photo:6.1f} kB/photo")


# --- the list after a restart ----------------------------------------------------------------------------

def bench_restart(count: int, keep: bool, mode: str, watch_s: float = 20):
    """`count` photos published, then the station started again: the list is rebuilt from
    "processed_files.json" with no preview left, and the rows on screen get their thumbnails (made by
    the station from the photo). Sampled for `watch_s` seconds
    from the restart."""
    bases = flood_bases()
    log(f"restart ({mode}): {count} photos of 6-12 megapixels published, then the station started again")
    with LiveRun("restart", EVENT, keep, uploadOriginals=False, parallelUploads=2, sendFaces=False,
                 env=MODE_ENV.get(mode), **MODES[mode]) as run:
        for i in range(count):
            name = f"DSC_{i + 1:04d}.JPG"
            copy_in(run.place.hot, name, with_orientation_and_label(bases[i % len(bases)], (1, 6, 8)[i % 3],
                                                                    f"quorvel restart {name}"))
        wait_for("every photo published", lambda: run.count() >= count, 600, 1.0)
        wait_for("the queue empty", lambda: not run.place.read_state("offline_queue.json").get("items"), 120, 1.0)
        run.station.stop()
        run.station.start()
        sampler = Sampler(run)
        sampler.start()
        time.sleep(watch_s)
        sampler.stop()
    return {"mode": mode, "count": count, "samples": sampler.samples}


def report_restart(r):
    s = r["samples"]
    web = [x["webRss"] / 1024 for x in s if x["webRss"]]
    used = {k: s[-1]["cpu"].get(k, 0) - s[0]["cpu"].get(k, 0) for k in s[-1]["cpu"]}
    whole = sum(v for k, v in used.items() if not k.endswith(" main") and not k.startswith("upload-service"))
    print(f"\n== restart ({r['mode']}): {r['count']} published photos, the list rebuilt, {len(s)} s sampled ==")
    print(f"  web process RSS  peak {max(web):7.1f} MB, last {web[-1]:7.1f} MB; station's processes' CPU "
          f"{whole:.0f} ms (the start included)")
    return max(web), web[-1]


def cups_pdf_queue():
    r = subprocess.run([str(SOURCE_DIR / "tests" / "support" / "start-cups")], capture_output=True, text=True)
    return r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""


def print_jobs_left(run):
    try:
        prints = run.place.read_state("offline_queue.json").get("prints") or []
    except (FileNotFoundError, json.JSONDecodeError):
        return None
    return len(json.loads(prints) if isinstance(prints, str) else prints)


def bench_print(count: int, keep: bool, mode: str, printer: str):
    """`count` photos renamed into the hot folder and published with face data off; with `printer`,
    every published photo is printed automatically on it ("fit" layout, the slide: made again from
    the photo, its stored one left with the upload). Sampled every second from the first photo until
    all are published and no print job is left, then 3 s more."""
    bases = flood_bases()
    what = f"printed on {printer}" if printer else "not printed"
    log(f"print ({mode}): {count} photos of 6-12 megapixels published, {what}")
    config = {"autoPrint": True, "autoPrintWhen": "published", "printer": printer} if printer else {}
    with LiveRun("print", EVENT, keep, uploadOriginals=False, parallelUploads=2, sendFaces=False,
                 env=MODE_ENV.get(mode), **MODES[mode], **config) as run:
        sampler = Sampler(run)
        sampler.start()
        for i in range(count):
            name = f"DSC_{i + 1:04d}.JPG"
            copy_in(run.place.hot, name, with_orientation_and_label(bases[i % len(bases)], (1, 6, 8)[i % 3],
                                                                    f"quorvel print {name}"))
        wait_for("every photo published", lambda: run.count() >= count, 600, 0.5)
        wait_for("no print job left", lambda: print_jobs_left(run) == 0, 600, 0.5)
        time.sleep(3)
        sampler.stop()
    return {"mode": mode, "count": count, "printed": bool(printer), "samples": sampler.samples}


def report_print(r):
    s = r["samples"]
    web = [x["webRss"] / 1024 for x in s if x["webRss"]]
    used = {k: s[-1]["cpu"].get(k, 0) - s[0]["cpu"].get(k, 0) for k in s[-1]["cpu"]}
    web_cpu = sum(v for k, v in used.items() if k.startswith("WebKitWebProc") and not k.endswith(" main"))
    whole = sum(v for k, v in used.items() if not k.endswith(" main") and not k.startswith("upload-service"))
    label = f"{r['mode']}, {'printed' if r['printed'] else 'not printed'}"
    print(f"\n== print ({label}): {r['count']} photos published, {len(s)} s sampled ==")
    print(f"  web process RSS  start {web[0]:7.1f} MB, peak {max(web):7.1f} MB, last {web[-1]:7.1f} MB; CPU: web "
          f"process {web_cpu:.0f} ms, station's processes {whole:.0f} ms")
    return label, max(web), web_cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", nargs="?", default="all", choices=["latency", "flood", "all", "restart", "print"])
    ap.add_argument("--printed", type=int, default=12, help="photos published and printed in the print run")
    ap.add_argument("--published", type=int, default=24, help="photos published before the restart run")
    ap.add_argument("--photos", type=int, default=15, help="24 MP photos for the latency run")
    ap.add_argument("--flood", type=int, default=500, help="photos dropped at once")
    ap.add_argument("--originals", action="store_true", help="upload the originals during the flood too")
    ap.add_argument("--idle", type=float, default=30, help="seconds of idle before and after the flood")
    ap.add_argument("--max-web-mb", type=int, default=10000,
                    help="stop the flood early when the web process's RSS passes this (a shared machine)")
    ap.add_argument("--keep", action="store_true", help="keep the work folders")
    ap.add_argument("--show", action="store_true", help="latency: the venue screen's show open during the run")
    ap.add_argument("--no-baselines", dest="baselines", action="store_false",
                    help="latency: skip the convert and vipsthumbnail runs after each photo (prepare_floor_bench measures preparing)")
    ap.add_argument("--faces", default="on", choices=["on", "off", "on,off", "off,on"],
                    help="\"Yüz verisi gönder\" on, off, or both in that order (each mode runs once per setting)")
    ap.add_argument("--scene", default="landscape", choices=["landscape", "people"],
                    help="the latency photo: a landscape with nobody in it, or four people (face-api's sample4)")
    ap.add_argument("--modes", default="station", help="comma-separated: station (the station as it is)")
    ap.add_argument("--json", type=Path, default=BINARY_DIR / "bench" / "live_event_bench.json",
                    help="where the raw results go (default: build/bench/live_event_bench.json)")
    args = ap.parse_args()
    missing = missing_tools()
    if missing:
        print("missing", *missing, "- build first", file=sys.stderr)
        return 1
    modes = [m for m in args.modes.split(",") if m]
    if any(m not in MODES for m in modes):
        print("modes are", ", ".join(MODES), file=sys.stderr)
        return 2
    results = {}
    if args.what in ("latency", "all"):
        medians = {}
        for faces in args.faces.split(","):
            for mode in modes:
                label = f"{mode}, faces {faces}"
                rows, diag = bench_latency(args.photos, args.keep, mode, faces == "on", args.scene, args.baselines,
                                           args.show)
                results[f"latency-{mode}-faces-{faces}"] = {"rows": rows, "roundTripMs": diag.get("roundTripMs"),
                                                            "faceRuns": diag.get("faceRuns")}
                report_latency(rows, diag, label)
                lat = [r["latency"] for r in rows]
                medians[label] = (statistics.median(lat), pct(lat, 95))
        labels = list(medians)
        for a, b in zip(labels, labels[1:]):
            (am, ap95), (bm, bp95) = medians[a], medians[b]
            print(f"\n== latency, same session: {b} / {a}: median {bm / am:.2f}x ({bm:.0f} / {am:.0f} ms), "
                  f"p95 {bp95 / ap95:.2f}x ({bp95:.0f} / {ap95:.0f} ms)")
    if args.what in ("flood", "all"):
        took = {}
        for faces in args.faces.split(","):
            for mode in modes:
                f = bench_flood(args.flood, args.originals, args.keep, args.idle, args.max_web_mb, mode, faces == "on")
                results[f"flood-{mode}-faces-{faces}"] = ({k: v for k, v in f.items() if k != "diag"}
                                                          | {"diagnostics": f["diag"]})
                report_flood(f)
                took[f"{mode}, faces {faces}"] = f["allPreviews"] - f["dropped"]
        labels = list(took)
        for a, b in zip(labels, labels[1:]):
            print(f"\n== flood, same session: all previews stored, {b} / {a}: {took[b] / took[a]:.2f}x "
                  f"({took[b]:.0f} / {took[a]:.0f} s)")
    if args.what == "restart":
        figures = {}
        for mode in modes:
            r = bench_restart(args.published, args.keep, mode)
            results[f"restart-{mode}"] = r
            figures[mode] = report_restart(r)
        labels = list(figures)
        for a, b in zip(labels, labels[1:]):
            (ap_, al), (bp, bl) = figures[a], figures[b]
            print(f"\n== restart, same session: web process RSS, {b} / {a}: peak {bp / ap_:.2f}x ({bp:.0f} / {ap_:.0f} MB), "
                  f"last {bl / al:.2f}x ({bl:.0f} / {al:.0f} MB)")
    if args.what == "print":
        printer = cups_pdf_queue()
        if not printer:
            print("no CUPS server with a PDF queue here (tests/support/start-cups)", file=sys.stderr)
            return 1
        for mode in modes:
            figures = []
            for target in ("", printer):
                r = bench_print(args.printed, args.keep, mode, target)
                results[f"print-{mode}-{'printed' if target else 'not-printed'}"] = r
                figures.append(report_print(r))
            (_, ap_, ac), (_, bp, bc) = figures
            print(f"\n== print ({mode}), same session: printed / not printed: web process RSS peak {bp / ap_:.2f}x "
                  f"({bp:.0f} / {ap_:.0f} MB), web process CPU {bc / max(ac, 1):.2f}x ({bc:.0f} / {ac:.0f} ms)")
    args.json.write_text(json.dumps(results, indent=1))
    log("raw results:", args.json)
    return 0


if __name__ == "__main__":
    sys.exit(main())
