#include "blend/PolarAlign.h"

#include "common/Texture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kSize = 1024;
constexpr float kPi = 3.14159265f;
const float kSeams[4] = {-kPi, -kPi / 2, 0.0f, kPi / 2};

qp::PolarAlignOptions fixtureOptions()
{
    qp::PolarAlignOptions o;
    o.poleRadius = 120;
    o.shiftRadius = 180;
    o.capRadius = 440;
    o.seamHalfWidth = 96;
    return o;
}

// A textured floor seen straight down: blurred noise, detail at every scale
// the flow uses.
cv::Mat floorTexture()
{
    return qptest::noiseTexture(kSize, 7, 1.6, 0.6, -120.0);
}

// Lens k's middle direction (halfway between its seams), as the kernel takes it.
cv::Point2f middle(int k)
{
    const float a = kSeams[k] + kPi / 4;
    return {std::cos(a), -std::sin(a)};
}

// Lens k's disc: the floor moved by shift[k] everywhere, and lens 1 also by
// `bump` pixels across seam 1 in a ring round radius 300 (something nearer
// the camera along that seam).
struct Fixture {
    cv::Mat floor = floorTexture();
    cv::Mat disc[4];
    cv::Point2f shift[4];
    Fixture(float amount, float bump)
    {
        const float c = kSize / 2.0f - 0.5f;
        const cv::Point2f n1(std::sin(kSeams[1]), std::cos(kSeams[1])); // across seam 1
        for (int k = 0; k < 4; ++k) {
            shift[k] = middle(k) * amount;
            cv::Mat mx(kSize, kSize, CV_32F), my(kSize, kSize, CV_32F);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const float r = std::hypot(float(x) - c, float(y) - c);
                    const float b = k == 1 ? bump * std::exp(-(r - 300.0f) * (r - 300.0f) / (2.0f * 60.0f * 60.0f)) : 0.0f;
                    mx.at<float>(y, x) = float(x) - shift[k].x - b * n1.x;
                    my.at<float>(y, x) = float(y) - shift[k].y - b * n1.y;
                }
            cv::remap(floor, disc[k], mx, my, cv::INTER_CUBIC, cv::BORDER_REFLECT);
        }
    }
    qp::PolarAlignment align()
    {
        unsigned char* const data[4] = {disc[0].data, disc[1].data, disc[2].data, disc[3].data};
        return qp::alignPolarDisc(data, kSize, kSeams, qp::Kernel::Cubic, fixtureOptions());
    }
};

// Offset of b against a in a 96-pixel window centred at p (phase correlation).
cv::Point2d offsetAt(const cv::Mat& a, const cv::Mat& b, cv::Point p)
{
    const cv::Rect box(p.x - 48, p.y - 48, 96, 96);
    cv::Mat ga, gb, window;
    cv::cvtColor(a(box), ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b(box), gb, cv::COLOR_BGR2GRAY);
    ga.convertTo(ga, CV_64F);
    gb.convertTo(gb, CV_64F);
    cv::createHanningWindow(window, ga.size(), CV_64F);
    return cv::phaseCorrelate(ga, gb, window);
}

// A point at radius r on seam k.
cv::Point onSeam(int k, float r)
{
    const float c = kSize / 2.0f;
    return {int(std::lround(c + r * std::cos(kSeams[k]))), int(std::lround(c - r * std::sin(kSeams[k])))};
}

TEST(PolarAlign, MeasuresEachLensShiftAtThePoleAndUndoesIt)
{
    Fixture f(8.0f, 0.0f);
    const qp::PolarAlignment result = f.align();
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(result.poleShift[k].x, f.shift[k].x, 0.5) << "lens " << k;
        EXPECT_NEAR(result.poleShift[k].y, f.shift[k].y, 0.5) << "lens " << k;
    }
    // Near the pole every lens now shows the floor where the common view has it.
    for (int k = 0; k < 4; ++k)
        for (const cv::Point p : {onSeam(k, 90.0f), onSeam((k + 1) % 4, 90.0f)}) {
            const cv::Point2d d = offsetAt(f.floor, f.disc[k], p);
            EXPECT_LT(std::hypot(d.x, d.y), 0.5) << "lens " << k << " at " << p;
        }
}

TEST(PolarAlign, BothLensesOfASeamMeetWhereOneSawSomethingNearer)
{
    for (const float bump : {3.0f, -5.0f}) {
        Fixture f(6.0f, bump);
        const cv::Point p = onSeam(1, 300.0f);
        const cv::Point2d before = offsetAt(f.disc[0], f.disc[1], p);
        f.align();
        const cv::Point2d after = offsetAt(f.disc[0], f.disc[1], p);
        EXPECT_GT(std::hypot(before.x, before.y), std::fabs(bump)) << bump;
        EXPECT_LT(std::hypot(after.x, after.y), 0.5) << bump;
        // The undisturbed seams stay matched too.
        const cv::Point2d other = offsetAt(f.disc[2], f.disc[3], onSeam(3, 300.0f));
        EXPECT_LT(std::hypot(other.x, other.y), 0.5) << bump;
    }
}

