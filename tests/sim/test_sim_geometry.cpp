// The sample rig sees the scene exactly as the stitcher's lens model says:
// photo pixel -> direction -> qp::mapCell comes back to the pixel; rendered
// markers land where the model projects them; expanding the photos gives the
// true panorama; levelling the turned rig's view gives the level truth.
#include "common/TestUtil.h"
#include "finish/Gyro.h"
#include "geometry/Expand.h"
#include "geometry/LensModel.h"
#include "sim/RigGeometry.h"
#include "sim/Simulator.h"

#include <QImage>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Photo position (column, row from the top) of a world direction by the lens model.
struct Projected {
    double x, y;
    float cosTheta;
};
Projected project(const LensParameters& lens, int photoWidth, int photoHeight, double lonDeg, double latDeg)
{
    const float u = float(lonDeg / 360.0 + 0.5), v = float(latDeg / 180.0 + 0.5);
    const qp::CellProjection p = qp::mapCell(lens, qp::deriveLensAngles(lens), qp::inverseSize(photoWidth),
                                             qp::inverseSize(photoHeight), u, v);
    return {double(p.sx) * photoWidth, (1.0 - double(p.sy)) * photoHeight, p.cosTheta};
}

struct LensCase {
    const char* name;
    float yaw, pitch, roll, fov, a, b, c, shiftX, shiftY;
    int width, height;
};

class InverseRoundTrip : public ::testing::TestWithParam<LensCase> {};

// Every photo pixel inside the circle, turned into a direction by the
// simulator and projected back by the lens model, comes back to itself.
TEST_P(InverseRoundTrip, PixelToDirectionAndBack)
{
    const LensCase& k = GetParam();
    qpsim::RigOptions o;
    o.yaws[0] = k.yaw;
    o.pitches[0] = k.pitch;
    o.rolls[0] = k.roll;
    o.fov = k.fov;
    o.radialA = k.a;
    o.radialB = k.b;
    o.radialC = k.c;
    o.shiftX = k.shiftX;
    o.shiftY = k.shiftY;
    o.photoWidth = k.width;
    o.photoHeight = k.height;
    ASSERT_EQ(qpsim::validateRig(o), QString());
    const LensParameters lens = qpsim::lensParameters(o, 0);
    const qpsim::LensInverse inverse(lens);
    const double R = inverse.radius();

    double worst = 0.0;
    int checked = 0;
    for (int j = 0; j < k.height; j += 13)
        for (int i = 0; i < k.width; i += 17) {
            const double x = i + 0.5, y = j + 0.5;
            qpsim::V3 d;
            const bool inside = inverse.direction(x, y, &d);
            const double rho = std::hypot(x - inverse.centreX(), y - inverse.centreY());
            ASSERT_EQ(inside, rho <= R) << i << "," << j;
            if (!inside)
                continue;
            ASSERT_NEAR(std::sqrt(double(qpsim::dot(d, d))), 1.0, 1e-5);
            const double lon = std::atan2(double(d.x), double(d.y)) * 180.0 / kPi;
            const double lat = std::atan2(double(d.z), std::hypot(double(d.x), double(d.y))) * 180.0 / kPi;
            const Projected p = project(lens, k.width, k.height, lon, lat);
            worst = std::max(worst, std::hypot(p.x - x, p.y - y));
            ++checked;
        }
    EXPECT_GT(checked, 100);
    EXPECT_LT(worst, 0.01) << "pixels";

    // The circle's rim is half the field of view away from the optical axis.
    qpsim::V3 rim;
    ASSERT_TRUE(inverse.direction(inverse.centreX() + R * 0.59999, inverse.centreY() - R * 0.79999, &rim));
    qpsim::V3 axis;
    ASSERT_TRUE(inverse.direction(inverse.centreX(), inverse.centreY(), &axis));
    EXPECT_NEAR(std::acos(double(qpsim::dot(rim, axis))) * 180.0 / kPi, k.fov / 2.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Lenses, InverseRoundTrip,
    ::testing::Values(LensCase{"plain", -45, 0, 0, 200, 0, 0, 0, 0, 0, 4608, 3456},
                      LensCase{"behind", 135, 0, 0, 200, 0, 0, 0, 0, 0, 4608, 3456},
                      LensCase{"fov180", 45, 0, 0, 180, 0, 0, 0, 0, 0, 4608, 3456},
                      LensCase{"fov240", -135, 0, 0, 240, 0, 0, 0, 0, 0, 4608, 3456},
                      LensCase{"tilted", 30, 8, -12, 200, 0, 0, 0, 0, 0, 4608, 3456},
                      LensCase{"radialShifted", -100, -5, 7, 205, 0.05f, -0.1f, 0.08f, 12.5f, -7.25f, 4608, 3456},
                      LensCase{"oddSmall", 10, 3, 2, 195, 0.02f, 0.0f, -0.03f, -3.0f, 4.0f, 1001, 777}),
    [](const ::testing::TestParamInfo<LensCase>& info) { return std::string(info.param.name); });

// Centroid (pixel centres) of the pixels where `with` differs from `without`
// and has exactly `rgb`.
bool markerCentroid(const QImage& with, const QImage& without, unsigned int rgb, double* x, double* y, int* count)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int j = 0; j < with.height(); ++j) {
        const QRgb* a = reinterpret_cast<const QRgb*>(with.constScanLine(j));
        const QRgb* b = reinterpret_cast<const QRgb*>(without.constScanLine(j));
        for (int i = 0; i < with.width(); ++i)
            if (a[i] != b[i] && (a[i] & 0xffffffu) == rgb) {
                sx += i + 0.5;
                sy += j + 0.5;
                ++n;
            }
    }
    *count = n;
    if (n == 0)
        return false;
    *x = sx / n;
    *y = sy / n;
    return true;
}

