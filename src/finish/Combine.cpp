/*
 * Un-mirrors panorama rows and blends a band into the panorama, working on packed byte buffers: 4
 * bytes per pixel for the panorama and 3 for the band. mergeRows is the one blending path. Each
 * mergeBandRows overload only picks its weight: a negative fadeRows selects the centre-distance
 * weights, anything else the edge fade. Rows are independent, so cv::parallel_for_ splits the work
 * into stripes of about 16 rows.
 */
#include "finish/Combine.h"

#include "support/LensParameters.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace qp {

namespace {

// Rows per stripe handed to the thread pool: large enough to keep the
// scheduling cost out of sight, small enough to balance two cores.
constexpr int kRowsPerStripe = 16;

double stripesFor(int rows)
{
    // A stripe-count hint for cv::parallel_for_: 4000 rows give 250 stripes, and 16 rows or fewer
    // give one.
    return rows > kRowsPerStripe ? static_cast<double>(rows) / kRowsPerStripe : 1.0;
}

void mirrorRow(unsigned char* row, int width)
{
    unsigned char* left = row;
    unsigned char* right = row + static_cast<std::size_t>(width - 1) * 4;
    // Swaps pixels from both ends toward the middle; with an odd width the centre pixel stays
    // where it is.
    for (int j = 0; j < width / 2; ++j, left += 4, right -= 4) {
        unsigned char tmp[4];
        std::memcpy(tmp, left, 4);
        std::memcpy(left, right, 4);
        std::memcpy(right, tmp, 4);
    }
}

} // namespace

void mirrorPanoramaRows(unsigned char* pixels, int width, int height)
{
    if (!pixels || width < 2 || height < 1)
        return;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r)
            mirrorRow(pixels + stride * r, width);
    }, stripesFor(height));
}

float bandRowWeight(int t, int bandHeight)
{
    const int half = static_cast<int>(bandHeight * 0.5);
    // A bandHeight of 0 or 1 gives half 0; returning 1 keeps the panorama and avoids dividing by
    // zero.
    if (half <= 0)
        return 1.0f;
    // With bandHeight 100, half is 50: t = 0 gives w = 1 and weight 1, t = 40 gives w = 0.2 and
    // weight 0, and t = 99 gives w = 0.98 and weight 0.975.
    const float w = std::fabs(static_cast<float>(t - half) / static_cast<float>(half));
    if (w < 0.2f)
        return 0.0f;
    return static_cast<float>((w - 0.2) / 0.8);
}

int bandTopRow(int panoHeight, int bandHeight)
{
    // Truncates toward zero: heights 4000 and 3001 give 499, and a band 3 rows taller than the
    // panorama gives -1, which mergeRows clips.
    return static_cast<int>((panoHeight - bandHeight) * 0.5);
}

float bandRowWeight(int t, int bandHeight, int fadeRows)
{
    if (fadeRows <= 0)
        return 0.0f;
    const int edge = std::min(t, bandHeight - 1 - t); // rows from the nearer band edge
    // With fadeRows 10, t = 0 gives 1, t = 9 gives 0.1, and rows from 10 to the far fade give 0.
    return edge >= fadeRows ? 0.0f : static_cast<float>(fadeRows - edge) / static_cast<float>(fadeRows);
}

namespace {

// fadeRows < 0: the classic weights.
void mergeRows(unsigned char* pano, int width, int height, const unsigned char* band, int bandHeight, int fadeRows)
{
    if (!pano || !band || width < 1 || bandHeight < 1)
        return;
    const int top = bandTopRow(height, bandHeight);
    // Only band rows that land inside the panorama are merged.
    const int first = top < 0 ? -top : 0;
    // For example, height 10 and bandHeight 14 give top -2, so band rows 2 to 11 land on panorama
    // rows 0 to 9.
    const int last = top + bandHeight > height ? height - top : bandHeight;
    if (first >= last)
        return;
    const std::size_t panoStride = static_cast<std::size_t>(width) * 4;
    const std::size_t bandStride = static_cast<std::size_t>(width) * 3;
    cv::parallel_for_(cv::Range(first, last), [&](const cv::Range& range) {
        // Both terms depend on one byte each, so a row's arithmetic fits in
        // two 256-entry tables; the sum keeps the double/float split exactly.
        double bandTerm[256];
        float panoTerm[256];
        for (int t = range.start; t < range.end; ++t) {
            const float a = fadeRows < 0 ? bandRowWeight(t, bandHeight) : bandRowWeight(t, bandHeight, fadeRows);
            const float keep = 1.0f - a;
            for (int v = 0; v < 256; ++v) {
                bandTerm[v] = static_cast<double>(v) * keep;
                panoTerm[v] = static_cast<float>(v) * a;
            }
            unsigned char* out = pano + panoStride * (top + t);
            const unsigned char* in = band + bandStride * t;
            // When a is zero the blend reproduces the band byte exactly, so a plain copy gives the
            // same result.
            if (a == 0.0f) {
                for (int j = 0; j < width; ++j, out += 4, in += 3) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
                continue;
            }
            for (int j = 0; j < width; ++j, out += 4, in += 3) {
                // The double sum is truncated, not rounded, to a byte.
                out[0] = static_cast<unsigned char>(static_cast<int>(bandTerm[in[0]] + panoTerm[out[0]]));
                out[1] = static_cast<unsigned char>(static_cast<int>(bandTerm[in[1]] + panoTerm[out[1]]));
                out[2] = static_cast<unsigned char>(static_cast<int>(bandTerm[in[2]] + panoTerm[out[2]]));
            }
        }
    }, stripesFor(last - first));
}

} // namespace

void mergeBandRows(unsigned char* pano, int width, int height, const unsigned char* band, int bandHeight)
{
    mergeRows(pano, width, height, band, bandHeight, -1);
}

void mergeBandRows(unsigned char* pano, int width, int height, const unsigned char* band, int bandHeight,
                   int fadeRows)
{
    // Clamping at zero stops a negative fadeRows from selecting the centre-distance weights. A
    // fadeRows of 0 makes every weight 0, which copies the band unchanged.
    mergeRows(pano, width, height, band, bandHeight, std::max(fadeRows, 0));
}

} // namespace qp
