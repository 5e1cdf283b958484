// Our dense flow against OpenCV's calcOpticalFlowFarneback with the same
// parameters, on textured pairs large enough for all pyramid levels, and
// recovery of a known sub-pixel shift.
#include "blend/Farneback.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace {

// Odd sizes so that the level sizes round and the resize ratios are not exactly 2.
constexpr int kWidth = 1037;
constexpr int kHeight = 1101;
// Differences from OpenCV's flow, px: float rounding in a different order
// (measured: mean about 3e-7, largest 1.5e-4 beside the flat block).
constexpr double kMean = 1e-5;
constexpr double kLargest = 1e-3;

// Smooth random shapes with fine grain, 8-bit grey.
cv::Mat texture(int seed)
{
    cv::RNG rng(seed);
    cv::Mat coarse(kHeight / 12 + 2, kWidth / 12 + 2, CV_8U);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::resize(coarse, smooth, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(kHeight, kWidth, CV_16S);
    rng.fill(grain, cv::RNG::UNIFORM, -20, 20);
    cv::Mat out;
    cv::add(smooth, grain, out, cv::noArray(), CV_8U);
    return out;
}

cv::Mat shifted(const cv::Mat& image, double dx, double dy)
{
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat out;
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

// A small rotation and zoom about the centre: the flow varies over the image.
cv::Mat rotated(const cv::Mat& image)
{
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.f, kHeight / 2.f), 0.6, 1.004);
    cv::Mat out;
    cv::warpAffine(image, out, m, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

struct Case {
    const char* name;
    cv::Mat prev, next;
};

std::vector<Case> cases()
{
    const cv::Mat base = texture(7);
    std::vector<Case> out;
    out.push_back({"shift (3.3, -1.7)", base, shifted(base, 3.3, -1.7)});
    out.push_back({"rotation and zoom", base, rotated(base)});
    // Both pictures flat grey in one block, as over sky or a wall.
    cv::Mat a = base.clone();
    cv::Mat b = shifted(base, -2.5, 0.75);
    a(cv::Rect(300, 350, 420, 380)).setTo(128);
    b(cv::Rect(300, 350, 420, 380)).setTo(128);
    out.push_back({"untextured block", a, b});
    return out;
}

TEST(Farneback, MatchesOpenCV)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        cv::Mat expected, actual;
        cv::calcOpticalFlowFarneback(c.prev, c.next, expected, 0.5, 5, 15, 5, 7, 1.2, 0);
        qp::farnebackFlow(c.prev, c.next, actual);
        ASSERT_EQ(actual.type(), CV_32FC2);
        ASSERT_EQ(actual.size(), expected.size());
        cv::Mat difference = cv::abs(actual - expected);
        const cv::Scalar mean = cv::mean(difference);
        double largest = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        EXPECT_LT(mean[0], kMean);
        EXPECT_LT(mean[1], kMean);
        EXPECT_LT(largest, kLargest);
    }
}

TEST(Farneback, RecoversSubPixelShift)
{
    const cv::Mat base = texture(3);
    const double dx = 1.25, dy = -0.5;
    cv::Mat flow;
    qp::farnebackFlow(base, shifted(base, dx, dy), flow);
    // Away from the edges, where the reflected border breaks the shift.
    const cv::Scalar mean = cv::mean(flow(cv::Rect(40, 40, kWidth - 80, kHeight - 80)));
    EXPECT_NEAR(mean[0], dx, 0.02);
    EXPECT_NEAR(mean[1], dy, 0.02);
}

} // namespace
