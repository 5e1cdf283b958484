#pragma once

#include "blend/SeamSearch.h"
#include "support/Export.h"
#include "support/LensParameters.h"

// Multi-band blend of the equator band.
namespace qp {

// First panorama row of a band of `bandHeight` rows.
QUADPANO_EXPORT int bandFirstRow(int bandHeight);

// Copies bytes 0-2 of the band rows of an expanded photo (8000 columns,
// 4 bytes) into `band` (8000 x bandHeight x 3).
QUADPANO_EXPORT void cutBand(const unsigned char* expanded, int bandHeight, unsigned char* band);

// Blends the band of the four photos: band cut into middleImage[k], region
// masks into middleMask[k], result (8000 x bandHeight x 3) into middleResult.
// Works for any bandHeight of at least 1. With `seams`, the regions follow
// those paths (searchSeams) instead of straight columns.
QUADPANO_EXPORT void middleBlend(unsigned char* const expanded[4], const LensParameters lenses[4], int bandHeight,
                                 unsigned char* middleImage[4], unsigned char* middleMask[4],
                                 unsigned char* middleResult, const SeamPaths* seams = nullptr);

// The pyramid blend alone, from filled band images and masks.
QUADPANO_EXPORT void blendBands(unsigned char* const bands[4], unsigned char* const masks[4], int bandHeight,
                                unsigned char* result);

} // namespace qp
