// The sampling loop of sampleImage, compiled once per instruction set: each
// file that includes this gets its own copy (everything here has internal
// linkage), built with that file's compiler flags. With __AVX2__ the taps of
// two rows are weighed in one register; the arithmetic, and so every result
// byte, is the same as the SSE2 path's.
#pragma once

#include "geometry/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace qp {

namespace {

// Keys' cubic convolution with a = -0.5: it reproduces quadratics exactly,
// so flat areas and ramps come through unchanged and an integer position
// returns the pixel itself.
constexpr float kA = -0.5f;

// Sub-pixel positions are taken to 1/64 pixel (at most 0.008 pixel off).
constexpr int kSubSteps = 64;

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

// The kernel's weights at every 1/64 pixel: as floats, and as 12-bit fixed
// point interleaved in pairs (w0 w1 w0 w1 ..., w2 w3 w2 w3 ...) for madd.
template <int Taps>
struct WeightTable {
    float w[kSubSteps + 1][Taps];
    alignas(16) std::int16_t pairs[kSubSteps + 1][Taps == 2 ? 8 : 16];
    WeightTable()
    {
        for (int i = 0; i <= kSubSteps; ++i) {
            kernelWeights<Taps>(static_cast<float>(i) / kSubSteps, w[i]);
            int fixed[Taps], sum = 0;
            for (int k = 0; k < Taps; ++k) {
                fixed[k] = static_cast<int>(std::lround(w[i][k] * 4096.0f));
                sum += fixed[k];
            }
            fixed[Taps == 2 ? 0 : 1] += 4096 - sum; // the weights add up to one exactly
            for (int k = 0; k < Taps; ++k)
                w[i][k] = static_cast<float>(fixed[k]) / 4096.0f;
            for (int k = 0; k < 4; ++k) {
                pairs[i][2 * k] = static_cast<std::int16_t>(fixed[0]);
                pairs[i][2 * k + 1] = static_cast<std::int16_t>(fixed[1]);
                if (Taps == 4) {
                    pairs[i][8 + 2 * k] = static_cast<std::int16_t>(fixed[2]);
                    pairs[i][8 + 2 * k + 1] = static_cast<std::int16_t>(fixed[3]);
                }
            }
        }
    }
};

template <int Taps>
const WeightTable<Taps>& weightTable()
{
    static const WeightTable<Taps> table;
    return table;
}

#if defined(__SSE2__)
// One sample of a 3- or 4-byte-pixel image whose taps all lie inside. Each
// tap row is one unaligned load; its pixels are paired channel by channel and
// summed by madd with the fixed-point column weights; the rows are then
// weighed in float. With 3-byte pixels the load reads past the last tap, so
// the caller keeps such samples off the image's final row.
template <int Taps, int Bytes>
inline void sampleInside(const unsigned char* topLeft, size_t step, const std::int16_t* xPairs, const float* wy,
                         unsigned char* out, int outChannels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i w01 = _mm_load_si128(reinterpret_cast<const __m128i*>(xPairs));
    __m128 acc = _mm_setzero_ps();
    for (int j = 0; j < Taps; ++j) {
        const unsigned char* p = topLeft + j * step;
        const __m128i v = Taps == 2 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i pair01 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, _mm_srli_si128(v, Bytes)), zero);
        __m128i sum = _mm_madd_epi16(pair01, w01);
        if (Taps == 4) {
            const __m128i w23 = _mm_load_si128(reinterpret_cast<const __m128i*>(xPairs + 8));
            const __m128i pair23 =
                _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_srli_si128(v, 2 * Bytes), _mm_srli_si128(v, 3 * Bytes)), zero);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pair23, w23));
        }
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(wy[j] * (1.0f / 4096.0f))));
    }
    // Round to nearest and saturate to bytes.
    const __m128i i32 = _mm_cvtps_epi32(acc);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(i32, zero), zero);
    int packed = _mm_cvtsi128_si32(bytes);
    if (Bytes == 3)
        packed |= static_cast<int>(0xFF000000u); // alpha of a 3-channel source
    if (outChannels == 4)
        std::memcpy(out, &packed, 4);
    else
        std::memcpy(out, &packed, 3);
}
#endif

