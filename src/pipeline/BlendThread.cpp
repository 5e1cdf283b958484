/*
 * Runs a four-lens stitch as a chain of worker threads, each stage's finished slot counting its
 * workers and starting the next: lens tables, photo expansion to panorama size, exposure matching,
 * seam alignment, the middle band blend, sphere discs, disc pyramids and their collapse, expansion
 * to the plane, and a combine that merges the band and writes the output. run() only checks the
 * inputs and starts the table workers; every later step runs in slots on the controller's thread.
 * Stages share member buffers, freed once unneeded or together by Fail, which acts only once and
 * emits task_failed.
 */
#include "pipeline/BlendThread.h"

#include "blend/FillUnseen.h"
#include "blend/MiddleBlendThread.h"
#include "blend/ModifyThread.h"
#include "blend/SeamSearch.h"
#include "blend/Seams.h"
#include "blend/SphereBlend.h"
#include "blend/SphereLapThread.h"
#include "finish/Combine.h"
#include "finish/Output.h"
#include "geometry/ComputeThread.h"
#include "geometry/GenerateThread.h"
#include "geometry/LensModel.h"
#include "geometry/SphereConversion.h"
#include "geometry/SphereExpandThread.h"
#include "support/HLog.h"
#include "widget/CPUTabWidget.h"

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(BlendThread)
};

const char* const kFile = "BlendThread";

constexpr size_t kPanoPixels = size_t(qp::kPanoWidth) * qp::kPanoHeight;
constexpr size_t kPanoBytes = kPanoPixels * 4;           // 8000 x 4000 x 4
constexpr size_t kSphereBytes = kPanoPixels * 3;         // two 4000 x 4000 x 3 discs
constexpr size_t kDiscBytes = size_t(qp::kDiscSize) * qp::kDiscSize * 3;
constexpr size_t kSphereRowBytes = size_t(qp::kPanoWidth) * 3; // a row of sphereResult: both discs
constexpr size_t kSeamColumnBytes = size_t(qp::kPanoHeight) * 3;
// The panorama row where ModifyImage reads each lens's coverage.
constexpr int kMiddleRow = qp::kPanoHeight / 2;

constexpr int kStitchFailed = CPUTabWidget::ERR_STITCH_FAILED;
constexpr int kOutputFailed = CPUTabWidget::ERR_OUTPUT_FILE;

// Counts the workers adopted by every job and not yet destroyed; liveWorkers reports it.
std::atomic<int> gLiveWorkers{0};

// Stage buffers are plain arrays; a failed allocation leaves the pointer null
// and is reported by the caller.
template <typename T>
bool Allocate(T*& buffer, size_t count)
{
    try {
        // Only std::bad_alloc is caught; new T[count] does not zero plain element types, so each
        // buffer holds whatever its stage writes into it.
        buffer = new T[count];
        return true;
    } catch (const std::bad_alloc&) {
        buffer = nullptr;
        return false;
    }
}

template <typename T>
void Release(T*& buffer)
{
    // delete[] on null does nothing, so releasing a buffer its stage already freed, or one never
    // allocated, is a no-op.
    delete[] buffer;
    buffer = nullptr;
}

} // namespace

BlendThread::BlendThread(CPUTabWidget* widget, QList<QImage*>& images, QList<LensParameters>& lensParams,
                         QString planeTablePath, QString sphereTablePath, QString outputPath,
                         QString firstSourcePath, bool gyro, float saturation, QObject* parent)
    : BlendJobSignals(parent), images(images), lensParams(lensParams), widget(widget),
      planeTablePath(std::move(planeTablePath)), sphereTablePath(std::move(sphereTablePath)),
      outputPath(std::move(outputPath)), firstSourcePath(std::move(firstSourcePath)), gyro(gyro),
      saturation(saturation)
{
    QP_LOG_INFO(kFile, "BlendThread::BlendThread", "Begin initialize parameters.");
    // Angles are derived for as many records as exist, up to four; a list of another length is
    // refused later by run.
    for (int i = 0; i < 4 && i < this->lensParams.size(); ++i) {
        const qp::LensAngles angles = qp::deriveLensAngles(this->lensParams[i]);
        pitchAngle[i] = angles.pitchAngle;
        rollAngle[i] = angles.rollAngle;
        yawAngle[i] = angles.yawAngle;
        fovScale[i] = angles.fovScale;
    }
    if (!this->images.isEmpty() && this->images[0]) {
        // The first photo's size is used for all four photos' inverse sizes and table workers.
        srcWidth = this->images[0]->width();
        srcHeight = this->images[0]->height();
    }
    tableWidth = qp::kTableWidth;
    tableHeight = qp::kTableHeight;
    bandHeight = qp::kBandHeight;
    // InitParameter computes the inverse sizes only with four lens records and a positive size;
    // run refuses the job unless both are above zero.
    InitParameter();
}

BlendThread::~BlendThread()
{
    // run() may still be starting the compute workers.
    wait();
    // Stops any worker still listed and frees whatever buffers an unfinished or failed job left.
    CleanMemory();
}

int BlendThread::liveWorkers()
{
    return gLiveWorkers.load();
}

