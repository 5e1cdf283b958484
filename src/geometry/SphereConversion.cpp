#include "geometry/SphereConversion.h"

namespace qp {

bool readPlaneTable(const QString&, std::uint16_t*) { return false; }
void planeToSphereLens(const std::uint16_t*, const unsigned char*, unsigned char*) {}
void relayToStacked(const unsigned char*, unsigned char*) {}
void sphereExpandRows(const std::uint32_t*, const unsigned char*, unsigned char*, int, int) {}
bool sphereExpand(const QString&, const unsigned char*, unsigned char*) { return false; }

} // namespace qp
