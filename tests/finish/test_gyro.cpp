#include "finish/Gyro.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kW = 8000;
constexpr int kH = 4000;
constexpr double kPi = 3.14159265358979323846;

// --- orientation record --------------------------------------------------------

TEST(Orientation, DecodesTheRecord)
{
    const qp::Orientation o = qp::findOrientation(QByteArray("xx 12,34,56,78,9A,BC,DE,F0 yy"));
    ASSERT_TRUE(o.found);
    EXPECT_FLOAT_EQ(o.a, 308.74f);
    EXPECT_FLOAT_EQ(o.b, 133.98f);
    EXPECT_FLOAT_EQ(o.c, -171.86f);
}

TEST(Orientation, FindsTheFirstCompleteRecordAnywhere)
{
    struct Case {
        QByteArray bytes;
        bool found;
        float a, b, c;
    };
    const QByteArray record("00,00,C8,FF,38,00,64,00"); // b 2.00, a -2.00, c 1.00
    const Case cases[] = {
        {record, true, -2.0f, 2.0f, 1.0f},                                      // first byte to last byte
        {record + "tail", true, -2.0f, 2.0f, 1.0f},                             // at the very start
        {QByteArray("\xff\xd8\x00 junk ") + record, true, -2.0f, 2.0f, 1.0f},   // ends at the last byte
        {"ab,cd,ef,01,02,03,04,05", true, 2.58f, -128.17f, 7.72f},               // lower case
        {"12,34,56,78,9A,BC,DE,F", false, 0, 0, 0},                             // one digit short
        {"12,34,56,78,9G,BC,DE,F0", false, 0, 0, 0},                            // not hexadecimal
        {"12;34,56,78,9A,BC,DE,F0", false, 0, 0, 0},                            // wrong separator
        {"1,12,34,56,78,9A,BC,DE,F0", true, 308.74f, 133.98f, -171.86f},        // a stray digit before it
        {"12,34,56,78,9A,BC,DE,XX 00,00,C8,FF,38,00,64,00", true, -2.0f, 2.0f, 1.0f},
        {"", false, 0, 0, 0},
        {"no record at all in here, none", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const qp::Orientation o = qp::findOrientation(c.bytes);
        ASSERT_EQ(o.found, c.found) << c.bytes.constData();
        if (c.found) {
            EXPECT_FLOAT_EQ(o.a, c.a) << c.bytes.constData();
            EXPECT_FLOAT_EQ(o.b, c.b) << c.bytes.constData();
            EXPECT_FLOAT_EQ(o.c, c.c) << c.bytes.constData();
        }
    }
}

TEST(Orientation, ReadsFilesWithNonLatinPathsAndBinaryContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/相机 фото");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/照片_0.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A 0x1A byte and CR LF before the record: text-mode reading would stop or
    // shift. (Not a JPEG: a JPEG is searched in its comment segments only.)
    file.write(QByteArray("\xff\x00\x1a\r\n\x00\x01", 7) + QByteArray(5000, '\x7f') + "12,34,56,78,9A,BC,DE,F0");
    file.close();
    const qp::Orientation o = qp::readOrientation(path);
    ASSERT_TRUE(o.found);
    EXPECT_FLOAT_EQ(o.a, 308.74f);
    EXPECT_FALSE(qp::readOrientation(folder + QStringLiteral("/missing.jpg")).found);

    // Large files are read in pieces: a record across any boundary is found,
    // and only the first record counts.
    const QByteArray record("00,00,C8,FF,38,00,64,00"), later("12,34,56,78,9A,BC,DE,F0");
    const int mb = 1 << 20;
    for (int at : {0, mb - 23, mb - 22, mb - 10, mb - 1, mb, 2 * mb + 5, 3 * mb - 23}) {
        QByteArray bytes(3 * mb, '\x5a');
        bytes.replace(at, record.size(), record);
        if (at + 100 + later.size() <= bytes.size())
            bytes.replace(at + 100, later.size(), later);
        const QString big = folder + QStringLiteral("/big.jpg");
        QFile bigFile(big);
        ASSERT_TRUE(bigFile.open(QIODevice::WriteOnly));
        bigFile.write(bytes);
        bigFile.close();
        const qp::Orientation found = qp::readOrientation(big);
        ASSERT_TRUE(found.found) << "record at " << at;
        EXPECT_FLOAT_EQ(found.a, -2.0f) << "record at " << at;
    }
    EXPECT_FALSE(qp::readOrientation(folder).found); // a directory
}

// Finding 10: in a JPEG the record counts only in a comment segment (where
// the camera writes it); one in an EXIF text field or the image data does
// not level the panorama, and the reason says so.
TEST(Orientation, JpegRecordOnlyFromACommentSegment)
{
    QTemporaryDir dir;
    const QByteArray soi("\xff\xd8", 2);
    auto segment = [](char marker, const QByteArray& payload) {
        QByteArray s;
        s.append(char(0xFF)).append(marker);
        const int length = payload.size() + 2;
        s.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
        return s;
    };
    const QByteArray exif = segment(char(0xE1), QByteArray("Exif") + QByteArray(2, '\0') + "00,00,C8,FF,38,00,64,00");
    const QByteArray comment = segment(char(0xFE), "12,34,56,78,9A,BC,DE,F0");
    const QByteArray data = QByteArray("\xff\xda\x00\x02", 4) + QByteArray(100, '\x11') + QByteArray("\xff\xd9", 2);
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return dir.filePath(name);
    };
    QString problem;
    const qp::Orientation both = qp::readOrientation(write("both.jpg", soi + exif + comment + data), &problem);
    ASSERT_TRUE(both.found);
    EXPECT_FLOAT_EQ(both.a, 308.74f); // the comment's record, though the EXIF one comes first

    const qp::Orientation exifOnly = qp::readOrientation(write("exif.jpg", soi + exif + data), &problem);
    EXPECT_FALSE(exifOnly.found);
    EXPECT_TRUE(problem.contains(QStringLiteral("outside its comment segment"))) << qPrintable(problem);

    const qp::Orientation none = qp::readOrientation(write("none.jpg", soi + data), &problem);
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(problem.contains(QStringLiteral("holds no orientation record"))) << qPrintable(problem);

    EXPECT_FALSE(qp::readOrientation(dir.path(), &problem).found);
    EXPECT_TRUE(problem.contains(QStringLiteral("folder"))) << qPrintable(problem);
}

