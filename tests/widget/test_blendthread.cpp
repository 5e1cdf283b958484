// The widget's job object as a thin shell over the stitching core: how it
// fails, and that destroying it while it runs stops the work quietly.
#include "common/TestUtil.h"
#include "widget/BlendThread.h"
#include "widget/CPUTabWidget.h"

#include "sim/Simulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Four null photos and simulator lenses make a job that cannot stitch; the test checks that it
// reports exactly one failure and nothing else.
TEST(BlendThreadSignals, AJobWithoutPhotosFailsOnceWithTheStitchCode)
{
    QList<QImage*> images{nullptr, nullptr, nullptr, nullptr};
    QList<LensParameters> lenses;
    for (int i = 0; i < 4; ++i)
        lenses << qpsim::lensParameters(qpsim::RigOptions(), i);
    QTemporaryDir dir;
    qp::StitchOptions options;
    options.arithmetic = qp::Arithmetic::Classic;
    BlendThread job(images, lenses, options, dir.filePath(QStringLiteral("pano.jpg")), QString());
    QSignalSpy failed(&job, &BlendJobSignals::task_failed);
    QSignalSpy finished(&job, &BlendThread::task_finished);
    job.start();
    // The failure is awaited first, then wait joins the thread; only after both, and the posted
    // events, are the counts final.
    ASSERT_TRUE(qptest::waitFor([&] { return failed.count() > 0; }, 10000));
    ASSERT_TRUE(job.wait(10000));
    QCoreApplication::sendPostedEvents(); // whatever the ended job still sent arrives now
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(CPUTabWidget::ERR_STITCH_FAILED));
    // The code is the stitch failure's and the reason mentions the photos; no finish signal and no
    // output file may follow.
    EXPECT_TRUE(failed[0][1].toString().contains(QStringLiteral("photos")));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pano.jpg"))));
}

TEST(BlendThreadCancel, DestroyingARunningJobStopsItWithoutFurtherSignals)
{
    qpsim::RigOptions rig;
    rig.photoWidth = 768;
    rig.photoHeight = 576;
    rig.offset = 0.0;
    const qp::CalibrationData calibration = qpsim::rigCalibration(rig);
    QList<QImage*> images;
    // The photos are made with new and never deleted by this test; adoptImages is called on the
    // job before it starts.
    for (int i = 0; i < 4; ++i)
        images << new QImage(qpsim::renderPhoto(rig, i));
    QList<LensParameters> lenses = calibration.lenses;
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("pano.jpg"));

    QList<int> progress;
    bool progressOnCreatingThread = true;
    auto job = std::make_unique<BlendThread>(images, lenses, qp::StitchOptions(), output, QString());
    job->adoptImages();
    job->setProgressHandler([&](int v) {
        progress << v;
        // The &= keeps the flag false once any progress call ran on a thread other than the
        // application's.
        progressOnCreatingThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    QSignalSpy failed(job.get(), &BlendJobSignals::task_failed);
    QSignalSpy finished(job.get(), &BlendThread::task_finished);
    job->start();
    // The job is destroyed only after its first progress report, so the work is surely running
    // when it is stopped.
    ASSERT_TRUE(qptest::waitFor([&] { return !progress.isEmpty(); }, 120000));
    job.reset(); // asks the work to stop and waits for it
    QCoreApplication::sendPostedEvents(); // whatever the ended job still sent arrives now
    EXPECT_TRUE(progressOnCreatingThread);
    // Fewer than seven reports, the first being 5, show that the job was cut short after it began.
    EXPECT_LT(progress.size(), 7);
    EXPECT_EQ(progress.value(0), 5);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(QFile::exists(output));
}

} // namespace
