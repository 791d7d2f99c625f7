"""Runs the real station and the reference upload service for the end-to-end test and the live
benchmarks: a temporary HOME with a prepared "config.json", a hot folder, the service on loopback,
and what the service has stored.
"""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("QV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY_DIR = Path(os.environ.get("QV_BINARY_DIR", SOURCE_DIR / "build"))
STATION = BINARY_DIR / "quorvel-station"
SERVICE = BINARY_DIR / "service" / "upload-service"


def log(*args):
    print(f"[{time.strftime('%H:%M:%S')}]", *args, flush=True)


def missing_tools():
    return [str(tool) for tool in (STATION, SERVICE) if not tool.exists()]


# --- photos -------------------------------------------------------------------------------------

def with_orientation_and_label(jpeg: bytes, orientation: int, label: str) -> bytes:
    """Inserts an EXIF block holding only the orientation tag, and a comment that makes each file unique."""
    assert jpeg[:2] == b"\xff\xd8"
    tiff = (b"MM" + struct.pack(">HI", 42, 8) + struct.pack(">H", 1)
            + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0))
    exif = b"Exif\x00\x00" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif
    text = label.encode()
    com = b"\xff\xfe" + struct.pack(">H", len(text) + 2) + text
    return jpeg[:2] + app1 + com + jpeg[2:]


def copy_in(hot: Path, name: str, data: bytes):
    """Written beside the hot folder and renamed in, as tethering software does. Returns the time of the rename."""
    tmp = hot.parent / f".{name}.part"
    tmp.write_bytes(data)
    os.rename(tmp, hot / name)
    return time.time()


# --- processes ------------------------------------------------------------------------------------

