// Lens model and mapping tables: where each lens sees a direction.
#include "geometry/LensModel.h"

#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 4608;
constexpr int kH = 3456;

// A centred circle of radius 1700 that fits inside a full-size photo.
LensParameters centredLens(float fov = 200.0f)
{
    LensParameters p;
    p.fov = fov;
    p.radialA = 0.02f;
    p.radialB = -0.05f;
    p.radialC = 0.04f;
    p.cropLeft = 604;
    p.cropRight = 4004;
    p.cropTop = 28;
    p.cropBottom = 3428;
    return p;
}

// Table column / row of a direction given in degrees.
int columnOf(double lonDeg) { return static_cast<int>(std::lround((lonDeg / 360.0 + 0.5) * qp::kTableWidth)); }
int rowOf(double latDeg) { return static_cast<int>(std::lround((0.5 - latDeg / 180.0) * qp::kTableHeight)); }

// One table row, filled through the row-range entry.
std::vector<float> tableRow(const LensParameters& p, int row)
{
    std::vector<float> table(static_cast<size_t>(qp::kTableWidth) * qp::kTableHeight * 2, -7.0f);
    qp::fillLensTable(p, qp::deriveLensAngles(p), qp::inverseSize(kW), qp::inverseSize(kH), table.data(), row,
                      row + 1);
    const float* r = table.data() + static_cast<size_t>(row) * qp::kTableWidth * 2;
    return std::vector<float>(r, r + qp::kTableWidth * 2);
}

TEST(LensModel, OpticalAxisMapsToTheCircleCentre)
{
    struct Case {
        float yaw, pitch, roll, shiftX, shiftY;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0}, {90, 0, 0, 12.5f, -7.0f}, {-135, 20, 0, 0, 0}, {45, -30, 17, -20, 33}, {170, 60, -80, 3, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "yaw " << k.yaw << " pitch " << k.pitch << " roll " << k.roll);
        LensParameters p = centredLens();
        p.yaw = k.yaw;
        p.pitch = k.pitch;
        p.roll = k.roll;
        p.shiftX = k.shiftX;
        p.shiftY = k.shiftY;
        // A lens with yaw a and pitch b looks at longitude a, latitude b.
        const float u = static_cast<float>(0.5 + k.yaw / 360.0);
        const float v = static_cast<float>(0.5 + k.pitch / 180.0);
        const qp::CellProjection cell =
            qp::mapCell(p, qp::deriveLensAngles(p), qp::inverseSize(kW), qp::inverseSize(kH), u, v);
        const float radius = (p.cropRight - p.cropLeft) * 0.5f;
        EXPECT_NEAR(cell.sx, (p.cropLeft + radius + p.shiftX) / kW, 2e-5);
        EXPECT_NEAR(cell.sy, 1.0 - (p.cropBottom - radius + p.shiftY) / kH, 2e-5);
        EXPECT_NEAR(cell.cosTheta, 1.0f, 1e-5);
    }
}

TEST(LensModel, ZeroAnglesLookAtColumn2000Row1000)
{
    const LensParameters p = centredLens();
    std::vector<float> table(static_cast<size_t>(qp::kTableWidth) * qp::kTableHeight * 2);
    qp::fillLensTable(p, qp::LensAngles{0, 0, 0, qp::deriveLensAngles(p).fovScale}, qp::inverseSize(kW),
                      qp::inverseSize(kH), table.data(), 0, qp::kTableHeight);

    auto cell = [&](int c, int r) { return table.data() + (static_cast<size_t>(r) * qp::kTableWidth + c) * 2; };
    EXPECT_NEAR(cell(2000, 1000)[0], 0.5f, 1e-6);
    EXPECT_NEAR(cell(2000, 1000)[1], 0.5f, 1e-6);
    // Right of the axis is right in the photo, above it is up (sy grows upwards).
    EXPECT_GT(cell(2100, 1000)[0], 0.52f);
    EXPECT_NEAR(cell(2100, 1000)[1], 0.5f, 1e-6);
    EXPECT_GT(cell(2000, 900)[1], 0.52f);
    EXPECT_NEAR(cell(2000, 900)[0], 0.5f, 1e-6);
    // Straight behind a 200-degree lens nothing is seen.
    EXPECT_EQ(cell(0, 1000)[0], -1.0f);
    EXPECT_EQ(cell(0, 1000)[1], -1.0f);

    // The worker fills exactly what the kernel fills.
    std::vector<float> direct(table.size());
    qp::fillLensTable(p, qp::deriveLensAngles(p), qp::inverseSize(kW), qp::inverseSize(kH), direct.data());
    EXPECT_EQ(0, std::memcmp(direct.data(), table.data(), table.size() * sizeof(float)));
}

