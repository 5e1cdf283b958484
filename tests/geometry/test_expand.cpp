// Expanding a lens's photo onto the panorama grid through its mapping table.
#include "geometry/Expand.h"
#include "geometry/LensModel.h"

#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr size_t kCells = static_cast<size_t>(qp::kTableWidth) * qp::kTableHeight;
constexpr size_t kPixels = static_cast<size_t>(qp::kPanoWidth) * qp::kPanoHeight;

// A 7 x 5 photo with padded rows; pixel (x, y) holds (10x + 1, 10y + 2, 77, 200),
// padding bytes hold 0xEE.
constexpr int kPhotoW = 7, kPhotoH = 5, kStride = kPhotoW * 4 + 8;

std::vector<unsigned char> paddedPhoto()
{
    std::vector<unsigned char> photo(static_cast<size_t>(kStride) * kPhotoH, 0xEE);
    for (int y = 0; y < kPhotoH; ++y)
        for (int x = 0; x < kPhotoW; ++x) {
            unsigned char* p = photo.data() + y * kStride + x * 4;
            p[0] = static_cast<unsigned char>(10 * x + 1);
            p[1] = static_cast<unsigned char>(10 * y + 2);
            p[2] = 77;
            p[3] = 200;
        }
    return photo;
}

// Normalised position of the centre of photo pixel (x, y).
float sxOf(int x) { return (x + 0.5f) / kPhotoW; }
float syOf(int y) { return 1.0f - (y + 0.5f) / kPhotoH; }

struct Buffers {
    std::vector<float> table = std::vector<float>(kCells * 2, -1.0f);
    std::vector<unsigned char> expanded = std::vector<unsigned char>(kPixels * 4, 0xAB);
    std::vector<unsigned char> mask = std::vector<unsigned char>(kPixels * 4, 0xAB);
    void set(int c, int r, float sx, float sy)
    {
        table[(static_cast<size_t>(r) * qp::kTableWidth + c) * 2] = sx;
        table[(static_cast<size_t>(r) * qp::kTableWidth + c) * 2 + 1] = sy;
    }
    const unsigned char* pixel(int x, int y) const { return expanded.data() + (static_cast<size_t>(y) * qp::kPanoWidth + x) * 4; }
    const unsigned char* maskAt(int x, int y) const { return mask.data() + (static_cast<size_t>(y) * qp::kPanoWidth + x) * 4; }
};

