// The files of the sample rig, its options, and the `quadpano simulate` and
// `quadpano calib` commands.
#include "common/TestUtil.h"
#include "finish/Gyro.h"
#include "sim/Simulator.h"
#include "io/CalibrationFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Every option keeps its default except small sizes: 384 x 288 photos, whose fisheye circle has
// radius 144 (half the height), and a 400 x 200 panorama.
qpsim::RigOptions smallRig()
{
    qpsim::RigOptions o;
    o.photoWidth = 384;
    o.photoHeight = 288;
    o.panoWidth = 400;
    o.panoHeight = 200;
    return o;
}

bool sameCalibration(const qp::CalibrationData& a, const qp::CalibrationData& b)
{
    if (a.lenses.size() != b.lenses.size() || a.sizes.size() != b.sizes.size())
        return false;
    for (int i = 0; i < a.lenses.size(); ++i)
        if (std::memcmp(&a.lenses[i], &b.lenses[i], sizeof(LensParameters)) != 0 ||
            a.sizes[i].width != b.sizes[i].width || a.sizes[i].height != b.sizes[i].height)
            return false;
    return true;
}

// Both pictures are converted to RGB32 first, so a JPEG read back compares with a rendered QImage
// whatever their formats. The two must have the same size, because only the first one's byte count
// is used. The tests below read an infinite result as identical pictures.
double imagePsnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    return qptest::psnr(x.constBits(), y.constBits(), std::size_t(x.sizeInBytes()));
}

TEST(SampleRig, WritesPhotosCalibrationSourcesAndTruth)
{
    QTemporaryDir dir;
    qpsim::RigOptions o = smallRig();
    o.record = QStringLiteral("00,03,E8,FE,0C,B9,2A,00");
    const QString out = dir.filePath(QStringLiteral("new/rig")); // created on the way
    QString why;
    qpsim::RenderTimes times;
    // renderRig also fills the timings, and the whole render can never take less than the photos
    // alone.
    ASSERT_TRUE(qpsim::renderRig(o, out, &why, &times)) << why.toStdString();
    EXPECT_GE(times.total, times.photos);

    // Photos: the size asked for, what the renderer gives (JPEG quality 95), black outside the circle.
    for (int lens = 0; lens < 4; ++lens) {
        const QImage photo(out + QStringLiteral("/lens%1.jpg").arg(lens));
        ASSERT_EQ(photo.size(), QSize(o.photoWidth, o.photoHeight)) << lens;
        // JPEG is lossy, so the file is compared with a fresh render by PSNR (above 33 dB) rather
        // than byte for byte.
        EXPECT_GT(imagePsnr(photo, qpsim::renderPhoto(o, lens)), 33.0) << lens;
        // Corner pixels lie outside the fisheye circle; a gray level below 8 leaves room for JPEG
        // noise around black.
        EXPECT_LT(qGray(photo.pixel(2, 2)), 8);
        EXPECT_LT(qGray(photo.pixel(o.photoWidth - 3, o.photoHeight - 3)), 8);
    }
    // The truth is lossless.
    const QImage truth(out + QStringLiteral("/truth.png"));
    ASSERT_EQ(truth.size(), QSize(o.panoWidth, o.panoHeight));
    // An infinite PSNR means the PNG read back equals the rendered truth exactly.
    EXPECT_TRUE(std::isinf(imagePsnr(truth, qpsim::renderTruth(o))));

    // The calibration reads back as the rig's.
    qp::CalibrationData calib;
    ASSERT_EQ(qp::readCalibrationFile(out + QStringLiteral("/rig.pts"), calib, &why), qp::CalibrationStatus::Ok);
    EXPECT_TRUE(sameCalibration(calib, qpsim::rigCalibration(o)));
    EXPECT_EQ(calib.sizes[0].width, o.photoWidth);
    EXPECT_EQ(calib.lenses[2].cropRight - calib.lenses[2].cropLeft, o.photoHeight); // the circle fits the height

    // The source list names the four photos by absolute path, split as the widget splits it.
    const QStringList parts = QString::fromUtf8(qptest::readFile(out + QStringLiteral("/sources.txt"))).split(QLatin1Char(';'));
    // Splitting on ';' gives exactly four paths only if no path contains a ';', which is why
    // renderRig refuses such folders.
    ASSERT_EQ(parts.size(), 4);
    for (int lens = 0; lens < 4; ++lens) {
        const QString path = parts[lens].trimmed();
        EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
        // Canonical paths are compared, so a symlinked temporary folder still matches.
        EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(out + QStringLiteral("/lens%1.jpg").arg(lens)).canonicalFilePath());
    }

    // The orientation record sits in photo 0 only.
    const qp::Orientation found = qp::readOrientation(out + QStringLiteral("/lens0.jpg"));
    // The record set above decodes to b 10, a -5, c -181.34; photo 1 must carry no record at all.
    ASSERT_TRUE(found.found);
    EXPECT_FLOAT_EQ(found.b, 10.0f);
    EXPECT_FLOAT_EQ(found.a, -5.0f);
    EXPECT_FLOAT_EQ(found.c, -181.34f);
    EXPECT_FALSE(qp::readOrientation(out + QStringLiteral("/lens1.jpg")).found);
}

