#include "blend/CapSeams.h"
#include "blend/Seams.h"

#include "common/Texture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// Discs of a cap reaching 600 rows from the pole (the stitch's reach 1200,
// halved to keep the fixture small).
constexpr int kDisc = 1300;
constexpr int kEdge = 600;
const int kStraight[4] = {0, 2000, 4000, 6000}; // seam 2 at angle 0: right of the pole

// Where seam 2's band path runs from the cap's edge on.
constexpr int kBandColumn = 4060;

// A floor all four lenses see alike: blurred noise, detail at every scale.
cv::Mat floorTexture()
{
    return qptest::noiseTexture(kDisc, 11, 1.0, 0.5, -60.0);
}

// A near object on seam 2, 300 pixels out from the north pole: lens 1 (seam
// 2's left-hand lens) sees it 20 pixels to one side of the seam's ray, lens 2
// 20 pixels to the other, each as a red and white checker of radius 35.
constexpr float kObjectRadius = 300.0f, kObjectSize = 35.0f, kParallax = 20.0f;

cv::Point2f objectCentre(int lens)
{
    const float c = kDisc / 2.0f - 0.5f;
    return {c + kObjectRadius, c + (lens == 1 ? -kParallax : kParallax)};
}

struct Cap {
    std::vector<unsigned char> stacked[4];
    qp::SeamPaths band;

    explicit Cap(bool object)
    {
        const cv::Mat floor = floorTexture();
        const size_t discBytes = size_t(kDisc) * kDisc * 3;
        for (int k = 0; k < 4; ++k) {
            stacked[k].resize(2 * discBytes);
            for (int disc = 0; disc < 2; ++disc) {
                cv::Mat view(kDisc, kDisc, CV_8UC3, stacked[k].data() + disc * discBytes);
                floor.copyTo(view);
                if (object && disc == 0 && (k == 1 || k == 2)) {
                    const cv::Point2f o = objectCentre(k);
                    for (int y = int(o.y - kObjectSize); y <= int(o.y + kObjectSize); ++y)
                        for (int x = int(o.x - kObjectSize); x <= int(o.x + kObjectSize); ++x)
                            if (std::hypot(float(x) - o.x, float(y) - o.y) <= kObjectSize)
                                view.at<cv::Vec3b>(y, x) = ((x / 12 + y / 12) % 2) ? cv::Vec3b(30, 30, 230)
                                                                                   : cv::Vec3b(245, 245, 245);
                }
            }
        }
        band = qp::straightSeams(kStraight);
        // Seam 2's band path left its straight column before the band meets
        // the caps (both of them).
        for (int y = kEdge; y <= qp::kPanoHeight - 1 - kEdge; ++y)
            band.column[2][size_t(y)] = kBandColumn;
    }

    qp::SeamPaths search(const qp::CapCoverage* coverage = nullptr) const
    {
        const unsigned char* const discs[4] = {stacked[0].data(), stacked[1].data(), stacked[2].data(),
                                               stacked[3].data()};
        return qp::searchCapSeams(band, kStraight, discs, kDisc, kEdge, coverage);
    }
};

// Owners of the north disc's pixels inside either copy of the object.
std::vector<int> ownersOnObject(const qp::SeamPaths& paths)
{
    std::vector<unsigned char> owners(size_t(kDisc) * kDisc);
    qp::fillDiscOwners(paths, true, owners.data(), kDisc);
    std::vector<int> count(4, 0);
    for (int lens : {1, 2}) {
        const cv::Point2f o = objectCentre(lens);
        for (int y = int(o.y - kObjectSize); y <= int(o.y + kObjectSize); ++y)
            for (int x = int(o.x - kObjectSize); x <= int(o.x + kObjectSize); ++x)
                if (std::hypot(float(x) - o.x, float(y) - o.y) <= kObjectSize)
                    ++count[owners[size_t(y) * kDisc + size_t(x)]];
    }
    return count;
}

