/*
 * Maps the user's resampling spellings to an arithmetic and kernel and back, parses and names
 * them, and runs image sampling. sampleImage checks the processor once, then hands the work to the
 * AVX2 build of the sampling loop or to the copy compiled here, picking two or four taps by
 * kernel.
 */
#include "geometry/Resample.h"

#include "geometry/SampleKernel.h"

namespace qp {

ResamplingChoice resamplingChoice(Resampling spelling)
{
    // The defaults are Sharp and Cubic, so the Cubic case changes nothing and Nearest changes only
    // the arithmetic.
    ResamplingChoice choice;
    switch (spelling) {
    case Resampling::Nearest:
        choice.arithmetic = Arithmetic::Classic;
        break;
    case Resampling::Linear:
        choice.kernel = Kernel::Linear;
        break;
    case Resampling::Cubic:
        break;
    }
    return choice;
}

Resampling resamplingSpelling(Arithmetic arithmetic, Kernel kernel)
{
    if (arithmetic == Arithmetic::Classic)
        return Resampling::Nearest;
    // Any kernel other than Linear spells as Cubic.
    return kernel == Kernel::Linear ? Resampling::Linear : Resampling::Cubic;
}

bool parseResampling(const char* text, Resampling* out)
{
    static const struct {
        const char* name;
        Resampling kind;
    } kNames[] = {{"nearest", Resampling::Nearest}, {"linear", Resampling::Linear}, {"cubic", Resampling::Cubic}};
    if (!text)
        return false;
    // Matching is exact and case-sensitive, so "Cubic" is rejected.
    for (const auto& n : kNames) {
        if (std::strcmp(text, n.name) == 0) {
            *out = n.kind;
            return true;
        }
    }
    return false;
}

const char* resamplingName(Resampling kind)
{
    switch (kind) {
    case Resampling::Nearest:
        return "nearest";
    case Resampling::Linear:
        return "linear";
    case Resampling::Cubic:
        return "cubic";
    }
    // Reached only for a value outside the three named ones.
    return "nearest";
}

void sampleImage(const cv::Mat& src, const float* xs, const float* ys, int n, Kernel kernel, ColumnBorder border,
                 unsigned char* out, int outChannels)
{
    CV_Assert(src.depth() == CV_8U && (src.channels() == 3 || src.channels() == 4) && !src.empty());
    CV_Assert(outChannels == 3 || outChannels == 4);
    // A static local, so the processor is queried once, on the first call.
    static const bool avx2 = haveAvx2();
    if (avx2) {
        sampleImageAvx2(src, xs, ys, n, kernel, border, out, outChannels);
        return;
    }
    // Two taps for bilinear and four for bicubic, the same choice the AVX2 copy makes.
    if (kernel == Kernel::Linear)
        sampleWith<2>(src, xs, ys, n, border, out, outChannels);
    else
        sampleWith<4>(src, xs, ys, n, border, out, outChannels);
}

bool haveAvx2()
{
#if defined(QP_RESAMPLE_AVX2) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("avx2");
#else
    // Without the AVX2 build option, or under other compilers, the AVX2 path is never taken.
    return false;
#endif
}

} // namespace qp