class Service:
    def __init__(self, data: Path, work: Path, extra_args=()):
        self.data, self.work, self.proc, self.port = data, work, None, 0
        self.extra_args = list(extra_args)

    def start(self):
        port_file = self.work / "service.port"
        port_file.unlink(missing_ok=True)
        out = open(self.work / "service.log", "ab")
        self.proc = subprocess.Popen([str(SERVICE), "--port", str(self.port), "--data", str(self.data),
                                      "--port-file", str(port_file), *self.extra_args], stdout=out,
                                     stderr=subprocess.STDOUT)
        for _ in range(100):
            if port_file.exists() and port_file.read_text().strip():
                self.port = int(port_file.read_text().strip())
                return
            time.sleep(0.1)
        raise RuntimeError("upload service did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def api_url(self):
        return f"http://127.0.0.1:{self.port}/api.php"


class Station:
    def __init__(self, env: dict, work: Path):
        self.env, self.work, self.proc = env, work, None

    def start(self):
        out = open(self.work / "station.log", "ab")
        self.proc = subprocess.Popen([str(STATION)], env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                     cwd=str(self.work))

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


TITLE = "Quorvel Masaüstü İstasyonu (Linux)"


def station_window():
    """The X window id of the station's main window, or None while it is not there."""
    out = subprocess.run(["xdotool", "search", "--name", "Quorvel"], capture_output=True, text=True).stdout.split()
    for candidate in out:
        name = subprocess.run(["xdotool", "getwindowname", candidate], capture_output=True, text=True).stdout.strip()
        if name == TITLE:
            return candidate
    return None


def station_keys(*names, pause=0.4):
    """Each key pressed and released on the station's window, with time for the page to draw."""
    window = station_window()
    assert window, "no station window"
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
    for name in names:
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(pause)


class LiveRun:
    """A temporary HOME with a prepared "config.json" (the page's diagnostics on), the reference service
    and the station, started on entering and stopped on leaving; the work folder is removed unless it is
    to be kept or the run failed."""

    def __init__(self, name, event, keep=False, env=None, **config):
        self.work = Path(tempfile.mkdtemp(prefix=f"qv-bench-{name}-"))
        self.event = event
        self.keep = keep
        self.place = Home(self.work)
        self.service = Service(self.place.service_data, self.work)
        self.station = Station({**self.place.env(), **(env or {})}, self.work)
        self.config = config

    def __enter__(self):
        try:
            self.service.start()
            self.place.write_config(apiUrl=self.service.api_url(), eventSlug=self.event, diagnostics=True, **self.config)
            self.station.start()
            wait_for("the station's storage root", lambda: (self.place.root / "queue_blobs").is_dir(), 60)
            wait_for("the page's first diagnostics", lambda: (self.place.root / "diagnostics.json").exists(), 60)
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, *exc):
        self.station.stop()
        self.service.stop()
        if self.keep or exc[0]:
            log("work folder kept:", self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def diagnostics(self):
        try:
            return self.place.read_state("diagnostics.json")
        except (OSError, ValueError):
            return {}

    def fresh_diagnostics(self):
        """diagnostics.json written after now (the page writes it every 5 s)."""
        since = time.time() * 1000
        wait_for("fresh diagnostics", lambda: self.diagnostics().get("writtenAt", 0) > since, 30, 0.25)
        return self.diagnostics()

    def count(self):
        return arrived_count(self.place.service_data, self.event)


# --- the station's processes in /proc ---------------------------------------------------------------

def descendants(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        ppid = int(text[text.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_ms(root_pid):
    """CPU time (user + system, ms) so far of the station's process and of its web engine's processes,
    by name ("quorvel-station", "WebKitWebProcess", ...), each name summed over its processes; and
    of their main threads alone ("quorvel-station main", ...): the threads the page's bridge round
    trip goes through."""
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")
    out = {}

    def used(stat_path):
        with open(stat_path) as f:
            text = f.read()
        fields = text[text.rfind(")") + 2:].split()
        return text[text.find("(") + 1:text.rfind(")")], (int(fields[11]) + int(fields[12])) * tick_ms

    for pid in descendants(root_pid):
        try:
            name, ms = used(f"/proc/{pid}/stat")
            _, main_ms = used(f"/proc/{pid}/task/{pid}/stat")
        except OSError:
            continue
        out[name] = out.get(name, 0) + ms
        out[f"{name} main"] = out.get(f"{name} main", 0) + main_ms
    return out


class Home:
    """A temporary HOME: the station's storage root, a hot folder and the service's data folder."""

    def __init__(self, work: Path):
        self.work = work
        self.home = work / "home"
        self.data_home = self.home / ".local" / "share"
        self.root = self.data_home / "Quorvel"
        self.hot = self.home / "Canli_Cekim"
        self.service_data = work / "service-data"
        for d in (self.root, self.hot, self.service_data, self.home / ".config", self.home / ".cache"):
            d.mkdir(parents=True, exist_ok=True)

    def write_config(self, **members):
        (self.root / "config.json").write_text(json.dumps({"version": 1, "hotFolder": str(self.hot), **members},
                                                          indent=2))

    def env(self):
        return dict(os.environ, HOME=str(self.home), XDG_DATA_HOME=str(self.data_home),
                    XDG_CONFIG_HOME=str(self.home / ".config"), XDG_CACHE_HOME=str(self.home / ".cache"))

    def read_state(self, name):
        return state_file(self.root / name)


def journal_lines(path: Path):
    """The lines of a state file's journal ("offline_queue.json" -> "offline_queue.journal") that parse
    as objects, in order; a line cut short by a kill is passed over, as the page does."""
    journal = path.with_suffix(".journal")
    lines = []
    if journal.exists():
        for text in journal.read_bytes().split(b"\n"):
            try:
                value = json.loads(text)
            except ValueError:
                continue
            if isinstance(value, dict) and isinstance(value.get("k"), str):
                lines.append(value)
    return lines


def state_file(path: Path):
    """A state file the page wrote, as the page reads it back: what it keeps as JSON text inside parsed
    (the lists of the queue, originals and processed files, the measurements of "diagnostics.json",
    merged into the file), and the lines of its journal applied (docs/state-files.md, "Journals")."""
    data = json.loads(path.read_text()) if path.exists() else {}
    if isinstance(data, dict):
        for key in ("items", "files", "originals"):
            if isinstance(data.get(key), str):
                data[key] = json.loads(data[key])
        if isinstance(data.get("detail"), str):
            data.update(json.loads(data.pop("detail")))
        member = {"offline_queue.json": "items", "local_originals_map.json": "originals",
                  "processed_files.json": "files"}.get(path.name)
        if member:
            generation = data.get("journalGeneration", 0)
            inner = data.get(member, [] if member == "items" else {})
            entries = ({r["qid"]: r for r in inner if isinstance(r, dict) and "qid" in r} if member == "items"
                       else dict(inner))
            for line in journal_lines(path):
                if line.get("g", 0) < generation:
                    continue
                if line.get("d"):
                    entries.pop(line["k"], None)
                elif "v" in line:
                    entries[line["k"]] = line["v"]
            data[member] = list(entries.values()) if member == "items" else entries
    return data


# --- what arrived -------------------------------------------------------------------------------------

def arrived(data: Path, event: str):
    """photo id -> {fields, received_at, folder} for every photo the service stored under the event."""
    out = {}
    folder_of_event = data / event
    if not folder_of_event.is_dir():
        return out
    for folder in folder_of_event.iterdir():
        fields = folder / "fields.json"
        if folder.is_dir() and fields.exists():
            record = json.loads(fields.read_text())
            out[int(folder.name)] = {"fields": record["fields"], "received_at": record.get("received_at", ""),
                                     "folder": folder}
    return out


def arrived_count(data: Path, event: str):
    """How many photos the service stored under the event (a photo's folder appears in one step)."""
    try:
        return sum(1 for _ in (data / event).iterdir())
    except FileNotFoundError:
        return 0


def originals_arrived(data: Path, event: str):
    return sum(1 for p in arrived(data, event).values() if list(p["folder"].glob("original.*")))


def pct(values, p):
    """Nearest-rank percentile, as the page's diagnostics compute it."""
    s = sorted(values)
    if not s:
        return float("nan")
    return s[min(len(s) - 1, max(0, -(-p * len(s) // 100) - 1))]


def wait_for(what, predicate, timeout, step=0.5):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def end_of_run(work: Path, ok: bool, logs=("station.log", "service.log"), lines=40, stop=()):
    """Ends a run: stops what is given in `stop` (a browser, the station, the service: each closed or
    stopped in that order, None passed over), then removes a passed run's work folder; after a
    failure keeps it and prints the tails of its logs."""
    for part in stop:
        if part is not None:
            (part.close if hasattr(part, "close") else part.stop)()
    if ok:
        shutil.rmtree(work, ignore_errors=True)
        return
    for name in logs:
        p = work / name
        if p.exists():
            print(f"--- {name} (last {lines} lines)", file=sys.stderr)
            print("\n".join(p.read_text(errors="replace").splitlines()[-lines:]), file=sys.stderr)
    print(f"work folder kept: {work}", file=sys.stderr)
