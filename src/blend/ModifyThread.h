#pragma once

#include "blend/Seams.h"
#include "geometry/Resample.h"
#include "support/Export.h"

#include <QThread>
#include <atomic>

// Aligns one overlap (see qp::alignOverlap). No signals of its own: the
// controller listens to QThread::finished and then reads failed().
class QUADPANO_EXPORT ModifyThread : public QThread {
    Q_OBJECT
public:
    ModifyThread(int seamIndex, unsigned char* rightImage, unsigned char* leftImage, unsigned char* rightStrip,
                 unsigned char* leftStrip, unsigned char* rightCopy, unsigned char* leftCopy, int panoWidth,
                 int panoHeight, int seamWidth, int seamStart, int firstRunWidth, int secondRunWidth,
                 QObject* parent = nullptr);

    // Preferred: the geometry from qp::computeOverlaps also carries the
    // neighbouring overlaps, so overlaps that intersect are written back
    // without two workers rewriting the same pixels.
    ModifyThread(int seamIndex, unsigned char* rightImage, unsigned char* leftImage, unsigned char* rightStrip,
                 unsigned char* leftStrip, unsigned char* rightCopy, unsigned char* leftCopy, int panoWidth,
                 int panoHeight, const qp::OverlapGeometry& geometry, QObject* parent = nullptr);

    int seamIndex() const { return seamIndex_; }
    // True when run() stopped on an exception (out of memory, OpenCV error).
    bool failed() const { return failed_.load(); }

    // Nearest (the default) warps with the classic arithmetic.
    void setResampling(qp::Resampling kind) { resampling = kind; }
    // Sharp warps: damp the flow where it found no true match (default on).
    void setFlowDamping(bool on) { flowDamping = on; }

protected:
    void run() override;

private:
    unsigned char* rightImage;
    unsigned char* leftImage;
    int panoWidth;
    int panoHeight;
    qp::OverlapGeometry geometry;
    int seamIndex_;
    unsigned char* rightStrip;
    unsigned char* leftStrip;
    unsigned char* rightCopy;
    unsigned char* leftCopy;
    std::atomic<bool> failed_{false};
    qp::Resampling resampling = qp::Resampling::Nearest;
    bool flowDamping = true;
};