#if defined(__AVX2__)
// The row weights of the cubic kernel over 4096, laid out for two rows a
// register: [wy0 x 4 | wy1 x 4], [wy2 x 4 | wy3 x 4].
struct RowWeightsAvx2 {
    alignas(32) float w[kSubSteps + 1][16];
    RowWeightsAvx2()
    {
        const WeightTable<4>& table = weightTable<4>();
        for (int i = 0; i <= kSubSteps; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    w[i][4 * j + k] = table.w[i][j] * (1.0f / 4096.0f);
    }
};

const RowWeightsAvx2& rowWeightsAvx2()
{
    static const RowWeightsAvx2 table;
    return table;
}

// sampleInside<4, Bytes> with rows 0 and 1 in one register and rows 2 and 3
// in another: the same integer sums, the same products, added in the same
// order.
template <int Bytes>
inline void sampleInsideCubicAvx2(const unsigned char* topLeft, size_t step, const std::int16_t* xPairs,
                                  const float* rowWeights, unsigned char* out, int outChannels)
{
    const __m256i w01 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(xPairs)));
    const __m256i w23 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(xPairs + 8)));
    // Channel by channel, pixel 0 beside pixel 1 (and 2 beside 3) as 16-bit
    // values, in one byte shuffle each (-1 gives a zero byte).
    const auto pairs = [](int first) {
        return _mm256_setr_epi8(char(first * Bytes), -1, char(first * Bytes + Bytes), -1, char(first * Bytes + 1), -1,
                                char(first * Bytes + Bytes + 1), -1, char(first * Bytes + 2), -1,
                                char(first * Bytes + Bytes + 2), -1, char(Bytes == 4 ? first * Bytes + 3 : 15), -1,
                                char(Bytes == 4 ? first * Bytes + Bytes + 3 : 15), -1, char(first * Bytes), -1,
                                char(first * Bytes + Bytes), -1, char(first * Bytes + 1), -1,
                                char(first * Bytes + Bytes + 1), -1, char(first * Bytes + 2), -1,
                                char(first * Bytes + Bytes + 2), -1, char(Bytes == 4 ? first * Bytes + 3 : 15), -1,
                                char(Bytes == 4 ? first * Bytes + Bytes + 3 : 15), -1);
    };
    const __m256i shuffle01 = pairs(0), shuffle23 = pairs(2);
    const auto twoRows = [&](const unsigned char* p) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)), 1);
        const __m256i pair01 = _mm256_shuffle_epi8(v, shuffle01);
        const __m256i pair23 = _mm256_shuffle_epi8(v, shuffle23);
        return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_madd_epi16(pair01, w01), _mm256_madd_epi16(pair23, w23)));
    };
    const __m256 p01 = _mm256_mul_ps(twoRows(topLeft), _mm256_load_ps(rowWeights));
    const __m256 p23 = _mm256_mul_ps(twoRows(topLeft + 2 * step), _mm256_load_ps(rowWeights + 8));
    __m128 acc = _mm_add_ps(_mm256_castps256_ps128(p01), _mm256_extractf128_ps(p01, 1));
    acc = _mm_add_ps(acc, _mm256_castps256_ps128(p23));
    acc = _mm_add_ps(acc, _mm256_extractf128_ps(p23, 1));
    const __m128i i32 = _mm_cvtps_epi32(acc);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(i32, _mm_setzero_si128()), _mm_setzero_si128());
    int packed = _mm_cvtsi128_si32(bytes);
    if (Bytes == 3)
        packed |= static_cast<int>(0xFF000000u);
    if (outChannels == 4)
        std::memcpy(out, &packed, 4);
    else
        std::memcpy(out, &packed, 3);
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
    const WeightTable<Taps>& table = weightTable<Taps>();
#if defined(__AVX2__)
    const RowWeightsAvx2& rowWeights = rowWeightsAvx2();
#endif
    // One position, any position.
    const auto one = [&](int i, unsigned char* dst) {
        float x = xs[i], y = ys[i];
        if (!(x == x) || !(y == y)) { // NaN
            std::memset(dst, 0, static_cast<size_t>(outChannels));
            return;
        }
        if (border == ColumnBorder::Wrap && (x < -2.0f || x >= static_cast<float>(src.cols) + 1.0f))
            x -= std::floor(x / static_cast<float>(src.cols)) * static_cast<float>(src.cols);
        x = std::min(std::max(x, -4.0f), limitX);
        y = std::min(std::max(y, -4.0f), limitY);
        // Whole pixel and 1/64 step from one rounding: floor(x * 64 + 0.5),
        // with the +8 keeping the truncation on positive numbers.
        const int sx = static_cast<int>((x + 8.0f) * kSubSteps + 0.5f) - 8 * kSubSteps;
        const int sy = static_cast<int>((y + 8.0f) * kSubSteps + 0.5f) - 8 * kSubSteps;
        const int ix = sx >> 6, iy = sy >> 6;
        const int fx = sx & (kSubSteps - 1), fy = sy & (kSubSteps - 1);
        const float* wx = table.w[fx];
        const float* wy = table.w[fy];
        const bool inside = ix + first >= 0 && ix <= lastX && iy + first >= 0 && iy <= lastY;
#if defined(__AVX2__)
        if (Taps == 4 && inside && channels == 4) {
            sampleInsideCubicAvx2<4>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 4, step,
                                     table.pairs[fx], rowWeights.w[fy], dst, outChannels);
            return;
        }
        if (Taps == 4 && inside && channels == 3 && iy <= lastY - 1) {
            sampleInsideCubicAvx2<3>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 3, step,
                                     table.pairs[fx], rowWeights.w[fy], dst, outChannels);
            return;
        }
