/*
 * Checks that the exposure estimate recovers per-lens, per-channel gains and a radial fall-off,
 * and that applying an exposure divides pixels by them. renderGrids draws block means of a smooth
 * analytic scene as four ideal 200-degree fisheyes, 90 degrees apart, would see it, each with
 * chosen gains and fall-off. estimateExposure must then find the gains relative to their
 * per-channel geometric mean, and the fall-off for r from 0.5 to 1. Further tests cover
 * switched-off or fixed parts, grids with nothing seen, applyExposure on seen and unseen pixels,
 * and radialGrid on a real lens table.
 */
#include "blend/Exposure.h"
#include "geometry/LensModel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kYaw[4] = {-135.0, -45.0, 45.0, 135.0};

struct Rig {
    // gain[lens][channel] multiplies the scene for that lens and channel.
    double gain[4][3];
    qp::Vignetting fallOff;
    double outlierShare = 0.0; // blocks replaced by something only one lens sees
};

// Block grids of four ideal fisheyes (200 degrees, equidistant, 90 degrees
// apart) looking at a smooth scene, each with its own gains and fall-off.
void renderGrids(const Rig& rig, cv::Mat means[4], cv::Mat radial[4])
{
    // A fixed seed makes the outlier blocks and their values the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int k = 0; k < 4; ++k) {
        // Zero alpha marks a block as unseen, and blocks left at zero stay unseen. Radial starts
        // as NaN and is set for every block.
        means[k] = cv::Mat(qp::kExposureGridHeight, qp::kExposureGridWidth, CV_8UC4, cv::Scalar::all(0));
        radial[k] = cv::Mat(qp::kExposureGridHeight, qp::kExposureGridWidth, CV_32F, cv::Scalar(NAN));
    }
    for (int b = 0; b < qp::kExposureGridHeight; ++b) {
        // Latitude runs from +90 degrees at the top row to -90, and longitude from -180 to 180,
        // both taken at block centres.
        const double lat = (0.5 - (b + 0.5) / qp::kExposureGridHeight) * kPi;
        for (int a = 0; a < qp::kExposureGridWidth; ++a) {
            const double lon = ((a + 0.5) / qp::kExposureGridWidth - 0.5) * 2.0 * kPi;
            double scene[3];
            for (int c = 0; c < 3; ++c)
                scene[c] = 110.0 + 45.0 * std::sin(3.0 * lon + c) * std::cos(2.0 * lat) + 25.0 * std::cos(5.0 * lon + 3.0 * lat - c);
            const bool outlier = uniform(random) < rig.outlierShare;
            for (int k = 0; k < 4; ++k) {
                // Cosine of the angle between the block's direction and lens k's axis, which lies
                // on the equator at that lens's yaw.
                const double cosTheta = std::cos(lat) * std::cos(lon - kYaw[k] * kPi / 180.0);
                const double theta = std::acos(std::max(-1.0, std::min(1.0, cosTheta))) * 180.0 / kPi;
                // r is the angle over 100 degrees, so r = 1 at the edge of a 200-degree field.
                const double rho2 = (theta / 100.0) * (theta / 100.0);
                radial[k].at<float>(b, a) = float(rho2);
                // Blocks at 99 degrees or more stay unseen (alpha 0), though their radial value is
                // still written.
                if (theta >= 99.0)
                    continue;
                cv::Vec4b& p = means[k].at<cv::Vec4b>(b, a);
                for (int c = 0; c < 3; ++c) {
                    double v = scene[c] * rig.gain[k][c] * rig.fallOff.at(rho2);
                    // Only lenses 0 and 2 see the outlier, so the other two lenses disagree with
                    // them there.
                    if (outlier && k % 2 == 0)
                        v = 20.0 + 200.0 * uniform(random); // something near that lens k alone sees
                    p[c] = cv::saturate_cast<uchar>(v);
                }
                p[3] = 255;
            }
        }
    }
}

// Gains relative to their geometric mean per channel: the estimate fixes that mean.
double relativeGain(const Rig& rig, int lens, int channel)
{
    double logMean = 0.0;
    // For example, gains 1, 0.8, 1.15 and 0.9 multiply to 0.828, whose fourth root is about 0.954.
    // Lens 0's relative gain is then about 1.048.
    for (int k = 0; k < 4; ++k)
        logMean += std::log(rig.gain[k][channel]) / 4.0;
    return rig.gain[lens][channel] / std::exp(logMean);
}

constexpr Rig kGainsOnly = {{{1.0, 1.0, 1.0}, {0.8, 0.8, 0.8}, {1.15, 1.15, 1.15}, {0.9, 0.9, 0.9}}, {}, 0.0};

struct Case {
    const char* name;
    Rig rig;
    double gainTolerance;    // relative
    double fallOffTolerance; // relative, over r from 0.5 to 1
};

class ExposureEstimateTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExposureEstimateTest, RecoversGainsAndFallOff)
{
    const Case& test = GetParam();
    cv::Mat means[4], radial[4];
    renderGrids(test.rig, means, radial);
    const qp::ExposureEstimate e = qp::estimateExposure(means, radial, qp::ExposureOptions());
    // More than 1000 samples must be used, so the estimate rests on real overlap.
    ASSERT_GT(e.samples, 1000);
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(e.lens[k].gain[c] / relativeGain(test.rig, k, c), 1.0, test.gainTolerance)
                << "lens " << k << " channel " << c;
        // The fall-off is compared only from r = 0.5 outward, where lenses overlap.
        for (double r = 0.5; r <= 1.0; r += 0.05)
            EXPECT_NEAR(e.lens[k].vignetting.at(r * r) / test.rig.fallOff.at(r * r), 1.0, test.fallOffTolerance)
                << "lens " << k << " r " << r;
    }
    // The remaining median mismatch after correction must be below 0.01.
    EXPECT_LT(e.medianAfter, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Rigs, ExposureEstimateTest,
    ::testing::Values(
        Case{"Gains", kGainsOnly, 0.01, 0.01},
        Case{"WhiteBalance", {{{1.0, 1.0, 1.1}, {0.85, 0.8, 0.75}, {1.15, 1.2, 1.1}, {0.9, 0.95, 0.9}}, {}, 0.0}, 0.01, 0.01},
        Case{"FallOff", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {-0.35, 0.0, 0.0}, 0.0}, 0.01, 0.015},
        Case{"FallOffAndGains", {{{1.0, 1.0, 1.0}, {0.8, 0.8, 0.8}, {1.15, 1.15, 1.15}, {0.9, 0.9, 0.9}}, {-0.35, 0.0, 0.0}, 0.0},
             0.01, 0.015},
        Case{"SteepFallOff", {{{1, 1, 1}, {1.1, 1.1, 1.1}, {1, 1, 1}, {0.9, 0.9, 0.9}}, {-0.1, -0.3, 0.0}, 0.0}, 0.01, 0.02},
        Case{"MovingThingsInTenPercent",
             {{{1.0, 1.0, 1.0}, {0.8, 0.8, 0.8}, {1.15, 1.15, 1.15}, {0.9, 0.9, 0.9}}, {-0.35, 0.0, 0.0}, 0.1}, 0.01, 0.02}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ExposureEstimate, WhatIsSwitchedOffStaysNeutralOrFixed)
{
    Rig rig = kGainsOnly;
    rig.fallOff = {-0.35, 0.0, 0.0};
    cv::Mat means[4], radial[4];
    renderGrids(rig, means, radial);

    qp::ExposureOptions noGains;
    // With gains off, every gain must be exactly 1.0, even though the rig's lenses differ.
    noGains.gains = false;
    qp::ExposureEstimate e = qp::estimateExposure(means, radial, noGains);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(e.lens[k].gain[c], 1.0);

    qp::ExposureOptions noFallOff;
    noFallOff.vignetting = false;
    e = qp::estimateExposure(means, radial, noFallOff);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(e.lens[k].vignetting.k1, 0.0);
        EXPECT_EQ(e.lens[k].vignetting.k2, 0.0);
        EXPECT_EQ(e.lens[k].vignetting.k3, 0.0);
    }

    qp::ExposureOptions fixed;
    // With fixed fall-off, k1 is exactly the given -0.35, and the gains must still come out within
    // 0.5%.
    fixed.fixedVignetting = true;
    for (auto& v : fixed.fixed)
        v = rig.fallOff;
    e = qp::estimateExposure(means, radial, fixed);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(e.lens[k].vignetting.k1, -0.35);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(e.lens[k].gain[c] / relativeGain(rig, k, c), 1.0, 0.005);
    }

    qp::ExposureOptions nothing;
    nothing.gains = false;
    nothing.vignetting = false;
    // With nothing to estimate, no samples are taken.
    e = qp::estimateExposure(means, radial, nothing);
    EXPECT_EQ(e.samples, 0);
}

TEST(ExposureEstimate, TooLittleOverlapChangesNothing)
{
    cv::Mat means[4], radial[4];
    for (int k = 0; k < 4; ++k) {
        means[k] = cv::Mat(qp::kExposureGridHeight, qp::kExposureGridWidth, CV_8UC4, cv::Scalar::all(0));
        // Every block has alpha 0, so no lens sees anything. The gains must stay at 1.0.
        radial[k] = cv::Mat(qp::kExposureGridHeight, qp::kExposureGridWidth, CV_32F, cv::Scalar(0.5f));
    }
    const qp::ExposureEstimate e = qp::estimateExposure(means, radial, qp::ExposureOptions());
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(e.lens[k].gain[0], 1.0);
}

