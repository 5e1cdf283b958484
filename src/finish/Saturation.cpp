#include "finish/Saturation.h"

#include "support/HLog.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qp {

namespace {

constexpr float kLowestIncrement = -1.0f;
constexpr float kHighestIncrement = 0.999f;
constexpr int kRowsPerStripe = 16;

// Grey level 255 * L of a pixel whose extreme channels sum to `sum`, with L
// rounded to float as the lightness is everywhere else.
double greyLevel(int sum)
{
    const float lightness = static_cast<float>(sum * 0.5 / 255.0);
    return 255.0 * lightness;
}

// HSL saturation of a pixel with extreme channels hi >= lo; 0 for greys
// (black and white included, where the ratio would be 0 / 0).
float hslSaturation(int hi, int lo)
{
    if (hi == lo)
        return 0.0f;
    const float delta = static_cast<float>((hi - lo) / 255.0);
    const float lightness = static_cast<float>((hi + lo) * 0.5 / 255.0);
    const double below = delta * 0.5 / (1.0 - lightness);
    const double above = delta * 0.5 / lightness;
    return static_cast<float>(std::max(below, above));
}

inline unsigned char storeChannel(double value)
{
    const int v = static_cast<int>(static_cast<float>(value));
    return static_cast<unsigned char>(std::min(std::max(v, 0), 255));
}

inline void extremes(const unsigned char* p, int& hi, int& lo)
{
    hi = std::max(std::max(p[0], p[1]), p[2]);
    lo = std::min(std::min(p[0], p[1]), p[2]);
}

} // namespace

float clampSaturationIncrement(float increment, bool* clamped)
{
    float result = increment;
    if (std::isnan(increment))
        result = 0.0f;
    else if (increment < kLowestIncrement)
        result = kLowestIncrement;
    else if (increment > kHighestIncrement)
        result = kHighestIncrement;
    if (clamped)
        *clamped = !(result == increment);
    return result;
}

void adjustSaturation(unsigned char* pixels, int width, int height, float increment)
{
    if (!pixels || height < 1 || width < 1)
        return;
    bool clamped = false;
    const float requested = increment;
    increment = clampSaturationIncrement(increment, &clamped);
    if (clamped)
        QP_LOG_WARN("Saturation", "qp::adjustSaturation", "saturation increment %g outside [-1, 0.999], clamped to %g.",
                    static_cast<double>(requested), static_cast<double>(increment));

    // Everything that needs a division depends only on the extreme channels,
    // so it is tabulated once per call: grey level by hi + lo, and for
    // positive increments the push factor k by (hi, lo).
    std::vector<double> grey(511);
    for (int sum = 0; sum <= 510; ++sum)
        grey[sum] = greyLevel(sum);
    std::vector<float> push;
    if (increment > 0.0f) {
        push.assign(256 * 256, 0.0f);
        for (int hi = 0; hi < 256; ++hi) {
            for (int lo = 0; lo <= hi; ++lo) {
                const float alpha = std::max(1.0f - increment, hslSaturation(hi, lo));
                push[hi * 256 + lo] = static_cast<float>(1.0 / alpha - 1.0);
            }
        }
    }
    const float factor = 1.0f + increment;
    const double* greyTable = grey.data();
    const float* pushTable = push.data();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;

    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            unsigned char* p = pixels + stride * r;
            if (increment > 0.0f) {
                for (int j = 0; j < width; ++j, p += 4) {
                    int hi, lo;
                    extremes(p, hi, lo);
                    const double g = greyTable[hi + lo];
                    const double k = pushTable[hi * 256 + lo];
                    for (int c = 0; c < 3; ++c) {
                        const double x = p[c];
                        p[c] = storeChannel(x + (x - g) * k);
                    }
                }
            } else {
                for (int j = 0; j < width; ++j, p += 4) {
                    int hi, lo;
                    extremes(p, hi, lo);
                    const double g = greyTable[hi + lo];
                    for (int c = 0; c < 3; ++c) {
                        const double x = p[c];
                        p[c] = storeChannel(g + (x - g) * factor);
                    }
                }
            }
        }
    }, height > kRowsPerStripe ? static_cast<double>(height) / kRowsPerStripe : 1.0);
}

} // namespace qp
