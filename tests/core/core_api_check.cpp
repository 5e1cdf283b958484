// The stitching core as a plain C++ program uses it: no QApplication, no
// event loop; progress by callback, cancellation by flag, a typed result.
#include "common/Psnr.h"
#include "pipeline/Stitcher.h"
#include "sim/Simulator.h"
#include "support/PathText.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cmath>
#include <vector>

namespace {

// Exercises the stitching core through its plain C++ interface, with no application object. One
// small rig without parallax is rendered lazily and shared by every test, and each test builds its
// own Stitcher from that rig's lens parameters and sizes. The tests check the reported steps and
// their percentages, that a repeated stitch gives an identical file, and that decoded matrices and
// file paths give the same panorama. They also check that a cancel flag raised from the progress
// callback or from another thread ends the stitch without output, and that bad inputs and outputs
// come back as typed statuses before any step is reported.
struct SmallRig {
    QTemporaryDir dir;
    qpsim::RigOptions options;
    std::array<std::filesystem::path, 4> photos;
    bool rendered = false;
    QImage truth;
    std::array<LensParameters, 4> lenses{};
    std::array<CalibrationSize, 4> sizes{};
    QString why;

    SmallRig()
    {
        // Small photos keep the test quick; the panorama is full size anyway.
        options.photoWidth = 1536;
        options.photoHeight = 1152;
        options.offset = 0.0;
        // On failure the constructor stops here with rendered false and the reason in why; every
        // test asserts rendered and prints why.
        if (!qpsim::renderRig(options, dir.path(), &why))
            return;
        const qp::CalibrationData calibration = qpsim::rigCalibration(options);
        for (int i = 0; i < 4; ++i) {
            // The renderer writes lens0.jpg to lens3.jpg and truth.png into the temporary folder,
            // which lives until the program exits.
            photos[i] = qp::toPath(dir.filePath(QStringLiteral("lens%1.jpg").arg(i)));
            lenses[i] = calibration.lenses[i];
            sizes[i] = calibration.sizes[i];
        }
        truth = QImage(dir.filePath(QStringLiteral("truth.png"))).convertToFormat(QImage::Format_RGB32);
        rendered = true;
    }
};

const SmallRig& rig()
{
    // A function-local static, so the rig is rendered once, during the first test that asks for
    // it, and later tests reuse its files.
    static SmallRig r;
    return r;
}

TEST(CoreApi, StitchesWithoutAnApplicationReportingEveryStep)
{
    // The test requires that no Qt application object exists anywhere in this process.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ASSERT_TRUE(rig().rendered) << qPrintable(rig().why);
    qp::Stitcher stitcher(rig().lenses, rig().sizes);
    std::vector<int> percents;
    qp::StitchControl control;
    control.progress = [&](const qp::StitchProgress& p) {
        // Steps must arrive numbered 0, 1, 2 and so on, in order and without gaps, because each
        // one is compared with the number already recorded.
        EXPECT_EQ(p.step, int(percents.size()));
        percents.push_back(p.percent);
    };
    const QString first = rig().dir.filePath(QStringLiteral("first.jpg"));
    const qp::StitchResult a = stitcher.stitch(rig().photos, qp::toPath(first), control);
    ASSERT_TRUE(a.ok()) << qp::stitchStatusName(a.status) << ": " << a.message;
    // Seven steps are reported, and stepMs holds one duration for each of them.
    EXPECT_EQ(percents, (std::vector<int>{5, 10, 30, 40, 85, 95, 100}));
    EXPECT_EQ(a.stepMs.size(), 7u);
    const QImage pano = QImage(first).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(pano.size(), QSize(8000, 4000));
    // Photos of a third of the camera's size hold less detail than the
    // panorama: measured 25.96 dB.
    EXPECT_GT(qptest::wsPsnr(pano, rig().truth), 25.0);

    // The next shot reuses the lens tables and buffers and gives the same
    // picture.
    const QString second = rig().dir.filePath(QStringLiteral("second.jpg"));
    // The second stitch is called without a control, so no progress is reported and it cannot be
    // cancelled.
    const qp::StitchResult b = stitcher.stitch(rig().photos, qp::toPath(second));
    ASSERT_TRUE(b.ok()) << b.message;
    EXPECT_EQ(QFile(first).size(), QFile(second).size());
    EXPECT_TRUE(QImage(first) == QImage(second));
}

TEST(CoreApi, DecodedPhotosGiveTheSamePanoramaAsTheirFiles)
{
    ASSERT_TRUE(rig().rendered) << qPrintable(rig().why);
    qp::Stitcher stitcher(rig().lenses, rig().sizes);
    std::array<cv::Mat, 4> photos;
    std::vector<QImage> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(QImage(qp::toQString(rig().photos[i])).convertToFormat(QImage::Format_RGB888).rgbSwapped());
    for (int i = 0; i < 4; ++i)
        photos[i] = cv::Mat(images[i].height(), images[i].width(), CV_8UC3, images[i].bits(),
                            size_t(images[i].bytesPerLine()));
    const QString fromMats = rig().dir.filePath(QStringLiteral("mats.jpg"));
    const qp::StitchResult a = stitcher.stitch(std::move(photos), qp::toPath(fromMats), rig().photos[0]);
    ASSERT_TRUE(a.ok()) << a.message;
    const QString fromFiles = rig().dir.filePath(QStringLiteral("files.jpg"));
    ASSERT_TRUE(stitcher.stitch(rig().photos, qp::toPath(fromFiles)).ok());
    // Pixel equality, not just closeness: matrices and files must follow the same path through the
    // stitch.
    EXPECT_TRUE(QImage(fromMats) == QImage(fromFiles));
}

TEST(CoreApi, CancelledMidwayWritesNothing)
{
    ASSERT_TRUE(rig().rendered) << qPrintable(rig().why);
    const QString output = rig().dir.filePath(QStringLiteral("cancelled.jpg"));
    // Right after the lens tables, and in the middle of the work: the
    // stitch ends there, Cancelled; the same core then stitches whole.
    for (const int at : {0, 3}) {
        // Each pass uses a fresh Stitcher, so the cancel at step 0 leaves nothing behind for the
        // cancel at step 3.
        qp::Stitcher stitcher(rig().lenses, rig().sizes);
        std::atomic<bool> cancel{false};
        int last = -1;
        qp::StitchControl control;
        control.cancel = &cancel;
        control.progress = [&](const qp::StitchProgress& p) {
            last = p.step;
            if (p.step == at)
                cancel = true;
        };
        const qp::StitchResult result = stitcher.stitch(rig().photos, qp::toPath(output), control);
        EXPECT_EQ(result.status, qp::StitchStatus::Cancelled) << "cancelled after step " << at;
        EXPECT_EQ(last, at);
        EXPECT_FALSE(QFile::exists(output));
        // After the later cancel, the same Stitcher stitches in full, showing a cancel leaves it
        // usable; the file is removed so it does not stay in the shared rig folder.
        if (at == 3) {
            const qp::StitchResult next = stitcher.stitch(rig().photos, qp::toPath(output));
            EXPECT_TRUE(next.ok()) << next.message;
            QFile::remove(output);
        }
    }
}

TEST(CoreApi, AClassicStitchWaitingForTheTableFilesEndsWhenCancelled)
{
    ASSERT_TRUE(rig().rendered) << qPrintable(rig().why);
    const QString output = rig().dir.filePath(QStringLiteral("waiting.jpg"));
    qp::StitchOptions options;
    options.arithmetic = qp::Arithmetic::Classic;
    qp::Stitcher stitcher(rig().lenses, rig().sizes, options);
    // The table files never come: only the cancel, raised by another thread
    // while the band blend waits for them, ends the wait.
    qp::StitchGate tables;
    // The tables gate is never opened by the stitch itself, so without this flag the wait below
    // could not end.
    std::atomic<bool> cancel{false};
    std::thread canceller;
    int last = -1;
    qp::StitchControl control;
    control.cancel = &cancel;
    control.tablesReady = &tables;
    control.progress = [&](const qp::StitchProgress& p) {
        last = p.step;
        if (p.step == 2)
            canceller = std::thread([&] {
                // The flag is raised before the wake, so a waiter woken by it already finds the
                // cancel set.
                cancel = true;
                tables.wake();
            });
    };
    const qp::StitchResult result = stitcher.stitch(rig().photos, qp::toPath(output), control);
    // The thread captures locals by reference and a joinable std::thread must not be destroyed, so
    // it is joined before the test leaves scope.
    if (canceller.joinable())
        canceller.join();
    EXPECT_EQ(result.status, qp::StitchStatus::Cancelled) << result.message;
    // Step 2 is the last one reported: the wait ends in Cancelled without reaching step 3.
    EXPECT_EQ(last, 2);
    EXPECT_FALSE(QFile::exists(output));
}

TEST(CoreApi, RefusalsAreTypedAndWorded)
{
    ASSERT_TRUE(rig().rendered) << qPrintable(rig().why);
    qp::Stitcher stitcher(rig().lenses, rig().sizes);
    const QString output = rig().dir.filePath(QStringLiteral("refused.jpg"));

    std::array<std::filesystem::path, 4> missing = rig().photos;
    // Only the third photo is missing; the refusal message must name that file.
    missing[2] = qp::toPath(rig().dir.filePath(QStringLiteral("nowhere.jpg")));
    qp::StitchResult r = stitcher.stitch(missing, qp::toPath(output));
    EXPECT_EQ(r.status, qp::StitchStatus::InputRefused);
    EXPECT_NE(r.message.find("nowhere.jpg"), std::string::npos) << r.message;

    // The fourth matrix has 32 rows against the others' 64, and matrices of different sizes are
    // refused.
    std::array<cv::Mat, 4> uneven = {cv::Mat(64, 64, CV_8UC3), cv::Mat(64, 64, CV_8UC3), cv::Mat(64, 64, CV_8UC3),
                                     cv::Mat(32, 64, CV_8UC3)};
    r = stitcher.stitch(std::move(uneven), qp::toPath(output), std::filesystem::path());
    EXPECT_EQ(r.status, qp::StitchStatus::InputRefused);

    // Refused before any work: no step is reported.
    int steps = 0;
    qp::StitchControl control;
    control.progress = [&steps](const qp::StitchProgress&) { ++steps; };
    // An output inside a folder that does not exist fails as OutputFailed before step 0.
    r = stitcher.stitch(rig().photos, qp::toPath(rig().dir.filePath(QStringLiteral("no/such/folder/pano.jpg"))), control);
    EXPECT_EQ(r.status, qp::StitchStatus::OutputFailed) << r.message;
    EXPECT_NE(r.message.find("does not exist"), std::string::npos) << r.message;
    EXPECT_EQ(steps, 0);
    // Using one of the input photos as the output is refused the same way, and still no step is
    // reported.
    r = stitcher.stitch(rig().photos, rig().photos[1], control);
    EXPECT_EQ(r.status, qp::StitchStatus::OutputFailed) << "an input as the output";
    EXPECT_EQ(steps, 0);
    // None of the refusals above wrote refused.jpg.
    EXPECT_FALSE(QFile::exists(output));
}

} // namespace
