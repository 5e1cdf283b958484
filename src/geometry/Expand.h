#pragma once

#include "support/Export.h"

namespace qp {

// Remaps one lens's photo onto the 8000 x 4000 panorama grid through its
// 4000 x 2000 mapping table (bilinearly upsampled). `photo` holds 32-bit
// pixels (blue, green, red, alpha) of photoWidth x photoHeight with
// bytesPerLine bytes per row; it is never read outside. Pixels the lens does
// not see are 0 in `expanded` and `mask`; seen pixels carry the source pixel
// and 255 in all four mask bytes. Both outputs are 8000 x 4000 x 4 bytes.
QUADPANO_EXPORT void expandPhoto(const float* table, const unsigned char* photo, int photoWidth,
                                 int photoHeight, int bytesPerLine, unsigned char* expanded,
                                 unsigned char* mask);

// The same for panorama rows [rowBegin, rowEnd) only (every byte of those rows written).
QUADPANO_EXPORT void expandPhotoRows(const float* table, const unsigned char* photo, int photoWidth,
                                     int photoHeight, int bytesPerLine, unsigned char* expanded,
                                     unsigned char* mask, int rowBegin, int rowEnd);

} // namespace qp
