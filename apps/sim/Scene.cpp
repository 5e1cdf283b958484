#include "sim/Scene.h"

#include "sim/SceneTextures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace qpsim {

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kGroundZ = -1.6f;
constexpr float kXMin = -7.0f, kXMax = 8.5f, kYMin = -6.0f, kYMax = 9.5f;
constexpr float kCloudZ = 400.0f;
constexpr float kMosaicHalf = 1.28f;
constexpr float kPi = 3.14159265358979f;
const V3 kSun = normalized(V3{0.45f, -0.35f, 0.82f});

// Ambient plus sun: no shadows, enough shading to tell the faces apart.
inline float lighting(const V3& n) { return 0.55f + 0.5f * std::max(0.0f, dot(n, kSun)); }

// Slab test; entry distance or infinity, `axis` the axis of the entry face.
inline float hitBox(const V3& o, const V3& inv, const V3& lo, const V3& hi, int* axis)
{
    const float tx0 = (lo.x - o.x) * inv.x, tx1 = (hi.x - o.x) * inv.x;
    const float ty0 = (lo.y - o.y) * inv.y, ty1 = (hi.y - o.y) * inv.y;
    const float tz0 = (lo.z - o.z) * inv.z, tz1 = (hi.z - o.z) * inv.z;
    const float nx = std::min(tx0, tx1), ny = std::min(ty0, ty1), nz = std::min(tz0, tz1);
    const float tnear = std::max(nx, std::max(ny, nz));
    const float tfar = std::min(std::max(tx0, tx1), std::min(std::max(ty0, ty1), std::max(tz0, tz1)));
    if (!(tnear <= tfar) || tnear <= 0.0f)
        return kInf;
    if (axis)
        *axis = tnear == nx ? 0 : (tnear == ny ? 1 : 2);
    return tnear;
}

inline float hitSphere(const V3& o, const V3& d, const V3& c, float r)
{
    const V3 oc = o - c;
    const float b = dot(oc, d), cc = dot(oc, oc) - r * r;
    const float disc = b * b - cc;
    if (disc < 0.0f)
        return kInf;
    const float t = -b - std::sqrt(disc);
    return t > 0.0f ? t : kInf;
}

// Side or cap of a vertical cylinder; `cap` tells which was hit.
inline float hitCylinder(const V3& o, const V3& d, float cx, float cy, float r, float z0, float z1, bool* cap)
{
    float best = kInf;
    const float ox = o.x - cx, oy = o.y - cy;
    const float a = d.x * d.x + d.y * d.y;
    if (a > 1e-12f) {
        const float b = ox * d.x + oy * d.y, c = ox * ox + oy * oy - r * r;
        const float disc = b * b - a * c;
        if (disc >= 0.0f) {
            const float t = (-b - std::sqrt(disc)) / a;
            const float z = o.z + d.z * t;
            if (t > 0.0f && z >= z0 && z <= z1) {
                best = t;
                *cap = false;
            }
        }
    }
    if (d.z != 0.0f) {
        const float zc = o.z > z1 ? z1 : (o.z < z0 ? z0 : kInf);
        if (zc != kInf) {
            const float t = (zc - o.z) / d.z;
            const float x = ox + d.x * t, y = oy + d.y * t;
            if (t > 0.0f && t < best && x * x + y * y <= r * r) {
                best = t;
                *cap = true;
            }
        }
    }
    return best;
}
} // namespace

std::shared_ptr<const Scene> Scene::forSeed(std::uint32_t seed)
{
    static std::mutex mutex;
    static std::map<std::uint32_t, std::weak_ptr<const Scene>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto alive = cache[seed].lock())
        return alive;
    auto scene = std::make_shared<const Scene>(seed);
    cache[seed] = scene;
    return scene;
}

