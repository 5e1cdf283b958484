#include "geometry/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qp {

bool parseResampling(const char* text, Resampling* out)
{
    static const struct {
        const char* name;
        Resampling kind;
    } kNames[] = {{"nearest", Resampling::Nearest}, {"linear", Resampling::Linear}, {"cubic", Resampling::Cubic}};
    if (!text)
        return false;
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
    return "nearest";
}

namespace {

// Keys' cubic convolution with a = -0.5: it reproduces quadratics exactly,
// so flat areas and ramps come through unchanged and an integer position
// returns the pixel itself.
constexpr float kA = -0.5f;

template <int Taps>
inline void kernelWeights(float f, float* w)
{
    if (Taps == 2) {
        w[0] = 1.0f - f;
        w[1] = f;
    } else {
        const float f2 = f * f, f3 = f2 * f;
        w[0] = kA * (f3 - 2.0f * f2 + f);
        w[1] = (kA + 2.0f) * f3 - (kA + 3.0f) * f2 + 1.0f;
        w[2] = -(kA + 2.0f) * f3 + (2.0f * kA + 3.0f) * f2 - kA * f;
        w[3] = kA * (f2 - f3);
    }
}

inline unsigned char toByte(float v)
{
    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
    return static_cast<unsigned char>(v + 0.5f);
}

inline int wrapIndex(int i, int n)
{
    i %= n;
    return i < 0 ? i + n : i;
}

// One sample, any position: indices limited (or wrapped) one by one.
template <int Taps>
inline void sampleGeneric(const cv::Mat& src, int channels, int ix, int iy, const float* wx, const float* wy,
                          ColumnBorder border, unsigned char* out, int outChannels)
{
    const int first = Taps == 2 ? 0 : -1;
    int cols[Taps];
    const unsigned char* rows[Taps];
    for (int k = 0; k < Taps; ++k) {
        const int c = ix + first + k;
        cols[k] = (border == ColumnBorder::Wrap ? wrapIndex(c, src.cols) : std::min(std::max(c, 0), src.cols - 1)) *
                  channels;
        rows[k] = src.ptr<unsigned char>(std::min(std::max(iy + first + k, 0), src.rows - 1));
    }
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int j = 0; j < Taps; ++j) {
        float line[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < Taps; ++k) {
            const unsigned char* p = rows[j] + cols[k];
            for (int ch = 0; ch < channels; ++ch)
                line[ch] += wx[k] * static_cast<float>(p[ch]);
        }
        for (int ch = 0; ch < channels; ++ch)
            acc[ch] += wy[j] * line[ch];
    }
    for (int ch = 0; ch < outChannels; ++ch)
        out[ch] = ch < channels ? toByte(acc[ch]) : 255;
}

// One sample of a 3-channel image whose taps all lie inside.
template <int Taps>
inline void sampleInside3(const unsigned char* topLeft, size_t step, const float* wx, const float* wy,
                          unsigned char* out, int outChannels)
{
    float acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f;
    for (int j = 0; j < Taps; ++j) {
        const unsigned char* p = topLeft + j * step;
        float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f;
        for (int k = 0; k < Taps; ++k) {
            l0 += wx[k] * static_cast<float>(p[3 * k]);
            l1 += wx[k] * static_cast<float>(p[3 * k + 1]);
            l2 += wx[k] * static_cast<float>(p[3 * k + 2]);
        }
        acc0 += wy[j] * l0;
        acc1 += wy[j] * l1;
        acc2 += wy[j] * l2;
    }
    out[0] = toByte(acc0);
    out[1] = toByte(acc1);
    out[2] = toByte(acc2);
    if (outChannels == 4)
        out[3] = 255;
}