TEST(CapSeams, WhereTheLensesAgreeTheSeamsStayStraightAndMeetTheBandPath)
{
    const Cap cap(false);
    const qp::SeamPaths paths = cap.search();
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < qp::kPanoHeight; ++y) {
            // Seam 2 turns to the band's column only near the cap's edge.
            const bool nearEdge = k == 2 && (y >= kEdge / 2 && y < kEdge || y > qp::kPanoHeight - 1 - kEdge &&
                                                                                   y <= qp::kPanoHeight - 1 - kEdge / 2);
            if (!nearEdge)
                ASSERT_EQ(paths.column[k][size_t(y)], cap.band.column[k][size_t(y)]) << "seam " << k << " row " << y;
        }
    // Continuous with the band's path where the band begins, both caps.
    EXPECT_NEAR(paths.column[2][size_t(kEdge - 1)], kBandColumn, 4);
    EXPECT_NEAR(paths.column[2][size_t(qp::kPanoHeight - kEdge)], kBandColumn, 4);
}

TEST(CapSeams, ANearObjectOnASeamIsTakenWholeFromOneLens)
{
    const Cap cap(true);
    // Straight, the seam cuts both copies of the object.
    const std::vector<int> straight = ownersOnObject(cap.band);
    EXPECT_GT(straight[1], 500);
    EXPECT_GT(straight[2], 500);

    // Free to go either way, or barred on lens 1's side of the seam (lens 2
    // misses it in the cap's middle rows): the seam goes round the object.
    const qp::CapGrid grid = qp::capGrid(kStraight, kEdge, qp::SeamSearchOptions());
    qp::CapCoverage barred;
    for (int disc = 0; disc < 2; ++disc)
        for (int k = 0; k < 4; ++k) {
            barred.seen[disc][k] = cv::Mat(grid.nodes, 2 * grid.half + 1, CV_8U, cv::Scalar(1));
            if (k == 2)
                barred.seen[disc][k](cv::Rect(0, 40, grid.half - 4, grid.nodes - 80)).setTo(0);
        }
    const qp::CapCoverage* const cases[] = {nullptr, &barred};
    for (const qp::CapCoverage* coverage : cases) {
        SCOPED_TRACE(coverage ? "barred on one side" : "free");
        const qp::SeamPaths paths = cap.search(coverage);
        const std::vector<int> owners = ownersOnObject(paths);
        EXPECT_TRUE((owners[1] == 0) != (owners[2] == 0)) << owners[1] << " / " << owners[2];
        EXPECT_EQ(owners[0] + owners[3], 0);
        // Pinned at the pole, continuous with the band at the cap's edge.
        EXPECT_EQ(paths.column[2][0], kStraight[2]);
        EXPECT_NEAR(paths.column[2][size_t(kEdge - 1)], kBandColumn, 4);
        for (int y = kEdge; y < qp::kPanoHeight - kEdge; ++y)
            ASSERT_EQ(paths.column[2][size_t(y)], kBandColumn);
        if (coverage) {
            // Where lens 2 misses lens 1's side (nodes 40 to 110, with the
            // cell next to what is unseen), the seam stays on lens 2's side.
            for (int y = 41 * 4; y < 110 * 4; ++y) {
                int offset = (paths.column[2][size_t(y)] - kStraight[2] + qp::kPanoWidth) % qp::kPanoWidth;
                offset -= offset > qp::kPanoWidth / 2 ? qp::kPanoWidth : 0;
                ASSERT_GE(offset, -12) << "row " << y;
            }
        }
        // A step sideways between rows is at most a few pixels of arc.
        for (int y = 1; y < kEdge; ++y) {
            const int d = std::abs(paths.column[2][size_t(y)] - paths.column[2][size_t(y - 1)]);
            ASSERT_LE(float(d) * float(y) * 2.0f * 3.14159265f / float(qp::kPanoWidth), 4.0f) << "row " << y;
        }
    }
}

} // namespace
