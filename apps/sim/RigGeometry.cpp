#include "sim/RigGeometry.h"

#include <QString>
#include <cmath>

namespace qpsim {

namespace {
constexpr double kPi = 3.14159265358979323846;

M3 aboutX(double t)
{
    M3 r;
    r.m[1][1] = std::cos(t); r.m[1][2] = -std::sin(t);
    r.m[2][1] = std::sin(t); r.m[2][2] = std::cos(t);
    return r;
}
M3 aboutZ(double t)
{
    M3 r;
    r.m[0][0] = std::cos(t); r.m[0][1] = -std::sin(t);
    r.m[1][0] = std::sin(t); r.m[1][1] = std::cos(t);
    return r;
}
// The lens model's roll: x' = x cos - z sin, z' = x sin + z cos.
M3 lensRoll(double t)
{
    M3 r;
    r.m[0][0] = std::cos(t); r.m[0][2] = -std::sin(t);
    r.m[2][0] = std::sin(t); r.m[2][2] = std::cos(t);
    return r;
}
// The levelling's right-handed rotation about y: x' = x cos + z sin, z' = -x sin + z cos.
M3 levelAboutY(double t)
{
    M3 r;
    r.m[0][0] = std::cos(t); r.m[0][2] = std::sin(t);
    r.m[2][0] = -std::sin(t); r.m[2][2] = std::cos(t);
    return r;
}

double poly(double a, double b, double c, double t) { return (((a * t + b) * t + c) * t + (1.0 - a - b - c)) * t; }
double slope(double a, double b, double c, double t) { return ((4.0 * a * t + 3.0 * b) * t + 2.0 * c) * t + (1.0 - a - b - c); }
} // namespace

M3 lensToRig(const LensParameters& lens)
{
    // The angles as the stitcher rounds them: double product, stored as float.
    const float yaw = float(double(lens.yaw) * kPi / 180.0);
    const float pitch = float(-double(lens.pitch) * kPi / 180.0);
    const float roll = float(double(lens.roll) * kPi / 180.0);
    const M3 forward = lensRoll(roll) * aboutX(pitch) * aboutZ(yaw);
    return transposed(forward);
}

M3 rigToWorld(double a, double b, double c)
{
    const double ra = double(float(a * kPi / 180.0));
    const double rb = double(float(b * kPi / 180.0));
    const double rc = double(float(double(float(c + 180.0)) * kPi / 180.0));
    const M3 level = aboutX(ra) * aboutZ(rc) * levelAboutY(rb);
    // Panorama frame p = (-x, z, -y) of the world frame (x right, y ahead, z up).
    M3 toPano;
    toPano.m[0][0] = -1; toPano.m[0][1] = 0; toPano.m[0][2] = 0;
    toPano.m[1][0] = 0;  toPano.m[1][1] = 0; toPano.m[1][2] = 1;
    toPano.m[2][0] = 0;  toPano.m[2][1] = -1; toPano.m[2][2] = 0;
    // The unlevelled view U must show at M p what the world shows at p:
    // U(P) = W(G P) with G = C^T M^T C.
    return transposed(toPano) * transposed(level) * toPano;
}

QString checkRadial(double a, double b, double c)
{
    for (int i = 0; i <= 1000; ++i) {
        const double t = i / 1000.0;
        if (!(slope(a, b, c, t) > 0.0))
            return QStringLiteral("the radial polynomial %1, %2, %3 does not rise over the whole circle (it folds back at t = %4)")
                .arg(a).arg(b).arg(c).arg(t);
    }
    return QString();
}

double RadialInverse::solve(double a, double b, double c, double n, double t)
{
    for (int i = 0; i < 30; ++i) {
        const double step = (poly(a, b, c, t) - n) / slope(a, b, c, t);
        t -= step;
        if (std::fabs(step) < 1e-13)
            break;
    }
    return t;
}

RadialInverse::RadialInverse(const LensParameters& lens)
{
    const double R = (double(float(lens.cropRight)) - double(float(lens.cropLeft))) * 0.5;
    radius_ = float(R);
    const double a = lens.radialA, b = lens.radialB, c = lens.radialC;
    // t = 2 theta fovScale, fovScale as the stitcher stores it.
    const double fovScale = double(float(180.0 / (double(lens.fov) * kPi)));
    const double step = 0.25;
    invStep_ = float(1.0 / step);
    const int count = int(std::ceil(R / step)) + 2;
    table_.resize(std::size_t(count) * 3);
    double t = 0.0;
    for (int k = 0; k < count; ++k) {
        const double rho = k * step;
        const double n = rho / R; // the last entries lie just beyond the circle, for interpolation
        t = solve(a, b, c, n, t);
        const double theta = t / (2.0 * fovScale);
        const double radial = 1.0 / (2.0 * fovScale * R * slope(a, b, c, t)); // dtheta / drho
        const double sinOverRho = k == 0 ? radial : std::sin(theta) / rho;
        table_[std::size_t(k) * 3 + 0] = float(sinOverRho);
        table_[std::size_t(k) * 3 + 1] = float(std::cos(theta));
        table_[std::size_t(k) * 3 + 2] = float(std::max(radial, sinOverRho));
    }
}

LensInverse::LensInverse(const LensParameters& lens, const M3& turn)
    : radial_(lens), toWorld_(turn * lensToRig(lens))
{
    const double R = double(radial_.radius());
    centreX_ = double(lens.cropLeft) + R + double(lens.shiftX);
    centreY_ = double(lens.cropBottom) + double(lens.shiftY) - R;
}

bool LensInverse::direction(double x, double y, V3* dir) const
{
    const float dx = float(x - centreX_), dy = float(y - centreY_);
    if (dx * dx + dy * dy > radius() * radius())
        return false;
    float pixelAngle;
    *dir = fromCentre(dx, dy, &pixelAngle);
    return true;
}

} // namespace qpsim
