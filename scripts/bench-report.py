#!/usr/bin/env python3
"""Turns the JSON of the read-plan benchmarks into Markdown tables.

    scripts/bench-report.py build/bench-results/read_plan.json \
                            build/bench-results/read_plan_disk.json

read_plan.json (bench_read_plan, over the in-memory device): benchmarks named
<operation>/<card>/<plan> with the counters requests, bytes_read, model_ms
and, for playback, payload_bytes, bytes_per_payload and dd_model_ms.
read_plan_disk.json (bench_read_plan_disk, POSIX backend over an image on
disk): playback_disk/<card>/<plan>/<cache>, with the sequential read of the
same blocks in each of its iterations (dd_MBps, vs_dd) and the read of them
into one buffer with one more copy (pread_copy_MBps, vs_pread_copy).
Playback runs on two cards: "playback" (blocks of equal size) and "varied"
(blocks of 0.1 to 3 MB, as a camera's when the scene changes).
Ratios put the plan of runs against the literal plan of the same run.
"""
import json
import sys

TIME_UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(paths):
    benches, context = [], {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context.update(data.get("context", {}))
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
                continue
            parts = [p for p in b["name"].split("/")
                     if not p.startswith(("min_time:", "iterations:", "manual_time", "real_time"))]
            b["parts"] = parts
            b["wall_ms"] = b["real_time"] * TIME_UNITS.get(b.get("time_unit", "ns"), 1e-6)
            benches.append(b)
    return benches, context


def ratio(literal, runs):
    if not literal or not runs:
        return "-"
    r = literal / runs
    return "1/%.1f" % r if r >= 1 else "%.2fx" % (runs / literal)


def num(x, digits=0):
    return ("{:,.%df}" % digits).format(x)


def request_table(benches):
    plans = {}
    order = []
    for b in benches:
        p = b["parts"]
        if len(p) != 3 or p[2] not in ("literal", "runs") or "requests" not in b:
            continue
        key = (p[0], p[1])
        if key not in plans:
            plans[key] = {}
            order.append(key)
        plans[key][p[2]] = b
    rows = ["| operation | card | requests literal | requests runs | ratio | MB read literal |"
            " MB read runs | model s literal | model s runs | ratio | wall ms literal |"
            " wall ms runs |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    summary = {}
    for key in order:
        lit, run = plans[key].get("literal"), plans[key].get("runs")
        if not lit or not run:
            continue
        summary[key] = (lit, run)
        rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            key[0], key[1], num(lit["requests"]), num(run["requests"]),
            ratio(lit["requests"], run["requests"]),
            num(lit["bytes_read"] / 1e6, 2), num(run["bytes_read"] / 1e6, 2),
            num(lit["model_ms"] / 1e3, 3), num(run["model_ms"] / 1e3, 3),
            ratio(lit["model_ms"], run["model_ms"]),
            num(lit["wall_ms"], 3), num(run["wall_ms"], 3)))
    return rows, summary


PLAYBACK_CARDS = (("playback", "equal blocks"), ("varied", "varied blocks"))


