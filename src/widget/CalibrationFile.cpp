#include "widget/CalibrationFile.h"

#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

namespace qp {

namespace {
const char* const kFloatNames[9] = {"yaw", "roll", "pitch", "fov", "radialA", "radialB", "radialC", "shiftX", "shiftY"};
const char* const kIntNames[4] = {"cropLeft", "cropRight", "cropTop", "cropBottom"};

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
} // namespace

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

QByteArray calibrationToJson(const CalibrationData& data)
{
    QJsonArray lenses;
    for (int i = 0; i < data.lenses.size(); ++i) {
        QJsonObject o;
        for (int k = 0; k < 9; ++k)
            o.insert(QLatin1String(kFloatNames[k]), double(*floatField(data.lenses[i], k)));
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

bool calibrationFromJson(const QByteArray& json, CalibrationData& out, QString* why)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (doc.isNull() || !doc.isObject()) {
        setWhy(why, QStringLiteral("not a JSON object: %1").arg(err.errorString()));
        return false;
    }
    const QJsonArray lenses = doc.object().value(QStringLiteral("lenses")).toArray();
    if (lenses.isEmpty()) {
        setWhy(why, QStringLiteral("no \"lenses\" array"));
        return false;
    }
    CalibrationData data;
    for (int i = 0; i < lenses.size(); ++i) {
        const QJsonObject o = lenses[i].toObject();
        LensParameters l;
        for (int k = 0; k < 9; ++k) {
            const QJsonValue v = o.value(QLatin1String(kFloatNames[k]));
            if (!v.isDouble()) {
                setWhy(why, QStringLiteral("lens %1: %2 missing or not a number").arg(i).arg(QLatin1String(kFloatNames[k])));
                return false;
            }
            *floatField(l, k) = float(v.toDouble());
        }
        for (int k = 0; k < 4; ++k) {
            const QJsonValue v = o.value(QLatin1String(kIntNames[k]));
            if (!v.isDouble()) {
                setWhy(why, QStringLiteral("lens %1: %2 missing or not a number").arg(i).arg(QLatin1String(kIntNames[k])));
                return false;
            }
            *intField(l, k) = std::int32_t(v.toInt());
        }
        CalibrationSize s;
        s.width = o.value(QStringLiteral("calibWidth")).toInt();
        s.height = o.value(QStringLiteral("calibHeight")).toInt();
        data.lenses.append(l);
        data.sizes.append(s);
    }
    out = data;
    return true;
}

} // namespace qp
