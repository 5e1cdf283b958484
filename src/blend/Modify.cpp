#include "blend/Modify.h"

namespace qp {
void overlapFlow(const cv::Mat&, const cv::Mat&, cv::Mat&) {}
void warpOverlap(const unsigned char*, const unsigned char*, const cv::Mat&, int, int, unsigned char*, unsigned char*) {}
void alignOverlap(unsigned char*, unsigned char*, int, int, const OverlapGeometry&, unsigned char*, unsigned char*,
                  unsigned char*, unsigned char*)
{
}
void alignOverlap(unsigned char* rightImage, unsigned char* leftImage, const OverlapGeometry& geometry,
                  unsigned char* rightStrip, unsigned char* leftStrip, unsigned char* rightCopy, unsigned char* leftCopy)
{
    alignOverlap(rightImage, leftImage, kPanoWidth, kPanoHeight, geometry, rightStrip, leftStrip, rightCopy, leftCopy);
}
} // namespace qp
