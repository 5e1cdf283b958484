/*
 * Ray-traces one of two procedural scenes for a seed: a closed room or an open courtyard, each
 * made of analytic floor, walls and optional ceiling plus a list of textured boxes, vertical
 * cylinders and spheres. The constructor builds the textures and the object list. `candidates`
 * then splits the directions into cube-face cells and lists, per cell, the objects a ray in that
 * direction might hit from any origin within `reach` of the world origin. `trace` intersects the
 * planes directly, tests only that cell's objects, shades the nearest hit and returns a surface
 * id. A `Candidates` table is only valid for rays whose origins lie within the reach it was built
 * with.
 */
#include "sim/Scene.h"

#include "sim/SceneTextures.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace qpsim {

namespace {
// Stands for "no hit": every distance comparison below treats it as farther than any real hit.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Height of the cloud plane sampled by `shadeSky`.
constexpr float kCloudZ = 400.0f;
constexpr float kPi = 3.14159265358979f;
const V3 kSun = normalized(V3{0.45f, -0.35f, 0.82f});

// Ambient plus sun: no shadows, enough shading to tell the faces apart.
inline float lighting(const V3& n) { return 0.55f + 0.5f * std::max(0.0f, dot(n, kSun)); }

// Slab test; entry distance or infinity, `axis` the axis of the entry face.
inline float hitBox(const V3& o, const V3& inv, const V3& lo, const V3& hi, int* axis)
{
    // A zero ray component makes the matching `inv` component infinite, so that slab spans all
    // distances whenever the origin lies strictly between its planes.
    const float tx0 = (lo.x - o.x) * inv.x, tx1 = (hi.x - o.x) * inv.x;
    const float ty0 = (lo.y - o.y) * inv.y, ty1 = (hi.y - o.y) * inv.y;
    const float tz0 = (lo.z - o.z) * inv.z, tz1 = (hi.z - o.z) * inv.z;
    const float nx = std::min(tx0, tx1), ny = std::min(ty0, ty1), nz = std::min(tz0, tz1);
    const float tnear = std::max(nx, std::max(ny, nz));
    const float tfar = std::min(std::max(tx0, tx1), std::min(std::max(ty0, ty1), std::max(tz0, tz1)));
    // The negated test also rejects NaN, and `tnear <= 0` drops boxes behind the origin or
    // containing it.
    if (!(tnear <= tfar) || tnear <= 0.0f)
        return kInf;
    // The entry face is the slab entered last; ties go to x, then y.
    if (axis)
        *axis = tnear == nx ? 0 : (tnear == ny ? 1 : 2);
    return tnear;
}

// The quadratic uses a leading coefficient of 1 and half the linear term, so `d` must be unit
// length for `t` to be a distance.
inline float hitSphere(const V3& o, const V3& d, const V3& c, float r)
{
    const V3 oc = o - c;
    const float b = dot(oc, d), cc = dot(oc, oc) - r * r;
    const float disc = b * b - cc;
    if (disc < 0.0f)
        return kInf;
    // Only the near root is kept, so an origin inside the sphere gets no hit.
    const float t = -b - std::sqrt(disc);
    return t > 0.0f ? t : kInf;
}

// Side or cap of a vertical cylinder; `cap` tells which was hit.
inline float hitCylinder(const V3& o, const V3& d, float cx, float cy, float r, float z0, float z1, bool* cap)
{
    float best = kInf;
    const float ox = o.x - cx, oy = o.y - cy;
    // `a` is the squared horizontal length of `d`; a vertical ray can only reach the caps.
    const float a = d.x * d.x + d.y * d.y;
    if (a > 1e-12f) {
        const float b = ox * d.x + oy * d.y, c = ox * ox + oy * oy - r * r;
        const float disc = b * b - a * c;
        if (disc >= 0.0f) {
            // Near root of the side; if its height falls outside [z0, z1], the far root is not
            // tried and a cap may give the hit instead.
            const float t = (-b - std::sqrt(disc)) / a;
            const float z = o.z + d.z * t;
            if (t > 0.0f && z >= z0 && z <= z1) {
                best = t;
                *cap = false;
            }
        }
    }
    if (d.z != 0.0f) {
        // Only the cap facing the origin can be entered: above z1 the top, below z0 the bottom,
        // and between them neither.
        const float zc = o.z > z1 ? z1 : (o.z < z0 ? z0 : kInf);
        if (zc != kInf) {
            const float t = (zc - o.z) / d.z;
            const float x = ox + d.x * t, y = oy + d.y * t;
            // A cap hit must lie inside the radius and be nearer than any side hit.
            if (t > 0.0f && t < best && x * x + y * y <= r * r) {
                best = t;
                *cap = true;
            }
        }
    }
    return best;
}
} // namespace

