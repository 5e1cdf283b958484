// The quadpano command as a user meets it: exit codes and one clear line for
// each kind of bad invocation, and nothing written when it fails.
#include "common/IdealRig.h"
#include "common/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using qptest::CommandResult;
using qptest::runQuadpano;

// Fixture for invocations that fail or only print, sharing one temporary directory that is built
// once for the whole suite and removed after the last test.
class QuadpanoCommand : public ::testing::Test {
protected:
    // The fixture's files are four 64 x 48 grey photos, one 32 x 24 photo, a calibration for 64 x
    // 48, and damaged or odd variants that the bad-invocation table names one by one.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        // The command runs from the test executable's own directory, so every test here depends on
        // the quadpano binary being built beside it.
        ASSERT_TRUE(QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano")));
        for (int i = 0; i < 4; ++i) {
            QImage photo(64, 48, QImage::Format_RGB32);
            photo.fill(Qt::gray);
            ASSERT_TRUE(photo.save(file(QStringLiteral("p%1.jpg").arg(i))));
        }
        QImage smaller(32, 24, QImage::Format_RGB32);
        smaller.fill(Qt::gray);
        ASSERT_TRUE(smaller.save(file("small.jpg")));
        // The calibration is made for 64 x 48 so that it matches p0 to p3; small.jpg is the only
        // photo whose size differs.
        ASSERT_TRUE(qp::writeCalibrationFile(file("rig.pts"), qptest::idealCalibration(64, 48)));
        QByteArray three = qptest::readFile(file("rig.pts"));
        // Overwrites the fourth byte of a valid calibration with 3; the "three lenses" case
        // expects exit code 3 and a message that names the calibration file.
        three[3] = 3;
        write("three.pts", three);
        // Keeps only the first 100 bytes of the valid calibration, which the "short calib" case
        // expects to be refused as a calibration file error.
        write("short.pts", qptest::readFile(file("rig.pts")).left(100));
        write("junk.png", "not an image");
        // Lists the four photos, each followed by ';'. The "source list of five" case expects this
        // list to be refused, and "list and photos" uses it only to give a list and photos
        // together.
        write("five.txt", QStringLiteral("%1;%2;%3;%4;").arg(photo(0), photo(1), photo(2), photo(3)).toUtf8());
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // Only valid between SetUpTestSuite and TearDownTestSuite, while dir is non-null.
    static QString file(const QString& name) { return dir->filePath(name); }
    static QString photo(int i) { return file(QStringLiteral("p%1.jpg").arg(i)); }
    static QStringList photos() { return {photo(0), photo(1), photo(2), photo(3)}; }
    // A failed open is a fatal assertion, but it returns only from this helper; the calling setup
    // carries on.
    static void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Owned by the fixture: allocated in SetUpTestSuite and deleted in TearDownTestSuite.
    static QTemporaryDir* dir;
};
QTemporaryDir* QuadpanoCommand::dir = nullptr;

TEST_F(QuadpanoCommand, BadInvocationsGiveTheirExitCodeAndOneLine)
{
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        QString says; // part of the one line on standard error
    };
    // out is never expected to exist after any case, including the cases that pass -o.
    const QString calib = file("rig.pts");
    const QStringList four = photos();
    const QString out = file("out.jpg");
    // Exit codes in this table: 2 for usage errors, 3 for refused input, 5 when the output cannot
    // be written. `says` need only be a substring of standard error.
    const QList<Case> cases = {
        {"no arguments", {}, 2, "usage: quadpano"},
        {"unknown command", {"stich"}, 2, "unknown command"},
        {"stitch alone", {"stitch"}, 2, "--calib FILE is required"},
        {"unknown option", QStringList{"stitch", "--calib", calib, "--bogus"} + four, 2, "unknown option '--bogus'"},
        {"missing calib", QStringList{"stitch", "-o", out} + four, 2, "--calib FILE is required"},
        {"calib without value", {"stitch", "--calib"}, 2, "--calib needs a value"},
        {"three photos", QStringList{"stitch", "--calib", calib, "-o", out} + four.mid(0, 3), 2,
         "four photos are needed, 3 given"},
        {"five photos", QStringList{"stitch", "--calib", calib, "-o", out} + four + QStringList{photo(0)}, 2,
         "four photos are needed, 5 given"},
        {"no photos", {"stitch", "--calib", calib, "-o", out}, 2, "no photos"},
        {"list and photos", QStringList{"stitch", "--calib", calib, "--sources", file("five.txt")} + four, 2,
         "not both"},
        {"saturation not a number", QStringList{"stitch", "--calib", calib, "--saturation", "abc", "-o", out} + four,
         2, "--saturation expects a number"},
        {"saturation too big", QStringList{"stitch", "--calib", calib, "--saturation=2", "-o", out} + four, 2,
         "--saturation expects a number"},
        {"saturation nan", QStringList{"stitch", "--calib", calib, "--saturation=nan", "-o", out} + four, 2,
         "--saturation expects a number"},
        {"unreadable calib", QStringList{"stitch", "--calib", file("absent.pts"), "-o", out} + four, 3,
         "input refused: Calibration file error"},
        {"short calib", QStringList{"stitch", "--calib", file("short.pts"), "-o", out} + four, 3,
         "input refused: Calibration file error"},
        {"three lenses", QStringList{"stitch", "--calib", file("three.pts"), "-o", out} + four, 3,
         "input refused: Calibration file error: calibration file"},
        {"missing photo", QStringList{"stitch", "--calib", calib, "-o", out} + four.mid(0, 3) +
                              QStringList{file("absent.jpg")},
         3, "input refused: Image does not exist"},
        {"source list of five", {"stitch", "--calib", calib, "--sources", file("five.txt"), "-o", out}, 3,
         "input refused"},
        {"missing source list", {"stitch", "--calib", calib, "--sources", file("absent.txt"), "-o", out}, 3,
         "input refused"},
        {"output folder missing", QStringList{"stitch", "--calib", calib, "-o", file("no/such/pano.jpg")} + four, 5,
         "output not written"},
        {"output is a folder", QStringList{"stitch", "--calib", calib, "-o", dir->path()} + four, 5,
         "output not written"},
        {"nadir size zero", QStringList{"stitch", "--calib", calib, "--nadir-size", "0", "-o", out} + four, 2,
         "--nadir-size expects an angle"},
        {"nadir patch missing", QStringList{"stitch", "--calib", calib, "--nadir-patch", file("absent.png"), "-o", out} + four,
         3, "input refused: the nadir patch"},
        {"nadir patch not an image", QStringList{"stitch", "--calib", calib, "--nadir-patch", file("junk.png"), "-o", out} + four,
         3, "cannot be read as an image"},
        {"nadir patch colour", QStringList{"stitch", "--calib", calib, "--nadir-patch", "#12345", "-o", out} + four, 3,
         "is not of the form #RRGGBB"},
        {"demo with a stray argument", {"demo", "extra"}, 2, "quadpano demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs with dir as the working directory, so a default output name would land there; the
        // check on pano.jpg below relies on this.
        const CommandResult r = runQuadpano(c.args, dir->path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        // Usage errors (exit code 2) are not held to one line here, since they may be followed by
        // usage text.
        if (c.exitCode != 2) {
            // Input and output problems: exactly one line, nothing written.
            EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("quadpano: "))) << r.err.toStdString();
        }
        // Checked after every case, so output left by one case also fails each case that follows
        // it.
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_FALSE(QFile::exists(file("pano.jpg")));
    }
}