def playback_table(benches, summary):
    disk = {}
    for b in benches:
        p = b["parts"]
        if p[0] == "playback_disk" and len(p) == 4 and "vs_dd" in b:
            disk[(p[1], p[2], p[3])] = b
    rows = ["| card | plan | bytes read per payload byte | requests per block |"
            " payload MiB per request |"
            " model payload MB/s | model vs limit | model vs one sequential read |"
            " disk warm MB/s | vs dd warm | vs pread+copy warm | disk cold MB/s | vs dd cold |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    figures = {}
    for card, label in PLAYBACK_CARDS:
        pb = summary.get(("playback", card))
        for plan in ("literal", "runs"):
            cells = [label, plan]
            m = pb[0 if plan == "literal" else 1] if pb else None
            if m:
                cells += [num(m["bytes_per_payload"], 3),
                          num(m.get("requests_per_block", 0), 2),
                          num(m.get("payload_MiB_per_request", 0), 2),
                          num(m["model_payload_MBps"], 1),
                          num(m.get("vs_limit", 0), 3) + "x",
                          num(m["dd_model_ms"] / m["model_ms"], 2)]
                for key in ("bytes_per_payload", "payload_MiB_per_request", "vs_limit"):
                    figures[(card, plan, key)] = m.get(key)
                figures[(card, plan, "model_vs_dd")] = m["dd_model_ms"] / m["model_ms"]
            else:
                cells += ["-"] * 6
            for cache in ("warm", "cold"):
                p = disk.get((card, plan, cache))
                if p:
                    # Same file: dd reads the sectors of its blocks, playback
                    # delivers its packets; the ratio is dd's time over playback's.
                    cells += [num(p["payload_MBps"], 1), num(p["vs_dd"], 2)]
                    figures[(card, plan, "disk_vs_dd_" + cache)] = p["vs_dd"]
                    if cache == "warm":
                        cells.append(num(p.get("vs_pread_copy", 0), 2))
                        figures[(card, plan, "vs_pread_copy")] = p.get("vs_pread_copy")
                else:
                    cells += ["-", "-"] + (["-"] if cache == "warm" else [])
            rows.append("| " + " | ".join(cells) + " |")
    for card, label in PLAYBACK_CARDS:
        for cache in ("warm", "cold"):
            p = disk.get((card, "runs", cache))
            if p:
                rows.append("")
                rows.append("%s: one sequential read of the same blocks, %s cache: %s MB/s (%s ms);"
                            " read into one buffer and copied once more: %s MB/s." % (
                                label.capitalize(), cache, num(p["dd_MBps"], 1), num(p["dd_ms"], 1),
                                num(p.get("pread_copy_MBps", 0), 1)))
    return rows, figures


def met(ok):
    return "met" if ok else "not met"


def targets(summary, figures):
    rows = []
    road = summary.get(("viewer_road", "busy32"))
    if road:
        lit, run = road
        rq, md = run["requests"] / lit["requests"], run["model_ms"] / lit["model_ms"]
        rows.append("- viewer road on the busy card: %s of the requests (target at most 1/20: %s),"
                    " %s of the modelled time (target at most 1/10: %s)" % (
                        ratio(lit["requests"], run["requests"]), met(rq <= 0.05),
                        ratio(lit["model_ms"], run["model_ms"]), met(md <= 0.1)))
    for card, label in PLAYBACK_CARDS:
        bpp = figures.get((card, "runs", "bytes_per_payload"))
        if bpp is not None:
            rows.append("- playback, %s: %.3f bytes read per payload byte (target at most 1.01: %s)"
                        % (label, bpp, met(bpp <= 1.01)))
        per = figures.get((card, "runs", "payload_MiB_per_request"))
        if per:
            rows.append("- playback, %s: %.2f MiB of payload per request (target at least 2: %s)"
                        % (label, per, met(per >= 2)))
        lim = figures.get((card, "runs", "vs_limit"))
        if lim:
            rows.append("- playback, %s: modelled time %.3fx the limit (payload at the reader's"
                        " bandwidth, one request per 4 MiB; target at most 1.03x: %s)"
                        % (label, lim, met(lim <= 1.03)))
        for key, what in (("model_vs_dd", "modelled reader"), ("disk_vs_dd_warm", "disk, warm cache"),
                          ("disk_vs_dd_cold", "disk, cold cache")):
            v = figures.get((card, "runs", key))
            if v is not None:
                rows.append("- playback, %s, against one sequential read, %s: %.2f (target at least"
                            " 0.9: %s)" % (label, what, v, met(v >= 0.9)))
        v = figures.get((card, "runs", "vs_pread_copy"))
        if v:
            rows.append("- playback, %s, from the page cache against pread into one buffer and one"
                        " more copy: %.2f (target at least 0.9: %s)" % (label, v, met(v >= 0.9)))
    return rows


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    benches, context = load(argv[1:])
    out = []
    out.append("Reader model: %s ms a request, %s MB/s." % (
        context.get("model_latency_ms", "1.2").rstrip("0").rstrip("."),
        context.get("model_bandwidth_mb_s", "40").rstrip("0").rstrip(".")))
    out.append("")
    rows, summary = request_table(benches)
    out += rows
    out.append("")
    rows, figures = playback_table(benches, summary)
    out += rows
    out.append("")
    out += targets(summary, figures)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
