/*
 * Runs the alignment of one overlap on a worker thread. The constructors store the caller's image,
 * strip and copy buffers and the overlap geometry. run() passes them to qp::alignOverlap, together
 * with the resampling and flow-damping settings, so those setters only take effect when called
 * before start(). Every exception is caught and logged with the seam index, and it sets failed_,
 * which the controller reads after QThread::finished.
 */
#include "blend/ModifyThread.h"

#include "blend/Modify.h"
#include "support/HLog.h"

#include <new>
#include <opencv2/core.hpp>

namespace {
// Fills in only the seam's own four numbers, so any neighbouring-overlap fields of OverlapGeometry
// keep whatever the type defaults them to.
qp::OverlapGeometry plainGeometry(int seamWidth, int seamStart, int firstRunWidth, int secondRunWidth)
{
    qp::OverlapGeometry g;
    g.seamWidth = seamWidth;
    g.seamStart = seamStart;
    g.firstRunWidth = firstRunWidth;
    g.secondRunWidth = secondRunWidth;
    return g;
}
} // namespace

ModifyThread::ModifyThread(int seamIndex, unsigned char* rightImage, unsigned char* leftImage,
                           unsigned char* rightStrip, unsigned char* leftStrip, unsigned char* rightCopy,
                           unsigned char* leftCopy, int panoWidth, int panoHeight, int seamWidth, int seamStart,
                           int firstRunWidth, int secondRunWidth, QObject* parent)
    : ModifyThread(seamIndex, rightImage, leftImage, rightStrip, leftStrip, rightCopy, leftCopy, panoWidth,
                   panoHeight, plainGeometry(seamWidth, seamStart, firstRunWidth, secondRunWidth), parent)
{
}

ModifyThread::ModifyThread(int seamIndex, unsigned char* rightImage, unsigned char* leftImage,
                           unsigned char* rightStrip, unsigned char* leftStrip, unsigned char* rightCopy,
                           unsigned char* leftCopy, int panoWidth, int panoHeight,
                           const qp::OverlapGeometry& geometry, QObject* parent)
    : QThread(parent), rightImage(rightImage), leftImage(leftImage), panoWidth(panoWidth), panoHeight(panoHeight),
      geometry(geometry), seamIndex_(seamIndex), rightStrip(rightStrip), leftStrip(leftStrip), rightCopy(rightCopy),
      leftCopy(leftCopy)
{
}

void ModifyThread::run()
{
    try {
        // failed_ is only ever set in the handlers below, so a run that returns normally leaves it
        // false.
        qp::alignOverlap(rightImage, leftImage, panoWidth, panoHeight, geometry, rightStrip, leftStrip, rightCopy,
                         leftCopy, resampling, flowDamping);
    } catch (const cv::Exception& e) {
        failed_ = true;
        QP_LOG_ERROR("ModifyThread", "ModifyThread::run", "seam %d: %s", seamIndex_, e.what());
    } catch (const std::bad_alloc&) {
        failed_ = true;
        QP_LOG_ERROR("ModifyThread", "ModifyThread::run", "seam %d: memory not enough!", seamIndex_);
    } catch (...) { // nothing may leave a thread
        failed_ = true;
        QP_LOG_ERROR("ModifyThread", "ModifyThread::run", "seam %d: alignment failed.", seamIndex_);
    }
}
