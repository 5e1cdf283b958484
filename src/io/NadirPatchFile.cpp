/*
 * Loads a nadir patch either as a solid colour, when the source starts with '#', or as a decoded
 * photo reduced from BGRA to three-channel BGR. The patch is reset and given its angular size
 * before either path, so a refusal leaves a default patch that still carries sizeDegrees.
 */
#include "io/NadirPatchFile.h"

#include "support/PhotoFile.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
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
    // The whole source string, '#' included, goes to parseNadirColour.
    if (source.startsWith(QLatin1Char('#'))) {
        if (parseNadirColour(source.toStdString(), &patch->image))
            return true;
        *why = Words::tr("the nadir patch colour '%1' is not of the form #RRGGBB").arg(displayPath(source, 60));
        return false;
    }
    // Any photo we can decode, its header size checked before the pixels.
    QString decodeWhy;
    const cv::Mat bgra = readPhoto(source, &decodeWhy);
    if (bgra.empty()) {
        *why = Words::tr("the nadir patch %1 cannot be read as an image").arg(displayPath(source));
        return false;
    }
    // The side bound is tested on the decoded image, and the message's 16384 matches kMaxSide.
    if (bgra.cols > kMaxSide || bgra.rows > kMaxSide) {
        *why = Words::tr("the nadir patch %1 is larger than 16384 pixels on a side").arg(displayPath(source));
        return false;
    }
    // Drops the alpha channel.
    cv::cvtColor(bgra, patch->image, cv::COLOR_BGRA2BGR);
    return true;
}

} // namespace qp
