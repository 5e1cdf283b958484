#!/usr/bin/python3
"""Do edges continue across the seams of the polar caps? In the 90-degree look-up and look-down views (as
/work/shared/tools/panocmp.py renders them) the straight seams of the caps are radial lines at the seams' longitudes.
Along each, in 48-pixel windows every 4 pixels, the grey profile along the seam is taken on both sides (4 to 16 pixels
away) and the shift between the two sides measured (cross-correlation of the profiles' gradients, sub-pixel); the
truth's own shift there (an oblique edge) is taken off. Only windows where an edge crosses (strong gradient in truth
and panorama) count. Prints JSON per pole: crossings, median and 95th percentile of the step (pixels), share within 2 px.
Searched seams leave these lines; --paths LOG measures along the seams where they run instead: LOG holds the stitch's
cap seam lines ("north cap, seam K: column every 20 rows from the pole: C0 C20 ...", and the same for the south), which
the library logs at info level.
usage: pole_seams.py TRUTH PANO [--longitudes A,B,C,D | --paths LOG]   (degrees, default 0,90,180,270)"""
import json, re, sys
import numpy as np, cv2
sys.path.insert(0, __import__("os").path.dirname(__file__))
from pole_rings import pole_view, N


def straight_seam(e):
    """A straight seam: the view position at radius s (array) from the view's centre."""
    c = N / 2.0 - 0.5
    return lambda s: (c + s * e[0], c + s * e[1])


def path_seam(columns, up, width=8000, height=4000):
    """A searched seam: columns (panorama column where the right-hand lens begins) every 20 rows from the pole."""
    c = N / 2.0 - 0.5
    rows = np.arange(len(columns)) * 20.0
    cols = np.unwrap(np.asarray(columns, np.float64) / width * 2 * np.pi) / (2 * np.pi) * width

    def at(s):
        s = np.asarray(s, np.float64)
        row = np.degrees(np.arctan(np.abs(s) / (N / 2.0))) / 180.0 * height
        lon = (np.interp(row, rows, cols) / width - 0.5) * 2 * np.pi
        return c + s * np.sin(lon), c + s * (np.cos(lon) if up else -np.cos(lon))
    return at


def side_profiles(grey, seam, s):
    """Profiles along the seam (t = -24..24) at radius s, on each side."""
    t = np.arange(-24, 25, dtype=np.float32) + s
    px, py = seam(t)
    ax, ay = seam(t + 0.5)
    bx, by = seam(t - 0.5)
    tx, ty = ax - bx, ay - by
    norm = np.sqrt(tx * tx + ty * ty) + 1e-9
    nx, ny = -ty / norm, tx / norm
    out = []
    for sign in (-1.0, 1.0):
        acc = np.zeros(len(t), np.float32)
        for d in range(4, 17, 2):
            x = (px + sign * d * nx).astype(np.float32)
            y = (py + sign * d * ny).astype(np.float32)
            acc += cv2.remap(grey, x[None, :], y[None, :], cv2.INTER_LINEAR)[0]
        out.append(acc / 7.0)
    return out


def read_paths(log):
    """{("north"|"south", seam): [columns]} from the stitch's log lines."""
    found = {}
    for line in open(log, encoding="utf-8", errors="replace"):
        m = re.search(r"(north|south) cap, seam (\d): column every 20 rows from the pole:((?: -?\d+)+)", line)
        if m:
            found[(m.group(1), int(m.group(2)))] = [int(v) for v in m.group(3).split()]
    return found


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
    paths = read_paths(sys.argv[sys.argv.index("--paths") + 1]) if "--paths" in sys.argv else None
    res = {}
    for name, up in (("zenith", True), ("nadir", False)):
        gt = cv2.cvtColor(pole_view(t, up), cv2.COLOR_BGR2GRAY)
        gp = cv2.cvtColor(pole_view(p, up), cv2.COLOR_BGR2GRAY)
        steps = []
        if paths is not None:
            pole = "north" if up else "south"
            seams = [path_seam(paths[(pole, k)], up) for k in range(4) if (pole, k) in paths]
        else:
            seams = []
            for lon in lons:
                L = np.radians(lon)
                seams.append(straight_seam((np.sin(L), np.cos(L) if up else -np.cos(L))))
        for seam in seams:
            for s in range(40, 570, 4):
                ta, tb = side_profiles(gt, seam, s)
                pa, pb = side_profiles(gp, seam, s)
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
