#include "geometry/LensModel.h"

#include "geometry/FastMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline Vec3 rotZ(const Vec3& p, float c, float s) { return Vec3{p.x * c - p.y * s, p.x * s + p.y * c, p.z}; }
inline Vec3 rotX(const Vec3& p, float c, float s) { return Vec3{p.x, p.y * c - p.z * s, p.y * s + p.z * c}; }
inline Vec3 rotY(const Vec3& p, float c, float s) { return Vec3{p.x * c - p.z * s, p.y, p.x * s + p.z * c}; }

// Everything of the projection that depends on the lens only, computed once
// per table instead of once per cell.
struct LensProjector {
    float cosYaw, sinYaw, cosPitch, sinPitch, cosRoll, sinRoll;
    float fovScale;
    float radius;                 // R
    float a, b, c;                // radial coefficients of t^4, t^3, t^2
    double linear;                // 1 - a - b - c
    float centreX;                // R + cropLeft + shiftX
    float centreY;                // R - cropBottom - shiftY
    float invW, invH;

    LensProjector(const LensParameters& p, const LensAngles& angles, float invSrcWidth, float invSrcHeight)
    {
        cosYaw = std::cos(angles.yawAngle);
        sinYaw = std::sin(angles.yawAngle);
        cosPitch = std::cos(angles.pitchAngle);
        sinPitch = std::sin(angles.pitchAngle);
        cosRoll = std::cos(angles.rollAngle);
        sinRoll = std::sin(angles.rollAngle);
        fovScale = angles.fovScale;
        radius = (static_cast<float>(p.cropRight) - static_cast<float>(p.cropLeft)) * 0.5f;
        a = p.radialA;
        b = p.radialB;
        c = p.radialC;
        linear = 1.0 - static_cast<double>(a) - b - c;
        centreX = radius + static_cast<float>(p.cropLeft) + p.shiftX;
        centreY = radius - static_cast<float>(p.cropBottom) - p.shiftY;
        invW = invSrcWidth;
        invH = invSrcHeight;
    }

    // Offset (px, py) of the direction's image from the circle centre, py
    // upwards; returns cosTheta.
    float offsets(float sinLon, float cosLon, float sinLat, float cosLat, float& px, float& py) const
    {
        Vec3 d{sinLon * cosLat, cosLon * cosLat, sinLat};
        d = rotZ(d, cosYaw, sinYaw);
        d = rotX(d, cosPitch, sinPitch);
        d = rotY(d, cosRoll, sinRoll);
        // (d.x, d.z) is the direction's offset from the optical axis (+y).
        const float off = std::sqrt(d.z * d.z + d.x * d.x);
        const float theta = std::atan2(off, d.y);
        const float t = 2.0f * theta * fovScale;
        const float t2 = t * t;
        const float higher = a * t2 * t2 + b * t2 * t + c * t2;
        const float rho = static_cast<float>(radius * (static_cast<double>(higher) + linear * t));
        // rho * (cos phi, sin phi) with phi = atan2(z, x); straight behind
        // the lens (off = 0) phi is 0.
        px = rho;
        py = 0.0f;
        if (off > 0.0f) {
            const float k = rho / off;
            px = k * d.x;
            py = k * d.z;
        }
        return d.y;
    }

    CellProjection project(float sinLon, float cosLon, float sinLat, float cosLat) const
    {
        float px, py;
        const float cosTheta = offsets(sinLon, cosLon, sinLat, cosLat, px, py);
        CellProjection out;
        out.sx = (px + centreX) * invW;
        out.sy = static_cast<float>(static_cast<double>((py + centreY) * invH) + 1.0);
        out.cosTheta = cosTheta;
        return out;
    }
};

} // namespace

LensAngles deriveLensAngles(const LensParameters& p)
{
    LensAngles angles;
    angles.pitchAngle = static_cast<float>(-static_cast<double>(p.pitch) * kPi / 180.0);
    angles.rollAngle = static_cast<float>(static_cast<double>(p.roll) * kPi / 180.0);
    angles.yawAngle = static_cast<float>(static_cast<double>(p.yaw) * kPi / 180.0);
    angles.fovScale = static_cast<float>(180.0 / (static_cast<double>(p.fov) * kPi));
    return angles;
}

float inverseSize(int size) { return static_cast<float>(1.0 / size); }

Vec3 rotateAboutZ(const Vec3& p, float angle) { return rotZ(p, std::cos(angle), std::sin(angle)); }
Vec3 rotateAboutX(const Vec3& p, float angle) { return rotX(p, std::cos(angle), std::sin(angle)); }
Vec3 rotateAboutY(const Vec3& p, float angle) { return rotY(p, std::cos(angle), std::sin(angle)); }

