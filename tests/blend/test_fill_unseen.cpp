#include "blend/FillUnseen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kW = 512, kH = 256;

// Four photos that see a smooth gradient, except where `hole` says no lens
// sees (alpha 0 and black in all four): the bottom rows (under a tripod) and
// a square in the middle (a gap a tight lens crop leaves).
struct Photos {
    std::vector<unsigned char> p[4];
    static bool hole(int x, int y) { return y >= kH - 24 || (x >= 200 && x < 260 && y >= 100 && y < 160); }
    static unsigned char value(int x, int y, int ch) { return static_cast<unsigned char>(40 + (x / 4 + y / 2 + 50 * ch) % 150); }
    Photos()
    {
        for (int k = 0; k < 4; ++k) {
            p[k].assign(size_t(kW) * kH * 4, 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    unsigned char* q = &p[k][(size_t(y) * kW + x) * 4];
                    // Lens k also misses a stripe the others see.
                    if (hole(x, y) || (x / 128 == k && y < 20))
                        continue;
                    for (int ch = 0; ch < 3; ++ch)
                        q[ch] = value(x, y, ch);
                    q[3] = 255;
                }
        }
    }
};

TEST(FillUnseen, NoBlackWhereNoLensSeesAndTheSeenPixelsKept)
{
    Photos photos;
    unsigned char* const images[4] = {photos.p[0].data(), photos.p[1].data(), photos.p[2].data(), photos.p[3].data()};
    qp::fillUnseenFromNeighbours(images, kW, kH);
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const unsigned char* q = &photos.p[k][(size_t(y) * kW + x) * 4];
                if (!Photos::hole(x, y)) {
                    // Seen by some lens: that colour, whichever lens it came from.
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(q[ch], Photos::value(x, y, ch)) << k << " " << x << " " << y;
                    continue;
                }
                ASSERT_EQ(q[3], 0); // still unseen for the blend's purposes
                // Filled from round about: within the gradient's range, not black.
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_GE(q[ch], 30) << k << " " << x << " " << y << " " << ch;
                    ASSERT_LE(q[ch], 200) << k << " " << x << " " << y << " " << ch;
                }
            }
    // Smooth: next to the square hole's edge the fill is close to the seen colour.
    const unsigned char* inside = &photos.p[0][(size_t(130) * kW + 201) * 4];
    EXPECT_LT(std::abs(int(inside[0]) - int(Photos::value(199, 130, 0))), 24);
}

} // namespace
