#pragma once

#include "geometry/LensModel.h" // rescaleCircleBox
#include "support/Export.h"
#include "support/LensParameters.h"

#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// The calibration file: big-endian, a lens count then per lens nine doubles,
// four int32 crop values and the two int32 of its calibration size (388 bytes
// for four lenses). One reader and one writer serve the widget, the simulator
// and the command line.
namespace qp {

enum class CalibrationStatus {
    Ok,
    CannotOpen,     // the file could not be opened
    WrongLensCount, // the count is not 4
    Truncated,      // the file ends inside the records
    InvalidValues,  // a record cannot work (non-finite, fov out of (0, 360), bad size or crop box)
};

struct CalibrationData {
    QList<LensParameters> lenses;
    QList<CalibrationSize> sizes;
};

// Reads a calibration stream. On any status but Ok `out` is left empty and
// `why` (when given) says what is wrong in one sentence.
QUADPANO_EXPORT CalibrationStatus readCalibration(QIODevice& device, CalibrationData& out, QString* why = nullptr);
// The file must be a regular file of at most kMaxCalibrationFileBytes (a
// larger one is refused unread); bytes after the 388 of the four records
// are ignored and reported in `warning`.
QUADPANO_EXPORT CalibrationStatus readCalibrationFile(const QString& path, CalibrationData& out, QString* why = nullptr,
                                                      QString* warning = nullptr);

// Checks one record and its size; empty when usable, else the reason.
// Refused are values no real lens of a four-lens rig has: non-finite
// numbers; yaw, roll or pitch beyond +-360 degrees; a field of view below
// 90 degrees (it cannot reach the neighbours, 90 degrees away) or of 360 and
// more; radial terms beyond +-10 or a radial polynomial that folds back
// (not rising from the centre to the rim); a shift beyond the calibration
// photo's size; a calibration size outside 1..65535; a crop box that is
// empty, inverted or more than a photo size outside the photo.
QUADPANO_EXPORT QString checkLens(const LensParameters& lens, const CalibrationSize& size);

// Writes the 388-byte layout (any number of lenses; the reader accepts 4).
QUADPANO_EXPORT bool writeCalibration(QIODevice& device, const CalibrationData& data);
QUADPANO_EXPORT bool writeCalibrationFile(const QString& path, const CalibrationData& data, QString* why = nullptr);


// JSON form for people: {"lenses":[{"yaw":..,...,"calibWidth":..,"calibHeight":..}, ...]},
// floats in their shortest exact decimal. The reader wants every field of
// every lens (crop values and sizes whole numbers) and any number of lenses;
// it does not check the values (checkLens does).
QUADPANO_EXPORT QByteArray calibrationToJson(const CalibrationData& data);
QUADPANO_EXPORT bool calibrationFromJson(const QByteArray& json, CalibrationData& out, QString* why = nullptr);

// The source information file's text: exactly four non-empty photo paths
// separated by ';' (white space around each removed; UTF-8, else GBK).
// False, with the reason in `why`, otherwise.
QUADPANO_EXPORT bool parseSourceList(const QByteArray& bytes, QStringList* paths, QString* why = nullptr);
// The same from a file (a regular file of at most kMaxSourceListBytes); a
// reason about the text names the file.
QUADPANO_EXPORT bool readSourceListFile(const QString& path, QStringList* paths, QString* why = nullptr);

} // namespace qp
