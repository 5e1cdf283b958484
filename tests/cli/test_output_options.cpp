// --quality, --size and --depth as stitch and batch take them: bad values
// refused before any work in the library's words, and the files the good
// ones give.
#include "common/IdealRig.h"
#include "common/TestUtil.h"

#include "finish/Output.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using qptest::CommandResult;
using qptest::runQuadpano;

// Every test in this suite shares one temporary folder and the files placed in it once, so a test
// that leaves files under "out" or beside the panoramas changes what later tests find.
class OutputOptionsCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        for (int i = 0; i < 4; ++i) {
            QImage photo(64, 48, QImage::Format_RGB32);
            // x*4 tops out at 252 and y*5 at 235, so each channel stays within 0..255, and the
            // blue channel of 0, 60, 120 or 180 sets each lens's photo apart.
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    photo.setPixel(x, y, qRgb(x * 4, y * 5, 60 * i));
            ASSERT_TRUE(photo.save(file(QStringLiteral("lens%1.jpg").arg(i))));
        }
        // The calibration is built for the same 64 x 48 frame the photos use.
        ASSERT_TRUE(qp::writeCalibrationFile(file("rig.pts"), qptest::idealCalibration(64, 48)));
        QFile manifest(file("shots.jsonl"));
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        // Two adjacent raw literals join into a two-line JSONL manifest: the same four photos give
        // a JPEG shot "a.jpg" and a TIFF shot "b.tif", which lets the batch cases test each output
        // type.
        manifest.write(R"({"photos": ["lens0.jpg", "lens1.jpg", "lens2.jpg", "lens3.jpg"], "output": "a.jpg"})" "\n"
                       R"({"photos": ["lens0.jpg", "lens1.jpg", "lens2.jpg", "lens3.jpg"], "output": "b.tif"})" "\n");
    }
    static void TearDownTestSuite()
    {
        // A QTemporaryDir removes its folder on destruction by default, which takes with it every
        // file the tests wrote.
        delete dir;
        dir = nullptr;
    }
    // Only valid between SetUpTestSuite and TearDownTestSuite; outside them dir is null.
    static QString file(const QString& name) { return dir->filePath(name); }
    static QStringList photos()
    {
        QStringList p;
        for (int i = 0; i < 4; ++i)
            p << file(QStringLiteral("lens%1.jpg").arg(i));
        return p;
    }
    // The caller's options go between the fixed arguments and the photos, so both the "--quality
    // 0" and "--quality=101" forms are parsed ahead of the positional photos.
    static QStringList stitch(const QString& output, const QStringList& options)
    {
        return QStringList{"stitch", "--calib", file("rig.pts"), "-o", output} + options + photos();
    }
    // The manifest is the positional input and "out" the output folder; options come last.
    static QStringList batch(const QStringList& options)
    {
        return QStringList{"batch", "--calib", file("rig.pts"), file("shots.jsonl"), "-o", file("out")} + options;
    }

    static QTemporaryDir* dir;
};
QTemporaryDir* OutputOptionsCommand::dir = nullptr;

