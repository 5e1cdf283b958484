#include "blend/SphereBlend.h"

#include "support/LensParameters.h"

namespace qp {
void sphereLapDisc(const unsigned char*, const unsigned char*, int, cv::Mat&, std::vector<cv::Mat>&) {}
void sphereLapDisc(const unsigned char* disc, const unsigned char* mask, cv::Mat& topLevel, std::vector<cv::Mat>& levels)
{
    sphereLapDisc(disc, mask, kDiscSize, topLevel, levels);
}
void collapseDisc(const cv::Mat[4], const std::vector<cv::Mat>[4], unsigned char*, size_t) {}
} // namespace qp