TEST(Expand, EdgesInterpolationAndCoverage)
{
    Buffers b;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // First cell alone; its neighbours are not seen.
    b.set(0, 0, sxOf(2), syOf(3));
    // Last cell; the cells left of and above it are not seen.
    b.set(3999, 1999, sxOf(4), syOf(1));
    b.set(100, 500, 1.0f, syOf(2));   // sx = 1
    b.set(300, 500, sxOf(3), 0.0f);   // sy = 0
    b.set(500, 500, sxOf(1), 1.0f);   // sy = 1
    b.set(700, 500, sxOf(1), syOf(2)); // two seen cells side by side
    b.set(701, 500, sxOf(5), syOf(2));
    b.set(900, 500, sxOf(0), syOf(0)); // a 2 x 2 block of seen cells
    b.set(901, 500, sxOf(6), syOf(0));
    b.set(900, 501, sxOf(0), syOf(4));
    b.set(901, 501, sxOf(6), syOf(4));
    b.set(1100, 500, 1.0f, 1.0f);      // pulled by its unseen neighbours to exactly 0: still seen
    b.set(1300, 500, sxOf(3), syOf(2)); // pulled below 0 by its neighbours: dropped
    b.set(1500, 500, nan, 0.5f);       // never read as a position
    b.set(1700, 500, 1.7f, syOf(2));   // beyond the photo: clamped to its last column

    const std::vector<unsigned char> photo = paddedPhoto();
    qp::expandPhoto(b.table.data(), photo.data(), kPhotoW, kPhotoH, kStride, b.expanded.data(), b.mask.data());

    struct Seen {
        int x, y, photoX, photoY;
    };
    const Seen seen[] = {
        {0, 0, 2, 3},
        {7998, 3998, 4, 1}, {7999, 3998, 4, 1}, {7998, 3999, 4, 1}, {7999, 3999, 4, 1},
        {200, 1000, 6, 2},
        {600, 1000, 3, 4},
        {1000, 1000, 1, 0},
        {1400, 1000, 1, 2}, {1401, 1000, 3, 2}, {1402, 1000, 5, 2},
        {1800, 1000, 0, 0}, {1801, 1000, 3, 0}, {1802, 1000, 6, 0},
        {1800, 1001, 0, 2}, {1801, 1001, 3, 2}, {1802, 1001, 6, 2},
        {1800, 1002, 0, 4}, {1801, 1002, 3, 4}, {1802, 1002, 6, 4},
        {2200, 1000, 6, 0}, {2199, 1000, 0, 4}, {2201, 1000, 0, 4}, {2200, 999, 0, 4}, {2200, 1001, 0, 4},
        {2600, 1000, 3, 2},
        {3400, 1000, 6, 2},
    };
    for (const Seen& s : seen) {
        SCOPED_TRACE(testing::Message() << "panorama pixel (" << s.x << ", " << s.y << ")");
        const unsigned char* want = photo.data() + s.photoY * kStride + s.photoX * 4;
        EXPECT_EQ(0, std::memcmp(b.pixel(s.x, s.y), want, 4))
            << int(b.pixel(s.x, s.y)[0]) << "," << int(b.pixel(s.x, s.y)[1]);
        EXPECT_EQ(0xFFFFFFFFu, *reinterpret_cast<const std::uint32_t*>(b.maskAt(s.x, s.y)));
    }

    // Everything else is an all-zero pixel in both buffers.
    size_t seenCount = 0, bad = 0;
    for (size_t i = 0; i < kPixels; ++i) {
        std::uint32_t m, e;
        std::memcpy(&m, b.mask.data() + 4 * i, 4);
        std::memcpy(&e, b.expanded.data() + 4 * i, 4);
        if (m == 0xFFFFFFFFu)
            ++seenCount;
        else if (m != 0 || e != 0)
            ++bad;
    }
    EXPECT_EQ(seenCount, sizeof(seen) / sizeof(seen[0]));
    EXPECT_EQ(bad, 0u);
}

TEST(Expand, UnusablePhotoLeavesEverythingUnseen)
{
    Buffers b;
    b.set(2000, 1000, 0.5f, 0.5f);
    const std::vector<unsigned char> photo = paddedPhoto();
    struct Case {
        const char* what;
        const unsigned char* data;
        int w, h, stride;
    };
    const Case cases[] = {
        {"no pixels", nullptr, kPhotoW, kPhotoH, kStride},
        {"zero width", photo.data(), 0, kPhotoH, kStride},
        {"rows shorter than the width", photo.data(), kPhotoW, kPhotoH, kPhotoW * 4 - 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::fill(b.mask.begin(), b.mask.end(), 0xAB);
        qp::expandPhoto(b.table.data(), k.data, k.w, k.h, k.stride, b.expanded.data(), b.mask.data());
        EXPECT_EQ(0, *b.maskAt(4000, 2000));
        EXPECT_EQ(0, *b.pixel(4000, 2000));
        EXPECT_EQ(0, *b.maskAt(0, 0));
    }
}

// ---- round trip through a synthetic fisheye photo ---------------------------

struct Dir {
    double x, y, z;
};
Dir rz(Dir v, double a) { return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a), v.z}; }
Dir rx(Dir v, double a) { return {v.x, v.y * std::cos(a) - v.z * std::sin(a), v.y * std::sin(a) + v.z * std::cos(a)}; }
Dir ry(Dir v, double a) { return {v.x * std::cos(a) - v.z * std::sin(a), v.y, v.x * std::sin(a) + v.z * std::cos(a)}; }

// A smooth colour pattern over the sphere (x right, y ahead, z up).
void pattern(const Dir& d, unsigned char bgr[3])
{
    bgr[0] = static_cast<unsigned char>(std::lround(128 + 90 * std::sin(3 * d.x + 1)));
    bgr[1] = static_cast<unsigned char>(std::lround(128 + 90 * std::sin(2 * d.y - 3 * d.z)));
    bgr[2] = static_cast<unsigned char>(std::lround(128 + 90 * std::cos(4 * d.z + d.x)));
}

