// Optical-flow alignment of one overlap: warp sampling rules, alignment of a
// known shift, the strip/panorama column mapping across the right edge, and
// what the step must leave alone.
#include "blend/Modify.h"

#include <gtest/gtest.h>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

TEST(Warp, SamplesByTruncationWithinTheStrip)
{
    const int width = 10;
    const int height = 8;
    // Every pixel names its own position: (row, column, 7).
    std::vector<unsigned char> right(width * height * 3), left(width * height * 3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            unsigned char* p = &right[(r * width + c) * 3];
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(c);
            p[2] = 7;
            std::copy(p, p + 3, &left[(r * width + c) * 3]);
        }
    struct Case {
        const char* name;
        float dx, dy;
        int x, y;
        int rightRow, rightColumn, leftRow, leftColumn;
    };
    const Case cases[] = {
        // x = 0 (t = 0): the right strip takes the whole flow, the left none.
        {"-0.6 truncates to 0", 0.6f, 0.0f, 0, 3, 3, 0, 3, 0},
        {"truncation, not rounding", 0.0f, -1.8f, 0, 2, 3, 0, 2, 0},
        // x = 5 (t = 0.5): half the flow each way; 7.7 -> 7, 2.3 -> 2.
        {"half way", -5.4f, 0.0f, 5, 4, 4, 7, 4, 2},
        // Far outside the strip: the nearest edge pixel of the strip.
        {"outside the strip", 100.0f, -100.0f, 2, 1, 7, 0, 0, 9},
        {"last row", 0.0f, 0.9f, 5, 7, 6, 5, 7, 5},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const cv::Mat flow(height, width, CV_32FC2, cv::Scalar(tc.dx, tc.dy));
        std::vector<unsigned char> rightOut(right.size()), leftOut(left.size());
        qp::warpOverlap(right.data(), left.data(), flow, width, height, rightOut.data(), leftOut.data());
        const unsigned char* r = &rightOut[(tc.y * width + tc.x) * 3];
        const unsigned char* l = &leftOut[(tc.y * width + tc.x) * 3];
        EXPECT_EQ(r[0], tc.rightRow);
        EXPECT_EQ(r[1], tc.rightColumn);
        EXPECT_EQ(l[0], tc.leftRow);
        EXPECT_EQ(l[1], tc.leftColumn);
    }
}

constexpr int kWidth = 600;
constexpr int kHeight = 400;
constexpr int kOverlapStart = 180;
constexpr int kOverlapWidth = 240;

// A smooth random texture; the left-hand lens sees it displaced by a shift
// that varies smoothly over the picture (2 to 6 columns, up to 1.5 rows).
struct Scene {
    std::vector<unsigned char> right, left;
};

Scene makeScene()
{
    cv::RNG rng(12345);
    cv::Mat noise(kHeight, kWidth, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat texture;
    cv::GaussianBlur(noise, texture, cv::Size(), 3.0, 3.0, cv::BORDER_REFLECT);
    cv::normalize(texture, texture, 20, 235, cv::NORM_MINMAX);
    cv::Mat mapX(kHeight, kWidth, CV_32F), mapY(kHeight, kWidth, CV_32F);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            mapX.at<float>(y, x) = x - static_cast<float>(4.0 + 2.0 * std::sin(2 * M_PI * y / kHeight));
            mapY.at<float>(y, x) = y - static_cast<float>(1.5 * std::cos(2 * M_PI * x / kWidth));
        }
    cv::Mat shifted;
    cv::remap(texture, shifted, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    Scene scene;
    const auto toBgra = [](const cv::Mat& grey, std::vector<unsigned char>& out, int alphaSeed) {
        out.resize(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const float v = grey.at<float>(y, x);
                unsigned char* p = &out[(static_cast<size_t>(y) * kWidth + x) * 4];
                p[0] = cv::saturate_cast<unsigned char>(v);
                p[1] = cv::saturate_cast<unsigned char>(255 - v);
                p[2] = cv::saturate_cast<unsigned char>(v * 0.5 + 60);
                p[3] = static_cast<unsigned char>((x * 7 + y * 3 + alphaSeed) % 251);
            }
    };
    toBgra(texture, scene.right, 1);
    toBgra(shifted, scene.left, 2);
    return scene;
}

// Rotates every row of a 4-byte image by `columns` to the right.
std::vector<unsigned char> roll(const std::vector<unsigned char>& image, int columns)
{
    std::vector<unsigned char> out(image.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            std::copy_n(&image[(static_cast<size_t>(y) * kWidth + x) * 4], 4,
                        &out[(static_cast<size_t>(y) * kWidth + (x + columns) % kWidth) * 4]);
    return out;
}

double overlapDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = kOverlapStart; x < kOverlapStart + kOverlapWidth; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4 + ch;
                sum += std::abs(int(a[at]) - int(b[at]));
            }
    return sum / (static_cast<double>(kHeight) * kOverlapWidth * 3);
}

