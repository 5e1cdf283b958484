// The job controller without whole stitches: its meta-object, its clean-up
// and the stage transitions that can be driven with cheap inputs.
#include "common/TestUtil.h"
#include "geometry/ComputeThread.h"
#include "geometry/SphereExpandThread.h"
#include "pipeline/AllocationFailure.h"
#include "pipeline/BlendThread.h"
#include "widget/CPUTabWidget.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>


// Passes the tests straight to the job's members and stage methods, so a single stage such as
// combine or ModifyImage can run on planted buffers without a whole stitch.
struct BlendThreadTestAccess {
    static void CleanMemory(BlendThread& job) { job.CleanMemory(); }
    static void combine(BlendThread& job) { job.combine(); }
    static void ModifyImage(BlendThread& job) { job.ModifyImage(); }
    // Marks which of the two paths have finished; the combine tests below use plane only (nothing
    // may happen yet) and both (the output is written).
    static void setDone(BlendThread& job, bool plane, bool sphere)
    {
        job.planeDone = plane;
        job.sphereDone = sphere;
    }
    // Returns references, so a test can plant a buffer that the job then holds and must release
    // itself, and can later check that the pointer was left alone.
    static unsigned char*& panorama(BlendThread& job) { return job.panorama; }
    static unsigned char*& middleResult(BlendThread& job) { return job.middleResult; }
    static unsigned char** mask(BlendThread& job) { return job.mask; }
    static unsigned char** expanded(BlendThread& job) { return job.expanded; }
    static const QList<int>& stepTimes(const BlendThread& job) { return job.stepTimes; }

    // Every kind of buffer and worker the job can hold at once, including a
    // worker that was never started and one that has already finished.
    static void holdEverything(BlendThread& job)
    {
        // All four lens slots hold arrays and matrices, so the clean-up must free every slot of
        // each kind.
        for (int i = 0; i < 4; ++i) {
            job.mapTables[i] = new float[16];
            job.sphereImage[i] = new unsigned char[16];
            job.sphereMask[i] = new unsigned char[16];
            job.middleImage[i] = new unsigned char[16];
            job.middleMask[i] = new unsigned char[16];
            job.lapLevels[i].assign(2, cv::Mat(4, 4, CV_32FC3));
            job.lapTop[i] = cv::Mat(2, 2, CV_32FC3);
        }
        // Only one slot of expanded and one of mask are filled, and each seam list mixes a buffer
        // with a null entry, so the clean-up must cope with null and non-null slots side by side.
        job.expanded[1] = new unsigned char[16];
        job.mask[2] = new unsigned char[16];
        job.seamBuffersA << new unsigned char[16] << nullptr;
        job.seamBuffersB << nullptr << new unsigned char[16];
        job.middleResult = new unsigned char[16];
        job.sphereResult = new unsigned char[16];
        job.panorama = new unsigned char[16];

        LensParameters lens;
        lens.fov = 200.0f;
        // Adopted but never started; together with the finished worker below it accounts for the
        // two extra live workers counted in ReleasesEverythingAndCanRunTwice.
        auto* idle = new ComputeThread(0, &lens, 64, 48, nullptr, 0, 0, 0, 1, 1, 1);
        job.AdoptWorker(idle, &BlendThread::compute_finished);
        // The null entry next to the worker checks that a null in the list is skipped on clean-up.
        job.computeThreads << idle << nullptr;
        // No buffers: the worker ends at once without output.
        auto* finished = new SphereExpandThread(nullptr, nullptr, QStringLiteral("/nonexistent/sptable.dat"));
        job.AdoptWorker(finished, &BlendThread::sphere_blend_finished);
        // Started and waited for, so this worker has already run to its end before the clean-up
        // sees it.
        finished->start();
        finished->wait();
        job.sphereExpandThread = finished;
    }