// --- directions and rotation ----------------------------------------------------

TEST(Direction, MatchesAtan2AndAsin)
{
    EXPECT_FLOAT_EQ(qp::directionToPanorama(0, 1, 0).u, 0.5f); // poles
    EXPECT_FLOAT_EQ(qp::directionToPanorama(0, -1, 0).u, 0.5f);
    EXPECT_NEAR(qp::directionToPanorama(0, 1, 0).v, 1.0, 1e-6);
    EXPECT_NEAR(qp::directionToPanorama(0, -1, 0).v, 0.0, 1e-6);
    EXPECT_NEAR(qp::directionToPanorama(0, 0, -1).u, 0.5, 1e-6);
    std::mt19937 rng(4);
    std::normal_distribution<double> n;
    for (int i = 0; i < 20000; ++i) {
        double x = n(rng), y = n(rng), z = n(rng);
        const double len = std::sqrt(x * x + y * y + z * z);
        x /= len, y /= len, z /= len;
        const qp::PanoPosition p = qp::directionToPanorama(float(x), float(y), float(z));
        double u = std::atan2(x, z) / (2 * kPi);
        if (u < 0)
            u += 1;
        const double v = std::asin(y) / kPi + 0.5;
        EXPECT_NEAR(p.v, v, 2e-6) << x << " " << y << " " << z;
        double du = std::fabs(p.u - u);
        du = std::min(du, 1 - du);
        // Longitude error grows as 1 / cos(lat) towards the poles.
        ASSERT_LT(du * std::sqrt(x * x + z * z), 2e-6) << x << " " << y << " " << z;
    }
}

