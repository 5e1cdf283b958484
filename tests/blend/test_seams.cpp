// Seam positions, band regions, disc wedges, coverage runs and overlap geometry.
#include "blend/Seams.h"

#include <gtest/gtest.h>
#include <array>
#include <memory>
#include <vector>

namespace {

// Builds a rig that differs only in yaw: the {} value-initialises every other LensParameters field
// before each yaw is set.
std::array<LensParameters, 4> lensesWithYaws(const std::array<float, 4>& yaws)
{
    std::array<LensParameters, 4> lenses{};
    for (int k = 0; k < 4; ++k)
        lenses[k].yaw = yaws[k];
    return lenses;
}

// Which lenses' band masks hold each column.
std::vector<int> columnCoverage(const qp::BandRegion regions[4])
{
    // Counts, for each column, how many of the four lenses' masks hold 255 there; the callers
    // expect exactly one everywhere.
    std::vector<int> count(qp::kPanoWidth, 0);
    std::vector<unsigned char> mask(static_cast<size_t>(qp::kPanoWidth) * 3);
    for (int k = 0; k < 4; ++k) {
        // The mask is asked for one row tall, so the buffer holds kPanoWidth pixels of three bytes
        // each and is reused for every lens.
        qp::fillBandMask(regions[k], 1, mask.data());
        for (int c = 0; c < qp::kPanoWidth; ++c) {
            // The first and third bytes of every pixel must match; only the first byte decides
            // whether the column counts as held.
            EXPECT_EQ(mask[3 * c], mask[3 * c + 2]);
            count[c] += mask[3 * c] == 255;
        }
    }
    return count;
}

// One case: four yaws, the seams they should give as fractions of the panorama width, and each
// lens's expected region in the order compared below (start, first run, second run).
struct BandCase {
    const char* name;
    std::array<float, 4> yaws;
    std::array<double, 4> seams;
    std::array<qp::BandRegion, 4> regions;
};

TEST(BandSeams, PositionsAndRegionsCoverEveryColumnOnce)
{
    // Each seam sits at the mid-yaw of the two lenses beside it, mapped to (mid + 180) / 360 of
    // the width. Quarter yaws put seam 1 between -135 and -45, at -90, so 90 / 360 = 0.25, column
    // 2000 of 8000. With straight yaws, seam 2 lands at 0.875 (column 7000), so lens 2's region
    // runs 1000 columns to the right edge and 1000 more from column 0.
    const BandCase cases[] = {
        {"quarter yaws", {-135, -45, 45, 135}, {0.0, 0.25, 0.5, 0.75},
         {{{0, 2000, 0}, {2000, 2000, 0}, {4000, 2000, 0}, {6000, 2000, 0}}}},
        {"straight yaws", {0, 90, 180, 270}, {0.375, 0.625, 0.875, 0.125},
         {{{3000, 2000, 0}, {5000, 2000, 0}, {7000, 1000, 1000}, {1000, 2000, 0}}}},
        // The mid-yaw between lenses 3 and 0 is exactly -180: seam 0 stays at 0.
        {"mid-yaw -180", {-170, -80, 10, 170}, {0.0, 55.0 / 360, 145.0 / 360, 0.75},
         {{{0, 1222, 0}, {1222, 2000, 0}, {3222, 2778, 0}, {6000, 2000, 0}}}},
        // ... exactly +180: seam 0 at 1, lens 0's first run is empty.
        {"mid-yaw 180", {190, 280, 10, 170}, {1.0, 55.0 / 360, 145.0 / 360, 0.75},
         {{{8000, 0, 1222}, {1222, 2000, 0}, {3222, 2778, 0}, {6000, 2000, 0}}}},
        // Truncating the widths separately would give lens 2 only 777 columns
        // and leave column 7999 in no region.
        {"uneven yaws", {10, 100, -170, -80}, {145.0 / 360, 235.0 / 360, 325.0 / 360, 55.0 / 360},
         {{{3222, 2000, 0}, {5222, 2000, 0}, {7222, 778, 1222}, {1222, 2000, 0}}}},
    };
    for (const BandCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        const auto lenses = lensesWithYaws(tc.yaws);
        float seams[4];
        qp::bandSeamPositions(lenses.data(), seams);
        qp::BandRegion regions[4];
        qp::bandRegions(seams, regions);
        // The seam fraction, start and both run widths must match for every lens; the trace names
        // the lens on failure.
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_FLOAT_EQ(seams[k], static_cast<float>(tc.seams[k]));
            EXPECT_EQ(regions[k].start, tc.regions[k].start);
            EXPECT_EQ(regions[k].firstRun, tc.regions[k].firstRun);
            EXPECT_EQ(regions[k].secondRun, tc.regions[k].secondRun);
        }
        // Beyond the exact numbers, the regions must pass the library's own partition check and,
        // counted from the masks, hold each column exactly once.
        EXPECT_TRUE(qp::bandRegionsPartition(regions));
        const std::vector<int> count = columnCoverage(regions);
        for (int c = 0; c < qp::kPanoWidth; ++c)
            ASSERT_EQ(count[c], 1) << "column " << c;
    }
}

