#pragma once

#include "finish/NadirPatch.h"
#include "support/Export.h"

#include <QString>

namespace qp {

// Reads a nadir patch as the hosts take it: an image file, or a colour
// "#RRGGBB", laid sizeDegrees across. False with the reason in words when
// the colour is malformed or the file is missing, not an image or larger than
// 16384 pixels on a side.
QUADPANO_EXPORT bool readNadirPatch(const QString& source, double sizeDegrees, NadirPatch* patch, QString* why);

} // namespace qp
