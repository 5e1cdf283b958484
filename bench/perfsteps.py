#!/usr/bin/env python3
"""Splits a time-sampled perf profile of one stitch by step.

    perf script -i perf.data -F tid,time,ip,sym,dso | bench/perfsteps.py TIMINGS [--top N]

TIMINGS is the output of `quadpano stitch --timings` of the profiled run. The
steps are cut at the cumulative step times, counted back from the last
sample (the process ends right after the output is written). Each sample is
charged to the first frame of its call chain that lies in our library or in a
library we call (OpenCV, libjpeg, libc, libm), so page faults and page clearing
in the kernel count against the code that touched the memory; the kernel's
share is shown separately too.
"""

import argparse
import collections
import re
import sys

STEP_LINE = re.compile(r"^(.*?)\s+([0-9.]+) s$")
HEADER = re.compile(r"^\s*(\d+)\s+([0-9.]+):\s*$")
FRAME = re.compile(r"^\s*([0-9a-f]+)\s+(.*)\s+\(([^()]*)\)\s*$")


def short_dso(path):
    name = path.rsplit("/", 1)[-1]
    for key in ("quadpano", "opencv_video", "opencv_imgproc", "opencv_core", "jpeg", "Qt5", "libc.so", "libm.so",
                "kernel"):
        if key in name:
            return name.split(".so")[0]
    return name


def simplify(sym):
    """A readable name for a symbol: lambdas folded into their enclosing function."""
    sym = re.sub(r"\(.*", "", sym) if not sym.startswith("std::_Function_handler") else sym
    m = re.search(r"(qp::[A-Za-z_:]*?(?:\(anonymous namespace\)::)?[A-Za-z_]+)\(", sym)
    if sym.startswith("std::_Function_handler") and m:
        inner = re.findall(r"qp::(?:\(anonymous namespace\)::)?([A-Za-z_]+)\(", sym)
        outer = [n for n in inner if n not in ("forEachRow", "operator")]
        return "qp::" + (outer[-1] if outer else inner[-1]) + " (parallel body)"
    return sym


def read_samples(stream):
    samples = []
    cur = None
    for line in stream:
        h = HEADER.match(line)
        if h:
            cur = [float(h.group(2)), []]
            samples.append(cur)
            continue
        f = FRAME.match(line)
        if f and cur is not None:
            cur[1].append((f.group(2), f.group(3)))
    return samples


def charge(frames):
    """(bucket name, dso, in kernel) for one sample's call chain (leaf first)."""
    in_kernel = bool(frames) and "kernel" in frames[0][1]
    for sym, dso in frames:
        if "kernel" in dso or dso == "[unknown]":
            continue
        d = short_dso(dso)
        if d.startswith("libopencv") or d.startswith("libjpeg") or d in ("libc", "libm") or "quadpano" in d:
            name = simplify(sym) if sym and sym != "[unknown]" else "(%s)" % d
            if d.startswith("libopencv") and (not sym or sym == "[unknown]" or sym.startswith("0x")):
                name = "(%s)" % d
            return name, d, in_kernel
    return "(kernel only)", "kernel", in_kernel


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("timings")
    parser.add_argument("--top", type=int, default=6)
    parser.add_argument("--hz", type=float, default=0, help="sampling rate, to print core-seconds")
    args = parser.parse_args()

    steps = []
    with open(args.timings, encoding="utf-8") as f:
        for line in f:
            m = STEP_LINE.match(line.rstrip("\n"))
            if m and m.group(1).strip() != "total":
                steps.append((m.group(1).strip(), float(m.group(2))))
    samples = read_samples(sys.stdin)
    if not samples or not steps:
        sys.exit("perfsteps.py: no samples or no step times")
    end = samples[-1][0]
    total = sum(s for _, s in steps)
    bounds = []
    t = end - total
    for name, s in steps:
        bounds.append((name, t, t + s))
        t += s

    per_step = collections.OrderedDict((name, collections.Counter()) for name, _, _ in bounds)
    kernel = collections.Counter()
    count = collections.Counter()
    for time, frames in samples:
        step = "(before the stitch)"
        for name, a, b in bounds:
            if a <= time < b:
                step = name
                break
        bucket, _, in_kernel = charge(frames)
        per_step.setdefault(step, collections.Counter())[bucket] += 1
        count[step] += 1
        if in_kernel:
            kernel[step] += 1

    all_samples = len(samples)
    unit = (lambda n: "%.2f core-s" % (n / args.hz)) if args.hz else (lambda n: "%d samples" % n)
    print("%d samples; share of all samples per step, then the heaviest functions in it" % all_samples)
    for step, counter in per_step.items():
        n = count[step]
        if not n:
            continue
        wall = next((b - a for name, a, b in bounds if name == step), None)
        print()
        print("%-24s %5.1f %%  %s%s, of which in the kernel %.0f %%" % (
            step, 100.0 * n / all_samples, unit(n),
            "" if wall is None else " in %.2f s wall" % wall, 100.0 * kernel[step] / n))
        for name, c in counter.most_common(args.top):
            print("    %5.1f %%  %s" % (100.0 * c / n, name[:110]))


if __name__ == "__main__":
    main()
