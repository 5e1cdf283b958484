#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

#include <QString>

// Where neighbouring lenses meet: coverage runs and overlaps on the middle
// row, band seam positions and regions, disc seam angles and wedges.
namespace qp {

// A lens's covered run on one panorama row; -1 where not found. A run that
// wraps around the right edge has end < start.
struct CoverageRun {
    int start = -1;
    int end = -1; // exclusive
};

// Scans byte 0 of each 4-byte pixel of one mask row (`width` pixels).
QUADPANO_EXPORT CoverageRun scanCoverage(const unsigned char* maskRow, int width);

// Overlap i lies between the left-hand lens (i + 3) % 4 and the right-hand
// lens i. Strip column x is panorama column seamStart + x for x < firstRunWidth,
// and x - firstRunWidth after the wrap.
struct OverlapGeometry {
    int seamWidth = 0; // 0: empty overlap, nothing to align
    int seamStart = 0;
    int firstRunWidth = 0;
    int secondRunWidth = 0;
    // Panorama columns that the neighbouring overlaps cut from and rewrite in
    // the same two lenses (cyclic [start, start + width), width 0 = none): the
    // write-back skips them, so no two workers touch the same pixel.
    int rightBusyStart = 0; // the next overlap, on the right-hand lens
    int rightBusyWidth = 0;
    int leftBusyStart = 0; // the previous overlap, on the left-hand lens
    int leftBusyWidth = 0;
};

// Geometry of the four overlaps from the four lenses' runs. False (with the
// reason in `why`) when a lens's run was not found; `out` is then all empty.
QUADPANO_EXPORT bool computeOverlaps(const CoverageRun runs[4], OverlapGeometry out[4], QString* why, int panoWidth);

// Cuts each overlap wider than `width` columns down to the `width` columns
// centred on columns[k] (kept inside the overlap), and sets the busy columns
// anew: where the alignment only matters near the seams, the columns far
// from them need no flow.
QUADPANO_EXPORT void narrowOverlaps(OverlapGeometry overlaps[4], const int columns[4], int width,
                                    int panoWidth = kPanoWidth);

// Seam k: fraction of the panorama width where lens (k+3)%4's band region ends
// and lens k's begins.
QUADPANO_EXPORT void bandSeamPositions(const LensParameters lenses[4], float out[4]);

// Band region of one lens in columns: [start, start + firstRun) clipped to the
// width, then [0, secondRun).
struct BandRegion {
    int start = 0;
    int firstRun = 0;
    int secondRun = 0;
};

// Regions of the four lenses; neighbours meet without gap, so lenses in
// increasing-yaw order cover every column exactly once.
QUADPANO_EXPORT void bandRegions(const float seamPos[4], BandRegion out[4]);

// True when the four regions cover each of the 8000 columns exactly once.
QUADPANO_EXPORT bool bandRegionsPartition(const BandRegion regions[4]);

// Fills a band mask (8000 x rows x 3 bytes): 255 inside the region, else 0.
QUADPANO_EXPORT void fillBandMask(const BandRegion& region, int rows, unsigned char* mask);

// Disc seam angle s_k in degrees, where lens k's wedge begins.
QUADPANO_EXPORT void sphereSeamAngles(const LensParameters lenses[4], float out[4]);

// Seam normal (P, Q) of each angle: (-sin, cos) over the larger magnitude.
struct SeamNormal {
    float p = 0.0f;
    float q = 0.0f;
};
QUADPANO_EXPORT void sphereSeamNormals(const float seamAngles[4], SeamNormal out[4]);

// Owner lens (0..3) of pixel (column, row) of a 4000 x 4000 disc square.
QUADPANO_EXPORT int wedgeOwner(const float seamAngles[4], const SeamNormal normals[4], int column, int row);

// Fills the four wedge masks (size x size x 3 bytes each, the middle of the
// 4000 x 4000 disc square): every pixel of the square, the centre and the
// corners outside the disc included, belongs to exactly one lens.
QUADPANO_EXPORT void fillWedgeMasks(const LensParameters lenses[4], unsigned char* masks[4], int size);

} // namespace qp
