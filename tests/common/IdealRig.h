#pragma once

#include "io/CalibrationFile.h"

namespace qptest {

// A calibration of four ideal 200-degree lenses 90 degrees apart, each
// fisheye circle the photo's height, centred, for photos of the given size.
qp::CalibrationData idealCalibration(int photoWidth, int photoHeight);

} // namespace qptest
