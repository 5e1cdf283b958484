#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

#include <QString>

class QImage;
class QIODevice;

namespace qp {

// Decodes one photo: only a regular file, its header size within the pixel
// limit (kMaxPhotoPixels) before any decoding, no missing data (a truncated
// file is refused), converted to 32-bit RGB (alpha 255). Null with the
// reason in `why` otherwise; the caller owns the image.
QUADPANO_EXPORT QImage* loadPhoto(const QString& path, QString* why);
// The same from an open device (`path` only names it in messages), with its
// own pixel limit.
QUADPANO_EXPORT QImage* loadPhoto(QIODevice* device, const QString& path, QString* why, qint64 maxPixels);

// The smallest photo side a stitch takes: below it a lens's circle holds too
// few pixels to fill its quarter of the 8000 x 4000 panorama with anything
// but blur.
constexpr int kMinPhotoSide = 32;
// Photos may be a scaled copy of the ones a lens was calibrated on, down to
// this fraction of their width (the circle box scales with them).
constexpr int kMaxPhotoReduction = 8;

// Why photos of width x height cannot be stitched with a lens calibrated on
// `calibrated` photos (empty when they can): smaller than kMinPhotoSide, of
// another shape than the calibration's (the circle box would be wrong; one
// pixel of rounding allowed), or scaled below 1 / kMaxPhotoReduction. A
// calibration size of 0 (unknown) checks the size only.
QUADPANO_EXPORT QString photoSizeProblem(const CalibrationSize& calibrated, int width, int height);

} // namespace qp
