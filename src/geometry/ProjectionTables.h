#pragma once

#include "support/Export.h"

#include <QString>
#include <cstdint>

namespace qp {

// The angle of (x, y), built from the first quadrant: in [-pi/2, 3pi/2]
// (the third quadrant comes out above pi). Shared by both table writers so
// that they agree on every angle.
QUADPANO_EXPORT float quadrantAtan2(float y, float x);

// Records of layout rows [rowBegin, rowEnd) of the plane table: for each
// two-disc pixel the panorama (column, row), (10000, 10000) outside the discs.
QUADPANO_EXPORT void planeTableRows(int rowBegin, int rowEnd, std::uint16_t* out);

// Records of panorama rows [rowBegin, rowEnd) of the sphere table: for each
// panorama pixel the linear index of the two-disc pixel it shows.
QUADPANO_EXPORT void sphereTableRows(int rowBegin, int rowEnd, std::uint32_t* out);

// Writes a table file unless one of the full 128,000,000 bytes exists. The
// file is written to a unique temporary name in the same folder and renamed
// into place when complete. False when the file is neither present nor written.
QUADPANO_EXPORT bool writePlaneTable(const QString& path);
QUADPANO_EXPORT bool writeSphereTable(const QString& path);

// True when `path` is a file of exactly 128,000,000 bytes.
QUADPANO_EXPORT bool tableFileComplete(const QString& path);

// "ptable.dat" / "sptable.dat" in the per-user table cache folder; empty when
// that folder cannot be created.
QUADPANO_EXPORT QString defaultPlaneTablePath();
QUADPANO_EXPORT QString defaultSphereTablePath();

} // namespace qp
