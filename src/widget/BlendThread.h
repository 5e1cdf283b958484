#pragma once

#include "blend/Exposure.h"
#include "geometry/Resample.h"
#include "pipeline/Stitcher.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class QImage;

// Carries the job's failure signal. It sits in a base class of its own so
// that BlendThread's own signal keeps its meta-method index.
class QUADPANO_EXPORT BlendJobSignals : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    // Emitted once when the job stops without an output: code is
    // kStitchFailedCode or kOutputFailedCode (the widget's ERR_STITCH_FAILED
    // and ERR_OUTPUT_FILE), message says what went wrong.
    void task_failed(int code, QString message);

public:
    static constexpr int kStitchFailedCode = 5;
    static constexpr int kOutputFailedCode = 6;
};

// One stitching job of the widget: the stitching core (qp::Stitcher) run on
// the job's own thread, so that the thread that created the job (the
// widget's, usually the GUI thread) is never held up by the work. Progress
// and the end of the job reach that thread as queued calls, in order:
// every progress value, then task_finished or task_failed.
class QUADPANO_EXPORT BlendThread : public BlendJobSignals {
    Q_OBJECT
public:
    // The photos are read, not copied, and stay the caller's unless it hands
    // them over (adoptImages); `options` is what the job does.
    BlendThread(QList<QImage*>& images, QList<LensParameters>& lensParams, const qp::StitchOptions& options,
                QString outputPath, QString firstSourcePath, QObject* parent = nullptr);
    // Asks the work to stop at its next check and waits for it.
    ~BlendThread() override;

    const qp::StitchOptions& stitchOptions() const { return options; }
    // What the exposure matching found; neutral until the job has finished.
    const qp::ExposureEstimate& exposureEstimate() const { return exposure; }

    // Receives each progress value on the creating thread (5 ... 100).
    void setProgressHandler(std::function<void(int)> handler) { progressHandler = std::move(handler); }
    // The classic arithmetic reads the table files once this flag is set.
    void setTablesGate(const qp::StitchGate* gate) { tablesReady = gate; }
    // The core to run the job with; a host that stitches again passes the
    // same one, whose lens tables and buffers then serve the next job too.
    void setStitcher(std::shared_ptr<qp::Stitcher> core) { stitcher = std::move(core); }
    // The job deletes the photos as soon as the stitch no longer needs them
    // (the caller gives up its pointers).
    void adoptImages() { ownsImages = true; }
    // Wall time of each finished step, in milliseconds.
    const std::vector<int>& stepTimes() const { return steps; }

signals:
    void task_finished();

protected:
    void run() override;

private:
    QList<QImage*> images;
    QList<LensParameters> lensParams;
    QString outputPath;
    QString firstSourcePath;
    qp::StitchOptions options;
    qp::ExposureEstimate exposure;
    std::vector<int> steps;
    std::function<void(int)> progressHandler;
    const qp::StitchGate* tablesReady = nullptr;
    std::shared_ptr<qp::Stitcher> stitcher;
    bool ownsImages = false;
    std::atomic<bool> cancel{false};
};
