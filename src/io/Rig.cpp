/*
 * Converts std::filesystem paths and std::string to Qt types via UTF-8, calls the Qt-typed
 * calibration, Hugin, source-list, vignetting and photo functions, and folds their status and
 * reason into a FileResult. Every path that produces a RigCalibration passes through fromData,
 * which requires exactly four lenses and runs checkLens on each before writing the output. Outputs
 * are written only on success.
 */
#include "io/Rig.h"

#include "io/CalibrationFile.h"
#include "io/HuginProject.h"
#include "io/VignettingFile.h"
#include "support/PhotoFile.h"

#include <opencv2/imgproc.hpp>
#include <memory>

// The plain C++ face of the Qt-typed readers and writers the widget and the
// programs use: one implementation, two kinds of types.
namespace qp {

namespace {

// u8string with fromStdString keeps non-ASCII names through the UTF-8 round trip.
QString toQ(const std::filesystem::path& path)
{
    return QString::fromStdString(path.u8string());
}

// An empty reason becomes "failed", so a failure never reports ok().
FileResult failed(const QString& why)
{
    FileResult r;
    r.error = why.isEmpty() ? std::string("failed") : why.toStdString();
    return r;
}

CalibrationData toData(const RigCalibration& rig)
{
    CalibrationData data;
    for (int i = 0; i < 4; ++i) {
        data.lenses.append(rig.lenses[size_t(i)]);
        data.sizes.append(rig.sizes[size_t(i)]);
    }
    return data;
}

// Four lenses, each usable, into `out`; the reason otherwise.
QString fromData(const CalibrationData& data, RigCalibration& out)
{
    // `out` is written only after all four lenses pass, so a refusal leaves it unchanged.
    if (data.lenses.size() != 4 || data.sizes.size() != 4)
        return QStringLiteral("the calibration holds %1 lenses, not 4").arg(data.lenses.size());
    RigCalibration rig;
    for (int i = 0; i < 4; ++i) {
        const QString bad = checkLens(data.lenses[i], data.sizes[i]);
        if (!bad.isEmpty())
            return QStringLiteral("lens %1: %2").arg(i).arg(bad);
        rig.lenses[size_t(i)] = data.lenses[i];
        rig.sizes[size_t(i)] = data.sizes[i];
    }
    out = rig;
    return QString();
}

} // namespace

FileResult loadCalibration(const std::filesystem::path& file, RigCalibration& out)
{
    CalibrationData data;
    QString why, warning;
    // The reader's warning, such as trailing bytes, is passed on with a successful result.
    if (readCalibrationFile(toQ(file), data, &why, &warning) != CalibrationStatus::Ok)
        return failed(why);
    const QString bad = fromData(data, out);
    if (!bad.isEmpty())
        return failed(bad);
    FileResult r;
    r.warning = warning.toStdString();
    return r;
}

FileResult saveCalibration(const std::filesystem::path& file, const RigCalibration& rig)
{
    QString why;
    return writeCalibrationFile(toQ(file), toData(rig), &why) ? FileResult() : failed(why);
}

std::string calibrationToJson(const RigCalibration& rig)
{
    return calibrationToJson(toData(rig)).toStdString();
}

FileResult calibrationFromJson(const std::string& json, RigCalibration& out)
{
    CalibrationData data;
    QString why;
    if (!calibrationFromJson(QByteArray::fromStdString(json), data, &why))
        return failed(why);
    const QString bad = fromData(data, out);
    return bad.isEmpty() ? FileResult() : failed(bad);
}

std::string calibrationToPto(const RigCalibration& rig, std::string* error)
{
    QString why;
    // Default options: names lens0.jpg..lens3.jpg, photo size from lens 0's calibration size,
    // panorama size kPanoWidth x kPanoHeight. `error` is written only when the project is empty.
    const QByteArray project = calibrationToPto(toData(rig), PtoExportOptions(), &why);
    if (project.isEmpty() && error)
        *error = why.toStdString();
    return project.toStdString();
}

FileResult calibrationFromPto(const std::string& project, RigCalibration& out)
{
    CalibrationData data;
    QString why;
    if (!calibrationFromPto(QByteArray::fromStdString(project), data, &why))
        return failed(why);
    const QString bad = fromData(data, out);
    return bad.isEmpty() ? FileResult() : failed(bad);
}

FileResult readSourceList(const std::filesystem::path& file, std::array<std::filesystem::path, 4>& photos)
{
    QStringList paths;
    QString why;
    if (!readSourceListFile(toQ(file), &paths, &why))
        return failed(why);
    // The reader declares exactly four paths on success, so indices 0..3 exist.
    for (int i = 0; i < 4; ++i)
        photos[size_t(i)] = std::filesystem::u8path(paths[i].toStdString());
    return FileResult();
}

std::filesystem::path fallOffSidecar(const std::filesystem::path& calibrationFile)
{
    return std::filesystem::u8path(vignettingSidecarPath(toQ(calibrationFile)).toStdString());
}

FileResult readFallOff(const std::filesystem::path& file, std::array<Vignetting, 4>& out)
{
    Vignetting lenses[4];
    QString why;
    if (!readVignettingFile(toQ(file), lenses, &why))
        return failed(why);
    // `out` is filled only after the whole file reads successfully.
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = lenses[i];
    return FileResult();
}

FileResult decodePhoto(const std::filesystem::path& file, cv::Mat& bgra)
{
    QString why;
    cv::Mat decoded = readPhoto(toQ(file), &why);
    if (decoded.empty())
        return failed(why);
    // `bgra` keeps its old contents when decoding fails.
    bgra = decoded;
    return FileResult();
}

} // namespace qp
