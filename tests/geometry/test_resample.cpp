// The sharp stitch's sampling: the kernels themselves, and a rendered edge
// through one lens that must land at its true sub-pixel position without
// steps, where the classic nearest expand is half a pixel off and stepped.
#include "geometry/Expand.h"
#include "geometry/LensModel.h"
#include "geometry/Resample.h"
#include "geometry/SampleKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 4-channel test image whose pixel (x, y) is (x * 10, y * 10, 200, 255): a
// ramp in both directions, reproduced exactly by both kernels.
cv::Mat ramp(int width, int height, int channels)
{
    cv::Mat image(height, width, CV_8UC(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = image.ptr<unsigned char>(y) + x * channels;
            p[0] = static_cast<unsigned char>(x * 10);
            p[1] = static_cast<unsigned char>(y * 10);
            p[2] = 200;
            if (channels == 4)
                p[3] = 255;
        }
    return image;
}

TEST(SampleImage, KernelsHitPixelsAndRampsExactly)
{
    struct Case {
        const char* name;
        qp::Kernel kernel;
        int channels;
        float x, y;
        int b, g;
    };
    const Case cases[] = {
        {"cubic on a pixel", qp::Kernel::Cubic, 4, 5.0f, 3.0f, 50, 30},
        {"linear on a pixel", qp::Kernel::Linear, 4, 5.0f, 3.0f, 50, 30},
        {"cubic between pixels", qp::Kernel::Cubic, 4, 5.3f, 3.5f, 53, 35},
        {"linear between pixels", qp::Kernel::Linear, 4, 5.3f, 3.5f, 53, 35},
        {"cubic, three channels", qp::Kernel::Cubic, 3, 7.8f, 2.5f, 78, 25},
        {"cubic at the first row", qp::Kernel::Cubic, 4, 4.5f, 0.0f, 45, 0},
        {"linear at the last column", qp::Kernel::Linear, 3, 11.0f, 6.0f, 110, 60},
        // Past an edge the nearest row or column repeats.
        {"beyond the last row", qp::Kernel::Cubic, 4, 3.0f, 9.5f, 30, 70},
        {"beyond the first column", qp::Kernel::Linear, 4, -3.0f, 2.0f, 0, 20},
    };
    for (const Case& c : cases) {
        const cv::Mat image = ramp(12, 8, c.channels);
        unsigned char out[4] = {1, 1, 1, 1};
        qp::sampleImage(image, &c.x, &c.y, 1, c.kernel, qp::ColumnBorder::Clamp, out, 4);
        EXPECT_EQ(out[0], c.b) << c.name;
        EXPECT_EQ(out[1], c.g) << c.name;
        EXPECT_EQ(out[2], 200) << c.name;
        EXPECT_EQ(out[3], 255) << c.name;
    }
}

TEST(SampleImage, WrapsColumnsRoundAndWritesNaNAsZero)
{
    // Column 0 is 0, the last column 110: halfway across the wrap is their mean.
    const cv::Mat image = ramp(12, 8, 4);
    const float xs[3] = {-0.5f, 11.5f, std::nanf("")};
    const float ys[3] = {2.0f, 2.0f, 2.0f};
    unsigned char out[12];
    qp::sampleImage(image, xs, ys, 3, qp::Kernel::Linear, qp::ColumnBorder::Wrap, out, 4);
    EXPECT_EQ(out[0], 55);
    EXPECT_EQ(out[4], 55);
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(out[11], 0);
    // Clamped instead, -0.5 is column 0 itself.
    qp::sampleImage(image, xs, ys, 1, qp::Kernel::Linear, qp::ColumnBorder::Clamp, out, 4);
    EXPECT_EQ(out[0], 0);
}

// Each spelling a user can give stands for one arithmetic and kernel, and
// reads back as itself; anything else is refused.
TEST(Resampling, EachSpellingIsOneArithmeticAndKernel)
{
    struct Case {
        const char* text;
        qp::Arithmetic arithmetic;
        qp::Kernel kernel; // the sharp arithmetic's only
    };
    const Case cases[] = {
        {"nearest", qp::Arithmetic::Classic, qp::Kernel::Cubic},
        {"linear", qp::Arithmetic::Sharp, qp::Kernel::Linear},
        {"cubic", qp::Arithmetic::Sharp, qp::Kernel::Cubic},
    };
    for (const Case& c : cases) {
        qp::Resampling spelling = qp::Resampling::Nearest;
        ASSERT_TRUE(qp::parseResampling(c.text, &spelling)) << c.text;
        const qp::ResamplingChoice choice = qp::resamplingChoice(spelling);
        EXPECT_EQ(choice.arithmetic, c.arithmetic) << c.text;
        if (c.arithmetic == qp::Arithmetic::Sharp)
            EXPECT_EQ(choice.kernel, c.kernel) << c.text;
        EXPECT_EQ(qp::resamplingSpelling(choice.arithmetic, choice.kernel), spelling) << c.text;
        EXPECT_STREQ(qp::resamplingName(spelling), c.text);
    }
    // The classic arithmetic reads back as nearest whatever kernel is left set.
    EXPECT_EQ(qp::resamplingSpelling(qp::Arithmetic::Classic, qp::Kernel::Linear), qp::Resampling::Nearest);
    qp::Resampling unchanged = qp::Resampling::Linear;
    for (const char* text : {"Cubic", "bilinear", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(qp::parseResampling(text, &unchanged));
    EXPECT_EQ(unchanged, qp::Resampling::Linear);
}

// The library picks its AVX2 loop where the processor has it; this file's
// copy of the loop is built for the baseline instruction set. Both must give
// every byte alike, on the edges, past them, wrapped and at NaN.
TEST(SampleImage, EveryInstructionSetGivesTheSameBytes)
{
    cv::RNG rng(7);
    for (int channels : {3, 4}) {
        cv::Mat image(37, 53, CV_8UC(channels));
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        // Half the positions anywhere, half well inside (whole runs of
        // them take the fast way).
        const int n = 20000;
        std::vector<float> xs(n), ys(n);
        for (int i = 0; i < n; ++i) {
            const bool anywhere = i < n / 2;
            xs[i] = anywhere ? rng.uniform(-6.0f, 60.0f) : rng.uniform(1.0f, 50.0f);
            ys[i] = anywhere ? rng.uniform(-6.0f, 44.0f) : rng.uniform(1.0f, 34.0f);
        }
        xs[5] = xs[n - 5] = std::numeric_limits<float>::quiet_NaN();
        ys[9] = ys[n - 9] = std::numeric_limits<float>::quiet_NaN();
        for (qp::Kernel kernel : {qp::Kernel::Linear, qp::Kernel::Cubic})
            for (qp::ColumnBorder border : {qp::ColumnBorder::Clamp, qp::ColumnBorder::Wrap})
                for (int outChannels : {3, 4}) {
                    std::vector<unsigned char> library(size_t(n) * outChannels), baseline(library.size());
                    qp::sampleImage(image, xs.data(), ys.data(), n, kernel, border, library.data(), outChannels);
                    if (kernel == qp::Kernel::Linear)
                        qp::sampleWith<2>(image, xs.data(), ys.data(), n, border, baseline.data(), outChannels);
                    else
                        qp::sampleWith<4>(image, xs.data(), ys.data(), n, border, baseline.data(), outChannels);
                    ASSERT_TRUE(library == baseline) << channels << " channels, kernel " << int(kernel);
                }
    }
}

// A lens looking straight ahead (yaw, pitch, roll 0): an equidistant
// 200-degree fisheye of radius 1728 in a 4608 x 3456 photo, as on the camera.
LensParameters cameraLens()
{
    LensParameters lens;
    lens.fov = 200.0f;
    lens.cropLeft = 576;
    lens.cropRight = 4032;
    lens.cropTop = 0;
    lens.cropBottom = 3456;
    return lens;
}

// Value of the scene in a direction (x right, y ahead, z up): 0 or 255.
using Scene = std::function<bool(double x, double y, double z)>;

// The photo of `scene` within `window` (the rest stays black), each pixel
// the mean of 4 x 4 rays (pixel i covers [i, i + 1)), inverting the
// equidistant model exactly.
cv::Mat renderPhoto(const LensParameters& lens, const Scene& scene, const cv::Rect& window)
{
    const int width = 4608, height = 3456;
    const double radius = (lens.cropRight - lens.cropLeft) / 2.0;
    const double cx = lens.cropLeft + radius, cy = lens.cropBottom - radius;
    const double halfFov = lens.fov / 2.0 * kPi / 180.0;
    cv::Mat photo(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    for (int j = window.y; j < window.y + window.height; ++j)
        for (int i = window.x; i < window.x + window.width; ++i) {
            int lit = 0;
            for (int s = 0; s < 16; ++s) {
                const double x = i + (s % 4 + 0.5) / 4 - cx, y = j + (s / 4 + 0.5) / 4 - cy;
                const double rho = std::sqrt(x * x + y * y);
                if (rho > radius)
                    continue;
                const double theta = rho / radius * halfFov, phi = std::atan2(-y, x);
                lit += scene(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            }
            const auto v = static_cast<unsigned char>(std::lround(lit * 255.0 / 16));
            unsigned char* p = photo.ptr<unsigned char>(j) + 4 * i;
            p[0] = p[1] = p[2] = v;
        }
    return photo;
}

// Expands panorama rows [r0, r1) of the photo, sharp or classic. Returns the
// blue channel of those rows, 8000 per row.
std::vector<unsigned char> expandRows(const LensParameters& lens, const cv::Mat& photo, bool sharp, int r0, int r1)
{
    const qp::LensAngles angles = qp::deriveLensAngles(lens);
    std::vector<float> table(size_t(qp::kTableWidth) * qp::kTableHeight * 2);
    std::vector<unsigned char> expanded(size_t(qp::kPanoWidth) * qp::kPanoHeight * 4);
    std::vector<unsigned char> mask(expanded.size());
    if (sharp) {
        qp::fillCentredLensTable(lens, angles, table.data(), r0 / 2, r1 / 2 + 1);
        qp::expandPhotoSharpRows(table.data(), photo, qp::photoCoverage(lens, photo.cols, photo.rows),
                                 qp::Kernel::Cubic, expanded.data(), mask.data(), r0, r1);
    } else {
        qp::fillLensTable(lens, angles, qp::inverseSize(photo.cols), qp::inverseSize(photo.rows), table.data(),
                          r0 / 2, r1 / 2 + 1);
        qp::expandPhotoRows(table.data(), photo.data, photo.cols, photo.rows, int(photo.step[0]), expanded.data(),
                            mask.data(), r0, r1);
    }
    std::vector<unsigned char> blue(size_t(r1 - r0) * qp::kPanoWidth);
    for (int r = r0; r < r1; ++r)
        for (int c = 0; c < qp::kPanoWidth; ++c)
            blue[size_t(r - r0) * qp::kPanoWidth + c] = expanded[(size_t(r) * qp::kPanoWidth + c) * 4];
    return blue;
}

// Where a row crosses half-way (127.5) between `from` and `to` columns, to
// sub-pixel precision; -1 when it does not.
double crossing(const unsigned char* row, int from, int to)
{
    for (int c = from; c < to; ++c) {
        const double a = row[c], b = row[c + 1];
        if ((a < 127.5) != (b < 127.5))
            return c + (127.5 - a) / (b - a);
    }
    return -1.0;
}

TEST(SharpExpand, EdgesLandAtTheirTrueSubPixelPositions)
{
    // Vertical stripes 1.37 degrees wide: their edges fall at every phase of
    // the pixel grid. Edge k belongs at column (k * 1.37 / 360 + 0.5) * 8000 -
    // 0.5 on pixel centres, (k * 1.37 / 360 + 0.5) * 8000 on the classic grid.
    const double width = 1.37;
    const Scene scene = [&](double x, double y, double) {
        const double lon = std::atan2(x, y) * 180 / kPi;
        return lon > 0 && int(lon / width) % 2 == 1;
    };
    const LensParameters lens = cameraLens();
    const cv::Mat photo = renderPhoto(lens, scene, cv::Rect(2300, 1728 - 40, 300, 80));
    const int r0 = 1990, r1 = 2010;
    const std::vector<unsigned char> sharp = expandRows(lens, photo, true, r0, r1);
    const std::vector<unsigned char> classic = expandRows(lens, photo, false, r0, r1);
    double sharpMean = 0.0, sharpWorst = 0.0, classicMean = 0.0;
    int n = 0;
    for (int r = 0; r < r1 - r0; ++r)
        for (int k = 1; k <= 10; ++k) {
            const double centred = (k * width / 360.0 + 0.5) * 8000.0 - 0.5;
            const int from = int(centred) - 4;
            const double es = crossing(&sharp[size_t(r) * 8000], from, from + 8) - centred;
            const double ec = crossing(&classic[size_t(r) * 8000], from, from + 8) - (centred + 0.5);
            sharpMean += es;
            classicMean += ec;
            sharpWorst = std::max(sharpWorst, std::fabs(es));
            ++n;
        }
    sharpMean /= n;
    classicMean /= n;
    RecordProperty("sharp_mean", std::to_string(sharpMean));
    RecordProperty("sharp_worst", std::to_string(sharpWorst));
    RecordProperty("classic_mean", std::to_string(classicMean));
    // Measured: mean 0.02, worst 0.23 (a cubic through a one-pixel ramp
    // bends a little between samples).
    EXPECT_LT(std::fabs(sharpMean), 0.05);
    EXPECT_LT(sharpWorst, 0.3);
    // Measured against its own grid the classic expand is unbiased too; its
    // grid is the one half a pixel off the pixel centres.
    EXPECT_LT(std::fabs(classicMean), 0.25);
}

TEST(SharpExpand, ATiltedEdgeIsNotStepped)
{
    // A great circle tilted 30 degrees from the vertical through the optical
    // axis: a slanting line across the panorama, which nearest samples turn
    // into a staircase. Row by row its crossing against the analytic one,
    // each on its own grid.
    const double tilt = 30.0 * kPi / 180.0;
    const Scene scene = [&](double x, double, double z) { return x * std::cos(tilt) - z * std::sin(tilt) >= 0; };
    const LensParameters lens = cameraLens();
    const cv::Mat photo = renderPhoto(lens, scene, cv::Rect(2304 - 80, 1728 - 80, 160, 160));
    const int r0 = 1920, r1 = 2080;
    const std::vector<unsigned char> sharp = expandRows(lens, photo, true, r0, r1);
    const std::vector<unsigned char> classic = expandRows(lens, photo, false, r0, r1);
    const auto expectedColumn = [&](double rowCentre, double columnOffset) {
        const double lat = (0.5 - rowCentre / 4000.0) * kPi;
        const double lon = std::asin(std::tan(lat) * std::tan(tilt));
        return (lon / (2 * kPi) + 0.5) * 8000.0 - columnOffset;
    };
    double sharpWorst = 0.0, classicWorst = 0.0;
    for (int r = r0; r < r1; ++r) {
        const double es = expectedColumn(r + 0.5, 0.5), ec = expectedColumn(r, 0.0);
        const size_t row = size_t(r - r0) * 8000;
        sharpWorst = std::max(sharpWorst, std::fabs(crossing(&sharp[row], int(es) - 4, int(es) + 4) - es));
        classicWorst = std::max(classicWorst, std::fabs(crossing(&classic[row], int(ec) - 4, int(ec) + 4) - ec));
    }
    RecordProperty("sharp_worst", std::to_string(sharpWorst));
    RecordProperty("classic_worst", std::to_string(classicWorst));
    // Measured: 0.17 sharp, 0.91 classic.
    EXPECT_LT(sharpWorst, 0.25);
    EXPECT_GT(classicWorst, 0.6);
}

TEST(SharpExpand, CoverageEndsAtTheLensLimitAndNotBehindIt)
{
    // Straight behind the lens the interpolated table would land back in the
    // photo's middle; those pixels must stay unseen, as must everything past
    // the validity angle (96.4 degrees off axis at 200 degrees of fov).
    const LensParameters lens = cameraLens();
    const cv::Mat photo(3456, 4608, CV_8UC4, cv::Scalar(100, 100, 100, 255));
    const std::vector<unsigned char> row = expandRows(lens, photo, true, 2000, 2001);
    int first = -1, last = -1;
    for (int c = 0; c < 8000; ++c)
        if (row[c]) {
            if (first < 0)
                first = c;
            last = c;
        }
    // Pixel centres within 96.4 degrees of column 4000: (0.5 -/+ 96.4 / 360) * 8000 - 0.5.
    EXPECT_NEAR(first, 1858, 2);
    EXPECT_NEAR(last, 6141, 2);
    for (int c = first; c <= last; ++c)
        ASSERT_EQ(row[c], 100) << c;
}

} // namespace
