#pragma once

#include "sim/SimMath.h"
#include "sim/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

// The sample scene: a walled courtyard (bricks, tiles, posters, boards) with a
// paved floor and a mosaic underfoot, a pergola overhead, objects from 0.6 to
// 3.5 m away and a cloudy sky. World frame: x right, y ahead, z up, the rig
// centre at the origin 1.6 m above the floor.
namespace qpsim {

class Scene {
public:
    // The scene of a seed; built once per process and shared (read-only).
    static std::shared_ptr<const Scene> forSeed(std::uint32_t seed);

    explicit Scene(std::uint32_t seed);

    // Colour (0..1) seen from `origin` along the unit direction `dir`;
    // `pixelAngle` is the angular size of the pixel in radians, which sets how
    // much the textures are filtered.
    void trace(const V3& origin, const V3& dir, float pixelAngle, float rgb[3]) const;

private:
    enum Material { Ground, Mosaic, WallFront, WallRight, WallBack, WallLeft, Wood, Stone, Ball, Checker, Stripes, Lamp, MaterialCount };
    struct Sphere {
        V3 c;
        float r;
        Material m;
    };
    struct Cylinder { // vertical, with flat caps
        float x, y, r, z0, z1;
        Material m;
    };
    struct Box {
        V3 lo, hi;
        Material m;
    };

    void shadeSky(const V3& origin, const V3& dir, float pixelAngle, float rgb[3]) const;

    std::unique_ptr<Texture> tex_[MaterialCount]; // none for the lamp, which glows
    std::unique_ptr<Texture> clouds_;             // cloud density (red) and shading (green)
    std::vector<Sphere> spheres_;
    std::vector<Cylinder> cylinders_;
    std::vector<Box> boxes_;
};

} // namespace qpsim
