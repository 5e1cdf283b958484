#include "blend/SeamSearch.h"
#include "blend/Seams.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const size_t kPanoBytes = size_t(qp::kPanoWidth) * qp::kPanoHeight * 4;

// Four expanded photos that all see the whole band with the same texture:
// vertical stripes of period 37 columns (something for a seam to cut).
struct Rig {
    std::vector<unsigned char> photo[4];
    Rig()
    {
        std::vector<unsigned char> row(size_t(qp::kPanoWidth) * 4);
        for (int x = 0; x < qp::kPanoWidth; ++x) {
            const unsigned char v = (x / 37) % 2 ? 160 : 90;
            row[size_t(4 * x)] = v;
            row[size_t(4 * x + 1)] = static_cast<unsigned char>(v - 20);
            row[size_t(4 * x + 2)] = static_cast<unsigned char>(v + 30);
            row[size_t(4 * x + 3)] = 255;
        }
        for (auto& p : photo) {
            p.resize(kPanoBytes);
            for (int y = 0; y < qp::kPanoHeight; ++y)
                std::memcpy(&p[size_t(y) * row.size()], row.data(), row.size());
        }
    }
    const unsigned char* const* pointers()
    {
        for (int k = 0; k < 4; ++k)
            ptr[k] = photo[k].data();
        return ptr;
    }
    // A bright box that only lens k sees (something near it).
    void addObject(int k, int x0, int x1, int y0, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c)
                    photo[k][(size_t(y) * qp::kPanoWidth + x) * 4 + c] = 250;
    }
    const unsigned char* ptr[4] = {};
};

// The straight seams of four lenses at these yaws: where each lens's band region begins.
void straightColumns(const float yaws[4], LensParameters lenses[4], qp::BandRegion regions[4], int columns[4])
{
    for (int k = 0; k < 4; ++k)
        lenses[k].yaw = yaws[k];
    float seams[4];
    qp::bandSeamPositions(lenses, seams);
    qp::bandRegions(seams, regions);
    for (int k = 0; k < 4; ++k)
        columns[k] = regions[k].start;
}

// The usual rig's lenses and straight seams.
struct UsualRig {
    LensParameters lenses[4];
    qp::BandRegion regions[4];
    int columns[4];
    UsualRig()
    {
        const float yaws[4] = {-135, -45, 45, 135};
        straightColumns(yaws, lenses, regions, columns);
    }
    qp::SeamPaths straight() const { return qp::straightSeams(columns); }
};

TEST(BandSeams, StraightSeamsGiveTheRegionMasks)
{
    // Usual yaws (one seam on the panorama's edge) and turned ones.
    const float yawSets[][4] = {{-135, -45, 45, 135}, {-100, -10, 80, 170}, {-179, -89, 1, 91}};
    for (const auto& yaws : yawSets) {
        LensParameters lenses[4];
        qp::BandRegion regions[4];
        int columns[4];
        straightColumns(yaws, lenses, regions, columns);
        ASSERT_TRUE(qp::bandRegionsPartition(regions));
        const qp::SeamPaths paths = qp::straightSeams(columns, 8);
        std::vector<unsigned char> expected(size_t(qp::kPanoWidth) * 8 * 3), got[4];
        unsigned char* masks[4];
        for (int k = 0; k < 4; ++k) {
            got[k].resize(expected.size());
            masks[k] = got[k].data();
        }
        qp::fillBandMasks(paths, 0, 8, masks);
        for (int k = 0; k < 4; ++k) {
            qp::fillBandMask(regions[k], 8, expected.data());
            EXPECT_EQ(got[k], expected) << "lens " << k << " yaw " << yaws[0];
        }
    }
}

TEST(BandSeams, WhereTheLensesAgreeTheSeamsStayStraight)
{
    Rig rig;
    const int columns[4] = {0, 2000, 4000, 6000};
    const qp::SeamPaths paths = qp::searchSeams(rig.pointers(), columns);
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < qp::kPanoHeight; ++y)
            ASSERT_EQ(paths.column[k][size_t(y)], columns[k]) << "seam " << k << " row " << y;
}

TEST(BandSeams, ASeamGoesRoundWhatOnlyOneLensSees)
{
    Rig rig;
    // Lens 2 sees a box straddling seam 2 (column 4000), rows 1700-2000.
    rig.addObject(2, 3960, 4060, 1700, 2000);
    const int columns[4] = {0, 2000, 4000, 6000};
    const qp::SeamPaths paths = qp::searchSeams(rig.pointers(), columns);
    const std::vector<int>& seam = paths.column[2];
    int side = 0;
    for (int y = 1680; y < 2020; ++y) {
        const int x = seam[size_t(y)];
        // Clear of the box, on one side of it all along.
        EXPECT_TRUE(x <= 3960 - 16 || x >= 4060 + 16) << "row " << y << " column " << x;
        const int s = x < 4000 ? -1 : 1;
        if (side == 0)
            side = s;
        EXPECT_EQ(s, side) << "row " << y;
    }
    // Continuous, and straight near the poles.
    for (int y = 0; y < 200; ++y) {
        EXPECT_EQ(seam[size_t(y)], 4000);
        EXPECT_EQ(seam[size_t(qp::kPanoHeight - 1 - y)], 4000);
    }
    for (int y = 1; y < qp::kPanoHeight; ++y)
        EXPECT_LE(std::abs(seam[size_t(y)] - seam[size_t(y - 1)]), 4) << "row " << y;
    // The other seams did not move.
    for (int k : {0, 1, 3})
        for (int y = 0; y < qp::kPanoHeight; ++y)
            ASSERT_EQ(paths.column[k][size_t(y)], columns[k]);
}

