#include "finish/Gyro.h"

namespace qp {

Orientation findOrientation(const QByteArray&) { return Orientation(); }
Orientation findOrientation(const unsigned char*, long long) { return Orientation(); }
Orientation readOrientation(const QString&) { return Orientation(); }
PanoPosition directionToPanorama(float, float, float) { return PanoPosition(); }
Rotation3 levellingRotation(float, float, float) { return Rotation3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
SourcePixel levelledSourcePixel(const Rotation3&, int, int) { return SourcePixel(); }
void levelPanoramaPixels(const unsigned char*, unsigned char*, float, float, float) {}
void levelPanoramaRows(const unsigned char*, unsigned char*, const Rotation3&, int, int) {}
bool levelPanorama(const QString&, const QString&, float, float, float, QString* why, const QString&)
{
    if (why)
        *why = QStringLiteral("not implemented yet");
    return false;
}

} // namespace qp