TEST(SampleRig, RefusesFoldersItCannotUse)
{
    QTemporaryDir dir;
    QString why;
    // A ';' would break the source list's separator, and the reason given names the character.
    EXPECT_FALSE(qpsim::renderRig(smallRig(), dir.filePath(QStringLiteral("a;b")), &why));
    EXPECT_TRUE(why.contains(QLatin1Char(';'))) << why.toStdString();
    QFile file(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    why.clear();
    // The folder cannot be created under a path that is a plain file; only a non-empty reason is
    // required.
    EXPECT_FALSE(qpsim::renderRig(smallRig(), dir.filePath(QStringLiteral("plain/rig")), &why));
    EXPECT_FALSE(why.isEmpty());
    qpsim::RigOptions bad = smallRig();
    bad.fov = 0.0f;
    why.clear();
    EXPECT_FALSE(qpsim::renderRig(bad, dir.filePath(QStringLiteral("fine")), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("fov"))) << why.toStdString();
    // Invalid options make renderPhoto return a null image instead of a picture.
    EXPECT_TRUE(qpsim::renderPhoto(bad, 0).isNull());
}

TEST(SampleRig, SameSeedSamePicturesOtherSeedOtherScene)
{
    const qpsim::RigOptions o = smallRig();
    // Rendering twice with the same options and seed must give identical pixels.
    const QImage a = qpsim::renderPhoto(o, 1), b = qpsim::renderPhoto(o, 1);
    EXPECT_TRUE(std::isinf(imagePsnr(a, b)));
    qpsim::RigOptions other = o;
    other.seed = 7;
    // A different seed gives a different scene, far below 30 dB against the default one.
    EXPECT_LT(imagePsnr(qpsim::renderTruth(o), qpsim::renderTruth(other)), 30.0);
    // Photos cover the fisheye circle only: about pi/4 of the square around it.
    int lit = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            lit += qGray(a.pixel(x, y)) > 3 ? 1 : 0;
    // Radius 144 gives about 65144 lit pixels out of 110592, with pixels of gray level above 3
    // counted as lit.
    const double circle = 3.14159265 * 144.0 * 144.0;
    EXPECT_NEAR(lit / circle, 1.0, 0.02);
}

TEST(RigOptions, ParsesEveryOption)
{
    qpsim::RigOptions o;
    QString why;
    // Both the "--opt value" and the "--opt=value" forms are accepted, and lists are
    // comma-separated with one value per lens.
    ASSERT_TRUE(qpsim::parseRigOptions(
        {"--yaws", "-90,0,90,180", "--pitches=1,2,3,4", "--rolls", "-1,-2,-3,-4", "--fov", "190.5", "--radial",
         "0.01,-0.02,0.03", "--shift", "4.5,-3", "--offset", "0", "--size", "640x480", "--pano=1000x500", "--seed", "42",
         "--record", "00,03,e8,fe,0c,b9,2a,00", "--gains", "1,0.8,1.15,0.9", "--vignette", "0.35"},
        o, &why))
        << why.toStdString();
    EXPECT_EQ(o.yaws[0], -90.0f);
    EXPECT_EQ(o.yaws[3], 180.0f);
    EXPECT_EQ(o.pitches[1], 2.0f);
    EXPECT_EQ(o.rolls[2], -3.0f);
    EXPECT_EQ(o.fov, 190.5f);
    EXPECT_EQ(o.radialB, -0.02f);
    EXPECT_EQ(o.shiftX, 4.5f);
    EXPECT_EQ(o.shiftY, -3.0f);
    EXPECT_EQ(o.offset, 0.0);
    EXPECT_EQ(o.photoWidth, 640);
    EXPECT_EQ(o.panoHeight, 500);
    EXPECT_EQ(o.seed, 42u);
    EXPECT_EQ(o.record, QStringLiteral("00,03,e8,fe,0c,b9,2a,00"));
    EXPECT_EQ(o.gains[1], 0.8f);
    EXPECT_EQ(o.gains[2], 1.15f);
    EXPECT_EQ(o.vignette, 0.35f);

    // A default-constructed RigOptions holds the full-size rig: 4608-pixel photos, an 8000-pixel
    // panorama, fov 200 and offset 0.03.
    const qpsim::RigOptions d;
    EXPECT_EQ(d.yaws[0], -135.0f);
    EXPECT_EQ(d.yaws[3], 135.0f);
    EXPECT_EQ(d.fov, 200.0f);
    EXPECT_EQ(d.offset, 0.03);
    EXPECT_EQ(d.photoWidth, 4608);
    EXPECT_EQ(d.panoWidth, 8000);
}

// Lens 1 is rendered twice from the same scene, once with a 0.5 gain and a 0.4 vignette. Sums over
// thin rings compare the two brightnesses; for example, at r = 48 the expected ratio is 0.5 * (1 -
// 0.4 * 0.64) = 0.372.
TEST(RigPhotos, GainAndFallOffDarkenThePhotoAsStated)
{
    qpsim::RigOptions plain;
    plain.photoWidth = 160;
    plain.photoHeight = 120;
    plain.offset = 0.0;
    qpsim::RigOptions camera = plain;
    camera.gains[1] = 0.5f;
    camera.vignette = 0.4f;
    const QImage a = qpsim::renderPhoto(plain, 1), b = qpsim::renderPhoto(camera, 1);
    ASSERT_FALSE(a.isNull());
    // Circle of radius 60 centred in the photo: summed over a ring at r, the
    // ratio is 0.5 * (1 - 0.4 (r / 60)^2).
    for (double r : {0.0, 30.0, 48.0}) {
        double sa = 0.0, sb = 0.0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                // The distance is measured from each pixel centre to the photo centre (80, 60);
                // pixels within 3 of r form the ring.
                const double dx = x + 0.5 - 80.0, dy = y + 0.5 - 60.0;
                if (std::fabs(std::sqrt(dx * dx + dy * dy) - r) > 3.0)
                    continue;
                sa += qGray(a.pixel(x, y));
                sb += qGray(b.pixel(x, y));
            }
        // The tolerance of 0.02 absorbs the rounding of gray levels and the ring's width.
        EXPECT_NEAR(sb / sa, 0.5 * (1.0 - 0.4 * (r / 60.0) * (r / 60.0)), 0.02) << "r " << r;
    }
}

