#pragma once

#include "support/Export.h"

#include <opencv2/core.hpp>
#include <string>

// A nadir patch: a logo or a plain colour laid over the ground under the
// camera (where a tripod stands), as a round disc that looks undistorted
// when one looks straight down, its edge feathered into the panorama.
namespace qp {

constexpr double kDefaultNadirSizeDegrees = 30.0;

struct NadirPatch {
    cv::Mat image;                                 // 8-bit BGR; empty: no patch
    double sizeDegrees = kDefaultNadirSizeDegrees; // angular diameter of the disc
};

// A plain-colour patch "#RRGGBB" as a 1 x 1 image; false when the text is
// not of that form. (An image file is decoded by the host.)
QUADPANO_EXPORT bool parseNadirColour(const std::string& text, cv::Mat* image);

// The patch's angular size: false outside (0, 180) degrees.
QUADPANO_EXPORT bool validNadirSize(double degrees);

// Lays the patch over the panorama (width x height x 4 bytes, equirectangular,
// the nadir on its last row): the image's inscribed circle becomes a disc of
// sizeDegrees across round the nadir, the image's top towards longitude 0,
// gnomonic (straight lines stay straight in a look-down view), blended over
// its outer 8 % of radius.
QUADPANO_EXPORT void applyNadirPatch(unsigned char* panorama, int width, int height, const NadirPatch& patch);

} // namespace qp