struct MarkerCase {
    const char* name;
    qpsim::RigOptions options;
};

std::vector<MarkerCase> markerCases()
{
    std::vector<MarkerCase> cases;
    qpsim::RigOptions plain;
    plain.photoWidth = 1152;
    plain.photoHeight = 864;
    cases.push_back({"plain", plain});
    qpsim::RigOptions bent = plain;
    bent.radialA = 0.05f;
    bent.radialB = -0.1f;
    bent.radialC = 0.08f;
    bent.shiftX = 9.5f;
    bent.shiftY = -6.25f;
    bent.pitches[1] = 7.0f;
    bent.rolls[1] = -11.0f;
    bent.pitches[2] = -4.0f;
    bent.rolls[2] = 15.0f;
    bent.fov = 210.0f;
    bent.offset = 0.1; // markers are infinitely far: the offset moves nothing
    cases.push_back({"bentShiftedTilted", bent});
    return cases;
}

class MarkerPosition : public ::testing::TestWithParam<MarkerCase> {};

// A marker rendered at a known direction shows up in each photo where the
// lens model projects that direction.
TEST_P(MarkerPosition, MarkersLandWhereTheLensModelProjects)
{
    qpsim::RigOptions o = GetParam().options;
    const unsigned int colours[4] = {0xff00ffu, 0x00ffffu, 0xffff01u, 0x01ff02u};
    for (int lens : {1, 2}) {
        const double yaw = o.yaws[lens];
        // Directions relative to the lens's yaw: on axis, off axis, near the edge of its field.
        const double offsets[4][2] = {{0, 0}, {35, 25}, {-60, -40}, {88, 10}};
        o.markers.clear();
        for (int m = 0; m < 4; ++m) {
            qpsim::Marker marker;
            marker.longitude = yaw + offsets[m][0];
            marker.latitude = offsets[m][1];
            marker.radius = 0.8;
            marker.rgb = colours[m];
            o.markers.push_back(marker);
        }
        const QImage with = qpsim::renderPhoto(o, lens);
        qpsim::RigOptions bare = o;
        bare.markers.clear();
        const QImage without = qpsim::renderPhoto(bare, lens);
        ASSERT_FALSE(with.isNull());
        const LensParameters params = qpsim::lensParameters(o, lens);
        for (int m = 0; m < 4; ++m) {
            double x, y;
            int n;
            ASSERT_TRUE(markerCentroid(with, without, colours[m], &x, &y, &n)) << "lens " << lens << " marker " << m;
            EXPECT_GT(n, 20);
            const Projected p = project(params, o.photoWidth, o.photoHeight, o.markers[std::size_t(m)].longitude,
                                        o.markers[std::size_t(m)].latitude);
            EXPECT_NEAR(x, p.x, 0.3) << "lens " << lens << " marker " << m;
            EXPECT_NEAR(y, p.y, 0.3) << "lens " << lens << " marker " << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rigs, MarkerPosition, ::testing::ValuesIn(markerCases()),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

// PSNR between the truth (W x H, W = 2000) and the sharp expanded photo,
// over the pixels the lens sees. Truth pixel (c, r) covers panorama pixels
// 4c ... 4c + 3 and 4r ... 4r + 3; the mean of the middle 2 x 2 of them has
// the same centre.
double expandedPsnr(const qpsim::RigOptions& o, const LensParameters& lens, const QImage& photo, const QImage& truth,
                    int* seen)
{
    const int step = qp::kPanoWidth / truth.width();
    // Only the table rows that the sampled panorama rows read.
    std::vector<float> table(std::size_t(qp::kTableWidth) * qp::kTableHeight * 2, 0.0f);
    const qp::LensAngles angles = qp::deriveLensAngles(lens);
    cv::parallel_for_(cv::Range(0, truth.height()), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k)
            qp::fillCentredLensTable(lens, angles, table.data(), (k * step + 1) / 2, (k * step + 2) / 2 + 2);
    });
    const cv::Mat pixels(photo.height(), photo.width(), CV_8UC4, const_cast<uchar*>(photo.constBits()),
                         std::size_t(photo.bytesPerLine()));
    const qp::PhotoCoverage coverage = qp::photoCoverage(lens, o.photoWidth, o.photoHeight);
    const std::size_t rowBytes = std::size_t(qp::kPanoWidth) * 4;
    std::vector<unsigned char> expanded(2 * rowBytes), mask(2 * rowBytes);
    std::vector<unsigned char> a, b;
    for (int r = 0; r < truth.height(); ++r) {
        // Two panorama rows at a time, shifted so that they land in our buffer.
        const int row = r * step + 1;
        qp::expandPhotoSharpRows(table.data(), pixels, coverage, qp::Kernel::Cubic,
                                 expanded.data() - std::size_t(row) * rowBytes,
                                 mask.data() - std::size_t(row) * rowBytes, row, row + 2);
        const unsigned char* t = truth.constScanLine(r);
        for (int c = 0; c < truth.width(); ++c) {
            const std::size_t e = (std::size_t(c) * std::size_t(step) + 1) * 4;
            if (!mask[e] || !mask[e + 4] || !mask[e + rowBytes] || !mask[e + rowBytes + 4])
                continue;
            for (int k = 0; k < 3; ++k) {
                const int sum = expanded[e + k] + expanded[e + 4 + k] + expanded[e + rowBytes + k] +
                                expanded[e + rowBytes + 4 + k];
                a.push_back(static_cast<unsigned char>((sum + 2) / 4));
                b.push_back(t[std::size_t(c) * 4 + std::size_t(k)]);
            }
        }
    }
    *seen = int(a.size() / 3);
    return qptest::psnr(a.data(), b.data(), a.size());
}

// With no parallax, each expanded photo is the true panorama wherever the
// lens sees; a calibration off by half a degree is clearly worse.
TEST(ExpandedPhotos, ReproduceTheTruthInsideEachLensField)
{
    qpsim::RigOptions o;
    o.offset = 0.0;
    o.photoWidth = 1536; // about the angular resolution of the 2000 x 1000 truth
    o.photoHeight = 1152;
    o.panoWidth = 2000;
    o.panoHeight = 1000;
    const QImage truth = qpsim::renderTruth(o);
    ASSERT_FALSE(truth.isNull());
    for (int lens = 0; lens < 4; ++lens) {
        const QImage photo = qpsim::renderPhoto(o, lens);
        ASSERT_FALSE(photo.isNull());
        const LensParameters params = qpsim::lensParameters(o, lens);
        int seen = 0;
        const double good = expandedPsnr(o, params, photo, truth, &seen);
        // Sampled once at pixel centres: 38 dB measured (the classic nearest
        // expand on its corner grid scored 30 to 32 against a corner-grid truth).
        EXPECT_GT(good, 35.0) << "lens " << lens;
        // The lens sees a little over half of the sphere (fov 200, the stitcher's limit 96.4 degrees).
        EXPECT_GT(seen, truth.width() * truth.height() * 45 / 100) << "lens " << lens;
        if (lens == 2) {
            LensParameters off = params;
            off.yaw += 0.5f;
            const double bad = expandedPsnr(o, off, photo, truth, &seen);
            EXPECT_LT(bad, good - 6.0);
            std::printf("lens 2: PSNR %.1f dB, with the yaw off by 0.5 degrees %.1f dB\n", good, bad);
        }
    }
}

// Bilinear sample of a panorama at continuous position (x, y), pixel (c, r) at (c, r).
void samplePanorama(const QImage& img, double x, double y, double rgb[3])
{
    const int w = img.width(), h = img.height();
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const double fx = x - fx0, fy = y - fy0;
    const int x0 = ((int(fx0) % w) + w) % w, x1 = (x0 + 1) % w;
    const int y0 = std::max(0, std::min(h - 1, int(fy0))), y1 = std::min(h - 1, y0 + 1);
    const QRgb* r0 = reinterpret_cast<const QRgb*>(img.constScanLine(y0));
    const QRgb* r1 = reinterpret_cast<const QRgb*>(img.constScanLine(y1));
    for (int k = 0; k < 3; ++k) {
        auto ch = [k](QRgb p) { return double(k == 0 ? qRed(p) : k == 1 ? qGreen(p) : qBlue(p)); };
        rgb[k] = (ch(r0[x0]) * (1 - fx) + ch(r0[x1]) * fx) * (1 - fy) + (ch(r1[x0]) * (1 - fx) + ch(r1[x1]) * fx) * fy;
    }
}

// Where the levelling reads the unlevelled panorama for the level direction
// (lon, lat) (degrees): column and row of a W x H picture.
void levelledSource(const qp::Rotation3& m, double lonDeg, double latDeg, int w, int h, double* x, double* y)
{
    const double lat = latDeg * kPi / 180.0, L = lonDeg * kPi / 180.0 + kPi;
    const double p[3] = {std::cos(lat) * std::sin(L), std::sin(lat), std::cos(lat) * std::cos(L)};
    float q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = float(m.m[3 * i] * p[0] + m.m[3 * i + 1] * p[1] + m.m[3 * i + 2] * p[2]);
    const qp::PanoPosition pos = qp::directionToPanorama(q[0], q[1], q[2]);
    *x = double(pos.u) * w;
    *y = (1.0 - double(pos.v)) * h;
}

// Angle in degrees between the directions of two panorama positions given as
// fractions of the width and height.
double angleBetween(double u1, double v1, double u2, double v2)
{
    auto dir = [](double u, double v, double out[3]) {
        const double lon = (u - 0.5) * 2.0 * kPi, lat = (0.5 - v) * kPi;
        out[0] = std::sin(lon) * std::cos(lat);
        out[1] = std::cos(lon) * std::cos(lat);
        out[2] = std::sin(lat);
    };
    double a[3], b[3];
    dir(u1, v1, a);
    dir(u2, v2, b);
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return std::atan2(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]),
                      a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) * 180.0 / kPi;
}

