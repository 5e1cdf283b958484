// The photo loading path: the header's size and the pixel limit, then the
// decoding of small pictures with the check for missing data. The limit is
// lowered so that each input decodes quickly.
#include "widget/ImageLoadThread.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv); // image plugins are found through it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString why;
    QImage* image = ImageLoadThread::load(&buffer, QStringLiteral("fuzz.jpg"), &why, 512 * 512);
    if (image) {
        if (image->isNull() || image->format() != QImage::Format_RGB32 ||
            static_cast<qint64>(image->width()) * image->height() > 512 * 512)
            __builtin_trap();
        delete image;
    } else if (why.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
