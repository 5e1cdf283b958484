#include "blend/Pyramid.h"

namespace qp {
void buildLaplacianPyramid(const cv::Mat&, int, std::vector<cv::Mat>&, cv::Mat&) {}
void buildLaplacianPyramidInPlace(cv::Mat&, int, std::vector<cv::Mat>&, cv::Mat&) {}
void weightPyramid(std::vector<cv::Mat>&, cv::Mat&, const cv::Mat&) {}
void accumulatePyramid(std::vector<cv::Mat>&, cv::Mat&, const std::vector<cv::Mat>&, const cv::Mat&, const cv::Mat&) {}
cv::Mat collapsePyramids(const std::vector<cv::Mat>* const[], const cv::Mat* const[], int) { return cv::Mat(); }
cv::Mat collapsePyramid(const std::vector<cv::Mat>&, const cv::Mat&) { return cv::Mat(); }
void floatToBytes(const cv::Mat&, unsigned char*, size_t) {}
cv::Mat bytesToFloat(const unsigned char*, int, int, size_t) { return cv::Mat(); }
cv::Mat maskToFloat(const unsigned char*, int, int, size_t) { return cv::Mat(); }
} // namespace qp
