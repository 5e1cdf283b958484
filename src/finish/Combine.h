#pragma once

#include "support/Export.h"

namespace qp {

// Undoes the left-right mirror of the sphere-expanded panorama: in every row
// pixel j trades places with pixel width-1-j (all four bytes).
QUADPANO_EXPORT void mirrorPanoramaRows(unsigned char* pixels, int width, int height);

// Weight of the sphere path for band row t of a band `bandHeight` rows high:
// 0 within a fifth of the half height around the centre, rising linearly to 1
// at the band's first row.
QUADPANO_EXPORT float bandRowWeight(int t, int bandHeight);

// The sharp stitch's weight: 0 but in the band's first and last `fadeRows`
// rows, where it rises linearly to 1 at the band's edge rows.
QUADPANO_EXPORT float bandRowWeight(int t, int bandHeight, int fadeRows);

// First panorama row the band covers: (height - bandHeight) / 2, truncated.
QUADPANO_EXPORT int bandTopRow(int panoHeight, int bandHeight);

// Blends the band (width x bandHeight x 3, BGR) into the panorama (width x
// height x 4, BGRA) from bandTopRow() on: new = band * (1 - a) + pano * a with
// a = bandRowWeight(t). Byte 3 and the rows outside the band stay as they are.
QUADPANO_EXPORT void mergeBandRows(unsigned char* pano, int width, int height, const unsigned char* band,
                                   int bandHeight);
// The same with a = bandRowWeight(t, bandHeight, fadeRows).
QUADPANO_EXPORT void mergeBandRows(unsigned char* pano, int width, int height, const unsigned char* band,
                                   int bandHeight, int fadeRows);

} // namespace qp
