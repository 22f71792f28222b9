#!/usr/bin/env python3
"""`kovcard export --all` of a card of 2,000 recordings, with and without the
MP4s, in the same run: the MP4s are made in-process (packets copied, never
re-encoded), so the goal is that making them costs at most twice the time of
writing the native streams alone (--no-mp4).

Usage: bench-export-all.py BUILD_DIR [RECORDINGS]

The card is made with `kovcard mkcard` (one-second recordings of both
channels and audio) in a temporary folder; each export runs three times into
a fresh folder and the fastest run counts. The figures go to standard output
and to BUILD_DIR/bench-results/export_all.json.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def best_of(runs, args, cwd):
    best = None
    for i in range(runs):
        out = os.path.join(cwd, f"out{len(os.listdir(cwd))}")
        t0 = time.monotonic()
        subprocess.run(args + ["-o", out], cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.monotonic() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    recordings = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    kovcard = os.path.abspath(os.path.join(build, "tools", "kovcard", "kovcard"))
    with tempfile.TemporaryDirectory(prefix="kov_bench_export_") as d:
        subprocess.run([kovcard, "mkcard", "card.img", "--files", str(recordings), "--types", "E",
                        "--seconds", "1"], cwd=d, check=True, stdout=subprocess.DEVNULL)
        native = best_of(3, [kovcard, "export", "card.img", "--all", "--no-mp4"], d)
        mp4 = best_of(3, [kovcard, "export", "card.img", "--all"], d)
    ratio = mp4 / native if native > 0 else float("inf")
    result = {"recordings": recordings, "no_mp4_seconds": native, "mp4_seconds": mp4,
              "ratio": ratio, "goal_ratio": 2.0, "goal_met": ratio <= 2.0}
    print(f"export --all, {recordings} recordings: --no-mp4 {native:.2f} s, with MP4 {mp4:.2f} s, "
          f"ratio {ratio:.2f} (goal <= 2.0: {'met' if ratio <= 2.0 else 'NOT met'})")
    out_dir = os.path.join(build, "bench-results")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "export_all.json"), "w") as f:
        json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()