// Usage errors (2) before any work: nothing decoded, nothing written, one
// line naming the problem; a value the library refuses in its own words.
TEST_F(OutputOptionsCommand, BadValuesAreRefusedBeforeAnyWork)
{
    const QString jpg = file("pano.jpg");
    const QString tif = file("pano.tif");
    // "says" must appear in stderr; where the library judges a value, the expected text comes from
    // qp::outputOptionsProblem itself, so the test follows the library's wording. These cases pass
    // -1 for quality and 0 x 0 for size when that option is absent, and 8 for depth.
    const struct {
        const char* name;
        QStringList args;
        QString says;
    } cases[] = {
        {"quality 0", stitch(jpg, {"--quality", "0"}), qp::outputOptionsProblem(jpg, 0, 0, 0, 8)},
        {"quality 101", stitch(jpg, {"--quality=101"}), qp::outputOptionsProblem(jpg, 101, 0, 0, 8)},
        {"quality -1", stitch(jpg, {"--quality", "-1"}), "--quality expects a whole number from 1 to 100, not '-1'"},
        {"quality not a number", stitch(jpg, {"--quality", "high"}), "--quality expects a whole number"},
        {"quality fraction", stitch(jpg, {"--quality", "90.5"}), "--quality expects a whole number"},
        {"quality without value", {"stitch", "--calib", file("rig.pts"), "--quality"}, "--quality needs a value"},
        {"size not 2:1", stitch(jpg, {"--size", "4000x4000"}), qp::outputOptionsProblem(jpg, -1, 4000, 4000, 8)},
        {"size too small", stitch(jpg, {"--size", "256x128"}), qp::outputOptionsProblem(jpg, -1, 256, 128, 8)},
        {"size too big", stitch(jpg, {"--size=16000x8000"}), qp::outputOptionsProblem(jpg, -1, 16000, 8000, 8)},
        {"size zero", stitch(jpg, {"--size", "0x0"}), "--size expects WIDTHxHEIGHT"},
        {"size one number", stitch(jpg, {"--size", "4096"}), "--size expects WIDTHxHEIGHT"},
        {"size with a star", stitch(jpg, {"--size", "4096*2048"}), "--size expects WIDTHxHEIGHT"},
        {"size negative", stitch(jpg, {"--size", "-4096x2048"}), "--size expects WIDTHxHEIGHT"},
        {"depth 12", stitch(tif, {"--depth", "12"}), qp::outputOptionsProblem(tif, -1, 0, 0, 12)},
        {"depth 16 for a JPEG", stitch(jpg, {"--depth", "16"}), qp::outputOptionsProblem(jpg, -1, 0, 0, 16)},
        {"depth not a number", stitch(tif, {"--depth", "deep"}), "--depth expects 8 or 16, not 'deep'"},
        {"batch quality", batch({"--quality", "0"}), qp::outputOptionsProblem(jpg, 0, 0, 0, 8)},
        {"batch size", batch({"--size", "1000x400"}), qp::outputOptionsProblem(jpg, -1, 1000, 400, 8)},
        {"batch size form", batch({"--size", "big"}), "--size expects WIDTHxHEIGHT"},
        // The manifest's JPEG shot cannot take 16 bits: the batch is refused, not that shot.
        {"batch depth 16 with a JPEG shot", batch({"--depth", "16"}),
         "a.jpg: " + qp::outputOptionsProblem(jpg, -1, 0, 0, 16)},
        {"batch depth 12", batch({"--depth=12"}), qp::outputOptionsProblem(tif, -1, 0, 0, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty "says" would make contains() pass for any stderr, so each case must expect real
        // text.
        ASSERT_FALSE(c.says.isEmpty());
        const CommandResult r = runQuadpano(c.args, dir->path());
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        // Exactly one newline means the refusal is a single line.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // These paths are never written by any test, and "out" is removed again by the next test,
        // so their presence would mean work began.
        EXPECT_FALSE(QFile::exists(jpg));
        EXPECT_FALSE(QFile::exists(tif));
        EXPECT_FALSE(QFile::exists(file("out")));
    }
    // Batch refuses them before it reads its input, as any bad option.
    const CommandResult r =
        runQuadpano({"batch", "--calib", file("rig.pts"), file("absent.jsonl"), "-o", file("out"), "--quality", "0"});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
}

// A batch resumed with --size counts a panorama of that size as done (and
// one of another size as still to do).
TEST_F(OutputOptionsCommand, BatchCountsAShotDoneAtTheRequestedSize)
{
    // A 1024 x 512 JPEG put where the first shot's output goes lets --list judge it against the
    // requested size.
    ASSERT_TRUE(QDir().mkpath(file("out")));
    QImage small(1024, 512, QImage::Format_RGB32);
    small.fill(Qt::darkGreen);
    ASSERT_TRUE(small.save(file("out/a.jpg")));
    const QStringList list = batch({"--list"});
    const CommandResult asked = runQuadpano(QStringList(list) << "--size" << "1024x512", dir->path());
    EXPECT_EQ(asked.exitCode, 0) << asked.err.toStdString();
    EXPECT_EQ(asked.out, "0\tdone\ta.jpg\n1\ttodo\tb.tif\n");
    const CommandResult full = runQuadpano(list, dir->path());
    EXPECT_EQ(full.exitCode, 0) << full.err.toStdString();
    // Without --size the same file is not counted as done.
    EXPECT_EQ(full.out, "0\ttodo\ta.jpg\n1\ttodo\tb.tif\n");
    // Removes the folder so the batch in the next test starts from nothing.
    QDir(file("out")).removeRecursively();
}

// The files the options give, through stitch and batch: size, type, depth
// and the sizes the metadata states.
TEST_F(OutputOptionsCommand, FilesHaveTheRequestedSizeTypeAndDepth)
{
    QString why;
    // Probes TIFF support with a path that is never written; when the check fails, "why" carries
    // the reason into the skip message.
    if (!qp::checkOutputTarget(file("probe.tif"), {}, &why))
        GTEST_SKIP() << "this build writes no TIFF yet: " << why.toStdString();

    // Reads the size from the GPano cropped-area tags rather than decoding pixels, so TIFF and
    // JPEG are measured the same way; a missing tag gives 0 through toInt().
    const auto sizeOf = [](const QString& path) {
        const QMap<QString, QString> tags = qp::readPanoramaMetadata(path);
        return QSize(tags.value("Xmp.GPano.CroppedAreaImageWidthPixels").toInt(),
                     tags.value("Xmp.GPano.CroppedAreaImageHeightPixels").toInt());
    };
    const auto bitsOf = [](const QString& path) {
        // Keeps only the first token of BitsPerSample, e.g. "16 16 16" gives "16"; a JPEG without
        // the tag gives an empty string, which matches the "" rows.
        return qp::readPanoramaMetadata(path).value("Exif.Image.BitsPerSample").section(QLatin1Char(' '), 0, 0);
    };
    const struct {
        const char* name;
        QString output;
        QStringList options;
        QSize size;
        const char* bits; // a TIFF's bits per sample, empty for a JPEG
    } rows[] = {
        {"JPEG, quality 40, 1024 x 512", file("q40.jpg"), {"--quality", "40", "--size", "1024x512"}, {1024, 512}, ""},
        {"TIFF, 8 bits", file("t8.tif"), {"--size", "2048x1024"}, {2048, 1024}, "8"},
        {"TIFF, 16 bits", file("t16.tiff"), {"--depth", "16", "--size", "1024x512"}, {1024, 512}, "16"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResult r = runQuadpano(stitch(row.output, row.options), dir->path());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Stitch reports the size it wrote on stdout, as "(1024 x 512)".
        EXPECT_TRUE(r.out.contains(QStringLiteral("(%1 x %2)").arg(row.size.width()).arg(row.size.height())))
            << r.out.toStdString();
        EXPECT_EQ(sizeOf(row.output), row.size);
        EXPECT_EQ(bitsOf(row.output), QLatin1String(row.bits));
    }
    // A lower quality gives a smaller file of the same size.
    const CommandResult q95 = runQuadpano(stitch(file("q95.jpg"), {"--size", "1024x512"}), dir->path());
    ASSERT_EQ(q95.exitCode, 0) << q95.err.toStdString();
    EXPECT_LT(QFileInfo(file("q40.jpg")).size(), QFileInfo(file("q95.jpg")).size());

    // Batch: every shot at the size asked for, each in its own type; run
    // again, both count as done.
    const CommandResult b = runQuadpano(batch({"--size", "1024x512", "--quiet"}), dir->path());
    ASSERT_EQ(b.exitCode, 0) << b.err.toStdString();
    // QImageReader::size() takes the JPEG's dimensions from its header, while the TIFF is measured
    // from its metadata.
    EXPECT_EQ(QImageReader(file("out/a.jpg")).size(), QSize(1024, 512));
    EXPECT_EQ(sizeOf(file("out/b.tif")), QSize(1024, 512));
    const CommandResult again = runQuadpano(batch({"--size", "1024x512", "--list"}), dir->path());
    EXPECT_EQ(again.out, "0\tdone\ta.jpg\n1\tdone\tb.tif\n");
}

// A folder of shots names its panoramas itself: JPEGs, or TIFFs when 16
// bits are asked for (a JPEG cannot hold them).
TEST_F(OutputOptionsCommand, FolderBatchAtSixteenBitsWritesTiffs)
{
    QString why;
    if (!qp::checkOutputTarget(file("probe.tif"), {}, &why))
        GTEST_SKIP() << "this build writes no TIFF yet: " << why.toStdString();
    // One subfolder of four copied photos makes a one-shot folder batch whose panorama takes the
    // subfolder's name.
    ASSERT_TRUE(QDir(dir->path()).mkpath("shots/one"));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QFile::copy(file(QStringLiteral("lens%1.jpg").arg(i)), file(QStringLiteral("shots/one/%1.jpg").arg(i))));
    const QStringList folderBatch{"batch", "--calib", file("rig.pts"), file("shots"), "-o", file("deep")};
    // At the default depth the folder shot would be written as one.jpg.
    EXPECT_EQ(runQuadpano(folderBatch + QStringList{"--list"}, dir->path()).out, "0\ttodo\tone.jpg\n");

    const CommandResult r = runQuadpano(folderBatch + QStringList{"--depth", "16", "--size", "1024x512", "--quiet"},
                                        dir->path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(qp::readPanoramaMetadata(file("deep/one.tif")).value("Exif.Image.BitsPerSample").section(' ', 0, 0),
              QLatin1String("16"));
    // The 16-bit run must write only the TIFF, not a JPEG beside it.
    EXPECT_FALSE(QFile::exists(file("deep/one.jpg")));
    // Listing with the same options names one.tif and counts it as done.
    EXPECT_EQ(runQuadpano(folderBatch + QStringList{"--depth", "16", "--size", "1024x512", "--list"}, dir->path()).out,
              "0\tdone\tone.tif\n");
}

} // namespace
