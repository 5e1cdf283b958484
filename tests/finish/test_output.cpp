#include "finish/Output.h"
#include "finish/Gyro.h"
#include "support/SafeFile.h"

#include "common/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>

namespace {

constexpr int kW = 8000;
constexpr int kH = 4000;

// A smooth picture with some edges: quick to encode, easy to compare.
std::vector<unsigned char> testPanorama()
{
    std::vector<unsigned char> pano(size_t(kW) * kH * 4);
    for (int r = 0; r < kH; ++r)
        for (int j = 0; j < kW; ++j) {
            unsigned char* p = &pano[(size_t(r) * kW + j) * 4];
            p[0] = static_cast<unsigned char>(j * 255 / kW);
            p[1] = static_cast<unsigned char>(r * 255 / kH);
            p[2] = ((j / 500 + r / 500) % 2) ? 200 : 60;
            p[3] = 255;
        }
    return pano;
}

void putLittle16(QByteArray& b, int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); }
void putLittle32(QByteArray& b, quint32 v)
{
    putLittle16(b, int(v & 0xffff));
    putLittle16(b, int(v >> 16));
}
void putEntry(QByteArray& b, int tag, int type, quint32 count, quint32 value)
{
    putLittle16(b, tag);
    putLittle16(b, type);
    putLittle32(b, count);
    putLittle32(b, value);
}

// A small camera photo: JPEG with an EXIF block (Make, Model,
// DateTimeOriginal) built by hand, plus a comment segment holding `comment`
// when given (where the camera writes its orientation record).
QString writeCameraPhoto(const QString& path, const QByteArray& comment)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    QByteArray jpeg;
    {
        QFile tmp(path);
        if (!image.save(path, "JPEG", 90) || !tmp.open(QIODevice::ReadOnly))
            return QString();
        jpeg = tmp.readAll();
    }
    const QByteArray make("TestCam\0", 8), model("Q4 Rig\0\0", 8), date("2024:05:06 07:08:09\0", 20);
    QByteArray tiff("II*\0", 4);
    putLittle32(tiff, 8);
    // IFD0 at 8: three entries, then Make at 50, Model at 58, Exif IFD at 66, date at 84.
    putLittle16(tiff, 3);
    putEntry(tiff, 0x010f, 2, 8, 50);
    putEntry(tiff, 0x0110, 2, 7, 58);
    putEntry(tiff, 0x8769, 4, 1, 66);
    putLittle32(tiff, 0);
    tiff += make + model;
    putLittle16(tiff, 1);
    putEntry(tiff, 0x9003, 2, 20, 84);
    putLittle32(tiff, 0);
    tiff += date;
    QByteArray app1("\xff\xe1", 2);
    const int length = 2 + 6 + tiff.size();
    app1.append(char(length >> 8)).append(char(length & 0xff)).append("Exif\0\0", 6).append(tiff);
    QByteArray com;
    if (!comment.isEmpty()) {
        const int comLength = 2 + comment.size();
        com.append("\xff\xfe", 2).append(char(comLength >> 8)).append(char(comLength & 0xff)).append(comment);
    }
    const QByteArray photo = jpeg.left(2) + app1 + com + jpeg.mid(2);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(photo) != photo.size())
        return QString();
    return path;
}

// The entropy-coded data from the first start-of-scan marker on.
QByteArray scanData(const QByteArray& jpeg)
{
    const int sos = jpeg.indexOf(QByteArray("\xff\xda", 2));
    return sos < 0 ? QByteArray() : jpeg.mid(sos);
}

QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class Output : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pano_ = new std::vector<unsigned char>(testPanorama()); }
    static void TearDownTestSuite()
    {
        delete pano_;
        pano_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A private temporary directory, so the levelling's temporary file can be looked for.
        ASSERT_TRUE(QDir().mkpath(tempDir()));
        ASSERT_TRUE(QDir().mkpath(outDir()));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tempDir()));
        ASSERT_EQ(QDir::tempPath(), tempDir());
        photo = writeCameraPhoto(dir.path() + QStringLiteral("/lens0.jpg"), QByteArray());
        ASSERT_FALSE(photo.isEmpty());
    }
    void TearDown() override
    {
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    QString tempDir() const { return dir.path() + QStringLiteral("/tmp"); }
    QString outDir() const { return dir.path() + QStringLiteral("/out"); }
    std::vector<unsigned char> pano() const { return *pano_; }

    static qp::FinishOptions options(const QString& out, const QString& source, bool gyro = false,
                                     float saturation = 0.0f)
    {
        qp::FinishOptions o;
        o.outputPath = out;
        o.firstSourcePath = source;
        o.gyro = gyro;
        o.saturation = saturation;
        return o;
    }

    QTemporaryDir dir;
    QByteArray savedTmp;
    QString photo;
    static std::vector<unsigned char>* pano_;
};
std::vector<unsigned char>* Output::pano_ = nullptr;

