#include "widget/ImageLoadThread.h"

#include <QImage>
#include <new>

ImageLoadThread::ImageLoadThread(int index, QString path)
    : QThread(nullptr), path(std::move(path)), index(index)
{
}

ImageLoadThread::~ImageLoadThread()
{
    wait();
}

void ImageLoadThread::run()
{
    image = nullptr;
    try {
        QImage* loaded = new QImage();
        if (loaded->load(path)) {
            // The expand step reads 32-bit pixels; a JPEG already decodes to RGB32.
            if (loaded->format() != QImage::Format_RGB32)
                *loaded = loaded->convertToFormat(QImage::Format_RGB32);
        }
        if (loaded->isNull()) {
            delete loaded;
            loaded = nullptr;
        }
        image = loaded;
    } catch (const std::bad_alloc&) {
        image = nullptr;
    }
    // Ownership passes to the receiver with the signal.
    QImage* handed = image;
    image = nullptr;
    emit SendImage(index, handed, this);
}
