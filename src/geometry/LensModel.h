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

// Where a lens's photo holds what the lens sees, in pixel-index coordinates
// (pixel k's centre at k): within the validity angle around the circle centre
// and inside the photo.
struct PhotoCoverage {
    float centreX, centreY; // circle centre
    float radius2;          // squared radius of what the lens sees
    float maxX, maxY;       // last positions inside the photo (width - 0.5, height - 0.5)
    bool sees(float x, float y) const
    {
        const float dx = x - centreX, dy = y - centreY;
        // Written so that a NaN is not seen.
        return dx * dx + dy * dy <= radius2 && x >= -0.5f && y >= -0.5f && x <= maxX && y <= maxY;
    }
};

QUADPANO_EXPORT PhotoCoverage photoCoverage(const LensParameters& params, int photoWidth, int photoHeight);

// The sharp stitch's lens table, 4000 x 2000 cells of (x, y): cell (c, r)
// holds the photo position, in pixel-index coordinates, of the centre of
// panorama pixel (2c, 2r). Every cell holds its computed position, seen or
// not, so that positions interpolate smoothly up to the edge of what the lens
// sees; PhotoCoverage decides per panorama pixel. Cells well behind the lens
// (cosTheta more than 0.25 below the validity limit) hold NaN.
QUADPANO_EXPORT void fillCentredLensTable(const LensParameters& params, const LensAngles& angles, float* table,
                                          int rowBegin = 0, int rowEnd = kTableHeight);

// The circle box of one lens on a photo of photoWidth x photoHeight, as the
// widget takes it when the photos arrive: scaled by photoWidth / calibrated
// width, made square on the horizontal radius, centred vertically.
QUADPANO_EXPORT void rescaleCircleBox(LensParameters& lens, const CalibrationSize& calibrated, int photoWidth,
                                      int photoHeight);

} // namespace qp