void align(Scene& scene, const qp::OverlapGeometry& g, const qp::OverlapWarp& warp = qp::classicOverlapWarp())
{
    const size_t stripBytes = static_cast<size_t>(g.seamWidth) * kHeight * 3;
    std::vector<unsigned char> rightStrip(stripBytes), leftStrip(stripBytes), rightCopy(stripBytes),
        leftCopy(stripBytes);
    qp::alignOverlap(scene.right.data(), scene.left.data(), kWidth, kHeight, g, rightStrip.data(), leftStrip.data(),
                     rightCopy.data(), leftCopy.data(), warp);
}

qp::OverlapGeometry plainOverlap()
{
    qp::OverlapGeometry g;
    g.seamStart = kOverlapStart;
    g.seamWidth = g.firstRunWidth = kOverlapWidth;
    return g;
}

TEST(AlignOverlap, BringsShiftedStripsTogetherAndTouchesNothingElse)
{
    const Scene original = makeScene();
    Scene scene = original;
    align(scene, plainOverlap());

    const double before = overlapDifference(original.right, original.left);
    const double after = overlapDifference(scene.right, scene.left);
    std::printf("mean absolute difference in the overlap: before %.2f, after %.2f\n", before, after);
    EXPECT_GT(before, 10.0);
    EXPECT_LT(after, before * 0.25);

    // At the right-hand lens's coverage edge (strip column 0) the left-hand
    // lens keeps its own pixels exactly.
    for (int y = 0; y < kHeight; ++y) {
        const size_t first = (static_cast<size_t>(y) * kWidth + kOverlapStart) * 4;
        ASSERT_EQ(scene.left[first], original.left[first]);
    }

    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
            const bool inside = x >= kOverlapStart && x < kOverlapStart + kOverlapWidth;
            for (int ch = inside ? 3 : 0; ch < 4; ++ch) {
                ASSERT_EQ(scene.right[at + ch], original.right[at + ch]) << x << "," << y << " ch " << ch;
                ASSERT_EQ(scene.left[at + ch], original.left[at + ch]) << x << "," << y << " ch " << ch;
            }
        }
}

TEST(AlignOverlap, OverlapAcrossTheRightEdgeMapsColumnsLikeAPlainOne)
{
    Scene plain = makeScene();
    align(plain, plainOverlap());

    // The same scene rotated so that the overlap runs 500..599, then 0..139.
    const int shift = 320;
    const Scene original = makeScene();
    Scene wrapped{roll(original.right, shift), roll(original.left, shift)};
    qp::OverlapGeometry g;
    g.seamStart = kOverlapStart + shift;
    g.seamWidth = kOverlapWidth;
    g.firstRunWidth = kWidth - g.seamStart;
    g.secondRunWidth = kOverlapWidth - g.firstRunWidth;
    align(wrapped, g);
    EXPECT_TRUE(roll(plain.right, shift) == wrapped.right);
    EXPECT_TRUE(roll(plain.left, shift) == wrapped.left);
}

