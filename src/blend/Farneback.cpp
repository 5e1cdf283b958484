/*
 * Computes dense optical flow between two 8-bit grey images by polynomial expansion, from coarse
 * to fine. farnebackFlow runs one pyramid level at a time. For each level it smooths and resizes
 * both images (pyramidLevel), then fits a local quadratic to every pixel (polyExpand). From both
 * expansions, taken at the flow-displaced position, it builds a per-pixel 2 x 2 system into M
 * (updateMatricesRow). updateFlow then sums M over a box window, solves for the flow in place and
 * refreshes M rows as it goes. Each level starts from the coarser level's flow, upscaled and
 * multiplied by 1 / pyramidScale.
 */
#include "blend/Farneback.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

// Hot loops are plain index loops over contiguous floats so that -O3 turns
// them into SIMD; on x86-64 they are also built for AVX2 and picked at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QP_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QP_SIMD_CLONES
#endif

namespace qp {
namespace {

// Mirrors an index about the edge pixels without repeating them. For n = 5, -1 maps to 1, 5 to 3
// and 6 to 2. The loop folds indices that lie more than one period out.
int reflect101(int i, int n)
{
    // With n == 1 the fold would swap 1 and -1 for ever, so the only index is returned at once.
    if (n == 1)
        return 0;
    while (i < 0 || i >= n)
        i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

// The Gaussian smoothing kernel: the fixed binomial tables for small sizes
// without a sigma, otherwise sampled in double and rounded to float.
std::vector<float> smoothingKernel(int size, double sigma)
{
    std::vector<float> kernel(size);
    // Size 3 without a sigma uses the exact weights 1/4, 1/2, 1/4. The finest pyramid level, where
    // sigma is 0, always takes this path.
    if (sigma <= 0 && size == 3) {
        kernel = {0.25f, 0.5f, 0.25f};
        return kernel;
    }
    if (sigma <= 0)
        sigma = ((size - 1) * 0.5 - 1) * 0.3 + 0.8;
    const double scale2X = -0.5 / (sigma * sigma);
    std::vector<double> t(size);
    double sum = 0;
    for (int i = 0; i < size; ++i) {
        const double x = i - (size - 1) * 0.5;
        t[i] = std::exp(scale2X * x * x);
        sum += t[i];
    }
    // Normalised in double so that the weights sum to 1 before they are rounded to float.
    sum = 1. / sum;
    for (int i = 0; i < size; ++i)
        kernel[i] = static_cast<float>(t[i] * sum);
    return kernel;
}

// Bilinear resize taps of one axis (pixel centres aligned, clamped to the
// edge), with the coordinate rounded to float before the split.
struct Tap {
    int i0, i1;
    float a0, a1;
};

std::vector<Tap> linearTaps(int source, int target)
{
    // scale is source / target: 2 when halving.
    const double scale = 1. / (static_cast<double>(target) / source);
    std::vector<Tap> taps(target);
    for (int d = 0; d < target; ++d) {
        // Maps target centre d to a source coordinate. With source 100 and target 50, d = 0 gives
        // 0.5 (s = 0, f = 0.5) and d = 49 gives 98.5. When upsampling, the first targets fall
        // below 0 and are clamped.
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int s = cvFloor(f);
        f -= s;
        if (s < 0) {
            s = 0;
            f = 0;
        }
        if (s >= source - 1) {
            s = source - 1;
            f = 0;
        }
        // When f is 0, i1 equals i0 with weight 0, so the last source pixel is read without
        // stepping past it.
        taps[d] = {s, f == 0 ? s : s + 1, 1.f - f, f};
    }
    return taps;
}

// Writes one smoothed row as floats: the kernel-weighted sum of `size` source rows centred on
// `row`, mirrored by reflect101 at the top and bottom. `out` must hold source.cols floats.
QP_SIMD_CLONES void verticalSmooth(const cv::Mat& source, const float* kernel, int size, int row, float* __restrict out)
{
    const int width = source.cols;
    const int radius = size / 2;
    for (int x = 0; x < width; ++x)
        out[x] = 0.f;
    for (int i = 0; i < size; ++i) {
        const unsigned char* s = source.ptr<unsigned char>(reflect101(row - radius + i, source.rows));
        const float k = kernel[i];
        for (int x = 0; x < width; ++x)
            out[x] += k * static_cast<float>(s[x]);
    }
}

// out[x] is the sum of kernel[i] * padded[x + i]. `padded` must therefore hold width + size - 1
// floats, with column 0 at padded[radius].
QP_SIMD_CLONES void horizontalSmooth(const float* __restrict padded, const float* kernel, int size, int width,
                                     float* __restrict out)
{
    for (int x = 0; x < width; ++x)
        out[x] = 0.f;
    for (int i = 0; i < size; ++i) {
        const float k = kernel[i];
        const float* p = padded + i;
        for (int x = 0; x < width; ++x)
            out[x] += k * p[x];
    }
}

// One pyramid level: the source smoothed by a Gaussian and resized
// bilinearly. Only the source rows the resize samples are smoothed.
void pyramidLevel(const cv::Mat& source, double sigma, int kernelSize, int width, int height, cv::Mat& level)
{
    const std::vector<float> kernel = smoothingKernel(kernelSize, sigma);
    const int radius = kernelSize / 2;
    const int sourceWidth = source.cols;
    const std::vector<Tap> xTaps = linearTaps(sourceWidth, width);
    const std::vector<Tap> yTaps = linearTaps(source.rows, height);
    level.create(height, width, CV_32F);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
        // Has room for `radius` mirrored values on each side of the vertically smoothed row.
        std::vector<float> column(sourceWidth + 2 * radius);
        // Bilinear output rows need two source rows, i0 and i1. Within one range these only grow
        // with y, so caching the last two rows means each is smoothed at most once per range.
        std::vector<float> rows[2] = {std::vector<float>(sourceWidth), std::vector<float>(sourceWidth)};
        int rowIndex[2] = {-1, -1};
        auto smoothedRow = [&](int r) -> const float* {
            for (int b = 0; b < 2; ++b)
                if (rowIndex[b] == r)
                    return rows[b].data();
            // Reuse the buffer that holds the lower row index: rows only grow.
            const int b = rowIndex[0] < rowIndex[1] ? 0 : 1;
            float* c = column.data() + radius;
            verticalSmooth(source, kernel.data(), kernelSize, r, c);
            // Fills the padding by mirroring the row's own columns before the horizontal pass, so
            // both passes use the same reflect101 border.
            for (int i = 1; i <= radius; ++i) {
                c[-i] = c[reflect101(-i, sourceWidth)];
                c[sourceWidth - 1 + i] = c[reflect101(sourceWidth - 1 + i, sourceWidth)];
            }
            horizontalSmooth(column.data(), kernel.data(), kernelSize, sourceWidth, rows[b].data());
            rowIndex[b] = r;
            return rows[b].data();
        };
        for (int y = range.start; y < range.end; ++y) {
            const Tap& ty = yTaps[y];
            const float* r0 = smoothedRow(ty.i0);
            const float* r1 = smoothedRow(ty.i1);
            float* out = level.ptr<float>(y);
            for (int x = 0; x < width; ++x) {
                const Tap& tx = xTaps[x];
                const float v0 = r0[tx.i0] * tx.a0 + r0[tx.i1] * tx.a1;
                const float v1 = r1[tx.i0] * tx.a0 + r1[tx.i1] * tx.a1;
                out[x] = v0 * ty.a0 + v1 * ty.a1;
            }
        }
    });
}

// Weights of the Gaussian-weighted quadratic fit and the entries of the
// inverse normal matrix that the fit needs.
struct PolyKernel {
    // Stored with an offset of n, so g[k] with k in [-n, n] is the 1-D Gaussian weight. xg and xxg
    // are that weight times k and k^2.
    std::vector<float> g, xg, xxg; // index k + n, k in [-n, n]
    float ig11, ig03, ig33, ig55;
};

PolyKernel polyKernel(int n, double sigma)
{
    // When no sigma is given, the default is n * 0.3.
    if (sigma < FLT_EPSILON)
        sigma = n * 0.3;
    PolyKernel p;
    p.g.resize(2 * n + 1);
    p.xg.resize(2 * n + 1);
    p.xxg.resize(2 * n + 1);
    float* g = p.g.data() + n;
    double s = 0.;
    for (int x = -n; x <= n; ++x) {
        g[x] = static_cast<float>(std::exp(-x * x / (2 * sigma * sigma)));
        s += g[x];
    }
    s = 1. / s;
    for (int x = -n; x <= n; ++x) {
        g[x] = static_cast<float>(g[x] * s);
        p.xg[x + n] = static_cast<float>(x * g[x]);
        p.xxg[x + n] = static_cast<float>(x * x * g[x]);
    }
    // The 6 x 6 normal matrix of the weighted fit over the constant, two linear, two square and
    // cross terms. Entries with an odd power of x or y vanish because the Gaussian is symmetric.
    // The others are copies of the four sums below.
    cv::Mat_<double> G(6, 6, 0.);
    for (int y = -n; y <= n; ++y)
        for (int x = -n; x <= n; ++x) {
            G(0, 0) += g[y] * g[x];
            G(1, 1) += g[y] * g[x] * x * x;
            G(3, 3) += g[y] * g[x] * x * x * x * x;
            G(5, 5) += g[y] * g[x] * x * x * y * y;
        }
    G(2, 2) = G(0, 3) = G(0, 4) = G(3, 0) = G(4, 0) = G(1, 1);
    G(4, 4) = G(3, 3);
    G(3, 4) = G(4, 3) = G(5, 5);
    // G is symmetric positive definite, so it is inverted with Cholesky. Only four of its
    // inverse's entries enter the coefficients.
    const cv::Mat_<double> invG = G.inv(cv::DECOMP_CHOLESKY);
    p.ig11 = static_cast<float>(invG(1, 1));
    p.ig03 = static_cast<float>(invG(0, 3));
    p.ig33 = static_cast<float>(invG(3, 3));
    p.ig55 = static_cast<float>(invG(5, 5));
    return p;
}

// Horizontal half of the fit: six weighted sums per pixel into six planes.
QP_SIMD_CLONES void horizontalFit(const float* __restrict v0, const float* __restrict v1, const float* __restrict v2,
                                  const float* g, const float* xg, const float* xxg, int n, int width,
                                  float* __restrict b1, float* __restrict b2, float* __restrict b3,
                                  float* __restrict b4, float* __restrict b5, float* __restrict b6)
{
    const float g0 = g[0];
    for (int x = 0; x < width; ++x) {
        b1[x] = v0[x] * g0;
        b3[x] = v1[x] * g0;
        b5[x] = v2[x] * g0;
        b2[x] = 0.f;
        b4[x] = 0.f;
        b6[x] = 0.f;
    }
    for (int k = 1; k <= n; ++k) {
        const float gk = g[k], xgk = xg[k], xxgk = xxg[k];
        for (int x = 0; x < width; ++x) {
            // Even and odd parts of the horizontal taps: sums feed the constant and x^2 moments,
            // and differences feed the x moments.
            const float sum = v0[x + k] + v0[x - k];
            b1[x] += gk * sum;
            b4[x] += xxgk * sum;
            b2[x] += xgk * (v0[x + k] - v0[x - k]);
            b3[x] += gk * (v1[x + k] + v1[x - k]);
            b6[x] += xgk * (v1[x + k] - v1[x - k]);
            b5[x] += gk * (v2[x + k] + v2[x - k]);
        }
    }
}

// Polynomial expansion of one image row into 5 interleaved coefficients per
// pixel: y, x, yy, xx, xy (the constant term is not kept).
QP_SIMD_CLONES void polyExpandRow(const cv::Mat& image, const PolyKernel& p, int n, int y, float* __restrict v0,
                                  float* __restrict v1, float* __restrict v2, float* __restrict acc,
                                  float* __restrict out)
{
    const int width = image.cols;
    const int height = image.rows;
    const float* g = p.g.data() + n;
    const float* xg = p.xg.data() + n;
    const float* xxg = p.xxg.data() + n;
    const float* s = image.ptr<float>(y);
    const float g0 = g[0];
    for (int x = 0; x < width; ++x) {
        v0[x] = s[x] * g0;
        v1[x] = 0.f;
        v2[x] = 0.f;
    }
    for (int k = 1; k <= n; ++k) {
        // Unlike the pyramid, the expansion replicates the edge rows: rows above 0 or below height
        // - 1 are clamped.
        const float* __restrict up = image.ptr<float>(std::max(y - k, 0));
        const float* __restrict down = image.ptr<float>(std::min(y + k, height - 1));
        const float gk = g[k], xgk = xg[k], xxgk = xxg[k];
        for (int x = 0; x < width; ++x) {
            const float sum = up[x] + down[x];
            v0[x] += gk * sum;
            // Positive k is downwards, so the y moment grows with the row index.
            v1[x] += xgk * (down[x] - up[x]);
            v2[x] += xxgk * sum;
        }
    }
    // Replicates the edge column of the three vertical sums into the n padding slots on each side,
    // for the horizontal pass.
    for (int i = 1; i <= n; ++i) {
        v0[-i] = v0[0];
        v1[-i] = v1[0];
        v2[-i] = v2[0];
        v0[width - 1 + i] = v0[width - 1];
        v1[width - 1 + i] = v1[width - 1];
        v2[width - 1 + i] = v2[width - 1];
    }
    const float* b1 = acc;
    const float* b2 = acc + width;
    const float* b3 = acc + 2 * width;
    const float* b4 = acc + 3 * width;
    const float* b5 = acc + 4 * width;
    const float* b6 = acc + 5 * width;
    horizontalFit(v0, v1, v2, g, xg, xxg, n, width, acc, acc + width, acc + 2 * width, acc + 3 * width,
                  acc + 4 * width, acc + 5 * width);
    // Into the interleaved layout, scaled by the inverse normal matrix.
    for (int x = 0; x < width; ++x) {
        // b3 holds the y moment, b2 the x moment, b5 the y^2 moment, b4 the x^2 moment and b6 the
        // xy moment. These fill the layout y, x, yy, xx, xy.
        out[x * 5] = b3[x] * p.ig11;
        out[x * 5 + 1] = b2[x] * p.ig11;
        out[x * 5 + 2] = b1[x] * p.ig03 + b5[x] * p.ig33;
        out[x * 5 + 3] = b1[x] * p.ig03 + b4[x] * p.ig33;
        out[x * 5 + 4] = b6[x] * p.ig55;
    }
}

void polyExpand(const cv::Mat& image, cv::Mat& out, int n, double sigma)
{
    const PolyKernel p = polyKernel(n, sigma);
    const int width = image.cols;
    out.create(image.rows, width, CV_32FC(5));
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& range) {
        const size_t padded = static_cast<size_t>(width) + 2 * n;
        std::vector<float> buffer(padded * 3 + static_cast<size_t>(width) * 6);
        // Each of the three vertical sums is offset by n so that indices -n to width + n - 1 are
        // valid. After them come six horizontal planes of width floats each.
        float* v0 = buffer.data() + n;
        float* v1 = v0 + padded;
        float* v2 = v1 + padded;
        float* acc = buffer.data() + padded * 3;
        for (int y = range.start; y < range.end; ++y)
            polyExpandRow(image, p, n, y, v0, v1, v2, acc, out.ptr<float>(y));
    });
}

