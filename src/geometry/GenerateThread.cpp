/*
 * Expands one lens's photo onto the panorama on a worker thread. run() brings the photo to a
 * 32-bit layout, then uses either the classic table expand (Nearest, or no photo) or the sharp
 * expand over all panorama rows with the coverage from setResampling, and records success; every
 * failure is logged inside the thread.
 */
#include "geometry/GenerateThread.h"

#include "geometry/Expand.h"
#include "support/HLog.h"

#include <exception>

GenerateThread::GenerateThread(int lensIndex, QImage* image, float* table, unsigned char* expanded,
                               unsigned char* mask, QObject* parent)
    : QThread(parent), table(table), image(image), lensIndex_(lensIndex), expanded(expanded), mask(mask)
{
}

QImage GenerateThread::expandableImage(const QImage& image)
{
    if (image.isNull())
        return QImage();
    const QImage::Format format = image.format();
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32)
        return image; // shared, not copied
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

void GenerateThread::run()
{
    // Without all three buffers nothing is written and succeeded stays false.
    if (!table || !expanded || !mask)
        return;
    try {
        // A const view so that reading the pixels never detaches the caller's image.
        const QImage photo = image ? expandableImage(*image) : QImage();
        if (photo.isNull())
            QP_LOG_ERROR("GenerateThread", "GenerateThread::run", "lens %d: photo missing or not convertible.",
                         lensIndex_);
        // A null photo still takes the classic expand, whose 0 x 0 source leaves both outputs all
        // unseen.
        if (resampling == qp::Resampling::Nearest || photo.isNull()) {
            qp::expandPhoto(table, photo.constBits(), photo.width(), photo.height(), photo.bytesPerLine(), expanded,
                            mask);
        } else {
            // Wraps the image's bytes without copying, stepping by bytesPerLine; `photo` must
            // outlive the expand.
            const cv::Mat pixels(photo.height(), photo.width(), CV_8UC4, const_cast<uchar*>(photo.constBits()),
                                 static_cast<size_t>(photo.bytesPerLine()));
            qp::expandPhotoSharpRows(table, pixels, coverage, resampling, expanded, mask, 0, qp::kPanoHeight);
        }
        // Set only after a complete expand; an exception leaves it false.
        succeeded_ = !photo.isNull();
    } catch (const std::exception& e) {
        QP_LOG_ERROR("GenerateThread", "GenerateThread::run", "lens %d: %s", lensIndex_, e.what());
    } catch (...) {
        QP_LOG_ERROR("GenerateThread", "GenerateThread::run", "lens %d: unknown failure", lensIndex_);
    }
}
