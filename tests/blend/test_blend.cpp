// Multi-band blends: the shared pyramid, and partition of unity of the band
// regions and the disc wedges (four identical pictures blend back to the
// picture, seams and disc centre included).
#include "blend/MiddleBlend.h"
#include "blend/Pyramid.h"
#include "blend/Seams.h"

#include <gtest/gtest.h>
#include <array>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// Random detail on top of smooth structure, 3 channels of bytes.
cv::Mat texture(int width, int height, int seed)
{
    // A fixed seed gives the same picture for a seed on every run. The coarse random grid is a
    // sixteenth of the size plus two cells, and cubic upscaling turns it into the smooth structure
    // the fine detail is added to.
    cv::RNG rng(seed);
    cv::Mat coarse(height / 16 + 2, width / 16 + 2, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::resize(coarse, smooth, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat fine(height, width, CV_8UC3);
    rng.fill(fine, cv::RNG::UNIFORM, -40, 40);
    cv::Mat out;
    cv::add(smooth, fine, out, cv::noArray(), CV_8UC3); // saturates at 0 and 255
    return out;
}

int maxDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double worst = 0;
    // minMaxLoc needs one channel, so the reshape lays the three channels side by side and the
    // largest difference of any byte in any channel is found.
    cv::minMaxLoc(d.reshape(1), nullptr, &worst);
    return static_cast<int>(worst);
}

TEST(Pyramid, BandLevelSizesAndRoundTrip)
{
    cv::Mat image;
    texture(qp::kPanoWidth, qp::kBandHeight, 1).convertTo(image, CV_32FC3, 1.0 / 255);
    std::vector<cv::Mat> levels;
    cv::Mat residual;
    qp::buildLaplacianPyramid(image, qp::kBlendLevels, levels, residual);
    // The sizes take the band as 8000 by 1600, with each reduction rounding up. For example, 125
    // gives 63, 25 gives 13, and 63 by 13 gives the 32 by 7 residual.
    const cv::Size sizes[] = {{8000, 1600}, {4000, 800}, {2000, 400}, {1000, 200}, {500, 100},
                              {250, 50},    {125, 25},   {63, 13},    {32, 7}};
    ASSERT_EQ(levels.size(), 8u);
    for (int l = 0; l < 8; ++l)
        EXPECT_EQ(levels[l].size(), sizes[l]) << l;
    EXPECT_EQ(residual.size(), sizes[8]);
    const cv::Mat back = qp::collapsePyramid(levels, residual);
    // Collapsing must give back the float picture, scaled to 0 to 1, within 1e-4.
    EXPECT_LT(cv::norm(back, image, cv::NORM_INF), 1e-4);
}

// Reference: the plain pyramid, each level multiplied by the mask reduced to
// its size.
void weightedReference(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::Mat>& levels, cv::Mat& residual)
{
    // Each pyrDown starts from the previous level's reduced mask, not from the full mask, so the
    // residual gets one reduction more than the last level.
    qp::buildLaplacianPyramid(image, qp::kBlendLevels, levels, residual);
    cv::Mat m = mask;
    const auto weigh = [&](cv::Mat& level) {
        if (m.size() != level.size()) {
            cv::Mat reduced;
            cv::pyrDown(m, reduced, level.size(), cv::BORDER_REFLECT_101);
            m = reduced;
        }
        cv::Mat w = m;
        // A one-channel mask is copied into three channels so it can multiply the three-channel
        // levels.
        if (m.channels() == 1)
            cv::merge(std::vector<cv::Mat>{m, m, m}, w);
        level = level.mul(w);
    };
    for (cv::Mat& level : levels)
        weigh(level);
    weigh(residual);
}

TEST(Pyramid, WeightedAndAccumulatedMatchWeighingThePlainPyramid)
{
    const int width = 301, height = 203; // odd sizes: every reduction rounds up
    cv::Mat a, b;
    texture(width, height, 3).convertTo(a, CV_32FC3, 1.0 / 255);
    texture(width, height, 4).convertTo(b, CV_32FC3, 1.0 / 255);
    cv::Mat ramp(height, width, CV_32FC1);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            ramp.at<float>(r, c) = c < width / 3 ? 1.f : c > 2 * width / 3 ? 0.f : 0.5f;
    cv::Mat colourMask;
    texture(width, height, 5).convertTo(colourMask, CV_32FC3, 1.0 / 255);
    // Runs once with the one-channel ramp (1, 0.5 and 0 over thirds of the width) and once with a
    // textured three-channel mask. The trace prints which one failed.
    for (const cv::Mat& mask : {ramp, colourMask}) {
        SCOPED_TRACE(mask.channels());
        std::vector<cv::Mat> refA, refB;
        cv::Mat refResidualA, refResidualB;
        weightedReference(a, mask, refA, refResidualA);
        // The weights 1 - mask complement the first image's, so the accumulated pyramid must equal
        // refA + refB level by level.
        weightedReference(b, 1.0 - mask, refB, refResidualB);

        std::vector<cv::Mat> sum;
        // A clone goes in, so whatever the call does to its image, a stays as the reference
        // weighed above.
        cv::Mat sumResidual, imageA = a.clone();
        qp::buildWeightedPyramid(imageA, mask, qp::kBlendLevels, sum, sumResidual);
        ASSERT_EQ(sum.size(), refA.size());
        for (size_t l = 0; l < sum.size(); ++l)
            EXPECT_EQ(cv::norm(sum[l], refA[l], cv::NORM_INF), 0.0) << l;
        EXPECT_EQ(cv::norm(sumResidual, refResidualA, cv::NORM_INF), 0.0);

        const cv::Mat bBefore = b.clone();
        qp::accumulateWeightedPyramid(b, 1.0 - mask, qp::kBlendLevels, sum, sumResidual);
        EXPECT_EQ(cv::norm(b, bBefore, cv::NORM_INF), 0.0); // the added image is only read
        for (size_t l = 0; l < sum.size(); ++l)
            EXPECT_EQ(cv::norm(sum[l], refA[l] + refB[l], cv::NORM_INF), 0.0) << l;
        EXPECT_EQ(cv::norm(sumResidual, refResidualA + refResidualB, cv::NORM_INF), 0.0);
    }
}

std::array<LensParameters, 4> lensesWithYaws(const std::array<float, 4>& yaws)
{
    // Only the yaw is set; every other lens field stays as value-initialisation leaves it.
    std::array<LensParameters, 4> lenses{};
    for (int k = 0; k < 4; ++k)
        lenses[k].yaw = yaws[k];
    return lenses;
}

// Four full-size expanded photos of which only the band rows are written.
struct Expanded {
    explicit Expanded(int bandHeight) : bandHeight(bandHeight)
    {
        for (int k = 0; k < 4; ++k) {
            // Each photo is a full panorama of 4-byte pixels. Only the band rows that setBand
            // writes are given values.
            photos[k].reset(new unsigned char[static_cast<size_t>(qp::kPanoWidth) * qp::kPanoHeight * 4]);
            pointers[k] = photos[k].get();
        }
    }
    void setBand(int k, const cv::Mat& band)
    {
        // The band starts at the row bandFirstRow gives for this height. Alpha is set to 255 on
        // every band pixel.
        const int first = qp::bandFirstRow(bandHeight);
        for (int r = 0; r < bandHeight; ++r)
            for (int c = 0; c < qp::kPanoWidth; ++c) {
                unsigned char* p = pointers[k] + (static_cast<size_t>(first + r) * qp::kPanoWidth + c) * 4;
                const cv::Vec3b v = band.at<cv::Vec3b>(r, c);
                p[0] = v[0];
                p[1] = v[1];
                p[2] = v[2];
                p[3] = 255;
            }
    }
    int bandHeight;
    std::unique_ptr<unsigned char[]> photos[4];
    unsigned char* pointers[4];
};

struct BandBuffers {
    explicit BandBuffers(int bandHeight)
        : result(bandHeight, qp::kPanoWidth, CV_8UC3)
    {
        for (int k = 0; k < 4; ++k) {
            // The images, masks and result are three bytes a pixel, band high and panorama wide.
            // middleBlend writes into them through the raw pointers.
            images[k].create(bandHeight, qp::kPanoWidth, CV_8UC3);
            masks[k].create(bandHeight, qp::kPanoWidth, CV_8UC3);
            imagePointers[k] = images[k].data;
            maskPointers[k] = masks[k].data;
        }
    }
    cv::Mat images[4], masks[4], result;
    unsigned char* imagePointers[4];
    unsigned char* maskPointers[4];
};

// The blend fed with floats the caller writes (4-byte pixels, weights
// made in place) gives every byte the byte-fed blend gives.
TEST(Pyramid, BlendFedWithFloatsMatchesTheByteBlend)
{
    const int width = 301, height = 123;
    cv::RNG rng(5);
    std::vector<unsigned char> bgra[4], bgr[4], masks[4];
    for (int k = 0; k < 4; ++k) {
        bgra[k].resize(size_t(width) * height * 4);
        // Random bytes fill all four channels. The byte-fed blend gets only the first three of
        // each pixel, copied into bgr.
        rng.fill(cv::Mat(1, int(bgra[k].size()), CV_8U, bgra[k].data()), cv::RNG::UNIFORM, 0, 256);
        bgr[k].resize(size_t(width) * height * 3);
        masks[k].assign(size_t(width) * height * 3, 0);
        for (size_t p = 0; p < size_t(width) * height; ++p) {
            std::copy(&bgra[k][4 * p], &bgra[k][4 * p] + 3, &bgr[k][3 * p]);
            const int column = int(p % size_t(width));
            // Column c goes to stripe c*4/301. Columns 0 to 75 go to lens 0 (75*4 = 300), 76 to
            // 150 to lens 1, 151 to 225 to lens 2, and 226 to 300 to lens 3.
            if (column * 4 / width == k) // four vertical stripes
                masks[k][3 * p] = masks[k][3 * p + 1] = masks[k][3 * p + 2] = 255;
        }
    }
    const unsigned char* const images[4] = {bgr[0].data(), bgr[1].data(), bgr[2].data(), bgr[3].data()};
    const unsigned char* const weights[4] = {masks[0].data(), masks[1].data(), masks[2].data(), masks[3].data()};
    std::vector<unsigned char> fromBytes(size_t(width) * height * 3), fromFloats(fromBytes.size());
    qp::BlendScratch scratch;
    qp::blendFourToBytes(images, weights, width, height, size_t(width) * 3, fromBytes.data(), size_t(width) * 3,
                         scratch);
    // Each lens is converted to float only when the blend asks for it. The weight lambda gives 1
    // and 0 on the same stripes where the byte masks hold 255 and 0.
    qp::blendFour([&](int k, cv::Mat& out) { qp::bgraToFloat(bgra[k].data(), width, height, size_t(width) * 4, out); },
                  [&](int k, cv::Mat& out) {
                      out.create(height, width, CV_32FC1);
                      for (int r = 0; r < height; ++r)
                          for (int c = 0; c < width; ++c)
                              out.at<float>(r, c) = c * 4 / width == k ? 1.0f : 0.0f;
                  },
                  width, height, fromFloats.data(), size_t(width) * 3, scratch);
    // The two outputs must match in every byte.
    EXPECT_TRUE(fromBytes == fromFloats);
}

TEST(MiddleBlend, IdenticalLensesBlendBackToThePicture)
{
    const int bandHeight = 64;
    const cv::Mat band = texture(qp::kPanoWidth, bandHeight, 2);
    Expanded expanded(bandHeight);
    // All four lenses get the same band, so any mix of them must give the band back.
    for (int k = 0; k < 4; ++k)
        expanded.setBand(k, band);
    // The sets differ in starting angle, sign, order and range, including yaws past 180 and below
    // 0, so seam placement is checked across wrap-around.
    const std::array<float, 4> yawSets[] = {{-135, -45, 45, 135}, {0, 90, 180, 270}, {10, 100, -170, -80},
                                            {190, 280, 10, 170}};
    for (const auto& yaws : yawSets) {
        SCOPED_TRACE(yaws[0]);
        const auto lenses = lensesWithYaws(yaws);
        BandBuffers buffers(bandHeight);
        qp::middleBlend(expanded.pointers, lenses.data(), bandHeight, buffers.imagePointers, buffers.maskPointers,
                        buffers.result.data);
        // The band handed back for lens 0 must equal the input byte for byte.
        EXPECT_EQ(maxDifference(buffers.images[0], band), 0);
        // One level of rounding is allowed in the blended result.
        EXPECT_LE(maxDifference(buffers.result, band), 1);
        // The masks: every pixel in exactly one.
        cv::Mat sum = cv::Mat::zeros(bandHeight, qp::kPanoWidth, CV_32SC3);
        for (const cv::Mat& m : buffers.masks)
            cv::add(sum, m, sum, cv::noArray(), CV_32SC3);
        // In every channel the masks must add up to exactly 255, so each pixel's full weight is
        // shared out with nothing missing or doubled.
        EXPECT_EQ(cv::countNonZero(sum.reshape(1) != 255), 0);
    }
}

TEST(MiddleBlend, EachRegionShowsItsLens)
{
    const int bandHeight = 32;
    // Each lens gets one flat colour, so the result at a pixel shows which lens was taken there.
    const cv::Vec3b colours[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {120, 120, 20}};
    Expanded expanded(bandHeight);
    for (int k = 0; k < 4; ++k)
        expanded.setBand(k, cv::Mat(bandHeight, qp::kPanoWidth, CV_8UC3, cv::Scalar(colours[k])));
    const auto lenses = lensesWithYaws({0, 90, 180, 270}); // lens 2's region wraps
    BandBuffers buffers(bandHeight);
    qp::middleBlend(expanded.pointers, lenses.data(), bandHeight, buffers.imagePointers, buffers.maskPointers,
                    buffers.result.data);
    // Region centres, far from the seams at 1000, 3000, 5000 and 7000.
    const int centres[4] = {4000, 6000, 0, 2000};
    for (int k = 0; k < 4; ++k) {
        const cv::Vec3b got = buffers.result.at<cv::Vec3b>(bandHeight / 2, centres[k]);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], colours[k][ch], 1) << "lens " << k;
    }
    // Across a seam the blend passes gradually from one lens to the next.
    const cv::Vec3b atSeam = buffers.result.at<cv::Vec3b>(bandHeight / 2, 5000);
    EXPECT_GT(atSeam[0], 60);
    EXPECT_GT(atSeam[1], 60);
}

} // namespace