TEST(Rotation, ElementaryAxesAndOrder)
{
    const qp::Rotation3 identity = qp::levellingRotation(0, 0, -180);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(identity.m[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-7);
    // Rx(90): y' = -z, z' = y. Ry(90): x' = z. Rz(c + 180) with c = -90: x' = -y.
    const qp::Rotation3 rx = qp::levellingRotation(90, 0, -180);
    EXPECT_NEAR(rx.m[5], -1.0, 1e-6);
    EXPECT_NEAR(rx.m[7], 1.0, 1e-6);
    const qp::Rotation3 ry = qp::levellingRotation(0, 90, -180);
    EXPECT_NEAR(ry.m[2], 1.0, 1e-6);
    const qp::Rotation3 rz = qp::levellingRotation(0, 0, -90);
    EXPECT_NEAR(rz.m[1], -1.0, 1e-6);
    // Rx(a) Rz(..) Ry(b) applied to the z axis with a = b = 90: Ry sends it to
    // x, Rz(180) to -x, Rx leaves -x.
    const qp::Rotation3 nan = qp::levellingRotation(NAN, INFINITY, -INFINITY);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(nan.m[i], identity.m[i], 1e-7);
    const qp::Rotation3 m = qp::levellingRotation(90, 90, 0);
    EXPECT_NEAR(m.m[2], -1.0, 1e-6);
    EXPECT_NEAR(m.m[5], 0.0, 1e-6);
    EXPECT_NEAR(m.m[8], 0.0, 1e-6);
}

TEST(Levelling, NeutralAnglesAreTheIdentity)
{
    // Each pixel reads its own column and the next row (the output row r
    // stands for the latitude of source row r + 1); the last row is the pole.
    const qp::Rotation3 m = qp::levellingRotation(0, 0, -180);
    std::vector<int> rows; // every pixel of the polar rows, where lookups are hardest; a sample elsewhere
    for (int r = 0; r < kH - 1; ++r)
        if (r < 60 || r >= kH - 61 || r % 5 == 0)
            rows.push_back(r);
    for (int r : rows)
        for (int j = 0; j < kW; ++j) {
            const qp::SourcePixel s = qp::levelledSourcePixel(m, j, r);
            if (s.column != j || (s.row != r && s.row != r + 1))
                FAIL() << "(" << j << ", " << r << ") reads (" << s.column << ", " << s.row << ")";
        }
    EXPECT_EQ(qp::levelledSourcePixel(m, 123, kH - 1).row, kH - 1);
}

// The rotation done in double with the library's trigonometry, as reference.
qp::SourcePixel referenceSource(double a, double b, double c, int j, int r, double* poleDistance)
{
    auto rot = [](int axis, double deg) {
        const double t = deg * kPi / 180, cs = std::cos(t), sn = std::sin(t);
        std::vector<double> m(9, 0.0);
        m[0] = m[4] = m[8] = 1;
        const int i = (axis + 1) % 3, k = (axis + 2) % 3; // rotate i towards k
        m[i * 3 + i] = cs, m[i * 3 + k] = -sn, m[k * 3 + i] = sn, m[k * 3 + k] = cs;
        return m;
    };
    auto mul = [](const std::vector<double>& l, const std::vector<double>& rr) {
        std::vector<double> o(9, 0.0);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                for (int t = 0; t < 3; ++t)
                    o[i * 3 + k] += l[i * 3 + t] * rr[t * 3 + k];
        return o;
    };
    // axis 0 = x (y towards z), 1 = y (z towards x), 2 = z (x towards y)
    const auto m = mul(mul(rot(0, a), rot(2, c + 180)), rot(1, b));
    const double lon = j * kPi / 4000, lat = -kPi / 2 + (3999 - r) * kPi / 4000;
    const double p[3] = {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
    double q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = m[i * 3] * p[0] + m[i * 3 + 1] * p[1] + m[i * 3 + 2] * p[2];
    double u = std::atan2(q[0], q[2]) / (2 * kPi);
    if (u < 0)
        u += 1;
    const double v = std::asin(std::max(-1.0, std::min(1.0, q[1]))) / kPi + 0.5;
    *poleDistance = std::sqrt(q[0] * q[0] + q[2] * q[2]);
    qp::SourcePixel s;
    s.column = int(std::lround(u * kW)) % kW;
    s.row = std::min(kH - 1, int(std::lround((1 - v) * kH)));
    return s;
}

TEST(Levelling, FollowsTheRotationEverywhere)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> angle(-180, 180);
    std::uniform_int_distribution<int> col(0, kW - 1), row(0, kH - 2);
    for (int trial = 0; trial < 6; ++trial) {
        const double a = angle(rng), b = angle(rng), c = angle(rng);
        const qp::Rotation3 m = qp::levellingRotation(float(a), float(b), float(c));
        for (int i = 0; i < 5000; ++i) {
            const int j = col(rng), r = row(rng);
            double pole;
            const qp::SourcePixel want = referenceSource(a, b, c, j, r, &pole);
            if (pole < 0.01)
                continue; // columns meet at the poles
            const qp::SourcePixel got = qp::levelledSourcePixel(m, j, r);
            int dc = std::abs(got.column - want.column);
            dc = std::min(dc, kW - dc);
            ASSERT_LE(dc, 1) << "angles " << a << " " << b << " " << c << " pixel " << j << "," << r;
            ASSERT_LE(std::abs(got.row - want.row), 1) << "angles " << a << " " << b << " " << c;
        }
    }
}

// Source pixels carry their own column (13 bits) and half their row (11 bits).
struct CodedPanorama : ::testing::Test {
    std::vector<unsigned char> src = std::vector<unsigned char>(size_t(kW) * kH * 4);
    std::vector<unsigned char> dst = std::vector<unsigned char>(size_t(kW) * kH * 4, 0);

    void SetUp() override
    {
        for (int r = 0; r < kH; ++r)
            for (int j = 0; j < kW; ++j) {
                const unsigned code = unsigned(j) | (unsigned(r / 2) << 13);
                unsigned char* p = &src[(size_t(r) * kW + j) * 4];
                p[0] = code & 0xff, p[1] = (code >> 8) & 0xff, p[2] = code >> 16, p[3] = 7;
            }
    }
    void read(int j, int r, int* column, int* halfRow) const
    {
        const unsigned char* p = &dst[(size_t(r) * kW + j) * 4];
        const unsigned code = p[0] | (p[1] << 8) | (p[2] << 16);
        *column = int(code & 0x1fff);
        *halfRow = int(code >> 13);
    }
};

TEST_F(CodedPanorama, TurningAboutTheVerticalShiftsLongitude)
{
    // b = 90 degrees: every output pixel reads a quarter turn further east.
    qp::levelPanoramaPixels(src.data(), dst.data(), 0, 90, -180);
    for (int r = 0; r < kH - 1; r += 7)
        for (int j = 0; j < kW; j += 3) {
            int column, halfRow;
            read(j, r, &column, &halfRow);
            ASSERT_EQ(column, (j + 2000) % kW) << j << "," << r;
            ASSERT_TRUE(halfRow == r / 2 || halfRow == (r + 1) / 2) << j << "," << r;
            ASSERT_EQ(dst[(size_t(r) * kW + j) * 4 + 3], 255);
        }
}

TEST_F(CodedPanorama, TiltingMovesTheHorizonToTheZenith)
{
    // a = 90 degrees about x: looking up in the output sees the source's
    // horizon straight ahead (column 0, row 2000); the output's horizon ahead
    // sees the source's nadir.
    qp::levelPanoramaPixels(src.data(), dst.data(), 90, 0, -180);
    int column, halfRow;
    read(0, 0, &column, &halfRow);
    EXPECT_TRUE(column <= 2 || column >= kW - 2) << column;
    EXPECT_NEAR(halfRow, 1000, 1);
    read(0, 1999, &column, &halfRow);
    EXPECT_GE(halfRow, 1995);
    // Output column 2000 on the horizon (x axis) is not moved by a turn about x.
    read(2000, 1999, &column, &halfRow);
    EXPECT_NEAR(column, 2000, 1);
    EXPECT_NEAR(halfRow, 1000, 1);
}

// The sharp levelling on pixel centres: no turn keeps the picture, a quarter
// turn about the vertical moves it by exactly 2000 columns, with no row moved.
TEST(SharpLevelling, NeutralAndQuarterTurnsMovePixelsExactly)
{
    std::vector<unsigned char> src(size_t(kW) * kH * 4), dst(src.size());
    for (int r = 0; r < kH; ++r)
        for (int j = 0; j < kW; ++j) {
            unsigned char* p = &src[(size_t(r) * kW + j) * 4];
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(2 * kPi * 7 * j / kW));
            p[1] = static_cast<unsigned char>(128 + 100 * std::cos(2 * kPi * 5 * r / kH));
            p[2] = static_cast<unsigned char>((j * 31 + r * 17) & 0xff);
            p[3] = 255;
        }
    struct Case {
        float a, b, c;
        int columnShift;
    };
    for (const Case& t : {Case{0, 0, -180, 0}, Case{0, 90, -180, 2000}}) {
        qp::levelPanoramaSharp(src.data(), dst.data(), t.a, t.b, t.c, qp::Kernel::Cubic);
        int worst = 0;
        for (int r = 20; r < kH - 20; r += 3)
            for (int j = 0; j < kW; j += 5)
                for (int ch = 0; ch < 3; ++ch) {
                    const int want = src[(size_t(r) * kW + (j + t.columnShift) % kW) * 4 + ch];
                    worst = std::max(worst, std::abs(int(dst[(size_t(r) * kW + j) * 4 + ch]) - want));
                }
        EXPECT_LE(worst, 1) << "turn b = " << t.b;
    }
}

// --- file level ------------------------------------------------------------------

TEST(LevelPanoramaFile, RefusesWrongSizeAndUnreadablePictures)
{
    QTemporaryDir dir;
    const QString small = dir.path() + QStringLiteral("/small.jpg");
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(small, nullptr, 95));
    const QString out = dir.path() + QStringLiteral("/out.jpg");
    QString why;
    EXPECT_FALSE(qp::levelPanorama(small, out, 0, 0, -180, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("400 x 200"))) << why.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    const QString broken = dir.path() + QStringLiteral("/broken.jpg");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xff\xd8 not really a picture");
    f.close();
    EXPECT_FALSE(qp::levelPanorama(broken, out, 0, 0, -180, &why));
    EXPECT_EQ(why, QStringLiteral("Can't analyze picture."));
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // nothing left behind
}

} // namespace