#endif
#if defined(__SSE2__)
        if (inside && channels == 4) {
            sampleInside<Taps, 4>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 4, step,
                                  table.pairs[fx], wy, dst, outChannels);
            return;
        }
        if (inside && channels == 3 && iy <= lastY - 1) {
            sampleInside<Taps, 3>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 3, step,
                                  table.pairs[fx], wy, dst, outChannels);
            return;
        }
#endif
        if (inside && channels == 3) {
            sampleInside3<Taps>(src.ptr<unsigned char>(iy + first) + static_cast<size_t>(ix + first) * 3, step, wx,
                                wy, dst, outChannels);
            return;
        }
        sampleGeneric<Taps>(src, channels, ix, iy, wx, wy, border, dst, outChannels);
    };
    int i = 0;
#if defined(__AVX2__)
    if (Taps == 4 && (channels == 4 || channels == 3)) {
        // Eight positions at a time: the same float steps as below, in
        // vectors; a block whose taps all lie inside (NaN and far-off
        // positions fail the test) goes straight to the kernel.
        const __m256 eight = _mm256_set1_ps(8.0f), sub = _mm256_set1_ps(float(kSubSteps)), half = _mm256_set1_ps(0.5f);
        const __m256i bias = _mm256_set1_epi32(8 * kSubSteps), fraction = _mm256_set1_epi32(kSubSteps - 1);
        const __m256i lowX = _mm256_set1_epi32(-first - 1), highX = _mm256_set1_epi32(lastX + 1);
        const __m256i lowY = _mm256_set1_epi32(-first - 1);
        const __m256i highY = _mm256_set1_epi32(channels == 3 ? lastY : lastY + 1); // 3 bytes: off the last row
        const unsigned char* base = src.ptr<unsigned char>(0);
        alignas(32) int ix[8], iy[8], fx[8], fy[8];
        for (; i + 8 <= n; i += 8) {
            const __m256 x = _mm256_loadu_ps(xs + i), y = _mm256_loadu_ps(ys + i);
            const __m256i sx = _mm256_sub_epi32(
                _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(x, eight), sub), half)), bias);
            const __m256i sy = _mm256_sub_epi32(
                _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(y, eight), sub), half)), bias);
            const __m256i px = _mm256_srai_epi32(sx, 6), py = _mm256_srai_epi32(sy, 6);
            const __m256i inside = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(px, lowX), _mm256_cmpgt_epi32(highX, px)),
                _mm256_and_si256(_mm256_cmpgt_epi32(py, lowY), _mm256_cmpgt_epi32(highY, py)));
            // NaN and positions past the int range convert to INT_MIN, outside.
            const __m256 valid = _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_ORD_Q), _mm256_cmp_ps(y, y, _CMP_ORD_Q));
            if (_mm256_movemask_ps(_mm256_and_ps(_mm256_castsi256_ps(inside), valid)) != 0xFF) {
                for (int k = 0; k < 8; ++k, out += outChannels)
                    one(i + k, out);
                continue;
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(ix), px);
            _mm256_store_si256(reinterpret_cast<__m256i*>(iy), py);
            _mm256_store_si256(reinterpret_cast<__m256i*>(fx), _mm256_and_si256(sx, fraction));
            _mm256_store_si256(reinterpret_cast<__m256i*>(fy), _mm256_and_si256(sy, fraction));
            for (int k = 0; k < 8; ++k, out += outChannels) {
                const unsigned char* topLeft =
                    base + static_cast<size_t>(iy[k] + first) * step + static_cast<size_t>(ix[k] + first) * channels;
                if (channels == 4)
                    sampleInsideCubicAvx2<4>(topLeft, step, table.pairs[fx[k]], rowWeights.w[fy[k]], out, outChannels);
                else
                    sampleInsideCubicAvx2<3>(topLeft, step, table.pairs[fx[k]], rowWeights.w[fy[k]], out, outChannels);
            }
        }
    }
#endif
    for (; i < n; ++i, out += outChannels)
        one(i, out);
}

} // namespace

// The loop above built for AVX2 (ResampleAvx2.cpp); only called where the
// processor has it.
void sampleImageAvx2(const cv::Mat& src, const float* xs, const float* ys, int n, Kernel kernel,
                     ColumnBorder border, unsigned char* out, int outChannels);
bool haveAvx2();

} // namespace qp
