/*
 * Reads, checks and writes the four-lens calibration in two forms, a QDataStream record file and
 * indented JSON, and parses the list of four source photo paths. floatField and intField number
 * the nine float and four integer lens fields, and kFloatNames and kIntNames name them in the same
 * order, so the binary field order, the JSON keys and checkLens messages all follow one index. The
 * file readers load through readRegularFile with a byte cap and then parse from memory. The file
 * writer encodes into memory before writing atomically.
 */
#include "io/CalibrationFile.h"

#include "support/Platform.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    // Gives Words a static tr() under the CalibrationFile context.
    Q_DECLARE_TR_FUNCTIONS(CalibrationFile)
};

// Entry i names the field that floatField(l, i) returns, and the binary record and the JSON object
// both follow this order.
const char* const kFloatNames[9] = {"yaw", "roll", "pitch", "fov", "radialA", "radialB", "radialC", "shiftX", "shiftY"};
const char* const kIntNames[4] = {"cropLeft", "cropRight", "cropTop", "cropBottom"};

// Maps index 0..8 to a float member through a pointer table built on each call; every caller here
// passes an index inside that range.
float* floatField(LensParameters& l, int i)
{
    float* f[9] = {&l.yaw, &l.roll, &l.pitch, &l.fov, &l.radialA, &l.radialB, &l.radialC, &l.shiftX, &l.shiftY};
    return f[i];
}
const float* floatField(const LensParameters& l, int i) { return floatField(const_cast<LensParameters&>(l), i); }
std::int32_t* intField(LensParameters& l, int i)
{
    std::int32_t* f[4] = {&l.cropLeft, &l.cropRight, &l.cropTop, &l.cropBottom};
    return f[i];
}
const std::int32_t* intField(const LensParameters& l, int i) { return intField(const_cast<LensParameters&>(l), i); }

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// The shortest decimal that reads back as the same float, so the JSON shows
// 0.1 rather than the double 0.10000000149011612 of the stored float.
double shortestDecimal(float value)
{
    if (!std::isfinite(value))
        return double(value);
    // Tries 6, 7 and 8 significant digits and stops at the first whose double rounds back to the
    // same float: 0.1f already matches at 6 digits as 0.1. A float that needs 9 digits falls
    // through to its exact double.
    for (int digits = 6; digits < 9; ++digits) {
        const double d = QString::number(double(value), 'g', digits).toDouble();
        if (float(d) == value)
            return d;
    }
    return double(value);
}
} // namespace

