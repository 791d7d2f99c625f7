#!/usr/bin/env python3
"""The Debian packages as a user gets them: both are installed with apt-get (dependencies from the
distribution), the installed station runs under X against the installed reference service and sends
one photo through, and removing the packages leaves nothing of theirs behind but the user's data.

    tests/package/installed_package_test.py dist/     # the folder scripts/package filled; needs root

Installs and removes system packages: CI runs it from scripts/test after the other suites.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
PACKAGES = ("quorvel-station", "quorvel-upload-service")
APP_ID = "io.quorvel.Station"
EVENT = "paket-deneme"

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])

# The station and service that live_station drives are the installed ones.
os.environ["QV_SOURCE_DIR"] = str(SOURCE_DIR)
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
import live_station  # noqa: E402
from live_station import Home, Service, Station, arrived, copy_in, log, wait_for, with_orientation_and_label  # noqa: E402

live_station.STATION = Path("/usr/bin/quorvel-station")
live_station.SERVICE = Path("/usr/bin/quorvel-upload-service")


def run(*args, check=True):
    log("$", " ".join(args))
    done = subprocess.run(args, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return done.returncode == 0 and "installed" in done.stdout.split()


def owned_files(package):
    """Every path the package installed that is not a folder (folders like /usr/bin are shared)."""
    listed = run("dpkg-query", "-L", package).stdout.split("\n")
    return [Path(p) for p in listed if p and not Path(p).is_dir()]


def check_installed_files():
    must = [
        "/usr/bin/quorvel-station",
        "/usr/share/quorvel-station/web/app.html",
        f"/usr/share/applications/{APP_ID}.desktop",
        f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
        f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
        f"/usr/share/icons/hicolor/16x16/apps/{APP_ID}.png",
        f"/usr/share/icons/hicolor/128x128/apps/{APP_ID}.png",
        "/usr/share/man/man1/quorvel-station.1.gz",
        "/usr/bin/quorvel-upload-service",
        "/usr/share/man/man1/quorvel-upload-service.1.gz",
        "/usr/share/quorvel-upload-service/guest/screen.html",
        "/usr/share/quorvel-upload-service/station/css/screen.css",
        "/usr/share/quorvel-upload-service/station/js/view/qr_code.js",
        "/usr/share/quorvel-upload-service/station/vendor/qrcode-generator/qrcode.js",
        "/lib/systemd/system/quorvel-upload-service.service",
        # The station's face networks in its own data folder; the guests' page's face library in the service's.
        "/usr/share/quorvel-station/models/face_recognition_model.bin",
        "/usr/share/quorvel-station/models/ssd_mobilenetv1_model-weights_manifest.json",
        "/usr/share/quorvel-upload-service/face/face-api/face-api.esm.js",
        "/usr/share/quorvel-upload-service/face/face-api/model/face_recognition_model.bin",
        "/usr/share/quorvel-upload-service/face/tfjs-backend-wasm/tfjs-backend-wasm-simd.wasm",
    ]
    missing = [p for p in must if not Path(p).exists()]
    assert not missing, f"not installed: {missing}"
    # The station's page runs no face library: its package carries none of its JavaScript or WebAssembly.
    library = [p for p in owned_files("quorvel-station") if p.suffix == ".wasm" or "face-api" in p.name]
    assert not library, f"the station's package carries the face library: {library}"
    run("desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop")
    run("appstreamcli", "validate", "--no-net", f"/usr/share/metainfo/{APP_ID}.metainfo.xml")
    # The 16 px icon really is 16 px.
    size = run("identify", "-format", "%wx%h", f"/usr/share/icons/hicolor/16x16/apps/{APP_ID}.png").stdout
    assert size == "16x16", size
    # The service unit is there but not enabled.
    wants = Path("/etc/systemd/system/multi-user.target.wants/quorvel-upload-service.service")
    assert not wants.exists() and not wants.is_symlink(), "the upload service was enabled on install"
    # Depends were computed from the binaries' libraries.
    depends = run("dpkg-query", "-W", "-f=${Depends}", "quorvel-station").stdout
    for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsoup-3.0-0", "libcups2"):
        assert library in depends, f"{library} missing from Depends: {depends}"


def send_one_photo(work: Path):
    place = Home(work)
    service = Service(place.service_data, work)
    station = Station(place.env(), work)
    try:
        service.start()
        # The guests' page gets the face library from the service's own installed copy.
        served = f"http://127.0.0.1:{service.port}/guest/face/face-api/face-api.esm.js"
        with urllib.request.urlopen(served, timeout=30) as answer:
            library = answer.read()
        assert library == Path("/usr/share/quorvel-upload-service/face/face-api/face-api.esm.js").read_bytes(), \
            "the service serves another face library than its installed one"
        place.write_config(apiUrl=service.api_url(), eventSlug=EVENT, uploadOriginals=True, parallelUploads=1)
        station.start()
        wait_for("the installed station's storage root", lambda: (place.root / "queue_blobs").is_dir(), 60)
        photo = with_orientation_and_label((SOURCE_DIR / "web" / "demo" / "demo_sample_1.jpg").read_bytes(), 1,
                                           "paket")
        copy_in(place.hot, "DSC_0001.JPG", photo)

        def original_arrived():
            got = arrived(place.service_data, EVENT)
            return any(list(p["folder"].glob("original.*")) for p in got.values())

        wait_for("the photo and its original at the installed service", original_arrived, 180)
        got = list(arrived(place.service_data, EVENT).values())
        assert len(got) == 1, f"{len(got)} photos arrived"
        assert got[0]["fields"]["local_filename"] == "DSC_0001.JPG"
        assert (got[0]["folder"] / "original.jpg").read_bytes() == photo, "the original differs"
        head = (got[0]["folder"] / "preview.jpg").read_bytes()[:3]
        assert head == b"\xff\xd8\xff", "the preview is no JPEG"
        assert station.proc.poll() is None, "the station ended on its own"
        log("one photo went through the installed station and service")
        return place
    finally:
        station.stop()
        service.stop()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    dist = Path(sys.argv[1]).resolve()
    debs = [next(iter(sorted(dist.glob(f"{p}_*.deb"))), None) for p in PACKAGES]
    if None in debs:
        print(f"FAIL: no packages in {dist}: run scripts/package first", file=sys.stderr)
        return 1
    if os.geteuid() != 0:
        print("FAIL: installing packages needs root", file=sys.stderr)
        return 1
    already = [p for p in PACKAGES if installed(p)]
    if already:
        print(f"FAIL: {already} already installed on this machine: remove them first (dpkg -r)", file=sys.stderr)
        return 1

    work = Path(tempfile.mkdtemp(prefix="qv-package-"))
    ok = False
    try:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        done = subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", *map(str, debs)],
                              env=env, capture_output=True, text=True)
        assert done.returncode == 0, f"apt-get install failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
        assert all(installed(p) for p in PACKAGES), "apt-get did not install both packages"
        check_installed_files()
        files = {p: owned_files(p) for p in PACKAGES}

        place = send_one_photo(work)

        run("dpkg", "-r", *PACKAGES)
        left = [str(f) for fs in files.values() for f in fs if f.exists() or f.is_symlink()]
        assert not left, f"left behind after dpkg -r: {left}"
        assert not any(installed(p) for p in PACKAGES), "still installed after dpkg -r"
        assert (place.root / "config.json").exists() and (place.root / "processed_files.json").exists(), \
            "the user's data went with the package"
        ok = True
    except AssertionError as e:
        print(f"FAIL: {e}", file=sys.stderr)
    finally:
        still = [p for p in PACKAGES if installed(p)]
        if still:
            subprocess.run(["dpkg", "-r", *still], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    print("package: 1 passed, 0 failed" if ok else "package: 0 passed, 1 failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
