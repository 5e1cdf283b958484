// `quadpano demo` end to end: renders the sample rig, stitches it through the
// widget and writes a panorama that looks like the rig's true view. One full
// render and one full stitch: the heaviest test of the command.
#include "common/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray rgbBytes(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    out.reserve(rgb.width() * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return out;
}

TEST(QuadpanoDemo, WritesAPanoramaOfTheSampleRig)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QProcess p;
    p.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano"),
            {QStringLiteral("demo"), QStringLiteral("-o"), QStringLiteral("out.jpg"), QStringLiteral("--quiet"),
             QStringLiteral("--timings")});
    ASSERT_TRUE(p.waitForFinished(30 * 60 * 1000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString() << out.toStdString();

    // Quiet: no progress (on either stream; it goes to standard error), but
    // the timings of the seven steps and the memory.
    EXPECT_FALSE(out.contains(QStringLiteral("progress:"))) << out.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("progress:"))) << err.toStdString();
    for (const char* step : {"load photos + compute", "expand", "modify", "middle blend", "sphere blend",
                             "sphere expand", "combine", "total", "peak memory"})
        EXPECT_TRUE(out.contains(QLatin1String(step))) << step << "\n" << out.toStdString();

    // The sample stays for the next run, marked complete.
    const QDir sample(work.filePath(QStringLiteral("quadpano-sample")));
    EXPECT_TRUE(QFile::exists(sample.filePath(QStringLiteral(".rendered"))));
    EXPECT_TRUE(QFile::exists(sample.filePath(QStringLiteral("rig.pts"))));
    EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("pano.jpg"))));

    const QImage pano(work.filePath(QStringLiteral("out.jpg")));
    ASSERT_EQ(pano.size(), QSize(8000, 4000));
    const QImage truth(sample.filePath(QStringLiteral("truth.png")));
    ASSERT_EQ(truth.size(), QSize(8000, 4000));
    const QByteArray a = rgbBytes(pano);
    const QByteArray b = rgbBytes(truth);
    // The sample has lens offsets (parallax); a stitch that mirrors, drops the
    // band or misplaces a seam falls well below this.
    EXPECT_GT(qptest::psnr(reinterpret_cast<const unsigned char*>(a.constData()),
                           reinterpret_cast<const unsigned char*>(b.constData()), size_t(a.size())),
              16.0);
}

} // namespace
