// The look-around view's kernels: where a direction lands in the view, how a
// drag turns it, and the downscaled preview copy.
#include "ViewKernel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct Vec {
    double x, y, z;
};
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// World frame: x right, y up, z straight ahead (longitude 0, latitude 0).
Vec direction(double lonDeg, double latDeg)
{
    const double lon = lonDeg * kDeg, lat = latDeg * kDeg;
    return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// Where a direction should appear in a pinhole view, worked out with the
// camera's basis vectors (independently of the kernel's angle formulas).
bool project(const qpgui::ViewAngles& a, int w, int h, const Vec& d, double* px, double* py)
{
    const double yaw = a.yaw * kDeg, pitch = a.pitch * kDeg;
    const Vec forward{std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)};
    const Vec right{std::cos(yaw), 0.0, -std::sin(yaw)};
    const Vec up{-std::sin(pitch) * std::sin(yaw), std::cos(pitch), -std::sin(pitch) * std::cos(yaw)};
    const double depth = dot(d, forward);
    if (depth <= 0.0)
        return false;
    const double f = w * 0.5 / std::tan(a.hfov * kDeg * 0.5);
    *px = w * 0.5 + f * dot(d, right) / depth;
    *py = h * 0.5 - f * dot(d, up) / depth;
    return true;
}

// A dark panorama with one bright disc of `radiusDeg` around (lon, lat), drawn
// by angular distance so it is round on the sphere (also near poles and seam).
QImage markerPanorama(int W, int H, double lonDeg, double latDeg, double radiusDeg = 0.6)
{
    QImage pano(W, H, QImage::Format_RGB32);
    pano.fill(qRgb(20, 20, 20));
    const Vec m = direction(lonDeg, latDeg);
    const double cosR = std::cos(radiusDeg * kDeg);
    for (int r = 0; r < H; ++r) {
        const double lat = (0.5 - double(r) / H) * 180.0;
        // Skip rows far from the marker's latitude: cheap and exact enough.
        if (std::fabs(lat - latDeg) > radiusDeg + 1.0)
            continue;
        auto* row = reinterpret_cast<QRgb*>(pano.scanLine(r));
        for (int c = 0; c < W; ++c) {
            const double lon = (double(c) / W - 0.5) * 360.0;
            if (dot(direction(lon, lat), m) >= cosR)
                row[c] = qRgb(255, 255, 255);
        }
    }
    return pano;
}

// Brightness-weighted centre of the pixels above the background.
bool markerCentre(const QImage& view, double* cx, double* cy)
{
    double sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < view.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(view.constScanLine(y));
        for (int x = 0; x < view.width(); ++x) {
            const double wgt = qGreen(row[x]) - 20.0;
            if (wgt > 0.5) {
                sum += wgt;
                sx += wgt * x;
                sy += wgt * y;
            }
        }
    }
    if (sum <= 0)
        return false;
    *cx = sx / sum;
    *cy = sy / sum;
    return true;
}

QImage noisePanorama(int W, int H, unsigned seed)
{
    QImage pano(W, H, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int r = 0; r < H; ++r) {
        auto* row = reinterpret_cast<QRgb*>(pano.scanLine(r));
        for (int c = 0; c < W; ++c)
            row[c] = 0xff000000u | (rng() & 0xffffffu);
    }
    return pano;
}

constexpr int kW = 3600, kH = 1800; // 10 panorama pixels per degree
constexpr int kViewW = 400, kViewH = 300;

} // namespace

TEST(ViewKernel, StraightAheadShowsTheCentreColumnInTheMiddle)
{
    const QImage pano = noisePanorama(800, 400, 7);
    struct Case {
        double yaw, pitch;
        int column, row; // the panorama pixel the view's centre pixel must show exactly
    } cases[] = {
        {0, 0, 400, 200},
        {90, 0, 600, 200},
        {-90, 0, 200, 200},
        {-180, 0, 0, 200},
        {0, 45, 400, 100},
        {0, -90, 400, 399}, // straight down: the last row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
        const QImage view = qpgui::renderView(pano, QSize(kViewW, kViewH), {c.yaw, c.pitch, 90.0});
        ASSERT_EQ(view.size(), QSize(kViewW, kViewH));
        EXPECT_EQ(view.pixel(kViewW / 2, kViewH / 2) & 0xffffff, pano.pixel(c.column, c.row) & 0xffffff);
    }
}