// Yaws out of order (180 listed before 90) must make bandRegionsPartition return false.
TEST(BandSeams, DisorderedYawsAreReported)
{
    const auto lenses = lensesWithYaws({0, 180, 90, 270});
    float seams[4];
    qp::bandSeamPositions(lenses.data(), seams);
    qp::BandRegion regions[4];
    qp::bandRegions(seams, regions);
    EXPECT_FALSE(qp::bandRegionsPartition(regions));
}

// Quarter yaws put the four seam rays on the disc's axes. The pixels below lie on those rays,
// inside each quarter, at the centre and in corners outside the disc, and each must still get its
// listed owner.
TEST(DiscWedges, AxisCaseOwners)
{
    const auto lenses = lensesWithYaws({-135, -45, 45, 135});
    float angles[4];
    qp::sphereSeamAngles(lenses.data(), angles);
    EXPECT_EQ(angles[0], -180.0f); // computed as exactly -180: stays
    EXPECT_EQ(angles[1], -90.0f);
    EXPECT_EQ(angles[2], 0.0f);
    EXPECT_EQ(angles[3], 90.0f);
    qp::SeamNormal normals[4];
    qp::sphereSeamNormals(angles, normals);

    struct Pixel {
        int column, row, owner;
    };
    // Each entry is column, row and expected lens; rows grow downwards, so the upward ray has rows
    // below 2000.
    const Pixel pixels[] = {
        {3000, 2000, 2}, {3999, 2000, 2}, // ray to the right
        {2000, 1000, 3}, {2000, 1, 3},    // ray upwards
        {1000, 2000, 3}, {1, 2000, 3},    // ray to the left
        {2000, 3000, 0}, {2000, 3999, 0}, // ray downwards
        {1000, 3000, 0}, {3000, 3000, 1}, {3000, 1000, 2}, {1000, 1000, 3}, // quarters
        {2000, 2000, 2},                  // the centre: the lens of the ray at angle 0
        {0, 0, 3}, {3999, 3999, 1}, {0, 3999, 0}, {3999, 0, 2}, // corners outside the disc
    };
    for (const Pixel& p : pixels)
        EXPECT_EQ(qp::wedgeOwner(angles, normals, p.column, p.row), p.owner) << p.column << "," << p.row;
}

// Every pixel of every mask must be either 255 in all three bytes or zero in all three, and
// exactly one lens must hold it; any other byte pattern counts as wrong.
TEST(DiscWedges, MasksCoverEveryPixelOnce)
{
    const size_t bytes = static_cast<size_t>(qp::kDiscSize) * qp::kDiscSize * 3;
    std::vector<std::unique_ptr<unsigned char[]>> storage;
    unsigned char* masks[4];
    for (int k = 0; k < 4; ++k) {
        // The arrays are left uninitialised, so the zero checks pass only if fillWedgeMasks writes
        // every byte.
        storage.emplace_back(new unsigned char[bytes]);
        masks[k] = storage.back().get();
    }
    const std::array<float, 4> yawSets[] = {{-135, -45, 45, 135}, {0, 90, 180, 270}, {10, 100, -170, -80}};
    for (const auto& yaws : yawSets) {
        SCOPED_TRACE(yaws[0]);
        const auto lenses = lensesWithYaws(yaws);
        qp::fillWedgeMasks(lenses.data(), masks, qp::kDiscSize);
        float angles[4];
        qp::SeamNormal normals[4];
        qp::sphereSeamAngles(lenses.data(), angles);
        qp::sphereSeamNormals(angles, normals);
        long long wrong = 0;
        long long owned[4] = {0, 0, 0, 0};
        for (int r = 0; r < qp::kDiscSize; ++r) {
            for (int c = 0; c < qp::kDiscSize; ++c) {
                const size_t at = (static_cast<size_t>(r) * qp::kDiscSize + c) * 3;
                int holders = 0;
                int holder = -1;
                for (int k = 0; k < 4; ++k) {
                    if (masks[k][at] == 255 && masks[k][at + 1] == 255 && masks[k][at + 2] == 255) {
                        ++holders;
                        holder = k;
                    } else if (masks[k][at] || masks[k][at + 1] || masks[k][at + 2]) {
                        ++wrong;
                    }
                }
                if (holders != 1)
                    ++wrong;
                if (holder >= 0)
                    ++owned[holder];
                // A sparse grid (every 97th row by every 89th column) plus the centre is checked
                // against wedgeOwner, so the masks agree with the per-pixel rule.
                if ((r % 97 == 0 && c % 89 == 0) || (r == 2000 && c == 2000))
                    EXPECT_EQ(holder, qp::wedgeOwner(angles, normals, c, r));
            }
        }
        EXPECT_EQ(wrong, 0);
        // Even spacing gives four equal quarters (within two rays of pixels).
        if (yaws[1] - yaws[0] == 90 && yaws[3] - yaws[2] == 90)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(owned[k], owned[0], 2 * 4001);
    }
}

