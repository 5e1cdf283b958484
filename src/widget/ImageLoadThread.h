#pragma once

#include "support/Export.h"

#include <QString>
#include <QThread>

class QImage;

// Decodes one photo on its own thread and hands it over with SendImage; the
// receiver owns the image (null when the photo could not be decoded).
class QUADPANO_EXPORT ImageLoadThread : public QThread {
    Q_OBJECT
public:
    ImageLoadThread(int index, QString path);
    ~ImageLoadThread() override;

signals:
    void SendImage(int idx, QImage* img, ImageLoadThread* ilth);

protected:
    void run() override;

private:
    QString path;
    QImage* image = nullptr;
    int index = 0;
};
