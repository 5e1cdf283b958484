#!/usr/bin/env python3
"""Summarises a bench/run results folder: median and spread of every figure,
and the ratio quadpano / peer taken pair by pair.

    bench/report.py RESULTS_DIR

Files read (all written by bench/run):
    tables.json            Google Benchmark JSON of BM_ColdTables
    ours-N.timings         output of `quadpano stitch --timings` for run N
    ours-N.time            "wall_seconds peak_rss_kb" from /usr/bin/time
    peer-N.nona.time, peer-N.enblend.time   the same for the two peer programs
    load-start, load-end   /proc/loadavg's first three fields
"""

import glob
import json
import os
import re
import statistics
import sys

STEP_LINE = re.compile(r"^(.*?)\s+([0-9.]+) (s|MiB)$")


def read_time(path):
    """(wall seconds, peak RSS in MiB, CPU seconds or None) from a
    `/usr/bin/time -f '%e %M %U %S'` file."""
    with open(path, encoding="utf-8") as f:
        last = [line for line in f.read().splitlines() if line.strip()][-1]
    fields = last.split()
    cpu = float(fields[2]) + float(fields[3]) if len(fields) >= 4 else None
    return float(fields[0]), int(fields[1]) / 1024.0, cpu


def read_timings(path):
    """Step name -> seconds, plus 'total' and 'peak memory' (MiB)."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = STEP_LINE.match(line.rstrip("\n"))
            if m:
                out[m.group(1).strip()] = float(m.group(2))
    return out


def runs_of(results, prefix, suffix):
    pattern = os.path.join(results, "%s-*%s" % (prefix, suffix))
    found = {}
    for path in glob.glob(pattern):
        m = re.search(r"-(\d+)%s$" % re.escape(suffix), path)
        if m:
            found[int(m.group(1))] = path
    return found


def fmt(values, unit="s", digits=2):
    """median [min - max] of the values."""
    if not values:
        return "-"
    med = statistics.median(values)
    if len(values) == 1:
        return "%.*f %s" % (digits, med, unit)
    return "%.*f %s  [%.*f - %.*f]" % (digits, med, unit, digits, min(values), digits, max(values))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_DIR")
    results = sys.argv[1]
    rows = []

    # Cold tables.
    tables = []
    tables_path = os.path.join(results, "tables.json")
    if os.path.exists(tables_path):
        with open(tables_path, encoding="utf-8") as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "iteration" and "error_occurred" not in b:
                scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b.get("time_unit", "ns")]
                tables.append(b["real_time"] * scale)
            elif b.get("error_occurred"):
                print("cold tables: error: %s" % b.get("error_message"), file=sys.stderr)
    rows.append(("cold table generation (both files)", fmt(tables)))

    # Our stitch.
    ours_time = runs_of(results, "ours", ".time")
    ours_timings = runs_of(results, "ours", ".timings")
    steps = []
    per_step = {}
    for n in sorted(ours_timings):
        t = read_timings(ours_timings[n])
        for name, value in t.items():
            if name not in per_step:
                steps.append(name)
                per_step[name] = []
            per_step[name].append(value)
    rows.append(("", ""))
    rows.append(("quadpano stitch --timings (tables cached)", ""))
    for name in steps:
        if name == "peak memory":
            continue
        rows.append(("  " + name, fmt(per_step[name])))
    ours_wall = {n: read_time(p)[0] for n, p in ours_time.items()}
    ours_rss = {n: read_time(p)[1] for n, p in ours_time.items()}
    ours_cpu = {n: read_time(p)[2] for n, p in ours_time.items() if read_time(p)[2] is not None}
    rows.append(("  process wall time", fmt(list(ours_wall.values()))))
    rows.append(("  CPU time (user + system)", fmt(list(ours_cpu.values()))))
    # The kernel's share: page faults on fresh buffers show up here.
    ours_sys = []
    for p in ours_time.values():
        with open(p, encoding="utf-8") as f:
            fields = [line for line in f.read().splitlines() if line.strip()][-1].split()
        if len(fields) >= 4 and float(fields[2]) + float(fields[3]) > 0:
            ours_sys.append(100.0 * float(fields[3]) / (float(fields[2]) + float(fields[3])))
    if ours_sys:
        rows.append(("  system share of CPU time", fmt(ours_sys, "%", 1)))
    rows.append(("  peak resident memory", fmt(list(ours_rss.values()), "MiB", 0)))

    # The peer.
    nona = runs_of(results, "peer", ".nona.time")
    enblend = runs_of(results, "peer", ".enblend.time")
    peer_wall = {}
    peer_rss = {}
    peer_cpu = {}
    if nona:
        nona_wall = {n: read_time(p)[0] for n, p in nona.items()}
        en_wall = {n: read_time(p)[0] for n, p in enblend.items()}
        for n in nona_wall:
            if n in en_wall:
                peer_wall[n] = nona_wall[n] + en_wall[n]
                peer_rss[n] = max(read_time(nona[n])[1], read_time(enblend[n])[1])
                cpus = (read_time(nona[n])[2], read_time(enblend[n])[2])
                if None not in cpus:
                    peer_cpu[n] = sum(cpus)
        rows.append(("", ""))
        rows.append(("peer: nona + enblend (8000 x 4000, JPEG)", ""))
        rows.append(("  nona", fmt(list(nona_wall.values()))))
        rows.append(("  enblend", fmt(list(en_wall.values()))))
        rows.append(("  wall time", fmt(list(peer_wall.values()))))
        rows.append(("  CPU time (user + system)", fmt(list(peer_cpu.values()))))
        rows.append(("  peak resident memory", fmt(list(peer_rss.values()), "MiB", 0)))

    width = max(len(r[0]) for r in rows) + 2
    print()
    print("median [min - max] of %d run(s)" % max(len(ours_wall), len(tables), 1))
    for name, value in rows:
        print(name.ljust(width) + value)

    pairs = sorted(n for n in ours_wall if n in peer_wall)
    if pairs:
        print()
        print("ratio quadpano / peer, pair by pair (process wall times):")
        ratios = []
        for n in pairs:
            r = ours_wall[n] / peer_wall[n]
            ratios.append(r)
            print("  pair %d: %.2f s / %.2f s = %.3f" % (n, ours_wall[n], peer_wall[n], r))
        print("  median ratio %.3f  [%.3f - %.3f]   (target <= 0.15)" % (
            statistics.median(ratios), min(ratios), max(ratios)))
        cpu_pairs = [n for n in pairs if n in ours_cpu and n in peer_cpu]
        if cpu_pairs:
            cpu_ratios = [ours_cpu[n] / peer_cpu[n] for n in cpu_pairs]
            print("  CPU-time ratio, median %.3f  [%.3f - %.3f]   (less sensitive to other load)" % (
                statistics.median(cpu_ratios), min(cpu_ratios), max(cpu_ratios)))

    loads = []
    for name in ("load-start", "load-end"):
        path = os.path.join(results, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                loads.append(f.read().strip())
    if loads:
        print()
        print("load average (1, 5, 15 min): start %s; end %s; %d cores" % (
            loads[0], loads[-1], os.cpu_count() or 0))


if __name__ == "__main__":
    main()
