/*
 * Builds the procedural textures of the sample scenes from a seed. Each maker creates a Texture
 * and sets every level-0 texel through fill. The per-texel function combines lattice noise (often
 * precomputed coarsely in a Field), integer hashes of pattern cells such as bricks or slabs, and
 * per-texel grain. The maker then draws decals (windows, doors, posters, glyph text) with
 * blendRect and calls buildMips last. Noise periods match the texture sizes, and Field wraps at
 * the edges, so the patterns tile. Randomness comes only from hash3 and Rng on an offset of the
 * seed, with a separate Rng stream per maker.
 */
#include "sim/SceneTextures.h"

#include "sim/SimMath.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qpsim {

namespace {

// Colour triple used by every texture function; data() hands blendRect the three floats r, g, b as
// one array.
struct Rgb {
    float r, g, b;
    const float* data() const { return &r; }
};

// Sets every level-0 texel to f(X, V, x, y), rows split over the cores; X and
// V are the texel centre in metres (V upwards).
template <class F>
void fill(Texture& t, F f)
{
    const float ts = t.texel();
    // Rows run in parallel, so f is called concurrently and must only read shared state; the
    // lambdas given here capture Fields, tables and constants, never an Rng.
    cv::parallel_for_(cv::Range(0, t.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float V = (float(y) + 0.5f) * ts;
            for (int x = 0; x < t.width(); ++x) {
                const Rgb c = f((float(x) + 0.5f) * ts, V, x, y);
                t.set(x, y, c.r, c.g, c.b);
            }
        }
    });
}

// A smooth field over a texture, evaluated every `step` texels by f(u, v)
// (u, v the position as a fraction of the texture) and interpolated: the
// low-frequency noise of a texture costs little this way.
class Field {
public:
    // Samples f on a grid of width/step by height/step points; the texture size must be a multiple
    // of step, or at() would index past the grid at the far edge.
    template <class F>
    Field(const Texture& t, int step, F f) : step_(step), w_(t.width() / step), h_(t.height() / step)
    {
        values_.resize(std::size_t(w_) * std::size_t(h_));
        cv::parallel_for_(cv::Range(0, h_), [&](const cv::Range& rows) {
            for (int j = rows.start; j < rows.end; ++j)
                for (int i = 0; i < w_; ++i)
                    values_[std::size_t(j) * std::size_t(w_) + std::size_t(i)] = f(float(i) / float(w_), float(j) / float(h_));
        });
    }
    // Bilinear interpolation between the four surrounding samples. For example, with step 8 and x
    // = 13, i0 = 1, fx = 5/8 and i1 = 2.
    float at(int x, int y) const
    {
        const int i0 = x / step_, j0 = y / step_;
        const float fx = float(x - i0 * step_) / float(step_), fy = float(y - j0 * step_) / float(step_);
        // The modulo wraps the last cell back to sample 0, so the field, and any texture using it,
        // joins seamlessly across its edges.
        const int i1 = (i0 + 1) % w_, j1 = (j0 + 1) % h_;
        const float* r0 = &values_[std::size_t(j0) * std::size_t(w_)];
        const float* r1 = &values_[std::size_t(j1) * std::size_t(w_)];
        return (r0[i0] + (r0[i1] - r0[i0]) * fx) * (1.0f - fy) + (r1[i0] + (r1[i1] - r1[i0]) * fx) * fy;
    }

private:
    int step_, w_, h_;
    std::vector<float> values_;
};

