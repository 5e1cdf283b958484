#include "geometry/SphereConversion.h"

#include "geometry/FastMath.h"
#include "geometry/ProjectionTables.h"
#include "support/HLog.h"
#include "support/LensParameters.h"
#include "support/Platform.h"

#include <QtEndian>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// The table files hold little-endian records, read straight into memory.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "table records are read in host byte order");

namespace qp {

namespace {

constexpr size_t kLayoutPixels = static_cast<size_t>(kPanoWidth) * kPanoHeight; // 32,000,000
constexpr size_t kHalfRowBytes = static_cast<size_t>(kDiscSize) * 3;             // 12,000
constexpr size_t kSphereRowBytes = static_cast<size_t>(kPanoWidth) * 3;          // 24,000
constexpr size_t kPanoRowBytes = static_cast<size_t>(kPanoWidth) * 4;            // 32,000
// Sphere-table rows streamed per read: 8 MB of records.
constexpr int kBlockRows = 250;
// Stripes per parallel loop: a few per core, not one per row.
constexpr double kStripes = 8;

} // namespace

void readPlaneTable(const QString& path, std::uint16_t* records)
{
    // An unusable file (missing, a link, short, or not holding the table) is
    // replaced by the table computed in memory, and the log says so.
    TableRows rows(TableKind::Plane, path);
    rows.read(0, kPanoHeight, records);
    if (rows.computed())
        QP_LOG_WARN("SphereConversion", "qp::readPlaneTable", "%s.", qUtf8Printable(rows.note()));
}

namespace {

// Gathers `count` pixels: bytes 0-2 of the expanded photo's pixel at each
// (column, row) record, black for a record outside the panorama.
void gatherPixels(const std::uint16_t* rec, const unsigned char* expanded, unsigned char* out, int count)
{
    for (int c = 0; c < count; ++c, out += 3) {
        const unsigned column = rec[2 * c];
        const unsigned row = rec[2 * c + 1];
        if (column < static_cast<unsigned>(kPanoWidth) && row < static_cast<unsigned>(kPanoHeight)) {
            const unsigned char* src = expanded + (static_cast<size_t>(row) * kPanoWidth + column) * 4;
            out[0] = src[0];
            out[1] = src[1];
            out[2] = src[2];
        } else {
            out[0] = out[1] = out[2] = 0;
        }
    }
}

} // namespace

void planeToSphereLens(const std::uint16_t* planeTable, const unsigned char* expanded, unsigned char* sideBySide)
{
    cv::parallel_for_(cv::Range(0, kPanoHeight), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r)
            gatherPixels(planeTable + static_cast<size_t>(r) * kPanoWidth * 2, expanded,
                         sideBySide + static_cast<size_t>(r) * kSphereRowBytes, kPanoWidth);
    });
}

void planeToSphereStacked(const std::uint16_t* planeTable, const unsigned char* expanded, unsigned char* stacked)
{
    // Table row r is row r of the north disc followed by row r of the south
    // disc; in stacked order those rows lie 12,000 bytes apart per row.
    unsigned char* south = stacked + kHalfRowBytes * kDiscSize;
    cv::parallel_for_(cv::Range(0, kPanoHeight), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const std::uint16_t* rec = planeTable + static_cast<size_t>(r) * kPanoWidth * 2;
            const size_t offset = static_cast<size_t>(r) * kHalfRowBytes;
            gatherPixels(rec, expanded, stacked + offset, kDiscSize);
            gatherPixels(rec + 2 * static_cast<size_t>(kDiscSize), expanded, south + offset, kDiscSize);
        }
    });
}

void relayToStacked(const unsigned char* sideBySide, unsigned char* stacked)
{
    // Output row k of the 8000-wide buffer is two consecutive rows of one
    // disc: the north disc (left halves) first, then the south disc.
    for (int k = 0; k < kPanoHeight; ++k) {
        const bool north = k < kPanoHeight / 2;
        const size_t firstRow = north ? 2 * static_cast<size_t>(k) : 2 * static_cast<size_t>(k) - kPanoHeight;
        const size_t half = north ? 0 : kHalfRowBytes;
        unsigned char* out = stacked + static_cast<size_t>(k) * kSphereRowBytes;
        std::memcpy(out, sideBySide + firstRow * kSphereRowBytes + half, kHalfRowBytes);
        std::memcpy(out + kHalfRowBytes, sideBySide + (firstRow + 1) * kSphereRowBytes + half, kHalfRowBytes);
    }
}

