#include "geometry/GenerateTableThread.h"

GenerateTableThread::GenerateTableThread(QString planeTablePath, QString sphereTablePath, QObject* parent)
    : QThread(parent), planeTablePath(std::move(planeTablePath)), sphereTablePath(std::move(sphereTablePath))
{
}

void GenerateTableThread::run() {}
