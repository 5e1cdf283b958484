/*
 * Reads, checks and writes the four-lens calibration as a big-endian QDataStream: a lens count,
 * then per lens nine floats, four crop integers and the calibration width and height. Two name
 * tables and the index accessors floatField and intField let the binary reader, the binary writer
 * and the JSON converters walk the same fields in the same order, so a new field means changing
 * the arrays, the accessors and every loop bound together. Reading validates each lens with
 * checkLens and hands data to the caller only once every lens passes. rescaleCircleBox maps a
 * lens's crop box from its calibration size to a photo's size.
 */
#include "widget/CalibrationFile.h"

#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>
#include <limits>

namespace qp {

namespace {
// The order here must match the pointer order in floatField and intField, because the index k is
// what ties a JSON key to a struct member.
const char* const kFloatNames[9] = {"yaw", "roll", "pitch", "fov", "radialA", "radialB", "radialC", "shiftX", "shiftY"};
const char* const kIntNames[4] = {"cropLeft", "cropRight", "cropTop", "cropBottom"};

// Takes indices 0 to 8 only, with no bounds check; the const overload casts const away only to
// reuse this table and never writes through the pointer.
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

// Callers that do not need the reason pass a null why.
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
    // For 0.1f, six digits give "0.1", which reads back as the same float, so 0.1 is returned. If
    // six to eight digits all fail, the exact double of the float is returned.
    for (int digits = 6; digits < 9; ++digits) {
        const double d = QString::number(double(value), 'g', digits).toDouble();
        if (float(d) == value)
            return d;
    }
    return double(value);
}
} // namespace

// Returns an empty string for a usable lens, else the first problem found. Finiteness is tested
// before the ranges, so a NaN fov is reported as not finite. Equal crop edges count as empty,
// since right must exceed left and bottom must exceed top.
QString checkLens(const LensParameters& l, const CalibrationSize& s)
{
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(*floatField(l, i)))
            return QStringLiteral("%1 is not a finite number").arg(QLatin1String(kFloatNames[i]));
    if (!(l.fov > 0.0f && l.fov < 360.0f))
        return QStringLiteral("fov %1 is outside (0, 360)").arg(double(l.fov));
    if (s.width <= 0 || s.height <= 0)
        return QStringLiteral("calibration size %1 x %2 is not positive").arg(s.width).arg(s.height);
    if (l.cropRight <= l.cropLeft || l.cropBottom <= l.cropTop)
        return QStringLiteral("crop box %1..%2 x %3..%4 is empty or inverted")
            .arg(l.cropLeft).arg(l.cropRight).arg(l.cropTop).arg(l.cropBottom);
    return QString();
}

// The box is treated as a circle whose radius is half the crop width, scaled by photoWidth /
// calibrated.width only, then moved down by half the height the scaled calibration frame lacks.
// Calibrated at 4000 x 3000 with crop 500..3500 x 0..3000, a 2000 x 1600 photo gives s 0.5, r 750,
// cx 1000, cy 750 and dy 50, so the box becomes 250..1750 x 50..1550. The new height is always 2r,
// whatever the old one was, and the edges truncate toward zero.
void rescaleCircleBox(LensParameters& lens, const CalibrationSize& calibrated, int photoWidth, int photoHeight)
{
    // Halves through double, everything else in float.
    const auto half = [](float v) { return static_cast<float>(static_cast<double>(v) * 0.5); };
    const float W = static_cast<float>(photoWidth);
    const float H = static_cast<float>(photoHeight);
    const float cw = static_cast<float>(calibrated.width);
    const float ch = static_cast<float>(calibrated.height);
    const float s = W / cw;
    const float r = half(static_cast<float>(lens.cropRight) - static_cast<float>(lens.cropLeft)) * s;
    const float dy = half(H - ch * s);
    const float cx = half(static_cast<float>(lens.cropRight) + static_cast<float>(lens.cropLeft)) * s;
    const float cy = half(static_cast<float>(lens.cropBottom) + static_cast<float>(lens.cropTop)) * s;
    lens.cropLeft = static_cast<std::int32_t>(cx - r);
    lens.cropRight = static_cast<std::int32_t>(cx + r);
    lens.cropTop = static_cast<std::int32_t>(cy - r + dy);
    lens.cropBottom = static_cast<std::int32_t>(cy + r + dy);
}

