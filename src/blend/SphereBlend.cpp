/*
 * Turns one lens's square disc and its mask into a mask-weighted Laplacian pyramid, and collapses
 * four such pyramids into one blended byte image. sphereLapDisc converts both inputs to float and
 * hands them to buildWeightedPyramid. collapseDisc checks that the four pyramids match before
 * collapsePyramidsToBytes sums them and writes the bytes.
 */
#include "blend/SphereBlend.h"

#include "blend/Pyramid.h"
#include "support/LensParameters.h"

namespace qp {

void sphereLapDisc(const unsigned char* disc, const unsigned char* mask, int size, cv::Mat& topLevel,
                   std::vector<cv::Mat>& levels)
{
    // Rows are packed at three bytes per pixel with no padding, for both the disc and the mask.
    const size_t step = static_cast<size_t>(size) * 3;
    levels.clear();
    topLevel.release();
    cv::Mat image = bytesToFloat(disc, size, size, step);
    const cv::Mat weights = maskToFloat(mask, size, size, step);
    cv::Mat residual;
    buildWeightedPyramid(image, weights, kBlendLevels, levels, residual);
    topLevel = residual;
}

void sphereLapDisc(const unsigned char* disc, const unsigned char* mask, cv::Mat& topLevel,
                   std::vector<cv::Mat>& levels)
{
    sphereLapDisc(disc, mask, kDiscSize, topLevel, levels);
}

void collapseDisc(const cv::Mat lapTop[4], const std::vector<cv::Mat> lapLevels[4], unsigned char* out,
                  size_t outStep)
{
    const std::vector<cv::Mat>* const pyramids[4] = {&lapLevels[0], &lapLevels[1], &lapLevels[2], &lapLevels[3]};
    const cv::Mat* const residuals[4] = {&lapTop[0], &lapTop[1], &lapTop[2], &lapTop[3]};
    // The check fails on an empty residual, which is what a failed SphereLapThread leaves behind,
    // and on any pyramid whose depth or residual size differs from lens 0's.
    for (int k = 0; k < 4; ++k)
        CV_Assert(!lapTop[k].empty() && lapLevels[k].size() == lapLevels[0].size() &&
                  lapTop[k].size() == lapTop[0].size());
    collapsePyramidsToBytes(pyramids, residuals, 4, out, outStep);
}

} // namespace qp
