/*
 * Builds one calibration entry per lens, all four with the same photo size and a horizontally
 * centred square crop as wide as the photo is tall.
 */
#include "common/IdealRig.h"

namespace qptest {

qp::CalibrationData idealCalibration(int photoWidth, int photoHeight)
{
    qp::CalibrationData data;
    for (int i = 0; i < 4; ++i) {
        LensParameters l;
        l.yaw = -135.0f + 90.0f * i;
        l.fov = 200.0f;
        // For a 1536x1152 photo: cropLeft (1536-1152)/2 = 192 and cropRight 1344.
        l.cropLeft = (photoWidth - photoHeight) / 2;
        l.cropRight = l.cropLeft + photoHeight;
        l.cropTop = 0;
        l.cropBottom = photoHeight;
        data.lenses.append(l);
        data.sizes.append(CalibrationSize{photoWidth, photoHeight});
    }
    return data;
}

} // namespace qptest