// Floor without a library call, so that the loops around it vectorise.
inline int floorToInt(float v)
{
    // Truncation rounds towards zero, so 1 is subtracted for negative non-integers: -1.5 gives -1,
    // then -2. 2.7 gives 2.
    const int i = static_cast<int>(v);
    return i - (v < static_cast<float>(i));
}

constexpr int kBorder = 5;
const float kBorderScale[kBorder] = {0.14f, 0.14f, 0.4472f, 0.4472f, 0.4472f};

// Attenuation of the pixels near the image edge, per column or row (1 inside).
std::vector<float> edgeScales(int size)
{
    std::vector<float> scales(size);
    for (int i = 0; i < size; ++i)
        scales[i] = (i < kBorder ? kBorderScale[i] : 1.f) * (i >= size - kBorder ? kBorderScale[size - i - 1] : 1.f);
    return scales;
}

// Per-row scratch of the matrix update, planar so that the arithmetic vectorises.
struct MatrixScratch {
    explicit MatrixScratch(int width) : at(width), values(static_cast<size_t>(width) * 11) {}
    // Holds eleven planes of width floats, in the order updateMatricesRow carves them out.
    std::vector<int> at;       // offset of the top-left sample, -1 outside
    std::vector<float> values; // 4 bilinear weights, 5 samples, the flow in 2 planes
};

