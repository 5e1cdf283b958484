/*
 * Cuts the equator band out of the four expanded photos, builds one mask per photo and
 * pyramid-blends the band into one RGB result. middleBlend drives the steps: cutBand fills
 * middleImage, the masks come from seam paths when given or else from column regions derived from
 * the lens yaws, and blendBands writes middleResult. Every band buffer holds kPanoWidth by
 * bandHeight pixels of 3 bytes.
 */
#include "blend/MiddleBlend.h"

#include "blend/Pyramid.h"
#include "blend/Seams.h"
#include "support/HLog.h"

#include <opencv2/core.hpp>
#include <vector>

namespace qp {

namespace {
constexpr size_t kBandRowBytes = static_cast<size_t>(kPanoWidth) * 3;
}

int bandFirstRow(int bandHeight)
{
    // Centres the band; an odd difference truncates, e.g. a difference of 5 gives row 2, leaving
    // the extra row below the band.
    return static_cast<int>((kPanoHeight - bandHeight) * 0.5);
}

void cutBand(const unsigned char* expanded, int bandHeight, unsigned char* band)
{
    const int firstRow = bandFirstRow(bandHeight);
    cv::parallel_for_(cv::Range(0, bandHeight), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const unsigned char* in = expanded + (static_cast<size_t>(firstRow + r) * kPanoWidth) * 4;
            unsigned char* out = band + static_cast<size_t>(r) * kBandRowBytes;
            for (int c = 0; c < kPanoWidth; ++c) {
                out[3 * c] = in[4 * c];
                out[3 * c + 1] = in[4 * c + 1];
                out[3 * c + 2] = in[4 * c + 2];
            }
        }
    });
}

void blendBands(unsigned char* const bands[4], unsigned char* const masks[4], int bandHeight, unsigned char* result)
{
    const unsigned char* const images[4] = {bands[0], bands[1], bands[2], bands[3]};
    const unsigned char* const weights[4] = {masks[0], masks[1], masks[2], masks[3]};
    // A fresh scratch on each call, so nothing carries over between bands.
    BlendScratch scratch;
    blendFourToBytes(images, weights, kPanoWidth, bandHeight, kBandRowBytes, result, kBandRowBytes, scratch);
}

void middleBlend(unsigned char* const expanded[4], const LensParameters lenses[4], int bandHeight,
                 unsigned char* middleImage[4], unsigned char* middleMask[4], unsigned char* middleResult,
                 const SeamPaths* paths)
{
    CV_Assert(bandHeight >= 1 && bandHeight <= kPanoHeight);
    for (int k = 0; k < 4; ++k)
        cutBand(expanded[k], bandHeight, middleImage[k]);

    float seams[4];
    BandRegion regions[4];
    bandSeamPositions(lenses, seams);
    bandRegions(seams, regions);
    // An overlap or gap is only logged; the blend still goes on with these regions.
    const bool partition = bandRegionsPartition(regions);
    if (!partition)
        QP_LOG_WARN("MiddleBlend", "qp::middleBlend",
                    "lens yaws %.2f, %.2f, %.2f, %.2f are not in increasing order around the circle: band regions "
                    "overlap or leave gaps",
                    lenses[0].yaw, lenses[1].yaw, lenses[2].yaw, lenses[3].yaw);
    if (paths) {
        // With paths, the regions serve only the order check above.
        fillBandMasks(*paths, bandFirstRow(bandHeight), bandHeight, middleMask);
    } else {
        for (int k = 0; k < 4; ++k)
            fillBandMask(regions[k], bandHeight, middleMask[k]);
    }

    blendBands(middleImage, middleMask, bandHeight, middleResult);
}

} // namespace qp