TEST(AlignOverlap, SkipsColumnsOfNeighbouringOverlaps)
{
    Scene plain = makeScene();
    align(plain, plainOverlap());

    const Scene original = makeScene();
    Scene scene = original;
    qp::OverlapGeometry g = plainOverlap();
    g.rightBusyStart = 380; // the next overlap starts inside this one (right-hand lens)
    g.rightBusyWidth = 100;
    g.leftBusyStart = 100; // the previous one ends inside it (left-hand lens)
    g.leftBusyWidth = 120;
    align(scene, g);
    for (int y = 0; y < kHeight; ++y)
        for (int x = kOverlapStart; x < kOverlapStart + kOverlapWidth; ++x) {
            const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
            const auto& rightWanted = x >= 380 ? original.right : plain.right;
            const auto& leftWanted = x < 220 ? original.left : plain.left;
            for (int ch = 0; ch < 4; ++ch) {
                ASSERT_EQ(scene.right[at + ch], rightWanted[at + ch]) << x << "," << y;
                ASSERT_EQ(scene.left[at + ch], leftWanted[at + ch]) << x << "," << y;
            }
        }
}

TEST(AlignOverlap, SharpWarpBringsShiftedStripsTogetherToo)
{
    const Scene original = makeScene();
    Scene scene = original;
    align(scene, plainOverlap(), qp::sharpOverlapWarp(qp::Kernel::Cubic, true, 0));
    const double before = overlapDifference(original.right, original.left);
    const double after = overlapDifference(scene.right, scene.left);
    EXPECT_LT(after, before * 0.25);
}

// A tapered warp leaves both strips untouched at their edges and moves them
// as the plain one does where the fade is over.
TEST(AlignOverlap, TaperedSharpWarpFadesTheFlowOutAtBothEdges)
{
    const int width = 200, height = 6, taper = 40;
    std::vector<unsigned char> right(width * height * 3), left(right.size());
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            for (int ch = 0; ch < 3; ++ch)
                right[(r * width + c) * 3 + ch] = left[(r * width + c) * 3 + ch] = static_cast<unsigned char>(c);
    const cv::Mat flow(height, width, CV_32FC2, cv::Scalar(8.0f, 0.0f));
    std::vector<unsigned char> plainRight(right.size()), plainLeft(right.size()), fadedRight(right.size()),
        fadedLeft(right.size());
    qp::warpOverlapSharp(right.data(), left.data(), flow, width, height, qp::Kernel::Cubic, plainRight.data(),
                         plainLeft.data());
    qp::warpOverlapSharp(right.data(), left.data(), flow, width, height, qp::Kernel::Cubic, fadedRight.data(),
                         fadedLeft.data(), taper);
    const int row = 3 * width * 3;
    for (int c : {0, width - 1}) { // the flow is all but gone at the edges
        EXPECT_NEAR(fadedRight[row + c * 3], c, 1) << c;
        EXPECT_NEAR(fadedLeft[row + c * 3], c, 1) << c;
    }
    for (int c = taper; c < width - taper; ++c) {
        ASSERT_EQ(fadedRight[row + c * 3], plainRight[row + c * 3]) << c;
        ASSERT_EQ(fadedLeft[row + c * 3], plainLeft[row + c * 3]) << c;
    }
    for (int c = 1; c < width; ++c) // and no step anywhere in between
        ASSERT_LE(std::abs(int(fadedRight[row + c * 3]) - int(fadedRight[row + (c - 1) * 3])), 2) << c;
}