std::shared_ptr<const Scene> Scene::forSeed(std::uint32_t seed, SceneKind kind)
{
    // The last scene stays alive: a rig renders five images of one seed, and
    // tests render many.
    static std::mutex mutex;
    // A single cached scene, guarded by the mutex; callers holding an older pointer keep that
    // scene alive after it is replaced.
    static std::shared_ptr<const Scene> last;
    std::lock_guard<std::mutex> lock(mutex);
    if (!last || last->seed_ != seed || last->kind_ != kind)
        last = std::make_shared<const Scene>(seed, kind);
    return last;
}

Scene::Scene(std::uint32_t seed, SceneKind kind) : seed_(seed), kind_(kind)
{
    // Each material indexes one texture; only the ground texture depends on the scene kind.
    tex_[Ground] = kind == SceneKind::Room ? makeFloorBoards(seed) : makePaving(seed);
    tex_[Mosaic] = makeMosaic(seed);
    tex_[WallFront] = makeBrickWall(seed);
    tex_[WallRight] = makeTileWall(seed);
    tex_[WallBack] = makePlankWall(seed);
    tex_[WallLeft] = makePosterWall(seed);
    tex_[Wood] = makeWood(seed);
    tex_[Stone] = makeStone(seed);
    tex_[Ball] = makeBall(seed);
    tex_[Checker] = makeChecker(seed);
    tex_[Stripes] = makeStripes(seed);
    clouds_ = makeClouds(seed);

    // Shapes share one record: a box keeps its corners, a cylinder its base and top centres plus
    // radius, a sphere its centre in both `lo` and `hi`.
    auto box = [this](V3 lo, V3 hi, Material m) { objects_.push_back({BoxShape, m, lo, hi, 0.0f}); };
    auto cylinder = [this](float x, float y, float r, float z0, float z1, Material m) {
        objects_.push_back({CylinderShape, m, {x, y, z0}, {x, y, z1}, r});
    };
    auto sphere = [this](V3 c, float r, Material m) { objects_.push_back({SphereShape, m, c, c, r}); };
    if (kind == SceneKind::Room) {
        tex_[Ceiling] = makeCeilingPanels(seed);
        groundZ_ = -1.3f;
        ceilingZ_ = 1.3f; // the recess; the ceiling proper is the soffit below it
        xMin_ = -2.4f; xMax_ = 2.6f; yMin_ = -2.2f; yMax_ = 3.0f;
        rugX_ = -0.5f; rugY_ = 0.4f; rugHalfX_ = 0.75f; rugHalfY_ = 0.6f; // a corner near the nadir
        // Each wall counts as hit only below its `tops_` entry; in the room every entry is above
        // the ceiling plane, so no ray escapes over a wall.
        for (float& t : tops_)
            t = ceilingZ_ + 1.0f; // the ceiling closes the room
        const float g = groundZ_, c = 1.0f, top = ceilingZ_ + 0.01f;
        // The ceiling 1 m up around a recess (the cove) whose corner is just off
        // the zenith, so that its edges cross the lenses' seams overhead.
        const float rx0 = -1.3f, rx1 = 0.2f, ry0 = -0.15f, ry1 = 1.4f;
        // These four slabs surround the rectangle rx0..rx1 by ry0..ry1 and leave it open up to
        // `ceilingZ_`, which `trace` reaches as the Top plane.
        box({xMin_, yMin_, c}, {rx0, yMax_, top}, Ceiling);
        box({rx1, yMin_, c}, {xMax_, yMax_, top}, Ceiling);
        box({rx0, yMin_, c}, {rx1, ry0, top}, Ceiling);
        box({rx0, ry1, c}, {rx1, yMax_, top}, Ceiling);
        // Beams below the ceiling: a cross just off the zenith, and two more across.
        box({xMin_, 0.2f, c - 0.16f}, {xMax_, 0.34f, c}, Wood);
        box({-0.42f, yMin_, c - 0.12f}, {-0.3f, yMax_, c - 0.01f}, Wood);
        box({xMin_, -1.65f, c - 0.18f}, {xMax_, -1.47f, c}, Wood);
        box({1.2f, yMin_, c - 0.14f}, {1.36f, yMax_, c}, Wood);
        // A lamp on a cord, 0.4 m off the zenith.
        cylinder(0.3f, -0.25f, 0.008f, 0.8f, c, Stripes);
        sphere({0.3f, -0.25f, 0.72f}, 0.08f, Lamp);
        // Door frames on two walls (the textures' doors sit between them).
        box({-0.55f, yMax_ - 0.06f, g}, {-0.45f, yMax_, g + 2.15f}, Wood);
        box({0.45f, yMax_ - 0.06f, g}, {0.55f, yMax_, g + 2.15f}, Wood);
        box({-0.55f, yMax_ - 0.06f, g + 2.05f}, {0.55f, yMax_, g + 2.15f}, Wood);
        box({xMin_, -0.2f, g}, {xMin_ + 0.06f, -0.1f, g + 2.15f}, Wood);
        box({xMin_, 0.8f, g}, {xMin_ + 0.06f, 0.9f, g + 2.15f}, Wood);
        box({xMin_, -0.2f, g + 2.05f}, {xMin_ + 0.06f, 0.9f, g + 2.15f}, Wood);
        // Underfoot: a small box and a ball near the nadir, a low table and a stool.
        box({-0.1f, -0.34f, g}, {0.12f, -0.12f, g + 0.16f}, Checker);
        sphere({-0.25f, 0.3f, g + 0.07f}, 0.07f, Ball);
        box({-1.6f, 1.1f, g}, {-0.9f, 1.8f, g + 0.45f}, Wood);
        cylinder(1.1f, -0.9f, 0.18f, g, g + 0.5f, Stone);
        // `trace` returns `kFirstObjectSurface + index`, which must fit in a byte.
        Q_ASSERT(kFirstObjectSurface + int(objects_.size()) < 255); // surface ids are bytes
        return;
    }
    groundZ_ = -1.6f;
    // An infinite ceiling keeps `trace` from ever choosing Top, so upward rays not stopped by a
    // wall or object reach the sky.
    ceilingZ_ = kInf;
    xMin_ = -7.0f; xMax_ = 8.5f; yMin_ = -6.0f; yMax_ = 9.5f;
    rugX_ = rugY_ = 0.0f;
    rugHalfX_ = rugHalfY_ = 1.28f;
    // Wall heights in wall-index order: front, right, back, left.
    static const float kTops[4] = {3.0f, 2.4f, 3.8f, 3.2f};
    std::copy(kTops, kTops + 4, tops_);
    const float g = groundZ_;
    // Pergola overhead: long beams along x, cross beams along y below them, four posts.
    for (float y : {-1.8f, -0.6f, 0.6f, 1.8f})
        box({-2.75f, y - 0.06f, 2.25f}, {2.75f, y + 0.06f, 2.45f}, Wood);
    for (float x : {-2.6f, 0.15f, 2.6f})
        box({x - 0.07f, -2.4f, 2.05f}, {x + 0.07f, 2.4f, 2.25f}, Wood);
    for (float x : {-2.6f, 2.6f})
        for (float y : {-2.3f, 2.3f})
            box({x - 0.07f, y - 0.07f, g}, {x + 0.07f, y + 0.07f, 2.05f}, Wood);
    // Crates, a stone bench.
    box({-2.3f, 0.5f, g}, {-1.6f, 1.2f, g + 0.7f}, Wood);
    box({-2.2f, 0.6f, g + 0.7f}, {-1.75f, 1.05f, g + 1.15f}, Wood);
    box({1.5f, -1.8f, g}, {2.7f, -1.35f, g + 0.45f}, Stone);
    // A pillar, a bucket, two slim stands close to the rig.
    cylinder(-1.0f, -2.2f, 0.22f, g, 2.05f, Stone);
    cylinder(-0.55f, -0.6f, 0.16f, g, g + 0.35f, Wood);
    cylinder(0.10f, 0.62f, 0.03f, g, 0.2f, Stripes);
    cylinder(-0.38f, 0.22f, 0.02f, g, -0.45f, Stripes);
    // Balls, the big checker sphere, the ends of the stands and a hanging lamp.
    sphere({1.3f, 1.7f, g + 0.3f}, 0.3f, Ball);
    sphere({-2.0f, -2.6f, g + 0.5f}, 0.5f, Checker);
    sphere({0.10f, 0.62f, 0.27f}, 0.07f, Ball);
    sphere({-0.38f, 0.22f, -0.38f}, 0.08f, Checker);
    sphere({0.8f, 0.5f, 1.55f}, 0.09f, Lamp);
    Q_ASSERT(kFirstObjectSurface + int(objects_.size()) < 255); // surface ids are bytes
}

