// Built with AVX2 enabled (see CMakeLists.txt); reached only through
// sampleImage's check of the processor.
#include "geometry/SampleKernel.h"

namespace qp {

void sampleImageAvx2(const cv::Mat& src, const float* xs, const float* ys, int n, Kernel kernel,
                     ColumnBorder border, unsigned char* out, int outChannels)
{
    if (kernel == Kernel::Linear)
        sampleWith<2>(src, xs, ys, n, border, out, outChannels);
    else
        sampleWith<4>(src, xs, ys, n, border, out, outChannels);
}

} // namespace qp