TEST(AlignOverlap, ParallaxFreePairIsLeftWithinNoise)
{
    // Both lenses see the same texture, each with its own sensor noise: the
    // flow there is noise, and the warp must not move the picture. The
    // classic warp truncates: a flow of +0.1 pixel already takes the
    // neighbouring pixel, and aligned content comes out wavy.
    const Scene base = makeScene();
    cv::RNG rng(7);
    const auto noisy = [&rng](const std::vector<unsigned char>& image) {
        std::vector<unsigned char> out(image);
        for (size_t i = 0; i < out.size(); ++i)
            if (i % 4 != 3)
                out[i] = cv::saturate_cast<unsigned char>(out[i] + rng.gaussian(1.5));
        return out;
    };
    const Scene pair{noisy(base.right), noisy(base.right)};
    const auto moved = [&](const qp::OverlapWarp& warp) {
        Scene scene = pair;
        align(scene, plainOverlap(), warp);
        return (overlapDifference(scene.right, pair.right) + overlapDifference(scene.left, pair.left)) / 2;
    };
    const double sharp = moved(qp::sharpOverlapWarp(qp::Kernel::Cubic, true, 0));
    const double classic = moved(qp::classicOverlapWarp());
    RecordProperty("sharp_change", std::to_string(sharp));
    RecordProperty("classic_change", std::to_string(classic));
    // The two noisy copies differ by about 1.7 levels on average.
    EXPECT_LT(sharp, 0.6);
    EXPECT_GT(classic, 2.0 * sharp);
}

TEST(FlowConfidence, TrustsAFollowedShiftNotAMatchThatWasNeverThere)
{
    // Two 200 x 300 grey strips of the same texture, the left one shifted by
    // 4 pixels (parallax the flow can follow), except rows 100-200 where the
    // left strip shows something unrelated (seen by one lens only).
    cv::Mat texture(300, 240, CV_8U);
    cv::RNG rng(3);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(texture, texture, cv::Size(), 2.0);
    cv::normalize(texture, texture, 0, 255, cv::NORM_MINMAX);
    const cv::Mat right = texture(cv::Rect(20, 0, 200, 300)).clone();
    cv::Mat left = texture(cv::Rect(24, 0, 200, 300)).clone();
    cv::Mat unrelated(100, 200, CV_8U);
    rng.fill(unrelated, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(unrelated, unrelated, cv::Size(), 2.0);
    cv::normalize(unrelated, unrelated, 0, 255, cv::NORM_MINMAX);
    unrelated.copyTo(left(cv::Rect(0, 100, 200, 100)));

    // The true flow of the followed part, and what a flow finds where there
    // is nothing to find: something large and arbitrary.
    cv::Mat flow(300, 200, CV_32FC2, cv::Scalar(-4.0f, 0.0f));
    flow(cv::Rect(0, 100, 200, 100)).setTo(cv::Scalar(15.0f, -9.0f));
    const cv::Mat c = qp::flowConfidence(right, left, flow);
    ASSERT_EQ(c.type(), CV_32F);
    EXPECT_GT(cv::mean(c(cv::Rect(20, 10, 160, 60)))[0], 0.95);  // followed shift
    EXPECT_GT(cv::mean(c(cv::Rect(20, 230, 160, 60)))[0], 0.95);
    EXPECT_LT(cv::mean(c(cv::Rect(20, 120, 160, 60)))[0], 0.05); // no match
    // The same strips without a flow where the parallax is: not trusted either.
    const cv::Mat none = qp::flowConfidence(right, left, cv::Mat(300, 200, CV_32FC2, cv::Scalar(0.0f, 0.0f)));
    EXPECT_LT(cv::mean(none(cv::Rect(20, 10, 160, 60)))[0], 0.2);
}

TEST(AlignOverlap, EmptyOverlapDoesNothing)
{
    const Scene original = makeScene();
    Scene scene = original;
    qp::OverlapGeometry empty;
    qp::alignOverlap(scene.right.data(), scene.left.data(), kWidth, kHeight, empty, nullptr, nullptr, nullptr,
                     nullptr, qp::classicOverlapWarp());
    EXPECT_TRUE(scene.right == original.right);
    EXPECT_TRUE(scene.left == original.left);
}

} // namespace