// Returns an empty string when the lens passes, or else the message of the first failed check. The
// checks run in this order: finite floats, angles, fov, radial terms, their rising profile,
// calibration size, shift and crop box.
QString checkLens(const LensParameters& l, const CalibrationSize& s)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(*floatField(l, i)))
            return Words::tr("%1 is not a finite number").arg(QLatin1String(kFloatNames[i]));
    for (int i = 0; i < 3; ++i) {
        const float angle = *floatField(l, i);
        if (std::fabs(angle) > 360.0f)
            return Words::tr("%1 %2 is beyond +-360 degrees").arg(QLatin1String(kFloatNames[i])).arg(double(angle));
    }
    if (!(l.fov > 0.0f && l.fov < 360.0f))
        return Words::tr("fov %1 is outside (0, 360)").arg(double(l.fov));
    if (l.fov < 90.0f)
        return Words::tr("fov %1 cannot reach the neighbouring lenses 90 degrees away (at least 90)")
            .arg(double(l.fov));
    for (int i = 4; i < 7; ++i) {
        const float term = *floatField(l, i);
        if (std::fabs(term) > 10.0f)
            return Words::tr("%1 %2 is beyond +-10").arg(QLatin1String(kFloatNames[i])).arg(double(term));
    }
    // r(t) = a t^4 + b t^3 + c t^2 + (1 - a - b - c) t must rise from the
    // centre (t = 0) to the rim of the circle (t = 1), or two directions
    // land on the same photo point.
    const double a = l.radialA, b = l.radialB, c = l.radialC, d = 1.0 - a - b - c;
    // The slope is tested at 201 evenly spaced t from 0 to 1. At t = 0 it equals d, so radial
    // terms summing to 1 or more fail at once: radialC = 1 gives d = 0 and reports 0 of the field.
    for (int k = 0; k <= 200; ++k) {
        const double t = k / 200.0;
        const double slope = 4 * a * t * t * t + 3 * b * t * t + 2 * c * t + d;
        if (!(slope > 0.0))
            return Words::tr("the radial terms %1, %2, %3 fold back (the radius stops rising at %4 of the field)")
                .arg(double(l.radialA)).arg(double(l.radialB)).arg(double(l.radialC)).arg(t);
    }
    if (s.width <= 0 || s.height <= 0 || s.width > 65535 || s.height > 65535)
        return Words::tr("calibration size %1 x %2 is outside 1..65535").arg(s.width).arg(s.height);
    // The shift is bounded by the longer side: a 6000 x 4000 calibration allows shiftX and shiftY
    // up to 6000 either way.
    const double size = std::max(s.width, s.height);
    if (std::fabs(double(l.shiftX)) > size || std::fabs(double(l.shiftY)) > size)
        return Words::tr("shift %1, %2 is larger than the photo").arg(double(l.shiftX)).arg(double(l.shiftY));
    if (l.cropRight <= l.cropLeft || l.cropBottom <= l.cropTop)
        return Words::tr("crop box %1..%2 x %3..%4 is empty or inverted")
            .arg(l.cropLeft).arg(l.cropRight).arg(l.cropTop).arg(l.cropBottom);
    // An edge may lie anywhere from one extent before the photo to twice its extent: for width
    // 6000, cropLeft and cropRight may run from -6000 to 12000.
    const auto outside = [](std::int32_t v, std::int32_t extent) {
        return double(v) < -double(extent) || double(v) > 2.0 * double(extent);
    };
    if (outside(l.cropLeft, s.width) || outside(l.cropRight, s.width) || outside(l.cropTop, s.height) ||
        outside(l.cropBottom, s.height))
        return Words::tr("crop box %1..%2 x %3..%4 lies far outside the %5 x %6 photo")
            .arg(l.cropLeft).arg(l.cropRight).arg(l.cropTop).arg(l.cropBottom).arg(s.width).arg(s.height);
    return QString();
}

// Clears out, then expects a qint32 count of exactly 4 followed by four records. Each record holds
// nine floats, four int32 crop edges, width and height: 9 x 8 + 6 x 4 = 96 bytes under the stream
// defaults, so a whole calibration takes 4 + 4 x 96 = 388 bytes.
CalibrationStatus readCalibration(QIODevice& device, CalibrationData& out, QString* why)
{
    out.lenses.clear();
    out.sizes.clear();
    QDataStream in(&device); // default settings: big-endian, doubles for float
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok) {
        setWhy(why, Words::tr("the file is too short to hold a lens count"));
        return CalibrationStatus::Truncated;
    }
    if (count != 4) {
        setWhy(why, Words::tr("the file holds %1 lenses, not 4").arg(count));
        return CalibrationStatus::WrongLensCount;
    }
    // Records collect in a local copy, so out stays empty unless all four lenses are read and pass
    // checkLens.
    CalibrationData data;
    for (int i = 0; i < count; ++i) {
        LensParameters l;
        CalibrationSize s;
        for (int k = 0; k < 9; ++k)
            in >> *floatField(l, k);
        for (int k = 0; k < 4; ++k)
            in >> *intField(l, k);
        in >> s.width >> s.height;
        // One status check covers the whole record: a read past the end leaves the stream's status
        // failed, and the partly read record is dropped.
        if (in.status() != QDataStream::Ok) {
            setWhy(why, Words::tr("the file ends inside the record of lens %1").arg(i));
            return CalibrationStatus::Truncated;
        }
        const QString bad = checkLens(l, s);
        if (!bad.isEmpty()) {
            setWhy(why, Words::tr("lens %1: %2").arg(i).arg(bad));
            return CalibrationStatus::InvalidValues;
        }
        data.lenses.append(l);
        data.sizes.append(s);
    }
    out = data;
    return CalibrationStatus::Ok;
}