TEST_F(Output, DirectSaveCarriesTheMetadataAndTheSameImageData)
{
    const QString plain = outDir() + QStringLiteral("/plain.jpg");
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    auto pixels = pano();
    QString why;
    ASSERT_TRUE(qp::saveJpegAtomically(pixels.data(), kW, kH, plain, 95, &why)) << why.toStdString();

    const qp::FinishOptions opts = options(out, photo, false, 0.0005f); // below the threshold: untouched
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    EXPECT_TRUE(pixels == pano());

    const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
    EXPECT_EQ(meta.value("Xmp.GPano.ProjectionType"), "equirectangular");
    EXPECT_EQ(meta.value("Xmp.GPano.UsePanoramaViewer"), "True");
    EXPECT_EQ(meta.value("Xmp.GPano.FullPanoWidthPixels"), "8000");
    EXPECT_EQ(meta.value("Xmp.GPano.FullPanoHeightPixels"), "4000");
    EXPECT_EQ(meta.value("Xmp.GPano.CroppedAreaImageWidthPixels"), "8000");
    EXPECT_EQ(meta.value("Xmp.GPano.CroppedAreaImageHeightPixels"), "4000");
    EXPECT_EQ(meta.value("Xmp.GPano.CroppedAreaLeftPixels"), "0");
    EXPECT_EQ(meta.value("Xmp.GPano.CroppedAreaTopPixels"), "0");
    EXPECT_EQ(meta.value("Exif.Image.Make"), "TestCam");
    EXPECT_EQ(meta.value("Exif.Image.Model"), "Q4 Rig");
    EXPECT_EQ(meta.value("Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(meta.value("Exif.Image.Software"), "quadpano");
    EXPECT_TRUE(qp::readPanoramaMetadata(plain).isEmpty());

    // The metadata only adds segments: the coded picture is the save's, byte for byte.
    const QByteArray plainBytes = qptest::readFile(plain), outBytes = qptest::readFile(out);
    ASSERT_FALSE(scanData(plainBytes).isEmpty());
    EXPECT_TRUE(scanData(plainBytes) == scanData(outBytes));
    const QImage a(plain), b(out);
    ASSERT_EQ(a.size(), QSize(kW, kH));
    EXPECT_TRUE(a == b);
    EXPECT_GT(qptest::psnr(a.constBits(), pano().data(), size_t(kW) * kH * 4), 40.0); // quality 95
    EXPECT_EQ(leftovers(outDir()), QStringList({"pano.jpg", "plain.jpg"}));
    EXPECT_TRUE(leftovers(tempDir()).isEmpty());
    EXPECT_TRUE(QFileInfo(out).permissions() & QFileDevice::ReadOther); // an ordinary file, not 0600
}

TEST_F(Output, PhotoWithoutExifStillGetsTheSphereMetadata)
{
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    auto pixels = pano();
    const qp::FinishOptions opts = options(out, dir.path() + QStringLiteral("/missing.jpg"));
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
    EXPECT_EQ(meta.value("Xmp.GPano.ProjectionType"), "equirectangular");
    EXPECT_EQ(meta.value("Exif.Image.Software"), "quadpano");
    EXPECT_FALSE(meta.contains("Exif.Image.Make"));
}

TEST_F(Output, UnwritableOutputFailsAndLeavesNothing)
{
    struct Case {
        QString path;
        bool gyro;
    };
    const QByteArray record("00,00,00,00,00,B9,B0,00"); // c = -180: no turn
    const QString gyroPhoto = writeCameraPhoto(dir.path() + QStringLiteral("/gyro.jpg"), record);
    ASSERT_FALSE(gyroPhoto.isEmpty());
    std::vector<Case> cases = {
        {dir.path() + QStringLiteral("/no/such/folder/pano.jpg"), false},
        {outDir() + QStringLiteral("/pano.unknowntype"), false},
        {outDir() + QStringLiteral("/pano"), false},
        {photo + QStringLiteral("/pano.jpg"), false}, // a file as folder
        {outDir(), false},                            // a folder as file
        {dir.path() + QStringLiteral("/no/such/folder/pano.jpg"), true},
    };
    // A folder that exists but takes no new files, whoever we are: the
    // failure comes from the write itself, after encoding (and levelling).
    if (QFileInfo(QStringLiteral("/proc")).isDir()) {
        cases.push_back({QStringLiteral("/proc/quadpano-pano.jpg"), false});
        cases.push_back({QStringLiteral("/proc/quadpano-pano.jpg"), true});
    }
    for (const Case& c : cases) {
        auto pixels = pano();
        const qp::FinishOptions opts = options(c.path, c.gyro ? gyroPhoto : photo, c.gyro);
        QString why = QStringLiteral("unset");
        EXPECT_FALSE(qp::finishPanorama(pixels.data(), opts, &why)) << c.path.toStdString();
        EXPECT_NE(why, QStringLiteral("unset"));
        EXPECT_FALSE(why.isEmpty());
        if (c.path == outDir())
            EXPECT_TRUE(QFileInfo(c.path).isDir());
        else
            EXPECT_FALSE(QFileInfo::exists(c.path)) << c.path.toStdString();
        EXPECT_TRUE(leftovers(outDir()).isEmpty()) << leftovers(outDir()).join(' ').toStdString();
        EXPECT_TRUE(leftovers(tempDir()).isEmpty()) << leftovers(tempDir()).join(' ').toStdString();
    }
}

TEST_F(Output, GyroLevellingWritesTheLevelledPictureAndRemovesItsTemporaryFile)
{
    // c = -180 and a = b = 0: the levelling keeps every pixel where it is
    // (reading the next row), so the output is the panorama again.
    const QString gyroPhoto =
        writeCameraPhoto(dir.path() + QStringLiteral("/gyro.jpg"), QByteArray("\n00,00,00,00,00,B9,B0,00\n"));
    ASSERT_FALSE(gyroPhoto.isEmpty());
    const QString out = outDir() + QStringLiteral("/levelled.jpg");
    auto pixels = pano();
    const qp::FinishOptions opts = options(out, gyroPhoto, true);
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    EXPECT_TRUE(leftovers(tempDir()).isEmpty()) << leftovers(tempDir()).join(' ').toStdString();
    EXPECT_EQ(leftovers(outDir()), QStringList({"levelled.jpg"}));

    QImage levelled(out);
    ASSERT_EQ(levelled.size(), QSize(kW, kH));
    levelled = levelled.convertToFormat(QImage::Format_ARGB32);
    // Compare with the panorama moved up by one row.
    std::vector<unsigned char> shifted = pano();
    std::copy(shifted.begin() + kW * 4, shifted.end(), shifted.begin());
    EXPECT_GT(qptest::psnr(levelled.constBits(), shifted.data(), size_t(kW) * (kH - 1) * 4), 35.0);
    const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
    EXPECT_EQ(meta.value("Xmp.GPano.ProjectionType"), "equirectangular");
    EXPECT_EQ(meta.value("Exif.Image.Model"), "Q4 Rig");
}

// The classic levelling reads the panorama back from a quality-95 JPEG; the
// round trip stays in memory (no file in a shared temporary folder, none
// needed), and the result is the same file byte for byte as levelling that
// JPEG written out.
TEST_F(Output, ClassicLevellingEqualsLevellingTheQuality95Jpeg)
{
    const QString gyroPhoto =
        writeCameraPhoto(dir.path() + QStringLiteral("/tilted.jpg"), QByteArray("\n03,E8,FC,18,12,34,00,00\n"));
    ASSERT_FALSE(gyroPhoto.isEmpty());
    const qp::Orientation o = qp::readOrientation(gyroPhoto);
    ASSERT_TRUE(o.found);
    ASSERT_TRUE(o.a != 0.0f && o.b != 0.0f && o.c != 0.0f);

    // No temporary folder at all: nothing is written but the output.
    qputenv("TMPDIR", QFile::encodeName(dir.path() + QStringLiteral("/no-such-folder")));
    const QString out = outDir() + QStringLiteral("/levelled.jpg");
    auto pixels = pano();
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), options(out, gyroPhoto, true), &why)) << why.toStdString();
    EXPECT_EQ(leftovers(outDir()), QStringList({"levelled.jpg"}));

    const QString jpeg95 = dir.path() + QStringLiteral("/q95.jpg");
    const QString reference = dir.path() + QStringLiteral("/reference.jpg");
    auto original = pano();
    ASSERT_TRUE(qp::saveJpegAtomically(original.data(), kW, kH, jpeg95, 95, &why)) << why.toStdString();
    ASSERT_TRUE(qp::levelPanorama(jpeg95, reference, o.a, o.b, o.c, &why, gyroPhoto)) << why.toStdString();
    EXPECT_TRUE(qptest::readFile(out) == qptest::readFile(reference));
}

