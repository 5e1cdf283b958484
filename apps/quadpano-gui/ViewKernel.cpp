/*
 * Cuts a pinhole view out of an equirectangular panorama. Each view pixel becomes a ray, the ray
 * is pitched, fastAtan2 turns it into longitude and latitude, and those become a panorama column
 * and row. The panorama is then sampled bilinearly in 8-bit fixed point. downscaleBox box-averages
 * the panorama for the preview copy, and the angle helpers keep yaw, pitch and hfov in range
 * through normalised. Rows are split across threads with cv::parallel_for_. renderView and
 * downscaled wrap the raw kernels for QImage.
 */
#include "ViewKernel.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qpgui {
namespace {

constexpr double kPi = 3.14159265358979323846;

// atan2 to about 1e-5 rad (a hundredth of a panorama pixel at 8000 columns),
// several times faster than the C library's. Branch-free so a row of them
// vectorises; one ratio per call.
inline float fastAtan2(float y, float x)
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    // Flooring hi keeps (0, 0) from dividing by zero: t becomes 0 and the result is 0 with the
    // sign of y.
    const float hi = std::max(std::max(ax, ay), 1e-30f);
    // t lies in [0, 1], the only range the polynomial below is fitted for.
    const float t = std::min(ax, ay) / hi;
    const float s = t * t;
    float r = ((((-0.01172120f * s + 0.05265332f) * s - 0.11643287f) * s + 0.19354346f) * s - 0.33262347f) * s;
    r = (r + 0.99997726f) * t;
    // When |y| > |x| the ratio was inverted, so atan(y/x) = pi/2 - atan(x/y).
    r = ay > ax ? 1.57079632679f - r : r;
    // Reflects into the left half-plane, giving a magnitude in [0, pi]; copysign then restores the
    // sign of y.
    r = x < 0.0f ? 3.14159265359f - r : r;
    return std::copysign(r, y);
}

// Panorama column and row seen by each pixel of one view row, from the row's
// up and forward ray components and the per-column offsets.
void rowPositions(const float* __restrict colX, const float* __restrict colX2, int n, float up, float fwd,
                  float fwd2, float uCentre, float uScale, float vCentre, float vScale, float vMax,
                  float* __restrict u, float* __restrict v)
{
    for (int x = 0; x < n; ++x) {
        const float lon = fastAtan2(colX[x], fwd);
        // The second argument is a non-negative length, so lat stays in [-pi/2, pi/2].
        const float lat = fastAtan2(up, std::sqrt(colX2[x] + fwd2));
        // lon is in [-pi, pi], so u stays within half a panorama width either side of uCentre.
        u[x] = uCentre + lon * uScale;
        // Clamping v to [0, H-1] is what holds sampling at the poles.
        v[x] = std::min(std::max(vCentre - lat * vScale, 0.0f), vMax);
    }
}