namespace {
// Unit direction of cube face `face` at face coordinates (u, v) in [-1, 1].
V3 cubeDirection(int face, float u, float v)
{
    // Faces are numbered +x, -x, +y, -y, +z, -z, the same order `Candidates::lookup` uses.
    V3 d;
    switch (face) {
    case 0: d = {1, u, v}; break;
    case 1: d = {-1, u, v}; break;
    case 2: d = {u, 1, v}; break;
    case 3: d = {u, -1, v}; break;
    case 4: d = {u, v, 1}; break;
    default: d = {u, v, -1}; break;
    }
    return normalized(d);
}
} // namespace

const std::uint16_t* Scene::Candidates::lookup(const V3& d, int* count) const
{
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    int face;
    float u, v, m;
    // The largest component picks the face; ties go to x, then y.
    if (ax >= ay && ax >= az) {
        face = d.x > 0 ? 0 : 1; u = d.y; v = d.z; m = ax;
    } else if (ay >= az) {
        face = d.y > 0 ? 2 : 3; u = d.x; v = d.z; m = ay;
    } else {
        face = d.z > 0 ? 4 : 5; u = d.x; v = d.y; m = az;
    }
    // Maps u and v from [-m, m] to [0, kCells]; u = m would give kCells, so the index is clamped
    // to kCells - 1.
    const float k = 0.5f * float(kCells) / m;
    const int i = std::min(kCells - 1, std::max(0, int((u + m) * k)));
    const int j = std::min(kCells - 1, std::max(0, int((v + m) * k)));
    // Face-major, then row j, then column i; `start_` has 6 n² + 1 entries, so `cell + 1` stays in
    // range.
    const std::size_t cell = (std::size_t(face) * kCells + std::size_t(j)) * kCells + std::size_t(i);
    *count = int(start_[cell + 1] - start_[cell]);
    return items_.data() + start_[cell];
}

