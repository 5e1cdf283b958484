#pragma once

#include "support/Export.h"

#include <opencv2/core.hpp>

namespace qp {

/// The arithmetic of a stitch.
enum class Arithmetic {
    /// The classic arithmetic, bit for bit: pixel corners, truncation,
    /// nearest samples, the projection table files. It has kernels of its
    /// own and takes no Kernel.
    Classic = 0,
    /// The sharp stitch: pixel centres everywhere, every step that moves
    /// pixels samples at sub-pixel positions with a Kernel, positions
    /// computed rather than read from the table files.
    Sharp = 1,
};

/// The sharp arithmetic's interpolation kernel.
enum class Kernel {
    Linear = 0, ///< bilinear
    Cubic = 1,  ///< bicubic (the default)
};

/// How users spell the choice (`--resample`, the widget's setter, batch
/// plans): nearest is the classic arithmetic, linear and cubic the sharp one
/// with that kernel. Hosts parse and name it; the core takes the
/// Arithmetic and Kernel it stands for (resamplingChoice).
enum class Resampling {
    Nearest = 0,
    Linear = 1,
    Cubic = 2,
};

/// What a spelling stands for.
struct ResamplingChoice {
    Arithmetic arithmetic = Arithmetic::Sharp;
    /// The sharp arithmetic's kernel; Cubic, unused, for the classic one.
    Kernel kernel = Kernel::Cubic;
};
/// The one mapping from a spelling to the arithmetic and kernel.
QUADPANO_EXPORT ResamplingChoice resamplingChoice(Resampling spelling);
/// The spelling of an arithmetic and kernel (nearest for the classic
/// arithmetic, whatever the kernel).
QUADPANO_EXPORT Resampling resamplingSpelling(Arithmetic arithmetic, Kernel kernel);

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
/// coordinates (pixel k's centre at k) with `kernel` and writes the first
/// `outChannels` (3 or 4) channels of each result, `outChannels` bytes apart.
/// A position whose x is NaN is written as zero.
QUADPANO_EXPORT void sampleImage(const cv::Mat& src, const float* xs, const float* ys, int n, Kernel kernel,
                                 ColumnBorder border, unsigned char* out, int outChannels);

} // namespace qp
