#pragma once

#include "blend/SeamSearch.h"
#include "geometry/Resample.h"
#include "support/Export.h"

#include <opencv2/core.hpp>

// The polar caps aligned as the band is. Near the poles the things nearest the
// camera (ceiling, floor) are seen by all four lenses from places a few
// centimetres apart, so each lens shows them shifted; the band's seam flow,
// measured on equirectangular strips, cannot follow them there. On the polar
// discs (where the seams are radial lines and nothing is stretched) each lens
// is moved to the view from the rig's centre as if the nearest surface were
// flat and faced the rig (a ceiling, a floor): the step that gives at the
// pole, and how each seam's flow says it changes further out, shared between a
// lens's two seams by angle; then both lenses of every seam are warped towards
// their meeting point by the flow the model leaves. Everything fades out
// before the band's own alignment, which thus meets it without a step.
namespace qp {

struct PolarAlignOptions {
    int poleRadius = 200;     // disc pixels round the pole where the lenses' common shift is measured
    int shiftRadius = 900;    // the flat-surface model applies whole out to here (40 degrees),
    int capRadius = 1200;     // and it and the seam warp fade out to nothing here, where the band fades in
    int seamHalfWidth = 128;  // disc pixels either side of a seam that its warp moves
};

// What was measured on one disc (disc pixels, x right, y down).
struct PolarAlignment {
    cv::Point2f poleShift[4];  // where each lens is sampled from, relative to the common view, at the pole
    float seamDisparity[4] = {}; // mean length of seam k's flow within the cap, after the shift
};

// Aligns the four lenses' images of one polar disc in place (discSize x
// discSize x 3 bytes each, the layout planeToSphereSharp gathers: the pixel
// at angle psi from +x towards up shows longitude psi, 2000 pixels from the
// pole to the equator). Seam k (angle seamAngles[k], radians) is where lens
// (k + 3) % 4 meets lens k; `kind` is how pixels are resampled.
QUADPANO_EXPORT PolarAlignment alignPolarDisc(unsigned char* const discs[4], int discSize, const float seamAngles[4],
                                              Kernel kind, const PolarAlignOptions& options = PolarAlignOptions());

// Both discs of the four stacked disc images (north then south, as
// planeToSphereSharp writes them), the seams' angles taken from `paths`
// next to each pole.
QUADPANO_EXPORT void alignPolarCaps(const SeamPaths& paths, unsigned char* const stacked[4], int discSize,
                                    Kernel kind, const PolarAlignOptions& options = PolarAlignOptions());

} // namespace qp