// Where each pixel's displaced position falls in the next expansion, and the bilinear weights.
QP_SIMD_CLONES void displacedTaps(const float* __restrict f, int width, int height, int y, int step1,
                                  int* __restrict at, float* __restrict w00, float* __restrict w01,
                                  float* __restrict w10, float* __restrict w11, float* __restrict dxs,
                                  float* __restrict dys)
{
    for (int x = 0; x < width; ++x) {
        dxs[x] = f[x * 2];
        dys[x] = f[x * 2 + 1];
        float fx = x + f[x * 2], fy = y + f[x * 2 + 1];
        const int x1 = floorToInt(fx), y1 = floorToInt(fy);
        fx -= x1;
        fy -= y1;
        // The unsigned comparison also rejects negative x1 and y1. The whole 2 x 2 neighbourhood
        // must lie in the image, so x1 runs only up to width - 2.
        const bool inside = (static_cast<unsigned>(x1) < static_cast<unsigned>(width - 1)) &
                            (static_cast<unsigned>(y1) < static_cast<unsigned>(height - 1));
        // A float offset into R1, at five floats per pixel.
        at[x] = inside ? y1 * step1 + x1 * 5 : -1;
        w00[x] = (1.f - fx) * (1.f - fy);
        w01[x] = fx * (1.f - fy);
        w10[x] = (1.f - fx) * fy;
        w11[x] = fx * fy;
    }
}

