/*
 * Exercises the panorama finishing stage from pixel buffer to file: each test copies one synthetic
 * 8000x4000 panorama, built once per suite, and hands it with a small camera photo to
 * qp::finishPanorama or to the lower-level save, levelling and metadata calls. The results are
 * read back through Exiv2 (via qp::readPanoramaMetadata), Qt, libtiff and, when it is installed,
 * exiftool. Before each test the fixture points TMPDIR at a private folder inside a QTemporaryDir
 * and restores it afterwards, so the tests can assert that neither the output folder nor the
 * temporary folder keeps stray files. An orientation record placed in a JPEG comment segment of
 * the source photo is what turns levelling on. The last test checks option validation alone,
 * without the fixture.
 */
#include "finish/Output.h"
#include "finish/Gyro.h"
#include "support/SafeFile.h"

#include "common/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <tiffio.h>
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>

namespace {

// A 2:1 equirectangular size; one four-byte-per-pixel buffer of it is 8000 * 4000 * 4 =
// 128,000,000 bytes.
constexpr int kW = 8000;
constexpr int kH = 4000;

// What `exiftool -validate -warning` says of a file ("OK" when it finds
// nothing); empty when exiftool is not installed (scripts/setup installs it).
QString exiftoolValidation(const QString& path)
{
    // findExecutable searches PATH; an empty result makes callers skip the exiftool check instead
    // of failing it.
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        return QString();
    QProcess validate;
    validate.start(exiftool, {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"),
                              QStringLiteral("-s3"), path});
    // After the 60-second wait the returned text is neither empty nor "OK", so a hung exiftool
    // fails the expectation rather than being skipped.
    if (!validate.waitForFinished(60000))
        return QStringLiteral("exiftool did not finish");
    // With -s3 exiftool prints bare values; trimming drops the trailing newline so the result can
    // be compared with "OK" exactly.
    return QString::fromUtf8(validate.readAllStandardOutput()).trimmed();
}

// A smooth picture with some edges: quick to encode, easy to compare.
std::vector<unsigned char> testPanorama()
{
    // Four bytes per pixel, sized in size_t; byte 0 is compared with byte 0 of QImage::constBits()
    // and with the blue sample in readTiff, so the layout matches QImage's 32-bit formats on a
    // little-endian machine.
    std::vector<unsigned char> pano(size_t(kW) * kH * 4);
    for (int r = 0; r < kH; ++r)
        for (int j = 0; j < kW; ++j) {
            unsigned char* p = &pano[(size_t(r) * kW + j) * 4];
            // Horizontal ramp: at j = 4000 this gives 4000 * 255 / 8000 = 127.
            p[0] = static_cast<unsigned char>(j * 255 / kW);
            p[1] = static_cast<unsigned char>(r * 255 / kH);
            // Checkerboard of 500-pixel squares for sharp edges: at j = 600, r = 100 the sum is 1
            // + 0, odd, so the byte is 200.
            p[2] = ((j / 500 + r / 500) % 2) ? 200 : 60;
            // Fully opaque, so alpha never affects a comparison.
            p[3] = 255;
        }
    return pano;
}

// Low byte first, matching the "II" little-endian byte order of the TIFF header built below.
void putLittle16(QByteArray& b, int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); }
void putLittle32(QByteArray& b, quint32 v)
{
    // A 32-bit value as two 16-bit halves, low half first, which keeps the whole word
    // little-endian.
    putLittle16(b, int(v & 0xffff));
    putLittle16(b, int(v >> 16));
}
// One 12-byte TIFF directory entry: tag, type (2 is ASCII, 4 is LONG), count, then the value or
// the offset of the value, counted from the start of the TIFF header.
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
    // Qt encodes a real JPEG first; the hand-built segments are then spliced into its bytes.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    QByteArray jpeg;
    {
        QFile tmp(path);
        // A failed save or read gives an empty path, which every caller asserts against.
        if (!image.save(path, "JPEG", 90) || !tmp.open(QIODevice::ReadOnly))
            return QString();
        jpeg = tmp.readAll();
    }
    // Explicit lengths keep the NUL terminators; Model holds six characters plus NUL (count 7) and
    // one more NUL so the next value still starts at 58 + 8 = 66.
    const QByteArray make("TestCam\0", 8), model("Q4 Rig\0\0", 8), date("2024:05:06 07:08:09\0", 20);
    // Little-endian TIFF header followed by the offset of IFD0, which is 8 because the header
    // itself is 8 bytes long.
    QByteArray tiff("II*\0", 4);
    putLittle32(tiff, 8);
    // IFD0 at 8: three entries, then Make at 50, Model at 58, Exif IFD at 66, date at 84.
    putLittle16(tiff, 3);
    // The Make offset is 8 for the header, plus 2 for the entry count, plus 3 * 12 for the
    // entries, plus 4 for the next-IFD link, which is 50.
    putEntry(tiff, 0x010f, 2, 8, 50);
    putEntry(tiff, 0x0110, 2, 7, 58);
    // 0x8769 is a LONG pointer to the Exif sub-directory, which starts right after Make and Model
    // at 66.
    putEntry(tiff, 0x8769, 4, 1, 66);
    // A next-IFD offset of 0 ends the directory chain.
    putLittle32(tiff, 0);
    tiff += make + model;
    putLittle16(tiff, 1);
    // 0x9003 is DateTimeOriginal; its count of 20 includes the terminating NUL, and 66 + 2 + 12 +
    // 4 = 84 is where it starts.
    putEntry(tiff, 0x9003, 2, 20, 84);
    putLittle32(tiff, 0);
    tiff += date;
    QByteArray app1("\xff\xe1", 2);
    // The big-endian segment length counts its own two bytes, the six-byte Exif header and the
    // TIFF block, but not the FFE1 marker: here 2 + 6 + 104 = 112.
    const int length = 2 + 6 + tiff.size();
    app1.append(char(length >> 8)).append(char(length & 0xff)).append("Exif\0\0", 6).append(tiff);
    QByteArray com;
    if (!comment.isEmpty()) {
        // The comment-segment length counts its own two length bytes, so a 23-byte record gives
        // 25.
        const int comLength = 2 + comment.size();
        com.append("\xff\xfe", 2).append(char(comLength >> 8)).append(char(comLength & 0xff)).append(comment);
    }
    // Both segments go right after the two-byte start-of-image marker and before every segment Qt
    // wrote.
    const QByteArray photo = jpeg.left(2) + app1 + com + jpeg.mid(2);
    QFile out(path);
    // A short write counts as failure, the same as a failed open.
    if (!out.open(QIODevice::WriteOnly) || out.write(photo) != photo.size())
        return QString();
    return path;
}

