// The calibration JSON reader (calib write), then the record checks.
#include "io/CalibrationFile.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<int>(size));
    qp::CalibrationData out;
    QString why;
    if (qp::calibrationFromJson(json, out, &why)) {
        for (int i = 0; i < out.lenses.size(); ++i)
            (void)qp::checkLens(out.lenses[i], out.sizes.value(i));
    }
    return 0;
}