// `reach` bounds the distance of any ray origin from the world origin; it widens each piece's
// angular radius so that one table covers all of them.
Scene::Candidates Scene::candidates(float reach) const
{
    // Each object as bounding spheres of pieces no longer than 0.2 m, so long
    // beams and posts only claim the cells they actually cross.
    struct Piece {
        V3 c;
        float r;
        std::uint16_t object;
    };
    std::vector<Piece> pieces;
    for (std::size_t k = 0; k < objects_.size(); ++k) {
        const Object& o = objects_[k];
        V3 lo = o.lo, hi = o.hi;
        if (o.shape != BoxShape) {
            // Cylinders grow by r across x and y only, since `lo` and `hi` already hold their end
            // heights; spheres grow on all three axes.
            lo = {o.lo.x - o.r, o.lo.y - o.r, o.lo.z - (o.shape == SphereShape ? o.r : 0.0f)};
            hi = {o.hi.x + o.r, o.hi.y + o.r, o.hi.z + (o.shape == SphereShape ? o.r : 0.0f)};
        }
        // For example, a 5.5 m pergola beam splits into ceil(27.5) = 28 pieces along x, each 0.196
        // m long.
        const int nx = std::max(1, int(std::ceil((hi.x - lo.x) / 0.2f)));
        const int ny = std::max(1, int(std::ceil((hi.y - lo.y) / 0.2f)));
        const int nz = std::max(1, int(std::ceil((hi.z - lo.z) / 0.2f)));
        const V3 step{(hi.x - lo.x) / float(nx), (hi.y - lo.y) / float(ny), (hi.z - lo.z) / float(nz)};
        // Half the piece diagonal, so the sphere encloses the whole piece.
        const float r = 0.5f * std::sqrt(dot(step, step));
        for (int a = 0; a < nx; ++a)
            for (int b = 0; b < ny; ++b)
                for (int c = 0; c < nz; ++c)
                    pieces.push_back({{lo.x + (float(a) + 0.5f) * step.x, lo.y + (float(b) + 0.5f) * step.y,
                                       lo.z + (float(c) + 0.5f) * step.z},
                                      r, std::uint16_t(k)});
    }
    // Angular radius of each piece seen from anywhere within the reach.
    std::vector<V3> dirs(pieces.size());
    std::vector<float> cosLimit(pieces.size());
    std::vector<float> cosAngle(pieces.size()), sinAngle(pieces.size());
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const float dist = std::sqrt(dot(pieces[p].c, pieces[p].c));
        // sin of the angular radius of a piece seen from a point within `reach` of the origin: (r
        // + reach) / dist.
        const float s = (pieces[p].r + reach) / dist;
        dirs[p] = pieces[p].c * (1.0f / dist);
        sinAngle[p] = std::min(s, 1.0f);
        // If the piece may surround the origin, -2 flags it as lying in every cell.
        cosAngle[p] = s >= 1.0f ? -2.0f : std::sqrt(1.0f - s * s); // -2: seen from every direction
    }
    Candidates out;
    const int n = Candidates::kCells;
    // Entry 0 stays 0; the loops run face, j, i in the same order as the cell index, so each
    // cell's items follow the previous cell's and `start_[cell + 1]` closes its range.
    out.start_.assign(std::size_t(6 * n * n + 1), 0u);
    std::vector<std::uint16_t> cellItems;
    for (int face = 0; face < 6; ++face)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const float u0 = -1.0f + 2.0f * float(i) / float(n), u1 = -1.0f + 2.0f * float(i + 1) / float(n);
                const float v0 = -1.0f + 2.0f * float(j) / float(n), v1 = -1.0f + 2.0f * float(j + 1) / float(n);
                const V3 centre = cubeDirection(face, 0.5f * (u0 + u1), 0.5f * (v0 + v1));
                // The cell's farthest point from its centre is a corner.
                float cellAngle = 0.0f;
                for (const V3& corner : {cubeDirection(face, u0, v0), cubeDirection(face, u1, v0),
                                         cubeDirection(face, u0, v1), cubeDirection(face, u1, v1)})
                    cellAngle = std::max(cellAngle, std::acos(std::min(1.0f, dot(centre, corner))));
                // Margin against float rounding.
                cellAngle += 0.002f; // rounding margin
                const float cosCell = std::cos(cellAngle), sinCell = std::sin(cellAngle);
                cellItems.clear();
                for (std::size_t p = 0; p < pieces.size(); ++p) {
                    // Within the sum of both angular radii: cos(a + b) by the addition formula.
                    if (cosAngle[p] < -1.0f || dot(centre, dirs[p]) >= cosAngle[p] * cosCell - sinAngle[p] * sinCell)
                        cellItems.push_back(pieces[p].object);
                }
                // One object spans many pieces; sorting and removing repeats lists each object
                // once per cell.
                std::sort(cellItems.begin(), cellItems.end());
                cellItems.erase(std::unique(cellItems.begin(), cellItems.end()), cellItems.end());
                const std::size_t cell = (std::size_t(face) * n + std::size_t(j)) * n + std::size_t(i);
                out.items_.insert(out.items_.end(), cellItems.begin(), cellItems.end());
                out.start_[cell + 1] = std::uint32_t(out.items_.size());
            }
    return out;
}