inline bool is32Bit(QImage::Format f)
{
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

ViewAngles normalised(ViewAngles a)
{
    if (!std::isfinite(a.yaw))
        a.yaw = 0.0;
    if (!std::isfinite(a.pitch))
        a.pitch = 0.0;
    if (!std::isfinite(a.hfov))
        a.hfov = kDefaultFov;
    // Example: yaw 190 gives fmod(370, 360) = 10, then -170; yaw -190 gives -10, plus 360 is 350,
    // then 170. NaN or infinite yaw becomes 0 first.
    a.yaw = std::fmod(a.yaw + 180.0, 360.0);
    if (a.yaw < 0.0)
        a.yaw += 360.0;
    a.yaw -= 180.0;
    a.pitch = std::clamp(a.pitch, -90.0, 90.0);
    a.hfov = std::clamp(a.hfov, kMinFov, kMaxFov);
    return a;
}

ViewAngles dragView(const ViewAngles& angles, int dx, int dy, int viewWidth)
{
    if (viewWidth <= 0)
        return normalised(angles);
    // Example: hfov 90 on a 900-pixel view is 0.1 degree per pixel, so dragging right 50 pixels
    // lowers yaw by 5.
    const double degreesPerPixel = angles.hfov / viewWidth;
    ViewAngles a = angles;
    a.yaw -= dx * degreesPerPixel;
    a.pitch += dy * degreesPerPixel;
    return normalised(a);
}

ViewAngles zoomView(const ViewAngles& angles, double steps)
{
    ViewAngles a = angles;
    // Each notch scales hfov by 0.9: one notch in takes 90 to 81, one out takes it to 100.
    // normalised then clamps to [kMinFov, kMaxFov].
    a.hfov = angles.hfov * std::pow(0.9, steps);
    return normalised(a);
}

void renderRectilinear(const unsigned char* pano, int panoWidth, int panoHeight, std::ptrdiff_t panoStride,
                       unsigned char* view, int viewWidth, int viewHeight, std::ptrdiff_t viewStride,
                       const ViewAngles& requested)
{
    if (!pano || !view || panoWidth <= 0 || panoHeight <= 0 || viewWidth <= 0 || viewHeight <= 0)
        return;
    const ViewAngles angles = normalised(requested);
    const double yaw = angles.yaw * kPi / 180.0;
    const double pitch = angles.pitch * kPi / 180.0;
    // Example: hfov 90 and width 1280 give tan(45°) = 1, so focal is 640.
    const float focal = static_cast<float>(viewWidth * 0.5 / std::tan(angles.hfov * kPi / 360.0));
    const float sinP = static_cast<float>(std::sin(pitch));
    const float cosP = static_cast<float>(std::cos(pitch));
    const float uScale = static_cast<float>(panoWidth / (2.0 * kPi));    // columns per radian
    const float vScale = static_cast<float>(panoHeight / kPi);           // rows per radian
    // Example: W 8000 and yaw 90 give 4000 + 2000 = 6000. uCentre lies in [0, W), so u spans
    // [-W/2, 1.5W).
    const float uCentre = static_cast<float>(panoWidth * 0.5 + yaw * panoWidth / (2.0 * kPi));
    const float vCentre = static_cast<float>(panoHeight * 0.5);
    const float vMax = static_cast<float>(panoHeight - 1);

    // Per-column terms: the ray's horizontal offset and its square.
    std::vector<float> xs(static_cast<size_t>(viewWidth));
    std::vector<float> xs2(static_cast<size_t>(viewWidth));
    for (int x = 0; x < viewWidth; ++x) {
        // Offsets are measured from the view centre, e.g. width 4 gives -2, -1, 0, 1.
        xs[x] = static_cast<float>(x - viewWidth * 0.5);
        xs2[x] = xs[x] * xs[x];
    }

    auto rows = [&](const cv::Range& range) {
        // Panorama positions of one view row: worked out first in a loop the
        // compiler can vectorise, then sampled.
        std::vector<float> us(static_cast<size_t>(viewWidth));
        std::vector<float> vs(static_cast<size_t>(viewWidth));
        for (int y = range.start; y < range.end; ++y) {
            // Per-row terms: the ray after pitching, up and forward components.
            const float ry = static_cast<float>(viewHeight * 0.5 - y);
            // Rotates the ray (ry, focal) about the horizontal axis by the pitch angle.
            const float up = ry * cosP + focal * sinP;
            const float fwd = focal * cosP - ry * sinP;
            rowPositions(xs.data(), xs2.data(), viewWidth, up, fwd, fwd * fwd, uCentre, uScale, vCentre, vScale,
                         vMax, us.data(), vs.data());
            const float* u = us.data();
            const float* v = vs.data();
            unsigned char* out = view + y * viewStride;
            for (int x = 0; x < viewWidth; ++x, out += 4) {
                // u lies within one turn either side of the panorama: one wrap suffices.
                int c0 = static_cast<int>(u[x] + panoWidth) - panoWidth;
                const int wu = static_cast<int>((u[x] - c0) * 256.0f + 0.5f);
                if (c0 < 0)
                    c0 += panoWidth;
                else if (c0 >= panoWidth)
                    c0 -= panoWidth;
                const int c1 = c0 + 1 == panoWidth ? 0 : c0 + 1;
                const int r0 = static_cast<int>(v[x]);
                const int wv = static_cast<int>((v[x] - r0) * 256.0f + 0.5f);
                // v ≤ H-1, so r0 is a valid row and only r1 needs clamping at the bottom.
                const int r1 = std::min(r0 + 1, panoHeight - 1);
                const unsigned char* top = pano + r0 * panoStride;
                const unsigned char* bottom = pano + r1 * panoStride;
                const unsigned char* p00 = top + 4 * c0;
                const unsigned char* p01 = top + 4 * c1;
                const unsigned char* p10 = bottom + 4 * c0;
                const unsigned char* p11 = bottom + 4 * c1;
                for (int k = 0; k < 4; ++k) {
                    const int t = p00[k] * (256 - wu) + p01[k] * wu;
                    const int b = p10[k] * (256 - wu) + p11[k] * wu;
                    // The four weights sum to 65536; adding 32768 rounds before the shift divides.
                    // At most 255 × 65536 plus that, well within int.
                    out[k] = static_cast<unsigned char>((t * (256 - wv) + b * wv + 32768) >> 16);
                }
            }
        }
    };
    // A stripe per 16 rows keeps both cores busy without scheduling overhead.
    cv::parallel_for_(cv::Range(0, viewHeight), rows, std::max(1.0, viewHeight / 16.0));
}

void downscaleBox(const unsigned char* src, int srcWidth, int srcHeight, std::ptrdiff_t srcStride,
                  int factor, unsigned char* dst, std::ptrdiff_t dstStride)
{
    if (!src || !dst || factor <= 0)
        return;
    const int w = srcWidth / factor;
    const int h = srcHeight / factor;
    if (w <= 0 || h <= 0)
        return;
    const int area = factor * factor;
    // Fixed-point reciprocal of the block area: exact for powers of two.
    const unsigned recip = (1u << 24) / static_cast<unsigned>(area);
    auto rows = [&](const cv::Range& range) {
        // One running sum per channel of each output pixel in the row, cleared for every output
        // row.
        std::vector<unsigned> sums(static_cast<size_t>(w) * 4);
        for (int y = range.start; y < range.end; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int k = 0; k < factor; ++k) {
                // Across a row, in advances 4 × factor bytes per output pixel, so source columns
                // past w × factor are never read.
                const unsigned char* in = src + (static_cast<std::ptrdiff_t>(y) * factor + k) * srcStride;
                for (int x = 0; x < w; ++x) {
                    unsigned* s = &sums[static_cast<size_t>(x) * 4];
                    for (int j = 0; j < factor; ++j, in += 4) {
                        s[0] += in[0];
                        s[1] += in[1];
                        s[2] += in[2];
                        s[3] += in[3];
                    }
                }
            }
            unsigned char* out = dst + y * dstStride;
            for (size_t i = 0; i < sums.size(); ++i)
                out[i] = static_cast<unsigned char>(
                    std::min(255u, static_cast<unsigned>((static_cast<unsigned long long>(sums[i]) * recip + (1u << 23)) >> 24)));
        }
    };
    cv::parallel_for_(cv::Range(0, h), rows, std::max(1.0, h / 16.0));
}

