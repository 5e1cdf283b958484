// The desktop host in a real X11 window (run under xvfb-run): a bad
// calibration file is reported and Stitch comes back; the sample rig stitches,
// the progress bar reaches 100 and the look-around tab shows the panorama,
// which follows a drag and the wheel; an existing panorama opens in the view.
// Leaves a screenshot in the build folder.
#include "MainWindow.h"
#include "PanoView.h"
#include "ViewKernel.h"
#include "common/TestUtil.h"
#include "sim/Simulator.h"
#include "support/Platform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

using qptest::waitFor;

QString sampleFolder() { return QDir::current().absoluteFilePath(QStringLiteral("gui-sample")); }

template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void mouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Mean and standard deviation of the grey level, and the share of black pixels.
void greyStats(const QImage& image, double* mean, double* stddev, double* blackShare)
{
    double sum = 0, sum2 = 0;
    long long black = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            sum += g;
            sum2 += double(g) * g;
            black += g < 4;
            ++n;
        }
    *mean = sum / n;
    *stddev = std::sqrt(std::max(0.0, sum2 / n - *mean * *mean));
    *blackShare = double(black) / n;
}

int maxChannelDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

std::unique_ptr<MainWindow> openWindow()
{
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<MainWindow>();
    window->show();
    const bool exposed = QTest::qWaitForWindowExposed(window.get(), 10000);
    std::printf("window shown in %lld ms\n", static_cast<long long>(timer.elapsed()));
    EXPECT_TRUE(exposed);
    return window;
}

} // namespace

