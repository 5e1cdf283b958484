#include "geometry/Expand.h"

namespace qp {

void expandPhoto(const float*, const unsigned char*, int, int, int, unsigned char*, unsigned char*) {}
void expandPhotoRows(const float*, const unsigned char*, int, int, int, unsigned char*, unsigned char*, int, int) {}

} // namespace qp
