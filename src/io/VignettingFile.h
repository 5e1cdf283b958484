#pragma once

#include "blend/Exposure.h"
#include "support/Export.h"

#include <QByteArray>
#include <QString>

// A camera's radial fall-off kept beside its calibration file: when present,
// the stitch uses these values instead of estimating them per shot. A small
// JSON file:
//   {"format": "quadpano-vignetting-1",
//    "lenses": [{"k1": -0.3, "k2": 0, "k3": 0}, ... four lenses]}
// with V(r) = 1 + k1 r^2 + k2 r^4 + k3 r^6, r the distance from the fisheye
// circle's centre over its radius.
namespace qp {

// The sidecar of a calibration file: "rig.pts" -> "rig.vignetting.json" in the same folder.
QUADPANO_EXPORT QString vignettingSidecarPath(const QString& calibrationPath);

// Reads a sidecar; false with a one-line reason when it is not a regular
// file, is not such JSON, or holds a fall-off no lens has.
QUADPANO_EXPORT bool readVignettingFile(const QString& path, Vignetting out[4], QString* why);

// The same from the file's bytes; `name` names it in the reason. Unknown
// keys and lenses that are not objects are refused.
QUADPANO_EXPORT bool parseVignetting(const QByteArray& bytes, const QString& name, Vignetting out[4], QString* why);

// Writes one atomically.
QUADPANO_EXPORT bool writeVignettingFile(const QString& path, const Vignetting lenses[4], QString* why);

} // namespace qp