// The 2 x 2 system of one pixel from both expansions at the displaced
// position; pixels near the image edge count less. A position outside the
// image takes samples that make the shared formulas give the own-expansion-only
// values exactly: (p + p) * 0.5 = p, (p - 0) * 0.5 = p * 0.5.
QP_SIMD_CLONES void systemRow(const float* __restrict r0, const float* __restrict dxs, const float* __restrict dys,
                              float* __restrict s2, float* __restrict s3, float* __restrict s4,
                              float* __restrict s5, float* __restrict s6, const float* __restrict columnScale,
                              float rowScale, int width, float* __restrict m)
{
    for (int x = 0; x < width; ++x) {
        // Linear terms become half the difference of the two expansions, and quadratic terms their
        // average. The xy term is halved once more, because the cross entry of the quadratic's
        // matrix is half its coefficient.
        s2[x] = (r0[x * 5] - s2[x]) * 0.5f;
        s3[x] = (r0[x * 5 + 1] - s3[x]) * 0.5f;
        s4[x] = (r0[x * 5 + 2] + s4[x]) * 0.5f;
        s5[x] = (r0[x * 5 + 3] + s5[x]) * 0.5f;
        s6[x] = (r0[x * 5 + 4] + s6[x]) * 0.25f;
    }
    for (int x = 0; x < width; ++x) {
        const float dx = dxs[x], dy = dys[x];
        const float r4 = s4[x], r5 = s5[x], r6 = s6[x];
        // Adds the matrix times the current displacement to the linear difference, so the solve
        // below returns the whole flow, not an increment.
        const float r2 = s2[x] + (r4 * dy + r6 * dx);
        const float r3 = s3[x] + (r6 * dy + r5 * dx);
        const float scale = columnScale[x] * rowScale;
        const float q2 = r2 * scale, q3 = r3 * scale, q4 = r4 * scale, q5 = r5 * scale, q6 = r6 * scale;
        // Writes the entries of A^T A (g11, g12, g22) and A^T b (h1, h2), each carrying the square
        // of the edge scale. updateFlow reads them in this order.
        s2[x] = q4 * q4 + q6 * q6;
        s3[x] = (q4 + q5) * q6;
        s4[x] = q5 * q5 + q6 * q6;
        s5[x] = q4 * q2 + q6 * q3;
        s6[x] = q6 * q2 + q5 * q3;
    }
    for (int x = 0; x < width; ++x) {
        m[x * 5] = s2[x];
        m[x * 5 + 1] = s3[x];
        m[x * 5 + 2] = s4[x];
        m[x * 5 + 3] = s5[x];
        m[x * 5 + 4] = s6[x];
    }
}

