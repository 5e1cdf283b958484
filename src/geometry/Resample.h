#pragma once

#include "support/Export.h"

#include <opencv2/core.hpp>

namespace qp {

/// How the stitch moves pixels.
enum class Resampling {
    /// The classic arithmetic, bit for bit: pixel corners, truncation,
    /// nearest samples, the projection table files.
    Nearest = 0,
    /// The sharp stitch with a bilinear kernel: pixel centres everywhere,
    /// every step that moves pixels samples at sub-pixel positions, positions
    /// computed rather than read from the table files.
    Linear = 1,
    /// The sharp stitch with a bicubic kernel (the default).
    Cubic = 2,
};

/// Reads "nearest", "linear" or "cubic" into `out`; false (and `out`
/// unchanged) for anything else.
QUADPANO_EXPORT bool parseResampling(const char* text, Resampling* out);
/// The name parseResampling() reads: "nearest", "linear" or "cubic".
QUADPANO_EXPORT const char* resamplingName(Resampling kind);

/// What lies beyond the left and right edges of a sampled image. Rows always
/// repeat the nearest row.
enum class ColumnBorder {
    /// The nearest column (a photo, a strip, a disc).
    Clamp,
    /// The other side (a full panorama, whose longitude goes round).
    Wrap,
};

/// Samples `src` (8-bit, 3 or 4 channels) at n positions given in pixel-index
/// coordinates (pixel k's centre at k) with the Linear or Cubic kernel and
/// writes the first `outChannels` (3 or 4) channels of each result,
/// `outChannels` bytes apart. A position whose x is NaN is written as zero.
/// Nearest (the classic arithmetic, which has kernels of its own) is refused
/// with a cv::Exception rather than sampled with another kernel.
QUADPANO_EXPORT void sampleImage(const cv::Mat& src, const float* xs, const float* ys, int n, Resampling kind,
                                 ColumnBorder border, unsigned char* out, int outChannels);

} // namespace qp