    // True only when every pointer is null, every list is empty and every matrix is empty, across
    // all four lens slots.
    static bool holdsNothing(const BlendThread& job)
    {
        bool none = !job.middleResult && !job.sphereResult && !job.panorama && job.seamBuffersA.isEmpty()
                    && job.seamBuffersB.isEmpty() && job.computeThreads.isEmpty() && job.generateThreads.isEmpty()
                    && job.modifyThreads.isEmpty() && job.sphereLapThreads.isEmpty() && !job.middleBlendThread
                    && !job.sphereExpandThread;
        for (int i = 0; i < 4; ++i)
            none = none && !job.mapTables[i] && !job.expanded[i] && !job.mask[i] && !job.sphereImage[i]
                   && !job.sphereMask[i] && !job.middleImage[i] && !job.middleMask[i] && job.lapLevels[i].empty()
                   && job.lapTop[i].empty();
        return none;
    }
};

namespace {

// A full panorama at four bytes per pixel; this is also the exact size whose allocation is made to
// fail when the first expanded photo is created.
constexpr size_t kPanoBytes = size_t(qp::kPanoWidth) * qp::kPanoHeight * 4;
// The middle band at three bytes per pixel.
constexpr size_t kBandBytes = size_t(qp::kPanoWidth) * qp::kBandHeight * 3;
// One panorama row at four bytes per pixel, the row stride of the coverage masks.
constexpr size_t kRowBytes = size_t(qp::kPanoWidth) * 4;

// A job over four small photos, without a widget, writing to `output`.
class Job {
public:
    // The four lenses face yaw -135, -45, 45 and 135 degrees; the photos are left blank because
    // only buffer handling and stage order are under test.
    explicit Job(const QString& output = QString(), const QString& planeTable = QString())
    {
        for (int i = 0; i < 4; ++i) {
            photos.emplace_back(new QImage(64, 48, QImage::Format_RGB32));
            photoList << photos.back().get();
            LensParameters lens;
            lens.yaw = -135.0f + 90.0f * i;
            lens.fov = 200.0f;
            lenses << lens;
        }
        job.reset(new BlendThread(nullptr, photoList, lenses, planeTable, QString(), output, QString(), false, 0.0f));
    }
    BlendThread& operator*() { return *job; }
    BlendThread* operator->() { return job.get(); }
    BlendThread* get() { return job.get(); }

private:
    // Members are destroyed in reverse order, so the job goes before the photos and lenses it was
    // given.
    std::vector<std::unique_ptr<QImage>> photos;
    QList<QImage*> photoList;
    QList<LensParameters> lenses;
    std::unique_ptr<BlendThread> job;
};

// A deterministic, non-constant fill, so a second call yields an identical copy for comparison;
// the caller owns the array unless it hands it to the job.
unsigned char* patterned(size_t bytes)
{
    auto* buffer = new unsigned char[bytes];
    for (size_t i = 0; i < bytes; ++i)
        buffer[i] = static_cast<unsigned char>(i * 7 + (i >> 13));
    return buffer;
}

// Masks whose middle row covers [begin, end) (wrapping when begin > end);
// only rows up to the middle one exist, which is all the overlap scan reads.
void setCoverage(unsigned char* masks[4], const int begin[4], const int end[4])
{
    // The middle row has index kPanoHeight / 2, so it is the last of the rows allocated; the ()
    // zero-fills every row above it.
    const size_t rows = qp::kPanoHeight / 2 + 1;
    for (int k = 0; k < 4; ++k) {
        masks[k] = new unsigned char[rows * kRowBytes]();
        unsigned char* row = masks[k] + (rows - 1) * kRowBytes;
        for (int c = 0; c < qp::kPanoWidth; ++c) {
            // Equal bounds mean no coverage; for example, begin 7000 and end 1500 wrap and cover
            // columns 7000 onward plus 0 to 1499.
            const bool inside = begin[k] == end[k]  ? false
                                : begin[k] < end[k] ? (c >= begin[k] && c < end[k])
                                                    : (c >= begin[k] || c < end[k]);
            if (inside)
                std::memset(row + size_t(c) * 4, 255, 4);
        }
    }
}

TEST(BlendThreadMeta, SignalAndCompletionSlotsKeepTheirIndices)
{
    const QMetaObject& meta = BlendThread::staticMetaObject;
    const char* const names[] = {"task_finished",      "compute_finished",      "complete_generate",
                                 "modify_finished",    "spherelap_finished",    "middle_blend_finished",
                                 "sphere_blend_finished"};
    // Counts only the methods BlendThread declares itself: one signal at index 0 followed by six
    // completion slots, none taking arguments.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 7);
    for (int i = 0; i < 7; ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        EXPECT_EQ(QByteArray(method.name()), QByteArray(names[i])) << "index " << i;
        EXPECT_EQ(method.parameterCount(), 0);
        EXPECT_EQ(method.methodType(), i == 0 ? QMetaMethod::Signal : QMetaMethod::Slot);
    }
    // The failure signal is inherited, so a host connects to it on BlendThread.
    EXPECT_GE(meta.indexOfSignal("task_failed(int,QString)"), 0);
}

TEST(BlendThreadCleanMemory, ReleasesEverythingAndCanRunTwice)
{
    // The worker counter is global, so each test compares against its own starting value rather
    // than zero.
    const int before = BlendThread::liveWorkers();
    Job job;
    BlendThreadTestAccess::holdEverything(*job);
    EXPECT_EQ(BlendThread::liveWorkers(), before + 2);
    BlendThreadTestAccess::CleanMemory(*job);
    EXPECT_TRUE(BlendThreadTestAccess::holdsNothing(*job));
    // A second call on an already empty job must neither crash nor free anything twice.
    BlendThreadTestAccess::CleanMemory(*job);
    EXPECT_TRUE(BlendThreadTestAccess::holdsNothing(*job));
    // The idle worker is gone at once; the finished one through its deleteLater.
    EXPECT_TRUE(qptest::waitFor([&] { return BlendThread::liveWorkers() == before; }, 5000));
}

TEST(BlendThreadWorkers, ComputeWorkersCreatedInRunAreDeletedWhenTheJobFails)
{
    // Without the replaced operator new[], the stage cannot be made to fail at a chosen point.
    if (!qptest::injectionAvailable())
        GTEST_SKIP() << "allocation failures are injected by replacing operator new[]";
    const int before = BlendThread::liveWorkers();
    Job job;
    QSignalSpy failed(job.get(), &BlendJobSignals::task_failed);
    // The four lens tables are computed; the first expanded photo then finds
    // no memory.
    qptest::failNextArrayOf(kPanoBytes);
    job->start();
    const bool ended = qptest::waitFor([&] { return failed.count() > 0; }, 120000);
    // Read before disarming, because disarming zeroes the armed size and would make this report
    // true whether or not the failure fired.
    const bool injected = qptest::injectedFailureHappened();
    qptest::disarmFailure();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(injected);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(CPUTabWidget::ERR_STITCH_FAILED));
    // Exactly one step time is recorded: the lens-table step that ran before the allocation
    // failed.
    EXPECT_EQ(BlendThreadTestAccess::stepTimes(*job).size(), 1);
    EXPECT_TRUE(BlendThreadTestAccess::holdsNothing(*job));
    // The workers were created on the job's own thread, which has ended; their
    // deferred deletion still runs.
    EXPECT_TRUE(qptest::waitFor([&] { return BlendThread::liveWorkers() == before; }, 5000))
        << BlendThread::liveWorkers() - before << " worker objects left";
}

