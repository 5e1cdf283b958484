/*
 * A tiling texture kept as a stack of power-of-two levels of packed 0xffRRGGBB words, level 0
 * first. Scene code draws into level 0 with set and blendRect, then buildMips halves it repeatedly
 * down to 1 x 1 by box averaging. sample turns a footprint in metres into a level of detail and
 * blends bilinear lookups on two neighbouring levels, and sampleAniso averages several sample
 * calls spread along a stretched footprint. Every lookup wraps by masking with size - 1, which
 * holds only because the sizes are powers of two. Drawing after buildMips changes level 0 alone,
 * so the smaller levels stay as they were until buildMips runs again.
 */
#include "sim/Texture.h"

#include "sim/SimMath.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qpsim {

// Level 0 starts opaque black, and invTexel_ lets every metre-to-texel conversion multiply instead
// of divide.
Texture::Texture(int log2Width, int log2Height, float texel) : texel_(texel), invTexel_(1.0f / texel)
{
    Level l;
    l.w = 1 << log2Width;
    l.h = 1 << log2Height;
    l.px.assign(std::size_t(l.w) * std::size_t(l.h), 0xff000000u);
    levels_.push_back(std::move(l));
}

void Texture::get(int x, int y, float rgb[3]) const
{
    const Level& l = levels_[0];
    // The masks wrap both axes, negative ones included: with w = 256, x = -1 gives -1 & 255 = 255,
    // the far edge.
    const std::uint32_t p = l.px[std::size_t(y & (l.h - 1)) * std::size_t(l.w) + std::size_t(x & (l.w - 1))];
    rgb[0] = float((p >> 16) & 255u) * (1.0f / 255.0f);
    rgb[1] = float((p >> 8) & 255u) * (1.0f / 255.0f);
    rgb[2] = float(p & 255u) * (1.0f / 255.0f);
}

void Texture::blendRect(float u0, float v0, float u1, float v1, const float rgb[3], float alpha)
{
    // Metres are rounded to whole texels: with a 0.01 m texel, u0 = 0.123 becomes texel 12. The
    // range is half-open, so x1 <= x0 blends nothing.
    const int x0 = int(std::lround(u0 * invTexel_)), x1 = int(std::lround(u1 * invTexel_));
    const int y0 = int(std::lround(v0 * invTexel_)), y1 = int(std::lround(v1 * invTexel_));
    float old[3];
    // Each texel moves alpha of the way from its old colour to rgb (1 replaces it, 0 leaves it),
    // and pack clamps the result to 0..1. A rectangle wider than the tile reaches some texels
    // twice, and each pass blends again.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            get(x, y, old);
            set(x & (width() - 1), y & (height() - 1), old[0] + (rgb[0] - old[0]) * alpha,
                old[1] + (rgb[1] - old[1]) * alpha, old[2] + (rgb[2] - old[2]) * alpha);
        }
}

void Texture::buildMips()
{
    // Dropping the old levels lets a second call rebuild every level from the current level 0.
    levels_.resize(1);
    // Halving stops at 1 x 1: a 256 x 64 texture gets 9 levels, 256x64, 128x32, 64x16, 32x8, 16x4,
    // 8x2, 4x1, 2x1 and 1x1.
    while (levels_.back().w > 1 || levels_.back().h > 1) {
        const Level& s = levels_.back();
        Level d;
        d.w = std::max(1, s.w / 2);
        d.h = std::max(1, s.h / 2);
        // Level k has scale 2^-k, which sample multiplies into level-0 texel coordinates.
        d.scale = s.scale * 0.5f;
        d.px.resize(std::size_t(d.w) * std::size_t(d.h));
        // Once a side is 1 it is no longer halved, so n is 4 texels per output, or 2 along a
        // 1-wide side.
        const int sx = s.w > 1 ? 2 : 1, sy = s.h > 1 ? 2 : 1;
        // Adding half rounds to the nearest value: a sum of 5 over n = 4 gives (5 + 2) / 4 = 1.
        const std::uint32_t n = std::uint32_t(sx * sy), half = n / 2;
        // Rows are split across threads; each destination row has one writer and the source level
        // is only read.
        cv::parallel_for_(cv::Range(0, d.h), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                for (int x = 0; x < d.w; ++x) {
                    std::uint32_t sum[3] = {0, 0, 0};
                    for (int j = 0; j < sy; ++j)
                        for (int i = 0; i < sx; ++i) {
                            const std::uint32_t p = s.px[std::size_t(y * sy + j) * std::size_t(s.w) + std::size_t(x * sx + i)];
                            sum[0] += (p >> 16) & 255u;
                            sum[1] += (p >> 8) & 255u;
                            sum[2] += p & 255u;
                        }
                    d.px[std::size_t(y) * std::size_t(d.w) + std::size_t(x)] =
                        0xff000000u | (((sum[0] + half) / n) << 16) | (((sum[1] + half) / n) << 8) | ((sum[2] + half) / n);
                }
        });
        levels_.push_back(std::move(d));
    }
}

