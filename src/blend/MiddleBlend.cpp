#include "blend/MiddleBlend.h"

namespace qp {
int bandFirstRow(int bandHeight) { return static_cast<int>((kPanoHeight - bandHeight) * 0.5); }
void cutBand(const unsigned char*, int, unsigned char*) {}
void middleBlend(unsigned char* const[4], const LensParameters[4], int, unsigned char*[4], unsigned char*[4], unsigned char*) {}
void blendBands(unsigned char* const[4], unsigned char* const[4], int, unsigned char*) {}
} // namespace qp
