#!/usr/bin/python3
"""Where the pole views' error lies: the flow-compensated error of the 90-degree look-up and look-down views (computed
as /work/shared/tools/panocmp.py computes it), split by angle from the pole in 5-degree rings, as PSNR of each ring.
--save PREFIX writes PREFIX_{zenith,nadir}_err.png (error, brighter = worse) to look at.
usage: pole_rings.py TRUTH PANO [--save PREFIX]"""
import json, sys
import numpy as np, cv2

N = 1200


def pole_view(eq, up, n=N):
    h, w = eq.shape[:2]
    f = n / 2.0
    i, j = np.meshgrid(np.arange(n) - n / 2 + 0.5, np.arange(n) - n / 2 + 0.5)
    y = np.full_like(i, f if up else -f); z = j if up else -j
    r = np.sqrt(i * i + y * y + z * z)
    mx = ((np.arctan2(i, z) / (2 * np.pi) + 0.5) * w - 0.5).astype(np.float32)
    my = ((0.5 - np.arcsin(y / r) / np.pi) * h - 0.5).astype(np.float32)
    return cv2.remap(eq, mx, my, cv2.INTER_CUBIC, borderMode=cv2.BORDER_WRAP)


def fc_error(tv, pv):
    """Per-pixel squared error of the panorama's view against the truth's, after the metric's flow."""
    gt = cv2.cvtColor(np.clip(tv, 0, 255).astype(np.uint8), cv2.COLOR_BGR2GRAY)
    gp = cv2.cvtColor(np.clip(pv, 0, 255).astype(np.uint8), cv2.COLOR_BGR2GRAY)
    fl = cv2.calcOpticalFlowFarneback(gp, gt, None, 0.5, 5, 21, 5, 7, 1.5, 0)
    gx, gy = np.meshgrid(np.arange(N, dtype=np.float32), np.arange(N, dtype=np.float32))
    wt = cv2.remap(tv, gx + fl[..., 0], gy + fl[..., 1], cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    return np.mean((wt - pv) ** 2, axis=2)


def psnr(e):
    return float(10 * np.log10(255.0 ** 2 / max(1e-9, float(e.mean()))))


def angle_from_pole(n=N):
    i, j = np.meshgrid(np.arange(n) - n / 2 + 0.5, np.arange(n) - n / 2 + 0.5)
    return np.degrees(np.arctan(np.sqrt(i * i + j * j) / (n / 2.0)))


if __name__ == "__main__":
    t = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR).astype(np.float32)
    p = cv2.imread(sys.argv[2], cv2.IMREAD_COLOR)
    if p.shape[:2] != t.shape[:2]:
        p = cv2.resize(p, (t.shape[1], t.shape[0]), interpolation=cv2.INTER_AREA)
    p = p.astype(np.float32)
    save = sys.argv[sys.argv.index("--save") + 1] if "--save" in sys.argv else None
    ang = angle_from_pole()
    res = {}
    for name, up in (("zenith", True), ("nadir", False)):
        e = fc_error(pole_view(t, up), pole_view(p, up))
        res[name] = psnr(e)
        # Share of the view's whole squared error in each ring, and the ring's own PSNR.
        total = float(e.sum())
        for a in range(0, 55, 5):
            m = (ang >= a) & (ang < a + 5)
            if m.any():
                res["%s_%02d" % (name, a)] = [round(psnr(e[m]), 2), round(100 * float(e[m].sum()) / total, 1)]
        if save:
            cv2.imwrite("%s_%s_err.png" % (save, name), np.clip(np.sqrt(e) * 4, 0, 255).astype(np.uint8))
    print(json.dumps({k: (round(v, 3) if isinstance(v, float) else v) for k, v in res.items()}))
