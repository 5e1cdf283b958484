#include "geometry/LensModel.h"

namespace qp {

LensAngles deriveLensAngles(const LensParameters&) { return LensAngles{0, 0, 0, 0}; }
float inverseSize(int size) { return static_cast<float>(1.0 / size); }
Vec3 rotateAboutZ(const Vec3& p, float) { return p; }
Vec3 rotateAboutX(const Vec3& p, float) { return p; }
Vec3 rotateAboutY(const Vec3& p, float) { return p; }
CellProjection mapCell(const LensParameters&, const LensAngles&, float, float, float, float)
{
    return CellProjection{-1, -1, 0};
}
float validityLimit(float) { return 0; }
void fillLensTable(const LensParameters&, const LensAngles&, float, float, float*, int, int) {}

} // namespace qp
