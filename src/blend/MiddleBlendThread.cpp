/*
 * Runs qp::middleBlend on a worker thread, then keeps the thread running until another stage sets
 * the tables-ready flag. The constructor copies the buffer pointers, not the buffers, so those
 * must stay valid until run() returns; a seams pointer set through setSeams before the start is
 * passed on. Any exception is caught, logged and recorded in failed_, and after a failure the wait
 * is skipped.
 */
#include "blend/MiddleBlendThread.h"

#include "blend/MiddleBlend.h"
#include "support/HLog.h"

#include <new>
#include <stdexcept>
#include <opencv2/core.hpp>

MiddleBlendThread::MiddleBlendThread(const std::atomic<bool>* tablesReady, int bandHeight,
                                     unsigned char* middleResult, unsigned char* middleImage[4],
                                     unsigned char* middleMask[4], unsigned char* expanded[4],
                                     QList<LensParameters> lensParams, QObject* parent)
    : QThread(parent), lensParams(std::move(lensParams)), middleResult(middleResult), bandHeight(bandHeight),
      tablesReady(tablesReady)
{
    for (int k = 0; k < 4; ++k) {
        this->expanded[k] = expanded[k];
        this->middleImage[k] = middleImage[k];
        this->middleMask[k] = middleMask[k];
    }
}

void MiddleBlendThread::run()
{
    try {
        if (lensParams.size() != 4)
            throw std::invalid_argument("four lens records are needed");
        const LensParameters lenses[4] = {lensParams[0], lensParams[1], lensParams[2], lensParams[3]};
        qp::middleBlend(expanded, lenses, bandHeight, middleImage, middleMask, middleResult, seams);
    } catch (const cv::Exception& e) {
        failed_ = true;
        QP_LOG_ERROR("MiddleBlendThread", "MiddleBlendThread::run", "%s", e.what());
    } catch (const std::bad_alloc&) {
        failed_ = true;
        QP_LOG_ERROR("MiddleBlendThread", "MiddleBlendThread::run", "memory not enough!");
    } catch (const std::exception& e) {
        failed_ = true;
        QP_LOG_ERROR("MiddleBlendThread", "MiddleBlendThread::run", "%s", e.what());
    } catch (...) { // nothing may leave a thread
        failed_ = true;
        QP_LOG_ERROR("MiddleBlendThread", "MiddleBlendThread::run", "band blend failed.");
    }
    // A null flag means no wait at all.
    if (failed_.load() || !tablesReady)
        return;

    // The next stage reads the projection tables; do not finish before they exist.
    while (!tablesReady->load()) {
        QP_LOG_INFO("MiddleBlendThread", "MiddleBlendThread::run", "wait.");
        // 20 slices of 50 ms make one second per "wait." log line, while readiness or an
        // interruption is noticed within one slice.
        for (int slice = 0; slice < 20; ++slice) {
            if (isInterruptionRequested() || tablesReady->load())
                break;
            QThread::msleep(50);
        }
        // An interruption ends the wait with the tables still missing.
        if (isInterruptionRequested())
            return;
    }
}
