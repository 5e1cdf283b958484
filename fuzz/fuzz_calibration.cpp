// The 388-byte calibration reader and the record checks, on any bytes.
#include "io/CalibrationFile.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    qp::CalibrationData out;
    QString why;
    if (qp::readCalibration(buffer, out, &why) == qp::CalibrationStatus::Ok) {
        // What the reader accepts must survive the JSON round trip.
        const QByteArray json = qp::calibrationToJson(out);
        qp::CalibrationData back;
        if (!qp::calibrationFromJson(json, back, &why))
            __builtin_trap();
    }
    return 0;
}