// A tiny well-formed ICC profile: a 128-byte header and one text tag.
QByteArray tinyIccProfile()
{
    // 156 bytes are the 128-byte header, a 4-byte tag count, one 12-byte tag entry at 132 and 12
    // bytes of tag data at 144; 128 + 4 + 12 + 12 = 156.
    QByteArray icc(156, '\0');
    // ICC header fields are big-endian, so only the lowest byte of the size is set, since 156 fits
    // in a byte.
    icc[3] = char(156);           // size
    icc.replace(12, 4, "mntr");   // device class
    icc.replace(16, 4, "RGB ");   // colour space
    icc.replace(20, 4, "XYZ ");   // connection space
    icc.replace(36, 4, "acsp");   // signature
    icc[131] = 1;                 // one tag: copyright text at 144, 12 bytes
    icc.replace(132, 4, "cprt");
    // Offset and size of the tag, again as the low bytes of big-endian 32-bit fields.
    icc[139] = char(144);
    icc[143] = 12;
    icc.replace(144, 4, "text");
    // After the four-byte type signature and four reserved zero bytes comes the tag's own text.
    icc.replace(152, 2, "qp");
    return icc;
}

// A camera photo as a photographer's camera writes it: where, when (with
// the time zone and sub-seconds), how it was exposed, by whom, with which
// lens and body, in which colour profile; plus fields that describe the
// photo alone (orientation, its own sizes) and must not reach the panorama.
QString writeTaggedPhoto(const QString& path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    if (!image.save(path, "JPEG", 90))
        return QString();
    // Exiv2 rewrites the JPEG that Qt has just saved.
    auto photo = Exiv2::ImageFactory::open(path.toStdString());
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "TestCam";
    exif["Exif.Image.Model"] = "Q4 Rig";
    exif["Exif.Image.Artist"] = "A. Photographer";
    exif["Exif.Image.Copyright"] = "(c) 2026 A. Photographer";
    exif["Exif.Image.ImageDescription"] = "Courtyard";
    // Orientation and the pixel dimensions below describe this 64x48 photo only; the panorama
    // tests expect the first to be dropped and the others replaced.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2026:07:08 09:10:11";
    exif["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
    exif["Exif.Photo.SubSecTimeOriginal"] = "345";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
    exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
    exif["Exif.Photo.WhiteBalance"] = uint16_t(1);
    exif["Exif.Photo.BodySerialNumber"] = "SN12345";
    exif["Exif.Photo.LensModel"] = "Fisheye 1.2mm";
    exif["Exif.Photo.PixelXDimension"] = uint32_t(64);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(48);
    exif["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as rationals: 2400/100 is 24 seconds.
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2400/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4000/100";
    exif["Exif.GPSInfo.GPSAltitudeRef"] = "0";
    exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(35, 1);
    // Replaces whatever EXIF Qt wrote with exactly this set.
    photo->setExifData(exif);
    const QByteArray icc = tinyIccProfile();
    Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte*>(icc.constData()), icc.size());
    photo->setIccProfile(profile, true);
    // Nothing reaches the file until this call.
    photo->writeMetadata();
    return path;
}

// The embedded ICC profile bytes, or an empty array when the file has none, so the tests can
// compare against tinyIccProfile() directly.
QByteArray iccProfileOf(const QString& path)
{
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    if (!image->iccProfileDefined())
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(image->iccProfile()->pData_), int(image->iccProfile()->size_));
}

