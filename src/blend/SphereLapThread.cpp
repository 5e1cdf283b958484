/*
 * Runs qp::sphereLapDisc for one lens on its own thread and writes into the caller's topLevel and
 * levels. If an exception occurs, it logs the lens index, empties both outputs and sets failed_,
 * so the caller can check failed() after the thread ends.
 */
#include "blend/SphereLapThread.h"

#include "blend/SphereBlend.h"
#include "support/HLog.h"

#include <new>

SphereLapThread::SphereLapThread(const unsigned char* discImage, const unsigned char* discMask, cv::Mat* topLevel,
                                 std::vector<cv::Mat>* levels, int lensIndex, QObject* parent)
    : QThread(parent), discImage(discImage), discMask(discMask), topLevel(topLevel), levels(levels),
      lensIndex_(lensIndex)
{
}

void SphereLapThread::run()
{
    try {
        qp::sphereLapDisc(discImage, discMask, *topLevel, *levels);
        // Returning here on success means the cleanup below runs only after an exception.
        return;
    } catch (const cv::Exception& e) {
        QP_LOG_ERROR("SphereLapThread", "SphereLapThread::run", "lens %d: %s", lensIndex_, e.what());
    } catch (const std::bad_alloc&) {
        QP_LOG_ERROR("SphereLapThread", "SphereLapThread::run", "lens %d: memory not enough!", lensIndex_);
    } catch (...) { // nothing may leave a thread
        QP_LOG_ERROR("SphereLapThread", "SphereLapThread::run", "lens %d: pyramid failed.", lensIndex_);
    }
    // Leave nothing half-built for the collapse to pick up.
    levels->clear();
    *topLevel = cv::Mat();
    failed_ = true;
}
