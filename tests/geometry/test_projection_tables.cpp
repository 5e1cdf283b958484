// The two projection table files: content, caching and the plane/sphere round trip.
#include "geometry/ProjectionTables.h"
#include "geometry/SphereConversion.h"
#include "support/LensParameters.h"
#include "support/Platform.h"

#include "common/TestUtil.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kRecords = 32000000;

// The records of both tables, computed once per program in memory by the
// functions the file writers use; one test writes the files themselves.
class TableFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plane = new std::vector<std::uint16_t>(kRecords * 2);
        sphere = new std::vector<std::uint32_t>(kRecords);
        cv::parallel_for_(cv::Range(0, 4000), [](const cv::Range& r) {
            qp::planeTableRows(r.start, r.end, plane->data() + static_cast<size_t>(r.start) * 16000);
            qp::sphereTableRows(r.start, r.end, sphere->data() + static_cast<size_t>(r.start) * 8000);
        });
    }
    static void TearDownTestSuite()
    {
        delete plane;
        delete sphere;
        plane = nullptr;
        sphere = nullptr;
    }

    static std::uint16_t planeColumn(int x, int y) { return (*plane)[(static_cast<size_t>(y) * 8000 + x) * 2]; }
    static std::uint16_t planeRow(int x, int y) { return (*plane)[(static_cast<size_t>(y) * 8000 + x) * 2 + 1]; }

    static std::vector<std::uint16_t>* plane;
    static std::vector<std::uint32_t>* sphere;
};

std::vector<std::uint16_t>* TableFiles::plane = nullptr;
std::vector<std::uint32_t>* TableFiles::sphere = nullptr;

// The table writer (the widget runs it on a thread of its own) replaces
// short leftovers of an interrupted write with complete files and leaves no
// temporary file behind.
TEST_F(TableFiles, WriterRewritesShortFilesCompletely)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString planePath = dir.filePath(QStringLiteral("ptable.dat"));
    const QString spherePath = dir.filePath(QStringLiteral("sptable.dat"));
    for (const QString& path : {planePath, spherePath}) {
        QFile shortFile(path);
        ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
        shortFile.write(QByteArray(1000, '\x7f'));
    }
    qp::writeTableFiles(planePath, spherePath);

    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, QStringList({QStringLiteral("ptable.dat"), QStringLiteral("sptable.dat")}));
    const QByteArray planeFile = qptest::readFile(planePath);
    const QByteArray sphereFile = qptest::readFile(spherePath);
    ASSERT_EQ(planeFile.size(), qp::kTableFileBytes);
    ASSERT_EQ(sphereFile.size(), qp::kTableFileBytes);
    EXPECT_EQ(0, std::memcmp(planeFile.constData(), plane->data(), qp::kTableFileBytes));
    EXPECT_EQ(0, std::memcmp(sphereFile.constData(), sphere->data(), qp::kTableFileBytes));
}

TEST_F(TableFiles, PlaneTableEdgeRecords)
{
    struct Case {
        int x, y, column, row;
    };
    const Case cases[] = {
        {0, 0, 10000, 10000},       // outside the north disc
        {7999, 3999, 10000, 10000}, // outside the south disc
        {2000, 0, 6000, 2000},      // top of the north disc's rim
        {6000, 0, 6000, 2000},      // top of the south disc's rim
        {0, 2000, 7999, 2000},      // left end of the rim: longitude 180
        {2000, 2000, 0, 0},         // north pole
        {6000, 2000, 0, 3999},      // south pole
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "layout pixel (" << k.x << ", " << k.y << ")");
        EXPECT_EQ(planeColumn(k.x, k.y), k.column);
        EXPECT_EQ(planeRow(k.x, k.y), k.row);
    }
}

TEST_F(TableFiles, PlaneTableShowsEachDiscPixelsDirection)
{
    size_t wrongMembership = 0, wrongDirection = 0;
    for (int y = 0; y < 4000; ++y) {
        for (int x = 0; x < 8000; ++x) {
            const bool north = x < 4000;
            const long dx = (north ? x : x - 4000) - 2000, dy = 2000 - y;
            const long dist2 = dx * dx + dy * dy;
            const bool outside = planeColumn(x, y) == 10000 && planeRow(x, y) == 10000;
            if (outside != (dist2 > 4000000L) && dist2 != 4000000L)
                ++wrongMembership;
            if (outside || (x % 37 != 0 && y % 41 != 0) || dist2 == 0)
                continue;
            // Distance from the centre stands for latitude 90 (1 - d), the
            // angle (y upwards) for longitude.
            const double d = std::sqrt(static_cast<double>(dist2)) / 2000.0;
            const double lat = (north ? 1 : -1) * 90.0 * (1.0 - d);
            const double lon = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / M_PI;
            const double column = (lon / 360.0 + 0.5) * 8000.0, row = (0.5 - lat / 180.0) * 4000.0;
            double columnError = std::fabs(planeColumn(x, y) - column);
            columnError = std::min(columnError, 8000.0 - columnError);
            if (columnError > 1.01 || std::fabs(planeRow(x, y) - row) > 1.01)
                ++wrongDirection;
        }
    }
    EXPECT_EQ(wrongMembership, 0u);
    EXPECT_EQ(wrongDirection, 0u);
}

