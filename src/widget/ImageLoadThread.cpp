#include "widget/ImageLoadThread.h"

#include "support/PhotoFile.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <exception>
#include <new>

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(ImageLoader)
};
} // namespace

ImageLoadThread::ImageLoadThread(int index, QString path)
    : QThread(nullptr), path(std::move(path)), index(index)
{
}

ImageLoadThread::~ImageLoadThread()
{
    wait();
}

namespace {
// The decoded photo as a 32-bit QImage that owns the mat's pixels (no copy).
QImage* toImage(const cv::Mat& bgra)
{
    if (bgra.empty())
        return nullptr;
    cv::Mat* owned = new cv::Mat(bgra);
    return new QImage(owned->data, owned->cols, owned->rows, static_cast<int>(owned->step[0]), QImage::Format_RGB32,
                      [](void* mat) { delete static_cast<cv::Mat*>(mat); }, owned);
}
} // namespace

QImage* ImageLoadThread::load(const QString& path, QString* why)
{
    return toImage(qp::readPhoto(path, why));
}

QImage* ImageLoadThread::load(QIODevice* device, const QString& path, QString* why, qint64 maxPixels)
{
    const QByteArray bytes = device->read(qp::kMaxPhotoFileBytes);
    return toImage(qp::readPhoto(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size()), path, why, maxPixels));
}

void ImageLoadThread::run()
{
    image = nullptr;
    QString why;
    try {
        image = load(path, &why);
    } catch (const std::bad_alloc&) {
        image = nullptr;
        why = Words::tr("not enough memory to decode %1").arg(qp::displayPath(path));
    } catch (const std::exception& e) {
        image = nullptr;
        why = Words::tr("%1 cannot be decoded: %2").arg(qp::displayPath(path), QString::fromLocal8Bit(e.what()));
    }
    // The reason travels first, on the same queued path, so it arrives before the photo.
    if (!image)
        emit LoadFailed(index, why, this);
    // Ownership passes to the receiver with the signal.
    QImage* handed = image;
    image = nullptr;
    emit SendImage(index, handed, this);
}