TEST(LensModel, ReachOfTheLensDependsOnFovLinearlyAndOnThePhoto)
{
    enum Expect { Seen, MinusOne, ComputedNegative };
    struct Case {
        const char* what;
        float fov;
        int cropLeft, cropRight;
        float shiftX;
        double lonDeg;
        Expect expect;
    };
    const Case cases[] = {
        // fov 180: the limit is cosTheta 0, i.e. 90 degrees off axis.
        {"fov 180 inside", 180, 604, 4004, 0, 89.1, Seen},
        {"fov 180 beyond 90", 180, 604, 4004, 0, 91.8, MinusOne},
        // fov 200: limit -1/9, about 96.4 degrees (not the 100 of a cosine limit).
        {"fov 200 past 90", 200, 604, 4004, 0, 91.8, Seen},
        {"fov 200 inside limit", 200, 604, 4004, 0, 95.4, Seen},
        {"fov 200 beyond limit", 200, 604, 4004, 0, 97.2, MinusOne},
        // fov 210: limit -1/6, about 99.6 degrees.
        {"fov 210 inside limit", 210, 604, 4004, 0, 99.0, Seen},
        {"fov 210 beyond limit", 210, 604, 4004, 0, 100.8, MinusOne},
        // A circle larger than the photo: seen direction, point right of the photo.
        {"seen but outside the photo", 200, -1000, 5608, 0, 81.0, MinusOne},
        // Far off to the left the computed (negative) pair is kept.
        {"far outside keeps its pair", 200, 604, 4004, -30000, 0.0, ComputedNegative},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LensParameters p = centredLens(k.fov);
        p.cropLeft = k.cropLeft;
        p.cropRight = k.cropRight;
        p.shiftX = k.shiftX;
        const int c = columnOf(k.lonDeg);
        const std::vector<float> row = tableRow(p, rowOf(0));
        const float sx = row[2 * c], sy = row[2 * c + 1];
        const qp::CellProjection direct = qp::mapCell(p, qp::deriveLensAngles(p), qp::inverseSize(kW),
                                                      qp::inverseSize(kH), c / 4000.0f, 0.5f);
        switch (k.expect) {
        case Seen:
            EXPECT_GE(sx, 0.0f);
            EXPECT_LE(sx, 1.0f);
            EXPECT_NEAR(sy, 0.5f, 1e-5);
            EXPECT_NEAR(sx, direct.sx, 1e-6);
            break;
        case MinusOne:
            EXPECT_EQ(sx, -1.0f);
            EXPECT_EQ(sy, -1.0f);
            break;
        case ComputedNegative:
            EXPECT_LE(sx, -5.0f);
            EXPECT_NEAR(sx, direct.sx, 1e-6);
            EXPECT_NEAR(sy, direct.sy, 1e-6);
            break;
        }
        if (std::strcmp(k.what, "seen but outside the photo") == 0) {
            EXPECT_GT(direct.cosTheta, qp::validityLimit(k.fov));
            EXPECT_GT(direct.sx, 1.0f);
        }
    }
    EXPECT_FLOAT_EQ(qp::validityLimit(180), 0.0f);
    EXPECT_NEAR(qp::validityLimit(200), -0.1111111, 1e-6);
    EXPECT_NEAR(qp::validityLimit(210), -0.1666667, 1e-6);
}

TEST(LensModel, CropTopHasNoEffect)
{
    LensParameters a = centredLens();
    a.yaw = 37;
    a.pitch = -12;
    a.roll = 5;
    LensParameters b = a;
    b.cropTop = 900;
    const size_t n = static_cast<size_t>(qp::kTableWidth) * qp::kTableHeight * 2;
    std::vector<float> ta(n), tb(n);
    qp::fillLensTable(a, qp::deriveLensAngles(a), qp::inverseSize(kW), qp::inverseSize(kH), ta.data());
    qp::fillLensTable(b, qp::deriveLensAngles(b), qp::inverseSize(kW), qp::inverseSize(kH), tb.data());
    EXPECT_EQ(0, std::memcmp(ta.data(), tb.data(), n * sizeof(float)));
}

} // namespace