Scene::Scene(std::uint32_t seed)
{
    tex_[Ground] = makePaving(seed);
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

    const float g = kGroundZ;
    // Pergola overhead: long beams along x, cross beams along y below them, four posts.
    for (float y : {-1.8f, -0.6f, 0.6f, 1.8f})
        boxes_.push_back({{-2.75f, y - 0.06f, 2.25f}, {2.75f, y + 0.06f, 2.45f}, Wood});
    for (float x : {-2.6f, 0.15f, 2.6f})
        boxes_.push_back({{x - 0.07f, -2.4f, 2.05f}, {x + 0.07f, 2.4f, 2.25f}, Wood});
    for (float x : {-2.6f, 2.6f})
        for (float y : {-2.3f, 2.3f})
            boxes_.push_back({{x - 0.07f, y - 0.07f, g}, {x + 0.07f, y + 0.07f, 2.05f}, Wood});
    // Crates, a stone bench.
    boxes_.push_back({{-2.3f, 0.5f, g}, {-1.6f, 1.2f, g + 0.7f}, Wood});
    boxes_.push_back({{-2.2f, 0.6f, g + 0.7f}, {-1.75f, 1.05f, g + 1.15f}, Wood});
    boxes_.push_back({{1.5f, -1.8f, g}, {2.7f, -1.35f, g + 0.45f}, Stone});
    // A pillar, a bucket, two slim stands close to the rig.
    cylinders_.push_back({-1.0f, -2.2f, 0.22f, g, 2.05f, Stone});
    cylinders_.push_back({-0.55f, -0.6f, 0.16f, g, g + 0.35f, Wood});
    cylinders_.push_back({0.10f, 0.62f, 0.03f, g, 0.2f, Stripes});
    cylinders_.push_back({-0.38f, 0.22f, 0.02f, g, -0.45f, Stripes});
    // Balls, the big checker sphere, the ends of the stands and a hanging lamp.
    spheres_.push_back({{1.3f, 1.7f, g + 0.3f}, 0.3f, Ball});
    spheres_.push_back({{-2.0f, -2.6f, g + 0.5f}, 0.5f, Checker});
    spheres_.push_back({{0.10f, 0.62f, 0.27f}, 0.07f, Ball});
    spheres_.push_back({{-0.38f, 0.22f, -0.38f}, 0.08f, Checker});
    spheres_.push_back({{0.8f, 0.5f, 1.55f}, 0.09f, Lamp});
}

