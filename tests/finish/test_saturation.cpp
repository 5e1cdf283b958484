/*
 * Tests qp::adjustSaturation, which changes the saturation of four-byte pixels in place, and
 * qp::clampSaturationIncrement. Each test runs a small or random image through it and compares the
 * bytes with a per-pixel float reference or with fixed values. The tests cover grey, black,
 * out-of-range increments and empty input, and check that byte three is left alone.
 */
#include "finish/Saturation.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// The rule written out per pixel, divisions and all, as the reference.
void referencePixel(unsigned char* p, float increment)
{
    const float B = p[0], G = p[1], R = p[2];
    const float hi = std::max({B, G, R}), lo = std::min({B, G, R});
    const float delta = float((hi - lo) / 255.0);
    const float L = float((hi + lo) * 0.5 / 255.0);
    float S = 0.0f;
    // Grey pixels keep S at 0, which also avoids dividing by L when black gives L = 0.
    if (hi != lo)
        S = float(std::max(delta * 0.5 / (1.0 - L), delta * 0.5 / L));
    for (int c = 0; c < 3; ++c) {
        const double x = p[c];
        double value;
        if (increment > 0) {
            // Flooring alpha at S caps k at 1/S - 1; in the worked pixel S = 64/127 beats 0.5, so
            // k = 63/64.
            const float alpha = std::max(1.0f - increment, S);
            const float k = float(1.0 / alpha - 1.0);
            value = x + (x - 255.0 * L) * k;
        } else {
            // Negative increments blend each channel toward 255L; at -1 all three channels become
            // 255L.
            value = 255.0 * L + (x - 255.0 * L) * double(1.0f + increment);
        }
        // The value is truncated, not rounded; the reference never writes byte three.
        p[c] = static_cast<unsigned char>(static_cast<int>(float(value)));
    }
}

// Four bytes per pixel, each taking the low 8 bits of an mt19937 draw; a fixed seed makes the
// image repeatable.
std::vector<unsigned char> randomImage(int pixels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(size_t(pixels) * 4);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

TEST(Saturation, WorkedPixel)
{
    // In exact arithmetic this pixel gives 64 - 64 * 63/64 = 1, 128 and 192 + 63 = 255. Float L
    // and k with truncation turn the last two into 127 and 254.
    unsigned char p[4] = {64, 128, 192, 77};
    qp::adjustSaturation(p, 1, 1, 0.5f);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[2], 254);
    EXPECT_EQ(p[3], 77);
}

TEST(Saturation, MatchesThePerPixelRuleAndLeavesByteThree)
{
    const int width = 97, height = 61; // odd sizes, several row stripes
    for (float increment : {-1.0f, -0.6f, -0.0015f, 0.0015f, 0.3f, 0.5f, 0.9f, 0.999f}) {
        const auto original = randomImage(width * height, 5);
        auto image = original;
        qp::adjustSaturation(image.data(), width, height, increment);
        auto expected = original;
        for (int i = 0; i < width * height; ++i)
            referencePixel(&expected[size_t(i) * 4], increment);
        // Byte-exact equality, so any change in operation order or float width shows up here.
        ASSERT_TRUE(image == expected) << "increment " << increment;
    }
}

TEST(Saturation, GreyStaysGreyWithinOneUnit)
{
    std::vector<unsigned char> greys(256 * 4);
    for (int g = 0; g < 256; ++g)
        for (int c = 0; c < 4; ++c)
            greys[g * 4 + c] = static_cast<unsigned char>(g);
    for (float increment : {-1.0f, -0.5f, 0.25f, 0.5f, 0.9f, 0.999f, 1.0f, 3.0f}) {
        auto image = greys;
        qp::adjustSaturation(image.data(), 16, 16, increment);
        for (int g = 0; g < 256; ++g) {
            const unsigned char* p = &image[g * 4];
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "grey " << g << " at " << increment;
            // One unit is allowed because a float 255L just under g truncates down.
            ASSERT_LE(std::abs(int(p[0]) - g), 1) << "grey " << g << " at " << increment;
        }
    }
}

TEST(Saturation, MinusOneTurnsEveryPixelGrey)
{
    auto image = randomImage(4096, 9);
    const auto original = image;
    qp::adjustSaturation(image.data(), 64, 64, -1.0f);
    for (int i = 0; i < 4096; ++i) {
        const unsigned char* o = &original[size_t(i) * 4];
        // Integer division truncates here too, matching the cast in the reference.
        const int level = (std::max({o[0], o[1], o[2]}) + std::min({o[0], o[1], o[2]})) / 2;
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(image[size_t(i) * 4 + c], level) << "pixel " << i;
    }
}

TEST(Saturation, BlackStaysBlack)
{
    for (float increment : {-5.0f, -1.0f, -0.3f, 0.3f, 0.999f, 1.0f, 7.0f}) {
        unsigned char p[8] = {0, 0, 0, 255, 0, 0, 0, 3};
        qp::adjustSaturation(p, 2, 1, increment);
        for (int i : {0, 1, 2, 4, 5, 6})
            EXPECT_EQ(p[i], 0) << increment;
        EXPECT_EQ(p[3], 255);
        EXPECT_EQ(p[7], 3);
    }
}

TEST(Saturation, IncrementIsClampedToItsRange)
{
    struct Case {
        float in;
        float out;
        bool clamped;
    };
    const Case cases[] = {
        {0.0f, 0.0f, false},     {0.5f, 0.5f, false},   {0.999f, 0.999f, false}, {1.0f, 0.999f, true},
        {25.0f, 0.999f, true},   {-1.0f, -1.0f, false}, {-1.0001f, -1.0f, true},  {-40.0f, -1.0f, true},
        {std::numeric_limits<float>::infinity(), 0.999f, true},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected flag, so a call that never writes it fails.
        bool clamped = !c.clamped;
        EXPECT_EQ(qp::clampSaturationIncrement(c.in, &clamped), c.out) << c.in;
        EXPECT_EQ(clamped, c.clamped) << c.in;
    }
    // Out-of-range increments act as their clamped values and stay in range.
    const auto original = randomImage(1024, 3);
    for (const Case& c : cases) {
        // Only clamped inputs are compared, and NaN is left out.
        if (!c.clamped || std::isnan(c.in))
            continue;
        auto image = original, expected = original;
        qp::adjustSaturation(image.data(), 32, 32, c.in);
        qp::adjustSaturation(expected.data(), 32, 32, c.out);
        EXPECT_TRUE(image == expected) << c.in;
    }
}

TEST(Saturation, EmptyImagesAreLeftAlone)
{
    unsigned char p[4] = {1, 2, 3, 4};
    // Zero height, zero width and null data must each return without touching p.
    qp::adjustSaturation(p, 1, 0, 0.5f);
    qp::adjustSaturation(p, 0, 1, 0.5f);
    qp::adjustSaturation(nullptr, 1, 1, 0.5f);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[2], 3);
}

} // namespace
