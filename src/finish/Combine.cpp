#include "finish/Combine.h"

namespace qp {

void mirrorPanoramaRows(unsigned char*, int, int) {}
void mirrorPanorama(unsigned char*) {}
float bandRowWeight(int, int) { return 0.0f; }
int bandTopRow(int panoHeight, int bandHeight) { return (panoHeight - bandHeight) / 2; }
void mergeBandRows(unsigned char*, int, int, const unsigned char*, int) {}
void mergeBand(unsigned char*, const unsigned char*, int) {}

} // namespace qp
