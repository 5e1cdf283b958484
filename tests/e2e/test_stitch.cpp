// Whole stitches of the sample rig through the widget, as a host drives it.
// Full-size photos are required by the fixed geometry, so each job costs
// several seconds and a few GB: the rig is rendered once per program and the
// jobs of one test share one widget.
#include "common/TestUtil.h"
#include "pipeline/AllocationFailure.h"
#include "widget/BlendThread.h"
#include "sim/Simulator.h"
#include "widget/CPUTabWidget.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;
const QList<int> kAllProgress = {5, 10, 30, 40, 85, 95, 100};

// Worst of the eight 1000-column blocks of the equator band, where the four
// seams of the plane blend lie: one misplaced seam shows here even when the
// whole picture still scores well.
double worstBandBlock(const QImage& a, const QImage& b)
{
    double worst = INFINITY;
    for (int c = 0; c < a.width(); c += 1000)
        worst = std::min(worst, qptest::wsPsnr(a, b, QRect(c, 1200, 1000, 1600)));
    return worst;
}

struct Rig {
    QTemporaryDir dir{QDir::current().absoluteFilePath(QStringLiteral("e2e-rig-XXXXXX"))};
    QStringList photos;
    QString calibration;
    QImage truth;
    QString why;
};

// The sample rig without parallax: every lens at the rig centre, so a correct
// stitch reproduces the truth up to resampling and JPEG losses.
const Rig& sampleRig()
{
    // Destroyed at exit, which removes the rendered files.
    static Rig rig;
    static const bool rendered = [] {
        qpsim::RigOptions options;
        options.offset = 0.0;
        if (!rig.dir.isValid() || !qpsim::renderRig(options, rig.dir.path(), &rig.why))
            return false;
        for (int i = 0; i < 4; ++i)
            rig.photos << rig.dir.filePath(QStringLiteral("lens%1.jpg").arg(i));
        rig.calibration = rig.dir.filePath(QStringLiteral("rig.pts"));
        rig.truth = qpsim::renderTruth(options).convertToFormat(QImage::Format_RGB32);
        return true;
    }();
    (void)rendered;
    return rig;
}

struct JobResult {
    int successes = 0;
    QList<int> errors;
    QList<int> progress;
    QStringList messages;
};

// Drives one job the way a host does and waits until it has ended and every
// worker object of it has been deleted.
JobResult runJob(CPUTabWidget& widget, const Rig& rig, const QString& output)
{
    JobResult result;
    CPUTabWidget::setMessageHandler([&result](const QString&, const QString& text) { result.messages << text; });
    QObject context;
    QObject::connect(&widget, &CPUTabWidget::success_save_image, &context, [&result] { ++result.successes; });
    QObject::connect(&widget, &CPUTabWidget::error_inform, &context,
                     [&result](CPUTabWidget::ERR_NO code) { result.errors << int(code); });
    QObject::connect(&widget, &CPUTabWidget::current_pos, &context, [&result](int v) { result.progress << v; });

    widget.SetSourceFiles(rig.photos[0], rig.photos[1], rig.photos[2], rig.photos[3]);
    widget.Set_Output_File(output);
    widget.Read_PTS_File(rig.calibration);
    EXPECT_TRUE(qptest::waitFor([&] { return result.successes + result.errors.size() > 0; }, 900000))
        << "the job neither finished nor failed";
    // The job object goes (deferred); late signals would show up here.
    qptest::drainPostedEvents();
    CPUTabWidget::setMessageHandler(nullptr);
    return result;
}

// Each test stitches with a table cache of its own, so that one test hiding a
// table file cannot disturb another running at the same time.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sampleRig().photos.size(), 4) << "the sample rig was not rendered: " << qPrintable(sampleRig().why);
        ASSERT_FALSE(sampleRig().truth.isNull());
        ASSERT_TRUE(work.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", work.filePath(QStringLiteral("cache")).toLocal8Bit());
        widget.reset(new CPUTabWidget);
        ASSERT_TRUE(qptest::waitFor([this] { return widget->IsGenerateTable(); }, 300000));
        planeTable = work.filePath(QStringLiteral("cache/quadpano/ptable.dat"));
        sphereTable = work.filePath(QStringLiteral("cache/quadpano/sptable.dat"));
        ASSERT_TRUE(QFileInfo(planeTable).isFile());
        ASSERT_TRUE(QFileInfo(sphereTable).isFile());
    }

    void TearDown() override
    {
        widget.reset();
        qptest::drainPostedEvents();
        qputenv("XDG_CACHE_HOME", previousCache);
    }

    QTemporaryDir work{QDir::current().absoluteFilePath(QStringLiteral("e2e-XXXXXX"))};
    QByteArray previousCache;
    std::unique_ptr<CPUTabWidget> widget;
    QString planeTable;
    QString sphereTable;
};