void sphereExpandRows(const std::uint32_t* records, const unsigned char* sphereResult, unsigned char* panorama,
                      int rowBegin, int rowEnd)
{
    for (int r = rowBegin; r < rowEnd; ++r) {
        const std::uint32_t* rec = records + static_cast<size_t>(r - rowBegin) * kPanoWidth;
        unsigned char* out = panorama + static_cast<size_t>(r) * kPanoRowBytes;
        for (int c = 0; c < kPanoWidth; ++c, out += 4) {
            const std::uint32_t idx = rec[c];
            // A record past the layout (a damaged file) shows black.
            if (idx < kLayoutPixels) {
                const unsigned char* src = sphereResult + static_cast<size_t>(idx) * 3;
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
            } else {
                out[0] = out[1] = out[2] = 0;
            }
            out[3] = 255;
        }
    }
}

void sphereExpand(const QString& sphereTablePath, const unsigned char* sphereResult, unsigned char* panorama)
{
    TableRows rows(TableKind::Sphere, sphereTablePath);
    std::vector<std::uint32_t> block(static_cast<size_t>(kBlockRows) * kPanoWidth);
    for (int r0 = 0; r0 < kPanoHeight; r0 += kBlockRows) {
        const int r1 = std::min(r0 + kBlockRows, kPanoHeight);
        rows.read(r0, r1, block.data());
        cv::parallel_for_(
            cv::Range(r0, r1),
            [&](const cv::Range& range) {
                sphereExpandRows(block.data() + static_cast<size_t>(range.start - r0) * kPanoWidth, sphereResult,
                                 panorama, range.start, range.end);
            },
            kStripes);
    }
    if (rows.computed())
        QP_LOG_WARN("SphereConversion", "qp::sphereExpand", "%s.", qUtf8Printable(rows.note()));
}

namespace {
constexpr double kPi = 3.14159265358979323846;
} // namespace

namespace {

// Disc columns [c0, c1) of the disc row at height y (in disc radii): the
// panorama column each shows (us) and its distance from the pole in
// panorama rows (ds). Both discs show longitude psi at angle psi; the
// panorama's column c has its centre at longitude (c + 0.5) / 8000 turns.
void discRow(float* __restrict us, float* __restrict ds, int c0, int c1, float y, float centre, float radius,
             float columnsPerRadian)
{
    for (int c = c0; c < c1; ++c) {
        const float x = (static_cast<float>(c) + 0.5f - centre) / radius;
        us[c - c0] = (atan2Fast(y, x) + static_cast<float>(kPi)) * columnsPerRadian - 0.5f;
        ds[c - c0] = std::sqrt(x * x + y * y) * radius;
    }
}

} // namespace

