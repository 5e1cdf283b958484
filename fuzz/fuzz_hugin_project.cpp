// Hugin projects (.pto) taken as a calibration by `calib import`.
#include "io/CalibrationFile.h"
#include "io/HuginProject.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray project(reinterpret_cast<const char*>(data), static_cast<int>(size));
    qp::CalibrationData out;
    QString why;
    if (qp::calibrationFromPto(project, out, &why)) {
        // What is taken is a calibration the reader would take.
        if (out.lenses.size() != 4 || out.sizes.size() != 4)
            __builtin_trap();
        for (int i = 0; i < 4; ++i)
            if (!qp::checkLens(out.lenses[i], out.sizes[i]).isEmpty())
                __builtin_trap();
    } else if (why.isEmpty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
