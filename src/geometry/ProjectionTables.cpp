#include "geometry/ProjectionTables.h"

namespace qp {

float quadrantAtan2(float, float) { return 0; }
void planeTableRows(int, int, std::uint16_t*) {}
void sphereTableRows(int, int, std::uint32_t*) {}
bool writePlaneTable(const QString&) { return false; }
bool writeSphereTable(const QString&) { return false; }
bool tableFileComplete(const QString&) { return false; }
QString defaultPlaneTablePath() { return QString(); }
QString defaultSphereTablePath() { return QString(); }

} // namespace qp
