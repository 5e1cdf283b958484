#include "blend/Seams.h"

namespace qp {
CoverageRun scanCoverage(const unsigned char*, int) { return {}; }
CoverageRun scanCoverage(const unsigned char* row) { return scanCoverage(row, kPanoWidth); }
bool computeOverlaps(const CoverageRun[4], OverlapGeometry[4], QString*, int) { return false; }
bool computeOverlaps(const CoverageRun runs[4], OverlapGeometry out[4], QString* why)
{
    return computeOverlaps(runs, out, why, kPanoWidth);
}
void bandSeamPositions(const LensParameters[4], float[4]) {}
void bandRegions(const float[4], BandRegion[4]) {}
bool bandRegionsPartition(const BandRegion[4]) { return false; }
void fillBandMask(const BandRegion&, int, unsigned char*) {}
void sphereSeamAngles(const LensParameters[4], float[4]) {}
void sphereSeamNormals(const float[4], SeamNormal[4]) {}
int wedgeOwner(const float[4], const SeamNormal[4], int, int) { return -1; }
void fillWedgeMasks(const LensParameters[4], unsigned char*[4]) {}
} // namespace qp
