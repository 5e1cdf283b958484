// Plane/sphere conversion kernels: lookups, re-lay and the gather back.
#include "geometry/ProjectionTables.h"
#include "geometry/SphereConversion.h"
#include "support/LensParameters.h"

#include "common/TestUtil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPixels = 32000000;
using u8 = unsigned char;

// A byte that depends on the pixel index and the channel.
unsigned char marker(size_t pixel, int channel) { return static_cast<unsigned char>((pixel * 7 + channel * 61 + pixel / 8000) & 0xff); }

std::vector<unsigned char> markedImage(int channels)
{
    std::vector<unsigned char> image(kPixels * channels);
    for (size_t i = 0; i < kPixels; ++i)
        for (int ch = 0; ch < channels; ++ch)
            image[i * channels + ch] = marker(i, ch);
    return image;
}

TEST(SphereConversion, PlaneToSphereCopiesColourOfInRangeRecordsOnly)
{
    std::vector<std::uint16_t> table(kPixels * 2, 10000);
    struct Case {
        size_t layoutPixel;
        std::uint16_t column, row;
        bool copied;
    };
    const Case cases[] = {
        {0, 0, 0, true},
        {1, 7999, 3999, true},
        {16002000, 4000, 2000, true},
        {31999999, 123, 456, true},
        {5, 8000, 0, false},   // column past the panorama
        {6, 0, 4000, false},   // row past the panorama
        {7, 10000, 10000, false},
    };
    for (const Case& k : cases) {
        table[2 * k.layoutPixel] = k.column;
        table[2 * k.layoutPixel + 1] = k.row;
    }
    const std::vector<unsigned char> expanded = markedImage(4);
    std::vector<unsigned char> sphere(kPixels * 3, 0xAB);
    qp::planeToSphereLens(table.data(), expanded.data(), sphere.data());

    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "layout pixel " << k.layoutPixel);
        const unsigned char* out = sphere.data() + k.layoutPixel * 3;
        const size_t src = static_cast<size_t>(k.row) * 8000 + k.column;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(out[ch], k.copied ? marker(src, ch) : 0);
    }
    // Every other pixel's record is (10000, 10000): black.
    size_t nonBlack = 0;
    for (size_t i = 0; i < kPixels; ++i)
        nonBlack += (sphere[3 * i] | sphere[3 * i + 1] | sphere[3 * i + 2]) != 0;
    size_t expectedNonBlack = 0;
    for (const Case& k : cases) {
        const size_t src = static_cast<size_t>(k.row) * 8000 + k.column;
        expectedNonBlack += k.copied && (marker(src, 0) | marker(src, 1) | marker(src, 2)) != 0;
    }
    EXPECT_EQ(nonBlack, expectedNonBlack);
}

TEST(SphereConversion, RelayStacksNorthDiscThenSouthDisc)
{
    const std::vector<unsigned char> sideBySide = markedImage(3);
    std::vector<unsigned char> stacked(kPixels * 3);
    qp::relayToStacked(sideBySide.data(), stacked.data());

    EXPECT_EQ(0, std::memcmp(stacked.data(), sideBySide.data(), 3));                        // north (0, 0)
    EXPECT_EQ(0, std::memcmp(stacked.data() + 48000000, sideBySide.data() + 4000 * 3, 3)); // south (0, 0)
    size_t wrong = 0;
    for (int disc = 0; disc < 2; ++disc)
        for (size_t y = 0; y < 4000; ++y)
            wrong += std::memcmp(stacked.data() + disc * 48000000 + y * 12000,
                                 sideBySide.data() + y * 24000 + disc * 12000, 12000) != 0;
    EXPECT_EQ(wrong, 0u);
}

TEST(SphereConversion, StackedGatherEqualsGatherThenRelay)
{
    // Records all over the panorama, every 13th one outside it.
    std::vector<std::uint16_t> table(kPixels * 2);
    for (size_t i = 0; i < kPixels; ++i) {
        const bool outside = i % 13 == 0;
        table[2 * i] = static_cast<std::uint16_t>(outside ? 8000 + i % 3 : (i * 7919) % 8000);
        table[2 * i + 1] = static_cast<std::uint16_t>(outside ? i % 4000 : (i * 104729 / 8000) % 4000);
    }
    const std::vector<unsigned char> expanded = markedImage(4);
    std::vector<unsigned char> sideBySide(kPixels * 3), relaid(kPixels * 3), stacked(kPixels * 3, 0xAB);
    qp::planeToSphereLens(table.data(), expanded.data(), sideBySide.data());
    qp::relayToStacked(sideBySide.data(), relaid.data());
    qp::planeToSphereStacked(table.data(), expanded.data(), stacked.data());
    EXPECT_TRUE(stacked == relaid);
}

