#pragma once

#include "support/Export.h"

#include <opencv2/core.hpp>

// Dense two-frame optical flow after Farnebäck (polynomial expansion, box
// window, no initial flow), computed the same way as OpenCV's
// calcOpticalFlowFarneback with flags 0 but with fewer instructions: the
// pyramid blurs only the rows and columns the resize samples, the expansion
// runs in single precision over planar rows, and the window sums and the
// matrix update stream through the rows together.
namespace qp {

struct FarnebackParameters {
    double pyramidScale = 0.5; // size ratio of two neighbouring levels, < 1
    int levels = 5;            // levels beside the full-size one (fewer when the image is small)
    int window = 15;           // box window of the flow update, odd
    int iterations = 5;        // flow updates per level
    int polyN = 7;             // polynomial neighbourhood radius
    double polySigma = 1.2;    // Gaussian of the polynomial fit
};

// prev and next: single-channel 8-bit images of one size. flow: CV_32FC2,
// next(x + flow(x)) ~ prev(x).
QUADPANO_EXPORT void farnebackFlow(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow,
                                   const FarnebackParameters& parameters = FarnebackParameters());

} // namespace qp
