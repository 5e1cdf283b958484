/*
 * Tests for painting a patch over the nadir of a 4-byte-per-pixel equirectangular panorama. The
 * patch is either a plain colour parsed from "#rrggbb" text or an image. Its angular size is set
 * by sizeDegrees. The result is judged through lookDown, which resamples the panorama into a
 * 90-degree view straight down. There the patch should be a centred disc of the expected radius,
 * with images keeping their left and right. The last test checks which colour texts and sizes are
 * refused.
 */
#include "finish/NadirPatch.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 2000, kHeight = 1000, kView = 400;

// A 90-degree rectilinear view straight down (nearest samples), as a viewer
// shows it: longitude 0 up, 90 to the right.
cv::Mat lookDown(const std::vector<unsigned char>& pano)
{
    // The const_cast only satisfies the cv::Mat constructor; the view reads from eq and never
    // writes to it.
    const cv::Mat eq(kHeight, kWidth, CV_8UC4, const_cast<unsigned char*>(pano.data()));
    cv::Mat view(kView, kView, CV_8UC4);
    // A focal length of half the view width puts the view's edge 45 degrees from the nadir, a
    // 90-degree field.
    const double f = kView / 2.0;
    for (int j = 0; j < kView; ++j)
        for (int i = 0; i < kView; ++i) {
            const double x = i - kView / 2 + 0.5, y = j - kView / 2 + 0.5;
            // Measured from straight up in the view: a pixel above the centre has longitude 0, one
            // to its right 90 degrees.
            const double lon = std::atan2(x, -y);
            const double fromNadir = std::atan(std::hypot(x, y) / f);
            // Longitude 0 maps to the middle column 1000; the min keeps longitude pi off column
            // 2000.
            const int c = std::min(kWidth - 1, int((lon / (2 * kPi) + 0.5) * kWidth));
            // The view's centre reads the last row, and its edge, 45 degrees from the nadir, reads
            // row 750.
            const int r = std::min(kHeight - 1, int((1.0 - fromNadir / kPi) * kHeight));
            view.at<cv::Vec4b>(j, i) = eq.at<cv::Vec4b>(r, c);
        }
    return view;
}

TEST(NadirPatch, IsADiscOfTheRequestedSizeRoundTheNadirInALookDownView)
{
    for (const double degrees : {20.0, 40.0, 60.0}) {
        std::vector<unsigned char> pano(size_t(kWidth) * kHeight * 4, 0);
        qp::NadirPatch patch;
        ASSERT_TRUE(qp::parseNadirColour("#ff8000", &patch.image));
        patch.sizeDegrees = degrees;
        qp::applyNadirPatch(pano.data(), kWidth, kHeight, patch);
        const cv::Mat view = lookDown(pano);
        double area = 0, sx = 0, sy = 0;
        for (int j = 0; j < kView; ++j)
            for (int i = 0; i < kView; ++i)
                if (view.at<cv::Vec4b>(j, i)[2] > 127) { // red over half way: inside the feather's middle
                    area += 1;
                    sx += i + 0.5;
                    sy += j + 0.5;
                }
        // A disc reaching degrees / 2 from the nadir has radius f * tan(degrees / 2) in the view:
        // 40 degrees gives 200 * tan(20) = 72.8 pixels.
        const double expected = kView / 2.0 * std::tan(degrees * kPi / 360.0);
        ASSERT_GT(area, 0) << degrees;
        EXPECT_NEAR(sx / area, kView / 2.0, 1.0) << degrees;
        EXPECT_NEAR(sy / area, kView / 2.0, 1.0) << degrees;
        // The disc's radius, its edge feathered over the outer 8 %.
        EXPECT_NEAR(std::sqrt(area / kPi), 0.96 * expected, 0.02 * expected + 1.0) << degrees;
        // The middle is the patch colour itself.
        EXPECT_EQ(view.at<cv::Vec4b>(kView / 2, kView / 2)[2], 255);
    }
}

TEST(NadirPatch, AnImageKeepsItsOrientationAndTheRestOfThePanoramaIsUntouched)
{
    // Left half blue, right half green: in the look-down view the right of
    // the disc is green.
    qp::NadirPatch patch;
    // In BGR, Scalar(255, 0, 0) is blue; the rect then turns columns 32 to 63 green.
    patch.image = cv::Mat(64, 64, CV_8UC3, cv::Scalar(255, 0, 0));
    patch.image(cv::Rect(32, 0, 32, 64)).setTo(cv::Scalar(0, 255, 0));
    patch.sizeDegrees = 40.0;
    std::vector<unsigned char> pano(size_t(kWidth) * kHeight * 4, 77);
    qp::applyNadirPatch(pano.data(), kWidth, kHeight, patch);
    const cv::Mat view = lookDown(pano);
    EXPECT_GT(view.at<cv::Vec4b>(kView / 2, kView / 2 + 30)[1], 200);
    EXPECT_GT(view.at<cv::Vec4b>(kView / 2, kView / 2 - 30)[0], 200);
    // Rows above latitude -90 + 20 degrees stay as they were.
    const int lastUntouched = int(kHeight * (1.0 - 20.0 / 180.0)) - 2;
    for (int r = 0; r <= lastUntouched; r += 37)
        EXPECT_EQ(pano[size_t(r) * kWidth * 4 + 4 * 123], 77) << r;
}

TEST(NadirPatch, RefusesWhatIsNotAPatch)
{
    cv::Mat image;
    for (const char* text : {"#12345", "#12345g", "123456", "#1234567", ""})
        EXPECT_FALSE(qp::parseNadirColour(text, &image)) << text;
    // None of the five refusals writes to the output matrix, so it stays empty.
    EXPECT_TRUE(image.empty());
    ASSERT_TRUE(qp::parseNadirColour("#FF8000", &image));
    // The colour is stored in OpenCV's BGR order.
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0x80, 0xFF));
    // Both ends, 0 and 180, are refused, as is NaN.
    EXPECT_FALSE(qp::validNadirSize(0.0));
    EXPECT_FALSE(qp::validNadirSize(180.0));
    EXPECT_FALSE(qp::validNadirSize(std::nan("")));
    EXPECT_TRUE(qp::validNadirSize(30.0));
}

} // namespace
