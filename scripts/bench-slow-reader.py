#!/usr/bin/env python3
"""The viewer's road, playback and export against a card reader that really
answers slowly, beside dd reading the same sectors through the same reader.

    scripts/bench-slow-reader.py BUILD_DIR [--latency_ms=1.2] [--bandwidth_mb_s=40]

The card image is served by nbdkit's file plugin through its delay filter
(every read waits --latency_ms) and rate filter (--bandwidth_mb_s in all,
given to the filter in bits per second, with a small bucket so that no burst
runs ahead of the rate), and appears as a file through nbdfuse. Every run
mounts afresh, so the page cache starts cold, and unmounts with umount.

Measured, each in its own mount:
  road      discovery + the four catalogue loads + the lookup of the oldest
            E file, on the busy 32 GB card (library, POSIX backend)
  play      playback of one recording of the varied card to its end
  play dd   the strict dd: dd over the sectors that recording's blocks
            occupy, in order
  play dd (one process)
            the same extents read by read_like_dd, this script's reader that
            reads as dd does, in one process (it stands beside play dd to
            show that it is as fast as dd)
  play same-sectors dd
            read_like_dd over the sectors playback itself read (strace), each
            at its first read, in the order it first read them, adjacent
            ones merged into runs: dd reading the same sectors in the same
            order; the playback target is judged against it
  export    kovcard export --all --no-mp4 of the varied card
  export dd the strict dd: dd over the sectors of all its recordings, in
            export order
  export dd (tables + recordings)
            dd over the card's file tables, each whole, in the order the
            export first reads them, and then over the same sectors as
            export dd
  export dd (one process), export same-sectors dd
            as for play; the export target is judged against the latter
kovcard play of one recording, kovcard export of the same recording by name
(--no-mp4), kovcard serve's play0.mp4 and its native
stream stand beside the strict dd and their own same-sectors dd. The strict dd skips sectors the commands
cannot do without (the file tables, which they read whole since every slot
may name a recording, and the discovery's one-sector walk from the index
hint to the newest block, each read needing the header before): its ratios
stay printed, with the most a command reading its own sectors at dd's speed
could reach against it (the strict dd's time over the same-sectors dd's).
And, by the model only, export --all --no-mp4 of the busy varied 32 GB card
against one sequential read of the sectors its recordings occupy.

Beside each wall time stands the reader model's figure for the same work:
requests x latency + bytes / bandwidth, the requests and bytes being those
the program itself makes, counted with strace on the plain image (dd's: its
1 MiB requests). The NBD requests that really reached the reader (nbdkit's
stats filter) show what the kernel made of them.

Skips itself, with the reason, where nbdkit, nbdfuse, strace or FUSE are not
there. Writes BUILD_DIR/bench-results/slow_reader.json and prints a table.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def skip(reason):
    print("slow-reader benchmark skipped: %s" % reason)
    sys.exit(0)


class Reader:
    """One mount of an image behind the delayed, rate-limited NBD server."""

    def __init__(self, image, work, latency_ms, bandwidth_mb_s, slow=True):
        self.image, self.work, self.slow = image, work, slow
        self.latency_ms, self.bandwidth_mb_s = latency_ms, bandwidth_mb_s
        self.mnt = os.path.join(work, "mnt")
        os.makedirs(self.mnt, exist_ok=True)
        self.path = os.path.join(self.mnt, "card.img")
        self.stats = os.path.join(work, "nbd-stats.txt")
        self.proc = None

    def __enter__(self):
        if os.path.exists(self.stats):
            os.remove(self.stats)
        bits = int(self.bandwidth_mb_s * 1e6 * 8)
        server = ["nbdkit", "--filter=stats", "--filter=delay", "--filter=rate", "file",
                  "file=" + self.image, "rdelay=%gms" % self.latency_ms, "rate=%d" % bits,
                  "burstiness=0.05", "statsfile=" + self.stats]
        if not self.slow:  # the same card at memory speed, for counting reads
            server = ["nbdkit", "file", "file=" + self.image]
        self.proc = subprocess.Popen(["nbdfuse", "-r", self.path, "["] + server + ["]"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.path):
            if self.proc.poll() is not None:
                raise RuntimeError("nbdfuse ended: %s" % self.proc.stderr.read().decode().strip())
            if time.monotonic() > deadline:
                raise RuntimeError("nbdfuse did not mount within 20 s")
            time.sleep(0.02)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", self.mnt], check=False, stderr=subprocess.DEVNULL)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return False

    def nbd_requests(self):
        """(read requests, bytes) that reached the server, from its stats filter
        (written when the server exits, just after the unmount)."""
        deadline = time.monotonic() + 5
        while not os.path.exists(self.stats) and time.monotonic() < deadline:
            time.sleep(0.05)
        try:
            text = open(self.stats).read()
        except OSError:
            return None
        # "read: 9 ops, 0.201727 s, 9.00 MiB, ..."
        m = re.search(r"^read: (\d+) ops, [\d.]+ s, ([\d.]+) (bytes|B|KiB|MiB|GiB|TiB)", text, re.M)
        if not m:
            return None
        scale = {"bytes": 1, "B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30, "TiB": 1 << 40}
        return int(m.group(1)), int(float(m.group(2)) * scale[m.group(3)])


MARKER = "kov-bench: timed part begins"


def reads_of(log, path):
    """The reads of `path` in an strace log (strace -f, with open, close,
    read, pread64, lseek and write traced), in the order they ended: (byte
    of the log where the line that ends the call starts, "read" or
    "pread64", the offset read from or None where the log does not tell it,
    bytes read). A write of MARKER gives (at, "marker", None, 0). Calls
    another thread's call interrupted in the log are joined again;
    descriptors are followed from their open to their close, and their
    positions, for read, from the open (0) through lseek and read."""
    fds, at = set(), 0
    position = {}  # a descriptor's file position, where the log tells it
    real = os.path.realpath(path)
    pending = {}  # a call another thread's call interrupted in the log, by thread
    with open(log, "rb") as f:
        for raw in f:
            line_at = at
            at += len(raw)
            line = raw.decode("utf-8", "replace")
            pid, line = line.split(None, 1) if line[:1].isdigit() else ("", line)
            line = line.rstrip("\n")
            if line.endswith("<unfinished ...>"):
                pending[pid] = line[:-len("<unfinished ...>")]
                continue
            m = re.match(r"<\.\.\. \w+ resumed>(.*)", line)
            if m:
                line = pending.pop(pid, "") + m.group(1)
            m = re.match(r'(openat|open)\((?:AT_FDCWD, )?"([^"]*)".*\)\s*=\s*(\d+)', line)
            if m:
                if os.path.realpath(m.group(2)) == real:
                    fds.add(int(m.group(3)))
                    position[int(m.group(3))] = 0
                continue
            m = re.match(r"close\((\d+)\)", line)
            if m:
                fds.discard(int(m.group(1)))
                position.pop(int(m.group(1)), None)
                continue
            m = re.match(r"lseek\((\d+),.*\)\s*=\s*(-?\d+)", line)
            if m:
                if int(m.group(1)) in fds:
                    position[int(m.group(1))] = int(m.group(2)) if int(m.group(2)) >= 0 else None
                continue
            if line.startswith("write(") and MARKER in line:
                yield line_at, "marker", None, 0
                continue
            m = re.match(r"(pread64|read)\((\d+),.*\)\s*=\s*(\d+)\s*$", line)
            if m and int(m.group(2)) in fds:
                fd, n = int(m.group(2)), int(m.group(3))
                if m.group(1) == "pread64":
                    offset = int(re.match(r".*,\s*(\d+)\)\s*=\s*\d+\s*$", line).group(1))
                else:
                    offset = position.get(fd)
                    if offset is not None:
                        position[fd] = offset + n
                yield line_at, m.group(1), offset, n


def counted_reads(cmd, image, statuses=(0,), spans=None):
    """Runs cmd under strace on the plain image; returns (requests, bytes) of
    its reads of the image's file descriptors (from the marker line on, when
    the program writes one). `statuses`: the exit statuses that are no
    failure (kovcard's 9: a recording not complete, on a damaged card).
    `spans`, where given, gets the (offset, bytes) of each of those reads
    whose offset the log tells, in the order they were made (from the
    marker on, as the counts)."""
    with tempfile.NamedTemporaryFile(prefix="kov-strace-", delete=False) as t:
        log = t.name
    try:
        run = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=openat,open,pread64,read,lseek,close,write",
                        "-e", "signal=none", "-s", "64"] + cmd, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if run.returncode not in statuses:
            raise RuntimeError("%s ended with status %d" % (" ".join(cmd), run.returncode))
        requests, nbytes = 0, 0
        for _, call, offset, n in reads_of(log, image):
            if call == "marker":
                requests, nbytes = 0, 0
                if spans is not None:
                    del spans[:]
                continue
            requests += 1
            nbytes += n
            if spans is not None and offset is not None:
                spans.append((offset, n))
        return requests, nbytes
    finally:
        os.remove(log)


def extents_of(files):
    """The sectors of the recordings' blocks as (first byte, bytes), in order,
    with runs that follow each other merged."""
    out = []
    for f in files:
        start, size = f["start_sector"] * 512, f["span_bytes"]
        if out and out[-1][0] + out[-1][1] == start:
            out[-1] = (out[-1][0], out[-1][1] + size)
        else:
            out.append((start, size))
    return out


def file_tables(kovcard, image):
    """The card's file tables as (first byte, bytes), from its layout as
    kovcard reads it (kovcard info), in the layout's order."""
    info = json.loads(subprocess.run([kovcard, "info", image, "--json"], check=True,
                                     stdout=subprocess.PIPE).stdout)
    return [(g["first"] * 512, g["sectors"] * 512) for g in info["layout"]["regions"]
            if g["kind"] == "file table"]


def tables_in_read_order(tables, spans):
    """The tables a program read, in the order of its first read of each
    (`spans`: its reads of the card, from counted_reads), each whole, with
    tables that follow each other merged."""
    order = []
    for at, n in spans:
        for t in tables:
            if t not in order and at < t[0] + t[1] and t[0] < at + n:
                order.append(t)
    out = []
    for start, size in order:
        if out and out[-1][0] + out[-1][1] == start:
            out[-1] = (out[-1][0], out[-1][1] + size)
        else:
            out.append((start, size))
    return out, len(order)


def dd_commands(path, extents):
    return [["dd", "if=" + path, "of=/dev/null", "bs=1M", "iflag=skip_bytes,count_bytes",
             "skip=%d" % start, "count=%d" % size, "status=none"] for start, size in extents]


def dd_counts(extents):
    return sum((size + MIB - 1) // MIB for _, size in extents), sum(s for _, s in extents)


def timed(cmds):
    t0 = time.monotonic()
    outs = []
    for c in cmds:
        p = subprocess.run(c, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(c), p.stderr.decode().strip()))
        outs.append(p.stdout)
    return time.monotonic() - t0, outs


# The baseline of "dd reading the same sectors in the same order": the
# sectors a command read, each at its first read (a sector read again came
# from the command's own buffers or the page cache, and dd would not read it
# twice either), in the order the command first read them, adjacent ones
# merged into runs; read the way dd reads, in requests of 1 MiB.

SECTOR = 512


def same_sectors(spans):
    """The runs (first byte, bytes) of the sectors that `spans` (reads as
    (offset, bytes), in the order they were made) read, keeping each
    sector's first read only, in that order, a run that starts where the
    one before ended joined to it. A read that does not start or end on a
    sector's edge counts the sectors it touches."""
    import bisect
    seen_starts, seen_ends = [], []  # disjoint sector ranges [start, end), sorted
    runs = []
    for offset, n in spans:
        if n <= 0:
            continue
        lo, hi = offset // SECTOR, (offset + n + SECTOR - 1) // SECTOR
        # The parts of [lo, hi) not read before, in ascending order.
        i = bisect.bisect_right(seen_ends, lo)
        at, new = lo, []
        j = i
        while j < len(seen_starts) and seen_starts[j] < hi:
            if seen_starts[j] > at:
                new.append((at, seen_starts[j]))
            at = max(at, seen_ends[j])
            j += 1
        if at < hi:
            new.append((at, hi))
        for a, b in new:
            if runs and runs[-1][0] + runs[-1][1] == a * SECTOR:
                runs[-1] = (runs[-1][0], runs[-1][1] + (b - a) * SECTOR)
            else:
                runs.append((a * SECTOR, (b - a) * SECTOR))
        # Ranges i..j-1 overlap or touch [lo, hi): merge them with it.
        if i > 0 and seen_ends[i - 1] == lo:
            i -= 1
        if j < len(seen_starts) and seen_starts[j] == hi:
            j += 1
        start = min([lo] + seen_starts[i:j])
        end = max([hi] + seen_ends[i:j])
        seen_starts[i:j], seen_ends[i:j] = [start], [end]
    return runs


def read_like_dd(path, extents):
    """Reads each extent (first byte, bytes) of `path` in turn as
    `dd bs=1M iflag=skip_bytes,count_bytes` does: one plain descriptor (no
    fadvise), a seek to the extent, then reads of 1 MiB, the last one only
    as large as what is left; a short read is followed by a read of the
    rest. All in this process: hundreds of dd processes would add their
    start-up to the baseline. Returns the reads made."""
    buf = bytearray(MIB)
    view = memoryview(buf)
    reads = 0
    fd = os.open(path, os.O_RDONLY)
    try:
        for start, size in extents:
            os.lseek(fd, start, os.SEEK_SET)
            left = size
            while left:
                got = os.readv(fd, [view[:min(MIB, left)]])
                reads += 1
                if got <= 0:
                    raise RuntimeError("%s ended at byte %d" % (path, start + size - left))
                left -= got
    finally:
        os.close(fd)
    return reads


def timed_like_dd(path, extents):
    t0 = time.monotonic()
    read_like_dd(path, extents)
    return time.monotonic() - t0


def runs_said(same):
    """A same-sectors dd's runs in words, for the summaries."""
    return "%d run%s, %.2f MB, %d of them one sector, %.1f MB in file tables" % (
        same["runs"], "" if same["runs"] == 1 else "s", same["bytes"] / 1e6,
        same["one_sector_runs"], same["table_bytes"] / 1e6)


def describe_runs(runs, tables):
    """What a same-sectors baseline reads: its runs, the bytes of them that
    lie in the file tables, and its runs of one sector."""
    in_tables = sum(max(0, min(a + n, t0 + tn) - max(a, t0)) for a, n in runs for t0, tn in tables)
    return {"runs": len(runs), "table_bytes": in_tables,
            "one_sector_runs": sum(1 for _, n in runs if n <= SECTOR)}


# kovcard's own block reads outside export: play, serve playing a recording
# (its HTTP play and stream endpoints) and report. Each is timed through the
# slow reader, beside dd over the sectors it cannot do without, in the same
# order, and beside the model. Their requests and bytes are counted on the
# same card served at memory speed through nbdfuse (where, as on a real card,
# no sector is a hole the program could skip), with strace.

def spans_in_trace(log, path, after=0):
    """The (offset, bytes) of the positioned reads of `path` in an strace
    log from byte `after` of the log on, in the order they were made."""
    return [(offset, n) for at, call, offset, n in reads_of(log, path)
            if call != "marker" and at >= after and offset is not None]


def reads_in_trace(log, path, after=0):
    """(requests, bytes) of the reads of `path` in an strace log, counting
    only the lines from byte `after` of the log on (the files opened before
    are followed from the start)."""
    requests, nbytes = 0, 0
    for at, call, _, n in reads_of(log, path):
        if call != "marker" and at >= after:
            requests += 1
            nbytes += n
    return requests, nbytes


class Server:
    """kovcard serve on a card, asked over HTTP as the page asks it."""

    def __init__(self, kovcard, card, trace=None):
        cmd = [kovcard, "serve", card, "--port", "0"]
        if trace:
            cmd = ["strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,open,pread64,read,lseek,close",
                   "-e", "signal=none", "-s", "64"] + cmd
        self.traced = bool(trace)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def __enter__(self):
        deadline = time.monotonic() + 120
        for line in self.proc.stdout:
            m = re.search(r"(http://[^/\s]+)/\?token=([0-9a-f]+)", line)
            if m:
                self.base, token = m.group(1), m.group(2)
                port = self.base.rsplit(":", 1)[1]
                self.cookie = "kovcard_token_%s=%s" % (port, token)
                return self
            if time.monotonic() > deadline:
                break
        self.stop()
        raise RuntimeError("kovcard serve printed no address")

    def get(self, path):
        import urllib.request
        req = urllib.request.Request(self.base + path, headers={"Cookie": self.cookie})
        with urllib.request.urlopen(req, timeout=600) as r:
            n = 0
            while True:
                chunk = r.read(1 << 20)
                if not chunk:
                    return n
                n += len(chunk)

    def get_json(self, path):
        import urllib.request
        req = urllib.request.Request(self.base + path, headers={"Cookie": self.cookie})
        with urllib.request.urlopen(req, timeout=600) as r:
            return json.loads(r.read())

    def stop(self):
        # Under strace the server is strace's child: it is the one to stop
        # (strace, stopped itself, would leave it running on the mount).
        if self.traced:
            try:
                with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                    for child in f.read().split():
                        os.kill(int(child), 15)
            except OSError:
                pass
        else:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __exit__(self, *exc):
        self.stop()
        return False


def served_id(server, name):
    for t in server.get_json("/api/recordings")["types"]:
        for r in t["recordings"]:
            if r["name"] == name:
                return r["id"]
    raise RuntimeError("kovcard serve does not list %s" % name)


def add_row(rows, model, what, wall, counts, nbd, width=10):
    """One measured row: its wall time beside the model of its program's own
    requests and bytes (`counts`), and what reached the reader (`nbd`, from
    the server's stats, or None); appended to `rows` and shown as it comes."""
    out = {"what": what, "wall_s": wall, "requests": counts[0], "bytes": counts[1],
           "model_s": model(*counts),
           "nbd_requests": nbd[0] if nbd else None, "nbd_bytes": nbd[1] if nbd else None}
    rows.append(out)
    print("%-*s %7.3f s wall, %7.3f s model" % (width, what, wall, out["model_s"]), file=sys.stderr)
    return out


def tool_runs(kovcard, card, work, latency_ms, bandwidth, model, tables, export_dir):
    """The rows of kovcard play, export of one recording (its outputs in
    `export_dir`), serve and report on the varied card, each with its dd,
    and the ratios."""
    rows, ratios = [], {}
    path, files = card["path"], card["files"]
    rep_dir = os.path.join(work, "report")

    def fast_counts(cmd_for, statuses=(0, 9), spans=None):
        with Reader(path, work, latency_ms, bandwidth, slow=False) as r:
            return counted_reads(cmd_for(r.path), r.path, statuses, spans)

    def row(what, wall, counts, nbd):
        return add_row(rows, model, what, wall, counts, nbd, width=14)

    def timed_cmd(what, cmd_for, counts, statuses=(0, 9)):
        with Reader(path, work, latency_ms, bandwidth) as r:
            t0 = time.monotonic()
            p = subprocess.run(cmd_for(r.path), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wall = time.monotonic() - t0
        if p.returncode not in statuses:
            raise RuntimeError("%s ended with status %d: %s" % (what, p.returncode, p.stderr.decode()))
        return row(what, wall, counts, r.nbd_requests())

    def dd_row(what, extents):
        with Reader(path, work, latency_ms, bandwidth) as r:
            wall, _ = timed(dd_commands(r.path, extents))
        return row(what, wall, dd_counts(extents), r.nbd_requests())

    def same_sectors_row(what, spans):
        """The same-sectors dd of a command whose reads were `spans`."""
        runs = same_sectors(spans)
        with Reader(path, work, latency_ms, bandwidth) as r:
            wall = timed_like_dd(r.path, runs)
        out = row(what, wall, dd_counts(runs), r.nbd_requests())
        out.update(describe_runs(runs, tables))
        return out

    def over(num, den):
        """(wall, model) of row `num` over row `den`."""
        return (num["wall_s"] / den["wall_s"], num["model_s"] / den["model_s"])

    def judge(key, cmd_row, strict, same):
        """A command's row against its strict dd and its same-sectors dd,
        and the strict ceiling between the two baselines."""
        ratios[key + "_vs_dd"] = over(strict, cmd_row)
        ratios[key + "_vs_same_sectors_dd"] = over(same, cmd_row)
        ratios[key + "_strict_ceiling"] = over(strict, same)

    # kovcard play: the whole command (discovery, the listing of the type,
    # the recording's packets), against dd over the recording's blocks.
    played = files[1]
    play_cmd = lambda p: [kovcard, "play", p, played["name"], "--json"]
    play_spans = []
    tp = timed_cmd("kovcard play", play_cmd, fast_counts(play_cmd, spans=play_spans))
    tp_dd = dd_row("kovcard play dd", extents_of([played]))
    # Against dd over the sectors play read, in its order (the E table
    # whole, one slot of each other table, the discovery's walk, the
    # blocks). (No dd over whole tables here: play reads one slot of the
    # tables other than its type's, so that dd would read 15 MB play does
    # not; the same-sectors dd reads what play reads.)
    tp_same = same_sectors_row("kovcard play same-sectors dd", play_spans)
    judge("kovcard_play", tp, tp_dd, tp_same)

    # kovcard export NAME --no-mp4: the whole command (discovery, the
    # listings up to the recording's type, its blocks walked while they are
    # written), against dd over the recording's blocks and against dd over
    # the same sectors in the same order.
    exported = files[1]

    def export_one_cmd(p):
        shutil.rmtree(export_dir, ignore_errors=True)
        return [kovcard, "export", p, exported["name"], "--no-mp4", "-o", export_dir]
    te_spans = []
    te = timed_cmd("kovcard export NAME", export_one_cmd,
                   fast_counts(export_one_cmd, spans=te_spans))
    shutil.rmtree(export_dir, ignore_errors=True)
    te_dd = dd_row("kovcard export NAME dd", extents_of([exported]))
    te_same = same_sectors_row("kovcard export NAME same-sectors dd", te_spans)
    judge("kovcard_export_one", te, te_dd, te_same)

    # kovcard serve: the player's MP4 of channel 0 (play0.mp4, every block
    # read and muxed as it is sent) and a native stream (its first request
    # exports the recording once for the list of streams, then the stream is
    # sent from export's file); timed from the request to its last byte,
    # the server started (discovery and listing) before.
    served = files[2]
    serve_rows, serve_spans = {}, {}
    for what, endpoint in (("serve play", "play0.mp4"), ("serve stream", "stream/0/1")):
        with Reader(path, work, latency_ms, bandwidth) as r:
            with Server(kovcard, r.path) as srv:
                rid = served_id(srv, served["name"])
                t0 = time.monotonic()
                srv.get("/api/rec/%s/%s" % (rid, endpoint))
                wall = time.monotonic() - t0
        nbd = r.nbd_requests()
        with Reader(path, work, latency_ms, bandwidth, slow=False) as f:
            trace = os.path.join(work, "serve-trace.txt")
            with Server(kovcard, f.path, trace=trace) as srv:
                rid = served_id(srv, served["name"])
                time.sleep(0.2)
                mark = os.path.getsize(trace)
                srv.get("/api/rec/%s/%s" % (rid, endpoint))
                time.sleep(0.2)
            counts = reads_in_trace(trace, f.path, mark)
            serve_spans[what] = spans_in_trace(trace, f.path, mark)
            os.remove(trace)
        serve_rows[what] = row(what, wall, counts, nbd)
    # A native stream reads the recording once, for its export: its wall
    # time and its model stand beside one dd.
    s_dd = dd_row("serve play dd", extents_of([served]))
    s_play, s_stream = serve_rows["serve play"], serve_rows["serve stream"]
    # The same-sectors dd of each request (its reads from the request on).
    for what, cmd_row in (("serve play", s_play), ("serve stream", s_stream)):
        same = same_sectors_row(what + " same-sectors dd", serve_spans[what])
        judge(what.replace(" ", "_"), cmd_row, s_dd, same)

    # kovcard report --no-hash: the listing of every type, a pass over each
    # ring for recordings the tables do not name, the times of every
    # recording from its packet headers and a thumbnail each; against dd
    # over every enabled ring once (the ring pass cannot do with less).
    def report_cmd(p):
        shutil.rmtree(rep_dir, ignore_errors=True)
        return [kovcard, "report", p, "--no-hash", "-o", rep_dir]
    tr = timed_cmd("kovcard report", report_cmd, fast_counts(report_cmd))
    shutil.rmtree(rep_dir, ignore_errors=True)
    rings = [(a * 512, (b - a + 1) * 512) for a, b in card["rings"]]
    tr_dd = dd_row("kovcard report dd", rings)
    ratios["kovcard_report_vs_dd"] = over(tr_dd, tr)
    return rows, ratios, played, served


def print_tool_runs(rows, ratios, played, served, model):
    print("")
    print("kovcard's own reads (counted on the card served at memory speed):")
    print("")
    print("| run | requests | MB read | model s | wall s | wall / model | NBD requests | NBD MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        nbd = r["nbd_requests"] is not None
        print("| %s | %d | %.2f | %.3f | %.3f | %.2f | %s | %s |" % (
            r["what"], r["requests"], r["bytes"] / 1e6, r["model_s"], r["wall_s"],
            r["wall_s"] / r["model_s"] if r["model_s"] else 0,
            r["nbd_requests"] if nbd else "-", "%.2f" % (r["nbd_bytes"] / 1e6) if nbd else "-"))
    print("")
    same = {r["what"]: r for r in rows if r["what"].endswith("same-sectors dd")}
    met = lambda ok: "met" if ok else "not met"
    playback, export = ("playback", 0.97), ("export", 0.95)
    for key, what, strict, base_name, (goal, target) in (
            ("kovcard_play", "kovcard play %s (the whole command: discovery, its type's listing,"
             " its packets)" % played["name"], "kovcard play dd", "kovcard play", playback),
            ("kovcard_export_one", "kovcard export %s --no-mp4 (the whole command: discovery,"
             " the listings up to its type's, its blocks walked while they are written)"
             % played["name"], "kovcard export NAME dd", "kovcard export NAME", export),
            ("serve_play", "kovcard serve, play0.mp4 of %s" % served["name"], "serve play dd",
             "serve play", playback),
            ("serve_stream", "kovcard serve, its native stream 0/1 of %s (export, then"
             " export's file)" % served["name"], "serve play dd", "serve stream", playback)):
        real, modelled = ratios[key + "_vs_same_sectors_dd"]
        base = same[base_name + " same-sectors dd"]
        print("- %s against dd over the same sectors in the same order (%s): %.3f on the slow"
              " reader, %.3f modelled (%s target at least %.2f: %s)" % (
                  what, runs_said(base), real, modelled, goal, target, met(real >= target)))
        s_real, s_modelled = ratios[key + "_vs_dd"]
        c_real, c_modelled = ratios[key + "_strict_ceiling"]
        print("  - against the strict dd (%s: its blocks alone, not the target's baseline):"
              " %.3f on the slow reader, %.3f modelled; it skips sectors the command must read,"
              " so a command reading its own sectors at dd's speed reaches at most %.3f of it"
              " (%.3f modelled)" % (strict, s_real, s_modelled, c_real, c_modelled))
    real, modelled = ratios["kovcard_report_vs_dd"]
    print("- kovcard report --no-hash against dd over every ring once: %.3f on the slow reader,"
          " %.3f modelled (no target)" % (real, modelled))
    for r in rows:
        dev = r["wall_s"] / r["model_s"] - 1 if r["model_s"] else 0
        print("- %s: the slow reader took %.2fx the model's time (%s within 10 %%)" % (
            r["what"], r["wall_s"] / r["model_s"] if r["model_s"] else 0,
            "agrees" if abs(dev) <= 0.10 else "does not agree"))


def baselines(play, play_dd, play_ldd, play_same, exp, exp_dd, exp_ldd, exp_same):
    """The targets' ratios against the same-sectors dd, the strict dd's
    ceiling, and the dd-like reader against dd over the same extents."""
    out = {"targets_judged_against": "same-sectors dd"}
    for key, cmd, strict, like, same in (("play", play, play_dd, play_ldd, play_same),
                                         ("export", exp, exp_dd, exp_ldd, exp_same)):
        out[key + "_vs_same_sectors_dd"] = same["wall_s"] / cmd["wall_s"]
        out[key + "_vs_same_sectors_dd_model"] = same["model_s"] / cmd["model_s"]
        # A command reads at least the sectors of its same-sectors dd, so
        # against the strict dd it reaches at most what that dd reaches.
        out[key + "_strict_ceiling"] = strict["wall_s"] / same["wall_s"]
        out[key + "_strict_ceiling_model"] = strict["model_s"] / same["model_s"]
        out[key + "_one_process_vs_dd"] = like["wall_s"] / strict["wall_s"]
    return out


def print_baselines(result, played, play_same, exp_same):
    met = lambda ok: "met" if ok else "not met"
    agree = lambda r: "agree within 1 %" if abs(r - 1) <= 0.01 else "do not agree within 1 %"
    for key, what, target, same in (
            ("play", "playback of %s (%d blocks, %.1f MB of payload)" % (
                played["name"], played["blocks"], played["payload_bytes"] / 1e6), 0.97, play_same),
            ("export", "export --all --no-mp4", 0.95, exp_same)):
        r = result[key + "_vs_same_sectors_dd"]
        print("- %s against dd over the same sectors in the same order (%s): %.3f on the slow"
              " reader, %.3f modelled (target at least %.2f: %s)" % (
                  what, runs_said(same), r, result[key + "_vs_same_sectors_dd_model"],
                  target, met(r >= target)))
        print("  - against the strict dd (its recordings' sectors alone, not the target's"
              " baseline): %.3f on the slow reader, %.3f modelled; it skips sectors the command"
              " must read, so a command reading its own sectors at dd's speed reaches at most"
              " %.3f of it (%.3f modelled)" % (
                  result[key + "_vs_dd"], result[key + "_vs_dd_model"],
                  result[key + "_strict_ceiling"], result[key + "_strict_ceiling_model"]))
        r = result[key + "_one_process_vs_dd"]
        print("  - the dd-like reader of one process over the strict dd's extents took %.3f of dd's"
              " time (they %s)" % (r, agree(r)))


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    opts = dict(a[2:].split("=", 1) for a in argv[1:] if a.startswith("--") and "=" in a)
    if len(args) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(args[0])
    latency_ms = float(opts.get("latency_ms", 1.2))
    bandwidth = float(opts.get("bandwidth_mb_s", 40))

    def model(requests, nbytes):
        return requests * latency_ms / 1000 + nbytes / (bandwidth * 1e6)

    for tool in ("nbdkit", "nbdfuse", "strace", "dd", "umount"):
        if not shutil.which(tool):
            skip("%s is not installed (deps/bench.txt)" % tool)
    if not os.path.exists("/dev/fuse"):
        skip("/dev/fuse is missing: FUSE is not available here")
    ops = os.path.join(build, "bench", "bench_slow_reader_ops")
    kovcard = os.path.join(build, "tools", "kovcard", "kovcard")
    for p in (ops, kovcard):
        if not os.access(p, os.X_OK):
            skip("%s is not built" % p)

    work = tempfile.mkdtemp(prefix="kov-slow-")
    out_parent = work
    try:
        env_dir = os.environ.get("KOV_BENCH_DIR") or os.path.join(work, "cards")
        os.makedirs(env_dir, exist_ok=True)
        t0 = time.monotonic()
        cards = json.loads(subprocess.run([ops, "cards", env_dir], check=True,
                                          stdout=subprocess.PIPE).stdout)
        print("cards written in %.1f s" % (time.monotonic() - t0), file=sys.stderr)
        busy, varied = cards["busy"], cards["varied"]
        played = varied["files"][0]

        # A first mount tells whether FUSE works here at all.
        try:
            with Reader(busy["path"], work, latency_ms, bandwidth):
                pass
        except (RuntimeError, OSError) as e:
            skip("cannot mount through nbdfuse: %s" % e)

        # The varied card's export goes to memory where the machine has it
        # (/dev/shm): the figure is the card reader's, and this machine's own
        # disk, shared with other work, must not set it.
        shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
        out_parent = tempfile.mkdtemp(prefix="kov-slow-export-", dir=shm) if shm else work
        out_dir = os.path.join(out_parent, "export")
        rows = []

        def export_cmd(path):
            shutil.rmtree(out_dir, ignore_errors=True)
            return [kovcard, "export", path, "--all", "--no-mp4", "-o", out_dir]

        def measure(what, image, cmds_for, counts, inner=False):
            with Reader(image, work, latency_ms, bandwidth) as r:
                wall, outs = timed(cmds_for(r.path))
            if inner:  # the program timed its own operation
                wall = json.loads(outs[0])["seconds"]
            return add_row(rows, model, what, wall, counts, r.nbd_requests())

        def measure_like_dd(what, image, extents):
            """A row of the dd-like reader (read_like_dd) over `extents`."""
            with Reader(image, work, latency_ms, bandwidth) as r:
                wall = timed_like_dd(r.path, extents)
            return add_row(rows, model, what, wall, dd_counts(extents), r.nbd_requests())

        road_cmd = lambda p: [[ops, "road", p, busy["oldest_e"]]]
        play_cmd = lambda p: [[ops, "play", p, played["name"]]]
        road = measure("road", busy["path"], road_cmd,
                       counted_reads(road_cmd(busy["path"])[0], busy["path"]), inner=True)
        play_spans = []
        play_counts = counted_reads(play_cmd(varied["path"])[0], varied["path"], spans=play_spans)
        play = measure("play", varied["path"], play_cmd, play_counts, inner=True)
        play_ext = extents_of([played])
        play_dd = measure("play dd", varied["path"], lambda p: dd_commands(p, play_ext),
                          dd_counts(play_ext))
        # The dd-like reader over the same extents as dd (is it fair?), then
        # over the sectors playback itself read, in its order: the baseline.
        play_ldd = measure_like_dd("play dd (one process)", varied["path"], play_ext)
        play_same_runs = same_sectors(play_spans)
        play_same = measure_like_dd("play same-sectors dd", varied["path"], play_same_runs)
        play_same.update(describe_runs(play_same_runs, []))
        tables = file_tables(kovcard, varied["path"])
        exp_spans = []
        exp = measure("export", varied["path"], lambda p: [export_cmd(p)],
                      counted_reads(export_cmd(varied["path"]), varied["path"], spans=exp_spans))
        exp_ext = extents_of(varied["files"])
        exp_dd = measure("export dd", varied["path"], lambda p: dd_commands(p, exp_ext),
                         dd_counts(exp_ext))
        # dd over what any export of every recording must read: the file
        # tables (every slot may name a recording), whole, in the order the
        # export read them, then the recordings' sectors as above.
        exp_tables, n_tables = tables_in_read_order(tables, exp_spans)
        exp_tdd_ext = exp_tables + exp_ext
        exp_tdd = measure("export dd (tables + recordings)", varied["path"],
                          lambda p: dd_commands(p, exp_tdd_ext), dd_counts(exp_tdd_ext))
        exp_tdd["tables"] = n_tables
        exp_tdd["table_bytes"] = sum(n for _, n in exp_tables)
        exp_ldd = measure_like_dd("export dd (one process)", varied["path"], exp_ext)
        exp_same_runs = same_sectors(exp_spans)
        exp_same = measure_like_dd("export same-sectors dd", varied["path"], exp_same_runs)
        exp_same.update(describe_runs(exp_same_runs, tables))

        # The busy varied card, by the model only (its export reads 5 GB,
        # two minutes through the slow reader): the requests and bytes of
        # export --all --no-mp4 counted on the plain image, against one
        # sequential read of the sectors its recordings occupy, in requests
        # of 4 MiB.
        bv = cards["busy_varied"]
        shutil.rmtree(out_dir, ignore_errors=True)
        out_dir = os.path.join(work, "export")  # 5 GB: on disk
        bv_counts = counted_reads(export_cmd(bv["path"]), bv["path"], statuses=(0, 9))
        shutil.rmtree(out_dir, ignore_errors=True)
        seq_requests = sum((n + 8191) // 8192 for _, n in bv["occupied"])
        seq_bytes = sum(n for _, n in bv["occupied"]) * 512
        busy_export = {"requests": bv_counts[0], "bytes": bv_counts[1],
                       "model_s": model(*bv_counts), "sequential_requests": seq_requests,
                       "sequential_bytes": seq_bytes,
                       "sequential_model_s": model(seq_requests, seq_bytes)}
        busy_export["ratio"] = busy_export["model_s"] / busy_export["sequential_model_s"]
        print("busy varied export %7.3f s model, one sequential read %7.3f s model" % (
            busy_export["model_s"], busy_export["sequential_model_s"]), file=sys.stderr)

        # kovcard's reads outside export, on the varied card.
        info = json.loads(subprocess.run([kovcard, "info", varied["path"], "--json"], check=True,
                                         stdout=subprocess.PIPE).stdout)
        varied["rings"] = [(g["first"], g["last"]) for g in info["layout"]["regions"]
                           if g["kind"] == "ring"]
        tool = tool_runs(kovcard, varied, work, latency_ms, bandwidth, model, tables,
                         os.path.join(out_parent, "export-one"))
    finally:
        if out_parent != work:
            shutil.rmtree(out_parent, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    result = {"latency_ms": latency_ms, "bandwidth_mb_s": bandwidth, "rows": rows,
              "played": played, "play_vs_dd": play_dd["wall_s"] / play["wall_s"],
              "play_vs_dd_model": play_dd["model_s"] / play["model_s"],
              "export_vs_dd": exp_dd["wall_s"] / exp["wall_s"],
              "export_vs_dd_model": exp_dd["model_s"] / exp["model_s"],
              "export_vs_dd_with_tables": exp_tdd["wall_s"] / exp["wall_s"],
              "export_vs_dd_with_tables_model": exp_tdd["model_s"] / exp["model_s"],
              "busy_varied_export": busy_export,
              "kovcard_rows": tool[0], "kovcard_ratios": tool[1]}
    result.update(baselines(play, play_dd, play_ldd, play_same, exp, exp_dd, exp_ldd, exp_same))
    print("Slow reader: nbdkit file plugin, delay %g ms a read, rate %g MB/s, through nbdfuse;"
          " a fresh mount (cold page cache) for every run." % (latency_ms, bandwidth))
    print("")
    print("| run | requests | MB read | model s | wall s | wall / model | NBD requests | NBD MB |"
          " model of the NBD requests s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        nbd = r["nbd_requests"] is not None
        if nbd:
            r["nbd_model_s"] = model(r["nbd_requests"], r["nbd_bytes"])
        print("| %s | %d | %.2f | %.3f | %.3f | %.2f | %s | %s | %s |" % (
            r["what"], r["requests"], r["bytes"] / 1e6, r["model_s"], r["wall_s"],
            r["wall_s"] / r["model_s"] if r["model_s"] else 0,
            r["nbd_requests"] if nbd else "-", "%.2f" % (r["nbd_bytes"] / 1e6) if nbd else "-",
            "%.3f" % r["nbd_model_s"] if nbd else "-"))
    print("")
    met = lambda ok: "met" if ok else "not met"
    print_baselines(result, played, play_same, exp_same)
    print("- export --all --no-mp4 against dd over the file tables it reads (%d, %.1f MB, whole)"
          " and then the recordings' sectors: %.3f on the slow reader, %.3f modelled (no target:"
          " between the strict dd and the same-sectors dd, it shows how much of the gap the"
          " tables are)" % (exp_tdd["tables"], exp_tdd["table_bytes"] / 1e6,
                           result["export_vs_dd_with_tables"],
                           result["export_vs_dd_with_tables_model"]))
    b = busy_export
    print("- export --all --no-mp4 of the busy varied 32 GB card (%.2f GB of recordings):"
          " %d requests, %.2f GB read, %.1f s modelled; one sequential read of the sectors its"
          " recordings occupy: %d requests, %.2f GB, %.1f s; %.3fx (target at most 1.05x: %s)" % (
              b["sequential_bytes"] / 1e9, b["requests"], b["bytes"] / 1e9, b["model_s"],
              b["sequential_requests"], b["sequential_bytes"] / 1e9, b["sequential_model_s"],
              b["ratio"], met(b["ratio"] <= 1.05)))
    for r in rows:
        dev = r["wall_s"] / r["model_s"] - 1 if r["model_s"] else 0
        print("- %s: the slow reader took %.2fx the model's time (%s within 10 %%)" % (
            r["what"], r["wall_s"] / r["model_s"] if r["model_s"] else 0,
            "agrees" if abs(dev) <= 0.10 else "does not agree"))
    print_tool_runs(*tool, model)
    os.makedirs(os.path.join(build, "bench-results"), exist_ok=True)
    with open(os.path.join(build, "bench-results", "slow_reader.json"), "w") as f:
        json.dump(result, f, indent=2)

    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