// A 4-byte mask row covering the cyclic run [start, end).
std::vector<unsigned char> maskRow(int start, int end)
{
    // Four bytes per pixel here, unlike the three-byte band and disc masks.
    std::vector<unsigned char> row(static_cast<size_t>(qp::kPanoWidth) * 4, 0);
    for (int c = 0; c < qp::kPanoWidth; ++c) {
        // A start above the end marks a run that wraps past the right edge: 7000 to 2444 covers
        // 7000..7999 and 0..2443. Equal start and end cover nothing.
        const bool covered = start <= end ? (c >= start && c < end) : (c >= start || c < end);
        if (covered)
            std::fill(row.begin() + 4 * c, row.begin() + 4 * c + 4, 255);
    }
    return row;
}

TEST(Coverage, ScanFindsRuns)
{
    struct Case {
        const char* name;
        int coveredFrom, coveredTo; // cyclic [from, to); from == to: nothing, -1: all
        int start, end;
    };
    const Case cases[] = {
        {"plain run", 1000, 5444, 1000, 5444},
        {"run across the right edge", 7000, 2444, 7000, 2444},
        {"single column", 4000, 4001, 4000, 4001},
        {"run from column 0", 0, 3000, 0, 3000},
        {"run to the last column", 5000, 8000, 5000, 0},
        {"nothing covered", 10, 10, -1, -1},
        {"everything covered", 0, -1, -1, -1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The full and empty rows are built directly, because maskRow cannot express a full
        // circle. A coveredTo of 8000 becomes 0 modulo the width, so maskRow(5000, 0) covers
        // 5000..7999.
        const std::vector<unsigned char> row =
            tc.coveredTo < 0 ? std::vector<unsigned char>(static_cast<size_t>(qp::kPanoWidth) * 4, 255)
            : tc.coveredFrom == tc.coveredTo ? std::vector<unsigned char>(static_cast<size_t>(qp::kPanoWidth) * 4, 0)
                                              : maskRow(tc.coveredFrom, tc.coveredTo % qp::kPanoWidth);
        // A fully covered row and an empty row both come back as -1, -1, and a run reaching the
        // last column ends at 0.
        const qp::CoverageRun run = qp::scanCoverage(row.data(), qp::kPanoWidth);
        EXPECT_EQ(run.start, tc.start);
        EXPECT_EQ(run.end, tc.end);
    }
}

// Four lenses a quarter turn apart covering 200° each: lenses 0 and 3 wrap.
std::array<qp::CoverageRun, 4> rigRuns()
{
    // Each run is 4444 columns long (lens 0 from 6778 across the edge to 3222), so neighbouring
    // runs overlap by 2444 columns.
    return {{{6778, 3222}, {778, 5222}, {2778, 7222}, {4778, 1222}}};
}

// Overlap i spans from the start of lens i's run to the end of lens i-1's run: overlap 1 goes from
// 778, where lens 1 starts, to 3222, where lens 0 ends.
TEST(Overlaps, GeometryOfARig)
{
    const auto runs = rigRuns();
    qp::OverlapGeometry g[4];
    QString why;
    ASSERT_TRUE(qp::computeOverlaps(runs.data(), g, &why, qp::kPanoWidth));
    // Seam 0 (lens 3 | lens 0) crosses the right edge.
    EXPECT_EQ(g[0].seamStart, 6778);
    EXPECT_EQ(g[0].seamWidth, 2444);
    EXPECT_EQ(g[0].firstRunWidth, 8000 - 6778);
    EXPECT_EQ(g[0].secondRunWidth, 1222);
    const int starts[4] = {6778, 778, 2778, 4778};
    // The other three overlaps lie inside the width and so have no second run.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(g[i].seamStart, starts[i]);
        EXPECT_EQ(g[i].seamWidth, 2444);
        EXPECT_EQ(g[i].firstRunWidth, 2444);
        EXPECT_EQ(g[i].secondRunWidth, 0);
    }
    // Each overlap's busy neighbours are the overlaps on either side of it, taken cyclically.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g[i].rightBusyStart, starts[(i + 1) % 4]);
        EXPECT_EQ(g[i].rightBusyWidth, 2444);
        EXPECT_EQ(g[i].leftBusyStart, starts[(i + 3) % 4]);
        EXPECT_EQ(g[i].leftBusyWidth, 2444);
    }
}

