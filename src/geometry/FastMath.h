#pragma once

#include <algorithm>
#include <cmath>

namespace qp {

// atan2 in float from a degree-11 odd polynomial on [0, 1] (error below
// 2e-6 radians, 0.003 panorama columns), written without branches so the
// loop over a row vectorises; atan2(0, 0) is 0.
inline float atan2Fast(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    const float a = hi > 0.0f ? lo / hi : 0.0f;
    const float s = a * a;
    float r = ((((-0.01172120f * s + 0.05265332f) * s - 0.11643287f) * s + 0.19354346f) * s - 0.33262347f) * s +
              0.99997726f;
    r *= a;
    r = ay > ax ? 1.57079632679f - r : r;
    r = x < 0.0f ? 3.14159265359f - r : r;
    return y < 0.0f ? -r : r;
}

} // namespace qp
