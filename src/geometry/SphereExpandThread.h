#pragma once

#include "geometry/Resample.h"
#include "support/Export.h"

#include <QString>
#include <QThread>
#include <atomic>

// Carries the blended sphere image back onto the panorama grid. No signals of
// its own; isDone() tells the controller whether the table was applied.
class QUADPANO_EXPORT SphereExpandThread : public QThread {
    Q_OBJECT
public:
    SphereExpandThread(const unsigned char* sphereResult, unsigned char* panorama, QString sphereTablePath,
                       QObject* parent = nullptr);

    bool isDone() const { return done.load(); }

    // Linear or Cubic: the sharp way back, computed without the table file;
    // Nearest (the default) applies the sphere table.
    void setResampling(qp::Resampling kind) { resampling = kind; }

protected:
    void run() override;

private:
    const unsigned char* sphereResult;
    unsigned char* panorama;
    QString sphereTablePath;
    std::atomic<bool> done{false};
    qp::Resampling resampling = qp::Resampling::Nearest;
};
