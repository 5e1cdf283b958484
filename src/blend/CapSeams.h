#pragma once

#include "blend/SeamSearch.h"
#include "support/Export.h"

#include <opencv2/core.hpp>

// Seams through the polar caps, searched after the caps are aligned, on the
// polar discs themselves: there a seam is a path along the radius over the
// angle, and a step sideways is measured as the disc shows it, not as the
// equirectangular grid stretches it. Each seam runs from the pole (on its
// straight angle, where the four seams meet) to the row where the band's
// blend begins (on the band path's column there, so the seam runs on
// unbroken), inside its two lenses' overlap, and goes round whatever the
// two lenses show differently (a near object beside the pole is then taken
// whole from one lens).
namespace qp {

// The search grid of one seam in one cap: node i (0..nodes-1) lies
// i * edgeRow / (nodes - 1) pixels from the pole; cell j (0..2 * half) is the
// boundary column columns[k] + (j - half) * cell.
struct CapGrid {
    int nodes = 0;
    int half = 0;
    float spacing = 0.0f; // disc pixels between nodes
};

QUADPANO_EXPORT CapGrid capGrid(const int columns[4], int edgeRow, const SeamSearchOptions& options);

// Which cells of each cap seam's grid both of its lenses see, from the
// alpha of the four expanded photos (8000 x 4000 x 4 bytes, 255 where seen);
// taken before the photos are gathered into the discs. [disc][seam]:
// nodes x (2 * half + 1) bytes, 1 where both see.
struct CapCoverage {
    cv::Mat seen[2][4];
};

QUADPANO_EXPORT CapCoverage capCoverage(const unsigned char* const expanded[4], const int columns[4], int edgeRow,
                                        const SeamSearchOptions& options = SeamSearchOptions());

// The band's paths with the rows of both caps ([0, edgeRow) and the mirrored
// rows at the south) replaced by seams searched on the aligned discs
// (`stacked`: per lens, the north then the south disc, discSize x discSize x 3
// bytes, as planeToSphereSharp gathers them). A seam whose way is barred
// keeps the band's path there. `coverage` may be null (all seen).
QUADPANO_EXPORT SeamPaths searchCapSeams(const SeamPaths& band, const int columns[4],
                                         const unsigned char* const stacked[4], int discSize, int edgeRow,
                                         const CapCoverage* coverage,
                                         const SeamSearchOptions& options = SeamSearchOptions());

} // namespace qp