void BlendThread::InitParameter()
{
    if (lensParams.size() != 4) {
        QP_LOG_ERROR(kFile, "BlendThread::InitParameter", "wrong len information.");
        return;
    }
    if (srcWidth > 0 && srcHeight > 0) {
        invSrcWidth = qp::inverseSize(srcWidth);
        invSrcHeight = qp::inverseSize(srcHeight);
    }
}

template <typename Worker>
void BlendThread::AdoptWorker(Worker* worker, void (BlendThread::*slot)())
{
    // thread() is the thread this object lives in, not the one run() executes on. A worker made
    // inside run() would otherwise belong to run's thread, which has no event loop and soon ends,
    // so its deleteLater would never be served; moved here, its deletion and the finished slot are
    // both handled on the controller's thread.
    if (worker->thread() != thread())
        worker->moveToThread(thread());
    gLiveWorkers.fetch_add(1);
    // Without a context object the count drops in whichever thread deletes the worker.
    connect(worker, &QObject::destroyed, [] { gLiveWorkers.fetch_sub(1); });
    connect(worker, &QThread::finished, this, slot);
    // Each worker deletes itself after finishing, which is why the finished slots null its list
    // entry: a later StopWorker on that entry would otherwise reach a deleted object.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
}

void BlendThread::StartWorker(QThread* worker)
{
    if (worker)
        worker->start(QThread::InheritPriority);
}

void BlendThread::StopWorker(QThread* worker)
{
    if (!worker)
        return;
    if (!worker->isRunning() && !worker->isFinished()) {
        // Never started: no finished signal will ever delete it.
        delete worker;
        return;
    }
    // A started worker is asked to stop and joined; its own finished connection still schedules
    // its deletion.
    worker->requestInterruption();
    worker->wait();
}

template <typename Worker>
void BlendThread::StopWorkers(QList<Worker*>& workers)
{
    for (Worker* worker : workers)
        StopWorker(worker);
    // Entries may be null for workers that already finished, which StopWorker skips.
    workers.clear();
}

