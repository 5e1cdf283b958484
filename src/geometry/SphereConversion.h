#pragma once

#include "geometry/Resample.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <QString>
#include <cstdint>

namespace qp {

// Reads the whole plane table (32,000,000 pairs of uint16). A file that is
// missing, a link, not of the full size or whose sampled rows do not match
// the formulas is not trusted: the table is computed in memory instead (a
// warning says so).
QUADPANO_EXPORT void readPlaneTable(const QString& path, std::uint16_t* records);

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
// instead.
QUADPANO_EXPORT void sphereExpand(const QString& sphereTablePath, const unsigned char* sphereResult,
                                  unsigned char* panorama);

// The sharp gather of one expanded photo (8000 x 4000 x 4) onto both discs
// in stacked order (north disc as a discSize x discSize x 3 image, then the
// south disc). Each disc pixel's centre is carried to its panorama position
// and the expanded photo is sampled there with `kernel`, longitude wrapping
// round. A disc pixel at angle psi from +x towards +y shows longitude psi,
// at distance d from the square's centre latitude +-90 * (1 - d / 2000)
// degrees: every disc has the scale of the full 4000-pixel disc, and a
// smaller one is the middle of it (the polar cap out to discSize / 2
// pixels). Beyond 2000 pixels (the full disc's corners) it shows what lies
// past the equator, so the whole square carries picture. discSize is even.
QUADPANO_EXPORT void planeToSphereSharp(const unsigned char* expanded, Kernel kernel, unsigned char* stacked,
                                        int discSize = kDiscSize);

// The way back: panorama rows [rowBegin, rowEnd) (8000 x 4000 x 4, alpha 255)
// sampled with `kernel` from the blended side-by-side discs (north in columns
// 0 to discSize - 1, south in the next discSize, 3 bytes per pixel), each
// disc on its own. The result is the right way round (no mirror).
QUADPANO_EXPORT void sphereToPlaneSharpRows(const unsigned char* sphereResult, Kernel kernel,
                                            unsigned char* panorama, int rowBegin, int rowEnd,
                                            int discSize = kDiscSize);

// The first and the last `poleRows` rows (all rows by default), split over
// the cores; the rows between are not written.
QUADPANO_EXPORT void sphereToPlaneSharp(const unsigned char* sphereResult, Kernel kernel, unsigned char* panorama,
                                        int discSize = kDiscSize, int poleRows = kPanoHeight / 2);

} // namespace qp
