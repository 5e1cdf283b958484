#include "geometry/SphereExpandThread.h"

SphereExpandThread::SphereExpandThread(const unsigned char* sphereResult, unsigned char* panorama,
                                       QString sphereTablePath, QObject* parent)
    : QThread(parent), sphereResult(sphereResult), panorama(panorama), sphereTablePath(std::move(sphereTablePath))
{
}

void SphereExpandThread::run() {}
