#include "finish/Saturation.h"

namespace qp {

float clampSaturationIncrement(float increment, bool* clamped)
{
    if (clamped)
        *clamped = false;
    return increment;
}
void adjustSaturation(unsigned char*, int, int, float) {}

} // namespace qp
