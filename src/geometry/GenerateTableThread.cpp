#include "geometry/GenerateTableThread.h"

#include "geometry/ProjectionTables.h"
#include "support/HLog.h"

#include <exception>

GenerateTableThread::GenerateTableThread(QString planeTablePath, QString sphereTablePath, QObject* parent)
    : QThread(parent), planeTablePath(std::move(planeTablePath)), sphereTablePath(std::move(sphereTablePath))
{
}

namespace {

// Writes one table; a failure is logged and the caller goes on with the next.
void writeOne(bool (*writer)(const QString&, QString*), const QString& path, const char* function)
{
    try {
        QString why;
        if (writer(path, &why))
            return;
        // The reason names the path ("cannot write PATH: No space left on device").
        QP_LOG_WARN("GenerateTableThread", function, "table file not written: %s; the tables will be computed "
                    "in memory for each stitch.", qPrintable(why));
    } catch (const std::exception& e) {
        QP_LOG_ERROR("GenerateTableThread", function, "cannot write table file %s: %s", qPrintable(path), e.what());
    } catch (...) {
        QP_LOG_ERROR("GenerateTableThread", function, "cannot write table file %s.", qPrintable(path));
    }
}

} // namespace

void GenerateTableThread::run()
{
    // A table that cannot be written is reported later by its reader.
    writeOne(&qp::writePlaneTable, planeTablePath, "GenerateTableThread::writePlaneTable");
    writeOne(&qp::writeSphereTable, sphereTablePath, "GenerateTableThread::writeSphereTable");
}