TEST_F(Output, GyroWithoutRecordSavesDirectly)
{
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    const QString plain = outDir() + QStringLiteral("/plain.jpg");
    auto pixels = pano();
    QString why;
    ASSERT_TRUE(qp::saveJpegAtomically(pixels.data(), kW, kH, plain, 95, &why));
    const qp::FinishOptions opts = options(out, photo, true); // no orientation record
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    EXPECT_TRUE(scanData(qptest::readFile(plain)) == scanData(qptest::readFile(out)));
}

TEST_F(Output, ReplacingAnExistingOutputIsAtomic)
{
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous picture");
    old.close();
    // A failed write keeps the previous file as it was.
    QString why;
    EXPECT_FALSE(qp::writeFileAtomic(outDir() + QStringLiteral("/missing/pano.jpg"), "x", &why));
    EXPECT_EQ(qptest::readFile(out), QByteArray("previous picture"));
    ASSERT_TRUE(qp::writeFileAtomic(out, "new picture", &why)) << why.toStdString();
    EXPECT_EQ(qptest::readFile(out), QByteArray("new picture"));
    EXPECT_EQ(leftovers(outDir()), QStringList({"pano.jpg"}));
}

TEST_F(Output, SaturationIsAppliedBeforeTheSave)
{
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    auto pixels = pano();
    const qp::FinishOptions opts = options(out, photo, false, -1.0f); // everything grey
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    for (size_t i = 0; i < pixels.size(); i += 4 * 997)
        ASSERT_TRUE(pixels[i] == pixels[i + 1] && pixels[i + 1] == pixels[i + 2]) << i;
    const QImage saved(out);
    const QRgb c = saved.pixel(1234, 2345);
    EXPECT_LE(std::abs(qRed(c) - qBlue(c)), 2);
}

TEST_F(Output, MetadataCanBeAddedToAnExistingFile)
{
    const QString out = outDir() + QStringLiteral("/small.jpg");
    std::vector<unsigned char> small(size_t(80) * 40 * 4, 128);
    QString why;
    ASSERT_TRUE(qp::saveJpegAtomically(small.data(), 80, 40, out, 95, &why));
    const QByteArray before = scanData(qptest::readFile(out));
    ASSERT_TRUE(qp::writePanoramaMetadata(out, photo, &why)) << why.toStdString();
    EXPECT_TRUE(before == scanData(qptest::readFile(out)));
    const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
    EXPECT_EQ(meta.value("Xmp.GPano.FullPanoWidthPixels"), "80");
    EXPECT_EQ(meta.value("Exif.Image.Make"), "TestCam");
    EXPECT_FALSE(qp::writePanoramaMetadata(outDir() + QStringLiteral("/none.jpg"), photo, &why));
}

} // namespace
