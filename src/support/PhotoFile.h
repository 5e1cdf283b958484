#pragma once

#include "support/Export.h"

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

} // namespace qp
