#pragma once

#include "support/Export.h"

namespace qp {

// Brings a saturation increment into [-1, 0.999]: at 1 or more grey pixels
// would divide by zero, below -1 channels would leave [0, 255]. `clamped`
// (optional) tells whether the value had to change.
QUADPANO_EXPORT float clampSaturationIncrement(float increment, bool* clamped = nullptr);

// Changes the HSL saturation of width x height pixels of 4 bytes (B, G, R, x;
// rows back to back) in place, keeping each pixel's lightness: channels move
// away from (increment > 0) or towards (increment <= 0) the grey level.
// Byte 3 is not touched. The increment is clamped first.
QUADPANO_EXPORT void adjustSaturation(unsigned char* pixels, int width, int height, float increment);

} // namespace qp