TEST(ViewKernel, DirectionsLandWhereAPinholeCameraSeesThem)
{
    struct Case {
        double yaw, pitch, hfov, lon, lat;
    } cases[] = {
        {0, 0, 90, 0, 0},
        {0, 0, 90, 30, 0},     // right of centre: f * tan(30)
        {0, 0, 90, -25, 15},
        {0, 0, 60, 0, 20},     // above centre
        {179, 0, 90, -179, 0}, // across the 360-degree seam
        {-170, 10, 90, 165, -5},
        {-90, 45, 60, -100, 50},
        {30, 90, 90, 120, 75}, // looking straight up
        {0, -60, 100, 170, -80},
        {0, 0, 120, 50, -30},  // widest view, far off centre
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " fov " << c.hfov
                                        << " marker " << c.lon << "," << c.lat);
        const QImage pano = markerPanorama(kW, kH, c.lon, c.lat);
        const qpgui::ViewAngles angles{c.yaw, c.pitch, c.hfov};
        double ex = 0, ey = 0;
        ASSERT_TRUE(project(angles, kViewW, kViewH, direction(c.lon, c.lat), &ex, &ey));
        double gx = 0, gy = 0;
        ASSERT_TRUE(markerCentre(qpgui::renderView(pano, QSize(kViewW, kViewH), angles), &gx, &gy));
        EXPECT_NEAR(gx, ex, 0.5);
        EXPECT_NEAR(gy, ey, 0.5);
    }
}

TEST(ViewKernel, DragTurnsTheViewByFovPerViewWidth)
{
    struct Case {
        double yaw, pitch, hfov;
        int dx, dy, width;
        double yawAfter, pitchAfter;
    } cases[] = {
        {0, 0, 90, 0, 0, 400, 0, 0},
        {0, 0, 90, 40, 0, 400, -9, 0},       // right: the scene follows the mouse, the view turns left
        {0, 0, 90, -40, 0, 400, 9, 0},
        {0, 0, 90, 0, 40, 400, 0, 9},        // down: look up
        {0, 0, 60, 0, -100, 600, 0, -10},
        {170, 0, 90, -80, 0, 400, -172, 0},  // wraps across the seam
        {-179, 0, 90, 8, 0, 400, 179.2, 0},
        {0, 80, 90, 0, 100, 400, 0, 90},     // pitch stops at the zenith
        {0, -80, 90, 0, -100, 400, 0, -90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy << " from yaw " << c.yaw);
        const qpgui::ViewAngles a = qpgui::dragView({c.yaw, c.pitch, c.hfov}, c.dx, c.dy, c.width);
        EXPECT_NEAR(a.yaw, c.yawAfter, 1e-9);
        EXPECT_NEAR(a.pitch, c.pitchAfter, 1e-9);
        EXPECT_DOUBLE_EQ(a.hfov, c.hfov);
    }
}

TEST(ViewKernel, AfterADragTheViewCentreShowsTheTurnedDirection)
{
    // Start straight ahead, drag by N pixels: the direction at the view's centre
    // must then be N * hfov / width degrees away, shown by a marker placed there.
    const double hfov = 90.0;
    for (int dx : {0, 37, -120, 400, 1000}) {
        SCOPED_TRACE(testing::Message() << "dx " << dx);
        const qpgui::ViewAngles a = qpgui::dragView({0, 0, hfov}, dx, 0, kViewW);
        double lon = -dx * hfov / kViewW;
        lon = std::fmod(lon + 540.0, 360.0) - 180.0;
        const QImage pano = markerPanorama(kW, kH, lon, 0.0);
        double gx = 0, gy = 0;
        ASSERT_TRUE(markerCentre(qpgui::renderView(pano, QSize(kViewW, kViewH), a), &gx, &gy));
        EXPECT_NEAR(gx, kViewW / 2.0, 0.5);
        EXPECT_NEAR(gy, kViewH / 2.0, 0.5);
    }
}