TEST(RigOptions, RefusesBadValuesWithAReason)
{
    const struct {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{"--yaws", "1,2,3"}, "--yaws"},
        {{"--pitches", "1,2,x,4"}, "--pitches"},
        {{"--fov", "0"}, "--fov"},
        {{"--fov", "360"}, "--fov"},
        {{"--fov", "nan"}, "--fov"},
        {{"--radial", "0,0,2"}, "radial"},   // folds back: the lens model cannot be inverted
        {{"--radial", "0,0"}, "--radial"},
        {{"--shift", "9999,0"}, "--shift"},
        {{"--offset", "-0.1"}, "--offset"},
        {{"--size", "640"}, "--size"},
        {{"--size", "8x8"}, "photo size"},
        {{"--pano", "100000x50000"}, "panorama size"},
        {{"--seed", "-3"}, "--seed"},
        {{"--record", "12,34"}, "--record"},
        {{"--record", "12,34,56,78,9A,BC,DE,FG"}, "--record"},
        {{"--gains", "1,1,1"}, "--gains"},
        {{"--gains", "1,1,1,20"}, "--gains"},
        {{"--vignette", "0.95"}, "--vignette"},
        {{"--fov"}, "needs a value"},
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument"},
    };
    // Each case must fail, and the reason must contain the expected text, which usually names the
    // offending option.
    for (const auto& c : cases) {
        qpsim::RigOptions o;
        QString why;
        EXPECT_FALSE(qpsim::parseRigOptions(c.args, o, &why)) << c.args.join(' ').toStdString();
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << c.args.join(' ').toStdString() << ": " << why.toStdString();
    }
}

