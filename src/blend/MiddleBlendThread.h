#pragma once

#include "blend/SeamSearch.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <QList>
#include <QThread>
#include <atomic>

// Blends the equator band (qp::middleBlend), then waits until the projection
// tables are ready, logging "wait." once a second. The wait ends early when
// requestInterruption() is called (a job torn down before the tables exist).
class QUADPANO_EXPORT MiddleBlendThread : public QThread {
    Q_OBJECT
public:
    MiddleBlendThread(const std::atomic<bool>* tablesReady, int bandHeight, unsigned char* middleResult,
                      unsigned char* middleImage[4], unsigned char* middleMask[4], unsigned char* expanded[4],
                      QList<LensParameters> lensParams, QObject* parent = nullptr);

    // Seams that divide the band instead of straight columns (default none);
    // the paths must outlive the worker.
    void setSeams(const qp::SeamPaths* paths) { seams = paths; }

    // True when the blend stopped on an exception (out of memory, OpenCV error).
    bool failed() const { return failed_.load(); }

protected:
    void run() override;

private:
    unsigned char* expanded[4];
    QList<LensParameters> lensParams;
    unsigned char* middleResult;
    unsigned char* middleImage[4];
    unsigned char* middleMask[4];
    int bandHeight;
    const std::atomic<bool>* tablesReady;
    const qp::SeamPaths* seams = nullptr;
    std::atomic<bool> failed_{false};
};
