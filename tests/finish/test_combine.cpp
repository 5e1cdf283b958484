/*
 * Tests for three panorama operations. One mirrors each row of a 4-byte-per-pixel panorama. One
 * computes per-row blend weights for a horizontal band. One merges a 3-byte-per-pixel band into
 * the panorama's middle rows. The weight is the panorama's share of a blended byte and the band
 * supplies the rest. Byte 3 of each panorama pixel is left alone. BandFixture runs the merge once
 * in SetUp on a narrow panorama with the real row counts, and its tests then compare the result
 * with an untouched copy.
 */
#include "finish/Combine.h"
#include "support/LensParameters.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Fills n bytes from a seeded Mersenne Twister, keeping the low byte of each draw, so every run of
// a test sees the same data.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

TEST(Mirror, SwapsWholePixelsAcrossEveryRow)
{
    // Width 1 checks a row whose only pixel stays put, and 5 an odd row whose middle pixel stays
    // put.
    for (int width : {1, 2, 5, 8}) {
        const int height = 3;
        // The seed changes with the width so each size gets its own data.
        const auto original = randomBytes(size_t(width) * height * 4, 7u + width);
        auto pixels = original;
        qp::mirrorPanoramaRows(pixels.data(), width, height);
        for (int r = 0; r < height; ++r)
            for (int j = 0; j < width; ++j)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(pixels[(size_t(r) * width + j) * 4 + c],
                              original[(size_t(r) * width + (width - 1 - j)) * 4 + c])
                        << "width " << width << " row " << r << " col " << j;
    }
}