Rgb mix(const Rgb& a, const Rgb& b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
Rgb scale(const Rgb& a, float s) { return {a.r * s, a.g * s, a.b * s}; }

// Per-texel grain in [-1, 1): fine detail that optical flow can lock on to.
inline float grain(int x, int y, std::uint32_t seed) { return unit(hash3(std::uint32_t(x), std::uint32_t(y), seed)) * 2.0f - 1.0f; }

// Text-like marks: rows of random 5 x 7 glyphs from a per-seed alphabet.
class Glyphs {
public:
    explicit Glyphs(std::uint32_t seed)
    {
        // Forty glyphs, each a 5 x 7 bitmap packed into 35 bits: bit k is column k % 5 and row k /
        // 5, where row 0 is the top.
        for (int g = 0; g < 40; ++g) {
            std::uint64_t bits = 0;
            for (int k = 0; k < 35; ++k) {
                // Denser in the middle column and the top and bottom rows, like letters.
                const int col = k % 5, row = k / 5;
                // Bits are set with probability 0.55 in the left column and in rows 0, 3 and 6,
                // and with probability 0.3 elsewhere.
                const float p = (col == 0 || row == 0 || row == 6 || row == 3) ? 0.55f : 0.3f;
                if (unit(hash3(seed, std::uint32_t(g), std::uint32_t(k))) < p)
                    bits |= std::uint64_t(1) << k;
            }
            glyphs_[g] = bits;
        }
    }
    // Draws `chars` glyphs (some of them blanks) with the bottom-left corner at
    // (u, v); returns the width used.
    float draw(Texture& t, float u, float v, float height, int chars, const Rgb& colour, Rng& rng) const
    {
        // A glyph is 7 cells tall and advances 6 cells: 5 of ink and 1 of spacing. With height
        // 0.12, a cell is about 0.017 m and a glyph advances about 0.103 m.
        const float cell = height / 7.0f;
        for (int c = 0; c < chars; ++c) {
            // A blank uses one Rng draw and a glyph uses two, so the text changes the sequence for
            // whatever is placed after it.
            if (rng.next() < 0.16f)
                continue; // a blank between words
            const std::uint64_t bits = glyphs_[rng.below(40)];
            const float gx = u + float(c) * 6.0f * cell;
            for (int k = 0; k < 35; ++k)
                if (bits & (std::uint64_t(1) << k)) {
                    // Row 0 goes at v + 6 cells, so the bitmap's top row lands at the top of the
                    // line.
                    const float cx = gx + float(k % 5) * cell, cy = v + float(6 - k / 5) * cell;
                    t.blendRect(cx, cy, cx + cell, cy + cell, colour.data());
                }
        }
        // Blanks count toward the width, so nine characters of height 0.12 always report about
        // 0.93 m.
        return float(chars) * 6.0f * cell;
    }

private:
    std::uint64_t glyphs_[40];
};

// A poster: background, a headline, a coloured figure and lines of small text.
void drawPoster(Texture& t, const Glyphs& glyphs, float u0, float v0, float w, float h, Rng& rng)
{
    static const Rgb backs[] = {{0.95f, 0.93f, 0.85f}, {0.95f, 0.80f, 0.20f}, {0.20f, 0.45f, 0.75f},
                                {0.85f, 0.25f, 0.22f}, {0.92f, 0.92f, 0.92f}, {0.25f, 0.60f, 0.35f}};
    const Rgb back = backs[rng.below(6)];
    // Light backgrounds (channel sum over 1.8) get dark ink, the rest light ink. Yellow, at 1.95,
    // gets dark ink; blue, at 1.4, gets light ink.
    const Rgb ink = (back.r + back.g + back.b) > 1.8f ? Rgb{0.08f, 0.08f, 0.1f} : Rgb{0.97f, 0.97f, 0.95f};
    t.blendRect(u0, v0, u0 + w, v0 + h, back.data());
    // Headline.
    const float hh = h * rng.range(0.07f, 0.11f);
    // A character is hh * 6/7 wide, so this count fills about 88% of the poster width with
    // headline.
    glyphs.draw(t, u0 + w * 0.06f, v0 + h - hh * 1.6f, hh, int(w * 0.88f / (hh * 6.0f / 7.0f)), ink, rng);
    // A figure: stripes or blocks in a contrasting colour.
    const Rgb fig = backs[rng.below(6)];
    const float fy0 = v0 + h * 0.35f, fy1 = v0 + h * 0.75f;
    // Three to seven bars share 80% of the width; each is 70% of its slot wide and rises to a
    // random height between 30% and 100% of the figure band.
    const int bars = 3 + rng.below(5);
    for (int b = 0; b < bars; ++b) {
        const float bx = u0 + w * (0.1f + 0.8f * float(b) / float(bars));
        const float top = fy0 + (fy1 - fy0) * rng.range(0.3f, 1.0f);
        t.blendRect(bx, fy0, bx + w * 0.8f / float(bars) * 0.7f, top, fig.data());
    }
    // Body text.
    const float bh = std::max(0.02f, h * 0.03f);
    // Body lines run downward from 28% of the height, each 1.7 line heights below the last, and
    // stop above 5%; the line height never drops below 0.02 m.
    for (float ly = v0 + h * 0.28f; ly > v0 + h * 0.05f; ly -= bh * 1.7f)
        glyphs.draw(t, u0 + w * 0.08f, ly, bh, int(w * 0.84f / (bh * 6.0f / 7.0f)), ink, rng);
}

void drawWindow(Texture& t, float u0, float v0, float w, float h, Rng& rng)
{
    const Rgb frame{0.92f, 0.92f, 0.9f}, glass{0.16f, 0.22f, 0.28f}, sky{0.45f, 0.55f, 0.65f};
    // The frame sticks out 0.07 m on all sides of the glazed area, and the panes are painted over
    // it.
    t.blendRect(u0 - 0.07f, v0 - 0.07f, u0 + w + 0.07f, v0 + h + 0.07f, frame.data());
    const int nx = 2 + rng.below(2), ny = 2 + rng.below(2);
    const float bar = 0.035f;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const float a = u0 + (w + bar) * float(i) / float(nx), b = v0 + (h + bar) * float(j) / float(ny);
            // The pane size makes n panes and n - 1 bars fill w exactly. With w = 1.3 and two
            // columns, each pane is 0.6325 m wide.
            const float pw = (w + bar) / float(nx) - bar, ph = (h + bar) / float(ny) - bar;
            t.blendRect(a, b, a + pw, b + ph, glass.data());
            // A reflection band across each pane.
            t.blendRect(a, b + ph * 0.55f, a + pw, b + ph * 0.7f, sky.data(), 0.5f);
        }
}

