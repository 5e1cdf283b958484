#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

#include <QString>
#include <opencv2/core.hpp>

#include <cstddef>

namespace qp {

// Decodes one photo, a JPEG, PNG or TIFF of 8 or 16 bits per channel (16
// rounded to 8), grey, palette or colour: only a regular file, its header size
// within the pixel limit (kMaxPhotoPixels) before any decoding, no missing
// data (a truncated file is refused). The result is 8-bit B, G, R, A with
// alpha 255 (CV_8UC4), the layout the expand step reads. Empty with the
// reason in `why` otherwise. A JPEG decodes to the same pixels as Qt's reader
// gives, so stitches made before and after agree.
QUADPANO_EXPORT cv::Mat readPhoto(const QString& path, QString* why);
// The same from the encoded bytes in memory (`path` only names it in
// messages), with its own pixel limit.
QUADPANO_EXPORT cv::Mat readPhoto(const unsigned char* bytes, std::size_t size, const QString& path, QString* why,
                                  qint64 maxPixels);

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