CellProjection mapCell(const LensParameters& params, const LensAngles& angles, float invSrcWidth,
                       float invSrcHeight, float u, float v)
{
    const float lat = static_cast<float>((static_cast<double>(v) - 0.5) * kPi);
    const float lon = static_cast<float>((static_cast<double>(u) - 0.5) * 2.0 * kPi);
    const LensProjector lens(params, angles, invSrcWidth, invSrcHeight);
    return lens.project(std::sin(lon), std::cos(lon), std::sin(lat), std::cos(lat));
}

float validityLimit(float fov) { return static_cast<float>((static_cast<double>(fov) - 180.0) / -180.0); }

void fillLensTable(const LensParameters& params, const LensAngles& angles, float invSrcWidth,
                   float invSrcHeight, float* table, int rowBegin, int rowEnd)
{
    if (rowBegin < 0)
        rowBegin = 0;
    if (rowEnd > kTableHeight)
        rowEnd = kTableHeight;
    if (rowBegin >= rowEnd)
        return;

    const LensProjector lens(params, angles, invSrcWidth, invSrcHeight);
    const float limit = validityLimit(params.fov);

    // Longitude depends on the column only.
    std::vector<float> sinLon(kTableWidth), cosLon(kTableWidth);
    for (int c = 0; c < kTableWidth; ++c) {
        const float u = static_cast<float>(c) / static_cast<float>(kTableWidth);
        const float lon = static_cast<float>((static_cast<double>(u) - 0.5) * 2.0 * kPi);
        sinLon[c] = std::sin(lon);
        cosLon[c] = std::cos(lon);
    }

    for (int r = rowBegin; r < rowEnd; ++r) {
        const float v = static_cast<float>(1.0 - static_cast<double>(static_cast<float>(r) /
                                                                     static_cast<float>(kTableHeight)));
        const float lat = static_cast<float>((static_cast<double>(v) - 0.5) * kPi);
        const float sinLat = std::sin(lat);
        const float cosLat = std::cos(lat);
        float* out = table + static_cast<size_t>(r) * kTableWidth * 2;
        for (int c = 0; c < kTableWidth; ++c) {
            const CellProjection p = lens.project(sinLon[c], cosLon[c], sinLat, cosLat);
            // Written so that a NaN counts as out of reach.
            const bool inPhoto = p.sx >= 0.0f && p.sx <= 1.0f && p.sy >= 0.0f && p.sy <= 1.0f;
            const bool outOfReach = limit > p.cosTheta || !inPhoto;
            // Far-off points keep their (negative) computed pair; readers
            // treat any negative component as not seen.
            const bool keep = !outOfReach || p.sx <= -5.0f || p.sy <= -5.0f;
            out[2 * c] = keep ? p.sx : -1.0f;
            out[2 * c + 1] = keep ? p.sy : -1.0f;
        }
    }
}

PhotoCoverage photoCoverage(const LensParameters& params, int photoWidth, int photoHeight)
{
    PhotoCoverage cov;
    const double radius = (static_cast<double>(params.cropRight) - params.cropLeft) * 0.5;
    // Pixel-index coordinates: pixel k's centre at k, so a photo position p
    // lies at index p - 0.5.
    cov.centreX = static_cast<float>(radius + params.cropLeft + params.shiftX - 0.5);
    cov.centreY = static_cast<float>(params.cropBottom + static_cast<double>(params.shiftY) - radius - 0.5);
    // The lens sees up to the angle where cosTheta meets the validity limit;
    // the radial polynomial is increasing, so that angle is a radius in the
    // photo. Two pixels inside the image circle keep the kernels off the
    // black around it.
    const double limit = std::max(-1.0, std::min(1.0, static_cast<double>(validityLimit(params.fov))));
    const double t = 2.0 * std::acos(limit) * (180.0 / (static_cast<double>(params.fov) * kPi));
    const double a = params.radialA, b = params.radialB, c = params.radialC;
    const double rho = radius * (((a * t + b) * t + c) * t * t + (1.0 - a - b - c) * t);
    const double reach = std::max(0.0, std::min(rho, radius - 2.0));
    cov.radius2 = static_cast<float>(reach * reach);
    cov.maxX = static_cast<float>(photoWidth) - 0.5f;
    cov.maxY = static_cast<float>(photoHeight) - 0.5f;
    return cov;
}