void Scene::shadeSky(const V3& o, const V3& d, float pa, float rgb[3]) const
{
    // Below the horizon e is 0, which gives the horizon colour; the colour shifts towards the
    // zenith colour with the square root of the elevation.
    const float e = std::max(d.z, 0.0f);
    const float k = std::sqrt(e);
    float c[3] = {0.76f + (0.30f - 0.76f) * k, 0.84f + (0.50f - 0.84f) * k, 0.93f + (0.84f - 0.93f) * k};
    if (d.z > 0.02f) {
        // Distance to the cloud plane. The pixel footprint there is t·pa across and t·pa/d.z
        // along; with d.z = 0.25 that is t·pa by 4·t·pa, whose geometric mean is 2·t·pa.
        const float t = (kCloudZ - o.z) / d.z;
        float cl[3];
        // Clouds are soft: one isotropic sample (the geometric mean of the footprint) is enough.
        clouds_->sample(o.x + d.x * t, o.y + d.y * t, t * pa / std::sqrt(d.z), cl);
        // Clouds fade in between elevations 0.02 and 0.2; `cl[0]` blends the cloud colour in, and
        // `cl[1]` sets its brightness.
        const float a = cl[0] * smoothstep(0.02f, 0.2f, d.z);
        const float bright = 0.78f + 0.22f * cl[1];
        for (int i = 0; i < 3; ++i)
            c[i] += (0.97f * bright - c[i]) * a;
    }
    const float s = dot(d, kSun);
    // Glow rises from 0 at s = 0.99 to 1 at s = 1; at s = 0.995 it adds 0.35 · 0.25 ≈ 0.09. Past
    // 0.99998 the disc term saturates the result to 1.
    if (s > 0.99f) {
        const float glow = (s - 0.99f) * 100.0f;
        const float disc = s > 0.99998f ? 1.0f : 0.0f;
        for (int i = 0; i < 3; ++i)
            c[i] = std::min(1.0f, c[i] + 0.35f * glow * glow + disc);
    }
    rgb[0] = c[0];
    rgb[1] = c[1];
    rgb[2] = c[2];
}

