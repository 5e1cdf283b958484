#pragma once

#include "support/Export.h"

#include <QString>
#include <cstdint>

namespace qp {

// Reads the whole plane table (32,000,000 pairs of uint16). A file that is
// missing, a link, not of the full size or whose sampled rows do not match
// the formulas is not trusted: the table is computed in memory instead (a
// warning says so). Always true.
QUADPANO_EXPORT bool readPlaneTable(const QString& path, std::uint16_t* records);

// Carries one expanded photo (8000 x 4000 x 4) onto the side-by-side two-disc
// layout (8000 x 4000 x 3); pixels whose record lies outside the panorama are black.
QUADPANO_EXPORT void planeToSphereLens(const std::uint16_t* planeTable, const unsigned char* expanded,
                                       unsigned char* sideBySide);

// The same gather written straight in stacked order (north disc as a
// 4000 x 4000 image, then the south disc), as relayToStacked would lay it.
QUADPANO_EXPORT void planeToSphereStacked(const std::uint16_t* planeTable, const unsigned char* expanded,
                                          unsigned char* stacked);

// Re-lays a side-by-side two-disc image into stacked order (north disc as a
// 4000 x 4000 image, then the south disc). Both buffers 96,000,000 bytes, distinct.
QUADPANO_EXPORT void relayToStacked(const unsigned char* sideBySide, unsigned char* stacked);

// Gathers panorama rows [rowBegin, rowEnd) from the side-by-side sphere image:
// `records` holds the sphere-table records of those rows. Output pixels are
// blue, green, red, 255; a record >= 32,000,000 gives black.
QUADPANO_EXPORT void sphereExpandRows(const std::uint32_t* records, const unsigned char* sphereResult,
                                      unsigned char* panorama, int rowBegin, int rowEnd);

// The whole gather, streaming the sphere table file in large blocks; rows
// from an untrusted file (see readPlaneTable) are computed in memory
// instead. Always true.
QUADPANO_EXPORT bool sphereExpand(const QString& sphereTablePath, const unsigned char* sphereResult,
                                  unsigned char* panorama);

} // namespace qp