CalibrationStatus readCalibrationFile(const QString& path, CalibrationData& out, QString* why, QString* warning)
{
    out.lenses.clear();
    out.sizes.clear();
    if (warning)
        warning->clear();
    QByteArray bytes;
    QString reason;
    if (!readRegularFile(path, kMaxCalibrationFileBytes, &bytes, &reason, Words::tr("calibration file"))) {
        setWhy(why, reason);
        return CalibrationStatus::CannotOpen;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const CalibrationStatus status = readCalibration(buffer, out, why);
    // Trailing bytes are only a warning, and only on success: a 400-byte file reports 12 bytes
    // ignored after the 388.
    if (status == CalibrationStatus::Ok && buffer.pos() < bytes.size() && warning)
        *warning = Words::tr("%1 bytes after the %2 of the calibration were ignored")
                       .arg(bytes.size() - buffer.pos())
                       .arg(buffer.pos());
    return status;
}

// Writes lenses.size() as the count without checking it or the values, while readCalibration takes
// back only four lenses that pass checkLens. A lens with no size entry is written with a default
// CalibrationSize.
bool writeCalibration(QIODevice& device, const CalibrationData& data)
{
    QDataStream o(&device);
    o << qint32(data.lenses.size());
    for (int i = 0; i < data.lenses.size(); ++i) {
        const LensParameters& l = data.lenses[i];
        const CalibrationSize s = i < data.sizes.size() ? data.sizes[i] : CalibrationSize();
        for (int k = 0; k < 9; ++k)
            o << *floatField(l, k);
        for (int k = 0; k < 4; ++k)
            o << *intField(l, k);
        o << s.width << s.height;
    }
    return o.status() == QDataStream::Ok;
}

bool writeCalibrationFile(const QString& path, const CalibrationData& data, QString* why)
{
    // Whole or not at all: a full disk leaves an existing file as it was.
    QByteArray bytes;
    // Encoding into memory first means an encoding failure never touches the target file.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!writeCalibration(buffer, data)) {
        setWhy(why, Words::tr("cannot write %1: the records cannot be encoded").arg(displayPath(path)));
        return false;
    }
    QString reason;
    if (!writeFileAtomic(path, bytes, &reason)) {
        setWhy(why, reason);
        return false;
    }
    return true;
}

