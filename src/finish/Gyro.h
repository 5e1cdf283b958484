#pragma once

#include "geometry/Resample.h"
#include "support/Export.h"

#include <QByteArray>
#include <QString>

namespace qp {

// Camera orientation at the moment of the shot, in degrees:
// a about x, b about y, c about z.
struct Orientation {
    bool found = false;
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
};

// Finds the first record "HH,HH,HH,HH,HH,HH,HH,HH" (hex pairs) in `bytes` and
// decodes it: pairs 1-2 are b, 3-4 a, 5-6 c, each a signed 16-bit count of
// hundredths of a degree.
QUADPANO_EXPORT Orientation findOrientation(const QByteArray& bytes);
QUADPANO_EXPORT Orientation findOrientation(const unsigned char* bytes, long long size);

// The record inside the comment (COM) segments of a JPEG's header, where the
// camera writes it; `isJpeg` tells whether the bytes start like a JPEG.
QUADPANO_EXPORT Orientation findOrientationInComments(const unsigned char* bytes, long long size, bool* isJpeg);

// Reads the file (any path encoding) and searches it; not found when it
// cannot be read. A JPEG is searched in its comment segments only: a record
// elsewhere (an EXIF text field, the image data) is not trusted. Other files
// are searched whole. When not found, `problem` says why in words.
QUADPANO_EXPORT Orientation readOrientation(const QString& path, QString* problem = nullptr);

// Normalised panorama position of a direction (x, y, z): y up, z towards
// longitude 0, x towards 90 degrees. u along the width in [0, 1), v = 0 at the
// bottom and 1 at the top; u = 0.5 at the poles.
struct PanoPosition {
    float u = 0.0f;
    float v = 0.0f;
};
QUADPANO_EXPORT PanoPosition directionToPanorama(float x, float y, float z);

// 3 x 3 rotation Rx(a) * Rz(c + 180) * Ry(b), row-major, angles in degrees;
// a non-finite angle counts as no turn.
struct Rotation3 {
    float m[9];
};
QUADPANO_EXPORT Rotation3 levellingRotation(float a, float b, float c);

// Source pixel (column, row) that output pixel (column j, row r) of an
// 8000 x 4000 panorama reads when levelled with `rotation`.
struct SourcePixel {
    int column = 0;
    int row = 0;
};
QUADPANO_EXPORT SourcePixel levelledSourcePixel(const Rotation3& rotation, int j, int r);

// Levels an 8000 x 4000 panorama of 4-byte pixels (B, G, R, x) into `dst`
// (same size, distinct): every output pixel copies bytes 0-2 of the source
// pixel its rotated direction falls on; byte 3 becomes 255.
QUADPANO_EXPORT void levelPanoramaPixels(const unsigned char* src, unsigned char* dst, float a, float b, float c);

// The sharp levelling: every output pixel's centre is turned and the source
// sampled there with `kernel` (Linear or Cubic), longitude wrapping round.
QUADPANO_EXPORT void levelPanoramaSharp(const unsigned char* src, unsigned char* dst, float a, float b, float c,
                                        Kernel kernel);

// Rows [rowBegin, rowEnd) of the same, on the calling thread.
QUADPANO_EXPORT void levelPanoramaRows(const unsigned char* src, unsigned char* dst, const Rotation3& rotation,
                                       int rowBegin, int rowEnd);

// Reads the image at `sourcePath`, levels it and writes it atomically to
// `outputPath` (type from its suffix, the writer's default quality) with the
// 360 metadata; EXIF fields come from `exifSourcePath` when given. False, with
// the reason in `why` and no output file, when the source cannot be read, is
// not 8000 x 4000, or the output cannot be written.
QUADPANO_EXPORT bool levelPanorama(const QString& sourcePath, const QString& outputPath, float a, float b, float c,
                                   QString* why, const QString& exifSourcePath = QString());

// The same for a picture encoded in memory (any format Qt reads).
QUADPANO_EXPORT bool levelEncodedPanorama(const QByteArray& encoded, const QString& outputPath, float a, float b,
                                          float c, QString* why, const QString& exifSourcePath = QString());

} // namespace qp
