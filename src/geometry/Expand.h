#pragma once

#include "geometry/LensModel.h"
#include "geometry/Resample.h"
#include "support/Export.h"

#include <opencv2/core.hpp>

namespace qp {

// Remaps one lens's photo onto the 8000 x 4000 panorama grid through its
// 4000 x 2000 mapping table (bilinearly upsampled). `photo` holds 32-bit
// pixels (blue, green, red, alpha) of photoWidth x photoHeight with
// bytesPerLine bytes per row; it is never read outside. Pixels the lens does
// not see are 0 in `expanded` and `mask`; seen pixels carry the source pixel
// and 255 in all four mask bytes. Both outputs are 8000 x 4000 x 4 bytes;
// `mask` may be null (the expanded alpha then tells what the lens saw, for a
// photo whose alpha is 255).
QUADPANO_EXPORT void expandPhoto(const float* table, const unsigned char* photo, int photoWidth,
                                 int photoHeight, int bytesPerLine, unsigned char* expanded,
                                 unsigned char* mask);

// The same for panorama rows [rowBegin, rowEnd) only (every byte of those rows written).
QUADPANO_EXPORT void expandPhotoRows(const float* table, const unsigned char* photo, int photoWidth,
                                     int photoHeight, int bytesPerLine, unsigned char* expanded,
                                     unsigned char* mask, int rowBegin, int rowEnd);

// The sharp expand of panorama rows [rowBegin, rowEnd): each pixel's centre
// is looked up in the centred lens table (fillCentredLensTable, bilinear
// between cells, longitude wrapping round), and the photo (8-bit, 4
// channels) is sampled there once with `kernel`. Pixels the lens does not see
// (PhotoCoverage) are 0 in `expanded` and `mask`; seen ones carry the sample
// (alpha 255) and 255 in all four mask bytes; `mask` may be null.
QUADPANO_EXPORT void expandPhotoSharpRows(const float* table, const cv::Mat& photo, const PhotoCoverage& coverage,
                                          Kernel kernel, unsigned char* expanded, unsigned char* mask,
                                          int rowBegin, int rowEnd);

// Photo positions (pixel-index coordinates) of the centres of panorama row
// `row`, columns [0, kPanoWidth), from the centred lens table.
QUADPANO_EXPORT void centredTableRow(const float* table, int row, float* xs, float* ys);

} // namespace qp