// The entropy-coded data from the first start-of-scan marker on.
QByteArray scanData(const QByteArray& jpeg)
{
    // Everything from the first FFDA pair on; comparing these slices compares the coded picture
    // while ignoring the header segments that metadata writing adds or changes.
    const int sos = jpeg.indexOf(QByteArray("\xff\xda", 2));
    return sos < 0 ? QByteArray() : jpeg.mid(sos);
}

QStringList leftovers(const QString& dir)
{
    // Hidden and system files are included, so a dot-named temporary file still shows up; the
    // names come back in QDir's default name order, which the expected lists follow.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class Output : public ::testing::Test {
protected:
    // The 128 MB panorama is generated once per suite; each test takes its own copy through
    // pano().
    static void SetUpTestSuite() { pano_ = new std::vector<unsigned char>(testPanorama()); }
    static void TearDownTestSuite()
    {
        delete pano_;
        pano_ = nullptr;
    }

    void SetUp() override
    {
        // The QTemporaryDir deletes itself and everything in it when each test's fixture is
        // destroyed.
        ASSERT_TRUE(dir.isValid());
        // A private temporary directory, so the levelling's temporary file can be looked for.
        ASSERT_TRUE(QDir().mkpath(tempDir()));
        ASSERT_TRUE(QDir().mkpath(outDir()));
        // qgetenv returns a null array when TMPDIR is unset, and TearDown relies on that to unset
        // it rather than set it to an empty value.
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tempDir()));
        // Confirms Qt actually took the override; otherwise the temporary-folder leftover checks
        // would look in the wrong place.
        ASSERT_EQ(QDir::tempPath(), tempDir());
        // The default source photo has EXIF but no orientation record, so asking for gyro
        // levelling with it falls back to a direct save.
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
    // Returns a copy, because finishPanorama may change the caller's buffer in place and the tests
    // still compare against the original.
    std::vector<unsigned char> pano() const { return *pano_; }

    // Only these four fields are set; quality, output size and depth keep the FinishOptions
    // defaults unless a test overrides them.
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
    // Reference file: the same pixels saved at quality 95 with no metadata.
    ASSERT_TRUE(qp::saveJpegAtomically(pixels.data(), kW, kH, plain, 95, &why)) << why.toStdString();

    const qp::FinishOptions opts = options(out, photo, false, 0.0005f); // below the threshold: untouched
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    // The buffer comes back unchanged, so a saturation this small does not touch the pixels.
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
    EXPECT_EQ(meta.value("Exif.Image.Software"), "quadpano " QUADPANO_VERSION);
    // The plain save writes no metadata, so every field read from out came from finishPanorama.
    EXPECT_TRUE(qp::readPanoramaMetadata(plain).isEmpty());

    // The metadata only adds segments: the coded picture is the save's, byte for byte.
    const QByteArray plainBytes = qptest::readFile(plain), outBytes = qptest::readFile(out);
    ASSERT_FALSE(scanData(plainBytes).isEmpty());
    // Identical entropy-coded data shows the finished file was encoded exactly like the plain
    // quality-95 save.
    EXPECT_TRUE(scanData(plainBytes) == scanData(outBytes));
    const QImage a(plain), b(out);
    ASSERT_EQ(a.size(), QSize(kW, kH));
    EXPECT_TRUE(a == b);
    // Against the untouched source the decoded picture must stay above 40 dB PSNR.
    EXPECT_GT(qptest::psnr(a.constBits(), pano().data(), size_t(kW) * kH * 4), 40.0); // quality 95
    // Exactly the two outputs and nothing beside them, and nothing left in the private temporary
    // folder.
    EXPECT_EQ(leftovers(outDir()), QStringList({"pano.jpg", "plain.jpg"}));
    EXPECT_TRUE(leftovers(tempDir()).isEmpty());
    EXPECT_TRUE(QFileInfo(out).permissions() & QFileDevice::ReadOther); // an ordinary file, not 0600
}