void drawDoor(Texture& t, float u0, float w, float h, const Rgb& colour)
{
    const Rgb frame = scale(colour, 0.6f);
    // The door stands on v = 0, the texture's bottom edge, which is the ground line; its frame
    // reaches 0.06 m past the sides and top only.
    t.blendRect(u0 - 0.06f, 0.0f, u0 + w + 0.06f, h + 0.06f, frame.data());
    t.blendRect(u0, 0.0f, u0 + w, h, colour.data());
    const Rgb panel = scale(colour, 0.8f);
    for (int k = 0; k < 3; ++k) {
        // Three panels share h - 0.2 m, starting 0.15 m up and leaving 0.12 m between them. For h
        // = 2.2, they are about 0.55 m tall and start at 0.15, 0.82 and 1.48 m.
        const float b = 0.15f + float(k) * (h - 0.2f) / 3.0f;
        t.blendRect(u0 + 0.1f, b, u0 + w - 0.1f, b + (h - 0.2f) / 3.0f - 0.12f, panel.data());
    }
    const Rgb brass{0.85f, 0.7f, 0.3f};
    t.blendRect(u0 + w - 0.14f, h * 0.48f, u0 + w - 0.08f, h * 0.52f, brass.data());
}

} // namespace

std::unique_ptr<Texture> makeBrickWall(std::uint32_t seed)
{
    // The course and brick sizes divide the texture into exactly 82 courses and 54 bricks, so the
    // bond stays continuous when the texture repeats.
    auto t = std::make_unique<Texture>(11, 10, 0.006f); // 12.288 x 6.144 m
    const float course = 6.144f / 82.0f, brick = 12.288f / 54.0f, mortar = 0.009f;
    const std::uint32_t s = seed * 31u + 1u;
    const Field sootField(*t, 8, [s](float u, float v) { return fbm(u * 8.0f, v * 4.0f, 8, 4, 4, s + 7u); });
    fill(*t, [&](float X, float V, int x, int y) {
        const int row = int(V / course);
        const float shifted = X + ((row & 1) ? brick * 0.5f : 0.0f);
        const int col = int(shifted / brick);
        const float lx = shifted - float(col) * brick, ly = V - float(row) * course;
        const float soot = sootField.at(x, y);
        Rgb c;
        if (lx < mortar || ly < mortar) {
            c = Rgb{0.70f, 0.68f, 0.63f};
            c = scale(c, 0.9f + 0.1f * grain(x, y, s));
        } else {
            // Odd rows shift by half a brick, so their last brick gets col 54. The modulo hashes
            // it like col 0, and the brick split by the wrap gets one colour.
            const std::uint32_t h = hash3(std::uint32_t(col % 54), std::uint32_t(row), s);
            const float k = unit(h);
            c = Rgb{0.55f + 0.2f * k, 0.25f + 0.1f * unit(h * 7u), 0.18f + 0.08f * unit(h * 13u)};
            if (unit(h * 29u) < 0.08f)
                c = Rgb{0.72f, 0.58f, 0.38f}; // a few yellow bricks
            if (unit(h * 31u) < 0.06f)
                c = scale(c, 0.6f);
            c = scale(c, 0.9f + 0.12f * grain(x, y, s + 1u));
        }
        // Soot darkens by up to a quarter: soot 0 keeps full brightness, and soot 1 scales by
        // 0.75.
        c = scale(c, 0.75f + 0.25f * (1.0f - soot * soot));
        return c;
    });
    Glyphs glyphs(seed * 5u + 3u);
    Rng rng(seed, 11u);
    drawWindow(*t, 1.6f, 1.1f, 1.3f, 1.5f, rng);
    drawWindow(*t, 4.4f, 1.1f, 1.3f, 1.5f, rng);
    drawWindow(*t, 10.2f, 3.2f, 1.0f, 1.2f, rng);
    drawDoor(*t, 7.1f, 1.0f, 2.2f, Rgb{0.12f, 0.35f, 0.22f});
    // A street sign with fine lettering, and spray-painted graffiti.
    const Rgb sign{0.95f, 0.95f, 0.93f}, ink{0.05f, 0.1f, 0.35f};
    t->blendRect(1.5f, 2.9f, 3.2f, 3.5f, sign.data());
    glyphs.draw(*t, 1.6f, 3.3f, 0.12f, 9, ink, rng);
    glyphs.draw(*t, 1.6f, 3.0f, 0.06f, 20, ink, rng);
    static const Rgb spray[] = {{0.95f, 0.85f, 0.1f}, {0.1f, 0.75f, 0.9f}, {0.95f, 0.3f, 0.7f}, {0.98f, 0.98f, 0.98f}};
    for (int g = 0; g < 7; ++g) {
        const float h = rng.range(0.1f, 0.35f);
        glyphs.draw(*t, rng.range(0.0f, 11.0f), rng.range(0.2f, 4.5f), h, 3 + rng.below(8), spray[rng.below(4)], rng);
    }
    // Mip levels are built only after every decal is drawn on level 0, as in each maker here.
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeTileWall(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(11, 10, 0.006f);
    // Tiles are 0.1536 m, giving 80 columns and 40 rows. Grout takes the left and bottom 5 mm of
    // each tile.
    const float tile = 12.288f / 80.0f, grout = 0.005f;
    const std::uint32_t s = seed * 37u + 2u;
    static const Rgb glaze[] = {{0.93f, 0.93f, 0.9f}, {0.62f, 0.78f, 0.86f}, {0.2f, 0.55f, 0.58f}, {0.9f, 0.88f, 0.78f}};
    fill(*t, [&](float X, float V, int x, int y) {
        const int col = int(X / tile), row = int(V / tile);
        const float lx = X - float(col) * tile, ly = V - float(row) * tile;
        Rgb c;
        if (lx < grout || ly < grout) {
            c = Rgb{0.55f, 0.55f, 0.52f};
        } else {
            const std::uint32_t h = hash3(std::uint32_t(col), std::uint32_t(row), s);
            // The hash gives glaze 0 for 70% of tiles, 1 for 15% and 3 for 15%; glaze 2 comes only
            // from the band rows below.
            int kind = unit(h) < 0.7f ? 0 : (unit(h) < 0.85f ? 1 : 3);
            // Rows 7 and 8 span about 1.08 to 1.38 m up the wall.
            if (row == 7 || row == 8)
                kind = 2; // a band at chest height
            if (row == 8 && (col & 1))
                kind = 1;
            c = glaze[kind];
            // Glaze sheen: brighter towards one corner of each tile.
            const float sheen = 0.06f * (lx + ly) / (2.0f * tile);
            c = {c.r + sheen, c.g + sheen, c.b + sheen};
        }
        c = scale(c, 0.95f + 0.05f * grain(x, y, s));
        return c;
    });
    Glyphs glyphs(seed * 5u + 4u);
    Rng rng(seed, 12u);
    const Rgb white{0.98f, 0.98f, 0.98f}, blue{0.1f, 0.2f, 0.6f}, red{0.75f, 0.12f, 0.1f}, black{0.05f, 0.05f, 0.05f};
    // Two enamel signs and a large painted number row.
    t->blendRect(2.0f, 1.7f, 4.2f, 2.5f, blue.data());
    glyphs.draw(*t, 2.15f, 2.2f, 0.16f, 11, white, rng);
    glyphs.draw(*t, 2.15f, 1.85f, 0.07f, 26, white, rng);
    t->blendRect(7.5f, 1.5f, 9.0f, 2.8f, white.data());
    for (float ly = 2.55f; ly > 1.6f; ly -= 0.08f)
        glyphs.draw(*t, 7.6f, ly, 0.045f, 28, black, rng);
    glyphs.draw(*t, 5.0f, 3.3f, 0.5f, 6, red, rng);
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makePosterWall(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(11, 10, 0.006f);
    const std::uint32_t s = seed * 41u + 3u;
    // Fine plaster noise on a two-texel grid and broad stains on an eight-texel grid. The periods
    // 16 x 8 and 4 x 2 match the 2:1 texture, so both tile.
    const Field plaster(*t, 2, [s](float u, float v) { return fbm(u * 16.0f, v * 8.0f, 16, 8, 5, s); });
    const Field stains(*t, 8, [s](float u, float v) { return fbm(u * 4.0f, v * 2.0f, 4, 2, 3, s + 5u); });
    fill(*t, [&](float, float V, int x, int y) {
        const float n = plaster.at(x, y);
        // The smoothstep keeps only the upper part of the noise, so stains appear as patches
        // rather than an overall tint.
        const float stain = smoothstep(0.55f, 0.75f, stains.at(x, y));
        Rgb c = mix(Rgb{0.86f, 0.8f, 0.66f}, Rgb{0.72f, 0.66f, 0.55f}, n);
        c = mix(c, Rgb{0.55f, 0.52f, 0.45f}, stain * 0.5f);
        c = scale(c, 0.94f + 0.06f * grain(x, y, s));
        // A darker plinth along the ground.
        if (V < 0.45f)
            c = scale(c, 0.7f);
        return c;
    });
    Glyphs glyphs(seed * 5u + 5u);
    Rng rng(seed, 13u);
    drawDoor(*t, 5.6f, 1.1f, 2.3f, Rgb{0.15f, 0.25f, 0.6f});
    float u = 0.3f;
    while (u < 11.5f) {
        // Start positions between 5.2 and 7.0 m jump to 7.0, keeping poster left edges out of the
        // span of the door drawn at 5.6 m.
        if (u > 5.2f && u < 7.0f) {
            u = 7.0f;
            continue;
        }
        const float w = rng.range(0.5f, 1.1f), h = rng.range(0.7f, 1.5f);
        drawPoster(*t, glyphs, u, rng.range(0.8f, 1.5f), w, h, rng);
        u += w + rng.range(0.1f, 0.6f);
    }
    const Rgb black{0.08f, 0.08f, 0.1f};
    glyphs.draw(*t, 1.0f, 3.6f, 0.35f, 14, black, rng);
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makePlankWall(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(11, 10, 0.006f);
    // The boards are 0.128 m wide, 96 across, and run vertically: only X picks the board.
    const float board = 12.288f / 96.0f, gap = 0.007f;
    const std::uint32_t s = seed * 43u + 4u;
    // The 64 x 4 period makes noise cells about 0.19 m wide and 1.5 m tall, so the warp streaks
    // run along the boards.
    const Field grainWarp(*t, 2, [s](float u, float v) { return fbm(u * 64.0f, v * 4.0f, 64, 4, 3, s + 3u); });
    fill(*t, [&](float X, float, int x, int y) {
        const int col = int(X / board);
        const float lx = X - float(col) * board;
        Rgb c;
        if (lx < gap) {
            c = Rgb{0.12f, 0.08f, 0.05f};
        } else {
            const std::uint32_t h = hash3(std::uint32_t(col), 0u, s);
            const float warp = grainWarp.at(x, y);
            // The rings repeat about every 0.07 m across a board. Each board's hash shifts the
            // phase, and squaring widens the light bands.
            const float rings = 0.5f + 0.5f * std::sin((lx * 90.0f + warp * 14.0f + unit(h) * 6.28f));
            c = mix(Rgb{0.55f, 0.38f, 0.22f}, Rgb{0.42f, 0.27f, 0.15f}, rings * rings);
            c = scale(c, 0.85f + 0.3f * unit(h * 3u));
            c = scale(c, 0.94f + 0.06f * grain(x, y, s));
        }
        return c;
    });
    Glyphs glyphs(seed * 5u + 6u);
    Rng rng(seed, 14u);
    const Rgb paint{0.92f, 0.92f, 0.88f}, yellow{0.95f, 0.8f, 0.2f};
    glyphs.draw(*t, 1.0f, 1.2f, 0.45f, 4, paint, rng);
    glyphs.draw(*t, 6.5f, 2.0f, 0.3f, 7, yellow, rng);
    glyphs.draw(*t, 3.0f, 3.2f, 0.08f, 30, paint, rng);
    glyphs.draw(*t, 3.0f, 3.05f, 0.08f, 30, paint, rng);
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makePaving(std::uint32_t seed)
{
    // The texture is 0.32 m slabs, 32 per edge, in a half-offset bond.
    auto t = std::make_unique<Texture>(11, 11, 0.005f); // 10.24 m square
    const float slab = 10.24f / 32.0f, joint = 0.008f;
    const std::uint32_t s = seed * 47u + 5u;
    const Field dirtField(*t, 8, [s](float u, float v) { return fbm(u * 8.0f, v * 8.0f, 8, 8, 4, s + 9u); });
    const Field mossField(*t, 4, [s](float u, float v) { return fbm(u * 32.0f, v * 32.0f, 32, 32, 2, s + 1u); });
    fill(*t, [&](float X, float V, int x, int y) {
        const int row = int(V / slab);
        const float shifted = X + ((row & 1) ? slab * 0.5f : 0.0f);
        // The & 31 wraps the half slab that odd rows push past the right edge back to column 0, so
        // it keeps its colour across the tile seam.
        const int col = int(shifted / slab) & 31;
        const float lx = shifted - std::floor(shifted / slab) * slab, ly = V - float(row) * slab;
        const float dirt = dirtField.at(x, y);
        Rgb c;
        if (lx < joint || ly < joint) {
            const float moss = mossField.at(x, y);
            c = mix(Rgb{0.18f, 0.17f, 0.15f}, Rgb{0.25f, 0.35f, 0.15f}, moss);
        } else {
            const std::uint32_t h = hash3(std::uint32_t(col), std::uint32_t(row), s);
            c = mix(Rgb{0.62f, 0.6f, 0.56f}, Rgb{0.68f, 0.6f, 0.5f}, unit(h));
            c = scale(c, 0.85f + 0.2f * unit(h * 5u));
            // Granite speckle.
            const float g = grain(x, y, s + 2u);
            // Grain is uniform in [-1, 1), so about 5% of texels become dark specks and about 4%
            // light ones.
            if (g > 0.9f)
                c = scale(c, 0.55f);
            else if (g < -0.92f)
                c = scale(c, 1.25f);
            else
                c = scale(c, 0.95f + 0.05f * g);
        }
        // Dirt scales brightness between 0.8 and 1.05, grout and moss included.
        c = scale(c, 0.8f + 0.25f * dirt);
        return c;
    });
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeMosaic(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(10, 10, 0.0025f); // 2.56 m square, centred on the rig
    const float cell = 0.0125f;
    // 2.56 / 0.0125 is 204.8, so 205 tesserae per row cover the last partial one. Colours are
    // computed once per tessera (about 42,000) rather than per texel.
    const int cells = int(std::ceil(2.56f / cell));
    const std::uint32_t s = seed * 53u + 6u;
    // One colour per tessera: a compass star, a ring of alternating stones and a border.
    std::vector<Rgb> tesserae(std::size_t(cells) * std::size_t(cells));
    for (int cy = 0; cy < cells; ++cy)
        for (int cx = 0; cx < cells; ++cx) {
            // Tessera centre relative to the texture centre, in metres, so r and a are polar
            // coordinates around the rig's nadir.
            const float px = (float(cx) + 0.5f) * cell - 1.28f, py = (float(cy) + 0.5f) * cell - 1.28f;
            const float r = std::sqrt(px * px + py * py), a = std::atan2(py, px);
            // The star's radius depends on the angle. At a = 0 it is 0.15 + 0.75 + 0.35 *
            // cos(pi/4)^6, about 0.94, so star tesserae reach r < 0.89 there; between the points
            // it falls towards 0.15.
            const float star = 0.15f + 0.75f * std::pow(std::fabs(std::cos(2.0f * a)), 6.0f) +
                               0.35f * std::pow(std::fabs(std::cos(2.0f * a + 0.785398f)), 6.0f);
            const std::uint32_t h = hash3(std::uint32_t(cx), std::uint32_t(cy), s);
            Rgb c;
            // Rules are tested in order: centre disc, star (16 sectors from sin 8a), checked ring
            // 0.98 to 1.1 m, dark border to 1.16 m, then the field with 12% green stones.
            if (r < 0.06f)
                c = Rgb{0.85f, 0.15f, 0.1f};
            else if (r < star * 0.95f)
                c = (std::sin(a * 8.0f) > 0.0f) ? Rgb{0.9f, 0.75f, 0.2f} : Rgb{0.55f, 0.35f, 0.1f};
            else if (r > 0.98f && r < 1.1f)
                c = (int(a * 12.0f + 12.0f) & 1) ? Rgb{0.1f, 0.2f, 0.55f} : Rgb{0.9f, 0.9f, 0.85f};
            else if (r > 1.1f && r < 1.16f)
                c = Rgb{0.55f, 0.1f, 0.1f};
            else
                c = unit(h) < 0.12f ? Rgb{0.3f, 0.55f, 0.45f} : Rgb{0.88f, 0.84f, 0.74f};
            tesserae[std::size_t(cy) * std::size_t(cells) + std::size_t(cx)] = scale(c, 0.88f + 0.2f * unit(h * 3u));
        }
    fill(*t, [&](float X, float V, int x, int y) {
        const int cx = int(X / cell), cy = int(V / cell);
        const float lx = X - float(cx) * cell, ly = V - float(cy) * cell;
        // Grout is one texel, 2.5 mm, on the left and bottom of each five-texel tessera.
        const Rgb c = (lx < 0.0025f || ly < 0.0025f) ? Rgb{0.5f, 0.48f, 0.44f}
                                                     : tesserae[std::size_t(cy) * std::size_t(cells) + std::size_t(cx)];
        return scale(c, 0.96f + 0.04f * grain(x, y, s));
    });
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeClouds(std::uint32_t seed)
{
    // Red holds the cloud density: fbm values below 0.48 give clear sky and values above 0.72 give
    // full cloud. Green holds independent shading noise, and blue is unused.
    auto t = std::make_unique<Texture>(9, 9, 4.0f); // 2048 m square on the cloud deck
    const std::uint32_t s = seed * 59u + 7u;
    fill(*t, [&](float X, float V, int, int) {
        const float u = X / 2048.0f, v = V / 2048.0f;
        const float n = fbm(u * 8.0f, v * 8.0f, 8, 8, 6, s);
        const float d = smoothstep(0.48f, 0.72f, n);
        const float shading = smoothstep(0.5f, 0.8f, fbm(u * 16.0f, v * 16.0f, 16, 16, 3, s + 1u));
        return Rgb{d, shading, 0.0f};
    });
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeWood(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(9, 9, 0.002f); // 1.024 m square
    const std::uint32_t s = seed * 61u + 8u;
    fill(*t, [&](float X, float V, int x, int y) {
        // Eight planks of 0.128 m run along u. The noise is evaluated per texel, without a Field,
        // on this small texture.
        const int plank = int(V / 0.128f);
        const float ly = V - float(plank) * 0.128f;
        const float warp = fbm(X / 1.024f * 4.0f, V / 1.024f * 32.0f, 4, 32, 3, s);
        const float rings = 0.5f + 0.5f * std::sin(ly * 150.0f + warp * 10.0f + float(plank));
        Rgb c = mix(Rgb{0.66f, 0.5f, 0.32f}, Rgb{0.5f, 0.35f, 0.2f}, rings);
        // The bottom 4 mm (two texels) of each plank is a dark seam; each plank then gets its own
        // brightness between 0.9 and 1.1.
        if (ly < 0.004f)
            c = Rgb{0.2f, 0.13f, 0.08f};
        c = scale(c, (0.9f + 0.2f * unit(hash3(std::uint32_t(plank), 0u, s))) * (0.95f + 0.05f * grain(x, y, s)));
        return c;
    });
    Glyphs glyphs(seed * 5u + 7u);
    Rng rng(seed, 15u);
    glyphs.draw(*t, 0.1f, 0.3f, 0.07f, 8, Rgb{0.1f, 0.08f, 0.06f}, rng);
    glyphs.draw(*t, 0.5f, 0.8f, 0.04f, 6, Rgb{0.75f, 0.15f, 0.1f}, rng);
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeStone(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(9, 9, 0.002f);
    const std::uint32_t s = seed * 67u + 9u;
    fill(*t, [&](float X, float V, int x, int y) {
        const float n = fbm(X / 1.024f * 8.0f, V / 1.024f * 8.0f, 8, 8, 5, s);
        Rgb c = mix(Rgb{0.78f, 0.76f, 0.72f}, Rgb{0.6f, 0.58f, 0.56f}, n);
        const float g = grain(x, y, s + 1u);
        // Grain above 0.85, about 7.5% of texels, makes dark pits; other texels vary by only 5%.
        c = scale(c, g > 0.85f ? 0.6f : 0.95f + 0.05f * g);
        return c;
    });
    Glyphs glyphs(seed * 5u + 8u);
    Rng rng(seed, 16u);
    const Rgb carved{0.35f, 0.33f, 0.3f};
    // Carved lines start at v = 0.9 and step down by 0.1 m, giving about eight lines of 16
    // characters, each about 0.69 m long.
    for (float v = 0.9f; v > 0.1f; v -= 0.1f)
        glyphs.draw(*t, 0.02f, v, 0.05f, 16, carved, rng);
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeBall(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(9, 8, 0.002f); // u: once around, v: pole to pole
    static const Rgb segments[] = {{0.9f, 0.15f, 0.12f}, {0.97f, 0.97f, 0.95f}, {0.15f, 0.35f, 0.85f},
                                   {0.97f, 0.8f, 0.1f},  {0.97f, 0.97f, 0.95f}, {0.15f, 0.7f, 0.3f}};
    const std::uint32_t s = seed * 71u + 10u;
    fill(*t, [&](float X, float V, int x, int y) {
        // This 1.024 x 0.512 m texture is normalised to one turn around (u) and pole to pole (v).
        const float u = X / 1.024f, v = V / 0.512f; // [0, 1)
        // Six gores of 1/6 turn each, with gores 1 and 4 both white. The modulo keeps the index
        // below 6, and polar caps cover the outer 10% of v at each end.
        Rgb c = segments[int(u * 6.0f) % 6];
        if (v < 0.1f || v > 0.9f)
            c = Rgb{0.97f, 0.97f, 0.95f};
        c = scale(c, 0.97f + 0.03f * grain(x, y, s));
        return c;
    });
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeChecker(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(10, 9, 0.002f); // 2.048 x 1.024 m: once around, pole to pole
    const std::uint32_t s = seed * 73u + 11u;
    fill(*t, [&](float X, float V, int x, int y) {
        // 0.128 m squares give 16 around and 8 from pole to pole.
        const int cx = int(X / 0.128f), cy = int(V / 0.128f);
        Rgb c = ((cx + cy) & 1) ? Rgb{0.1f, 0.1f, 0.12f} : Rgb{0.95f, 0.9f, 0.8f};
        c = scale(c, 0.97f + 0.03f * grain(x, y, s));
        return c;
    });
    Glyphs glyphs(seed * 5u + 9u);
    Rng rng(seed, 17u);
    // Labels go in rows 1 to 6 only, leaving the two polar rows blank: two glyphs per square, 0.02
    // m in from its corner.
    for (int cy = 1; cy < 7; ++cy)
        for (int cx = 0; cx < 16; ++cx) {
            // Dark squares get yellow marks and light squares red ones, matching the (cx + cy)
            // parity of the fill.
            const Rgb ink = ((cx + cy) & 1) ? Rgb{0.95f, 0.85f, 0.2f} : Rgb{0.7f, 0.1f, 0.1f};
            glyphs.draw(*t, float(cx) * 0.128f + 0.02f, float(cy) * 0.128f + 0.04f, 0.05f, 2, ink, rng);
        }
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeStripes(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(8, 8, 0.001f); // 0.256 m square
    const std::uint32_t s = seed * 79u + 12u;
    fill(*t, [&](float X, float V, int x, int y) {
        // Bands 0.032 m wide run along X + V and repeat white, red, blue, red every four bands.
        // The 0.256 m edge holds whole repeats, so the stripes tile.
        const float d = X + V; // diagonal bands
        const int band = int(std::floor(d / 0.032f));
        Rgb c = (band & 1) ? Rgb{0.85f, 0.1f, 0.1f} : Rgb{0.96f, 0.96f, 0.96f};
        if ((band & 3) == 2)
            c = Rgb{0.1f, 0.2f, 0.7f};
        c = scale(c, 0.97f + 0.03f * grain(x, y, s));
        return c;
    });
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeFloorBoards(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(11, 10, 0.006f);
    // Boards are 0.128 m wide (48 rows) and pieces 1.536 m long (8 per row width).
    const float board = 0.128f, gap = 0.004f, length = 1.536f;
    const std::uint32_t s = seed * 53u + 9u;
    const Field grainWarp(*t, 2, [s](float u, float v) { return fbm(u * 4.0f, v * 64.0f, 4, 64, 3, s + 1u); });
    fill(*t, [&](float X, float V, int x, int y) {
        // Boards along u, their ends staggered from row to row.
        const int row = int(V / board);
        // Each row gets its own offset of up to one piece length, so board ends do not line up
        // between rows.
        const float shift = unit(hash3(std::uint32_t(row), 7u, s)) * length;
        const int piece = int((X + shift) / length);
        // The gap is drawn on the bottom edge of each board and the left end of each piece.
        const float lv = V - float(row) * board, lu = X + shift - float(piece) * length;
        if (lv < gap || lu < gap)
            return Rgb{0.1f, 0.07f, 0.05f};
        const std::uint32_t h = hash3(std::uint32_t(row), std::uint32_t(piece), s);
        const float rings = 0.5f + 0.5f * std::sin(lv * 120.0f + grainWarp.at(x, y) * 16.0f + unit(h) * 6.28f);
        Rgb c = mix(Rgb{0.72f, 0.52f, 0.3f}, Rgb{0.5f, 0.33f, 0.18f}, rings * rings);
        c = scale(c, 0.8f + 0.35f * unit(h * 5u));
        return scale(c, 0.94f + 0.06f * grain(x, y, s));
    });
    t->buildMips();
    return t;
}

std::unique_ptr<Texture> makeCeilingPanels(std::uint32_t seed)
{
    auto t = std::make_unique<Texture>(11, 10, 0.006f);
    // Panels are 0.6144 m, so 20 fit across and 10 fit up the texture.
    const float panel = 0.6144f, joint = 0.012f;
    const std::uint32_t s = seed * 59u + 10u;
    const Field mottle(*t, 4, [s](float u, float v) { return fbm(u * 32.0f, v * 16.0f, 32, 16, 4, s + 2u); });
    fill(*t, [&](float X, float V, int x, int y) {
        // Joints off the axes, which the seams overhead follow.
        const float Xs = X + 0.17f, Vs = V + 0.23f;
        const int col = int(Xs / panel), row = int(Vs / panel);
        const float lx = Xs - float(col) * panel, ly = Vs - float(row) * panel;
        if (lx < joint || ly < joint)
            return Rgb{0.18f, 0.17f, 0.16f};
        const std::uint32_t h = hash3(std::uint32_t(col), std::uint32_t(row), s);
        // Some panels are vents: dark slats across them.
        if (unit(h) < 0.15f && lx > 0.1f && lx < panel - 0.1f && ly > 0.1f && ly < panel - 0.1f)
            return int(ly / 0.03f) & 1 ? Rgb{0.25f, 0.25f, 0.26f} : Rgb{0.8f, 0.8f, 0.8f};
        // The mottle scales brightness between 0.9 and 1.02, and grain adds up to 4% more.
        Rgb c = scale(Rgb{0.88f, 0.86f, 0.8f}, 0.9f + 0.12f * mottle.at(x, y));
        return scale(c, 0.96f + 0.04f * grain(x, y, s));
    });
    Glyphs glyphs(seed * 5u + 9u);
    Rng rng(seed, 19u);
    glyphs.draw(*t, 0.4f, 0.9f, 0.12f, 14, Rgb{0.2f, 0.3f, 0.6f}, rng);
    t->buildMips();
    return t;
}

} // namespace qpsim