QImage renderView(const QImage& pano, const QSize& size, const ViewAngles& angles)
{
    if (pano.isNull() || size.isEmpty())
        return QImage();
    // 32-bit formats are used as they are, since the kernel treats the four bytes as independent
    // channels.
    const QImage source = is32Bit(pano.format()) ? pano : pano.convertToFormat(QImage::Format_RGB32);
    QImage view(size, QImage::Format_RGB32);
    // A failed allocation gives a null view, and a null image is returned instead of writing
    // through it.
    if (view.isNull())
        return QImage();
    renderRectilinear(source.constBits(), source.width(), source.height(), source.bytesPerLine(),
                      view.bits(), view.width(), view.height(), view.bytesPerLine(), angles);
    return view;
}

QImage downscaled(const QImage& pano, int factor)
{
    // A factor larger than either side gives a null image rather than a zero-sized one.
    if (pano.isNull() || factor <= 0 || pano.width() < factor || pano.height() < factor)
        return QImage();
    // Factor 1 returns the input as given, with no format conversion.
    if (factor == 1)
        return pano;
    const QImage source = is32Bit(pano.format()) ? pano : pano.convertToFormat(QImage::Format_RGB32);
    QImage out(source.width() / factor, source.height() / factor, QImage::Format_RGB32);
    if (out.isNull())
        return QImage();
    downscaleBox(source.constBits(), source.width(), source.height(), source.bytesPerLine(), factor,
                 out.bits(), out.bytesPerLine());
    return out;
}

int previewFactor(int panoWidth, int maxWidth)
{
    if (panoWidth <= 0 || maxWidth <= 0)
        return 1;
    // Ceiling division: 8000 columns with a limit of 2048 gives (8000 + 2047) / 2048 = 4, so the
    // preview is 2000 columns.
    return std::max(1, (panoWidth + maxWidth - 1) / maxWidth);
}

} // namespace qpgui