TEST(ViewKernel, ZoomNarrowsAndWidensWithinBounds)
{
    EXPECT_NEAR(qpgui::zoomView({0, 0, 90}, 1).hfov, 81.0, 1e-9);
    EXPECT_NEAR(qpgui::zoomView({0, 0, 90}, -1).hfov, 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(qpgui::zoomView({0, 0, 25}, 10).hfov, qpgui::kMinFov);
    EXPECT_DOUBLE_EQ(qpgui::zoomView({0, 0, 110}, -10).hfov, qpgui::kMaxFov);
}

TEST(ViewKernel, EveryViewPixelIsWrittenForOddSizes)
{
    QImage pano(64, 32, QImage::Format_RGB32);
    pano.fill(qRgb(10, 200, 30));
    for (QSize size : {QSize(1, 1), QSize(333, 77), QSize(17, 401)}) {
        std::vector<std::uint32_t> view(size_t(size.width()) * size.height(), 0xdeadbeefu);
        qpgui::renderRectilinear(pano.constBits(), pano.width(), pano.height(), pano.bytesPerLine(),
                                 reinterpret_cast<unsigned char*>(view.data()), size.width(), size.height(),
                                 size.width() * 4, {12.0, -33.0, 75.0});
        for (std::uint32_t p : view)
            ASSERT_EQ(p, pano.pixel(0, 0)) << size.width() << "x" << size.height();
    }
}

TEST(ViewKernel, DownscaleAveragesBlocksAndDropsRemainders)
{
    // 9 x 5 four-byte pixels, each channel a function of the position; factor 2
    // gives 4 x 2 (the last column and row are dropped), all four channels averaged.
    const int w = 9, h = 5, stride = w * 4 + 8; // padded rows
    std::vector<unsigned char> src(size_t(stride) * h, 0);
    auto at = [&](int x, int y, int k) -> unsigned char& { return src[size_t(y) * stride + x * 4 + k]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            at(x, y, 0) = static_cast<unsigned char>(x * 20);
            at(x, y, 1) = static_cast<unsigned char>(y * 50);
            at(x, y, 2) = static_cast<unsigned char>((x * y * 37) % 256);
            at(x, y, 3) = static_cast<unsigned char>(255 - x);
        }
    std::vector<unsigned char> dst(4 * 2 * 4, 0);
    qpgui::downscaleBox(src.data(), w, h, stride, 2, dst.data(), 4 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 4; ++k) {
                const double mean = (at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) + at(2 * x, 2 * y + 1, k) +
                                     at(2 * x + 1, 2 * y + 1, k)) / 4.0;
                EXPECT_NEAR(dst[size_t(y) * 16 + x * 4 + k], mean, 0.5) << x << "," << y << " channel " << k;
            }
    EXPECT_EQ(qpgui::downscaled(QImage(9, 5, QImage::Format_RGB32), 2).size(), QSize(4, 2));
    EXPECT_EQ(qpgui::previewFactor(8000), 4);
    EXPECT_EQ(qpgui::previewFactor(2048), 1);
    EXPECT_EQ(qpgui::previewFactor(2049), 2);
}

TEST(ViewKernel, PreviewAndFullResolutionViewsAgree)
{
    // While dragging the view comes from the 4x smaller copy; it must show the
    // same scene as the full panorama (smooth content, so only detail differs).
    QImage pano(8000, 4000, QImage::Format_RGB32);
    std::vector<int> red(8000), blue(4000);
    for (int c = 0; c < 8000; ++c)
        red[c] = int(127.5 + 127.5 * std::sin(c * 2 * kPi / 8000 * 3));
    for (int r = 0; r < 4000; ++r)
        blue[r] = int(127.5 + 127.5 * std::cos(r * 2 * kPi / 4000 * 5));
    for (int r = 0; r < pano.height(); ++r) {
        auto* row = reinterpret_cast<QRgb*>(pano.scanLine(r));
        for (int c = 0; c < pano.width(); ++c)
            row[c] = qRgb(red[c], r * 255 / 3999, blue[r]);
    }
    const qpgui::ViewAngles a{40, 20, 80};
    const QImage full = qpgui::renderView(pano, QSize(320, 200), a);
    const QImage small = qpgui::renderView(qpgui::downscaled(pano, qpgui::previewFactor(8000)), QSize(320, 200), a);
    ASSERT_EQ(full.size(), small.size());
    int worst = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            const QRgb p = full.pixel(x, y), q = small.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    // Sampling the smaller copy puts each sample within a few full-size pixels.
    EXPECT_LE(worst, 4);
}
