#pragma once

#include "support/Export.h"

#include <QString>
#include <QThread>

class QImage;
class QIODevice;

// Decodes one photo on its own thread and hands it over with SendImage; the
// receiver owns the image (null when the photo could not be decoded).
class QUADPANO_EXPORT ImageLoadThread : public QThread {
    Q_OBJECT
public:
    ImageLoadThread(int index, QString path);
    ~ImageLoadThread() override;

    // The decoding itself: only a regular file, its header size within the
    // pixel limit (qp::kMaxPhotoPixels) before any decoding, no missing data
    // (a truncated file is refused). Null with the reason in `why` otherwise.
    static QImage* load(const QString& path, QString* why);
    // The same from an open device (`path` only names it in messages), with
    // its own pixel limit.
    static QImage* load(QIODevice* device, const QString& path, QString* why, qint64 maxPixels);

signals:
    void SendImage(int idx, QImage* img, ImageLoadThread* ilth);
    // Why photo idx could not be loaded; sent just before its SendImage(null).
    void LoadFailed(int idx, QString why, ImageLoadThread* ilth);

protected:
    void run() override;

private:
    QString path;
    QImage* image = nullptr;
    int index = 0;
};