TEST_F(EndToEnd, StitchMatchesTheTruthAndASecondJobReusesTheTables)
{
    const Rig& rig = sampleRig();
    const QString first = work.filePath(QStringLiteral("first.jpg"));
    const JobResult a = runJob(*widget, rig, first);
    EXPECT_EQ(a.successes, 1);
    EXPECT_TRUE(a.errors.isEmpty()) << qPrintable(widget->LastErrorMessage());
    EXPECT_EQ(a.progress, kAllProgress);

    QImage pano(first);
    ASSERT_FALSE(pano.isNull());
    EXPECT_EQ(pano.width(), 8000);
    EXPECT_EQ(pano.height(), 4000);
    pano = pano.convertToFormat(QImage::Format_RGB32);
    // The widget's default is the classic arithmetic. Measured on this rig
    // against the truth on pixel centres: 24.3 dB over the whole sphere, 26.5
    // on the band and 25.8 in its worst block (nearest samples taken at pixel
    // corners put the picture 0.84 px right and 1.06 px down). The same output
    // mirrored scores far lower; so do a sphere path left mirrored and a band
    // not merged.
    const double whole = qptest::wsPsnr(pano, rig.truth);
    const double band = qptest::wsPsnr(pano, rig.truth, QRect(0, 1200, 8000, 1600));
    const double worstBlock = worstBandBlock(pano, rig.truth);
    RecordProperty("ws_psnr", QByteArray::number(whole, 'f', 2).constData());
    RecordProperty("band_ws_psnr", QByteArray::number(band, 'f', 2).constData());
    RecordProperty("worst_band_block", QByteArray::number(worstBlock, 'f', 2).constData());
    EXPECT_GT(whole, 23.5);
    EXPECT_GT(band, 26.0);
    EXPECT_GT(worstBlock, 25.3);

    const QDateTime planeTime = QFileInfo(planeTable).lastModified();
    const QDateTime sphereTime = QFileInfo(sphereTable).lastModified();
    const QString second = work.filePath(QStringLiteral("second.jpg"));
    const JobResult b = runJob(*widget, rig, second);
    EXPECT_EQ(b.successes, 1);
    EXPECT_TRUE(b.errors.isEmpty()) << qPrintable(widget->LastErrorMessage());
    EXPECT_EQ(b.progress, kAllProgress);
    EXPECT_EQ(QFileInfo(planeTable).lastModified(), planeTime);
    EXPECT_EQ(QFileInfo(sphereTable).lastModified(), sphereTime);
    const QImage again = QImage(second).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(again.size(), pano.size());
    EXPECT_GT(qptest::wsPsnr(again, pano), 45.0) << "the same job gave another picture";
}

// Shift of `pano` against `truth` in pixels, by phase correlation of the
// grey band between latitudes -27 and +27 degrees.
cv::Point2d shiftAgainst(const QImage& pano, const QImage& truth)
{
    const auto bandGrey = [](const QImage& image) {
        const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                           size_t(image.bytesPerLine()));
        cv::Mat grey;
        cv::cvtColor(bgra.rowRange(1400, 2600), grey, cv::COLOR_BGRA2GRAY);
        grey.convertTo(grey, CV_64F);
        return grey;
    };
    return cv::phaseCorrelate(bandGrey(truth), bandGrey(pano));
}