TEST_F(Output, PhotoWithoutExifStillGetsTheSphereMetadata)
{
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    auto pixels = pano();
    // The source path does not exist; finishing still succeeds, with the sphere fields and
    // Software but no camera fields.
    const qp::FinishOptions opts = options(out, dir.path() + QStringLiteral("/missing.jpg"));
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
    EXPECT_EQ(meta.value("Xmp.GPano.ProjectionType"), "equirectangular");
    EXPECT_EQ(meta.value("Exif.Image.Software"), "quadpano " QUADPANO_VERSION);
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
    // Each case fails for a different reason: a missing parent folder, an unknown suffix, no
    // suffix, a path under a regular file, a folder as target, and a missing folder with levelling
    // on.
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
        // Added twice so both the direct and the levelled path meet a failure that only appears at
        // the final write.
        cases.push_back({QStringLiteral("/proc/quadpano-pano.jpg"), false});
        cases.push_back({QStringLiteral("/proc/quadpano-pano.jpg"), true});
    }
    for (const Case& c : cases) {
        auto pixels = pano();
        const qp::FinishOptions opts = options(c.path, c.gyro ? gyroPhoto : photo, c.gyro);
        // The sentinel shows the function wrote its own reason instead of leaving the caller's
        // string alone.
        QString why = QStringLiteral("unset");
        EXPECT_FALSE(qp::finishPanorama(pixels.data(), opts, &why)) << c.path.toStdString();
        EXPECT_NE(why, QStringLiteral("unset"));
        EXPECT_FALSE(why.isEmpty());
        // For the folder-as-file case the folder must still be there; in every other case nothing
        // may exist at the path.
        if (c.path == outDir())
            EXPECT_TRUE(QFileInfo(c.path).isDir());
        else
            EXPECT_FALSE(QFileInfo::exists(c.path)) << c.path.toStdString();
        // Checked after every case, so a partial output or temporary file is blamed on the case
        // that left it.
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
    // Unlike the shorter record above, this one is wrapped in newlines.
    ASSERT_FALSE(gyroPhoto.isEmpty());
    const QString out = outDir() + QStringLiteral("/levelled.jpg");
    auto pixels = pano();
    const qp::FinishOptions opts = options(out, gyroPhoto, true);
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    EXPECT_TRUE(leftovers(tempDir()).isEmpty()) << leftovers(tempDir()).join(' ').toStdString();
    // The levelled file is the only output, and its temporary file has been removed.
    EXPECT_EQ(leftovers(outDir()), QStringList({"levelled.jpg"}));

    QImage levelled(out);
    ASSERT_EQ(levelled.size(), QSize(kW, kH));
    // ARGB32 gives the same four-byte layout as the pano() buffer, so the bytes can be compared
    // directly.
    levelled = levelled.convertToFormat(QImage::Format_ARGB32);
    // Compare with the panorama moved up by one row.
    std::vector<unsigned char> shifted = pano();
    // Each row is kW * 4 = 32,000 bytes; moving everything up one row leaves the last row
    // duplicated, so only kH - 1 rows are compared below.
    std::copy(shifted.begin() + kW * 4, shifted.end(), shifted.begin());
    // A looser bound than the direct save's 40 dB.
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
    // The record is parsed from the comment segment; the assertions make sure all three angles are
    // non-zero, so a real rotation is tested.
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
    // The reference takes the file route: the same three angles and the same photo as metadata
    // source.
    ASSERT_TRUE(qp::levelPanorama(jpeg95, reference, o.a, o.b, o.c, &why, gyroPhoto)) << why.toStdString();
    // Byte-for-byte equality, metadata included, not just a similar picture.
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
    // The same scan data as the plain quality-95 save shows that no levelling happened.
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
    // The target folder is missing, so the write fails before anything replaces the existing file.
    EXPECT_FALSE(qp::writeFileAtomic(outDir() + QStringLiteral("/missing/pano.jpg"), "x", &why));
    EXPECT_EQ(qptest::readFile(out), QByteArray("previous picture"));
    ASSERT_TRUE(qp::writeFileAtomic(out, "new picture", &why)) << why.toStdString();
    EXPECT_EQ(qptest::readFile(out), QByteArray("new picture"));
    // No temporary file is left next to the replaced output.
    EXPECT_EQ(leftovers(outDir()), QStringList({"pano.jpg"}));
}

TEST_F(Output, SaturationIsAppliedBeforeTheSave)
{
    const QString out = outDir() + QStringLiteral("/pano.jpg");
    auto pixels = pano();
    const qp::FinishOptions opts = options(out, photo, false, -1.0f); // everything grey
    QString why;
    ASSERT_TRUE(qp::finishPanorama(pixels.data(), opts, &why)) << why.toStdString();
    // Samples every 997th pixel (a stride of 3,988 bytes), checking the caller's buffer itself: it
    // is turned grey in place before the save.
    for (size_t i = 0; i < pixels.size(); i += 4 * 997)
        ASSERT_TRUE(pixels[i] == pixels[i + 1] && pixels[i + 1] == pixels[i + 2]) << i;
    const QImage saved(out);
    const QRgb c = saved.pixel(1234, 2345);
    // A small tolerance, since JPEG chroma coding can bring back slight colour in a grey picture.
    EXPECT_LE(std::abs(qRed(c) - qBlue(c)), 2);
}