void Texture::bilinear(const Level& l, float x, float y, float rgb[3]) const
{
    // Texel centres sit at half-integers, so x = 3.5 lands exactly on texel 3 with weight 1.
    x -= 0.5f;
    y -= 0.5f;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const int wm = l.w - 1, hm = l.h - 1;
    // floor, not truncation, keeps negative coordinates right: x = 0.3 becomes -0.2, so fx0 = -1,
    // x0 = w - 1, x1 = 0 and fx = 0.8.
    const int x0 = int(fx0) & wm, x1 = (int(fx0) + 1) & wm;
    const std::size_t r0 = std::size_t(int(fy0) & hm) * std::size_t(l.w);
    const std::size_t r1 = std::size_t((int(fy0) + 1) & hm) * std::size_t(l.w);
    const std::uint32_t a = l.px[r0 + std::size_t(x0)], b = l.px[r0 + std::size_t(x1)];
    const std::uint32_t c = l.px[r1 + std::size_t(x0)], d = l.px[r1 + std::size_t(x1)];
    // The four weights sum to 1.
    const float wa = (1.0f - fx) * (1.0f - fy), wb = fx * (1.0f - fy), wc = (1.0f - fx) * fy, wd = fx * fy;
#if defined(__SSE2__)
    // All four channels of the four texels at once.
    const __m128i zero = _mm_setzero_si128();
    // Bytes widen to 16 bits, then to 32-bit floats, so each vector holds one texel's bytes in
    // memory order.
    const __m128i ab = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(b), int(a)), zero);
    const __m128i cd = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, int(d), int(c)), zero);
    const __m128 fa = _mm_cvtepi32_ps(_mm_unpacklo_epi16(ab, zero)), fb = _mm_cvtepi32_ps(_mm_unpackhi_epi16(ab, zero));
    const __m128 fc = _mm_cvtepi32_ps(_mm_unpacklo_epi16(cd, zero)), fd = _mm_cvtepi32_ps(_mm_unpackhi_epi16(cd, zero));
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(fa, _mm_set1_ps(wa)), _mm_mul_ps(fb, _mm_set1_ps(wb))),
                                  _mm_add_ps(_mm_mul_ps(fc, _mm_set1_ps(wc)), _mm_mul_ps(fd, _mm_set1_ps(wd))));
    alignas(16) float out[4]; // blue, green, red, alpha
    _mm_store_ps(out, _mm_mul_ps(sum, _mm_set1_ps(1.0f / 255.0f)));
    // On little-endian memory the packed word's lowest byte is blue, so out[] runs blue, green,
    // red, alpha and is reversed here.
    rgb[0] = out[2];
    rgb[1] = out[1];
    rgb[2] = out[0];
#else
    // Shifts 16, 8 and 0 select red, green and blue.
    for (int k = 0, shift = 16; k < 3; ++k, shift -= 8)
        rgb[k] = (float((a >> shift) & 255u) * wa + float((b >> shift) & 255u) * wb +
                  float((c >> shift) & 255u) * wc + float((d >> shift) & 255u) * wd) *
                 (1.0f / 255.0f);
#endif
}

namespace {
// log2 for level selection: exponent plus a quadratic fit of the mantissa
// (error below 0.005 of a level), far cheaper than std::log2.
inline float fastLog2(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The exponent field minus its bias 127 gives the integer part.
    const float e = float(int((bits >> 23) & 255u) - 127);
    // Forcing the exponent to that of 1.0 leaves the mantissa m in [1, 2).
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    // The fit is 0 at m = 1 and 1 at m = 2, so it is continuous across powers of two. For v = 3: e
    // = 1, m = 1.5, result 1.587 against a true 1.585.
    return e + (m - 1.0f) * (1.3466f - 0.3466f * (m - 1.0f));
}
} // namespace

void Texture::sample(float u, float v, float footprint, float rgb[3]) const
{
    const float x = u * invTexel_, y = v * invTexel_;
    // The footprint is clamped to at least one texel so lod >= 0. A 3-texel footprint gives lod
    // 1.585: level 1 weighted 0.415, level 2 weighted 0.585.
    const float lod = fastLog2(std::max(footprint * invTexel_, 1.0f));
    const int last = int(levels_.size()) - 1;
    // int() floors here because lod >= 0. Beyond the last level, f > 0 but the blend below is
    // skipped.
    const int l0 = std::min(int(lod), last);
    const float s0 = levels_[std::size_t(l0)].scale;
    bilinear(levels_[std::size_t(l0)], x * s0, y * s0, rgb);
    const float f = lod - float(l0);
    if (f > 0.0f && l0 < last) {
        float hi[3];
        bilinear(levels_[std::size_t(l0 + 1)], x * s0 * 0.5f, y * s0 * 0.5f, hi);
        for (int k = 0; k < 3; ++k)
            rgb[k] += (hi[k] - rgb[k]) * f;
    }
}

void Texture::sampleAniso(float u, float v, float minor, float major, float du, float dv, float rgb[3]) const
{
    // A footprint no more than 1.5 times longer than wide gets one isotropic sample sized by its
    // major axis.
    if (major <= 1.5f * minor) {
        sample(u, v, major, rgb);
        return;
    }
    // Major 10 and minor 2 give 5 probes, a step of 2 and fp 2. Major 40 gives 8 probes and fp =
    // step = 5, wider than minor.
    const int probes = std::min(8, int(std::ceil(major / minor)));
    const float step = major / float(probes);
    const float fp = std::max(minor, step);
    float acc[3] = {0, 0, 0}, one[3];
    for (int i = 0; i < probes; ++i) {
        // Offsets are centred on (u, v): 5 probes with step 2 sit at -4, -2, 0, 2 and 4 metres
        // along (du, dv).
        const float s = (float(i) + 0.5f) * step - 0.5f * major;
        sample(u + du * s, v + dv * s, fp, one);
        acc[0] += one[0];
        acc[1] += one[1];
        acc[2] += one[2];
    }
    const float inv = 1.0f / float(probes);
    rgb[0] = acc[0] * inv;
    rgb[1] = acc[1] * inv;
    rgb[2] = acc[2] * inv;
}

} // namespace qpsim
