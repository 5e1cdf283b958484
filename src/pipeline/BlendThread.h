#pragma once

#include "blend/Exposure.h"
#include "blend/SeamSearch.h"
#include "geometry/Resample.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QThread>
#include <opencv2/core.hpp>
#include <atomic>
#include <vector>

class CPUTabWidget;
class ComputeThread;
class GenerateThread;
class MiddleBlendThread;
class ModifyThread;
class QImage;
class SphereExpandThread;
class SphereLapThread;
struct BlendThreadTestAccess;

// Carries the job's failure signal. It sits in a base class of its own so
// that BlendThread's own methods keep their meta-method indices: moc lists
// every signal before the slots, and a second signal declared in BlendThread
// would push the completion slots up by one.
class QUADPANO_EXPORT BlendJobSignals : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    // Emitted once when the job stops without an output, after every buffer
    // has been released: code is CPUTabWidget::ERR_STITCH_FAILED or
    // ERR_OUTPUT_FILE, message says what went wrong.
    void task_failed(int code, QString message);
};

// The controller of one stitching job. run() starts the compute step on the
// job's own thread; every later step is chained by the completion slots,
// which run in the thread that created the object (the widget's thread). The
// object owns every intermediate buffer and releases each one as soon as the
// following step has consumed it.
class QUADPANO_EXPORT BlendThread : public BlendJobSignals {
    Q_OBJECT
public:
    BlendThread(CPUTabWidget* widget, QList<QImage*>& images, QList<LensParameters>& lensParams,
                QString planeTablePath, QString sphereTablePath, QString outputPath, QString firstSourcePath,
                bool gyro, float saturation, QObject* parent = nullptr);
    // Waits for the job's own thread and its workers, then releases everything.
    ~BlendThread() override;

    // Worker objects created by any job and not yet deleted (all jobs of the
    // process); 0 once every finished worker's deferred deletion has run.
    static int liveWorkers();

    // How the job moves pixels; set before start(). Nearest (the default)
    // is the classic arithmetic, Linear and Cubic the sharp stitch.
    void setResampling(qp::Resampling kind) { resampling = kind; }
    qp::Resampling resamplingMode() const { return resampling; }
    // Whether the modify step aligns the overlaps by optical flow (default on).
    void setSeamFlow(bool on) { seamFlow = on; }
    // Band seams routed where the lenses agree (sharp stitch only; default on).
    void setSeamSearch(bool on) { seamSearch = on; }
    // Exposure matching between the lenses (sharp stitch only).
    void setExposureOptions(const qp::ExposureOptions& options) { exposureOptions = options; }
    // What the exposure matching found; neutral until the expand step is done.
    const qp::ExposureEstimate& exposureEstimate() const { return exposure; }

    // Progress reported to the widget after each of the seven steps.
    static constexpr int kStepCount = 7;
    static constexpr int progressTable[kStepCount] = {5, 10, 30, 40, 85, 95, 100};

signals:
    void task_finished();

protected:
    void run() override;

private slots:
    void compute_finished();
    void complete_generate();
    void modify_finished();
    void spherelap_finished();
    void middle_blend_finished();
    void sphere_blend_finished();

private:
    friend struct BlendThreadTestAccess;

    void InitParameter();
    void CleanMemory();
    bool exposureWanted() const;
    void MatchExposure();
    void ModifyImage();
    void SearchSeams();
    void MiddleBlend();
    void PlaneToSphere();
    void BlendImage();
    void SphereToPlane();
    void combine();

    // Closes a step: reports its progress, records and returns its cost.
    int FinishStep();
    void FinishModifyStep();
    // The common failure exit: releases everything and tells the widget, once.
    void Fail(int code, const QString& message);
    // Runs one stage operation; an exception from a kernel ends the job.
    template <typename Operation>
    void Guarded(const char* function, Operation operation);
    // Gives a new worker the standard connections and makes the controller's
    // thread its home, so its deleteLater runs even when it was created on
    // the job's own short-lived thread.
    template <typename Worker>
    void AdoptWorker(Worker* worker, void (BlendThread::*slot)());
    template <typename Worker>
    void StopWorkers(QList<Worker*>& workers);
    void StopWorker(QThread* worker);
    void StartWorker(QThread* worker);

    // Inputs and parameters.
    QList<QImage*> images;
    QList<LensParameters> lensParams;
    float pitchAngle[4] = {};
    float rollAngle[4] = {};
    float yawAngle[4] = {};
    float fovScale[4] = {};
    float invSrcWidth = 0.0f;
    float invSrcHeight = 0.0f;
    int tableWidth = 0;
    int tableHeight = 0;
    int srcWidth = 0;
    int srcHeight = 0;
    int bandHeight = 0;
    CPUTabWidget* widget = nullptr;
    QString planeTablePath;
    QString sphereTablePath;
    QString outputPath;
    QString firstSourcePath;
    bool gyro = false;
    float saturation = 0.0f;
    qp::Resampling resampling = qp::Resampling::Nearest;
    bool seamFlow = true;
    bool seamSearch = true;
    qp::ExposureOptions exposureOptions;
    qp::ExposureEstimate exposure;
    qp::SeamPaths seamPaths; // searched seams; empty: straight ones

    // Per-stage buffers, null when not held.
    float* mapTables[4] = {};
    unsigned char* expanded[4] = {};
    unsigned char* mask[4] = {};
    QList<unsigned char*> seamBuffersA;
    QList<unsigned char*> seamBuffersB;
    unsigned char* middleImage[4] = {};
    unsigned char* middleMask[4] = {};
    unsigned char* middleResult = nullptr;
    unsigned char* sphereImage[4] = {};
    unsigned char* sphereMask[4] = {};
    unsigned char* sphereResult = nullptr;
    unsigned char* panorama = nullptr;
    cv::Mat exposureMeans[4];  // block means of each expanded photo
    cv::Mat exposureRadial[4]; // r^2 of each block in each photo
    std::vector<cv::Mat> lapLevels[4];
    cv::Mat lapTop[4];

    // Worker bookkeeping.
    QList<ComputeThread*> computeThreads;
    QList<GenerateThread*> generateThreads;
    QList<ModifyThread*> modifyThreads;
    QList<SphereLapThread*> sphereLapThreads;
    MiddleBlendThread* middleBlendThread = nullptr;
    SphereExpandThread* sphereExpandThread = nullptr;
    int computeCount = 0;
    int expandCount = 0;
    int modifyCount = 0;
    int sphereLapCount = 0;
    bool planeDone = false;
    bool sphereDone = false;
    // Set by the failure exit; completions that arrive later are ignored.
    std::atomic<bool> failed{false};

    QElapsedTimer stepStart;
    QElapsedTimer taskStart;
    QList<int> stepTimes;
};