template <typename Operation>
void BlendThread::Guarded(const char* function, Operation operation)
{
    try {
        // Each finished slot runs its stage through here, so an exception from any stage code
        // becomes one Fail naming the slot instead of leaving the slot.
        operation();
    } catch (const std::exception& e) {
        gLog->error(kFile, __LINE__, function, nullptr, "stage failed: %s", e.what());
        Fail(kStitchFailed, Words::tr("%1 failed: %2").arg(QLatin1String(function), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        gLog->error(kFile, __LINE__, function, nullptr, "stage failed.");
        Fail(kStitchFailed, Words::tr("%1 failed").arg(QLatin1String(function)));
    }
}

void BlendThread::Fail(int code, const QString& message)
{
    // exchange returns the old flag, so only the first failure acts: a later Fail, from a slot or
    // a queued failLater, returns at once and task_failed is emitted at most once. The slots test
    // the same flag, so finished signals from stopped workers are ignored.
    if (failed.exchange(true))
        return;
    CleanMemory();
    // Last statement: the widget may schedule this object's deletion.
    emit task_failed(code, message);
}

int BlendThread::FinishStep()
{
    // Time since the previous step ended, or 0 if the timer never started.
    const int elapsed = stepStart.isValid() ? int(stepStart.elapsed()) : 0;
    const int step = stepTimes.size();
    // The progress shown is the entry for this step's index, taken before the append: the first
    // call (compute) shows progressTable[0], the next progressTable[1]. Without a widget, as in a
    // controller test, no progress is set.
    if (widget && step < kStepCount)
        widget->SetCurrentProgress(progressTable[step]);
    stepTimes.append(elapsed);
    stepStart.start();
    return elapsed;
}

void BlendThread::run()
{
    // Runs on the job's own thread, which ends when this returns. The workers
    // are handed to the controller's thread (AdoptWorker), and a failure is
    // passed there too, so that every later step and the failure signal come
    // from the thread the widget lives in.
    auto failLater = [this](const QString& message) {
        // Queued to this object's thread, because run's own thread ends when run returns; Fail
        // therefore runs after run has finished.
        QMetaObject::invokeMethod(this, [this, message] { Fail(kStitchFailed, message); }, Qt::QueuedConnection);
    };
    try {
        stepTimes.clear();
        QP_LOG_INFO(kFile, "BlendThread::run", "Begin blend process.");
        stepStart.start();
        taskStart.start();
        planeDone = false;
        sphereDone = false;
        computeCount = 0;
        computeThreads.clear();
        QP_LOG_INFO(kFile, "BlendThread::run", "Begin compute step");

        if (lensParams.size() != 4) {
            failLater(Words::tr("the job needs four lens records"));
            return;
        }
        // The inverse sizes above zero also confirm that InitParameter saw four records and a
        // positive first-photo size.
        bool imagesOk = images.size() == 4 && invSrcWidth > 0.0f && invSrcHeight > 0.0f;
        for (int i = 0; imagesOk && i < 4; ++i)
            imagesOk = images[i] && !images[i]->isNull();
        if (!imagesOk) {
            QP_LOG_ERROR(kFile, "BlendThread::run", "source images missing.");
            failLater(Words::tr("the job needs four decoded photos"));
            return;
        }

        ComputeThread* workers[4] = {};
        for (int i = 0; i < 4; ++i) {
            // Two entries per table cell. If the allocation fails for lens 2, the workers of
            // lenses 0 and 1 are listed but not started, and CleanMemory's StopWorker deletes such
            // never-started workers.
            if (!Allocate(mapTables[i], size_t(tableWidth) * tableHeight * 2)) {
                QP_LOG_ERROR(kFile, "BlendThread::run", "table info memory wrong!");
                failLater(Words::tr("not enough memory for the lens tables"));
                return;
            }
            workers[i] = new ComputeThread(i, &lensParams[i], srcWidth, srcHeight, mapTables[i], pitchAngle[i],
                                           rollAngle[i], yawAngle[i], fovScale[i], invSrcWidth, invSrcHeight,
                                           nullptr);
            workers[i]->setResampling(resampling);
            AdoptWorker(workers[i], &BlendThread::compute_finished);
            computeThreads.append(workers[i]);
        }
        // computeThreads belongs to the controller's thread from the first
        // start on; the local copy keeps this loop off it.
        for (ComputeThread* worker : workers)
            StartWorker(worker);
    } catch (const std::exception& e) {
        QP_LOG_ERROR(kFile, "BlendThread::run", "stage failed: %s", e.what());
        failLater(Words::tr("the compute step could not start: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void BlendThread::compute_finished()
{
    Guarded("BlendThread::compute_finished", [this] {
        if (failed)
            return;
        // Nulling the entry keeps CleanMemory from stopping a worker that has already deleted
        // itself.
        if (auto* worker = dynamic_cast<ComputeThread*>(sender())) {
            const int k = computeThreads.indexOf(worker);
            if (k >= 0)
                computeThreads[k] = nullptr;
        }
        ++computeCount;
        // Reset on every table worker; it matters only after the fourth, before the expansion
        // workers start.
        expandCount = 0;
        if (computeCount < 4)
            return;
        computeThreads.clear();
        QP_LOG_INFO(kFile, "BlendThread::compute_finished", "finished compute step.");
        const int cost = FinishStep();
        QP_LOG_INFO(kFile, "BlendThread::compute_finished", "compute table step cost %d ms", cost);
        QP_LOG_INFO(kFile, "BlendThread::compute_finished", "begin expand four photo step.");

        generateThreads.clear();
        for (int i = 0; i < 4; ++i) {
            // Each lens gets a colour buffer and a mask of kPanoBytes, 128,000,000 bytes each at
            // 8000 x 4000 x 4, about 1 GB for all four lenses. If the mask allocation fails after
            // its colour buffer succeeded, Fail's CleanMemory frees the colour buffer.
            if (!Allocate(expanded[i], kPanoBytes) || !Allocate(mask[i], kPanoBytes)) {
                QP_LOG_ERROR(kFile, "BlendThread::compute_finished", "image data memory wrong!");
                Fail(kStitchFailed, Words::tr("not enough memory for the expanded photos"));
                return;
            }
            auto* worker = new GenerateThread(i, images[i], mapTables[i], expanded[i], mask[i]);
            worker->setResampling(resampling, qp::photoCoverage(lensParams[i], images[i]->width(),
                                                                 images[i]->height()));
            AdoptWorker(worker, &BlendThread::complete_generate);
            generateThreads.append(worker);
        }
        for (GenerateThread* worker : generateThreads)
            StartWorker(worker);
    });
}

void BlendThread::complete_generate()
{
    Guarded("BlendThread::complete_generate", [this] {
        if (failed)
            return;
        auto* worker = dynamic_cast<GenerateThread*>(sender());
        if (!worker)
            return;
        ++expandCount;
        const int k = worker->lensIndex();
        if (k >= 0 && k < 4) {
            // Statistics are gathered only for a successful, non-nearest expansion with some
            // exposure option on; a lens without them makes MatchExposure leave all four photos
            // unmatched.
            if (worker->succeeded() && resampling != qp::Resampling::Nearest && exposureWanted()) {
                // What the exposure estimate needs of this lens, taken while
                // its table is still here.
                exposureRadial[k] = qp::radialGrid(mapTables[k], lensParams[k]);
                exposureMeans[k] = qp::blockMeans(expanded[k]);
            }
            // The lens's table is released whether or not the expansion succeeded; no later stage
            // reads it.
            Release(mapTables[k]);
        }
        const int entry = generateThreads.indexOf(worker);
        if (entry >= 0)
            generateThreads[entry] = nullptr;
        if (!worker->succeeded()) {
            QP_LOG_ERROR(kFile, "BlendThread::complete_generate", "expand of lens %d failed.", k);
            Fail(kStitchFailed, Words::tr("photo %1 could not be expanded").arg(k));
            return;
        }
        // A failed expansion has already called Fail, and later slots return on the flag, so
        // reaching four here means all four expansions succeeded.
        if (expandCount != 4)
            return;
        generateThreads.clear();
        // A lens that covers nothing (a calibration that points it nowhere)
        // would leave its part of the panorama black: the job fails instead.
        for (int i = 0; i < 4; ++i) {
            const unsigned char* m = mask[i];
            // The whole 4-byte-per-pixel mask is scanned; a single non-zero byte is enough for the
            // lens to count.
            if (m && std::find_if(m, m + kPanoBytes, [](unsigned char v) { return v != 0; }) == m + kPanoBytes) {
                QP_LOG_ERROR(kFile, "BlendThread::complete_generate", "lens %d contributes nothing.", i);
                Fail(kStitchFailed, Words::tr("lens %1 contributes nothing to the panorama (its calibration "
                                                   "does not point it at any part of the sphere)").arg(i));
                return;
            }
        }
        QP_LOG_INFO(kFile, "BlendThread::complete_generate", "finish expand four photo step.");
        const int cost = FinishStep();
        QP_LOG_INFO(kFile, "BlendThread::complete_generate", "expand step cost %d ms", cost);
        QP_LOG_INFO(kFile, "BlendThread::complete_generate", "begin modify image step");
        MatchExposure();
        ModifyImage();
    });
}

bool BlendThread::exposureWanted() const
{
    return exposureOptions.gains || exposureOptions.vignetting || exposureOptions.fixedVignetting;
}

void BlendThread::MatchExposure()
{
    // Before the seam flow, which then compares strips of equal brightness.
    if (resampling == qp::Resampling::Nearest || !exposureWanted())
        return;
    // All four lenses need both statistics; if any lacks one, no photo is changed.
    for (int k = 0; k < 4; ++k)
        if (exposureMeans[k].empty() || exposureRadial[k].empty())
            return;
    exposure = qp::estimateExposure(exposureMeans, exposureRadial, exposureOptions);
    for (int k = 0; k < 4; ++k) {
        const qp::LensExposure& e = exposure.lens[k];
        QP_LOG_INFO(kFile, "BlendThread::MatchExposure",
                    "lens %d: gains %.4f %.4f %.4f (blue, green, red), fall-off k1 %.4f k2 %.4f k3 %.4f (%.1f%% at the rim)",
                    k, e.gain[0], e.gain[1], e.gain[2], e.vignetting.k1, e.vignetting.k2, e.vignetting.k3,
                    100.0 * (1.0 - e.vignetting.at(1.0)));
        qp::applyExposure(expanded[k], exposureRadial[k], e);
    }
    QP_LOG_INFO(kFile, "BlendThread::MatchExposure", "%d block pairs, median difference %.2f%% before, %.2f%% after.",
                exposure.samples, 100.0 * exposure.medianBefore, 100.0 * exposure.medianAfter);
    // The statistics are dropped once applied; nothing later reads them.
    for (int k = 0; k < 4; ++k) {
        exposureMeans[k] = cv::Mat();
        exposureRadial[k] = cv::Mat();
    }
}

void BlendThread::ModifyImage()
{
    qp::CoverageRun runs[4];
    for (int k = 0; k < 4; ++k) {
        if (mask[k])
            runs[k] = qp::scanCoverage(mask[k] + size_t(kMiddleRow) * qp::kPanoWidth * 4);
    }
    qp::OverlapGeometry geometry[4] = {};
    QString why;
    if (!qp::computeOverlaps(runs, geometry, &why)) {
        QP_LOG_ERROR(kFile, "BlendThread::ModifyImage", "no coverage found: %s", qPrintable(why));
        Fail(kStitchFailed, Words::tr("the lenses' coverage was not found: %1").arg(why));
        return;
    }
    // The masks were needed for the middle row only; nothing later reads them.
    for (int k = 0; k < 4; ++k)
        Release(mask[k]);

    modifyCount = 0;
    // Buffers of an earlier call are released first. Every overlap appends two A and two B
    // entries, null when empty, so overlap i's strips always sit at 2i and 2i+1.
    for (unsigned char*& buffer : seamBuffersA)
        Release(buffer);
    for (unsigned char*& buffer : seamBuffersB)
        Release(buffer);
    seamBuffersA.clear();
    seamBuffersB.clear();
    for (int i = 0; i < 4; ++i) {
        // With seamFlow off every width is taken as 0, so all four overlaps count as done and
        // FinishModifyStep runs without any worker.
        const int width = seamFlow ? geometry[i].seamWidth : 0;
        if (width <= 0) {
            // An empty overlap has nothing to align: no buffers, no worker,
            // and it counts as done at once.
            for (int n = 0; n < 2; ++n) {
                seamBuffersA.append(nullptr);
                seamBuffersB.append(nullptr);
            }
            ++modifyCount;
            continue;
        }
        unsigned char* strips[4] = {};
        bool ok = true;
        for (int n = 0; n < 4 && ok; ++n)
            ok = Allocate(strips[n], size_t(width) * kSeamColumnBytes);
        // Listed before the check, so that the failure exit releases them.
        seamBuffersA.append(strips[0]);
        seamBuffersA.append(strips[1]);
        seamBuffersB.append(strips[2]);
        seamBuffersB.append(strips[3]);
        if (!ok) {
            QP_LOG_ERROR(kFile, "BlendThread::ModifyImage", "memory is not enough!");
            Fail(kStitchFailed, Words::tr("not enough memory for the seam buffers"));
            return;
        }
    }

    modifyThreads.clear();
    for (int i = 0; i < 4; ++i) {
        const qp::OverlapGeometry& g = geometry[i];
        if (g.seamWidth <= 0 || !seamFlow) {
            // A null for each skipped overlap keeps index k of modifyThreads matching overlap k in
            // modify_finished.
            modifyThreads.append(nullptr);
            continue;
        }
        // The full geometry also names the neighbouring overlaps, whose
        // columns this worker leaves to them when writing back.
        auto* worker = new ModifyThread(i, expanded[i], expanded[(i + 3) % 4], seamBuffersA[2 * i],
                                        seamBuffersA[2 * i + 1], seamBuffersB[2 * i], seamBuffersB[2 * i + 1],
                                        qp::kPanoWidth, qp::kPanoHeight, g);
        worker->setResampling(resampling);
        // Where the flow finds no true match the searched seam goes round
        // instead; with straight seams the flow stays as it was.
        worker->setFlowDamping(seamSearch);
        AdoptWorker(worker, &BlendThread::modify_finished);
        modifyThreads.append(worker);
    }
    // With all four overlaps empty no worker starts and no finished signal will come, so the step
    // ends here.
    if (modifyCount == 4) {
        FinishModifyStep();
        return;
    }
    for (ModifyThread* worker : modifyThreads)
        StartWorker(worker);
}

void BlendThread::modify_finished()
{
    Guarded("BlendThread::modify_finished", [this] {
        if (failed)
            return;
        // Counted before the failure check; a failure ends the job through Fail whatever the
        // count.
        ++modifyCount;
        if (auto* worker = dynamic_cast<ModifyThread*>(sender())) {
            // Only the first four entries are searched, one per overlap; the found worker's four
            // strips are released at once.
            const int k = modifyThreads.mid(0, 4).indexOf(worker);
            if (k >= 0) {
                Release(seamBuffersA[2 * k]);
                Release(seamBuffersB[2 * k]);
                Release(seamBuffersA[2 * k + 1]);
                Release(seamBuffersB[2 * k + 1]);
                modifyThreads[k] = nullptr;
            }
            if (worker->failed()) {
                QP_LOG_ERROR(kFile, "BlendThread::modify_finished", "seam %d could not be aligned.",
                             worker->seamIndex());
                Fail(kStitchFailed, Words::tr("seam %1 could not be aligned").arg(worker->seamIndex()));
                return;
            }
        }
        if (modifyCount == 4)
            FinishModifyStep();
    });
}

void BlendThread::FinishModifyStep()
{
    modifyThreads.clear();
    const int cost = FinishStep();
    QP_LOG_INFO(kFile, "BlendThread::modify_finished", "finish image modify step!");
    QP_LOG_INFO(kFile, "BlendThread::modify_finished", "modify step cost %d ms", cost);
    QP_LOG_INFO(kFile, "BlendThread::modify_finished", "begin middle blend step.");
    // The seam search and the filling of unseen pixels run only for non-nearest resampling;
    // nearest keeps the straight regions and the pixels as expanded.
    if (resampling != qp::Resampling::Nearest) {
        if (seamSearch)
            SearchSeams();
        qp::fillUnseenFromNeighbours(expanded, qp::kPanoWidth, qp::kPanoHeight);
    }
    MiddleBlend();
}

void BlendThread::SearchSeams()
{
    // On the aligned, exposure-matched overlaps; before the unseen pixels
    // are filled, while alpha still says what each lens saw.
    float positions[4];
    qp::BandRegion regions[4];
    LensParameters lenses[4];
    for (int k = 0; k < 4; ++k)
        lenses[k] = lensParams[k];
    qp::bandSeamPositions(lenses, positions);
    qp::bandRegions(positions, regions);
    // Reset first, so an early return leaves seamPaths empty and the later stages use straight
    // wedges: setSeams(nullptr) and fillWedgeMasks.
    seamPaths = qp::SeamPaths();
    if (!qp::bandRegionsPartition(regions))
        return; // lenses out of order round the circle: the straight regions as they are
    int columns[4];
    for (int k = 0; k < 4; ++k)
        columns[k] = regions[k].start;
    const unsigned char* const photos[4] = {expanded[0], expanded[1], expanded[2], expanded[3]};
    seamPaths = qp::searchSeams(photos, columns);
    for (int k = 0; k < 4; ++k) {
        const auto range = std::minmax_element(seamPaths.column[k].begin(), seamPaths.column[k].end());
        QP_LOG_INFO(kFile, "BlendThread::SearchSeams", "seam %d: columns %d to %d around %d.", k, *range.first,
                    *range.second, columns[k]);
    }
}

void BlendThread::MiddleBlend()
{
    // Nine buffers of bandHeight rows of kPanoWidth x 3 bytes: the result, and an image and a mask
    // per lens. After a partial failure the earlier ones are freed by Fail's CleanMemory.
    const size_t bandBytes = size_t(bandHeight) * kSphereRowBytes;
    bool ok = Allocate(middleResult, bandBytes);
    for (int i = 0; i < 4 && ok; ++i)
        ok = Allocate(middleImage[i], bandBytes);
    for (int i = 0; i < 4 && ok; ++i)
        ok = Allocate(middleMask[i], bandBytes);
    if (!ok) {
        QP_LOG_ERROR(kFile, "BlendThread::MiddleBlend", "memory not enough!");
        Fail(kStitchFailed, Words::tr("not enough memory for the middle band"));
        return;
    }
    // Without a widget (a controller test) there are no tables to wait for.
    static const std::atomic<bool> kNoWait{true};
    const std::atomic<bool>* tablesReady = widget ? widget->tablesReadyFlag() : &kNoWait;
    middleBlendThread = nullptr;
    auto* worker = new MiddleBlendThread(tablesReady, bandHeight, middleResult, middleImage, middleMask, expanded,
                                         lensParams);
    worker->setSeams(seamPaths.empty() ? nullptr : &seamPaths);
    AdoptWorker(worker, &BlendThread::middle_blend_finished);
    StartWorker(worker);
    // Assigned after the start, yet before the slot can run: the finished slot is queued on this
    // same thread, so the sender check below sees this worker.
    middleBlendThread = worker;
}

void BlendThread::middle_blend_finished()
{
    Guarded("BlendThread::middle_blend_finished", [this] {
        if (failed)
            return;
        auto* worker = dynamic_cast<MiddleBlendThread*>(sender());
        // A finished signal from any worker other than the current one is ignored.
        if (!worker || worker != middleBlendThread)
            return;
        if (worker->failed()) {
            QP_LOG_ERROR(kFile, "BlendThread::middle_blend_finished", "middle blend failed.");
            Fail(kStitchFailed, Words::tr("the middle band could not be blended"));
            return;
        }
        QP_LOG_INFO(kFile, "BlendThread::middle_blend_finished", "finish middle blend step.");
        const int cost = FinishStep();
        QP_LOG_INFO(kFile, "BlendThread::middle_blend_finished", "middle blend step cost %d ms", cost);
        middleBlendThread = nullptr;
        // middleResult is kept; combine merges it into the panorama.
        for (int i = 0; i < 4; ++i) {
            Release(middleImage[i]);
            Release(middleMask[i]);
        }
        planeDone = true;
        // combine returns at once until sphereDone is also set, so the merge itself happens from
        // sphere_blend_finished.
        combine();
        QP_LOG_INFO(kFile, "BlendThread::middle_blend_finished", "begin sphere blend step.");
        PlaneToSphere();
    });
}

void BlendThread::PlaneToSphere()
{
    if (resampling != qp::Resampling::Nearest) {
        // The sharp gather computes each disc pixel's panorama position; the
        // plane table file is not read.
        for (int i = 0; i < 4; ++i) {
            if (!Allocate(sphereImage[i], kSphereBytes)) {
                QP_LOG_ERROR(kFile, "BlendThread::PlaneToSphere", "memory not enough!");
                Fail(kStitchFailed, Words::tr("not enough memory for the sphere images"));
                return;
            }
            qp::planeToSphereSharp(expanded[i], resampling, sphereImage[i]);
            // Each lens's panorama buffer is freed right after its sphere image is made, which
            // keeps the peak to one extra image. mask[i] was released in ModifyImage, so that
            // Release does nothing.
            Release(expanded[i]);
            Release(mask[i]);
        }
        BlendImage();
        return;
    }
    std::unique_ptr<std::uint16_t[]> table;
    try {
        // Two 16-bit entries per panorama pixel; the table file is read only for nearest
        // resampling.
        table.reset(new std::uint16_t[kPanoPixels * 2]);
    } catch (const std::bad_alloc&) {
        QP_LOG_ERROR(kFile, "BlendThread::PlaneToSphere", "memory not enough!");
        Fail(kStitchFailed, Words::tr("not enough memory for the sphere conversion"));
        return;
    }
    if (!qp::readPlaneTable(planeTablePath, table.get())) {
        QP_LOG_ERROR(kFile, "BlendThread::PlaneToSphere", "no p table file!");
        table.reset();
        Fail(kStitchFailed, Words::tr("the plane table file cannot be read: %1").arg(planeTablePath));
        return;
    }
    for (int i = 0; i < 4; ++i) {
        // Gathered straight into the stacked order the sphere blend reads
        // (north disc, then south disc): no scratch image and no re-lay. The
        // lens's sphere image takes the place the scratch image held, so the
        // peak stays the same.
        if (!Allocate(sphereImage[i], kSphereBytes)) {
            QP_LOG_ERROR(kFile, "BlendThread::PlaneToSphere", "memory not enough!");
            // The table is freed before Fail, like every other exit of this path.
            table.reset();
            Fail(kStitchFailed, Words::tr("not enough memory for the sphere images"));
            return;
        }
        qp::planeToSphereStacked(table.get(), expanded[i], sphereImage[i]);
        Release(expanded[i]);
        Release(mask[i]);
    }
    table.reset();
    BlendImage();
}

void BlendThread::BlendImage()
{
    for (int i = 0; i < 4; ++i) {
        if (!Allocate(sphereMask[i], kDiscBytes)) {
            QP_LOG_ERROR(kFile, "BlendThread::BlendImage", "memory not enough!");
            Fail(kStitchFailed, Words::tr("not enough memory for the sphere masks"));
            return;
        }
    }
    if (!seamPaths.empty()) {
        // The north masks first; searched seams need new masks for the south disc, while straight
        // wedges serve both discs.
        qp::fillDiscMasks(seamPaths, true, sphereMask);
    } else {
        LensParameters lenses[4];
        for (int i = 0; i < 4; ++i)
            lenses[i] = lensParams[i];
        qp::fillWedgeMasks(lenses, sphereMask);
    }

    sphereLapCount = 0;
    sphereLapThreads.clear();
    // Workers 0-3: the north discs of lenses 0-3; workers 4-7: the south discs.
    for (int disc = 0; disc < 2; ++disc) {
        for (int i = 0; i < 4; ++i) {
            // The south disc starts kDiscBytes into each sphere image. The north and south worker
            // of lens i share lapTop[i] and lapLevels[i].
            auto* worker = new SphereLapThread(sphereImage[i] + disc * kDiscBytes, sphereMask[i], &lapTop[i],
                                               &lapLevels[i], i);
            AdoptWorker(worker, &BlendThread::spherelap_finished);
            sphereLapThreads.append(worker);
        }
    }
    // Only two workers run at once; the rest start from spherelap_finished as the count reaches 2,
    // 4 and 6.
    StartWorker(sphereLapThreads[0]);
    StartWorker(sphereLapThreads[1]);
}

void BlendThread::spherelap_finished()
{
    Guarded("BlendThread::spherelap_finished", [this] {
        if (failed)
            return;
        // The count runs: 1-2 the north discs of lenses 0 and 1, 3-4 of lenses 2 and 3, 5-6 the
        // south discs of lenses 0 and 1, 7-8 of lenses 2 and 3.
        ++sphereLapCount;
        auto* worker = dynamic_cast<SphereLapThread*>(sender());
        if (worker) {
            const int entry = sphereLapThreads.indexOf(worker);
            if (entry >= 0)
                sphereLapThreads[entry] = nullptr;
            if (worker->failed()) {
                QP_LOG_ERROR(kFile, "BlendThread::spherelap_finished", "disc pyramid of lens %d failed.",
                             worker->lensIndex());
                Fail(kStitchFailed, Words::tr("the disc pyramid of lens %1 failed").arg(worker->lensIndex()));
                return;
            }
        }
        if (sphereLapCount == 2) {
            StartWorker(sphereLapThreads.value(2));
            StartWorker(sphereLapThreads.value(3));
        }
        // From the fifth on only south workers finish, and a lens's south pyramid is the last
        // reader of its sphere image and mask, so both go here.
        if (sphereLapCount > 4 && worker) {
            const int k = worker->lensIndex();
            if (k >= 0 && k < 4) {
                Release(sphereImage[k]);
                Release(sphereMask[k]);
            }
        }
        if (sphereLapCount == 6) {
            StartWorker(sphereLapThreads.value(6));
            StartWorker(sphereLapThreads.value(7));
        }
        if (sphereLapCount != 4 && sphereLapCount != 8)
            return;

        if (sphereLapCount == 4) {
            // The south workers overwrite the pyramids of lenses 0 and 1, so
            // they start only once the north disc has been collapsed, and not
            // at all when there is nowhere to put it.
            if (!Allocate(sphereResult, kSphereBytes)) {
                QP_LOG_ERROR(kFile, "BlendThread::spherelap_finished", "memory not enough!");
                Fail(kStitchFailed, Words::tr("not enough memory for the blended sphere image"));
                return;
            }
            // The north disc goes into the left half of each sphereResult row, with the full row
            // as stride.
            qp::collapseDisc(lapTop, lapLevels, sphereResult, kSphereRowBytes);
            // Searched seams differ between the discs; straight wedges do not.
            if (!seamPaths.empty())
                qp::fillDiscMasks(seamPaths, false, sphereMask);
            StartWorker(sphereLapThreads.value(4));
            StartWorker(sphereLapThreads.value(5));
            return;
        }

        sphereLapThreads.clear();
        // The south disc fills the right half: at 8000 columns a row is 24,000 bytes and the south
        // disc starts at byte 12,000 of each row.
        qp::collapseDisc(lapTop, lapLevels, sphereResult + kSphereRowBytes / 2, kSphereRowBytes);
        for (int i = 0; i < 4; ++i) {
            // The pyramids are dropped; the collapsed discs are all that later steps read.
            lapTop[i] = cv::Mat();
            lapLevels[i].clear();
        }
        SphereToPlane();
    });
}

void BlendThread::SphereToPlane()
{
    // The panorama is allocated before the step is timed, so a failed allocation ends the job
    // without recording the sphere blend step.
    if (!Allocate(panorama, kPanoBytes)) {
        QP_LOG_ERROR(kFile, "BlendThread::SphereToPlane", "memory not enough!");
        Fail(kStitchFailed, Words::tr("not enough memory for the panorama"));
        return;
    }
    const int cost = FinishStep();
    QP_LOG_INFO(kFile, "BlendThread::SphereToPlane", "finish sphere blend step.");
    QP_LOG_INFO(kFile, "BlendThread::SphereToPlane", "sphere blend step cost %d ms.", cost);
    sphereExpandThread = nullptr;
    auto* worker = new SphereExpandThread(sphereResult, panorama, sphereTablePath);
    worker->setResampling(resampling);
    AdoptWorker(worker, &BlendThread::sphere_blend_finished);
    StartWorker(worker);
    sphereExpandThread = worker;
}

void BlendThread::sphere_blend_finished()
{
    Guarded("BlendThread::sphere_blend_finished", [this] {
        if (failed)
            return;
        auto* worker = dynamic_cast<SphereExpandThread*>(sender());
        if (!worker || worker != sphereExpandThread)
            return;
        sphereExpandThread = nullptr;
        // Freed whatever the outcome; the expansion was the last reader.
        Release(sphereResult);
        // A worker not done is reported as an unreadable sphere table.
        if (!worker->isDone()) {
            QP_LOG_ERROR(kFile, "BlendThread::sphere_blend_finished", "no table file.");
            Fail(kStitchFailed, Words::tr("the sphere table file cannot be read: %1").arg(sphereTablePath));
            return;
        }
        const int cost = FinishStep();
        QP_LOG_INFO(kFile, "BlendThread::sphere_blend_finished", "finish sphere expand step.");
        QP_LOG_INFO(kFile, "BlendThread::sphere_blend_finished", "sphere expand step cost %d ms.", cost);
        QP_LOG_INFO(kFile, "BlendThread::sphere_blend_finished", "begin combine step.");
        sphereDone = true;
        combine();
    });
}

void BlendThread::combine()
{
    // Runs only when both halves are ready and no failure came first; the first of the two calls
    // returns here.
    if (!planeDone || !sphereDone || failed)
        return;
    if (!panorama || !middleResult) {
        QP_LOG_ERROR(kFile, "BlendThread::combine", "nothing to combine.");
        Fail(kStitchFailed, Words::tr("the combine step has no input"));
        return;
    }
    // The sharp way back from the discs is already the right way round.
    if (resampling == qp::Resampling::Nearest)
        qp::mirrorPanorama(panorama);
    // The blended middle band is written into the panorama.
    qp::mergeBand(panorama, middleResult, bandHeight);
    qp::FinishOptions options;
    options.outputPath = outputPath;
    options.firstSourcePath = firstSourcePath;
    options.gyro = gyro;
    options.saturation = saturation;
    options.resampling = resampling;
    QString why;
    const bool saved = qp::finishPanorama(panorama, options, &why);
    // Both buffers are released before the result is checked, so success and failure alike leave
    // them to no one.
    Release(panorama);
    Release(middleResult);
    if (!saved) {
        QP_LOG_ERROR(kFile, "BlendThread::combine", "output not written: %s", qPrintable(why));
        // An unwritten output has its own code, with the finishing step's reason as the message.
        Fail(kOutputFailed, why);
        return;
    }

    const int cost = FinishStep();
    QP_LOG_INFO(kFile, "BlendThread::combine", "finish combine step.");
    QP_LOG_INFO(kFile, "BlendThread::combine", "combine step cost %d ms.", cost);
    const int total = int(taskStart.elapsed());
    QP_LOG_INFO(kFile, "BlendThread::combine", "total blend task cost %d ms.", total);
    for (int i = 0; i < stepTimes.size(); ++i) {
        // For example, a step of 1200 ms in a 6000 ms total logs 20.00%; a total of 0 logs 0.
        const float percent = total > 0 ? float(double(float(stepTimes[i])) * 100.0 / double(float(total))) : 0.0f;
        QP_LOG_INFO(kFile, "BlendThread::combine", "step %d: %d ms ---- %.2f%%", i, stepTimes[i], double(percent));
    }
    emit task_finished();
}

void BlendThread::CleanMemory()
{
    QP_LOG_INFO(kFile, "BlendThread::CleanMemory", "Clean memory.");
    // run() may still be starting compute workers that are listed already.
    if (QThread::currentThread() != this)
        wait();
    // Workers are stopped before the buffers are freed, because a running worker still writes into
    // them.
    StopWorkers(computeThreads);
    StopWorkers(generateThreads);
    StopWorkers(modifyThreads);
    StopWorkers(sphereLapThreads);
    StopWorker(middleBlendThread);
    middleBlendThread = nullptr;
    StopWorker(sphereExpandThread);
    sphereExpandThread = nullptr;

    // Buffers already freed by their stage, or never allocated, are null and pass through, so a
    // second call (Fail, then the destructor) frees nothing twice.
    for (int i = 0; i < 4; ++i) {
        Release(mapTables[i]);
        Release(expanded[i]);
        Release(mask[i]);
        Release(sphereImage[i]);
        Release(sphereMask[i]);
    }
    Release(sphereResult);
    for (unsigned char*& buffer : seamBuffersA)
        Release(buffer);
    for (unsigned char*& buffer : seamBuffersB)
        Release(buffer);
    seamBuffersA.clear();
    seamBuffersB.clear();
    Release(middleResult);
    for (int i = 0; i < 4; ++i) {
        Release(middleImage[i]);
        Release(middleMask[i]);
    }
    Release(panorama);
    for (int i = 0; i < 4; ++i) {
        lapTop[i] = cv::Mat();
        lapLevels[i].clear();
        exposureMeans[i] = cv::Mat();
        exposureRadial[i] = cv::Mat();
    }
}