TEST(ExposureApply, DividesByGainAndFallOffWhereSeen)
{
    std::vector<unsigned char> expanded(size_t(qp::kPanoWidth) * qp::kPanoHeight * 4, 0);
    cv::Mat radial(qp::kExposureGridHeight, qp::kExposureGridWidth, CV_32F);
    for (int b = 0; b < radial.rows; ++b)
        for (int a = 0; a < radial.cols; ++a)
            radial.at<float>(b, a) = float(a) / float(radial.cols); // r^2 grows to the right
    // Left half seen at 100, right half unseen.
    for (int y = 0; y < qp::kPanoHeight; ++y)
        for (int x = 0; x < qp::kPanoWidth / 2; ++x)
            for (int c = 0; c < 4; ++c)
                expanded[(size_t(y) * qp::kPanoWidth + x) * 4 + c] = c == 3 ? 255 : 100;
    qp::LensExposure exposure;
    exposure.gain[0] = 0.5;
    exposure.gain[1] = 1.0;
    exposure.gain[2] = 2.0;
    exposure.vignetting = {-0.4, 0.0, 0.0};
    qp::applyExposure(expanded.data(), radial, exposure);
    for (int x : {0, 4, 1003, 2500, 3995}) {
        // Expected r squared is read between block centres, clamped at 0 on the left. At x = 0
        // this gives v = 1, so the channels are 200, 100 and 50. Channel 0 is capped at 255 where
        // 100 / (0.5 v) would exceed it.
        const double rho2 = ((x + 0.5) / qp::kExposureBlock - 0.5) / qp::kExposureGridWidth;
        const double v = 1.0 - 0.4 * std::max(0.0, rho2);
        const unsigned char* p = &expanded[(size_t(1234) * qp::kPanoWidth + x) * 4];
        EXPECT_NEAR(p[0], std::min(255.0, 100.0 / (0.5 * v)), 1.0) << x;
        EXPECT_NEAR(p[1], 100.0 / v, 1.0) << x;
        EXPECT_NEAR(p[2], 100.0 / (2.0 * v), 1.0) << x;
        EXPECT_EQ(p[3], 255);
    }
    const unsigned char* unseen = &expanded[(size_t(100) * qp::kPanoWidth + 6000) * 4];
    // The unseen right half, alpha included, must stay all zero.
    EXPECT_EQ(unseen[0] | unseen[1] | unseen[2] | unseen[3], 0);
}

TEST(ExposureApply, NeutralExposureChangesNothing)
{
    std::vector<unsigned char> expanded(size_t(qp::kPanoWidth) * qp::kPanoHeight * 4);
    for (size_t i = 0; i < expanded.size(); ++i)
        expanded[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    const std::vector<unsigned char> before = expanded;
    const cv::Mat radial(qp::kExposureGridHeight, qp::kExposureGridWidth, CV_32F, cv::Scalar(0.7f));
    // A default-constructed LensExposure must leave every byte unchanged.
    qp::applyExposure(expanded.data(), radial, qp::LensExposure());
    EXPECT_TRUE(expanded == before);
}

TEST(ExposureGrid, RadialPositionOfARealLens)
{
    // A 200-degree equidistant fisheye straight ahead at yaw 0 (panorama
    // centre): its axis has r = 0, directions 90 degrees off have r = 0.9.
    LensParameters lens;
    lens.yaw = 0.0f;
    lens.fov = 200.0f;
    lens.cropLeft = 576;
    lens.cropRight = 576 + 3456;
    lens.cropTop = 0;
    lens.cropBottom = 3456;
    std::vector<float> table(size_t(qp::kTableWidth) * qp::kTableHeight * 2);
    // The table holds two floats per entry, for kTableWidth by kTableHeight entries.
    qp::fillCentredLensTable(lens, qp::deriveLensAngles(lens), table.data());
    const cv::Mat grid = qp::radialGrid(table.data(), lens);
    // The equator row and the middle column are where the yaw-0 lens points, so r there must be 0.
    const int equator = qp::kExposureGridHeight / 2;
    const int centre = qp::kExposureGridWidth / 2;
    EXPECT_NEAR(grid.at<float>(equator, centre), 0.0, 1e-3);
    // 90 degrees to either side along the equator, and straight up.
    EXPECT_NEAR(std::sqrt(grid.at<float>(equator, centre + qp::kExposureGridWidth / 4)), 0.9, 0.01);
    EXPECT_NEAR(std::sqrt(grid.at<float>(equator, centre - qp::kExposureGridWidth / 4)), 0.9, 0.01);
    EXPECT_NEAR(std::sqrt(grid.at<float>(0, centre)), 0.9, 0.01);
}

} // namespace