void fillCentredLensTable(const LensParameters& params, const LensAngles& angles, float* table, int rowBegin,
                          int rowEnd)
{
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, kTableHeight);
    if (rowBegin >= rowEnd)
        return;
    // The projector supplies the lens's constants (angles, radial model); the
    // photo size enters through photoCoverage's centre.
    const LensProjector lens(params, angles, 1.0f, 1.0f);
    const PhotoCoverage cov = photoCoverage(params, 1, 1);
    // Far behind the lens the image position turns round the circle's far
    // side, and a cell halfway between two such cells would land back in the
    // middle of the photo: cells well past what the lens sees hold NaN, which
    // every reader takes as unseen.
    const float farOff = validityLimit(params.fov) - 0.25f;
    const float unseen = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> sinLon(kTableWidth), cosLon(kTableWidth);
    for (int c = 0; c < kTableWidth; ++c) {
        // Cell c stands for panorama column 2c, whose centre is at 2c + 0.5.
        const double lon = ((2.0 * c + 0.5) / kPanoWidth - 0.5) * 2.0 * kPi;
        sinLon[c] = static_cast<float>(std::sin(lon));
        cosLon[c] = static_cast<float>(std::cos(lon));
    }
    // The projection of LensProjector::offsets written for vectors: the
    // polynomial atan2 (2e-6 radians, a few thousandths of a photo pixel)
    // and single precision throughout, no branches.
    const float linear = static_cast<float>(lens.linear);
    for (int r = rowBegin; r < rowEnd; ++r) {
        const double lat = (0.5 - (2.0 * r + 0.5) / kPanoHeight) * kPi;
        const float sinLat = static_cast<float>(std::sin(lat));
        const float cosLat = static_cast<float>(std::cos(lat));
        float* out = table + static_cast<size_t>(r) * kTableWidth * 2;
        for (int c = 0; c < kTableWidth; ++c) {
            const float x0 = sinLon[c] * cosLat, y0 = cosLon[c] * cosLat, z0 = sinLat;
            const float x1 = x0 * lens.cosYaw - y0 * lens.sinYaw, y1 = x0 * lens.sinYaw + y0 * lens.cosYaw;
            const float y2 = y1 * lens.cosPitch - z0 * lens.sinPitch, z2 = y1 * lens.sinPitch + z0 * lens.cosPitch;
            const float x3 = x1 * lens.cosRoll - z2 * lens.sinRoll, z3 = x1 * lens.sinRoll + z2 * lens.cosRoll;
            const float off = std::sqrt(z3 * z3 + x3 * x3);
            const float t = 2.0f * atan2Fast(off, y2) * lens.fovScale;
            const float t2 = t * t;
            const float rho = lens.radius * (lens.a * t2 * t2 + lens.b * t2 * t + lens.c * t2 + linear * t);
            // Straight behind the lens (off = 0) the offset is (rho, 0).
            const bool aside = off > 0.0f;
            const float k = rho / (aside ? off : 1.0f);
            const float px = aside ? k * x3 : rho;
            const float py = aside ? k * z3 : 0.0f;
            const bool far = !(y2 >= farOff);
            out[2 * c] = far ? unseen : cov.centreX + px;
            out[2 * c + 1] = far ? unseen : cov.centreY - py;
        }
    }
}

namespace {
// Truncation towards zero to int32 that saturates instead of overflowing
// (NaN becomes 0); the checked calibration keeps real values far inside.
std::int32_t toInt32(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
} // namespace

void rescaleCircleBox(LensParameters& lens, const CalibrationSize& calibrated, int photoWidth, int photoHeight)
{
    // Halves through double, everything else in float.
    const auto half = [](float v) { return static_cast<float>(static_cast<double>(v) * 0.5); };
    const float W = static_cast<float>(photoWidth);
    const float H = static_cast<float>(photoHeight);
    const float cw = static_cast<float>(calibrated.width);
    const float ch = static_cast<float>(calibrated.height);
    const float s = W / cw;
    const float r = half(static_cast<float>(lens.cropRight) - static_cast<float>(lens.cropLeft)) * s;
    const float dy = half(H - ch * s);
    const float cx = half(static_cast<float>(lens.cropRight) + static_cast<float>(lens.cropLeft)) * s;
    const float cy = half(static_cast<float>(lens.cropBottom) + static_cast<float>(lens.cropTop)) * s;
    lens.cropLeft = toInt32(cx - r);
    lens.cropRight = toInt32(cx + r);
    lens.cropTop = toInt32(cy - r + dy);
    lens.cropBottom = toInt32(cy + r + dy);
}

} // namespace qp
