#pragma once

#include "support/Export.h"

#include <QString>
#include <QThread>

// Writes the two projection table files unless they already exist at full size.
class QUADPANO_EXPORT GenerateTableThread : public QThread {
    Q_OBJECT
public:
    GenerateTableThread(QString planeTablePath, QString sphereTablePath, QObject* parent = nullptr);

protected:
    void run() override;

private:
    QString planeTablePath;
    QString sphereTablePath;
};