// Finding 7b: a missing or short plane table is computed in memory instead
// of leaving the discs black.
TEST(SphereConversion, ReadPlaneTableComputesWhatAFileDoesNotHold)
{
    QTemporaryDir dir;
    std::vector<std::uint16_t> expected(kPixels * 2);
    qp::planeTableRows(0, 4000, expected.data());
    std::vector<std::uint16_t> table(kPixels * 2, 0x1234);
    qp::readPlaneTable(dir.filePath(QStringLiteral("missing.dat")), table.data());
    EXPECT_TRUE(table == expected);

    const QString path = dir.filePath(QStringLiteral("ptable.dat"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::uint16_t records[] = {1, 2, 7999, 3999, 5};
    file.write(reinterpret_cast<const char*>(records), sizeof(records)); // ends inside a record
    file.close();
    std::fill(table.begin(), table.end(), 0x1234);
    qp::readPlaneTable(path, table.data());
    EXPECT_TRUE(table == expected);
}

// Writes an identity sphere table (panorama pixel i shows layout pixel i)
// with a few damaged records.
QString writeSphereTable(const QTemporaryDir& dir, size_t records, std::vector<size_t>* damaged)
{
    std::vector<std::uint32_t> table(records);
    for (size_t i = 0; i < records; ++i)
        table[i] = static_cast<std::uint32_t>(i);
    for (size_t i : {size_t(0), size_t(8001), size_t(31999999)}) {
        if (i < records) {
            table[i] = i == 8001 ? 0xFFFFFFFFu : 32000000u;
            if (damaged)
                damaged->push_back(i);
        }
    }
    const QString path = dir.filePath(QStringLiteral("sptable.dat"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(reinterpret_cast<const char*>(table.data()), static_cast<qint64>(records * 4));
    return path;
}

TEST(SphereConversion, GatherCopiesColourSetsAlphaAndBlackensDamagedRecords)
{
    // The gather itself, on records in memory (a file holding such records
    // is not trusted as a table; see the next test).
    std::vector<std::uint32_t> table(kPixels);
    for (size_t i = 0; i < kPixels; ++i)
        table[i] = static_cast<std::uint32_t>(i);
    std::vector<size_t> damaged{0, 8001, 31999999};
    for (size_t i : damaged)
        table[i] = i == 8001 ? 0xFFFFFFFFu : 32000000u;
    const std::vector<unsigned char> sphere = markedImage(3);
    std::vector<unsigned char> pano(kPixels * 4, 0xCD);
    qp::sphereExpandRows(table.data(), sphere.data(), pano.data(), 0, 4000);

    size_t wrong = 0;
    size_t next = 0;
    for (size_t i = 0; i < kPixels; ++i) {
        const unsigned char* out = pano.data() + 4 * i;
        const bool isDamaged = next < damaged.size() && damaged[next] == i;
        next += isDamaged;
        const unsigned char want[4] = {isDamaged ? u8(0) : marker(i, 0), isDamaged ? u8(0) : marker(i, 1),
                                       isDamaged ? u8(0) : marker(i, 2), 255};
        wrong += std::memcmp(out, want, 4) != 0;
    }
    EXPECT_EQ(wrong, 0u);
}

// Finding 7b: a missing, short or damaged sphere table gives the same
// panorama as the true table, computed in memory.
TEST(SphereConversion, MissingShortOrDamagedSphereTableIsComputed)
{
    QTemporaryDir dir;
    const std::vector<unsigned char> sphere = markedImage(5);
    std::vector<std::uint32_t> truthTable(kPixels);
    qp::sphereTableRows(0, 4000, truthTable.data());
    std::vector<unsigned char> truth(kPixels * 4, 0);
    qp::sphereExpandRows(truthTable.data(), sphere.data(), truth.data(), 0, 4000);

    std::vector<unsigned char> pano(kPixels * 4, 0x5A);
    qp::sphereExpand(dir.filePath(QStringLiteral("sptable.dat")), sphere.data(), pano.data());
    EXPECT_TRUE(pano == truth);

    for (size_t records : {kPixels / 2, kPixels}) {
        SCOPED_TRACE(records);
        const QString path = writeSphereTable(dir, records, nullptr); // identity: not the table
        std::fill(pano.begin(), pano.end(), 0x5A);
        qp::sphereExpand(path, sphere.data(), pano.data());
        EXPECT_TRUE(pano == truth);
    }
}


// The sharp discs cut to the polar caps are the middle of the full discs,
// and the way back from them writes the caps' rows as the full discs do and
// nothing else.
TEST(SphereConversion, CutSharpDiscsAreTheMiddleOfTheFullOnes)
{
    // A smooth picture with detail, so that the cubic kernel has work.
    std::vector<u8> pano(kPixels * 4);
    for (int r = 0; r < 4000; ++r)
        for (int c = 0; c < 8000; ++c) {
            u8* p = &pano[(size_t(r) * 8000 + c) * 4];
            p[0] = u8(128 + 100 * std::sin(c * 0.013) * std::cos(r * 0.021));
            p[1] = u8((c / 5 + r / 3) & 0xff);
            p[2] = u8(((c ^ r) & 8) ? 200 : 40);
            p[3] = 255;
        }
    const int cut = 2848, capRows = 1328, offset = (qp::kDiscSize - cut) / 2;
    const size_t fullDisc = size_t(qp::kDiscSize) * qp::kDiscSize * 3, cutDisc = size_t(cut) * cut * 3;
    std::vector<u8> full(2 * fullDisc), part(2 * cutDisc);
    qp::planeToSphereSharp(pano.data(), qp::Kernel::Cubic, full.data());
    qp::planeToSphereSharp(pano.data(), qp::Kernel::Cubic, part.data(), cut);
    // Positions come from the square's own centre, so they may round to the
    // neighbouring 1/64 pixel: a few levels on the hard edges, nothing more.
    int worst = 0;
    size_t differ = 0;
    for (int disc = 0; disc < 2; ++disc)
        for (int r = 0; r < cut; ++r)
            for (int i = 0; i < cut * 3; ++i) {
                const int a = part[disc * cutDisc + size_t(r) * cut * 3 + i];
                const int b = full[disc * fullDisc + (size_t(r + offset) * qp::kDiscSize + offset) * 3 + i];
                worst = std::max(worst, std::abs(a - b));
                differ += std::abs(a - b) > 1;
            }
    EXPECT_LE(worst, 8);
    EXPECT_LT(differ, cutDisc / 1000);

    // Side by side, as the blend writes them: north, then south, per row.
    const auto sideBySide = [](const std::vector<u8>& stacked, int size) {
        const size_t row = size_t(size) * 3;
        std::vector<u8> out(stacked.size());
        for (int r = 0; r < size; ++r)
            for (int disc = 0; disc < 2; ++disc)
                std::memcpy(&out[size_t(r) * 2 * row + disc * row], &stacked[disc * row * size + size_t(r) * row], row);
        return out;
    };
    const std::vector<u8> fullSides = sideBySide(full, qp::kDiscSize), cutSides = sideBySide(part, cut);
    full.clear();
    part.clear();
    std::vector<u8> fromFull(kPixels * 4), fromCut(kPixels * 4, 7);
    qp::sphereToPlaneSharp(fullSides.data(), qp::Kernel::Cubic, fromFull.data());
    qp::sphereToPlaneSharp(cutSides.data(), qp::Kernel::Cubic, fromCut.data(), cut, capRows);
    worst = 0;
    differ = 0;
    size_t untouched = 0;
    for (int r = 0; r < 4000; ++r) {
        const bool cap = r < capRows || r >= 4000 - capRows;
        for (size_t i = size_t(r) * 32000; i < size_t(r + 1) * 32000; ++i) {
            if (cap) {
                worst = std::max(worst, std::abs(int(fromCut[i]) - int(fromFull[i])));
                differ += std::abs(int(fromCut[i]) - int(fromFull[i])) > 1;
            } else {
                untouched += fromCut[i] == 7;
            }
        }
    }
    EXPECT_LE(worst, 8);
    EXPECT_LT(differ, size_t(capRows) * 32000 / 1000);
    EXPECT_EQ(untouched, size_t(4000 - 2 * capRows) * 32000);
    // And the caps came back close to the picture they were taken from
    // (two cubic resamplings of a picture with detail).
    double error = 0;
    for (int r = 0; r < capRows; ++r)
        for (int c = 0; c < 8000; ++c)
            error += std::abs(int(fromCut[(size_t(r) * 8000 + c) * 4 + 1]) - int(pano[(size_t(r) * 8000 + c) * 4 + 1]));
    EXPECT_LT(error / (double(capRows) * 8000), 3.0);
}

} // namespace