// Runs first: renders the sample through the window's own sample action path.
TEST(GuiWindow, BadCalibrationIsReportedAndStitchComesBack)
{
    auto window = openWindow();
    const QString folder = sampleFolder();
    QDir(folder).removeRecursively();
    bool sampleOk = false, sampleDone = false;
    QObject::connect(window.get(), &MainWindow::sampleReady, [&](bool ok) {
        sampleOk = ok;
        sampleDone = true;
    });
    window->renderSample(folder);
    EXPECT_TRUE(window->isBusy());
    ASSERT_TRUE(waitFor([&] { return sampleDone; }, 300000));
    ASSERT_TRUE(sampleOk) << window->lastError().toStdString();
    EXPECT_EQ(child<QLineEdit>(window.get(), "photo2")->text(), QDir(folder).filePath("lens2.jpg"));
    EXPECT_EQ(child<QLineEdit>(window.get(), "calibration")->text(), QDir(folder).filePath("rig.pts"));

    QFile good(QDir(folder).filePath("rig.pts"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray pts = good.readAll();
    ASSERT_EQ(pts.size(), 388);

    QByteArray wrongCount = pts;
    wrongCount[3] = 3; // big-endian lens count 3
    QByteArray zeroFov = pts;
    for (int i = 0; i < 8; ++i)
        zeroFov[4 + 3 * 8 + i] = 0; // lens 0's fov, a double
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* words; // part of the message the user must see
    } cases[] = {
        {"truncated.pts", pts.left(200), "calibration file"},
        {"three-lenses.pts", wrongCount, "four lenses"},
        {"zero-fov.pts", zeroFov, "calibration file"},
    };

    QPushButton* stitch = child<QPushButton>(window.get(), "stitchButton");
    QMessageBox* dialog = child<QMessageBox>(window.get(), "errorDialog");
    QLineEdit* output = child<QLineEdit>(window.get(), "output");
    output->setText(QDir(folder).filePath("bad-calibration.jpg"));
    child<QCheckBox>(window.get(), "gyro")->setChecked(true);
    child<QSlider>(window.get(), "saturation")->setValue(25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(folder).filePath(QString::fromLatin1(c.name));
        QFile bad(path);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write(c.bytes);
        bad.close();
        child<QLineEdit>(window.get(), "calibration")->setText(path);
        dialog->hide();
        QTest::mouseClick(stitch, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !window->lastError().isEmpty(); }, 30000));
        EXPECT_TRUE(window->lastError().contains(QLatin1String(c.words))) << window->lastError().toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->text(), window->lastError());
        EXPECT_FALSE(window->statusBar()->currentMessage().isEmpty());
        EXPECT_TRUE(stitch->isEnabled());
        EXPECT_FALSE(window->isBusy());
        if (&c == &cases[0]) {
            // The whole screen, so the error dialog beside the window shows too.
            QTest::qWait(300);
            EXPECT_TRUE(window->screen()->grabWindow(0).save(
                QDir::current().absoluteFilePath(QStringLiteral("gui-screenshot-error.png"))));
        }
    }
    EXPECT_FALSE(QFileInfo::exists(output->text()));

    // The source list file: the sample's list is taken (the bad calibration is
    // then what stops the job); a list with a fifth entry is refused in words.
    child<QRadioButton>(window.get(), "listMode")->setChecked(true);
    QLineEdit* list = child<QLineEdit>(window.get(), "sourceList");
    EXPECT_EQ(list->text(), QDir(folder).filePath("sources.txt"));
    window->findChild<QMessageBox*>("errorDialog")->hide();
    QTest::mouseClick(stitch, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !window->lastError().isEmpty(); }, 30000));
    EXPECT_TRUE(window->lastError().contains(QLatin1String("calibration file"))) << window->lastError().toStdString();
    QFile fiveParts(QDir(folder).filePath("five.txt"));
    ASSERT_TRUE(fiveParts.open(QIODevice::WriteOnly));
    fiveParts.write("a.jpg;b.jpg;c.jpg;d.jpg;");
    fiveParts.close();
    list->setText(fiveParts.fileName());
    QTest::mouseClick(stitch, Qt::LeftButton);
    EXPECT_TRUE(window->lastError().contains(QLatin1String("exactly four"))) << window->lastError().toStdString();
    EXPECT_TRUE(stitch->isEnabled());
    child<QRadioButton>(window.get(), "fourPhotosMode")->setChecked(true);

    // A missing calibration file is caught before the widget is asked.
    child<QLineEdit>(window.get(), "calibration")->setText(QDir(folder).filePath("none.pts"));
    QTest::mouseClick(stitch, Qt::LeftButton);
    EXPECT_TRUE(window->lastError().contains(QLatin1String("does not exist")));
    EXPECT_TRUE(stitch->isEnabled());

    // The options and the last calibration file are remembered.
    child<QLineEdit>(window.get(), "calibration")->setText(QDir(folder).filePath("rig.pts"));
    window->close();
    window.reset();
    auto again = openWindow();
    EXPECT_TRUE(child<QCheckBox>(again.get(), "gyro")->isChecked());
    EXPECT_EQ(child<QSlider>(again.get(), "saturation")->value(), 25);
    EXPECT_EQ(child<QLineEdit>(again.get(), "calibration")->text(), QDir(folder).filePath("rig.pts"));
    child<QCheckBox>(again.get(), "gyro")->setChecked(false);
    child<QSlider>(again.get(), "saturation")->setValue(0);
    again->close();
}

