// Hosts that rely on the classic arithmetic get it bit for bit: checksums of
// the classic kernels on fixed synthetic inputs, taken when the sharp stitch
// was added beside them (a whole classic stitch then still matched the
// earlier build byte for byte).
#include "blend/Modify.h"
#include "finish/Combine.h"
#include "geometry/Expand.h"
#include "geometry/SphereConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::uint64_t fnv1a(const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

template <typename T>
std::uint64_t fnv1a(const std::vector<T>& v)
{
    return fnv1a(v.data(), v.size() * sizeof(T));
}

// A photo whose every pixel differs from its neighbours.
std::vector<unsigned char> patternPhoto(int width, int height)
{
    std::vector<unsigned char> photo(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &photo[(size_t(y) * width + x) * 4];
            p[0] = static_cast<unsigned char>(x * 7 + y * 3);
            p[1] = static_cast<unsigned char>(x * 13 ^ y * 5);
            p[2] = static_cast<unsigned char>((x + y) * 11);
            p[3] = 255;
        }
    return photo;
}

// Inputs are built with plain arithmetic only (no library trigonometry), so
// that the checksums depend on the kernels alone.
TEST(ClassicPin, ExpandIsUnchanged)
{
    const int width = 4608, height = 3456;
    // A smooth table over rows 990..1010: a slanted, slightly curved view of
    // the photo, with unseen cells and a far-off negative pair here and there.
    std::vector<float> table(size_t(qp::kTableWidth) * qp::kTableHeight * 2, 0.0f);
    for (int r = 990; r <= 1010; ++r)
        for (int c = 0; c < qp::kTableWidth; ++c) {
            float* cell = &table[(size_t(r) * qp::kTableWidth + c) * 2];
            const float u = float(c) / qp::kTableWidth, v = float(r - 990) / 20.0f;
            cell[0] = 0.1f + 0.8f * u + 0.013f * v * u * u;
            cell[1] = 0.4f + 0.2f * v - 0.05f * u;
            if (c % 97 == 5)
                cell[0] = cell[1] = -1.0f;
            if (c % 211 == 7)
                cell[0] = -6.5f;
        }
    const std::vector<unsigned char> photo = patternPhoto(width, height);
    const size_t rowBytes = size_t(qp::kPanoWidth) * 4;
    std::vector<unsigned char> expanded(rowBytes * 40), mask(rowBytes * 40);
    qp::expandPhotoRows(table.data(), photo.data(), width, height, width * 4, expanded.data() - 1980 * rowBytes,
                        mask.data() - 1980 * rowBytes, 1980, 2020);
    EXPECT_EQ(fnv1a(expanded), 1952100967865464087ull);
    EXPECT_EQ(fnv1a(mask), 3108681918783495171ull);
}

TEST(ClassicPin, WarpGatherMirrorAndMergeAreUnchanged)
{
    const int width = 64, height = 48;
    std::vector<unsigned char> right(size_t(width) * height * 3), left(right.size());
    for (size_t i = 0; i < right.size(); ++i) {
        right[i] = static_cast<unsigned char>(i * 7);
        left[i] = static_cast<unsigned char>(i * 5 + 3);
    }
    cv::Mat flow(height, width, CV_32FC2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            flow.at<cv::Vec2f>(y, x) = cv::Vec2f(0.37f * float(x % 9) - 1.3f, 0.21f * float(y % 7) - 0.55f);
    std::vector<unsigned char> rightOut(right.size()), leftOut(left.size());
    qp::warpOverlap(right.data(), left.data(), flow, width, height, rightOut.data(), leftOut.data());
    EXPECT_EQ(fnv1a(rightOut), 15102472089574432579ull);
    EXPECT_EQ(fnv1a(leftOut), 7412006314428368419ull);

    // Two panorama rows of records scattered over the layout, one past its end.
    std::vector<std::uint32_t> records(size_t(qp::kPanoWidth) * 2);
    for (size_t i = 0; i < records.size(); ++i)
        records[i] = std::uint32_t((i * 2654435761u) % 32000000u);
    records[77] = 32000000u;
    std::vector<unsigned char> sphere(size_t(qp::kPanoWidth) * qp::kPanoHeight * 3);
    for (size_t i = 0; i < sphere.size(); ++i)
        sphere[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    std::vector<unsigned char> pano(size_t(qp::kPanoWidth) * 2 * 4);
    qp::sphereExpandRows(records.data(), sphere.data(), pano.data() - size_t(1500) * qp::kPanoWidth * 4, 1500, 1502);
    EXPECT_EQ(fnv1a(pano), 2136266822798959274ull);

    std::vector<unsigned char> picture(size_t(40) * 30 * 4), band(size_t(40) * 10 * 3);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<unsigned char>(i * 3);
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = static_cast<unsigned char>(255 - i);
    qp::mirrorPanoramaRows(picture.data(), 40, 30);
    qp::mergeBandRows(picture.data(), 40, 30, band.data(), 10);
    EXPECT_EQ(fnv1a(picture), 6965206500914255019ull);
}

} // namespace