TEST_F(TableFiles, SphereTableRecords)
{
    for (int c = 0; c < 8000; ++c)
        ASSERT_EQ((*sphere)[c], 16002000u) << "column " << c;
    size_t outOfRange = 0;
    for (std::uint32_t idx : *sphere)
        outOfRange += idx >= kRecords;
    EXPECT_EQ(outOfRange, 0u);
    // Next to the equator the arcsine argument reaches 1: those pixels land
    // on the rim of a disc, never on index 0 (outside both discs).
    for (int row : {1999, 2000, 2001})
        for (int c = 0; c < 8000; c += 97)
            EXPECT_NE((*sphere)[static_cast<size_t>(row) * 8000 + c], 0u) << "row " << row << " column " << c;
}

// A panorama taken to the two-disc layout and back returns mirrored left to
// right with its latitudes in place. Two passes carry the source column and
// the source row through the tables as pixel values.
TEST_F(TableFiles, RoundTripMirrorsLongitudeAndKeepsLatitude)
{
    const size_t pixels = kRecords;
    std::vector<unsigned char> pano(pixels * 4), sideBySide(pixels * 3), back(pixels * 4);
    std::vector<int> gotColumn(pixels), gotRow(pixels);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned value = pass == 0 ? static_cast<unsigned>(i % 8000) : static_cast<unsigned>(i / 8000);
            pano[4 * i] = static_cast<unsigned char>(value & 0xff);
            pano[4 * i + 1] = static_cast<unsigned char>(value >> 8);
            pano[4 * i + 2] = 0x5a; // marks a copied pixel
            pano[4 * i + 3] = 0;
        }
        qp::planeToSphereLens(plane->data(), pano.data(), sideBySide.data());
        qp::sphereExpandRows(sphere->data(), sideBySide.data(), back.data(), 0, 4000);
        std::vector<int>& got = pass == 0 ? gotColumn : gotRow;
        size_t opaque = 0;
        for (size_t i = 0; i < pixels; ++i) {
            opaque += back[4 * i + 3] == 255;
            // -1: a black pixel (the disc pixel lies outside the plane table's disc).
            got[i] = back[4 * i + 2] == 0x5a ? back[4 * i] | (back[4 * i + 1] << 8) : -1;
        }
        EXPECT_EQ(opaque, pixels);
    }

    int worstRow = 0, worstColumn = 0, firstBlackRow = 4000, lastBlackRow = -1;
    size_t black = 0;
    for (int r = 0; r < 4000; ++r) {
        // Within 60 degrees of the equator a disc ring holds enough pixels to
        // keep the longitude to a few columns.
        const bool temperate = r >= 667 && r < 3333;
        for (int c = 0; c < 8000; ++c) {
            const size_t i = static_cast<size_t>(r) * 8000 + c;
            if (gotRow[i] < 0 || gotColumn[i] < 0) {
                ++black;
                firstBlackRow = std::min(firstBlackRow, r);
                lastBlackRow = std::max(lastBlackRow, r);
                continue;
            }
            worstRow = std::max(worstRow, std::abs(gotRow[i] - r));
            if (!temperate)
                continue;
            int columnError = std::abs(gotColumn[i] - (8000 - c) % 8000);
            columnError = std::min(columnError, 8000 - columnError);
            worstColumn = std::max(worstColumn, columnError);
        }
    }
    EXPECT_LE(worstRow, 2);
    EXPECT_LE(worstColumn, 4);
    // The tables disagree by a pixel about the equator's rim: some rim pixels
    // of the layout lie outside the plane table's discs and come back black.
    // Those rows belong to the middle band, which replaces them.
    EXPECT_LT(black, 8000u);
    EXPECT_GE(firstBlackRow, 1999);
    EXPECT_LE(lastBlackRow, 2001);
}