TEST(Mirror, FullPanoramaTwiceIsTheIdentity)
{
    // 8000 x 4000 pixels of 4 bytes is 128,000,000 bytes; the calls below pass kPanoWidth and
    // kPanoHeight, so this size assumes those are 8000 and 4000.
    const size_t bytes = size_t(8000) * 4000 * 4;
    std::vector<unsigned char> pano(bytes);
    // Takes bits 24 to 31 of a multiplied index, so neighbouring bytes differ and a misplaced byte
    // shows in the final comparison.
    for (size_t i = 0; i < bytes; ++i)
        pano[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    const auto original = pano;
    qp::mirrorPanoramaRows(pano.data(), qp::kPanoWidth, qp::kPanoHeight);
    EXPECT_EQ(pano[4 * 7999], original[0]);                       // row 0: first <-> last
    // Row 3999 starts at 3999 * 32000 bytes; pixel 3999 trades with pixel 8000 - 1 - 3999 = 4000,
    // and byte 3 moves with the rest of the pixel.
    EXPECT_EQ(pano[size_t(3999) * 32000 + 4 * 3999 + 3], original[size_t(3999) * 32000 + 4 * 4000 + 3]);
    qp::mirrorPanoramaRows(pano.data(), qp::kPanoWidth, qp::kPanoHeight);
    EXPECT_TRUE(pano == original);
}

TEST(BandWeight, RampsFromTheBandCentre)
{
    // A 1600-row band here leaves 1200 rows above it and 4000 - 2800 = 1200 below.
    EXPECT_EQ(qp::bandTopRow(4000, 1600), 1200);
    // The weight is 0 at the band centre, where the band alone shows, and 1 at its first row,
    // where the panorama alone shows.
    EXPECT_EQ(qp::bandRowWeight(800, 1600), 0.0f);
    EXPECT_EQ(qp::bandRowWeight(0, 1600), 1.0f);
    // Panorama rows 1841..2159 come from the band alone, 1840 and 2160 do not.
    for (int t = 641; t <= 959; ++t)
        ASSERT_EQ(qp::bandRowWeight(t, 1600), 0.0f) << t;
    EXPECT_GT(qp::bandRowWeight(639, 1600), 0.0f);
    EXPECT_GT(qp::bandRowWeight(961, 1600), 0.0f);
    // The asserted values 1 at t = 0, 0.375 at t = 400 and 0.9984375 = 639 / 640 at t = 1599 all
    // lie on (|t - 800| - 160) / 640.
    EXPECT_NEAR(qp::bandRowWeight(1599, 1600), 0.9984375, 1e-6);
    EXPECT_NEAR(qp::bandRowWeight(400, 1600), 0.375, 1e-6);
}

TEST(BandWeight, SharpFadeIsLinearOverTheEdgeRowsOnly)
{
    const struct {
        int t;
        float weight;
    } cases[] = {{0, 1.0f}, {1, 127.0f / 128.0f}, {64, 0.5f}, {127, 1.0f / 128.0f}, {128, 0.0f},
                 {800, 0.0f}, {1471, 0.0f}, {1472, 1.0f / 128.0f}, {1599, 1.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(qp::bandRowWeight(c.t, 1600, 128), c.weight) << c.t;
    for (int t = 0; t < 1600; ++t)
        ASSERT_EQ(qp::bandRowWeight(t, 1600, 0), 0.0f) << t; // no fade: the band alone
}

TEST(BandWeight, SharpMergeTakesTheBandWholeBetweenItsFades)
{
    const int width = 8, height = 40, bandHeight = 20, fade = 4;
    // Panorama bytes are 200 and band bytes 100, so a weight w shows as 100 + 100 * w, truncated:
    // w = 0.5 gives 150.
    std::vector<unsigned char> pano(size_t(width) * height * 4, 200), band(size_t(width) * bandHeight * 3, 100);
    qp::mergeBandRows(pano.data(), width, height, band.data(), bandHeight, fade);
    const int top = qp::bandTopRow(height, bandHeight);
    for (int r = 0; r < height; ++r) {
        const int t = r - top;
        const unsigned char* p = &pano[size_t(r) * width * 4];
        const int expected = t < 0 || t >= bandHeight ? 200 : int(100 + 100 * qp::bandRowWeight(t, bandHeight, fade));
        EXPECT_EQ(p[0], expected) << r;
        EXPECT_EQ(p[3], 200) << r; // byte 3 untouched
    }
}

// A narrow panorama keeps the row geometry of the real one at a fraction of the cost.
struct BandFixture : ::testing::Test {
    // Same height and band height as the full panorama, so the band spans rows 1200 to 2799 as in
    // the real one.
    static constexpr int width = 24;
    static constexpr int height = 4000;
    static constexpr int bandHeight = 1600;
    std::vector<unsigned char> original = randomBytes(size_t(width) * height * 4, 11);
    // The band has 3 bytes per pixel, the panorama 4.
    std::vector<unsigned char> band = randomBytes(size_t(width) * bandHeight * 3, 12);
    std::vector<unsigned char> pano = original;

    // No fade argument is passed, so every test of this fixture checks the default ramp.
    void SetUp() override { qp::mergeBandRows(pano.data(), width, height, band.data(), bandHeight); }

    unsigned char panoAt(const std::vector<unsigned char>& p, int row, int col, int c) const
    {
        return p[(size_t(row) * width + col) * 4 + c];
    }
    unsigned char bandAt(int t, int col, int c) const { return band[(size_t(t) * width + col) * 3 + c]; }
};

TEST_F(BandFixture, CentreRowIsTheBandAndFirstRowTheSpherePath)
{
    for (int j = 0; j < width; ++j)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(panoAt(pano, 2000, j, c), bandAt(800, j, c));
            // Row 1200 is band row 0, where the weight is 1, so the panorama keeps its own colour.
            EXPECT_EQ(panoAt(pano, 1200, j, c), panoAt(original, 1200, j, c));
        }
}

TEST_F(BandFixture, RowsOutsideTheBandAndAlphaAreUntouched)
{
    for (int r = 0; r < height; ++r) {
        const bool inBand = r >= 1200 && r < 2800;
        for (int j = 0; j < width; ++j) {
            ASSERT_EQ(panoAt(pano, r, j, 3), panoAt(original, r, j, 3));
            if (!inBand)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(panoAt(pano, r, j, c), panoAt(original, r, j, c)) << r;
        }
    }
}

TEST_F(BandFixture, BlendedRowsFollowTheWeight)
{
    // band * (1 - a) in double, pano * a in float, sum truncated.
    for (int t : {1, 400, 639, 640, 1000, 1599}) {
        const float a = qp::bandRowWeight(t, bandHeight);
        for (int j = 0; j < width; ++j)
            for (int c = 0; c < 3; ++c) {
                const double expected = double(bandAt(t, j, c)) * (1.0f - a)
                                        + double(float(panoAt(original, 1200 + t, j, c)) * a);
                ASSERT_EQ(panoAt(pano, 1200 + t, j, c), static_cast<int>(expected)) << "band row " << t;
            }
    }
}

} // namespace
