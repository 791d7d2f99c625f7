#!/usr/bin/env python3
"""Crash loop soak (not run by ctest): a flood of photos through the real station, killed with SIGKILL
(by its PID) at random moments and restarted at once, with the reference service stopped and started
again at random. At the end: 0 photos lost, 0 stored twice at the service, every original byte-equal,
the state files parse, "queue_blobs" empty. Prints the figures.

Usage: bench/crash_loop_soak.py [--photos=200] [--kills=30] [--outages=6] [--seed=N] [--keep]
Runs itself under xvfb-run when there is no display.
"""

import argparse
import os
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))
import crash_loop  # noqa: E402
import live_station  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__, *sys.argv[1:]])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--photos", type=int, default=200)
    parser.add_argument("--kills", type=int, default=30)
    parser.add_argument("--outages", type=int, default=6)
    parser.add_argument("--seed", type=int, default=random.randrange(1 << 30))
    parser.add_argument("--deadline", type=float, default=3600)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    missing = live_station.missing_tools()
    if missing:
        print(f"missing {missing}: build first", file=sys.stderr)
        return 1
    live_station.log(f"seed {args.seed}")
    figures = crash_loop.run(args.photos, args.kills, args.outages, args.seed, args.deadline, args.keep)
    print(f"\n== crash loop (seed {args.seed}) ==")
    for key in ("photos", "kills", "outages", "lost", "duplicates", "differing", "resent_replaced", "seconds"):
        print(f"{key:>16}: {figures.get(key)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
