#pragma once

#include "sim/SimMath.h"
#include "sim/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

// The sample scenes. The courtyard: walls (bricks, tiles, posters, boards)
// with a paved floor and a mosaic underfoot, a pergola overhead, objects from
// 0.6 to 3.5 m away and a cloudy sky; the rig centre 1.6 m above the floor.
// The room: a low ceiling 1 m above the rig with a recess, beams and a lamp,
// a board floor 1.3 m below with a rug and a small box near the nadir, walls
// 2-3 m away with doors; near things at both poles. World frame: x right,
// y ahead, z up, the rig centre at the origin.
namespace qpsim {

enum class SceneKind { Courtyard, Room };

class Scene {
public:
    // The scene of a seed and kind; built once per process and shared (read-only).
    static std::shared_ptr<const Scene> forSeed(std::uint32_t seed, SceneKind kind = SceneKind::Courtyard);

    explicit Scene(std::uint32_t seed, SceneKind kind = SceneKind::Courtyard);

    // Which objects a ray may hit, per direction cell of a cube map, for rays
    // starting within `reach` metres of the rig centre. Built per image: the
    // objects stand so close that the reach matters.
    class Candidates {
    public:
        static constexpr int kCells = 64; // per cube face edge
        const std::uint16_t* lookup(const V3& d, int* count) const;

    private:
        friend class Scene;
        std::vector<std::uint32_t> start_; // 6 * kCells^2 + 1 offsets into items_
        std::vector<std::uint16_t> items_;
    };
    Candidates candidates(float reach) const;

    // Colour (0..1) seen from `origin` (within the candidates' reach of the
    // rig centre) along the unit direction `dir`; `pixelAngle` is the angular
    // size of the pixel in radians, which sets how much the textures are
    // filtered. Returns the surface hit (below 255), so that callers can find
    // silhouettes and sample them finer.
    int trace(const Candidates& candidates, const V3& origin, const V3& dir, float pixelAngle, float rgb[3]) const;
    static constexpr int kSkySurface = 0, kFloorSurface = 1, kFirstWallSurface = 2, kFirstObjectSurface = 6;

private:
    enum Material { Ground, Mosaic, WallFront, WallRight, WallBack, WallLeft, Wood, Stone, Ball, Checker, Stripes, Ceiling, Lamp, MaterialCount };
    enum Shape { BoxShape, CylinderShape, SphereShape };
    // Boxes are axis-aligned (lo, hi); cylinders vertical with flat caps
    // (axis at lo.x, lo.y, radius r, from lo.z to hi.z); spheres at lo, radius r.
    struct Object {
        Shape shape;
        Material m;
        V3 lo, hi;
        float r;
    };

    void shadeSky(const V3& origin, const V3& dir, float pixelAngle, float rgb[3]) const;

    std::uint32_t seed_;
    SceneKind kind_;
    // Bounds: the floor, the ceiling (infinite: open sky), the walls and the
    // rug (the mosaic) centred under the rig.
    float groundZ_, ceilingZ_, xMin_, xMax_, yMin_, yMax_, rugX_, rugY_, rugHalfX_, rugHalfY_;
    float tops_[4];
    std::unique_ptr<Texture> tex_[MaterialCount]; // none for the lamp, which glows
    std::unique_ptr<Texture> clouds_;             // cloud density (red) and shading (green)
    std::vector<Object> objects_;
};

} // namespace qpsim