// A panorama published to a map service or archived keeps what the camera
// said about the shot; what described photo 0 alone is not carried over.
TEST_F(Output, CameraFieldsGpsAndProfileReachThePanorama)
{
    const QString tagged = writeTaggedPhoto(dir.path() + QStringLiteral("/tagged.jpg"));
    ASSERT_FALSE(tagged.isEmpty());
    // The source is read with the same reader as the outputs, so values are compared in the same
    // text form.
    const QMap<QString, QString> source = qp::readPanoramaMetadata(tagged);
    ASSERT_EQ(source.value("Exif.GPSInfo.GPSLatitudeRef"), "N");

    struct Case {
        const char* name;
        bool gyro;
    };
    const QByteArray record("\n00,00,00,00,00,B9,B0,00\n");
    const QString gyroPhoto = dir.path() + QStringLiteral("/tagged-gyro.jpg");
    {
        // The same tags with an orientation record in a comment segment.
        const QByteArray bytes = qptest::readFile(tagged);
        // The record is 25 bytes with its two newlines, so the segment length is 27.
        const int comLength = 2 + record.size();
        QByteArray com("\xff\xfe", 2);
        com.append(char(comLength >> 8)).append(char(comLength & 0xff)).append(record);
        QFile f(gyroPhoto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The comment goes right after the start-of-image marker, ahead of the Exiv2-written
        // segments.
        f.write(bytes.left(2) + com + bytes.mid(2));
    }
    // Both the direct and the levelled path must carry the same fields.
    for (const Case& c : {Case{"direct", false}, Case{"levelled", true}}) {
        SCOPED_TRACE(c.name);
        const QString out = outDir() + QStringLiteral("/%1.jpg").arg(c.name);
        auto pixels = pano();
        QString why;
        ASSERT_TRUE(qp::finishPanorama(pixels.data(), options(out, c.gyro ? gyroPhoto : tagged, c.gyro), &why))
            << why.toStdString();
        const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
        for (const char* key :
             {"Exif.Image.Make", "Exif.Image.Model", "Exif.Image.Artist", "Exif.Image.Copyright",
              "Exif.Image.ImageDescription", "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal",
              "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.ExposureTime", "Exif.Photo.FNumber",
              "Exif.Photo.ISOSpeedRatings", "Exif.Photo.ExposureBiasValue", "Exif.Photo.WhiteBalance",
              "Exif.Photo.BodySerialNumber", "Exif.Photo.LensModel", "Exif.GPSInfo.GPSVersionID",
              "Exif.GPSInfo.GPSLatitudeRef", "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitudeRef",
              "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSAltitudeRef", "Exif.GPSInfo.GPSAltitude"}) {
            EXPECT_TRUE(meta.contains(key)) << key;
            EXPECT_EQ(meta.value(key), source.value(key)) << key;
        }
        // Fields about photo 0 alone: orientation is dropped and the pixel dimensions give the
        // panorama's size.
        EXPECT_FALSE(meta.contains("Exif.Image.Orientation"));
        EXPECT_EQ(meta.value("Exif.Photo.PixelXDimension"), "8000");
        EXPECT_EQ(meta.value("Exif.Photo.PixelYDimension"), "4000");
        EXPECT_EQ(meta.value("Exif.Photo.ColorSpace"), "65535"); // its own profile, not sRGB
        EXPECT_EQ(meta.value("Exif.Image.Software"), "quadpano " QUADPANO_VERSION);
        EXPECT_EQ(iccProfileOf(out), tinyIccProfile());
        // QMap::value returns an empty string for a missing key, so the pose fields must exist, as
        // "0", only after levelling.
        EXPECT_EQ(meta.value("Xmp.GPano.PosePitchDegrees"), c.gyro ? "0" : "");
        EXPECT_EQ(meta.value("Xmp.GPano.PoseRollDegrees"), c.gyro ? "0" : "");
    }
}

// Readers (exiftool's validation among them) expect an EXIF block to carry
// its version, resolution and colour space, whatever the source photo had.
TEST_F(Output, ExifBlockHasWhatReadersRequire)
{
    const QString tagged = writeTaggedPhoto(dir.path() + QStringLiteral("/tagged.jpg"));
    ASSERT_FALSE(tagged.isEmpty());
    // Hand-built EXIF, Exiv2-written EXIF and no source file at all; each output must still get
    // the fields readers need.
    for (const QString& source : {photo, tagged, dir.path() + QStringLiteral("/missing.jpg")}) {
        SCOPED_TRACE(source.toStdString());
        // One output path for all three sources, so each run replaces the previous file.
        const QString out = outDir() + QStringLiteral("/pano.jpg");
        auto pixels = pano();
        QString why;
        ASSERT_TRUE(qp::finishPanorama(pixels.data(), options(out, source), &why)) << why.toStdString();
        const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
        EXPECT_EQ(meta.value("Exif.Photo.ExifVersion"), "48 50 51 50");
        EXPECT_EQ(meta.value("Exif.Image.XResolution"), "72/1");
        EXPECT_EQ(meta.value("Exif.Image.ResolutionUnit"), "2");
        EXPECT_EQ(meta.value("Exif.Photo.PixelXDimension"), "8000");
        EXPECT_FALSE(meta.value("Exif.Photo.ColorSpace").isEmpty());
        // A bare build without exiftool checks the fields above only.
        const QString said = exiftoolValidation(out);
        // An empty answer means exiftool is not installed; any other answer must be exactly "OK".
        if (!said.isEmpty())
            EXPECT_EQ(said, QStringLiteral("OK")) << said.toStdString();
    }
}

TEST_F(Output, MetadataCanBeAddedToAnExistingFile)
{
    const QString out = outDir() + QStringLiteral("/small.jpg");
    // A small uniform mid-grey picture, 80x40.
    std::vector<unsigned char> small(size_t(80) * 40 * 4, 128);
    QString why;
    ASSERT_TRUE(qp::saveJpegAtomically(small.data(), 80, 40, out, 95, &why));
    const QByteArray before = scanData(qptest::readFile(out));
    // Metadata is added in place to a file that already exists, and the coded picture must stay
    // the same.
    ASSERT_TRUE(qp::writePanoramaMetadata(out, photo, &why)) << why.toStdString();
    EXPECT_TRUE(before == scanData(qptest::readFile(out)));
    const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
    // The pixel size comes from the file itself: 80, not the panorama's 8000.
    EXPECT_EQ(meta.value("Xmp.GPano.FullPanoWidthPixels"), "80");
    EXPECT_EQ(meta.value("Exif.Image.Make"), "TestCam");
    // A file that does not exist is refused.
    EXPECT_FALSE(qp::writePanoramaMetadata(outDir() + QStringLiteral("/none.jpg"), photo, &why));
}

// What libtiff reads back of a TIFF: size, depth and the B, G, R samples
// (scaled to 16 bits for an 8-bit file by v x 257).
struct TiffPicture {
    // samples is the number of samples per pixel; bgr holds three values per pixel, row by row.
    int width = 0, height = 0, depth = 0, samples = 0;
    std::vector<uint16_t> bgr;
};

TiffPicture readTiff(const QString& path)
{
    TiffPicture out;
    // A file libtiff cannot open gives the zero-sized default, which fails the size expectations.
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return out;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
    out.width = int(w), out.height = int(h), out.depth = bits, out.samples = spp;
    // The scanline buffer is sized by libtiff; samples are read as interleaved per pixel.
    std::vector<unsigned char> row(size_t(TIFFScanlineSize(tiff)));
    out.bgr.resize(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
        // Reading stops at the first failed row, leaving the remaining rows zero.
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1)
            break;
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Sample 2 - c of each pixel: with spp = 3, x = 10 and c = 0 (blue), at = 30 + 2 =
                // 32, the file's third sample.
                const size_t at = size_t(x) * spp + size_t(2 - c);
                out.bgr[(size_t(y) * w + x) * 3 + size_t(c)] =
                    bits == 16 ? reinterpret_cast<const uint16_t*>(row.data())[at] : uint16_t(row[at] * 257);
            }
    }
    TIFFClose(tiff);
    return out;
}