TEST(BlendThreadCombine, FirstCallWithOnlyThePlanePathDoneChangesNothing)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("pano.jpg"));
    Job job(output);
    QSignalSpy finished(job.get(), &BlendThread::task_finished);
    QSignalSpy failed(job.get(), &BlendJobSignals::task_failed);
    unsigned char* pano = patterned(kPanoBytes);
    unsigned char* band = patterned(kBandBytes);
    const std::unique_ptr<unsigned char[]> panoCopy(patterned(kPanoBytes));
    const std::unique_ptr<unsigned char[]> bandCopy(patterned(kBandBytes));
    BlendThreadTestAccess::panorama(*job) = pano;
    BlendThreadTestAccess::middleResult(*job) = band;
    BlendThreadTestAccess::setDone(*job, true, false);

    BlendThreadTestAccess::combine(*job);

    // With the sphere path still pending, combine must wait: same pointers, same bytes, no signal,
    // no file and no step time.
    EXPECT_EQ(BlendThreadTestAccess::panorama(*job), pano);
    EXPECT_EQ(BlendThreadTestAccess::middleResult(*job), band);
    EXPECT_EQ(std::memcmp(pano, panoCopy.get(), kPanoBytes), 0);
    EXPECT_EQ(std::memcmp(band, bandCopy.get(), kBandBytes), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(BlendThreadTestAccess::stepTimes(*job).isEmpty());
}