void updateMatricesRow(const cv::Mat& R0, const cv::Mat& R1, const cv::Mat& flow, cv::Mat& M, int y,
                       const float* columnScale, float rowScale, MatrixScratch& scratch)
{
    const int width = flow.cols;
    const int step1 = static_cast<int>(R1.step / sizeof(float));
    const float* r1 = R1.ptr<float>();
    const float* r0 = R0.ptr<float>(y);
    int* at = scratch.at.data();
    float* w00 = scratch.values.data();
    float* w01 = w00 + width;
    float* w10 = w01 + width;
    float* w11 = w10 + width;
    float* s2 = w11 + width;
    float* s3 = s2 + width;
    float* s4 = s3 + width;
    float* s5 = s4 + width;
    float* s6 = s5 + width;
    float* dxs = s6 + width;
    float* dys = dxs + width;
    displacedTaps(flow.ptr<float>(y), width, flow.rows, y, step1, at, w00, w01, w10, w11, dxs, dys);
    for (int x = 0; x < width; ++x) {
        // Outside the image the own expansion stands in for both expansions, through the sample
        // values that systemRow's comment explains.
        if (at[x] < 0) {
            s2[x] = 0.f;
            s3[x] = 0.f;
            s4[x] = r0[x * 5 + 2];
            s5[x] = r0[x * 5 + 3];
            s6[x] = r0[x * 5 + 4];
            continue;
        }
        const float* p = r1 + at[x];
        const float* q = p + step1;
        const float a00 = w00[x], a01 = w01[x], a10 = w10[x], a11 = w11[x];
        s2[x] = a00 * p[0] + a01 * p[5] + a10 * q[0] + a11 * q[5];
        s3[x] = a00 * p[1] + a01 * p[6] + a10 * q[1] + a11 * q[6];
        s4[x] = a00 * p[2] + a01 * p[7] + a10 * q[2] + a11 * q[7];
        s5[x] = a00 * p[3] + a01 * p[8] + a10 * q[3] + a11 * q[8];
        s6[x] = a00 * p[4] + a01 * p[9] + a10 * q[4] + a11 * q[9];
    }
    systemRow(r0, dxs, dys, s2, s3, s4, s5, s6, columnScale, rowScale, width, M.ptr<float>(y));
}

