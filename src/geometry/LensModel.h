#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

namespace qp {

// Angles of one lens in radians and its radial scale, each product formed in
// double and stored as float.
struct LensAngles {
    float pitchAngle; // -pitch * pi / 180
    float rollAngle;  //  roll * pi / 180
    float yawAngle;   //  yaw * pi / 180
    float fovScale;   //  180 / (fov * pi)
};

QUADPANO_EXPORT LensAngles deriveLensAngles(const LensParameters& params);

// 1 / size computed in double, stored as float.
QUADPANO_EXPORT float inverseSize(int size);

struct Vec3 {
    float x, y, z;
};

// The three elementary rotations of the lens model (x right, y ahead, z up).
QUADPANO_EXPORT Vec3 rotateAboutZ(const Vec3& p, float angle);
QUADPANO_EXPORT Vec3 rotateAboutX(const Vec3& p, float angle);
QUADPANO_EXPORT Vec3 rotateAboutY(const Vec3& p, float angle);

// Normalised photo position of one direction: sx from the left edge, sy
// upwards from the bottom edge; cosTheta is the cosine of the angle from the
// optical axis.
struct CellProjection {
    float sx, sy, cosTheta;
};

// Projection of the direction at u (longitude, [0, 1)) and v (latitude, (0, 1])
// into the lens's photo.
QUADPANO_EXPORT CellProjection mapCell(const LensParameters& params, const LensAngles& angles,
                                       float invSrcWidth, float invSrcHeight, float u, float v);

// Lowest cosTheta a lens of this field of view still sees: linear in fov,
// 0 at 180 degrees.
QUADPANO_EXPORT float validityLimit(float fov);

// Fills rows [rowBegin, rowEnd) of a 4000 x 2000 table of (sx, sy) pairs;
// cells the lens does not see hold (-1, -1) (or a pair <= -5 as computed).
QUADPANO_EXPORT void fillLensTable(const LensParameters& params, const LensAngles& angles,
                                   float invSrcWidth, float invSrcHeight, float* table,
                                   int rowBegin = 0, int rowEnd = kTableHeight);

} // namespace qp