int Scene::trace(const Candidates& candidates, const V3& o, const V3& d, float pa, float rgb[3]) const
{
    enum Kind { Sky, Floor, Top, Wall, Hit } kind = Sky;
    float best = kInf;
    int index = 0;

    // The courtyard: floor first, then the wall the ray leaves through.
    if (d.z < 0.0f) {
        // Floor and ceiling distances come first; walls and objects must come nearer to replace
        // them.
        best = (groundZ_ - o.z) / d.z;
        kind = Floor;
    } else if (d.z > 0.0f && ceilingZ_ < kInf) {
        best = (ceilingZ_ - o.z) / d.z;
        kind = Top;
    }
    const float tx = d.x > 0.0f ? (xMax_ - o.x) / d.x : (d.x < 0.0f ? (xMin_ - o.x) / d.x : kInf);
    const float ty = d.y > 0.0f ? (yMax_ - o.y) / d.y : (d.y < 0.0f ? (yMin_ - o.y) / d.y : kInf);
    // The nearer of the x and y exits picks the wall, with ties going to a y wall: +y front 0, +x
    // right 1, -y back 2, -x left 3.
    const int wall = tx < ty ? (d.x > 0.0f ? 1 : 3) : (d.y > 0.0f ? 0 : 2); // front, right, back, left
    const float tw = std::min(tx, ty);
    // A ray that crosses the wall plane above the wall's top passes over it.
    if (tw < best && o.z + d.z * tw < tops_[wall]) {
        best = tw;
        kind = Wall;
        index = wall;
    }

    // Components may be infinite for axis-parallel rays; `hitBox` handles this through its slab
    // test.
    const V3 inv{1.0f / d.x, 1.0f / d.y, 1.0f / d.z};
    int boxAxis = 0;
    bool cap = false;
    int count = 0;
    // Candidates depend only on the direction, which is why the origin must lie within the reach
    // used to build them.
    const std::uint16_t* items = candidates.lookup(d, &count);
    for (int k = 0; k < count; ++k) {
        const Object& ob = objects_[items[k]];
        float t;
        int axis = 0;
        bool c = false;
        if (ob.shape == BoxShape)
            t = hitBox(o, inv, ob.lo, ob.hi, &axis);
        else if (ob.shape == CylinderShape)
            t = hitCylinder(o, d, ob.lo.x, ob.lo.y, ob.r, ob.lo.z, ob.hi.z, &c);
        else
            t = hitSphere(o, d, ob.lo, ob.r);
        // Strict comparison: on equal distances the earlier hit is kept.
        if (t < best) {
            best = t;
            kind = Hit;
            index = items[k];
            boxAxis = axis;
            cap = c;
        }
    }

    if (kind == Sky) {
        shadeSky(o, d, pa, rgb);
        return kSkySurface;
    }
    const V3 p = o + d * best;
    // Width of the pixel footprint at the hit, from the angular pixel size `pa`.
    const float minor = best * pa;
    V3 n;
    float col[3];
    switch (kind) {
    case Floor: {
        n = {0, 0, 1};
        const float h = std::sqrt(d.x * d.x + d.y * d.y);
        // For the anisotropic lookup, the footprint stretches along the horizontal heading of the
        // ray; a straight-down ray defaults to x.
        const float du = h > 1e-6f ? d.x / h : 1.0f, dv = h > 1e-6f ? d.y / h : 0.0f;
        // Grazing rays stretch the footprint by 1/|d.z|, capped at 50 times.
        const float major = minor / std::max(-d.z, 0.02f);
        const float rx = p.x - rugX_, ry = p.y - rugY_;
        // Inside the rug, coordinates are shifted so the mosaic starts at the rug's corner.
        if (std::fabs(rx) < rugHalfX_ && std::fabs(ry) < rugHalfY_)
            tex_[Mosaic]->sampleAniso(rx + rugHalfX_, ry + rugHalfY_, minor, major, du, dv, col);
        else
            tex_[Ground]->sampleAniso(p.x, p.y, minor, major, du, dv, col);
        break;
    }
    case Top: {
        n = {0, 0, -1};
        const float h = std::sqrt(d.x * d.x + d.y * d.y);
        const float du = h > 1e-6f ? d.x / h : 1.0f, dv = h > 1e-6f ? d.y / h : 0.0f;
        // The panels turned 25 degrees, so that their joints cross the seams overhead.
        const float cu = 0.906f * p.x + 0.423f * p.y + 0.17f, cv = -0.423f * p.x + 0.906f * p.y + 0.29f;
        tex_[Ceiling]->sampleAniso(cu, cv, minor, minor / std::max(d.z, 0.02f), 0.906f * du + 0.423f * dv,
                                   -0.423f * du + 0.906f * dv, col);
        break;
    }
    case Wall: {
        // u runs left to right as seen from inside, v is the height above the floor.
        float u = 0, cosi = 0, du = 0;
        switch (index) {
        // `cosi` is the ray component along the wall's outward direction, and `du` its component
        // along u.
        case 0: u = p.x - xMin_; n = {0, -1, 0}; cosi = d.y; du = d.x; break;
        case 1: u = yMax_ - p.y; n = {-1, 0, 0}; cosi = d.x; du = -d.y; break;
        case 2: u = xMax_ - p.x; n = {0, 1, 0}; cosi = -d.y; du = -d.x; break;
        default: u = p.y - yMin_; n = {1, 0, 0}; cosi = -d.x; du = d.y; break;
        }
        const float h = std::sqrt(du * du + d.z * d.z);
        const float su = h > 1e-6f ? du / h : 1.0f, sv = h > 1e-6f ? d.z / h : 0.0f;
        // Wall textures are indexed by wall number, so the four wall materials must be consecutive
        // in front, right, back, left order.
        tex_[WallFront + index]->sampleAniso(u, p.z - groundZ_, minor, minor / std::max(std::fabs(cosi), 0.02f), su, sv, col);
        break;
    }
    default: {
        const Object& ob = objects_[std::size_t(index)];
        // The lamp is emissive: it gets a fixed colour and no lighting.
        if (ob.m == Lamp) {
            rgb[0] = 1.0f;
            rgb[1] = 0.93f;
            rgb[2] = 0.7f;
            return kFirstObjectSurface + index;
        }
        const Texture& t = *tex_[ob.m];
        if (ob.shape == BoxShape) {
            float u, v, cosi;
            // Box faces are axis-aligned; the normal opposes the ray, and the texture uses world
            // coordinates of the other two axes.
            if (boxAxis == 0) {
                n = {d.x > 0 ? -1.0f : 1.0f, 0, 0};
                u = p.y; v = p.z; cosi = d.x;
            } else if (boxAxis == 1) {
                n = {0, d.y > 0 ? -1.0f : 1.0f, 0};
                u = p.x; v = p.z; cosi = d.y;
            } else {
                n = {0, 0, d.z > 0 ? -1.0f : 1.0f};
                u = p.x; v = p.y; cosi = d.z;
            }
            // The footprint grows with obliquity, up to 1/0.15 ≈ 6.7 times.
            t.sample(u, v, minor / std::max(std::fabs(cosi), 0.15f), col);
        } else if (ob.shape == CylinderShape) {
            float u, v;
            if (cap) {
                n = {0, 0, d.z > 0 ? -1.0f : 1.0f};
                u = p.x; v = p.y;
            } else {
                n = {(p.x - ob.lo.x) / ob.r, (p.y - ob.lo.y) / ob.r, 0};
                // Arc length around the axis, from 0 to 2πr.
                u = (std::atan2(n.y, n.x) + kPi) * ob.r;
                v = p.z;
            }
            t.sample(u, v, minor / std::max(std::fabs(dot(n, d)), 0.15f), col);
        } else {
            // Sphere: the texture wraps once around and spans pole to pole.
            n = (p - ob.lo) * (1.0f / ob.r);
            const float tw = float(t.width()) * t.texel(), th = float(t.height()) * t.texel();
            const float u = (std::atan2(n.y, n.x) / (2.0f * kPi) + 0.5f) * tw;
            const float v = (std::asin(std::max(-1.0f, std::min(1.0f, n.z))) / kPi + 0.5f) * th;
            // Converts the world footprint to texture units, since the texture's height spans the
            // half circumference πr.
            const float scale = th / (kPi * ob.r); // texture metres per metre along a meridian
            t.sample(u, v, minor * scale / std::max(std::fabs(dot(n, d)), 0.15f), col);
        }
        break;
    }
    }
    // Lighting uses only the normal: no shadows and no dependence on distance.
    const float light = lighting(n);
    rgb[0] = std::min(1.0f, col[0] * light);
    rgb[1] = std::min(1.0f, col[1] * light);
    rgb[2] = std::min(1.0f, col[2] * light);
    // Ceiling hits are reported as sky.
    if (kind == Top)
        return kSkySurface;
    // Walls get ids by wall number and objects by their index in `objects_`.
    return kind == Floor ? kFloorSurface : (kind == Wall ? kFirstWallSurface + index : kFirstObjectSurface + index);
}

} // namespace qpsim
