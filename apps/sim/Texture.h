#pragma once

#include <cstdint>
#include <vector>

// A tiling, mip-mapped surface texture measured in metres: level 0 holds
// width x height texels of `texel` metres each (powers of two, so wrapping is
// a mask). Sampling filters over the footprint of the pixel on the surface,
// which is what keeps the photos free of aliasing.
namespace qpsim {

class Texture {
public:
    Texture(int log2Width, int log2Height, float texel);

    int width() const { return levels_[0].w; }
    int height() const { return levels_[0].h; }
    float texel() const { return texel_; }

    // Level-0 texel (x, y); y counts upwards (v grows with y).
    void set(int x, int y, float r, float g, float b)
    {
        levels_[0].px[std::size_t(y) * std::size_t(levels_[0].w) + std::size_t(x)] = pack(r, g, b);
    }
    void get(int x, int y, float rgb[3]) const;
    // Blends colour over level 0 in a rectangle given in metres (wrapped).
    void blendRect(float u0, float v0, float u1, float v1, const float rgb[3], float alpha = 1.0f);

    // Builds the smaller levels from level 0 (call once after drawing).
    void buildMips();

    // Trilinear sample at (u, v) metres for a footprint of `footprint` metres.
    void sample(float u, float v, float footprint, float rgb[3]) const;
    // Footprint stretched to `major` along the unit direction (du, dv) and
    // `minor` across it: several probes along the stretch (at most 8).
    void sampleAniso(float u, float v, float minor, float major, float du, float dv, float rgb[3]) const;

private:
    struct Level {
        int w = 0, h = 0;
        float scale = 1.0f; // level texels per level-0 texel
        std::vector<std::uint32_t> px;
    };
    static std::uint32_t pack(float r, float g, float b)
    {
        auto q = [](float v) { return std::uint32_t((v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v)) * 255.0f + 0.5f); };
        return 0xff000000u | (q(r) << 16) | (q(g) << 8) | q(b);
    }
    void bilinear(const Level& l, float x, float y, float rgb[3]) const;

    std::vector<Level> levels_;
    float texel_;
    float invTexel_;
};

} // namespace qpsim
