/*
 * Builds the plane and sphere projection table files off the calling thread by running
 * qp::writeTableFiles on the two paths given at construction.
 */
#include "widget/GenerateTableThread.h"

#include "geometry/ProjectionTables.h"

GenerateTableThread::GenerateTableThread(QString planeTablePath, QString sphereTablePath, QObject* parent)
    : QThread(parent), planeTablePath(std::move(planeTablePath)), sphereTablePath(std::move(sphereTablePath))
{
}

void GenerateTableThread::run()
{
    qp::writeTableFiles(planeTablePath, sphereTablePath);
}