// out is cleared first and only assigned from the local data at the end, so any failure leaves it
// empty. Only a count of exactly 4 passes, which also rejects negative counts. A short read sets
// the stream status, and the status stays set, so one check after each 15-value record catches a
// break anywhere inside it.
CalibrationStatus readCalibration(QIODevice& device, CalibrationData& out, QString* why)
{
    out.lenses.clear();
    out.sizes.clear();
    QDataStream in(&device); // default settings: big-endian, doubles for float
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok) {
        setWhy(why, QStringLiteral("the file is too short to hold a lens count"));
        return CalibrationStatus::Truncated;
    }
    if (count != 4) {
        setWhy(why, QStringLiteral("the file holds %1 lenses, not 4").arg(count));
        return CalibrationStatus::WrongLensCount;
    }
    CalibrationData data;
    for (int i = 0; i < count; ++i) {
        LensParameters l;
        CalibrationSize s;
        for (int k = 0; k < 9; ++k)
            in >> *floatField(l, k);
        for (int k = 0; k < 4; ++k)
            in >> *intField(l, k);
        in >> s.width >> s.height;
        if (in.status() != QDataStream::Ok) {
            setWhy(why, QStringLiteral("the file ends inside the record of lens %1").arg(i));
            return CalibrationStatus::Truncated;
        }
        const QString bad = checkLens(l, s);
        if (!bad.isEmpty()) {
            setWhy(why, QStringLiteral("lens %1: %2").arg(i).arg(bad));
            return CalibrationStatus::InvalidValues;
        }
        data.lenses.append(l);
        data.sizes.append(s);
    }
    out = data;
    return CalibrationStatus::Ok;
}

// An unopenable path gives CannotOpen with out already cleared, before any parsing.
CalibrationStatus readCalibrationFile(const QString& path, CalibrationData& out, QString* why)
{
    out.lenses.clear();
    out.sizes.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setWhy(why, QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
        return CalibrationStatus::CannotOpen;
    }
    return readCalibration(f, out, why);
}

// Writes whatever number of lenses data holds, without checkLens. A lens with no matching size
// gets a default-constructed CalibrationSize. A file with a count other than 4 is later refused by
// readCalibration.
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
    // QSaveFile replaces path only on commit. If writeCalibration fails, commit is skipped, so an
    // existing file is left as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        setWhy(why, QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    if (!writeCalibration(f, data) || !f.commit()) {
        setWhy(why, QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    return true;
}

// Mirrors the binary record as one object per lens, with floats written through shortestDecimal so
// they read well.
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

// Unlike the binary reader, this accepts any non-empty number of lenses and does not run
// checkLens. It also leaves out untouched on failure instead of clearing it.
bool calibrationFromJson(const QByteArray& json, CalibrationData& out, QString* why)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (doc.isNull() || !doc.isObject()) {
        setWhy(why, QStringLiteral("not a JSON object: %1").arg(err.errorString()));
        return false;
    }
    const QJsonValue lensValue = doc.object().value(QStringLiteral("lenses"));
    const QJsonArray lenses = lensValue.toArray();
    if (!lensValue.isArray() || lenses.isEmpty()) {
        setWhy(why, QStringLiteral("no \"lenses\" array"));
        return false;
    }
    CalibrationData data;
    for (int i = 0; i < lenses.size(); ++i) {
        if (!lenses[i].isObject()) {
            setWhy(why, QStringLiteral("lens %1 is not an object").arg(i));
            return false;
        }
        const QJsonObject o = lenses[i].toObject();
        LensParameters l;
        for (int k = 0; k < 9; ++k) {
            const QJsonValue v = o.value(QLatin1String(kFloatNames[k]));
            if (!v.isDouble()) {
                setWhy(why, QStringLiteral("lens %1: %2 missing or not a number").arg(i).arg(QLatin1String(kFloatNames[k])));
                return false;
            }
            // Beyond the float range the value would silently become infinite.
            if (std::fabs(v.toDouble()) > double(std::numeric_limits<float>::max())) {
                setWhy(why, QStringLiteral("lens %1: %2 is too large").arg(i).arg(QLatin1String(kFloatNames[k])));
                return false;
            }
            *floatField(l, k) = float(v.toDouble());
        }
        // Whole numbers that fit an int32: a crop edge or size of 3.5 is a mistake, not 3.
        auto wholeNumber = [&](const QString& name, std::int32_t* target) {
            const QJsonValue v = o.value(name);
            const double d = v.toDouble();
            if (!v.isDouble() || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) {
                setWhy(why, QStringLiteral("lens %1: %2 missing or not a whole number").arg(i).arg(name));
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

} // namespace qp