TEST(Overlaps, NarrowedRoundTheirSeamsInsideTheOverlap)
{
    const auto runs = rigRuns();
    qp::OverlapGeometry g[4];
    ASSERT_TRUE(qp::computeOverlaps(runs.data(), g, nullptr, qp::kPanoWidth));
    // Seam 0 at column 0 (its strip then crosses the right edge), seam 1 near
    // its overlap's left end (the strip stays inside), seam 2 in the middle;
    // overlap 3 emptied: left as it is.
    g[3] = qp::OverlapGeometry();
    const int columns[4] = {0, 800, 4000, 6000};
    // Narrowing to 1024 columns centres each strip on its seam column. Seam 2 at 4000 gives
    // 3488..4511, and seam 0 at 0 gives 7488 with 512 columns on each side of the edge. Seam 1 at
    // 800 would start at 288, before its overlap's start at 778, so its strip starts at 778
    // instead.
    qp::narrowOverlaps(g, columns, 1024);
    const struct {
        int start, width, first, second;
    } expected[4] = {{7488, 1024, 512, 512}, {778, 1024, 1024, 0}, {3488, 1024, 1024, 0}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g[i].seamStart, expected[i].start);
        EXPECT_EQ(g[i].seamWidth, expected[i].width);
        EXPECT_EQ(g[i].firstRunWidth, expected[i].first);
        EXPECT_EQ(g[i].secondRunWidth, expected[i].second);
        // The busy fields follow the neighbours' narrowed strips, including the zero width of the
        // emptied overlap 3.
        EXPECT_EQ(g[i].rightBusyStart, expected[(i + 1) % 4].start);
        EXPECT_EQ(g[i].rightBusyWidth, expected[(i + 1) % 4].width);
        EXPECT_EQ(g[i].leftBusyWidth, expected[(i + 3) % 4].width);
    }
    // Wider than the overlap: nothing changes.
    qp::OverlapGeometry wide[4];
    ASSERT_TRUE(qp::computeOverlaps(runs.data(), wide, nullptr, qp::kPanoWidth));
    // 3000 exceeds the overlap width of 2444, so the overlap keeps its full extent.
    qp::narrowOverlaps(wide, columns, 3000);
    EXPECT_EQ(wide[2].seamStart, 2778);
    EXPECT_EQ(wide[2].seamWidth, 2444);
}

TEST(Overlaps, TouchingOrSeparateRunsGiveAnEmptyOverlap)
{
    // A lens 0 run ending at 778 touches lens 1's start, and one ending at 700 leaves a gap. Both
    // must give an empty overlap 1 while still returning true.
    for (int lens0End : {778, 700}) { // touching lens 1's start, and a gap before it
        SCOPED_TRACE(lens0End);
        auto runs = rigRuns();
        runs[0].end = lens0End;
        qp::OverlapGeometry g[4];
        ASSERT_TRUE(qp::computeOverlaps(runs.data(), g, nullptr, qp::kPanoWidth));
        EXPECT_EQ(g[1].seamWidth, 0);
        EXPECT_EQ(g[1].firstRunWidth + g[1].secondRunWidth, 0);
        // The empty overlap also shows as zero busy width in both neighbours, while the other
        // three overlaps keep their 2444 columns.
        EXPECT_EQ(g[0].rightBusyWidth, 0);
        EXPECT_EQ(g[2].leftBusyWidth, 0);
        for (int i : {0, 2, 3})
            EXPECT_EQ(g[i].seamWidth, 2444);
    }
}

TEST(Overlaps, MissingCoverageFails)
{
    // A -1 at either end of lens 2's run is what scanCoverage reports for no coverage or full
    // coverage. The call must fail, name the lens in its message and leave every overlap at zero
    // width.
    for (const qp::CoverageRun bad : {qp::CoverageRun{-1, -1}, qp::CoverageRun{500, -1}, qp::CoverageRun{-1, 500}}) {
        auto runs = rigRuns();
        runs[2] = bad;
        qp::OverlapGeometry g[4];
        QString why;
        EXPECT_FALSE(qp::computeOverlaps(runs.data(), g, &why, qp::kPanoWidth));
        EXPECT_TRUE(why.contains(QLatin1String("lens 2"))) << why.toStdString();
        for (const auto& overlap : g)
            EXPECT_EQ(overlap.seamWidth, 0);
    }
}

} // namespace