TEST(GuiWindow, StitchesTheSampleAndLooksAround)
{
    const QString folder = sampleFolder();
    if (!QFileInfo::exists(QDir(folder).filePath("rig.pts"))) {
        QString why;
        ASSERT_TRUE(qpsim::renderRig(qpsim::RigOptions(), folder, &why)) << why.toStdString();
    }
    auto window = openWindow();
    window->useSampleFolder(folder);
    const QString output = QDir(folder).filePath("pano.jpg");
    QFile::remove(output);

    std::vector<int> positions;
    QObject::connect(window->stitcher(), &CPUTabWidget::current_pos, [&](int v) { positions.push_back(v); });
    bool shown = false, ended = false, ok = false;
    QObject::connect(window.get(), &MainWindow::panoramaShown, [&] { shown = true; });
    QObject::connect(window.get(), &MainWindow::stitchEnded, [&](bool success) {
        ended = true;
        ok = success;
    });

    QPushButton* stitch = child<QPushButton>(window.get(), "stitchButton");
    QProgressBar* progress = child<QProgressBar>(window.get(), "progress");
    // A probe in the window's event loop: the longest time between two of
    // its ticks is the longest the window could not react while stitching.
    QElapsedTimer probeClock;
    qint64 lastTick = 0, longestStall = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probeClock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    QElapsedTimer timer;
    timer.start();
    probeClock.start();
    probe.start();
    QTest::mouseClick(stitch, Qt::LeftButton);
    EXPECT_FALSE(stitch->isEnabled()) << "Stitch must be disabled while the job runs";
    ASSERT_TRUE(waitFor([&] { return ended; }, 1200000));
    probe.stop();
    ASSERT_TRUE(ok) << window->lastError().toStdString();
    std::printf("stitch took %.1f s; the window's event loop stalled for at most %lld ms\n", timer.elapsed() / 1000.0,
                static_cast<long long>(longestStall));
    // The work runs off the window's thread: what is left there is progress
    // updates. Generous against a loaded machine; the figure is printed above.
    EXPECT_LT(longestStall, 500);
    ASSERT_TRUE(waitFor([&] { return shown; }, 60000)) << window->lastError().toStdString();
    EXPECT_TRUE(stitch->isEnabled());
    EXPECT_EQ(progress->value(), 100);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(window->lastPanorama(), output);
    const QImageReader reader(output);
    EXPECT_EQ(reader.size(), QSize(8000, 4000));

    // The view tab is current and shows the panorama, at full resolution.
    PanoView* view = window->panoView();
    EXPECT_EQ(window->stitcher()->currentWidget(), child<QWidget>(window.get(), "viewPage"));
    ASSERT_TRUE(waitFor([&] { return !view->frame().isNull() && view->frameIsFullResolution(); }, 10000));
    const QImage pano = QImage(output).convertToFormat(QImage::Format_RGB32);
    {
        const QImage frame = view->frame();
        ASSERT_EQ(frame.size(), view->size());
        double mean = 0, stddev = 0, black = 0;
        greyStats(frame, &mean, &stddev, &black);
        std::printf("view: mean %.1f, stddev %.1f, black %.1f%%\n", mean, stddev, 100 * black);
        EXPECT_GT(stddev, 10.0) << "the view looks blank";
        EXPECT_LT(black, 0.5);
        EXPECT_LE(maxChannelDifference(frame, qpgui::renderView(pano, frame.size(), qpgui::ViewAngles())), 1);
    }

    // Screenshot of the real X11 window, before the view is moved.
    QTest::qWait(200);
    QPixmap shot = window->screen()->grabWindow(window->winId());
    if (shot.isNull())
        shot = window->grab();
    const QString shotPath = QDir::current().absoluteFilePath(QStringLiteral("gui-screenshot.png"));
    EXPECT_TRUE(shot.save(shotPath));
    std::printf("screenshot: %s\n", qPrintable(shotPath));

    // Drag right by 100 pixels: the view turns left by 100 * fov / width
    // degrees, from the small copy while moving, at full resolution after.
    const QPoint centre(view->width() / 2, view->height() / 2);
    const double fov = view->angles().hfov;
    mouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 10; ++step)
        mouse(view, QEvent::MouseMove, centre + QPoint(10 * step, 0), Qt::NoButton, Qt::LeftButton);
    view->repaint();
    EXPECT_FALSE(view->frameIsFullResolution());
    mouse(view, QEvent::MouseButtonRelease, centre + QPoint(100, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(view->angles().yaw, -100.0 * fov / view->width(), 1e-6);
    EXPECT_NEAR(view->angles().pitch, 0.0, 1e-9);
    ASSERT_TRUE(waitFor([&] { return view->frameIsFullResolution(); }, 5000));
    EXPECT_LE(maxChannelDifference(view->frame(), qpgui::renderView(pano, view->size(), view->angles())), 1);

    // One wheel notch forward narrows the field of view by a tenth.
    QWheelEvent wheel(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_NEAR(view->angles().hfov, fov * 0.9, 1e-9);
    ASSERT_TRUE(waitFor([&] { return view->frameIsFullResolution(); }, 5000));
    window->close();
}

// An existing panorama opens in the view (File > Open panorama and the file
// argument both end in openPanorama); a picture that is not 2:1 and a missing
// file are refused in words.
TEST(GuiWindow, OpensAnExistingPanorama)
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("gui-open"));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Stripes of longitude and latitude, so a wrong mapping shows.
    QImage pano(1600, 800, QImage::Format_RGB32);
    for (int y = 0; y < pano.height(); ++y)
        for (int x = 0; x < pano.width(); ++x)
            pano.setPixel(x, y, qRgb((x * 255) / pano.width(), (y * 255) / pano.height(), ((x / 50 + y / 50) % 2) * 200));
    const QString path = QDir(folder).filePath("look.png");
    ASSERT_TRUE(pano.save(path));
    QImage photo(800, 600, QImage::Format_RGB32);
    photo.fill(Qt::gray);
    const QString notPano = QDir(folder).filePath("photo.png");
    ASSERT_TRUE(photo.save(notPano));

    auto window = openWindow();
    QAction* action = window->findChild<QAction*>(QStringLiteral("openPanorama"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    EXPECT_EQ(action->shortcut(), QKeySequence(QKeySequence::Open));

    bool shown = false;
    QObject::connect(window.get(), &MainWindow::panoramaShown, [&] { shown = true; });
    window->openPanorama(path);
    ASSERT_TRUE(waitFor([&] { return shown || !window->lastError().isEmpty(); }, 30000));
    ASSERT_TRUE(shown) << window->lastError().toStdString();
    EXPECT_EQ(window->viewedPanorama(), path);
    EXPECT_TRUE(window->lastPanorama().isEmpty()) << "opening is not stitching";
    EXPECT_EQ(window->stitcher()->currentWidget(), child<QWidget>(window.get(), "viewPage"));
    PanoView* view = window->panoView();
    ASSERT_TRUE(waitFor([&] { return !view->frame().isNull() && view->frameIsFullResolution(); }, 10000));
    EXPECT_LE(maxChannelDifference(view->frame(), qpgui::renderView(pano, view->size(), qpgui::ViewAngles())), 1);

    const struct {
        QString file;
        const char* words;
    } refused[] = {
        {notPano, "not an equirectangular panorama"},
        {QDir(folder).filePath("none.jpg"), "does not exist"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.words);
        window->openPanorama(r.file);
        ASSERT_TRUE(waitFor([&] { return !window->lastError().isEmpty(); }, 30000));
        EXPECT_TRUE(window->lastError().contains(QLatin1String(r.words))) << window->lastError().toStdString();
        EXPECT_EQ(window->viewedPanorama(), path) << "the panorama on view stays";
    }
    window->close();

    // The program's own arguments: version and help need no window, two
    // panoramas are a usage error.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano-gui");
    const struct {
        QStringList args;
        int code;
        const char* says;
    } runs[] = {
        {{"--version"}, 0, "quadpano-gui "},
        {{"--help"}, 0, "usage: quadpano-gui [--log FILE] [PANORAMA]"},
        {{path, path}, 2, "at most one panorama"},
    };
    for (const auto& run : runs) {
        QProcess p;
        p.start(program, run.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), run.code);
        const QString said = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_TRUE(said.contains(QLatin1String(run.says))) << said.toStdString();
    }
}

int main(int argc, char** argv)
{
    qp::provideRuntimeDirectory();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("quadpano"));
    QApplication::setApplicationName(QStringLiteral("quadpano-gui-test"));
    // A modal box would stop the test: close any that appears, and say so.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            std::printf("closing a modal window: %s\n", qPrintable(modal->windowTitle()));
            modal->close();
        }
    });
    closer.start(500);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
