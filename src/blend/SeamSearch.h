#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

#include <opencv2/core.hpp>
#include <vector>

// Seams that go where the two lenses agree: inside each overlap, the path of
// least disagreement from near one pole to near the other, so that something
// near the camera (which the two lenses see at different places) is taken
// whole from one lens instead of being cut or doubled. The same paths divide
// the equator band and the polar discs, so the seams run on unbroken where
// the band meets the discs.
namespace qp {

// Seam k is where lens (k + 3) % 4 hands over to lens k: on every panorama
// row, the first column of lens k's part. Columns are cyclic (taken modulo
// the panorama width), so a seam may wander across the panorama's edge.
struct SeamPaths {
    std::vector<int> column[4];
    bool empty() const { return column[0].empty(); }
};

// Straight seams: every one of `rows` rows of seam k at columns[k].
QUADPANO_EXPORT SeamPaths straightSeams(const int columns[4], int rows = kPanoHeight);

struct SeamSearchOptions {
    int reach = 320;          // how far (panorama columns) a seam may leave its straight line
    int cell = 4;             // the search works on cells of cell x cell pixels
    int spread = 8;           // disagreement is widened by this many cells, so that a
                              // seam passes round both copies of a doubled object
    float tolerance = 24.0f;  // summed channel difference taken as agreement
    float pull = 0.5f;        // cost per cell and row of being off the straight line
    int poleRows = 200;       // rows at each pole where the seams stay straight
};

// Searches each seam within its overlap (both lenses seen) of the four
// expanded photos (8000 x 4000 x 4 bytes, alpha 255 where seen). A seam is
// straight near the poles (where all seams meet), moves at most one cell
// sideways per cell row and never onto a cell that one of its lenses misses
// (except its straight column, today's seam, which is always allowed);
// where the lenses agree it stays straight.
QUADPANO_EXPORT SeamPaths searchSeams(const unsigned char* const expanded[4], const int columns[4],
                                      const SeamSearchOptions& options = SeamSearchOptions());

// The cheapest path through a grid of costs (one row per step along the
// seam, the middle column its straight line) from row 0's middle cell to the
// last row's cell `end`: between rows i - 1 and i it moves at most steps[i]
// cells sideways (1 when `steps` is empty) and stays within limit[i] cells
// of the middle (anywhere when `limit` is empty). Empty when no way is open
// (infinite costs all across).
std::vector<int> cheapestSeamPath(const cv::Mat& cost, const std::vector<int>& steps, const std::vector<int>& limit,
                                  int end);

// The four band masks (8000 x bandHeight x 3 bytes, 255 inside) of panorama
// rows [firstRow, firstRow + bandHeight): lens k owns the columns from seam k
// up to seam k + 1 on each row. With straight seams this is exactly
// fillBandMask of the band regions.
QUADPANO_EXPORT void fillBandMasks(const SeamPaths& paths, int firstRow, int bandHeight,
                                   unsigned char* const masks[4]);

// Lens k's band weights as floats (8000 x bandHeight, 1 inside its part,
// 0 elsewhere): the mask fillBandMasks gives it, as the blend weighs it.
QUADPANO_EXPORT void fillBandWeights(const SeamPaths& paths, int firstRow, int bandHeight, int k, cv::Mat& out);

// The four masks of one polar disc of the sharp stitch (discSize x discSize
// x 3 bytes each, the layout planeToSphereSharp gathers): each disc pixel
// belongs to the lens that owns its panorama position.
QUADPANO_EXPORT void fillDiscMasks(const SeamPaths& paths, bool north, unsigned char* const masks[4],
                                   int discSize = kDiscSize);

// The same as one byte a pixel: the number (0-3) of the lens that owns it.
QUADPANO_EXPORT void fillDiscOwners(const SeamPaths& paths, bool north, unsigned char* owners,
                                    int discSize = kDiscSize);

// Lens k's weights from an owner map (width x height bytes): 1 where the
// owner is k, 0 elsewhere, as 1-channel float.
QUADPANO_EXPORT void ownerWeights(const unsigned char* owners, int width, int height, int k, cv::Mat& out);

} // namespace qp
