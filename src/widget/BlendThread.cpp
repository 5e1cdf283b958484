/*
 * Runs one stitch job on its own thread. run() checks for four lens records and four decoded RGB32
 * photos, wraps each photo's pixels without copying, gives the records and sizes to a possibly
 * shared qp::Stitcher, and stitches with a control that holds the cancel flag, the tables gate and
 * a progress callback. Progress values are posted to the creating thread in order, followed by
 * task_finished or by task_failed through the local fail lambda. The destructor cancels and wakes
 * the gate before waiting.
 */
#include "widget/BlendThread.h"

#include "support/HLog.h"
#include "support/PathText.h"

#include <QCoreApplication>
#include <QImage>
#include <array>
#include <exception>
#include <memory>
#include <numeric>
#include <utility>

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(BlendThread)
};

const char* const kFile = "BlendThread";
} // namespace

BlendThread::BlendThread(QList<QImage*>& images, QList<LensParameters>& lensParams, const qp::StitchOptions& options,
                         QString outputPath, QString firstSourcePath, QObject* parent)
    : BlendJobSignals(parent), images(images), lensParams(lensParams), outputPath(std::move(outputPath)),
      firstSourcePath(std::move(firstSourcePath)), options(options)
{
}

BlendThread::~BlendThread()
{
    cancel = true;
    // The wake is needed: a stitch blocked on the gate would never reach its cancel check, and
    // wait() would not return.
    if (tablesReady)
        tablesReady->wake(); // the stitch may be waiting for the table files
    wait();
    // After step 1 the list is already empty, so adopted photos are never deleted twice.
    if (ownsImages)
        qDeleteAll(images);
}

void BlendThread::run()
{
    // Everything below runs on the job's own thread; what the creating
    // thread must see is queued to it, in order.
    auto fail = [this](qp::StitchStatus status, const QString& message) {
        // OutputFailed maps to the output code; every other status, exceptions included, maps to
        // the stitch code.
        emit task_failed(status == qp::StitchStatus::OutputFailed ? kOutputFailedCode : kStitchFailedCode, message);
    };
    try {
        QP_LOG_INFO(kFile, "BlendThread::run", "Begin blend process.");
        steps.clear();
        if (lensParams.size() != 4) {
            fail(qp::StitchStatus::StitchFailed, Words::tr("the job needs four lens records"));
            return;
        }
        std::array<cv::Mat, 4> photos;
        for (int i = 0; i < 4; ++i) {
            const QImage* image = images.value(i);
            if (!image || image->isNull() || image->format() != QImage::Format_RGB32) {
                QP_LOG_ERROR(kFile, "BlendThread::run", "source images missing.");
                fail(qp::StitchStatus::StitchFailed, Words::tr("the job needs four decoded photos"));
                return;
            }
            // The Mat shares the QImage's buffer; bytesPerLine is the stride, so a padded row (for
            // example 4608 × 4 = 18432 bytes plus padding) is still read correctly.
            photos[i] = cv::Mat(image->height(), image->width(), CV_8UC4, const_cast<uchar*>(image->constBits()),
                                size_t(image->bytesPerLine()));
        }
        // The records are taken as they are: the widget has fitted their
        // circle boxes to these photos already.
        std::array<LensParameters, 4> lenses;
        std::array<CalibrationSize, 4> sizes;
        for (int i = 0; i < 4; ++i) {
            lenses[i] = lensParams[i];
            // All four sizes come from photo 0; the widget has already refused photos of differing
            // sizes.
            sizes[i] = CalibrationSize{photos[0].cols, photos[0].rows};
        }
        // A reused core is not rebuilt; the next two calls load this job's records and options
        // into it.
        if (!stitcher)
            stitcher = std::make_shared<qp::Stitcher>(lenses, sizes, options);
        stitcher->setCalibration(lenses, sizes);
        stitcher->setOptions(options);

        qp::StitchControl control;
        control.cancel = &cancel;
        control.tablesReady = tablesReady;
        control.progress = [this](const qp::StitchProgress& p) {
            steps.push_back(p.stepMs);
            // From step 1 on, the stitch no longer reads the photos, so the Mats over them may go
            // stale.
            if (p.step == 1 && ownsImages) {
                // The photos are expanded: their memory goes now.
                qDeleteAll(images);
                images.clear();
            }
            if (progressHandler) {
                // The handler is copied so that the queued call never reads the member from
                // another thread.
                const std::function<void(int)> handler = progressHandler;
                const int percent = p.percent;
                QMetaObject::invokeMethod(this, [handler, percent] { handler(percent); }, Qt::QueuedConnection);
            }
        };
        const qp::StitchResult result =
            stitcher->stitch(photos, qp::toPath(outputPath), qp::toPath(firstSourcePath), control);
        // The estimate is kept even when the stitch fails.
        exposure = result.exposure;
        if (!result.ok()) {
            fail(result.status, qp::fromUtf8(result.message));
            return;
        }
        QP_LOG_INFO(kFile, "BlendThread::run", "total blend task cost %d ms.",
                    int(std::accumulate(steps.begin(), steps.end(), 0)));
        emit task_finished();
    } catch (const std::exception& e) {
        QP_LOG_ERROR(kFile, "BlendThread::run", "stage failed: %s", e.what());
        fail(qp::StitchStatus::StitchFailed, Words::tr("the stitch failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        fail(qp::StitchStatus::StitchFailed, Words::tr("the stitch failed"));
    }
}
