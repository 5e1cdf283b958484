#include "io/NadirPatchFile.h"

#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <opencv2/imgproc.hpp>

namespace qp {

namespace {
struct Words {
    Q_DECLARE_TR_FUNCTIONS(NadirPatch)
};
constexpr int kMaxSide = 16384;
} // namespace

bool readNadirPatch(const QString& source, double sizeDegrees, NadirPatch* patch, QString* why)
{
    *patch = NadirPatch();
    patch->sizeDegrees = sizeDegrees;
    if (source.startsWith(QLatin1Char('#'))) {
        if (parseNadirColour(source.toStdString(), &patch->image))
            return true;
        *why = Words::tr("the nadir patch colour '%1' is not of the form #RRGGBB").arg(displayPath(source, 60));
        return false;
    }
    QImageReader reader(source);
    const QSize size = reader.size();
    if (size.width() > kMaxSide || size.height() > kMaxSide) {
        *why = Words::tr("the nadir patch %1 is larger than 16384 pixels on a side").arg(displayPath(source));
        return false;
    }
    const QImage image = reader.read().convertToFormat(QImage::Format_RGB888);
    if (image.isNull()) {
        *why = Words::tr("the nadir patch %1 cannot be read as an image").arg(displayPath(source));
        return false;
    }
    const cv::Mat rgb(image.height(), image.width(), CV_8UC3, const_cast<uchar*>(image.constBits()),
                      size_t(image.bytesPerLine()));
    cv::cvtColor(rgb, patch->image, cv::COLOR_RGB2BGR);
    return true;
}

} // namespace qp
