/*
 * Runs the carry-back of the blended sphere image onto the panorama on its own thread. Nearest
 * resampling streams the sphere table file, and any other kind samples the discs directly. An
 * exception is logged and leaves done unchanged.
 */
#include "geometry/SphereExpandThread.h"

#include "geometry/SphereConversion.h"
#include "support/HLog.h"

#include <exception>

SphereExpandThread::SphereExpandThread(const unsigned char* sphereResult, unsigned char* panorama,
                                       QString sphereTablePath, QObject* parent)
    : QThread(parent), sphereResult(sphereResult), panorama(panorama), sphereTablePath(std::move(sphereTablePath))
{
}

void SphereExpandThread::run()
{
    if (!sphereResult || !panorama)
        return;
    try {
        if (resampling == qp::Resampling::Nearest) {
            done = qp::sphereExpand(sphereTablePath, sphereResult, panorama);
        } else {
            // The default poleRows of half the height makes the two caps together cover every
            // panorama row.
            qp::sphereToPlaneSharp(sphereResult, resampling, panorama);
            done = true;
        }
    } catch (const std::exception& e) {
        QP_LOG_ERROR("SphereExpandThread", "SphereExpandThread::run", "%s", e.what());
    } catch (...) {
        QP_LOG_ERROR("SphereExpandThread", "SphereExpandThread::run", "unknown failure");
    }
}
