#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qptest {

// A square of blurred noise with detail at every scale a flow or a seam
// search uses: fine noise plus an eighth-size noise enlarged, weighted and
// offset as given. The same seed gives the same picture.
inline cv::Mat noiseTexture(int size, int seed, double fineWeight, double coarseWeight, double offset)
{
    cv::Mat fine(size, size, CV_8UC3), coarse(size / 8, size / 8, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(fine, cv::RNG::UNIFORM, 0, 255);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(fine, fine, cv::Size(), 2.0);
    cv::resize(coarse, coarse, fine.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat out;
    cv::addWeighted(fine, fineWeight, coarse, coarseWeight, offset, out);
    return out;
}

} // namespace qptest