TEST(BandSeams, ASeamCannotLeaveTheOverlap)
{
    Rig rig;
    // Lens 1 (left of seam 2) sees nothing right of column 4010, lens 2
    // nothing left of 3990: the overlap is 20 columns, and a box in lens 2
    // sits inside it. The seam stays inside the overlap regardless.
    for (int y = 0; y < qp::kPanoHeight; ++y) {
        for (int x = 4010; x < 6000; ++x)
            std::memset(&rig.photo[1][(size_t(y) * qp::kPanoWidth + x) * 4], 0, 4);
        for (int x = 2000; x < 3990; ++x)
            std::memset(&rig.photo[2][(size_t(y) * qp::kPanoWidth + x) * 4], 0, 4);
    }
    rig.addObject(2, 3995, 4005, 1900, 2100);
    const int columns[4] = {0, 2000, 4000, 6000};
    const qp::SeamPaths paths = qp::searchSeams(rig.pointers(), columns);
    for (int y = 0; y < qp::kPanoHeight; ++y)
        ASSERT_EQ(paths.column[2][size_t(y)], 4000) << "row " << y;
}

TEST(BandSeams, MasksFollowTheSeamsAndPartitionEveryRow)
{
    const int columns[4] = {0, 2000, 4000, 6000};
    qp::SeamPaths paths = qp::straightSeams(columns, 4);
    paths.column[0] = {-30, -5, 0, 25};      // across the panorama's edge
    paths.column[2] = {3990, 4000, 4010, 4100};
    std::vector<unsigned char> store[4];
    unsigned char* masks[4];
    for (int k = 0; k < 4; ++k) {
        store[k].resize(size_t(qp::kPanoWidth) * 4 * 3);
        masks[k] = store[k].data();
    }
    qp::fillBandMasks(paths, 0, 4, masks);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < qp::kPanoWidth; ++x) {
            int owners = 0, owner = -1;
            for (int k = 0; k < 4; ++k)
                if (masks[k][(size_t(y) * qp::kPanoWidth + x) * 3]) {
                    ++owners;
                    owner = k;
                }
            ASSERT_EQ(owners, 1) << "row " << y << " column " << x;
            const int start0 = (paths.column[0][size_t(y)] + qp::kPanoWidth) % qp::kPanoWidth;
            if (x == start0)
                EXPECT_EQ(owner, 0);
            if (x == paths.column[2][size_t(y)])
                EXPECT_EQ(owner, 2);
            if (x == paths.column[2][size_t(y)] - 1)
                EXPECT_EQ(owner, 1);
        }
    }
}

TEST(DiscSeams, StraightSeamsGiveTheWedgesAndSearchedOnesFollowTheirPaths)
{
    LensParameters lenses[4];
    const float yaws[4] = {-135, -45, 45, 135};
    qp::BandRegion regions[4];
    int columns[4];
    straightColumns(yaws, lenses, regions, columns);
    const size_t discBytes = size_t(qp::kDiscSize) * qp::kDiscSize * 3;
    std::vector<unsigned char> wedgeStore[4], pathStore[4];
    unsigned char *wedges[4], *fromPaths[4];
    for (int k = 0; k < 4; ++k) {
        wedgeStore[k].resize(discBytes);
        pathStore[k].resize(discBytes);
        wedges[k] = wedgeStore[k].data();
        fromPaths[k] = pathStore[k].data();
    }
    qp::fillWedgeMasks(lenses, wedges, qp::kDiscSize);
    qp::SeamPaths paths = qp::straightSeams(columns);
    for (bool north : {true, false}) {
        qp::fillDiscMasks(paths, north, fromPaths);
        size_t differ = 0;
        for (size_t p = 0; p < discBytes; p += 3) {
            int owners = 0;
            for (int k = 0; k < 4; ++k) {
                owners += fromPaths[k][p] ? 1 : 0;
                differ += (fromPaths[k][p] != 0) != (wedges[k][p] != 0) ? 1 : 0;
            }
            ASSERT_EQ(owners, 1);
        }
        // Only pixels on the wedges' edges may fall the other way.
        EXPECT_LT(differ, discBytes / 3 / 500) << (north ? "north" : "south");
    }
    // A seam moved 100 columns right on the rows 300-400 (latitude 81-72
    // degrees north): the pixel of the north disc showing column 4050 of row
    // 350 now belongs to the left lens, the south disc's stays.
    for (int y = 300; y < 400; ++y)
        paths.column[2][size_t(y)] = 4100;
    qp::fillDiscMasks(paths, true, fromPaths);
    const double lon = (4050.5 / qp::kPanoWidth - 0.5) * 2.0 * 3.14159265358979323846;
    const double d = 350.5 / 2000.0;
    const int c = int((1.0 + d * std::cos(lon)) * 2000.0), r = int((1.0 - d * std::sin(lon)) * 2000.0);
    EXPECT_NE(fromPaths[1][(size_t(r) * qp::kDiscSize + c) * 3], 0);
    qp::fillDiscMasks(paths, false, fromPaths);
    EXPECT_NE(fromPaths[2][(size_t(r) * qp::kDiscSize + c) * 3], 0);
}

