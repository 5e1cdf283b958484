#pragma once

#include "geometry/Resample.h"
#include "support/Export.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qp {

struct FinishOptions {
    QString outputPath;      // type follows the suffix
    QString firstSourcePath; // photo 0: orientation record and EXIF fields
    bool gyro = false;
    float saturation = 0.0f;
    // Classic: the classic levelling, through a quality-95 JPEG in memory,
    // saved at the writer's default quality; sharp: levelled in memory with
    // `kernel`, then one save at quality 95, a JPEG with full-resolution
    // colour (4:4:4).
    Arithmetic arithmetic = Arithmetic::Classic;
    Kernel kernel = Kernel::Cubic;
    // JPEG quality 1-100 (-1: the path's own default), the file's size (0 x 0:
    // the panorama's own) and a TIFF's bits per channel (8 or 16).
    int quality = -1;
    int outputWidth = 0;
    int outputHeight = 0;
    int depth = 8;
};

// Last step of a stitch on the merged 8000 x 4000 x 4 panorama (changed in
// place): saturation when |saturation| > 0.001, then a levelled save when gyro
// is set and photo 0 holds an orientation record, else a direct save at
// quality 95; the file carries the 360 metadata. False, with the reason in
// `why`, on any failure; the output file then does not exist (or keeps its
// previous content) and no temporary file is left.
QUADPANO_EXPORT bool finishPanorama(unsigned char* pano, const FinishOptions& options, QString* why);

// Encodes width x height 4-byte pixels (B, G, R, A) in the format of the
// path's suffix, quality 0-100 or -1 for the writer's default.
QUADPANO_EXPORT bool encodeImage(const unsigned char* pixels, int width, int height, const QString& pathForType,
                                 int quality, QByteArray* encoded, QString* why);

// Whether the file options can be honoured for `outputPath`: a quality of -1
// or 1-100, a size of 0 x 0 or 2:1 from 512 x 256 to 8000 x 4000, a depth of
// 8, or 16 for a TIFF. Empty when they can, else the reason; checked before
// any work.
QUADPANO_EXPORT QString outputOptionsProblem(const QString& outputPath, int quality, int width, int height,
                                             int depth);

// Whether a stitch may write its panorama to `path`, checked before any
// work: a suffix we can write, a folder where files can be created, not a
// folder or another non-regular file, and not the same file as any of
// `inputs` (whatever the spelling or link). False with the reason.
QUADPANO_EXPORT bool checkOutputTarget(const QString& path, const QStringList& inputs, QString* why);

// Encodes and writes atomically, without metadata.
QUADPANO_EXPORT bool saveJpegAtomically(const unsigned char* pano, int width, int height, const QString& path,
                                        int quality, QString* why);

// Encodes, adds the 360 metadata (EXIF fields from `exifSourcePath` when it is
// not empty) and writes atomically. With `fullChroma` a JPEG keeps every
// colour channel at full resolution (4:4:4); `levelled` says the panorama was
// levelled by the camera's orientation record.
QUADPANO_EXPORT bool savePanorama(const unsigned char* pano, int width, int height, const QString& path, int quality,
                                  const QString& exifSourcePath, QString* why, bool fullChroma = false,
                                  bool levelled = false);

// Adds the equirectangular XMP (GPano, with a level pose when `levelled`) and
// an EXIF block to an encoded image in memory: the camera's fields of
// `exifSourcePath` (make, model, lens and serials, times with their offsets,
// exposure, author and copyright, the GPS group, the colour profile), Software
// "quadpano X.Y.Z" and the tags readers require (EXIF version, resolution,
// colour space, the picture's own pixel sizes). The image data stays
// byte-identical.
QUADPANO_EXPORT bool addPanoramaMetadata(QByteArray* image, int width, int height, const QString& exifSourcePath,
                                         QString* why, bool levelled = false);

// The pixel size of an image file we write (JPEG, PNG, TIFF) read from its
// header, without decoding it. False when the file is not one.
QUADPANO_EXPORT bool readImageSize(const QString& path, int* width, int* height);

// The same on an existing file, replaced atomically.
QUADPANO_EXPORT bool writePanoramaMetadata(const QString& jpegPath, const QString& firstSourcePath, QString* why);

// Every EXIF and XMP value of an image file, keyed as exiv2 names them
// ("Exif.Image.Make", "Xmp.GPano.ProjectionType"). Empty when unreadable.
QUADPANO_EXPORT QMap<QString, QString> readPanoramaMetadata(const QString& path);

} // namespace qp
