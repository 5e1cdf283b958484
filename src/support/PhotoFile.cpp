#include "support/PhotoFile.h"

#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(ImageLoader)
};

// Qt's image readers report damage (a truncated JPEG, for one) only as a
// warning and still return a picture. While a loader decodes, the warnings
// of its thread are kept for it instead of going to the console; every
// other message goes on to the handler that was there before.
thread_local QStringList* capturedWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (capturedWarnings && type == QtWarningMsg) {
        capturedWarnings->append(message);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

void installCapture()
{
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(captureHandler); });
}

// Warnings that mean pixels are missing, not merely an oddity of the file.
bool meansMissingData(const QString& warning)
{
    static const char* const kDamage[] = {"premature end", "truncated", "libpng error", "read error",
                                          "corrupt jpeg data: premature", "unexpected end"};
    const QString lower = warning.toLower();
    for (const char* word : kDamage)
        if (lower.contains(QLatin1String(word)))
            return true;
    return false;
}

} // namespace

namespace qp {

QImage* loadPhoto(const QString& path, QString* why)
{
    installCapture();
    qint64 bytes = 0;
    const int fd = qp::openRegularFile(path, &bytes, why);
    if (fd < 0)
        return nullptr;
    // Never read through a file no photo could be (a 100 GB sparse file).
    if (bytes > kMaxPhotoFileBytes) {
        ::close(fd);
        *why = Words::tr("%1 is %2 bytes, more than any photo (at most %3 bytes)")
                   .arg(displayPath(path))
                   .arg(bytes)
                   .arg(kMaxPhotoFileBytes);
        return nullptr;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *why = Words::tr("cannot open %1: %2").arg(displayPath(path), file.errorString());
        return nullptr;
    }
    return loadPhoto(&file, path, why, kMaxPhotoPixels);
}

QImage* loadPhoto(QIODevice* device, const QString& path, QString* why, qint64 maxPixels)
{
    installCapture();
    QImageReader reader(device);
    // The header's size first: a photo claiming a huge size is refused
    // before any pixel memory is taken.
    const QSize size = reader.size();
    if (!size.isValid()) {
        *why = Words::tr("%1 is not a photo that can be decoded (%2)")
                   .arg(displayPath(path), reader.errorString());
        return nullptr;
    }
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    if (size.width() > kMaxPhotoSide || size.height() > kMaxPhotoSide || pixels > maxPixels) {
        *why = Words::tr("%1 claims %2 x %3 pixels, more than the limit of %4 megapixels (sides up to %5)")
                   .arg(displayPath(path))
                   .arg(size.width())
                   .arg(size.height())
                   .arg(maxPixels / 1000000)
                   .arg(kMaxPhotoSide);
        return nullptr;
    }
    QStringList warnings;
    // Cleared however the decode ends (an exception included).
    struct Capture {
        explicit Capture(QStringList* list) { capturedWarnings = list; }
        ~Capture() { capturedWarnings = nullptr; }
    } capture(&warnings);
    QImage* image = new QImage();
    const bool ok = reader.read(image);
    if (!ok || image->isNull()) {
        delete image;
        *why = Words::tr("%1 cannot be decoded (%2)").arg(displayPath(path), reader.errorString());
        return nullptr;
    }
    for (const QString& warning : warnings) {
        if (meansMissingData(warning)) {
            delete image;
            *why = Words::tr("%1 is damaged or truncated (%2)").arg(displayPath(path), warning.trimmed());
            return nullptr;
        }
    }
    // The expand step reads 32-bit pixels; a JPEG already decodes to RGB32.
    if (image->format() != QImage::Format_RGB32)
        *image = image->convertToFormat(QImage::Format_RGB32);
    if (image->isNull()) {
        delete image;
        *why = Words::tr("not enough memory for %1").arg(displayPath(path));
        return nullptr;
    }
    return image;
}

QString photoSizeProblem(const CalibrationSize& calibrated, int width, int height)
{
    if (width < kMinPhotoSide || height < kMinPhotoSide)
        return Words::tr("the photos are %1 x %2 pixels; a stitch needs at least %3 on each side")
            .arg(width)
            .arg(height)
            .arg(kMinPhotoSide);
    const qint64 cw = calibrated.width, ch = calibrated.height;
    if (cw <= 0 || ch <= 0)
        return QString();
    // Same shape: W / H = cw / ch within one pixel of rounding on either side.
    const qint64 skew = std::llabs(qint64(width) * ch - qint64(height) * cw);
    if (skew > cw + ch)
        return Words::tr("the photos are %1 x %2 pixels, but the lenses were calibrated on %3 x %4 photos: a stitch "
                         "takes photos of that shape (the same photos, or scaled)")
            .arg(width)
            .arg(height)
            .arg(cw)
            .arg(ch);
    if (qint64(width) * kMaxPhotoReduction < cw)
        return Words::tr("the photos are %1 x %2 pixels, less than 1/%5 of the %3 x %4 the lenses were calibrated on")
            .arg(width)
            .arg(height)
            .arg(cw)
            .arg(ch)
            .arg(kMaxPhotoReduction);
    return QString();
}

} // namespace qp