QP_SIMD_CLONES void addRows(double* __restrict sum, const float* __restrict add, const float* __restrict subtract,
                            int count)
{
    for (int i = 0; i < count; ++i)
        sum[i] += static_cast<double>(add[i]) - static_cast<double>(subtract[i]);
}

// One flow update: the systems summed over a box window (double running
// sums, edges replicated) and solved per pixel. A matrix row is refreshed
// with the new flow as soon as no later window needs its old value.
void updateFlow(const cv::Mat& R0, const cv::Mat& R1, cv::Mat& flow, cv::Mat& M, int block, bool updateMatrices)
{
    const int width = flow.cols;
    const int height = flow.rows;
    // m is the window's half width. The window spans 2m + 1 rows and columns.
    const int m = block / 2;
    const double scale = 1. / (block * block);
    std::vector<double> buffer(static_cast<size_t>(width + m * 2 + 2) * 5);
    // Five running column sums per pixel, with m + 1 padding pixels on each side for the
    // horizontal window.
    double* vsum = buffer.data() + (m + 1) * 5;
    const float* srow0 = M.ptr<float>();
    // Row 0 is counted m + 2 times so that the first loop step, which adds row m and subtracts row
    // 0, leaves the top edge replicated. With m = 2 the start is 4 * row0 + row1. Step 0 turns it
    // into 3 * row0 + row1 + row2, the window of rows -2 to 2.
    for (int x = 0; x < width * 5; ++x)
        vsum[x] = srow0[x] * (m + 2);
    for (int y = 1; y < m; ++y) {
        srow0 = M.ptr<float>(std::min(y, height - 1));
        for (int x = 0; x < width * 5; ++x)
            vsum[x] += srow0[x];
    }
    const std::vector<float> columnScale = edgeScales(width);
    const std::vector<float> rowScale = edgeScales(height);
    MatrixScratch scratch(width);
    int updated = 0;
    for (int y = 0; y < height; ++y) {
        float* f = flow.ptr<float>(y);
        // Each row of M is subtracted at step r + m + 1 and refreshed only afterwards, so the sum
        // always removes the same values it added.
        addRows(vsum, M.ptr<float>(std::min(y + m, height - 1)), M.ptr<float>(std::max(y - m - 1, 0)), width * 5);
        // Copies the edge pixels' sums into the padding, so the horizontal window replicates the
        // left and right edges.
        for (int x = 0; x < (m + 1) * 5; ++x) {
            vsum[-1 - x] = vsum[4 - x];
            vsum[width * 5 + x] = vsum[width * 5 + x - 5];
        }
        // This is the same trick as the vertical start, across columns. Pixel 0 is counted m + 2
        // times, and step x = 0 adds pixel m and subtracts the padded copy of pixel 0.
        double g11 = vsum[0] * (m + 2), g12 = vsum[1] * (m + 2), g22 = vsum[2] * (m + 2), h1 = vsum[3] * (m + 2),
               h2 = vsum[4] * (m + 2);
        for (int x = 1; x < m; ++x) {
            g11 += vsum[x * 5];
            g12 += vsum[x * 5 + 1];
            g22 += vsum[x * 5 + 2];
            h1 += vsum[x * 5 + 3];
            h2 += vsum[x * 5 + 4];
        }
        for (int x = 0; x < width; ++x) {
            const double* in = vsum + (x + m) * 5;
            const double* outOf = vsum + (x - m) * 5 - 5;
            g11 += in[0] - outOf[0];
            g12 += in[1] - outOf[1];
            g22 += in[2] - outOf[2];
            h1 += in[3] - outOf[3];
            h2 += in[4] - outOf[4];
            const double g11s = g11 * scale, g12s = g12 * scale, g22s = g22 * scale, h1s = h1 * scale,
                         h2s = h2 * scale;
            // The small constant keeps a flat area, where the determinant is 0, from dividing by
            // zero. There the flow comes out near zero.
            const double idet = 1. / (g11s * g22s - g12s * g12s + 1e-3);
            f[x * 2] = static_cast<float>((g11s * h2s - g12s * h1s) * idet);
            f[x * 2 + 1] = static_cast<float>((g22s * h1s - g12s * h2s) * idet);
        }
        // Row r of the flow is final once step r is done, and no later step needs row r's old
        // matrix once y exceeds r + m. The last iteration skips this, since nothing reads M
        // afterwards.
        if (updateMatrices)
            for (; updated < y - m; ++updated)
                updateMatricesRow(R0, R1, flow, M, updated, columnScale.data(), rowScale[updated], scratch);
    }
    // Rows still pending after the last step are refreshed here.
    if (updateMatrices)
        for (; updated < height; ++updated)
            updateMatricesRow(R0, R1, flow, M, updated, columnScale.data(), rowScale[updated], scratch);
}

} // namespace