void planeToSphereSharp(const unsigned char* expanded, Kernel kernel, unsigned char* stacked, int discSize)
{
    CV_Assert(discSize >= 2 && discSize <= kDiscSize && discSize % 2 == 0);
    const cv::Mat pano(kPanoHeight, kPanoWidth, CV_8UC4, const_cast<unsigned char*>(expanded));
    const size_t rowBytes = static_cast<size_t>(discSize) * 3;
    const float radius = static_cast<float>(kDiscSize / 2);
    const float centre = static_cast<float>(discSize / 2);
    const float columnsPerRadian = static_cast<float>(kPanoWidth / (2.0 * kPi));
    // A disc row crosses the panorama along a curve, and the next row along
    // the one beside it: row by row, the taps of a whole row fall out of the
    // cache before the next row could use them again. Square tiles keep the
    // panorama pixels a tile reads in the cache.
    constexpr int kTile = 64;
    const int tiles = (discSize + kTile - 1) / kTile;
    cv::parallel_for_(cv::Range(0, 2 * tiles * tiles), [&](const cv::Range& range) {
        float us[kTile], vs[kTile];
        for (int t = range.start; t < range.end; ++t) {
            const bool north = t < tiles * tiles;
            const int tile = north ? t : t - tiles * tiles;
            const int r0 = tile / tiles * kTile, c0 = tile % tiles * kTile;
            const int r1 = std::min(r0 + kTile, discSize), c1 = std::min(c0 + kTile, discSize);
            unsigned char* disc = stacked + (north ? 0 : rowBytes * discSize);
            for (int r = r0; r < r1; ++r) {
                const float y = (centre - (static_cast<float>(r) + 0.5f)) / radius;
                discRow(us, vs, c0, c1, y, centre, radius, columnsPerRadian);
                // Apart, so that both loops vectorise.
                if (north) {
                    for (int i = 0; i < c1 - c0; ++i)
                        vs[i] = vs[i] - 0.5f;
                } else {
                    for (int i = 0; i < c1 - c0; ++i)
                        vs[i] = static_cast<float>(kPanoHeight) - vs[i] - 0.5f;
                }
                sampleImage(pano, us, vs, c1 - c0, kernel, ColumnBorder::Wrap,
                            disc + static_cast<size_t>(r) * rowBytes + static_cast<size_t>(c0) * 3, 3);
            }
        }
    });
}

void sphereToPlaneSharpRows(const unsigned char* sphereResult, Kernel kernel, unsigned char* panorama,
                            int rowBegin, int rowEnd, int discSize)
{
    CV_Assert(discSize >= 2 && discSize <= kDiscSize && discSize % 2 == 0);
    unsigned char* base = const_cast<unsigned char*>(sphereResult);
    const size_t rowBytes = static_cast<size_t>(discSize) * 6;
    const cv::Mat north(discSize, discSize, CV_8UC3, base, rowBytes);
    const cv::Mat southDisc(discSize, discSize, CV_8UC3, base + rowBytes / 2, rowBytes);
    const double radius = kDiscSize / 2;
    std::vector<float> cosLon(kPanoWidth), sinLon(kPanoWidth), xs(kPanoWidth), ys(kPanoWidth);
    for (int c = 0; c < kPanoWidth; ++c) {
        const double lon = ((c + 0.5) / kPanoWidth - 0.5) * 2.0 * kPi;
        cosLon[c] = static_cast<float>(std::cos(lon) * radius);
        sinLon[c] = static_cast<float>(std::sin(lon) * radius);
    }
    const float centre = static_cast<float>(discSize / 2 - 0.5);
    for (int r = std::max(rowBegin, 0); r < std::min(rowEnd, kPanoHeight); ++r) {
        const bool northern = 2 * r < kPanoHeight;
        // Distance from the pole in disc radii: (r + 0.5) / 2000 in the north.
        const float d = static_cast<float>(northern ? (r + 0.5) / radius : (kPanoHeight - r - 0.5) / radius);
        for (int c = 0; c < kPanoWidth; ++c) {
            xs[c] = centre + d * cosLon[c];
            ys[c] = centre - d * sinLon[c];
        }
        sampleImage(northern ? north : southDisc, xs.data(), ys.data(), kPanoWidth, kernel, ColumnBorder::Clamp,
                    panorama + static_cast<size_t>(r) * kPanoRowBytes, 4);
    }
}

void sphereToPlaneSharp(const unsigned char* sphereResult, Kernel kernel, unsigned char* panorama, int discSize,
                        int poleRows)
{
    poleRows = std::min(std::max(poleRows, 0), kPanoHeight / 2);
    const int rows = 2 * poleRows;
    cv::parallel_for_(
        cv::Range(0, rows),
        [&](const cv::Range& range) {
            // The north cap's rows, then the south cap's.
            const int northEnd = std::min(range.end, poleRows);
            if (range.start < northEnd)
                sphereToPlaneSharpRows(sphereResult, kernel, panorama, range.start, northEnd, discSize);
            const int southStart = std::max(range.start, poleRows);
            if (southStart < range.end)
                sphereToPlaneSharpRows(sphereResult, kernel, panorama, kPanoHeight - rows + southStart,
                                       kPanoHeight - rows + range.end, discSize);
        },
        kStripes);
}

} // namespace qp