TEST(BlendThreadCombine, UnwritableOutputFailsOnceWithTheOutputCode)
{
    QTemporaryDir dir;
    // A plain file used as a directory makes the output path impossible to create.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString output = blocker.fileName() + QStringLiteral("/pano.jpg");
    Job job(output);
    QSignalSpy finished(job.get(), &BlendThread::task_finished);
    QSignalSpy failed(job.get(), &BlendJobSignals::task_failed);
    BlendThreadTestAccess::panorama(*job) = patterned(kPanoBytes);
    BlendThreadTestAccess::middleResult(*job) = patterned(kBandBytes);
    BlendThreadTestAccess::setDone(*job, true, true);

    BlendThreadTestAccess::combine(*job);
    // The second call finds the job already failed and emptied, so it must neither report again
    // nor touch freed memory.
    BlendThreadTestAccess::combine(*job);

    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(CPUTabWidget::ERR_OUTPUT_FILE));
    EXPECT_FALSE(failed[0][1].toString().isEmpty());
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(BlendThreadTestAccess::holdsNothing(*job));
}

TEST(BlendThreadModify, NoCoverageEndsTheJobWithTheStitchCode)
{
    const int before = BlendThread::liveWorkers();
    Job job;
    QSignalSpy failed(job.get(), &BlendJobSignals::task_failed);
    // Lens 2 sees nothing on the middle row.
    const int begin[4] = {1000, 3000, 0, 7000};
    const int end[4] = {3500, 5500, 0, 1500};
    setCoverage(BlendThreadTestAccess::mask(*job), begin, end);

    BlendThreadTestAccess::ModifyImage(*job);

    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(CPUTabWidget::ERR_STITCH_FAILED));
    EXPECT_TRUE(BlendThreadTestAccess::holdsNothing(*job));
    // The failure happens before any worker is created, so the count is back at its start at once.
    EXPECT_EQ(BlendThread::liveWorkers(), before);
}

TEST(BlendThreadModify, EmptyOverlapsCountAsDoneAndTheJobGoesOn)
{
    const int before = BlendThread::liveWorkers();
    // No output file and an unreadable plane table, so the job must compute the table itself and
    // then stop at the output step.
    Job job(QString(), QStringLiteral("/nonexistent/ptable.dat"));
    QSignalSpy failed(job.get(), &BlendJobSignals::task_failed);
    // Seams 1 and 3 overlap by 40 columns; at seams 0 and 2 the neighbours'
    // coverage only touches.
    const int begin[4] = {100, 2100, 4100, 6100};
    const int end[4] = {2140, 4100, 6140, 100};
    setCoverage(BlendThreadTestAccess::mask(*job), begin, end);
    for (int k = 0; k < 4; ++k)
        BlendThreadTestAccess::expanded(*job)[k] = new unsigned char[kPanoBytes]();

    BlendThreadTestAccess::ModifyImage(*job);
    EXPECT_EQ(BlendThread::liveWorkers(), before + 2) << "one worker per overlap that is not empty";

    // The modify step completes, the middle blend runs, the missing plane
    // table is computed in memory, and the job stops at the missing output.
    ASSERT_TRUE(qptest::waitFor([&] { return failed.count() > 0; }, 300000));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toInt(), int(CPUTabWidget::ERR_OUTPUT_FILE)) << qPrintable(failed[0][1].toString());
    EXPECT_TRUE(failed[0][1].toString().contains(QStringLiteral("no output file"))) << qPrintable(failed[0][1].toString());
    EXPECT_TRUE(BlendThreadTestAccess::holdsNothing(*job));
    EXPECT_TRUE(qptest::waitFor([&] { return BlendThread::liveWorkers() == before; }, 5000));
}

} // namespace
