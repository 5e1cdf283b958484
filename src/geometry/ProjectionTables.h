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

// Writes a table file unless a trusted one exists (tableFileTrusted). The
// file is written to an unnamed temporary file in the same folder and
// renamed into place when complete, replacing whatever is there (a link is
// replaced itself, never its target). False, with the reason in `why`, when
// the file is neither present nor written.
QUADPANO_EXPORT bool writePlaneTable(const QString& path, QString* why = nullptr);
QUADPANO_EXPORT bool writeSphereTable(const QString& path, QString* why = nullptr);

// Writes both table files (as above); a table not written is logged with the
// reason, and its readers compute it in memory. Nothing escapes.
QUADPANO_EXPORT void writeTableFiles(const QString& planePath, const QString& spherePath);

// True when `path` is a regular file (not a link) of exactly 128,000,000 bytes.
QUADPANO_EXPORT bool tableFileComplete(const QString& path);

enum class TableKind { Plane, Sphere };

// True when `path` is complete and a sample of its records (80 whole rows
// spread over the table) equals the formulas; else false with the reason.
QUADPANO_EXPORT bool tableFileTrusted(TableKind kind, const QString& path, QString* why = nullptr);

// Rows of a table for its readers: read from the file while it is a regular
// file of the full size whose sampled rows match the formulas; computed in
// memory otherwise (from the first bad row on), and note() says why. Every
// row handed out is therefore right, whatever the file holds.
class QUADPANO_EXPORT TableRows {
public:
    TableRows(TableKind kind, const QString& path);
    ~TableRows();
    TableRows(const TableRows&) = delete;
    TableRows& operator=(const TableRows&) = delete;

    // Fills rows [rowBegin, rowEnd) of 8000 four-byte records each, in order
    // (calls must ask for consecutive ranges).
    void read(int rowBegin, int rowEnd, void* out);
    bool computed() const { return !note_.isEmpty(); }
    QString note() const { return note_; }

private:
    void computeRows(int rowBegin, int rowEnd, unsigned char* out) const;
    void useMemory(const QString& why);

    TableKind kind;
    QString path;
    int fd = -1;
    QString note_;
};

// "ptable.dat" / "sptable.dat" in the per-user table cache folder; empty when
// that folder cannot be created.
QUADPANO_EXPORT QString defaultPlaneTablePath();
QUADPANO_EXPORT QString defaultSphereTablePath();

} // namespace qp
