#pragma once

#include <cmath>
#include <cstdint>

// Small vector and hash helpers of the sample rig.
namespace qpsim {

struct V3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
inline V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(const V3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 normalized(const V3& a)
{
    const float n = std::sqrt(dot(a, a));
    return {a.x / n, a.y / n, a.z / n};
}

// Row-major 3 x 3 matrix in double: the rotations are built once per image.
struct M3 {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    V3 apply(const V3& v) const
    {
        return {float(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z),
                float(m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z),
                float(m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z)};
    }
    void apply(const double in[3], double out[3]) const
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
    }
};
inline M3 operator*(const M3& a, const M3& b)
{
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}
inline M3 transposed(const M3& a)
{
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[j][i];
    return r;
}

// Integer hash (good avalanche, no state): the scene's only source of randomness,
// so a seed gives the same pictures on every machine.
inline std::uint32_t hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::uint32_t h = a * 0x9E3779B1u;
    h ^= (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}
inline float unit(std::uint32_t h) { return float(h >> 8) * (1.0f / 16777216.0f); } // [0, 1)

// Sequential generator for placing things (posters, text) from a seed.
class Rng {
public:
    Rng(std::uint32_t seed, std::uint32_t stream) : seed_(seed), stream_(stream) {}
    float next() { return unit(hash3(seed_, stream_, counter_++)); }
    float range(float lo, float hi) { return lo + (hi - lo) * next(); }
    int below(int n) { return int(next() * float(n)) % n; }

private:
    std::uint32_t seed_, stream_, counter_ = 0;
};

// Value noise on a lattice that repeats every periodX x periodY cells (powers
// of two), so textures built from it tile.
inline float valueNoise(float x, float y, int periodX, int periodY, std::uint32_t seed)
{
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const int ix = int(fx0), iy = int(fy0);
    const std::uint32_t mx = std::uint32_t(periodX - 1), my = std::uint32_t(periodY - 1);
    const std::uint32_t x0 = std::uint32_t(ix) & mx, x1 = std::uint32_t(ix + 1) & mx;
    const std::uint32_t y0 = std::uint32_t(iy) & my, y1 = std::uint32_t(iy + 1) & my;
    const float sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
    const float a = unit(hash3(x0, y0, seed)), b = unit(hash3(x1, y0, seed));
    const float c = unit(hash3(x0, y1, seed)), d = unit(hash3(x1, y1, seed));
    return (a + (b - a) * sx) * (1.0f - sy) + (c + (d - c) * sx) * sy;
}

// Fractal sum of `octaves` value noises, in [0, 1); x and y in lattice cells
// of the first octave.
inline float fbm(float x, float y, int periodX, int periodY, int octaves, std::uint32_t seed)
{
    float sum = 0.0f, amp = 0.5f, norm = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * valueNoise(x, y, periodX, periodY, seed + 977u * std::uint32_t(o));
        norm += amp;
        x *= 2.0f;
        y *= 2.0f;
        periodX *= 2;
        periodY *= 2;
        amp *= 0.5f;
    }
    return sum / norm;
}

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float smoothstep(float a, float b, float x)
{
    const float t = clamp01((x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}

} // namespace qpsim