// Every output the options can ask for: its size, depth and quality, and the
// 360 metadata and camera fields saying the size actually written.
TEST_F(Output, OutputsFollowQualitySizeAndDepth)
{
    struct Case {
        const char* file;
        int quality, width, height, depth;
        bool levelled;
    };
    // Quality -1 means the default and width or height 0 means full size; the order matters, since
    // default.jpg must set defaultBytes before q60.jpg is checked.
    const Case cases[] = {
        {"default.jpg", -1, 0, 0, 8, false},
        {"q60.jpg", 60, 0, 0, 8, false},
        {"small.jpg", -1, 4096, 2048, 8, false},
        {"levelled-small.jpg", 90, 2048, 1024, 8, true},
        {"eight.tif", -1, 0, 0, 8, false},
        {"sixteen.tiff", -1, 0, 0, 16, false},
        {"sixteen-small.tif", -1, 1024, 512, 16, false},
    };
    // The same camera photo with an orientation record: a levelled panorama.
    const QString gyroPhoto =
        writeCameraPhoto(dir.path() + QStringLiteral("/gyro.jpg"), QByteArray("\n03,E8,FC,18,12,34,00,00\n"));
    ASSERT_FALSE(gyroPhoto.isEmpty());
    qint64 defaultBytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString out = outDir() + QLatin1Char('/') + QLatin1String(c.file);
        qp::FinishOptions o = options(out, c.levelled ? gyroPhoto : photo, c.levelled);
        // Each case overrides only the output fields, and the rest keep the options() defaults.
        o.quality = c.quality, o.outputWidth = c.width, o.outputHeight = c.height, o.depth = c.depth;
        auto pixels = pano();
        QString why;
        ASSERT_TRUE(qp::finishPanorama(pixels.data(), o, &why)) << why.toStdString();
        const int w = c.width ? c.width : kW, h = c.height ? c.height : kH;
        const QMap<QString, QString> meta = qp::readPanoramaMetadata(out);
        // A JPEG says its size in EXIF too; a TIFF in its own header only
        // (EXIF may not repeat it there).
        const bool jpeg = QFileInfo(out).suffix() == QLatin1String("jpg");
        for (const char* key : {"Xmp.GPano.FullPanoWidthPixels", "Xmp.GPano.CroppedAreaImageWidthPixels",
                                "Exif.Photo.PixelXDimension"})
            if (jpeg || QLatin1String(key).startsWith(QLatin1String("Xmp")))
                EXPECT_EQ(meta.value(key).toInt(), w) << key;
        for (const char* key : {"Xmp.GPano.FullPanoHeightPixels", "Xmp.GPano.CroppedAreaImageHeightPixels",
                                "Exif.Photo.PixelYDimension"})
            if (jpeg || QLatin1String(key).startsWith(QLatin1String("Xmp")))
                EXPECT_EQ(meta.value(key).toInt(), h) << key;
        if (!jpeg) {
            EXPECT_FALSE(meta.contains("Exif.Photo.PixelXDimension"));
            EXPECT_EQ(meta.value("Exif.Image.XResolution"), "72/1");
        }
        const QString said = exiftoolValidation(out);
        if (!said.isEmpty())
            EXPECT_EQ(said, QStringLiteral("OK")) << said.toStdString();
        EXPECT_EQ(meta.value("Xmp.GPano.ProjectionType"), "equirectangular");
        EXPECT_EQ(meta.value("Xmp.GPano.PosePitchDegrees"), c.levelled ? "0" : "");
        EXPECT_EQ(meta.value("Exif.Image.Make"), "TestCam");
        EXPECT_EQ(meta.value("Exif.Photo.DateTimeOriginal"), "2024:05:06 07:08:09");
        EXPECT_TRUE(leftovers(tempDir()).isEmpty());
        int fileWidth = 0, fileHeight = 0;
        // readImageSize must report the size written, not the panorama's.
        EXPECT_TRUE(qp::readImageSize(out, &fileWidth, &fileHeight));
        EXPECT_EQ(fileWidth, w);
        EXPECT_EQ(fileHeight, h);
        if (QFileInfo(out).suffix() == QLatin1String("jpg")) {
            const QImage decoded(out);
            EXPECT_EQ(decoded.size(), QSize(w, h));
            const qint64 bytes = QFileInfo(out).size();
            // Only the default-quality, full-size JPEG sets the reference file size.
            if (c.quality == -1 && c.width == 0)
                defaultBytes = bytes;
            if (c.quality == 60)
                EXPECT_LT(bytes, defaultBytes * 2 / 3); // a lower quality, a smaller file
            if (c.width == 0)
                EXPECT_GT(qptest::psnr(decoded.convertToFormat(QImage::Format_ARGB32).constBits(), pano().data(),
                                       size_t(kW) * kH * 4),
                          c.quality == 60 ? 30.0 : 40.0);
            // JPEG cases stop here; the libtiff checks below apply to TIFF outputs.
            continue;
        }
        const TiffPicture tiff = readTiff(out);
        EXPECT_EQ(tiff.width, w);
        EXPECT_EQ(tiff.height, h);
        EXPECT_EQ(tiff.depth, c.depth);
        EXPECT_EQ(tiff.samples, 3);
        if (c.width == 0) {
            // Lossless: every sample is the panorama's, at 16 bits v x 257.
            int wrong = 0;
            for (size_t i = 0; i < size_t(kW) * kH; ++i)
                for (int k = 0; k < 3; ++k)
                    wrong += tiff.bgr[i * 3 + size_t(k)] != (*pano_)[i * 4 + size_t(k)] * 257;
            EXPECT_EQ(wrong, 0);
        } else {
            // Shrunk in 16 bits: the area average keeps levels between the 8-bit ones.
            int between = 0;
            for (uint16_t v : tiff.bgr)
                between += v % 257 != 0;
            EXPECT_GT(between, int(tiff.bgr.size() / 10));
        }
    }
}

