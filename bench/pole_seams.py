#!/usr/bin/python3
"""Do edges continue across the seams of the polar caps? In the 90-degree look-up and look-down views (as
/work/shared/tools/panocmp.py renders them) the straight seams of the caps are radial lines at the seams' longitudes.
Along each, in 48-pixel windows every 4 pixels, the grey profile along the seam is taken on both sides (4 to 16 pixels
away) and the shift between the two sides measured (cross-correlation of the profiles' gradients, sub-pixel); the
truth's own shift there (an oblique edge) is taken off. Only windows where an edge crosses (strong gradient in truth
and panorama) count. Prints JSON per pole: crossings, median and 95th percentile of the step (pixels), share within 2 px.
Searched seams leave these lines by up to the seam search's reach; stitch with --no-seam-search to measure the seams
exactly where they are.
usage: pole_seams.py TRUTH PANO [--longitudes A,B,C,D]   (degrees, default 0,90,180,270)"""
import json, sys
import numpy as np, cv2
sys.path.insert(0, __import__("os").path.dirname(__file__))
from pole_rings import pole_view, N


def side_profiles(grey, e, n, s):
    """Profiles along the seam (t = -24..24) at radius s, on each side."""
    c = N / 2.0 - 0.5
    t = np.arange(-24, 25, dtype=np.float32)
    out = []
    for sign in (-1.0, 1.0):
        acc = np.zeros_like(t)
        for d in range(4, 17, 2):
            x = c + (s + t) * e[0] + sign * d * n[0]
            y = c + (s + t) * e[1] + sign * d * n[1]
            acc += cv2.remap(grey, x[None, :], y[None, :], cv2.INTER_LINEAR)[0]
        out.append(acc / 7.0)
    return out


def shift(a, b):
    """Sub-pixel shift of profile b against a (gradients, normalised cross-correlation over -8..8)."""
    ga, gb = np.diff(a), np.diff(b)
    best, scores = None, []
    for k in range(-8, 9):
        x = ga[8 + k:len(ga) - 8 + k]
        y = gb[8:len(gb) - 8]
        den = np.sqrt((x * x).sum() * (y * y).sum()) + 1e-6
        scores.append(float((x * y).sum() / den))
    scores = np.array(scores)
    i = int(np.argmax(scores))
    off = 0.0
    if 0 < i < len(scores) - 1:
        d = scores[i - 1] - 2 * scores[i] + scores[i + 1]
        if d < 0:
            off = 0.5 * (scores[i - 1] - scores[i + 1]) / d
    return (i - 8) + off, scores[i]


def main():
    t = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR).astype(np.float32)
    p = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)
    if p.shape[:2] != t.shape[:2]:
        p = cv2.resize(p, (t.shape[1], t.shape[0]), interpolation=cv2.INTER_AREA)
    p = p.astype(np.float32)
    lons = [0, 90, 180, 270]
    if "--longitudes" in sys.argv:
        lons = [float(v) for v in sys.argv[sys.argv.index("--longitudes") + 1].split(",")]
    res = {}
    for name, up in (("zenith", True), ("nadir", False)):
        gt = cv2.cvtColor(pole_view(t, up), cv2.COLOR_BGR2GRAY)
        gp = cv2.cvtColor(pole_view(p, up), cv2.COLOR_BGR2GRAY)
        steps = []
        for lon in lons:
            L = np.radians(lon)
            e = (np.sin(L), np.cos(L) if up else -np.cos(L))
            n = (-e[1], e[0])
            for s in range(40, 570, 4):
                ta, tb = side_profiles(gt, e, n, s)
                pa, pb = side_profiles(gp, e, n, s)
                if min(np.abs(np.diff(ta)).max(), np.abs(np.diff(tb)).max(),
                       np.abs(np.diff(pa)).max(), np.abs(np.diff(pb)).max()) < 12:
                    continue
                st, ct = shift(ta, tb)
                sp, cp = shift(pa, pb)
                if ct < 0.6:
                    continue  # the truth's two sides do not show one edge
                steps.append(abs(sp - st) if cp >= 0.3 else 8.0)
        steps = np.array(steps) if steps else np.zeros(1)
        res[name] = {"crossings": int(len(steps)), "median_px": round(float(np.median(steps)), 2),
                     "p95_px": round(float(np.percentile(steps, 95)), 2),
                     "within_2px": round(float((steps <= 2.0).mean()), 3)}
    print(json.dumps(res))


if __name__ == "__main__":
    main()