void Scene::shadeSky(const V3& o, const V3& d, float pa, float rgb[3]) const
{
    const float e = std::max(d.z, 0.0f);
    const float k = std::sqrt(e);
    float c[3] = {0.76f + (0.30f - 0.76f) * k, 0.84f + (0.50f - 0.84f) * k, 0.93f + (0.84f - 0.93f) * k};
    if (d.z > 0.02f) {
        const float t = (kCloudZ - o.z) / d.z;
        float cl[3];
        const float h = std::sqrt(d.x * d.x + d.y * d.y);
        const float du = h > 1e-6f ? d.x / h : 1.0f, dv = h > 1e-6f ? d.y / h : 0.0f;
        clouds_->sampleAniso(o.x + d.x * t, o.y + d.y * t, t * pa, t * pa / d.z, du, dv, cl);
        const float a = cl[0] * smoothstep(0.02f, 0.2f, d.z);
        const float bright = 0.78f + 0.22f * cl[1];
        for (int i = 0; i < 3; ++i)
            c[i] += (0.97f * bright - c[i]) * a;
    }
    const float s = dot(d, kSun);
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

void Scene::trace(const V3& o, const V3& d, float pa, float rgb[3]) const
{
    enum Kind { Sky, Floor, Wall, SphereHit, CylinderHit, BoxHit } kind = Sky;
    float best = kInf;
    int index = 0;

    // The courtyard: floor first, then the wall the ray leaves through.
    if (d.z < 0.0f) {
        best = (kGroundZ - o.z) / d.z;
        kind = Floor;
    }
    const float tx = d.x > 0.0f ? (kXMax - o.x) / d.x : (d.x < 0.0f ? (kXMin - o.x) / d.x : kInf);
    const float ty = d.y > 0.0f ? (kYMax - o.y) / d.y : (d.y < 0.0f ? (kYMin - o.y) / d.y : kInf);
    const int wall = tx < ty ? (d.x > 0.0f ? 1 : 3) : (d.y > 0.0f ? 0 : 2); // front, right, back, left
    const float tw = std::min(tx, ty);
    static const float kTops[4] = {3.0f, 2.4f, 3.8f, 3.2f};
    if (tw < best && o.z + d.z * tw < kTops[wall]) {
        best = tw;
        kind = Wall;
        index = wall;
    }

    const V3 inv{1.0f / d.x, 1.0f / d.y, 1.0f / d.z};
    int boxAxis = 0, axis = 0;
    bool cap = false, c = false;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const float t = hitBox(o, inv, boxes_[i].lo, boxes_[i].hi, &axis);
        if (t < best) {
            best = t;
            kind = BoxHit;
            index = int(i);
            boxAxis = axis;
        }
    }
    for (std::size_t i = 0; i < cylinders_.size(); ++i) {
        const Cylinder& y = cylinders_[i];
        const float t = hitCylinder(o, d, y.x, y.y, y.r, y.z0, y.z1, &c);
        if (t < best) {
            best = t;
            kind = CylinderHit;
            index = int(i);
            cap = c;
        }
    }
    for (std::size_t i = 0; i < spheres_.size(); ++i) {
        const float t = hitSphere(o, d, spheres_[i].c, spheres_[i].r);
        if (t < best) {
            best = t;
            kind = SphereHit;
            index = int(i);
        }
    }

    if (kind == Sky) {
        shadeSky(o, d, pa, rgb);
        return;
    }
    const V3 p = o + d * best;
    const float minor = best * pa;
    V3 n;
    float col[3];
    switch (kind) {
    case Floor: {
        n = {0, 0, 1};
        const float h = std::sqrt(d.x * d.x + d.y * d.y);
        const float du = h > 1e-6f ? d.x / h : 1.0f, dv = h > 1e-6f ? d.y / h : 0.0f;
        const float major = minor / std::max(-d.z, 0.02f);
        if (std::fabs(p.x) < kMosaicHalf && std::fabs(p.y) < kMosaicHalf)
            tex_[Mosaic]->sampleAniso(p.x + kMosaicHalf, p.y + kMosaicHalf, minor, major, du, dv, col);
        else
            tex_[Ground]->sampleAniso(p.x, p.y, minor, major, du, dv, col);
        break;
    }
    case Wall: {
        // u runs left to right as seen from inside, v is the height above the floor.
        float u = 0, cosi = 0, du = 0;
        switch (index) {
        case 0: u = p.x - kXMin; n = {0, -1, 0}; cosi = d.y; du = d.x; break;
        case 1: u = kYMax - p.y; n = {-1, 0, 0}; cosi = d.x; du = -d.y; break;
        case 2: u = kXMax - p.x; n = {0, 1, 0}; cosi = -d.y; du = -d.x; break;
        default: u = p.y - kYMin; n = {1, 0, 0}; cosi = -d.x; du = d.y; break;
        }
        const float h = std::sqrt(du * du + d.z * d.z);
        const float su = h > 1e-6f ? du / h : 1.0f, sv = h > 1e-6f ? d.z / h : 0.0f;
        tex_[WallFront + index]->sampleAniso(u, p.z - kGroundZ, minor, minor / std::max(std::fabs(cosi), 0.02f), su, sv, col);
        break;
    }
    case BoxHit: {
        const Box& b = boxes_[std::size_t(index)];
        float u, v, cosi;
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
        tex_[b.m]->sample(u, v, minor / std::max(std::fabs(cosi), 0.15f), col);
        break;
    }
    case CylinderHit: {
        const Cylinder& y = cylinders_[std::size_t(index)];
        float u, v;
        if (cap) {
            n = {0, 0, d.z > 0 ? -1.0f : 1.0f};
            u = p.x; v = p.y;
        } else {
            n = {(p.x - y.x) / y.r, (p.y - y.y) / y.r, 0};
            u = (std::atan2(n.y, n.x) + kPi) * y.r;
            v = p.z;
        }
        tex_[y.m]->sample(u, v, minor / std::max(std::fabs(dot(n, d)), 0.15f), col);
        break;
    }
    default: { // sphere: its texture wraps once around and spans pole to pole
        const Sphere& s = spheres_[std::size_t(index)];
        n = (p - s.c) * (1.0f / s.r);
        if (s.m == Lamp) {
            rgb[0] = 1.0f;
            rgb[1] = 0.93f;
            rgb[2] = 0.7f;
            return;
        }
        const Texture& t = *tex_[s.m];
        const float tw2 = float(t.width()) * t.texel(), th2 = float(t.height()) * t.texel();
        const float u = (std::atan2(n.y, n.x) / (2.0f * kPi) + 0.5f) * tw2;
        const float v = (std::asin(std::max(-1.0f, std::min(1.0f, n.z))) / kPi + 0.5f) * th2;
        const float scale = th2 / (kPi * s.r); // texture metres per metre along a meridian
        t.sample(u, v, minor * scale / std::max(std::fabs(dot(n, d)), 0.15f), col);
        break;
    }
    }
    const float light = lighting(n);
    rgb[0] = std::min(1.0f, col[0] * light);
    rgb[1] = std::min(1.0f, col[1] * light);
    rgb[2] = std::min(1.0f, col[2] * light);
}

} // namespace qpsim