TEST(PolarAlign, LeavesTheBandAsItWasAndFadesOutWithoutAStep)
{
    Fixture f(8.0f, 3.0f);
    cv::Mat original[4];
    for (int k = 0; k < 4; ++k)
        original[k] = f.disc[k].clone();
    f.align();
    const float c = kSize / 2.0f - 0.5f, cap = float(fixtureOptions().capRadius);
    for (int k = 0; k < 4; ++k) {
        // Beyond the cap, where the band's own alignment holds: untouched.
        int changed = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (std::hypot(float(x) - c, float(y) - c) > cap + 2.0f &&
                    f.disc[k].at<cv::Vec3b>(y, x) != original[k].at<cv::Vec3b>(y, x))
                    ++changed;
        EXPECT_EQ(changed, 0) << "lens " << k;
        // Across the boundary the warp has all but faded: no step there.
        const cv::Point2d d = offsetAt(original[k], f.disc[k], onSeam(k, cap - 10.0f));
        EXPECT_LT(std::hypot(d.x, d.y), 0.5) << "lens " << k;
    }
}

// A ceiling that is not flat: the centre view of a textured plane whose
// distance changes with the radius (a recess round the pole), and each lens's
// view of it from a little out along the lens's middle direction, which moves
// the plane by amount(r) in a look-up (gnomonic) view.
struct Ceiling {
    cv::Mat floor = floorTexture();
    cv::Mat centreView;
    cv::Mat disc[4];
    static float amount(float r)
    {
        const float t = std::min(1.0f, std::max(0.0f, (r - 150.0f) / 200.0f));
        return 8.0f + 4.0f * t * t * (3.0f - 2.0f * t);
    }
    Ceiling()
    {
        const float c = kSize / 2.0f - 0.5f, perPixel = kPi / 4000.0f; // 2000 pixels from pole to equator
        cv::Mat mx[5], my[5];
        for (auto& m : mx)
            m.create(kSize, kSize, CV_32F);
        for (auto& m : my)
            m.create(kSize, kSize, CV_32F);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float dx = float(x) - c, dy = float(y) - c, r = std::max(1e-3f, std::hypot(dx, dy));
                const float g = std::tan(r * perPixel) / perPixel / r; // disc to gnomonic, pole pixels
                for (int k = 0; k < 5; ++k) {
                    const cv::Point2f s = k < 4 ? middle(k) * amount(r) : cv::Point2f();
                    mx[k].at<float>(y, x) = c + dx * g - s.x;
                    my[k].at<float>(y, x) = c + dy * g - s.y;
                }
            }
        for (int k = 0; k < 4; ++k)
            cv::remap(floor, disc[k], mx[k], my[k], cv::INTER_CUBIC, cv::BORDER_REFLECT);
        cv::remap(floor, centreView, mx[4], my[4], cv::INTER_CUBIC, cv::BORDER_REFLECT);
    }
};

TEST(PolarAlign, BetweenItsSeamsALensIsSeenFromTheCentreWhereTheCeilingIsFurther)
{
    Ceiling f;
    qp::PolarAlignOptions o = fixtureOptions();
    o.shiftRadius = 400;
    o.capRadius = 470;
    const float c = kSize / 2.0f;
    // Halfway between a lens's seams at radius 300, where the ceiling moves
    // each lens half as much again as at the pole and no neighbour overlaps.
    const auto inside = [&](int k) {
        const float a = kSeams[k] + kPi / 4;
        return cv::Point(int(std::lround(c + 300.0f * std::cos(a))), int(std::lround(c - 300.0f * std::sin(a))));
    };
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d d = offsetAt(f.centreView, f.disc[k], inside(k));
        EXPECT_GT(std::hypot(d.x, d.y), 10.0) << "lens " << k;
    }
    unsigned char* const data[4] = {f.disc[0].data, f.disc[1].data, f.disc[2].data, f.disc[3].data};
    const qp::PolarAlignment result = qp::alignPolarDisc(data, kSize, kSeams, qp::Kernel::Cubic, o);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(std::hypot(result.poleShift[k].x, result.poleShift[k].y), 8.0, 0.5) << "lens " << k;
        const cv::Point2d d = offsetAt(f.centreView, f.disc[k], inside(k));
        EXPECT_LT(std::hypot(d.x, d.y), 0.5) << "lens " << k;
        // And on its seams, where it meets its neighbours.
        for (const cv::Point p : {onSeam(k, 300.0f), onSeam((k + 1) % 4, 300.0f)}) {
            const cv::Point2d s = offsetAt(f.centreView, f.disc[k], p);
            EXPECT_LT(std::hypot(s.x, s.y), 0.5) << "lens " << k << " at " << p;
        }
    }
}

} // namespace
