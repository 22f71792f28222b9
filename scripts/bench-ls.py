#!/usr/bin/env python3
"""kovcard ls on a 32 GB card whose E ring has wrapped: time, peak memory and
the sectors it reads; and kovcard mkcard writing a 32 GB card: peak memory.

    scripts/bench-ls.py BUILD_DIR

The card is written by BUILD_DIR/bench/bench_ls_card (sparse: zero payloads),
which also prints the simulator's record of it. Measured:

  ls, ls --verify   wall time (best and median of 3 runs, warm page cache) and
                    peak resident memory of the program (wait4's ru_maxrss);
                    the read requests and sectors it makes of the image
                    (strace), sorted into the card's fixed regions, sectors
                    that hold a block or packet header or that a file-table
                    entry names, and any other sector of the rings: payload,
                    which a listing reads only where it searches behind the
                    newest block for the oldest recording's first surviving
                    header (goal: beyond what the library's own listing
                    reads, at most one block's extent).
  listing           the rows of ls --json against the simulator's record:
                    every recording with a block still on the card, with its
                    state and frames (goal: equal).
  mkcard 32 GB      peak memory of `kovcard mkcard --ring-sectors 15490000
                    --wrap` (real video, about 32 GB written and removed;
                    goal: under 100 MB). Skipped when the folder has less
                    than 40 GB free, or with KOV_BENCH_SKIP_MKCARD=1.

Writes BUILD_DIR/bench-results/ls.json and prints a table. Cards go to
$KOV_BENCH_DIR when set, else to a temporary folder removed at the end.
"""
import bisect
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SECTOR = 512
FIXED_END = 549101  # the last fixed region (the configuration area) ends here


def run_measured(cmd):
    """Runs cmd; returns (wall seconds, peak resident KiB, stdout bytes)."""
    out = tempfile.TemporaryFile()
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    data = out.read()
    if p.returncode not in (0, 9):
        raise RuntimeError("%s exited %d" % (" ".join(cmd), p.returncode))
    return wall, usage.ru_maxrss, data


