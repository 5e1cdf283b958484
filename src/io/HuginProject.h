#pragma once

#include "support/Export.h"
#include "io/CalibrationFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Hugin projects (.pto) to and from our calibration. Each lens is a Hugin
// circular fisheye (f2): an equidistant fisheye whose radial polynomial
// applies in units of half the photo's shorter side. Our lens model is the
// same equidistant fisheye with the polynomial in units of the field of view,
// so the two convert exactly:
//
//   ours:  rho = R * P(t),  t = theta / (fov / 2),  P(t) = A t^4 + B t^3 + C t^2 + (1 - A - B - C) t
//   Hugin: rho = N * r * (a r^3 + b r^2 + c r + 1 - a - b - c),  r = f theta / N,
//          f = W / v (v in radians), N = min(W, H) / 2
//
// With t = mu r both agree for every theta exactly when P(mu) = N / R and
// a = A mu^4 R / N, b = B mu^3 R / N, c = C mu^2 R / N, v = mu fov W / (2 N).
// The circle centre is Hugin's d, e from the photo centre W/2, H/2 (Hugin puts
// pixel i's centre at i + 0.5 from the edge, as our truncating lookup does, so
// there is no half-pixel term); the crop box is Hugin's S; yaw, pitch and roll
// have the same senses in both.
namespace qp {

struct PtoExportOptions {
    int photoWidth = 0;  // 0: the calibration size of lens 0
    int photoHeight = 0;
    int panoWidth = kPanoWidth;
    int panoHeight = kPanoHeight;
    QStringList photos;  // the four photo names written into the project; empty: lens0.jpg ... lens3.jpg
};

// The project for four lenses; empty with `why` set when a lens cannot be
// expressed exactly (a radial polynomial that turns back inside the circle)
// or an option is unusable.
QUADPANO_EXPORT QByteArray calibrationToPto(const CalibrationData& data, const PtoExportOptions& options,
                                            QString* why = nullptr);

// Reads the four image lines of a project. Refuses (false, `why` in one
// sentence) anything but four circular fisheye images with every lens field
// (w h v a b c d e y p r S), values that cannot be expressed (shear,
// translation, a polynomial that turns back inside the crop circle) and
// records the calibration reader would refuse.
QUADPANO_EXPORT bool calibrationFromPto(const QByteArray& project, CalibrationData& out, QString* why = nullptr);

} // namespace qp