#if defined(__SSE2__)
// One sample of a 4-channel image whose taps all lie inside: each tap row is
// one unaligned load of Taps pixels.
template <int Taps>
inline void sampleInside4(const unsigned char* topLeft, size_t step, const float* wx, const float* wy,
                          unsigned char* out, int outChannels)
{
    const __m128i zero = _mm_setzero_si128();
    __m128 acc = _mm_setzero_ps();
    for (int j = 0; j < Taps; ++j) {
        const unsigned char* p = topLeft + j * step;
        __m128 line;
        if (Taps == 2) {
            const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            const __m128 p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
            const __m128 p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero));
            line = _mm_add_ps(_mm_mul_ps(p0, _mm_set1_ps(wx[0])), _mm_mul_ps(p1, _mm_set1_ps(wx[1])));
        } else {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i lo = _mm_unpacklo_epi8(v, zero);
            const __m128i hi = _mm_unpackhi_epi8(v, zero);
            const __m128 p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
            const __m128 p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
            const __m128 p2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
            const __m128 p3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
            line = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, _mm_set1_ps(wx[0])), _mm_mul_ps(p1, _mm_set1_ps(wx[1]))),
                              _mm_add_ps(_mm_mul_ps(p2, _mm_set1_ps(wx[2])), _mm_mul_ps(p3, _mm_set1_ps(wx[3]))));
        }
        acc = _mm_add_ps(acc, _mm_mul_ps(line, _mm_set1_ps(wy[j])));
    }
    // Round to nearest and saturate to bytes.
    const __m128i i32 = _mm_cvtps_epi32(acc);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(i32, zero), zero);
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &packed, static_cast<size_t>(outChannels));
}
#endif

template <int Taps>
void sampleWith(const cv::Mat& src, const float* xs, const float* ys, int n, ColumnBorder border,
                unsigned char* out, int outChannels)
{
    const int channels = src.channels();
    const size_t step = src.step[0];
    const int first = Taps == 2 ? 0 : -1;
    // Positions beyond these limits read clamped or wrapped indices.
    const int lastX = src.cols - Taps - first;
    const int lastY = src.rows - Taps - first;
    // Far-off positions are pulled in first so that the index stays an int.
    const float limitX = static_cast<float>(src.cols) + 4.0f;
    const float limitY = static_cast<float>(src.rows) + 4.0f;
    for (int i = 0; i < n; ++i, out += outChannels) {
        float x = xs[i], y = ys[i];
        if (std::isnan(x) || std::isnan(y)) {
            std::memset(out, 0, static_cast<size_t>(outChannels));
            continue;
        }
        if (border == ColumnBorder::Wrap && (x < -2.0f || x >= static_cast<float>(src.cols) + 1.0f))
            x -= std::floor(x / static_cast<float>(src.cols)) * static_cast<float>(src.cols);
        x = std::min(std::max(x, -4.0f), limitX);
        y = std::min(std::max(y, -4.0f), limitY);
        const int ix = static_cast<int>(std::floor(x));
        const int iy = static_cast<int>(std::floor(y));
        float wx[Taps], wy[Taps];
        kernelWeights<Taps>(x - static_cast<float>(ix), wx);
        kernelWeights<Taps>(y - static_cast<float>(iy), wy);
        const bool inside = ix + first >= 0 && ix <= lastX && iy + first >= 0 && iy <= lastY;
#if defined(__SSE2__)
        if (inside && channels == 4) {
            sampleInside4<Taps>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 4, step, wx,
                                wy, out, outChannels);
            continue;
        }
#endif
        if (inside && channels == 3) {
            sampleInside3<Taps>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 3, step, wx,
                                wy, out, outChannels);
            continue;
        }
        sampleGeneric<Taps>(src, channels, ix, iy, wx, wy, border, out, outChannels);
    }
}

} // namespace

void sampleImage(const cv::Mat& src, const float* xs, const float* ys, int n, Resampling kind, ColumnBorder border,
                 unsigned char* out, int outChannels)
{
    CV_Assert(src.depth() == CV_8U && (src.channels() == 3 || src.channels() == 4) && !src.empty());
    CV_Assert(outChannels == 3 || outChannels == 4);
    if (kind == Resampling::Linear)
        sampleWith<2>(src, xs, ys, n, border, out, outChannels);
    else
        sampleWith<4>(src, xs, ys, n, border, out, outChannels);
}

} // namespace qp