TEST_F(EndToEnd, SharpStitchLiesOnTheGridAndItsFlowHarmsNothing)
{
    // The sharp stitch samples once at pixel centres: measured 33.5 dB over the
    // whole sphere, 34.1 on the band, 33.1 in its worst block, shift below
    // 0.01 px; without the seam flow the same within 0.01 dB (this rig has
    // no parallax, so the flow must leave it alone).
    const Rig& rig = sampleRig();
    widget->SetResampling(qp::Resampling::Cubic);
    const QString withFlow = work.filePath(QStringLiteral("sharp.jpg"));
    const JobResult a = runJob(*widget, rig, withFlow);
    EXPECT_EQ(a.successes, 1);
    EXPECT_EQ(a.progress, kAllProgress);
    widget->SetSeamFlow(false);
    const QString noFlow = work.filePath(QStringLiteral("sharp-no-flow.jpg"));
    const JobResult b = runJob(*widget, rig, noFlow);
    EXPECT_EQ(b.successes, 1);

    const QImage pano = QImage(withFlow).convertToFormat(QImage::Format_RGB32);
    const QImage flat = QImage(noFlow).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pano.size(), QSize(8000, 4000));
    ASSERT_EQ(flat.size(), QSize(8000, 4000));
    const double whole = qptest::wsPsnr(pano, rig.truth);
    const double band = qptest::wsPsnr(pano, rig.truth, QRect(0, 1200, 8000, 1600));
    const double worstBlock = worstBandBlock(pano, rig.truth);
    const double wholeNoFlow = qptest::wsPsnr(flat, rig.truth);
    const cv::Point2d shift = shiftAgainst(pano, rig.truth);
    RecordProperty("ws_psnr", QByteArray::number(whole, 'f', 2).constData());
    RecordProperty("ws_psnr_no_flow", QByteArray::number(wholeNoFlow, 'f', 2).constData());
    RecordProperty("shift", QByteArray::number(shift.x, 'f', 3).append(',').append(QByteArray::number(shift.y, 'f', 3)).constData());
    EXPECT_GT(whole, 33.0);
    EXPECT_GT(band, 33.6);
    EXPECT_GT(worstBlock, 32.5);
    EXPECT_LT(std::fabs(shift.x), 0.1);
    EXPECT_LT(std::fabs(shift.y), 0.1);
    EXPECT_GT(whole, wholeNoFlow - 0.3);
}

// Spread of the low-frequency log gain between a panorama and the truth
// (cos-latitude weighted, after one global gain), as a percentage: lens-to-
// lens exposure differences show here as broad sectors.
double gainSpread(const QImage& pano, const QImage& truth)
{
    const auto lowFrequency = [](const QImage& image) {
        const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                           size_t(image.bytesPerLine()));
        cv::Mat wide, small, blurred;
        bgra.convertTo(wide, CV_32FC4);
        cv::resize(wide, small, cv::Size(1000, 500), 0, 0, cv::INTER_AREA);
        cv::Mat channels[4];
        cv::split(small, channels);
        cv::Mat grey = (channels[0] + channels[1] + channels[2]) / 3.0;
        grey.convertTo(grey, CV_64F);
        cv::GaussianBlur(grey, blurred, cv::Size(), 12.0, 12.0, cv::BORDER_REFLECT);
        return blurred;
    };
    const cv::Mat p = lowFrequency(pano), t = lowFrequency(truth);
    double sum = 0.0, sum2 = 0.0, weights = 0.0;
    for (int r = 0; r < 500; ++r) {
        const double lat = (0.5 - (r + 0.5) / 500.0) * kPi;
        if (std::fabs(lat) >= 80.0 * kPi / 180.0)
            continue;
        for (int c = 0; c < 1000; ++c) {
            const double tv = t.at<double>(r, c), pv = p.at<double>(r, c);
            if (tv <= 20.0 || tv >= 235.0)
                continue;
            const double g = std::log(std::max(pv, 1.0) / std::max(tv, 1.0)), w = std::cos(lat);
            sum += w * g;
            sum2 += w * g * g;
            weights += w;
        }
    }
    const double mean = sum / weights;
    return 100.0 * std::sqrt(std::max(0.0, sum2 / weights - mean * mean));
}