def traced_reads(cmd, image):
    """(requests, [(first sector, end sector)]) of cmd's reads of the image."""
    with tempfile.NamedTemporaryFile(prefix="kov-strace-", delete=False) as t:
        log = t.name
    try:
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=openat,open,pread64,read,close",
                        "-e", "signal=none", "-s", "0"] + cmd, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fds, requests, runs = set(), 0, []
        real = os.path.realpath(image)
        positions = {}
        for line in open(log):
            line = line.split(None, 1)[1] if line[:1].isdigit() else line
            m = re.match(r'(openat|open)\((?:AT_FDCWD, )?"([^"]*)".*\)\s*=\s*(\d+)', line)
            if m:
                if os.path.realpath(m.group(2)) == real:
                    fds.add(int(m.group(3)))
                    positions[int(m.group(3))] = 0
                continue
            m = re.match(r"close\((\d+)\)", line)
            if m:
                fds.discard(int(m.group(1)))
                continue
            m = re.match(r"pread64\((\d+), .*, (\d+), (\d+)\)\s*=\s*(\d+)\s*$", line)
            if m and int(m.group(1)) in fds:
                requests += 1
                at, got = int(m.group(3)), int(m.group(4))
                if got:
                    runs.append((at // SECTOR, (at + got + SECTOR - 1) // SECTOR))
                continue
            m = re.match(r"read\((\d+), .*, (\d+)\)\s*=\s*(\d+)\s*$", line)
            if m and int(m.group(1)) in fds:
                fd, got = int(m.group(1)), int(m.group(3))
                requests += 1
                at = positions.get(fd, 0)
                if got:
                    runs.append((at // SECTOR, (at + got + SECTOR - 1) // SECTOR))
                positions[fd] = at + got
        return requests, runs
    finally:
        os.remove(log)


def merge(runs):
    out = []
    for a, b in sorted(runs):
        if out and a <= out[-1][1]:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return out


def overlap(runs, ranges):
    """Sectors of `runs` (merged) that lie inside `ranges` (merged, sorted)."""
    starts = [r[0] for r in ranges]
    n = 0
    for a, b in runs:
        k = max(bisect.bisect_right(starts, a) - 1, 0)
        while k < len(ranges) and ranges[k][0] < b:
            lo, hi = max(a, ranges[k][0]), min(b, ranges[k][1])
            if lo < hi:
                n += hi - lo
            k += 1
    return n


def subtract(runs, other):
    """The parts of merged `runs` outside merged `other`."""
    out = []
    for a, b in runs:
        pieces = [[a, b]]
        for c, d in other:
            if d <= a or c >= b:
                continue
            nxt = []
            for x, y in pieces:
                if d <= x or c >= y:
                    nxt.append([x, y])
                    continue
                if x < c:
                    nxt.append([x, c])
                if d < y:
                    nxt.append([d, y])
            pieces = nxt
        out.extend(pieces)
    return out


def payload_of(runs, card):
    rings = merge([(s, e + 1) for s, e in card["rings"]])
    return overlap(runs, rings) - overlap(runs, card["header_sectors"])


def classify(runs, card):
    requested = sum(b - a for a, b in runs)
    runs = merge(runs)
    total = sum(b - a for a, b in runs)
    rings = merge([(s, e + 1) for s, e in card["rings"]])
    in_rings = overlap(runs, rings)
    headers = overlap(runs, card["header_sectors"])
    fixed = overlap(runs, [(0, FIXED_END)])
    return {"sectors_requested": requested, "sectors": total, "fixed_region_sectors": fixed,
            "header_sectors": headers, "payload_sectors": in_rings - headers,
            "other_sectors": total - fixed - in_rings}


def listing_rows(data):
    doc = json.loads(data)
    rows = []
    for t in doc["types"]:
        for f in t["files"]:
            rows.append({"type": t["type"], "name": f["name"], "state": f.get("state"),
                         "frames": f.get("frames")})
    return rows


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    kovcard = os.path.join(build, "tools", "kovcard", "kovcard")
    maker = os.path.join(build, "bench", "bench_ls_card")
    for p in (kovcard, maker):
        if not os.access(p, os.X_OK):
            print("ls benchmark skipped: %s is not built" % p)
            return 0
    have_strace = shutil.which("strace") is not None

    own = not os.environ.get("KOV_BENCH_DIR")
    work = tempfile.mkdtemp(prefix="kov-ls-") if own else os.environ["KOV_BENCH_DIR"]
    os.makedirs(work, exist_ok=True)
    result = {"runs": []}
    try:
        t0 = time.monotonic()
        card = json.loads(subprocess.run([maker, work], check=True, stdout=subprocess.PIPE).stdout)
        print("card written in %.1f s" % (time.monotonic() - t0), file=sys.stderr)
        image = card["path"]
        result["largest_block_sectors"] = card["largest_block_sectors"]
        want = [{"type": f["type"], "name": f["name"], "state": f["state"], "frames": f["frames"]}
                for f in card["files"]]
        viewer_runs = []
        for label, extra in (("ls --as-viewer", ["--as-viewer"]), ("ls", []),
                             ("ls --verify", ["--verify"])):
            cmd = [kovcard, "ls", image, "--json"] + extra
            times, peaks, data = [], [], b""
            for _ in range(3):
                wall, peak, data = run_measured(cmd)
                times.append(wall)
                peaks.append(peak)
            got = listing_rows(data)
            viewer = label == "ls --as-viewer"
            row = {"what": label, "best_s": min(times), "median_s": sorted(times)[1],
                   "peak_kib": max(peaks), "rows": len(got), "recordings_on_card": len(want),
                   "listing_equals_record": None if viewer else got == want}
            if row["listing_equals_record"] is False:
                missing = [w["name"] for w in want if w not in got]
                extra_rows = [g["name"] for g in got if g not in want]
                row["differences"] = {"not_listed_or_differing": missing[:20],
                                      "listed_not_in_record": extra_rows[:20]}
            if have_strace:
                requests, runs = traced_reads(cmd, image)
                row["requests"] = requests
                row.update(classify(runs, card))
                if viewer:
                    viewer_runs = merge(runs)
                else:
                    # The library's own listing (the viewer's rules) reads
                    # what it reads; the tool's part is what lies beyond it.
                    row["payload_sectors_beyond_viewer"] = payload_of(
                        subtract(merge(runs), viewer_runs), card)
            result["runs"].append(row)

        mk = {"what": "mkcard 32 GB", "skipped": None}
        free = shutil.disk_usage(work).free
        if os.environ.get("KOV_BENCH_SKIP_MKCARD") == "1":
            mk["skipped"] = "KOV_BENCH_SKIP_MKCARD=1"
        elif free < 40 * (1 << 30):
            mk["skipped"] = "only %.0f GB free in %s" % (free / 1e9, work)
        else:
            big = os.path.join(work, "mkcard32.img")
            try:
                wall, peak, _ = run_measured([kovcard, "mkcard", big, "--ring-sectors", "15490000",
                                              "--wrap", "--force"])
                mk.update({"wall_s": wall, "peak_kib": peak,
                           "image_bytes": os.path.getsize(big)})
            finally:
                if os.path.exists(big):
                    os.remove(big)
        result["mkcard"] = mk
    finally:
        if own:
            shutil.rmtree(work, ignore_errors=True)

    print("kovcard ls on a 32 GB card (62,521,344 sectors), E ring wrapped, %d recordings on "
          "the card; warm page cache." % len(want))
    print("")
    print("| run | best s | median s | peak MB | rows | equals record | requests | sectors read |"
          " fixed regions | headers | payload | payload beyond the viewer's | other |")
    print("|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in result["runs"]:
        s = lambda k: str(r[k]) if k in r else "-"
        eq = {None: "-", True: "yes", False: "NO"}[r["listing_equals_record"]]
        print("| %s | %.3f | %.3f | %.1f | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["what"], r["best_s"], r["median_s"], r["peak_kib"] / 1024, r["rows"], eq,
            s("requests"), s("sectors"), s("fixed_region_sectors"), s("header_sectors"),
            s("payload_sectors"), s("payload_sectors_beyond_viewer"), s("other_sectors")))
    print("")
    print("(payload: ring sectors that hold no block or packet header and that no file-table"
          " entry names; --as-viewer is the library's own listing, whose rules read what they"
          " read.)")
    bound = card["largest_block_sectors"]
    for r in result["runs"]:
        if "payload_sectors_beyond_viewer" in r:
            n = r["payload_sectors_beyond_viewer"]
            print("- %s read %d payload sectors beyond the library's own listing (the search behind"
                  " the newest block; goal at most one block, %d sectors: %s)" % (
                      r["what"], n, bound, "met" if n <= bound else "not met"))
        if r["listing_equals_record"] is False:
            print("- %s: the listing differs from the record: %s" % (r["what"], r["differences"]))
    mk = result["mkcard"]
    if mk["skipped"]:
        print("- mkcard 32 GB: skipped (%s)" % mk["skipped"])
    else:
        print("- mkcard 32 GB (%.1f GB image): peak %.1f MB in %.1f s (goal under 100 MB: %s)" % (
            mk["image_bytes"] / 1e9, mk["peak_kib"] / 1024, mk["wall_s"],
            "met" if mk["peak_kib"] < 100 * 1024 else "not met"))
    if not have_strace:
        print("- strace is not installed (deps/bench.txt): sectors read not counted")
    os.makedirs(os.path.join(build, "bench-results"), exist_ok=True)
    with open(os.path.join(build, "bench-results", "ls.json"), "w") as f:
        json.dump(result, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