TEST(RigOptions, DecodesOrientationRecords)
{
    double a, b, c;
    // A record is eight comma-separated hex bytes that decode to three angles.
    ASSERT_TRUE(qpsim::parseRecord(QStringLiteral("12,34,56,78,9A,BC,DE,F0"), &a, &b, &c));
    EXPECT_DOUBLE_EQ(b, 133.98);
    EXPECT_DOUBLE_EQ(a, 308.74);
    EXPECT_DOUBLE_EQ(c, -171.86);
    // Seven bytes, or a leading space before the first byte, make the parse fail.
    EXPECT_FALSE(qpsim::parseRecord(QStringLiteral("12,34,56,78,9A,BC,DE"), &a, &b, &c));
    EXPECT_FALSE(qpsim::parseRecord(QStringLiteral(" 12,34,56,78,9A,BC,DE,F0"), &a, &b, &c));
}

// ---- the commands --------------------------------------------------------------

using qptest::CommandResult;

// Runs the quadpano executable and returns its exit code, standard output and standard error.
CommandResult quadpano(const QStringList& args) { return qptest::runQuadpano(args); }

TEST(SimulateCommand, WritesTheRigAndRefusesBadOptions)
{
    // The quadpano binary must sit beside the test executable.
    ASSERT_TRUE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano")));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("rig"));
    // A simulate run writes all seven files of the sample rig and reports its time with the word
    // "took".
    CommandResult r = quadpano({"simulate", "--out", out, "--size", "192x144", "--pano", "200x100", "--seed", "3"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    for (const char* name : {"lens0.jpg", "lens1.jpg", "lens2.jpg", "lens3.jpg", "rig.pts", "sources.txt", "truth.png"})
        EXPECT_TRUE(QFile::exists(out + QLatin1Char('/') + QLatin1String(name))) << name;
    EXPECT_TRUE(r.out.contains("took")) << qPrintable(r.out);

    // --help succeeds and lists the options, --offset among them.
    r = quadpano({"simulate", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("--offset")) << qPrintable(r.out);

    const struct {
        QStringList args;
        int code;
        const char* message;
    } bad[] = {
        {{"simulate"}, 2, "--out DIR is required"},
        {{"simulate", "--out", out, "--fov", "400"}, 2, "--fov"},
        {{"simulate", "--out", out, "--frobnicate", "1"}, 2, "unknown option --frobnicate"},
        {{"simulate", "--out"}, 2, "--out needs a folder"},
        {{"simulate", "--out", out + QStringLiteral("/rig.pts/x"), "--size", "64x48", "--pano", "64x32"}, 5, "cannot create"},
    };
    for (const auto& c : bad) {
        r = quadpano(c.args);
        // Option and usage errors exit with 2, and a folder that cannot be created exits with 5.
        EXPECT_EQ(r.exitCode, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << qPrintable(r.err);
        // Each error is reported as a single line on standard error.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << qPrintable(r.err); // one line
    }
}

TEST(CalibCommand, ShowsAndWritesCalibrationFiles)
{
    QTemporaryDir dir;
    const QString pts = dir.filePath(QStringLiteral("rig.pts"));
    QString why;
    ASSERT_TRUE(qp::writeCalibrationFile(pts, qpsim::rigCalibration(qpsim::RigOptions()), &why));

    // calib show prints the file as JSON; calibWidth 4608 is the default photo width.
    CommandResult r = quadpano({"calib", "show", pts});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    ASSERT_FALSE(QJsonDocument::fromJson(r.out.toUtf8()).isNull()) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("\"calibWidth\": 4608")) << qPrintable(r.out);

    // Written back from its JSON, the file is the same byte for byte.
    const QString json = dir.filePath(QStringLiteral("rig.json"));
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(r.out.toUtf8());
    f.close();
    const QString copy = dir.filePath(QStringLiteral("copy.pts"));
    // calib write turns that JSON back into a .pts file, which must equal the original byte for
    // byte.
    r = quadpano({"calib", "write", json, copy});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(qptest::readFile(copy), qptest::readFile(pts));

    // Refusals: unreadable or wrong input 3, usage 2; nothing written.
    auto writeText = [&](const char* name, const QByteArray& text) {
        QFile t(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(text);
        return t.fileName();
    };
    QByteArray threeLenses = qptest::readFile(pts);
    // Byte 3 of the file is set to 3, and the reader is then expected to refuse the file with "3
    // lenses".
    threeLenses[3] = 3;
    // Setting fov to 0 in otherwise valid JSON must be refused, with the bad value named.
    const QByteArray bent = qptest::readFile(json).replace("\"fov\": 200", "\"fov\": 0");
    const QString out = dir.filePath(QStringLiteral("never.pts"));
    const struct {
        QStringList args;
        int code;
        const char* message;
    } bad[] = {
        {{"calib", "show", dir.filePath(QStringLiteral("missing.pts"))}, 3, "does not exist"},
        {{"calib", "show", writeText("three.pts", threeLenses)}, 3, "3 lenses"},
        {{"calib", "write", writeText("broken.json", "{\"lenses\": ["), out}, 3, "not JSON"},
        {{"calib", "write", writeText("fov0.json", bent), out}, 3, "fov 0"},
        {{"calib", "write", dir.filePath(QStringLiteral("missing.json")), out}, 3, "does not exist"},
        {{"calib", "show"}, 2, "usage"},
        {{"calib", "frob", pts}, 2, "usage"},
    };
    // Unreadable or invalid input exits with 3 and usage errors with 2. None of these runs may
    // create never.pts.
    for (const auto& c : bad) {
        r = quadpano(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << qPrintable(r.err);
    }
    EXPECT_FALSE(QFile::exists(out));
}

TEST(CalibCommand, ExportsAndImportsHuginProjects)
{
    QTemporaryDir dir;
    const QString pts = dir.filePath(QStringLiteral("rig.pts"));
    const qp::CalibrationData rig = qpsim::rigCalibration(qpsim::RigOptions());
    QString why;
    ASSERT_TRUE(qp::writeCalibrationFile(pts, rig, &why));

    const QString pto = dir.filePath(QStringLiteral("rig.pto"));
    // calib export writes a Hugin project with a 4000 x 2000, 360-degree panorama and the four
    // given photo names.
    CommandResult r = quadpano({"calib", "export", pts, pto, "--pano-size", "4000x2000", "a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    const QByteArray project = qptest::readFile(pto);
    EXPECT_TRUE(project.contains("p f2 w4000 h2000 v360")) << project.constData();
    // Each of the four image lines carries the calibration's default photo size and lens type f2.
    EXPECT_EQ(project.count("\ni w4608 h3456 f2 "), 4) << project.constData();
    EXPECT_TRUE(project.contains("n\"d.jpg\"")) << project.constData();

    const QString back = dir.filePath(QStringLiteral("back.pts"));
    r = quadpano({"calib", "import", pto, back});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    qp::CalibrationData imported;
    ASSERT_EQ(qp::readCalibrationFile(back, imported, &why), qp::CalibrationStatus::Ok) << qPrintable(why);
    for (int i = 0; i < 4; ++i) {
        // After the round trip through the project text, yaw and crop come back exactly and fov
        // comes back within 1e-4.
        EXPECT_EQ(imported.lenses[i].yaw, rig.lenses[i].yaw);
        EXPECT_NEAR(imported.lenses[i].fov, rig.lenses[i].fov, 1e-4);
        EXPECT_EQ(imported.lenses[i].cropRight, rig.lenses[i].cropRight);
    }

    auto writeText = [&](const char* name, const QByteArray& text) {
        QFile t(dir.filePath(QLatin1String(name)));
        EXPECT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(text);
        return t.fileName();
    };
    const QString out = dir.filePath(QStringLiteral("never"));
    const struct {
        QStringList args;
        int code;
        const char* message;
    } bad[] = {
        {{"calib", "import", writeText("rect.pto", QByteArray(project).replace(" f2 ", " f0 ")), out}, 3,
         "image 0: a rectilinear lens (f0); only circular fisheye lenses (f2) can be imported"},
        {{"calib", "import", dir.filePath(QStringLiteral("missing.pto")), out}, 3, "does not exist"},
        {{"calib", "export", dir.filePath(QStringLiteral("missing.pts")), out}, 3, "does not exist"},
        {{"calib", "export", pts, out, "--photo-size", "big"}, 2, "--photo-size expects WxH"},
        {{"calib", "export", pts, out, "a.jpg", "b.jpg", "c.jpg"}, 2, "four photo names"},
        {{"calib", "import", pto}, 2, "usage"},
    };
    // Every refusal leaves the output path unwritten, as checked after the loop.
    for (const auto& c : bad) {
        r = quadpano(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << qPrintable(r.err);
    }
    EXPECT_FALSE(QFile::exists(out));
}

} // namespace
