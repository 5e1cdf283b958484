#pragma once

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

protected:
    void run() override;

private:
    const unsigned char* sphereResult;
    unsigned char* panorama;
    QString sphereTablePath;
    std::atomic<bool> done{false};
};
