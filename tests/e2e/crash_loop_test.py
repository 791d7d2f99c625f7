#!/usr/bin/env python3
"""A short crash loop on the real binary with its real page and the reference service: 24 photos,
the station killed with SIGKILL three times at random moments (restarted at once) and the service
stopped once. Every photo must arrive once with its original byte for byte, the state files must
parse and the blob folder must be empty. The long run is bench/crash_loop_soak.py.
"""

import os
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import crash_loop  # noqa: E402
import live_station  # noqa: E402

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable, __file__])


def main():
    missing = live_station.missing_tools()
    if missing:
        print(f"missing {missing}: build first", file=sys.stderr)
        return 1
    seed = int(os.environ.get("QV_CRASH_SEED", random.randrange(1 << 30)))
    live_station.log(f"seed {seed} (QV_CRASH_SEED={seed} runs the same moments again)")
    crash_loop.run(photo_count=24, kills=3, outages=1, seed=seed, deadline_s=400)
    return 0


if __name__ == "__main__":
    sys.exit(main())