TEST_F(EndToEnd, SharpStitchMatchesTheLensesExposure)
{
    // The rig without parallax, its lenses at gains 1, 0.8, 1.15 and 0.9 and
    // darkened by 35 % at the rim (the truth stays the ideal view). Measured:
    // low-frequency spread 0.24 % (12.6 % with the matching off), 33.7 dB
    // after one global gain (33.9 for the same rig without gains).
    qpsim::RigOptions options;
    options.offset = 0.0;
    const float gains[4] = {1.0f, 0.8f, 1.15f, 0.9f};
    std::copy(gains, gains + 4, options.gains);
    options.vignette = 0.35f;
    Rig rig;
    ASSERT_TRUE(qpsim::renderRig(options, work.filePath(QStringLiteral("gained")), &rig.why)) << qPrintable(rig.why);
    for (int i = 0; i < 4; ++i)
        rig.photos << work.filePath(QStringLiteral("gained/lens%1.jpg").arg(i));
    rig.calibration = work.filePath(QStringLiteral("gained/rig.pts"));

    widget->SetResampling(qp::Resampling::Cubic);
    const QString matched = work.filePath(QStringLiteral("matched.jpg"));
    EXPECT_EQ(runJob(*widget, rig, matched).successes, 1);
    const qp::ExposureEstimate found = widget->LastExposure();
    qp::ExposureOptions off;
    off.gains = false;
    off.vignetting = false;
    widget->SetExposureOptions(off);
    const QString unmatched = work.filePath(QStringLiteral("unmatched.jpg"));
    EXPECT_EQ(runJob(*widget, rig, unmatched).successes, 1);

    // Gains relative to their geometric mean, and the fall-off at the rim.
    const double mean = std::pow(1.0 * 0.8 * 1.15 * 0.9, 0.25);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(found.lens[k].gain[1] / (gains[k] / mean), 1.0, 0.02) << "lens " << k;
        EXPECT_NEAR(found.lens[k].vignetting.at(0.81), 1.0 - 0.35 * 0.81, 0.03) << "lens " << k;
    }
    const QImage truth = sampleRig().truth;
    const QImage pano = QImage(matched).convertToFormat(QImage::Format_RGB32);
    const QImage before = QImage(unmatched).convertToFormat(QImage::Format_RGB32);
    const double spread = gainSpread(pano, truth), spreadBefore = gainSpread(before, truth);
    RecordProperty("gain_spread", QByteArray::number(spread, 'f', 2).constData());
    RecordProperty("gain_spread_unmatched", QByteArray::number(spreadBefore, 'f', 2).constData());
    EXPECT_LT(spread, 1.0);
    EXPECT_GT(spreadBefore, 8.0);
    // After one global gain the picture is as good as the ungained rig's.
    cv::Mat p(pano.height(), pano.width(), CV_8UC4, const_cast<uchar*>(pano.constBits()), size_t(pano.bytesPerLine()));
    const cv::Mat t(truth.height(), truth.width(), CV_8UC4, const_cast<uchar*>(truth.constBits()),
                    size_t(truth.bytesPerLine()));
    const double gain = cv::sum(t)[1] / cv::sum(p)[1];
    cv::Mat levelled;
    p.convertTo(levelled, CV_8UC4, gain);
    const QImage scaled(levelled.data, levelled.cols, levelled.rows, int(levelled.step), QImage::Format_RGB32);
    const double psnr = qptest::wsPsnr(scaled, truth);
    RecordProperty("ws_psnr_after_gain", QByteArray::number(psnr, 'f', 2).constData());
    EXPECT_GT(psnr, 32.8);
}

TEST_F(EndToEnd, FailedJobsEndWithTheirCodeAndTheWidgetTakesTheNextJob)
{
    const Rig& rig = sampleRig();

    // The plane table disappears after start-up: it is computed in memory
    // and the job still succeeds.
    const QString hidden = planeTable + QStringLiteral(".hidden");
    ASSERT_TRUE(QFile::rename(planeTable, hidden));
    const QString noTable = work.filePath(QStringLiteral("no-table.jpg"));
    const JobResult a = runJob(*widget, rig, noTable);
    ASSERT_TRUE(QFile::rename(hidden, planeTable));
    EXPECT_EQ(a.successes, 1);
    EXPECT_TRUE(a.errors.isEmpty());
    EXPECT_EQ(a.progress, kAllProgress);
    EXPECT_TRUE(QFile::exists(noTable));

    // A widget whose first job runs out of memory for its first lens table
    // fails at once. (A widget keeps its lens tables from job to job, so
    // this takes a new one.) It then takes the next job (no "busy" refusal).
    if (qptest::injectionAvailable()) {
        widget.reset(new CPUTabWidget);
        ASSERT_TRUE(qptest::waitFor([this] { return widget->IsGenerateTable(); }, 300000));
        qptest::failNextArrayOf(size_t(qp::kTableWidth) * qp::kTableHeight * 2 * sizeof(float));
        const QString noMemory = work.filePath(QStringLiteral("no-memory.jpg"));
        const JobResult b = runJob(*widget, rig, noMemory);
        EXPECT_TRUE(qptest::injectedFailureHappened());
        qptest::disarmFailure();
        EXPECT_EQ(b.successes, 0);
        EXPECT_EQ(b.errors, QList<int>{CPUTabWidget::ERR_STITCH_FAILED});
        EXPECT_TRUE(b.progress.isEmpty());
        EXPECT_TRUE(widget->LastErrorMessage().contains(QStringLiteral("memory")))
            << qPrintable(widget->LastErrorMessage());
        EXPECT_FALSE(QFile::exists(noMemory));
    }

    // An output that cannot be written: refused before any work, with the
    // output code, and no file.
    QFile blocker(work.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = blocker.fileName() + QStringLiteral("/pano.jpg");
    const JobResult c = runJob(*widget, rig, unwritable);
    EXPECT_EQ(c.successes, 0);
    EXPECT_EQ(c.errors, QList<int>{CPUTabWidget::ERR_OUTPUT_FILE});
    EXPECT_TRUE(c.progress.isEmpty());
    EXPECT_FALSE(QFile::exists(unwritable));
}

} // namespace