TEST(Expand, SyntheticFisheyeComesBackAsThePattern)
{
    LensParameters p;
    p.yaw = 70;
    p.pitch = 15;
    p.roll = -8;
    p.fov = 200;
    p.radialA = 0.03f;
    p.radialB = -0.06f;
    p.radialC = 0.05f;
    p.shiftX = 6;
    p.shiftY = -4;
    p.cropLeft = 150;
    p.cropRight = 1050;
    p.cropTop = 50;
    p.cropBottom = 950;
    const int w = 1200, h = 1000;
    const double pi = M_PI;
    const double radius = (p.cropRight - p.cropLeft) / 2.0;
    const double cx = p.cropLeft + radius + p.shiftX;
    const double cyTop = p.cropBottom + p.shiftY - radius;
    const double lin = 1.0 - p.radialA - p.radialB - p.radialC;

    // Render the photo: each pixel centre back through the lens to a direction.
    QImage photo(w, h, QImage::Format_RGB32);
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(row));
        for (int col = 0; col < w; ++col) {
            const double dx = col + 0.5 - cx, dy = cyTop - (row + 0.5);
            const double r = std::hypot(dx, dy) / radius;
            double t = r; // solve r = a t^4 + b t^3 + c t^2 + lin t
            for (int it = 0; it < 30; ++it) {
                const double f = ((p.radialA * t + p.radialB) * t + p.radialC) * t * t + lin * t - r;
                const double df = ((4 * p.radialA * t + 3 * p.radialB) * t + 2 * p.radialC) * t + lin;
                t -= f / df;
            }
            const double theta = t * p.fov / 2.0 * pi / 180.0;
            if (theta > pi) {
                line[col] = qRgb(255, 0, 255);
                continue;
            }
            const double phi = std::atan2(dy, dx);
            Dir d{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
            d = rz(rx(ry(d, -p.roll * pi / 180), p.pitch * pi / 180), -p.yaw * pi / 180);
            unsigned char bgr[3];
            pattern(d, bgr);
            line[col] = qRgb(bgr[2], bgr[1], bgr[0]);
        }
    }

    std::vector<float> table(kCells * 2);
    qp::fillLensTable(p, qp::deriveLensAngles(p), qp::inverseSize(w), qp::inverseSize(h), table.data());
    std::vector<unsigned char> expanded(kPixels * 4), mask(kPixels * 4);
    qp::expandPhoto(table.data(), photo.constBits(), w, h, photo.bytesPerLine(), expanded.data(), mask.data());

    // Compare every seen pixel with the pattern at its direction; weigh the
    // seen area by solid angle.
    std::vector<unsigned char> got, want;
    double seenArea = 0, totalArea = 0;
    for (int i = 0; i < qp::kPanoHeight; ++i) {
        const double lat = (0.5 - i / 4000.0) * pi;
        totalArea += std::cos(lat) * qp::kPanoWidth;
        for (int j = 0; j < qp::kPanoWidth; ++j) {
            const size_t k = (static_cast<size_t>(i) * qp::kPanoWidth + j) * 4;
            if (mask[k] != 255)
                continue;
            seenArea += std::cos(lat);
            const double lon = (j / 8000.0 - 0.5) * 2 * pi;
            unsigned char bgr[3];
            pattern(Dir{std::sin(lon) * std::cos(lat), std::cos(lon) * std::cos(lat), std::sin(lat)}, bgr);
            got.insert(got.end(), expanded.begin() + k, expanded.begin() + k + 3);
            want.insert(want.end(), bgr, bgr + 3);
        }
    }
    ASSERT_FALSE(got.empty());
    const double quality = qptest::psnr(got.data(), want.data(), got.size());
    RecordProperty("psnr", std::to_string(quality));
    RecordProperty("seen", std::to_string(seenArea / totalArea));
    EXPECT_GT(quality, 38.0);
    // A 200-degree lens sees up to acos(-1/9) from its axis: (1 + 1/9) / 2 of the sphere.
    EXPECT_NEAR(seenArea / totalArea, (1.0 + 1.0 / 9.0) / 2.0, 0.005);
}

} // namespace
