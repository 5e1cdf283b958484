#pragma once

#include "support/Export.h"

#include <QByteArray>
#include <QString>

namespace qp {

// Encodes 4-byte pixels (blue, green, red, x) as a baseline JPEG with every
// colour channel at full resolution (4:4:4): the usual 4:2:0 halves the
// colour resolution in both directions, which a sharp panorama shows on
// every coloured edge. False, with the reason in `why`, when libjpeg fails.
QUADPANO_EXPORT bool encodeJpegFullChroma(const unsigned char* pixels, int width, int height, int bytesPerLine,
                                          int quality, QByteArray* encoded, QString* why);

} // namespace qp