void farnebackFlow(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow, const FarnebackParameters& p)
{
    CV_Assert(prev.type() == CV_8UC1 && next.type() == CV_8UC1 && prev.size() == next.size());
    CV_Assert(p.pyramidScale > 0 && p.pyramidScale < 1 && p.window > 0 && p.polyN > 0);
    const int minSize = 32;
    const cv::Mat* images[2] = {&prev, &next};
    int levels = 0;
    double scale = 1;
    // Counts the levels whose smaller side stays at or above 32 pixels. At 640 x 480 with scale
    // 0.5, sizes 320 x 240, 160 x 120 and 80 x 60 pass and 40 x 30 fails, so the coarsest level is
    // k = 3.
    for (; levels < p.levels; ++levels) {
        scale *= p.pyramidScale;
        if (prev.cols * scale < minSize || prev.rows * scale < minSize)
            break;
    }
    cv::Mat previousFlow;
    for (int k = levels; k >= 0; --k) {
        scale = 1;
        for (int i = 0; i < k; ++i)
            scale *= p.pyramidScale;
        // Smoothing grows with the downscale. At k = 0 sigma is 0 and the kernel size is 3, so the
        // full-resolution images still pass through 1/4, 1/2, 1/4.
        const double sigma = (1. / scale - 1) * 0.5;
        const int kernelSize = std::max(cvRound(sigma * 5) | 1, 3);
        const int width = cvRound(prev.cols * scale);
        const int height = cvRound(prev.rows * scale);
        cv::Mat levelFlow;
        // At the finest level, levelFlow shares the caller's buffer, so every write below lands in
        // `flow`.
        if (k == 0) {
            flow.create(height, width, CV_32FC2);
            levelFlow = flow;
        }
        // The coarsest level starts from zero flow.
        if (previousFlow.empty()) {
            levelFlow.create(height, width, CV_32FC2);
            levelFlow.setTo(cv::Scalar::all(0));
        } else {
            cv::resize(previousFlow, levelFlow, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            // Displacements are measured in the finer level's pixels. With pyramidScale 0.5 they
            // double.
            levelFlow *= 1. / p.pyramidScale;
            previousFlow.release();
        }
        cv::Mat R[2];
        {
            cv::Mat level;
            for (int i = 0; i < 2; ++i) {
                pyramidLevel(*images[i], sigma, kernelSize, width, height, level);
                polyExpand(level, R[i], p.polyN, p.polySigma);
            }
        }
        // Built from the starting flow before any iteration, since updateFlow only reads M and
        // refreshes it.
        cv::Mat M(height, width, CV_32FC(5));
        const std::vector<float> columnScale = edgeScales(width);
        const std::vector<float> rowScale = edgeScales(height);
        MatrixScratch scratch(width);
        for (int y = 0; y < height; ++y)
            updateMatricesRow(R[0], R[1], levelFlow, M, y, columnScale.data(), rowScale[y], scratch);
        for (int i = 0; i < p.iterations; ++i)
            updateFlow(R[0], R[1], levelFlow, M, p.window, i < p.iterations - 1);
        // Keeps a header on this level's flow as the starting point for the next, finer level.
        previousFlow = levelFlow;
    }
}

} // namespace qp
