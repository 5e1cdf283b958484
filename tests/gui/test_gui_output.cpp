// The desktop window's panorama file: the size, JPEG quality and TIFF depth
// it offers reach the stitcher; and the window, which stitches sharp, never
// starts the classic table files (256 MB) that only the classic stitch reads;
// the TIFFs it writes, it shows.
#include "MainWindow.h"
#include "common/IdealRig.h"
#include "common/TestUtil.h"
#include "finish/JpegEncoder.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Reaches the widget's private state; the widget names this struct its friend.
struct CPUTabWidgetTestAccess {
    static const qp::StitchOptions& options(CPUTabWidget& w) { return w.options; }
    static bool tableWriterStarted(CPUTabWidget& w) { return w.tableThread != nullptr || w.tablesReady.isOpen(); }
};

namespace {

class GuiOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // A cache and settings of its own: nothing the user's or another test's.
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            saved.append(qgetenv(name));
            qputenv(name, QFile::encodeName(home.filePath(QLatin1String(name))));
        }
    }
    void TearDown() override
    {
        qputenv("XDG_CACHE_HOME", saved.at(0));
        qputenv("XDG_CONFIG_HOME", saved.at(1));
    }
    QTemporaryDir home;
    QList<QByteArray> saved;
};

TEST_F(GuiOutput, TheWindowStartsNoClassicTables)
{
    MainWindow window;
    // The widget's start-up is queued: it runs with the first events.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(CPUTabWidgetTestAccess::tableWriterStarted(*window.stitcher()));
    EXPECT_FALSE(QFile::exists(home.filePath("XDG_CACHE_HOME/quadpano/ptable.dat")));
    EXPECT_FALSE(QFile::exists(home.filePath("XDG_CACHE_HOME/quadpano/sptable.dat")));
}

TEST_F(GuiOutput, TheFileOptionsReachTheStitcher)
{
    MainWindow window;
    auto* output = window.findChild<QLineEdit*>(QStringLiteral("output"));
    auto* size = window.findChild<QComboBox*>(QStringLiteral("outputSize"));
    auto* quality = window.findChild<QSpinBox*>(QStringLiteral("outputQuality"));
    auto* depth = window.findChild<QComboBox*>(QStringLiteral("outputDepth"));
    ASSERT_TRUE(output && size && quality && depth);

    // Photos that do not fit the calibration: the job is refused once the
    // options have been handed over, before any work.
    const QString dir = home.path();
    for (int i = 0; i < 4; ++i) {
        QImage photo(40, 20, QImage::Format_RGB32);
        photo.fill(Qt::gray);
        ASSERT_TRUE(photo.save(QStringLiteral("%1/lens%2.jpg").arg(dir).arg(i)));
    }
    ASSERT_TRUE(qp::writeCalibrationFile(dir + "/rig.pts", qptest::idealCalibration(64, 48)));
    window.useSampleFolder(dir);

    const struct {
        const char* name;
        QString file;
        int sizeIndex;
        int quality;
        int depthIndex;
        int wantQuality, wantWidth, wantHeight, wantDepth;
        bool qualityOn, depthOn;
    } rows[] = {
        {"JPEG, full size", "pano.jpg", 0, 95, 1, 95, 0, 0, 8, true, false},
        {"JPEG, 4096 x 2048, quality 70", "pano.jpg", size->findData(QSize(4096, 2048)), 70, 0, 70, 4096, 2048, 8, true, false},
        {"TIFF, 16 bits, 2048 x 1024", "pano.tif", size->findData(QSize(2048, 1024)), 70, 1, -1, 2048, 1024, 16, false, true},
        {"TIFF, 8 bits", "pano.tiff", 0, 70, 0, -1, 0, 0, 8, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GE(row.sizeIndex, 0);
        output->setText(dir + "/" + row.file);
        size->setCurrentIndex(row.sizeIndex);
        quality->setValue(row.quality);
        depth->setCurrentIndex(row.depthIndex);
        EXPECT_EQ(quality->isEnabled(), row.qualityOn);
        EXPECT_EQ(depth->isEnabled(), row.depthOn);
        bool ended = false;
        QObject context;
        QObject::connect(&window, &MainWindow::stitchEnded, &context, [&ended](bool) { ended = true; });
        window.startStitch();
        ASSERT_TRUE(qptest::waitFor([&] { return ended && !window.isBusy(); }, 60000));
        const qp::StitchOptions& o = CPUTabWidgetTestAccess::options(*window.stitcher());
        EXPECT_EQ(o.quality, row.wantQuality);
        EXPECT_EQ(o.outputWidth, row.wantWidth);
        EXPECT_EQ(o.outputHeight, row.wantHeight);
        EXPECT_EQ(o.depth, row.wantDepth);
        EXPECT_EQ(o.arithmetic, qp::Arithmetic::Sharp);
        EXPECT_EQ(o.kernel, qp::Kernel::Cubic);
    }
}

// A 16-bit TIFF panorama opens for viewing without Qt's TIFF plugin.
TEST_F(GuiOutput, TheViewShowsASixteenBitTiff)
{
    std::vector<unsigned short> pixels(size_t(256) * 128 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned short>(i * 37);
    QByteArray bytes;
    QString why;
    ASSERT_TRUE(qp::encodeTiff(reinterpret_cast<const unsigned char*>(pixels.data()), 256, 128, 256 * 6, 3, 16, 16,
                               &bytes, &why))
        << why.toStdString();
    const QString path = home.filePath("deep.tif");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();

    MainWindow window;
    bool shown = false;
    QObject::connect(&window, &MainWindow::panoramaShown, [&] { shown = true; });
    window.openPanorama(path);
    ASSERT_TRUE(qptest::waitFor([&] { return shown || !window.lastError().isEmpty(); }, 60000));
    EXPECT_TRUE(window.lastError().isEmpty()) << window.lastError().toStdString();
    EXPECT_EQ(window.viewedPanorama(), path);
}

} // namespace
