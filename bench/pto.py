#!/usr/bin/env python3
"""Writes a Hugin project (.pto) for the peer pipeline from our calibration.

    quadpano calib show rig.pts > rig.json
    bench/pto.py --calib-json rig.json --photo-size 4608x3456 \
        lens0.jpg lens1.jpg lens2.jpg lens3.jpg > peer.pto

Each lens becomes a circular fisheye (f2) image. Our lens model is an
equidistant fisheye: the source radius is rho = R * t with t = theta / (fov/2)
when the radial coefficients are zero, R being half the crop box width. An
equidistant fisheye spanning the photo width W therefore sees
v = fov * W / (2 R) degrees across it. The circle centre becomes Hugin's d/e
shift from the photo centre, the crop box its S crop.

Orientation: our yaw turns a lens about the vertical axis, lens yaw 0 looking
at the panorama centre and positive yaw to the right; positive pitch looks up.
Hugin's y, p and r have the same senses, so the angles are copied unchanged.
Every other choice of signs (and of the shift's signs) was tried on a rendered
rig with pitches, rolls and shifts: only this one matches its truth.png
(29 dB PSNR at 2000 x 1000 against about 12-15 dB for the others). Our pixel
i covers [i, i + 1) while Hugin centres it on i, hence the half pixel taken
off d and e (worth 2 dB there).

Radial coefficients: ours are a polynomial in t = theta / (fov/2),
rho = R * P(t) with P(t) = a t^4 + b t^3 + c t^2 + (1 - a - b - c) t; Hugin's
is rho = N * r * (a' r^3 + b' r^2 + c' r + 1 - a' - b' - c') with r = f theta / N
and N half the smaller photo side. Writing t = mu * r, the two agree exactly
when P(mu) = N / R, a' = a mu^4 R / N, b' = b mu^3 R / N, c' = c mu^2 R / N,
and the image-width field of view becomes v = mu * fov * W / (2 N). The sample
rig has N = R, hence mu = 1; N != R was checked by padding the rig's photos
with black rows (same match to the truth as without padding).
"""

import argparse
import json
import sys


def half(x):
    """A half as the widget takes it: in double, rounded to float (close enough here)."""
    return x * 0.5


def solve_mu(a, b, c, target):
    """mu > 0 with P(mu) = target, P rising on [0, mu]; None when there is none."""
    def poly(t):
        return a * t ** 4 + b * t ** 3 + c * t ** 2 + (1.0 - a - b - c) * t
    lo, hi = 0.0, 1.0
    while poly(hi) < target:
        hi *= 2.0
        if hi > 64.0:
            return None
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if poly(mid) < target:
            lo = mid
        else:
            hi = mid
    steps = 256
    for i in range(steps):
        if poly(hi * (i + 1) / steps) < poly(hi * i / steps):
            return None
    return hi


def rescale_crop(lens, width, height):
    """The circle box as the widget rescales it to the real photo size."""
    cw = lens.get("calibWidth", width) or width
    ch = lens.get("calibHeight", height) or height
    s = width / cw
    left, right = lens["cropLeft"], lens["cropRight"]
    top, bottom = lens["cropTop"], lens["cropBottom"]
    r = half(right - left) * s
    dy = half(height - ch * s)
    cx = half(right + left) * s
    cy = half(bottom + top) * s
    return (int(cx - r), int(cx + r), int(cy - r + dy), int(cy + r + dy))


def image_line(lens, path, width, height, notes):
    left, right, top, bottom = rescale_crop(lens, width, height)
    radius = (right - left) * 0.5
    if radius <= 0:
        raise ValueError("empty crop box")
    fov = lens["fov"]
    centre_x = left + radius + lens["shiftX"]
    centre_y = bottom - radius + lens["shiftY"]
    # Hugin puts pixel i's centre at coordinate i and the photo centre at W/2;
    # our pixel i covers [i, i + 1).
    d = centre_x - 0.5 - width / 2.0
    e = centre_y - 0.5 - height / 2.0
    ra, rb, rc = lens["radialA"], lens["radialB"], lens["radialC"]
    norm = min(width, height) / 2.0
    mu = solve_mu(ra, rb, rc, norm / radius)
    if mu is None:
        notes.append("radial polynomial not monotonic up to N / R: written as if zero")
        ra = rb = rc = 0.0
        mu = norm / radius
    hfov = mu * fov * width / (2.0 * norm)
    a = ra * mu ** 4 * radius / norm
    b = rb * mu ** 3 * radius / norm
    c = rc * mu ** 2 * radius / norm
    if '"' in path or "\n" in path:
        raise ValueError("photo path with a quote or a line break: %r" % path)
    return ('i w%d h%d f2 v%.6f y%.6f p%.6f r%.6f a%.8f b%.8f c%.8f d%.4f e%.4f g0 t0 '
            'Eev0 Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 S%d,%d,%d,%d n"%s"'
            % (width, height, hfov, lens["yaw"], lens["pitch"], lens["roll"],
               a, b, c, d, e, left, right, top, bottom, path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calib-json", required=True, help="output of 'quadpano calib show FILE'")
    parser.add_argument("--photo-size", required=True, help="WxH of the photos, e.g. 4608x3456")
    parser.add_argument("--pano-size", default="8000x4000", help="WxH of the panorama (default 8000x4000)")
    parser.add_argument("photos", nargs=4, help="the four photos, lens 0 to lens 3")
    args = parser.parse_args()

    width, height = (int(x) for x in args.photo_size.lower().split("x"))
    pano_w, pano_h = (int(x) for x in args.pano_size.lower().split("x"))
    with open(args.calib_json, "r", encoding="utf-8") as f:
        lenses = json.load(f)["lenses"]
    if len(lenses) != 4:
        sys.exit("pto.py: the calibration holds %d lenses, not 4" % len(lenses))

    notes = []  # one line each on stderr
    out = ["# quadpano peer project: four circular fisheyes to one equirectangular panorama",
           'p f2 w%d h%d v360 E0 R0 n"TIFF_m c:NONE r:CROP"' % (pano_w, pano_h),
           "m i0", ""]
    for lens, path in zip(lenses, args.photos):
        out.append(image_line(lens, path, width, height, notes))
    sys.stdout.write("\n".join(out) + "\n")
    for note in sorted(set(notes)):
        print("pto.py: note: " + note, file=sys.stderr)


if __name__ == "__main__":
    main()
