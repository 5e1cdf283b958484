#pragma once

#include "support/Export.h"

namespace qp {

// Completes the four expanded photos (width x height x 4 bytes, alpha 255
// where the lens sees the pixel, 0 where it does not): an unseen pixel takes
// the colour of the next lens round that sees it (k + 1, then k - 1, then
// k + 2), its alpha staying 0. Blending pyramids then meet no black edge at
// the border of a lens's coverage, which would otherwise leak into the coarse
// levels as a bright or dark halo (most visible round the poles, where all
// four lenses meet).
// Where no lens sees the sphere at all (under a tripod, a tight lens crop),
// the pixel is then filled smoothly from the seen pixels round it (a
// push-pull over an image pyramid), in all four photos alike, so that
// neither black nor a smeared rim shows.
QUADPANO_EXPORT void fillUnseenFromNeighbours(unsigned char* const expanded[4], int width, int height);

} // namespace qp