// A TIFF carries the same camera fields, GPS group and colour profile as a
// JPEG made from the same photo.
TEST_F(Output, TaggedPhotoFieldsReachATiff)
{
    const QString tagged = writeTaggedPhoto(dir.path() + QStringLiteral("/tagged.jpg"));
    ASSERT_FALSE(tagged.isEmpty());
    const QString jpeg = outDir() + QStringLiteral("/pano.jpg"), tiff = outDir() + QStringLiteral("/pano.tif");
    // The same tagged source is finished twice, once per format.
    for (const QString& out : {jpeg, tiff}) {
        auto pixels = pano();
        QString why;
        ASSERT_TRUE(qp::finishPanorama(pixels.data(), options(out, tagged), &why)) << why.toStdString();
    }
    // Each field must be present in the TIFF and read the same as in the JPEG.
    const QMap<QString, QString> fromJpeg = qp::readPanoramaMetadata(jpeg), fromTiff = qp::readPanoramaMetadata(tiff);
    for (const char* key :
         {"Exif.Image.Make", "Exif.Image.Model", "Exif.Image.Artist", "Exif.Image.Copyright",
          "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal", "Exif.Photo.ExposureTime",
          "Exif.Photo.FNumber", "Exif.Photo.ISOSpeedRatings", "Exif.Photo.LensModel", "Exif.GPSInfo.GPSLatitude",
          "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSAltitude", "Exif.Image.Software",
          "Exif.Photo.ColorSpace", "Xmp.GPano.ProjectionType",
          "Xmp.GPano.FullPanoWidthPixels"}) {
        EXPECT_FALSE(fromTiff.value(key).isEmpty()) << key;
        EXPECT_EQ(fromTiff.value(key), fromJpeg.value(key)) << key;
    }
    // The colour profile is carried into the TIFF byte for byte.
    EXPECT_EQ(iccProfileOf(tiff), tinyIccProfile());
    const TiffPicture picture = readTiff(tiff);
    EXPECT_EQ(picture.width, kW);
    EXPECT_EQ(picture.depth, 8);
}

} // namespace