// The float weights and the owner map say what the byte masks say.
TEST(SeamMasks, WeightsAndOwnersAgreeWithTheByteMasks)
{
    const UsualRig rig;
    qp::SeamPaths paths = rig.straight();
    for (int y = 0; y < qp::kPanoHeight; ++y) // seam 0 wanders across the panorama's edge
        paths.column[0][size_t(y)] = rig.columns[0] + (y % 300) - 150;
    const int firstRow = 1200, rows = 1600;
    std::vector<unsigned char> store[4];
    unsigned char* masks[4];
    for (int k = 0; k < 4; ++k) {
        store[k].resize(size_t(qp::kPanoWidth) * rows * 3);
        masks[k] = store[k].data();
    }
    qp::fillBandMasks(paths, firstRow, rows, masks);
    cv::Mat weights;
    for (int k = 0; k < 4; ++k) {
        qp::fillBandWeights(paths, firstRow, rows, k, weights);
        size_t differ = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < qp::kPanoWidth; ++c)
                differ += (weights.at<float>(r, c) == 1.0f) != (masks[k][(size_t(r) * qp::kPanoWidth + c) * 3] == 255);
        EXPECT_EQ(differ, 0u) << k;
    }
    const int size = 1024;
    for (int k = 0; k < 4; ++k)
        store[k].assign(size_t(size) * size * 3, 0);
    std::vector<unsigned char> owners(size_t(size) * size);
    qp::fillDiscMasks(paths, false, masks, size);
    qp::fillDiscOwners(paths, false, owners.data(), size);
    for (int k = 0; k < 4; ++k) {
        qp::ownerWeights(owners.data(), size, size, k, weights);
        size_t differ = 0;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                differ += (weights.at<float>(r, c) == 1.0f) != (masks[k][(size_t(r) * size + c) * 3] == 255);
        EXPECT_EQ(differ, 0u) << k;
    }
}

// A cut disc is the middle of the full one: the same owner for every pixel
// of the smaller square, for the wedges and for the paths alike.
TEST(DiscSeams, CutDiscMasksAreTheMiddleOfTheFullOnes)
{
    const UsualRig rig;
    qp::SeamPaths paths = rig.straight();
    for (int y = 300; y < 900; ++y)
        paths.column[2][size_t(y)] = 4100 + (y % 37);
    const int cut = 2848, offset = (qp::kDiscSize - cut) / 2;
    const size_t fullBytes = size_t(qp::kDiscSize) * qp::kDiscSize * 3, cutBytes = size_t(cut) * cut * 3;
    std::vector<unsigned char> fullStore[4], cutStore[4];
    unsigned char *full[4], *part[4];
    for (int k = 0; k < 4; ++k) {
        fullStore[k].resize(fullBytes);
        cutStore[k].resize(cutBytes);
        full[k] = fullStore[k].data();
        part[k] = cutStore[k].data();
    }
    const auto differing = [&] {
        size_t differ = 0;
        for (int r = 0; r < cut; ++r)
            for (int c = 0; c < cut; ++c)
                for (int k = 0; k < 4; ++k)
                    differ += part[k][(size_t(r) * cut + c) * 3] !=
                              full[k][(size_t(r + offset) * qp::kDiscSize + c + offset) * 3];
        return differ;
    };
    qp::fillWedgeMasks(rig.lenses, full, qp::kDiscSize);
    qp::fillWedgeMasks(rig.lenses, part, cut);
    EXPECT_EQ(differing(), 0u);
    for (bool north : {true, false}) {
        qp::fillDiscMasks(paths, north, full);
        qp::fillDiscMasks(paths, north, part, cut);
        // Positions are computed from the square's own centre: a pixel that
        // lies exactly on a seam may round the other way.
        EXPECT_LT(differing(), size_t(cut) * cut / 10000) << (north ? "north" : "south");
    }
}

} // namespace
