#pragma once

#include "sim/SimMath.h"
#include "support/LensParameters.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

// Geometry of the sample rig: the inverse of the stitcher's lens model (photo
// pixel -> direction) and the turn of the rig given by an orientation record.
namespace qpsim {

// Rotation taking a lens-frame direction (+y the optical axis) to the rig
// frame: the inverse of the lens model's yaw (about z), negated pitch (about x)
// and roll (about y), applied in that order.
M3 lensToRig(const LensParameters& lens);

// Rotation taking a rig-frame direction to the world for an orientation
// record's angles (degrees). The stitcher levels its panorama by looking up
// output direction p at M p, M = Rx(a) Rz(c + 180) Ry(b) in the panorama's
// y-up frame; the rig is turned so that this gives back the level world.
M3 rigToWorld(double a, double b, double c);

// Radial part of the inverse lens model: for a distance rho (photo pixels)
// from the circle centre, sin(theta)/rho, cos(theta) and the angular size of
// a pixel there, theta being the angle from the optical axis. A table with a
// step of a quarter pixel, each entry solved by Newton's method.
class RadialInverse {
public:
    explicit RadialInverse(const LensParameters& lens);

    float radius() const { return radius_; } // the fisheye circle, t = 1
    // Linear interpolation in the table; rho must lie in [0, radius()].
    void lookup(float rho, float* sinOverRho, float* cosTheta, float* pixelAngle) const
    {
        const float f = rho * invStep_;
        const int k = int(f);
        const float w = f - float(k);
        const float* a = &table_[std::size_t(k) * 3];
        *sinOverRho = a[0] + (a[3] - a[0]) * w;
        *cosTheta = a[1] + (a[4] - a[1]) * w;
        *pixelAngle = a[2] + (a[5] - a[2]) * w;
    }
    // The normalised radius t for rho / R by Newton's method (exposed for tests).
    static double solve(double a, double b, double c, double n, double start);

private:
    float radius_;
    float invStep_;
    std::vector<float> table_;
};

// Photo position -> direction: the whole inverse of the lens model for one
// lens, followed by an optional turn of the rig. Positions are continuous
// photo coordinates: pixel (i, j) covers [i, i + 1) x [j, j + 1), rows counted
// from the top, as the stitcher's lookups truncate them.
class LensInverse {
public:
    explicit LensInverse(const LensParameters& lens, const M3& turn = M3());

    double centreX() const { return centreX_; }
    double centreY() const { return centreY_; }
    float radius() const { return radial_.radius(); }

    // Unit direction (lens frame turned to the rig, then by `turn`) at offset
    // (dx, dy) from the circle centre, |(dx, dy)| <= radius(); `pixelAngle`
    // receives the angular size of a pixel there.
    V3 fromCentre(float dx, float dy, float* pixelAngle) const
    {
        const float rho = std::min(std::sqrt(dx * dx + dy * dy), radial_.radius());
        float s, cosTheta;
        radial_.lookup(rho, &s, &cosTheta, pixelAngle);
        // Lens frame: +y the optical axis, +x right in the photo, +z up.
        return toWorld_.apply(V3{s * dx, cosTheta, -s * dy});
    }
    // The same at photo position (x, y); false outside the fisheye circle.
    bool direction(double x, double y, V3* dir) const;

private:
    RadialInverse radial_;
    M3 toWorld_;
    double centreX_, centreY_;
};

// Empty when the radial polynomial rises over [0, 1] (the lens model can be
// inverted), else the reason.
QString checkRadial(double a, double b, double c);

} // namespace qpsim