// The error for a photo of another size, in the language the locale asks
// for: English by default and for English locales (and for a language we have
// no translation for), Chinese for a Chinese one.
TEST_F(QuadpanoCommand, MismatchedPhotoIsRefusedInTheLocalesLanguage)
{
    // %1 is small.jpg and %2 is photo 0: small.jpg comes second on the command line and is
    // compared against the first photo.
    const QString english = QStringLiteral("quadpano: input refused: Image sizes differ: %1 is 32 x 24, %2 is 64 x 48\n");
    const QString chinese = QStringLiteral("quadpano: 输入被拒绝: 图像尺寸不一致: %1 为 32 x 24，%2 为 64 x 48\n");
    const struct {
        const char* lang;
        QString says;
    } rows[] = {
        {"C", english},
        {"en_US.UTF-8", english},
        {"zh_TW.UTF-8", english},
        {"zh_CN.UTF-8", chinese},
    };
    // --quiet keeps progress off standard error, so that stream can be compared whole against the
    // single expected line.
    const QStringList args{"stitch", "--quiet", "--calib", file("rig.pts"), "-o", file("out.jpg"), photo(0),
                           file("small.jpg"), photo(2), photo(3)};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang);
        // The third argument sets the locale for the child process; zh_TW is expected to fall back
        // to English.
        const CommandResult r = runQuadpano(args, dir->path(), QLatin1String(row.lang));
        EXPECT_EQ(r.exitCode, 3);
        // An exact comparison, so the prefix, the punctuation and the trailing newline all count.
        EXPECT_EQ(r.err, row.says.arg(file("small.jpg"), photo(0)));
        EXPECT_FALSE(QFile::exists(file("out.jpg")));
    }
}

TEST_F(QuadpanoCommand, HelpDescribesEachCommand)
{
    // Help is asked for at the top level, for each command, and with both the long and the short
    // flag; each must exit 0 and write only to standard output.
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"stitch", "--help"},
                                    QStringList{"demo", "--help"}, QStringList{"stitch", "-h"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const CommandResult r = runQuadpano(args, dir->path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.contains(QStringLiteral("usage: quadpano"))) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    const CommandResult version = runQuadpano({"--version"}, dir->path());
    EXPECT_EQ(version.exitCode, 0);
    // QUADPANO_VERSION must be defined for the test at build time; the version line has to be the
    // first line of standard output.
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("quadpano ") + QStringLiteral(QUADPANO_VERSION) + '\n'))
        << version.out.toStdString();
    EXPECT_TRUE(version.err.isEmpty()) << version.err.toStdString();
    // Only the stitch help is checked for its options, one substring per option.
    const CommandResult stitch = runQuadpano({"stitch", "--help"}, dir->path());
    for (const char* option : {"--calib", "--sources", "--output", "--gyro", "--saturation", "--timings", "--quiet"})
        EXPECT_TRUE(stitch.out.contains(QLatin1String(option))) << option;
}

} // namespace
