#pragma once

#include "support/Export.h"

#include <opencv2/core.hpp>
#include <functional>
#include <vector>

// Laplacian-pyramid blending shared by the band blend and the disc blend.
// Images are 3-channel 32-bit float; masks are 32-bit float with 1 channel
// (applied to every channel) or 3 channels. Every reduction halves and
// rounds up; both resamplings use the reflect-101 border.
namespace qp {

// Detail levels of the band and disc blends.
constexpr int kBlendLevels = 8;

// laplacian[i] = cur - pyrUp(pyrDown(cur)) for i = 0..levels-1, cur starting
// at the image and halving each time; residual = the last reduction.
QUADPANO_EXPORT void buildLaplacianPyramid(const cv::Mat& image32f, int levels, std::vector<cv::Mat>& laplacian,
                                           cv::Mat& residual);

// Same, but level 0 is computed in the image's own pixels (no copy of the
// full-size image): afterwards `image32f` shares its data with laplacian[0].
QUADPANO_EXPORT void buildLaplacianPyramidInPlace(cv::Mat& image32f, int levels, std::vector<cv::Mat>& laplacian,
                                                  cv::Mat& residual);

// The Laplacian pyramid weighted by the mask's Gaussian pyramid (level 0 =
// the mask itself, each next level its reduction to the level's size):
// weighted[i] = (cur - pyrUp(pyrDown(cur))) ⊙ mask_i, residual ⊙ mask_levels.
// Level 0 is computed in the image's own pixels, as in the in-place build.
QUADPANO_EXPORT void buildWeightedPyramid(cv::Mat& image32f, const cv::Mat& mask32f, int levels,
                                          std::vector<cv::Mat>& weighted, cv::Mat& weightedResidual);

// sum += the weighted pyramid of the image, level by level, without keeping
// the image's own levels; the sum must have the pyramid's sizes (start it
// with buildWeightedPyramid). Lens after lens gives ((l0 + l1) + l2) + l3.
QUADPANO_EXPORT void accumulateWeightedPyramid(const cv::Mat& image32f, const cv::Mat& mask32f, int levels,
                                               std::vector<cv::Mat>& sumLevels, cv::Mat& sumResidual);

// Collapses the sum of `count` pyramids: R = sum of residuals; for each level
// from the coarsest, R = pyrUp(R) + sum of that level over the pyramids. The
// sums run in pyramid order. Returns the full-size float image.
QUADPANO_EXPORT cv::Mat collapsePyramids(const std::vector<cv::Mat>* const levels[], const cv::Mat* const residuals[],
                                         int count);

// Collapse of one pyramid.
QUADPANO_EXPORT cv::Mat collapsePyramid(const std::vector<cv::Mat>& levels, const cv::Mat& residual);

// The same collapse written straight as bytes (x255, rounded, saturated) into
// `out` with row step `outStep`, without holding the full-size float image.
QUADPANO_EXPORT void collapsePyramidsToBytes(const std::vector<cv::Mat>* const levels[],
                                             const cv::Mat* const residuals[], int count, unsigned char* out,
                                             size_t outStep);

// Float images a four-image blend works in; a caller that blends again
// keeps them, and their memory serves the next blend of the same size.
struct BlendScratch {
    cv::Mat base;    // the first image's, then the sum's finest level
    cv::Mat pixels;  // each later image's
    cv::Mat weights; // each image's mask
};
// Fills `out` with image or mask k of a four-image blend, width x height;
// `out` comes back from the previous call and its memory may be reused.
using BlendInput = std::function<void(int k, cv::Mat& out)>;

// Multi-band blend of four images whose float forms the caller writes:
// image(k, out) as 3-channel float x 1/255, weights(k, out) as 1-channel
// float. The weighted pyramids are summed image after image,
// ((p0 + p1) + p2) + p3, so one sum is held instead of four pyramids;
// collapsed as bytes into `out` (row step `outStep`).
QUADPANO_EXPORT void blendFour(const BlendInput& image, const BlendInput& weights, int width, int height,
                               unsigned char* out, size_t outStep, BlendScratch& scratch);

// Multi-band blend of four 3-byte images (width x height, row step `step`)
// by their 3-byte masks (channel 0 weighs): the weighted pyramids summed
// image after image, ((p0 + p1) + p2) + p3, so one sum is held instead of
// four pyramids; collapsed as bytes into `out` (row step `outStep`).
QUADPANO_EXPORT void blendFourToBytes(const unsigned char* const images[4], const unsigned char* const masks[4],
                                      int width, int height, size_t step, unsigned char* out, size_t outStep,
                                      BlendScratch& scratch);
// Float [0,1] 3-channel image to bytes (x255, rounded, saturated), written
// into `out` with row step `outStep`.
QUADPANO_EXPORT void floatToBytes(const cv::Mat& image32f, unsigned char* out, size_t outStep);

// Bytes (3 channels, row step `step`) to float x 1/255.
QUADPANO_EXPORT cv::Mat bytesToFloat(const unsigned char* pixels, int width, int height, size_t step);

// Channel 0 of a 3-byte mask as a 1-channel float mask x 1/255.
QUADPANO_EXPORT cv::Mat maskToFloat(const unsigned char* mask, int width, int height, size_t step);
// The same two into `out`, whose memory is reused when it has the size.
QUADPANO_EXPORT void bytesToFloat(const unsigned char* pixels, int width, int height, size_t step, cv::Mat& out);
// Bytes 0-2 of 4-byte pixels to float x 1/255, as bytesToFloat gives them.
QUADPANO_EXPORT void bgraToFloat(const unsigned char* pixels, int width, int height, size_t step, cv::Mat& out);
QUADPANO_EXPORT void maskToFloat(const unsigned char* mask, int width, int height, size_t step, cv::Mat& out);

} // namespace qp