// Finding 7a: a file of the right size is trusted only when a sample of its
// rows matches the formulas; garbage of the right size is rewritten, a good
// table is left untouched.
TEST(TableFileCache, FullSizeGarbageIsRewrittenAndAGoodTableKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        bool (*writer)(const QString&, QString*);
        qp::TableKind kind;
    };
    const Case cases[] = {{"ptable.dat", qp::writePlaneTable, qp::TableKind::Plane},
                          {"sptable.dat", qp::writeSphereTable, qp::TableKind::Sphere}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QString path = dir.filePath(QString::fromLatin1(k.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a table");
        ASSERT_TRUE(file.resize(qp::kTableFileBytes));
        file.close();
        QString why;
        EXPECT_FALSE(qp::tableFileTrusted(k.kind, path, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("does not hold"))) << qPrintable(why);

        EXPECT_TRUE(k.writer(path, &why)) << qPrintable(why);
        EXPECT_TRUE(qp::tableFileTrusted(k.kind, path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_NE(file.read(11), QByteArray("not a table"));
        EXPECT_EQ(file.size(), qp::kTableFileBytes);
        file.close();

        const QDateTime modified = QFileInfo(path).lastModified();
        const qint64 inode = QFileInfo(path).size();
        EXPECT_TRUE(k.writer(path, nullptr));
        EXPECT_EQ(QFileInfo(path).lastModified(), modified);
        EXPECT_EQ(QFileInfo(path).size(), inode);
    }
}

// Finding 5: a link at a table file is replaced itself; its target (or, for
// a dangling link, the place it names) is never written.
TEST(TableFileCache, LinksAreReplacedNeverFollowed)
{
    QTemporaryDir dir;
    {
        QFile precious(dir.filePath(QStringLiteral("precious")));
        ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
        precious.write("the user's file");
    }
    const QString plane = dir.filePath(QStringLiteral("ptable.dat"));
    const QString sphere = dir.filePath(QStringLiteral("sptable.dat"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("precious")), plane));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside")), sphere));
    QString why;
    EXPECT_FALSE(qp::tableFileTrusted(qp::TableKind::Plane, plane, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("link"))) << qPrintable(why);
    ASSERT_TRUE(qp::writePlaneTable(plane, &why)) << qPrintable(why);
    ASSERT_TRUE(qp::writeSphereTable(sphere, &why)) << qPrintable(why);
    EXPECT_FALSE(QFileInfo(plane).isSymLink());
    EXPECT_FALSE(QFileInfo(sphere).isSymLink());
    EXPECT_TRUE(qp::tableFileTrusted(qp::TableKind::Plane, plane));
    EXPECT_TRUE(qp::tableFileTrusted(qp::TableKind::Sphere, sphere));
    EXPECT_EQ(qptest::readFile(dir.filePath(QStringLiteral("precious"))), QByteArray("the user's file"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("outside"))));
}

// Finding 7b: rows of an untrusted file (short, garbage, missing) are computed
// in memory instead, and the reader says so.
TEST(TableFileCache, UntrustedFileRowsAreComputed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ptable.dat"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x')); // short
    }
    std::vector<std::uint16_t> fromReader(size_t(8000) * 2 * 10), computed(size_t(8000) * 2 * 10);
    qp::TableRows rows(qp::TableKind::Plane, path);
    rows.read(1990, 2000, fromReader.data());
    EXPECT_TRUE(rows.computed());
    EXPECT_TRUE(rows.note().contains(QStringLiteral("computing the table in memory"))) << qPrintable(rows.note());
    qp::planeTableRows(1990, 2000, computed.data());
    EXPECT_TRUE(fromReader == computed);

    qp::TableRows missing(qp::TableKind::Sphere, dir.filePath(QStringLiteral("absent.dat")));
    std::vector<std::uint32_t> a(8000), b(8000);
    missing.read(0, 1, a.data());
    qp::sphereTableRows(0, 1, b.data());
    EXPECT_TRUE(missing.computed());
    EXPECT_TRUE(a == b);
}

TEST(TableFileCache, UnwritableLocationWritesNothing)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no/such/folder"));
    QString why;
    EXPECT_FALSE(qp::writePlaneTable(missing + QStringLiteral("/ptable.dat"), &why));
    EXPECT_TRUE(why.contains(missing)) << qPrintable(why);
    EXPECT_FALSE(qp::writeSphereTable(missing + QStringLiteral("/sptable.dat")));
    EXPECT_FALSE(qp::writePlaneTable(QString()));
    qp::writeTableFiles(missing + QStringLiteral("/ptable.dat"), missing + QStringLiteral("/sptable.dat"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(TableFileCache, DefaultPathsLieInThePrivateCacheFolder)
{
    const QString folder = qp::tableCacheDirectory();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(qp::defaultPlaneTablePath(), folder + QStringLiteral("/ptable.dat"));
    EXPECT_EQ(qp::defaultSphereTablePath(), folder + QStringLiteral("/sptable.dat"));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

TEST(QuadrantAtan2, CoversAllFourQuadrants)
{
    const double pi = M_PI;
    struct Case {
        float y, x;
        double angle;
    };
    const Case cases[] = {
        {0, 1, 0},          {1, 1, pi / 4},      {1, 0, pi / 2},         {2, -1, pi - std::atan(2.0)},
        {0, -1, pi},        {-1, -1, 5 * pi / 4}, // third quadrant above pi
        {-1, 0, -pi / 2},   {-1, 3, -std::atan(1.0 / 3)}, {1e-6f, 1, 1e-6},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(qp::quadrantAtan2(k.y, k.x), k.angle, 1e-6) << "y " << k.y << " x " << k.x;
}

} // namespace
