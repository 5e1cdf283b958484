#pragma once

#include "support/Export.h"

#include <opencv2/core.hpp>
#include <vector>

// Multi-band blend of the polar discs: pyramids per lens in the workers, sum
// and collapse in the controller.
namespace qp {

// One lens's disc (4000 x 4000 x 3 bytes) and wedge mask (same): its eight
// mask-weighted Laplacian levels and weighted 16 x 16 residual.
QUADPANO_EXPORT void sphereLapDisc(const unsigned char* disc, const unsigned char* mask, cv::Mat& topLevel,
                                   std::vector<cv::Mat>& levels);

// Any square size (tests use small discs).
QUADPANO_EXPORT void sphereLapDisc(const unsigned char* disc, const unsigned char* mask, int size, cv::Mat& topLevel,
                                   std::vector<cv::Mat>& levels);

// Sums the four lenses' pyramids, collapses and writes the disc as bytes
// (size x size x 3, row step `outStep`) into `out`.
QUADPANO_EXPORT void collapseDisc(const cv::Mat lapTop[4], const std::vector<cv::Mat> lapLevels[4], unsigned char* out,
                                  size_t outStep);

} // namespace qp