// Each lens becomes one object keyed by the field names plus calibWidth and calibHeight, with its
// floats written through shortestDecimal.
QByteArray calibrationToJson(const CalibrationData& data)
{
    QJsonArray lenses;
    for (int i = 0; i < data.lenses.size(); ++i) {
        QJsonObject o;
        for (int k = 0; k < 9; ++k)
            o.insert(QLatin1String(kFloatNames[k]), shortestDecimal(*floatField(data.lenses[i], k)));
        for (int k = 0; k < 4; ++k)
            o.insert(QLatin1String(kIntNames[k]), *intField(data.lenses[i], k));
        const CalibrationSize s = i < data.sizes.size() ? data.sizes[i] : CalibrationSize();
        o.insert(QStringLiteral("calibWidth"), s.width);
        o.insert(QStringLiteral("calibHeight"), s.height);
        lenses.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("lenses"), lenses);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Only the form is checked here: each lens needs every named field as a number in range for its
// type. The lens count is not fixed at four, checkLens is not applied, and out changes only on
// success.
bool calibrationFromJson(const QByteArray& json, CalibrationData& out, QString* why)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (doc.isNull()) {
        setWhy(why, Words::tr("not JSON: %1 at byte %2").arg(err.errorString()).arg(err.offset));
        return false;
    }
    if (!doc.isObject()) {
        setWhy(why, Words::tr("the JSON root is an array, not an object with a \"lenses\" array"));
        return false;
    }
    const QJsonValue lensValue = doc.object().value(QStringLiteral("lenses"));
    // toArray gives an empty array for a missing or non-array value, so the emptiness test alone
    // would also catch those cases.
    const QJsonArray lenses = lensValue.toArray();
    if (!lensValue.isArray() || lenses.isEmpty()) {
        setWhy(why, Words::tr("no \"lenses\" array"));
        return false;
    }
    CalibrationData data;
    for (int i = 0; i < lenses.size(); ++i) {
        if (!lenses[i].isObject()) {
            setWhy(why, Words::tr("lens %1 is not an object").arg(i));
            return false;
        }
        const QJsonObject o = lenses[i].toObject();
        LensParameters l;
        for (int k = 0; k < 9; ++k) {
            const QJsonValue v = o.value(QLatin1String(kFloatNames[k]));
            if (!v.isDouble()) {
                setWhy(why, Words::tr("lens %1: %2 missing or not a number").arg(i).arg(QLatin1String(kFloatNames[k])));
                return false;
            }
            // Beyond the float range the value would silently become infinite.
            if (std::fabs(v.toDouble()) > double(std::numeric_limits<float>::max())) {
                setWhy(why, Words::tr("lens %1: %2 is too large").arg(i).arg(QLatin1String(kFloatNames[k])));
                return false;
            }
            *floatField(l, k) = float(v.toDouble());
        }
        // Whole numbers that fit an int32: a crop edge or size of 3.5 is a mistake, not 3.
        auto wholeNumber = [&](const QString& name, std::int32_t* target) {
            const QJsonValue v = o.value(name);
            const double d = v.toDouble();
            if (!v.isDouble() || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) {
                setWhy(why, Words::tr("lens %1: %2 missing or not a whole number").arg(i).arg(name));
                return false;
            }
            *target = std::int32_t(d);
            return true;
        };
        for (int k = 0; k < 4; ++k)
            if (!wholeNumber(QLatin1String(kIntNames[k]), intField(l, k)))
                return false;
        CalibrationSize s;
        if (!wholeNumber(QStringLiteral("calibWidth"), &s.width) || !wholeNumber(QStringLiteral("calibHeight"), &s.height))
            return false;
        data.lenses.append(l);
        data.sizes.append(s);
    }
    out = data;
    return true;
}

// Splits on ';' keeping empty parts, so the count is exact. "a;b;c;d;" has five entries and fails,
// while "a;b;;d" has four and fails on its empty entry 2. Names are trimmed, and paths is filled
// only on success.
bool parseSourceList(const QByteArray& bytes, QStringList* paths, QString* why)
{
    paths->clear();
    // Lists written on Linux are UTF-8; older ones from Windows hosts are GBK.
    const QString text = decodeText(bytes);
    const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 4) {
        setWhy(why, Words::tr("it holds %1 entries separated by ';', not 4").arg(parts.size()));
        return false;
    }
    QStringList names;
    for (int i = 0; i < 4; ++i) {
        const QString name = parts[i].trimmed();
        if (name.isEmpty()) {
            setWhy(why, Words::tr("it names no photo %1 (its entry is empty)").arg(i));
            return false;
        }
        names.append(name);
    }
    *paths = names;
    return true;
}

bool readSourceListFile(const QString& path, QStringList* paths, QString* why)
{
    paths->clear();
    // Only a regular file, and only as much as four paths can take: a FIFO
    // or /dev/zero would block or never end.
    QByteArray bytes;
    QString reason;
    if (!readRegularFile(path, kMaxSourceListBytes, &bytes, &reason, Words::tr("source list"))) {
        setWhy(why, reason);
        return false;
    }
    if (!parseSourceList(bytes, paths, &reason)) {
        setWhy(why, QStringLiteral("%1: %2").arg(displayPath(path), reason));
        return false;
    }
    return true;
}

} // namespace qp