// Needs no fixture: only the path and the numbers are checked, and no pixels are involved.
TEST(OutputOptions, RefusedInWordsBeforeAnyWork)
{
    struct Case {
        const char* path;
        int quality, width, height, depth;
        const char* problem; // a word of the reason, or nullptr when accepted
    };
    // Accepted: defaults, quality 1 at 512x256, quality 100 at 8000x4000, 16-bit TIFF, an
    // upper-case suffix. Refused: quality 0 and 101, 4096x2000 (not 2:1), 510x255 and 8002x4001
    // (both 2:1 but still refused), one side zero, depth 12, and 16 bits in a JPEG or PNG file.
    const Case cases[] = {
        {"pano.jpg", -1, 0, 0, 8, nullptr},
        {"pano.jpg", 1, 512, 256, 8, nullptr},
        {"pano.jpg", 100, 8000, 4000, 8, nullptr},
        {"pano.tif", -1, 4096, 2048, 16, nullptr},
        {"pano.TIFF", 90, 0, 0, 16, nullptr},
        {"pano.jpg", 0, 0, 0, 8, "quality"},
        {"pano.jpg", 101, 0, 0, 8, "quality"},
        {"pano.jpg", -1, 4096, 2000, 8, "size"},
        {"pano.jpg", -1, 510, 255, 8, "size"},
        {"pano.jpg", -1, 8002, 4001, 8, "size"},
        {"pano.jpg", -1, 4096, 0, 8, "size"},
        {"pano.tif", -1, 0, 0, 12, "depth"},
        {"pano.jpg", -1, 0, 0, 16, "TIFF"},
        {"pano.png", -1, 0, 0, 16, "TIFF"},
    };
    for (const Case& c : cases) {
        const QString problem = qp::outputOptionsProblem(QString::fromLatin1(c.path), c.quality, c.width, c.height,
                                                         c.depth);
        SCOPED_TRACE(::testing::Message() << c.path << " q" << c.quality << " " << c.width << "x" << c.height
                                          << " d" << c.depth << ": " << problem.toStdString());
        // An empty string means accepted; a refusal must name the problem with the listed word.
        if (c.problem)
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
        else
            EXPECT_TRUE(problem.isEmpty());
    }
}