class GyroRecord : public ::testing::TestWithParam<const char*> {};

// The rig turned by a record: levelling its view with the record's angles
// (the stitcher's rotation and direction lookup) gives back the level truth.
TEST_P(GyroRecord, LevellingTheRigViewGivesTheTruth)
{
    qpsim::RigOptions o;
    o.record = QString::fromLatin1(GetParam());
    o.panoWidth = 1000;
    o.panoHeight = 500;
    double a, b, c;
    ASSERT_TRUE(qpsim::parseRecord(o.record, &a, &b, &c));
    const qp::Orientation found = qp::findOrientation(o.record.toLatin1());
    ASSERT_TRUE(found.found);
    EXPECT_FLOAT_EQ(found.a, float(a));
    EXPECT_FLOAT_EQ(found.b, float(b));
    EXPECT_FLOAT_EQ(found.c, float(c));
    const qp::Rotation3 m = qp::levellingRotation(found.a, found.b, found.c);

    // Markers in the level world, found in the turned rig's view.
    const double dirs[3][2] = {{20, 10}, {-120, 45}, {75, -30}};
    const unsigned int colours[3] = {0xff00ffu, 0x00ffffu, 0xffff01u};
    for (int k = 0; k < 3; ++k) {
        qpsim::Marker marker;
        marker.longitude = dirs[k][0];
        marker.latitude = dirs[k][1];
        marker.radius = 1.5;
        marker.rgb = colours[k];
        o.markers.push_back(marker);
    }
    const QImage turned = qpsim::renderRigView(o);
    qpsim::RigOptions bare = o;
    bare.markers.clear();
    const QImage turnedBare = qpsim::renderRigView(bare);
    const QImage truth = qpsim::renderTruth(bare);
    ASSERT_FALSE(turned.isNull());
    for (int k = 0; k < 3; ++k) {
        double x, y, ex, ey;
        int n;
        ASSERT_TRUE(markerCentroid(turned, turnedBare, colours[k], &x, &y, &n)) << k;
        levelledSource(m, dirs[k][0], dirs[k][1], o.panoWidth, o.panoHeight, &ex, &ey);
        // Pixel (c, r) of the rendered panorama has its centre at (c + 0.5, r + 0.5),
        // where the centroid counts it.
        EXPECT_NEAR(x, ex, 0.5) << "marker " << k;
        EXPECT_NEAR(y, ey, 0.5) << "marker " << k;
        // The full-size levelling kernel reads the marker's output pixel from the same
        // direction (within 0.15 degrees: its tables put an output row one row lower,
        // and it truncates to whole pixels).
        const int j = int(std::lround((dirs[k][0] / 360.0 + 0.5) * qp::kPanoWidth));
        const int r = int(std::lround((0.5 - dirs[k][1] / 180.0) * qp::kPanoHeight));
        const qp::SourcePixel src = qp::levelledSourcePixel(m, j, r);
        EXPECT_LT(angleBetween(double(src.column) / qp::kPanoWidth, double(src.row) / qp::kPanoHeight,
                               x / o.panoWidth, y / o.panoHeight),
                  0.15)
            << "marker " << k;
    }

    // The whole picture, levelled by resampling, against the truth.
    auto levelled = [&](const qp::Rotation3& rot) {
        std::vector<unsigned char> lv, tv;
        for (int r = 4; r < o.panoHeight - 4; ++r) // the poles resample badly at this size
            for (int col = 0; col < o.panoWidth; ++col) {
                double x, y, rgb[3];
                levelledSource(rot, ((col + 0.5) / o.panoWidth - 0.5) * 360.0,
                               (0.5 - (r + 0.5) / o.panoHeight) * 180.0, o.panoWidth, o.panoHeight, &x, &y);
                samplePanorama(turnedBare, x - 0.5, y - 0.5, rgb);
                const QRgb t = truth.pixel(col, r);
                const int tc[3] = {qRed(t), qGreen(t), qBlue(t)};
                for (int i = 0; i < 3; ++i) {
                    lv.push_back(static_cast<unsigned char>(std::lround(rgb[i])));
                    tv.push_back(static_cast<unsigned char>(tc[i]));
                }
            }
        return qptest::psnr(lv.data(), tv.data(), lv.size());
    };
    const double good = levelled(m);
    const double bad = levelled(qp::levellingRotation(found.a + 1.0f, found.b, found.c));
    EXPECT_GT(good, 31.0);
    EXPECT_LT(bad, good - 5.0);
    std::printf("record %s: levelled PSNR %.1f dB, one degree off %.1f dB\n", GetParam(), good, bad);
}

// b 10, a -5, c -181.34 (nearly level); b -50, a 40, c 0 (turned far, upside down).
INSTANTIATE_TEST_SUITE_P(Records, GyroRecord,
                         ::testing::Values("00,03,E8,FE,0C,B9,2A,00", "7f,ec,78,0f,a0,00,00,ff"));

} // namespace
