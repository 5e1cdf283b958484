/*
 * Fills one lens's mapping table on a worker thread. The constructor copies the lens parameters
 * and stores the angles and the caller's table pointer; run fills every table row, picking the
 * classic or centred fill by the resampling kind, and mapCell projects single cells with the same
 * angles. Failures are logged with the lens index, so none escapes run.
 */
#include "geometry/ComputeThread.h"

#include "support/HLog.h"

#include <exception>

// The parameters are copied, but the table is only pointed to, so it must stay valid until the
// thread finishes.
ComputeThread::ComputeThread(int lensIndex, const LensParameters* params, int srcWidth, int srcHeight,
                             float* table, float pitchAngle, float rollAngle, float yawAngle, float fovScale,
                             float invSrcWidth, float invSrcHeight, QObject* parent)
    : QThread(parent), params(*params), tableWidth(qp::kTableWidth), tableHeight(qp::kTableHeight),
      pitchAngle(pitchAngle), rollAngle(rollAngle), yawAngle(yawAngle), fovScale(fovScale),
      srcWidth(srcWidth), srcHeight(srcHeight), lensIndex_(lensIndex), invSrcWidth(invSrcWidth),
      invSrcHeight(invSrcHeight), table(table)
{
}

qp::CellProjection ComputeThread::mapCell(float u, float v) const
{
    return qp::mapCell(params, qp::LensAngles{pitchAngle, rollAngle, yawAngle, fovScale}, invSrcWidth,
                       invSrcHeight, u, v);
}

void ComputeThread::run()
{
    if (!table)
        return;
    try {
        const qp::LensAngles angles{pitchAngle, rollAngle, yawAngle, fovScale};
        // Nearest fills the classic table using the inverse source sizes; Linear and Cubic fill
        // the centred table, which is not given them.
        if (resampling == qp::Resampling::Nearest)
            qp::fillLensTable(params, angles, invSrcWidth, invSrcHeight, table, 0, tableHeight);
        else
            qp::fillCentredLensTable(params, angles, table, 0, tableHeight);
    } catch (const std::exception& e) {
        // The error is only logged, and the table may be left partly filled.
        QP_LOG_ERROR("ComputeThread", "ComputeThread::run", "lens %d: %s", lensIndex_, e.what());
    } catch (...) {
        QP_LOG_ERROR("ComputeThread", "ComputeThread::run", "lens %d: unknown failure", lensIndex_);
    }
}
