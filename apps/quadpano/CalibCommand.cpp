// quadpano calib: show, write, import and export calibration files.
#include "Commands.h"

#include "support/SafeFile.h"
#include "io/CalibrationFile.h"
#include "io/HuginProject.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>

namespace {

using qpcli::Words;

using qpcli::printLine;

// The usage text, printed to stdout for --help and to stderr for a wrong verb or argument count.
// It is joined from two translated pieces.
QString calibHelp()
{
    return Words::tr(
        "usage: quadpano calib show FILE.pts              print a calibration file as JSON\n"
        "       quadpano calib write JSON OUT.pts         write a calibration file from JSON\n"
        "       quadpano calib import FILE.pto OUT.pts    take the calibration from a Hugin project\n"
        "       quadpano calib export FILE.pts OUT.pto [--photo-size WxH] [--pano-size WxH]\n"
        "                                 [IMAGE0 IMAGE1 IMAGE2 IMAGE3]\n"
        "                                                 write a Hugin project of the four lenses\n"
        "\n"
        "The JSON holds {\"lenses\": [four objects with yaw, roll, pitch, fov, radialA, radialB,\n"
        "radialC, shiftX, shiftY, cropLeft, cropRight, cropTop, cropBottom, calibWidth, calibHeight]}.\n"
        "\n"
        "A Hugin project converts both ways exactly when its four images are circular\n"
        "fisheyes (f2) with v, a, b, c, d, e, y, p, r and the crop S; the images are lens 0\n"
        "to lens 3 in project order. Export writes the photos as lens0.jpg ... lens3.jpg of\n"
        "lens 0's calibration size and an 8000 x 4000 panorama unless told otherwise.\n") +
           Words::tr("\n'quadpano calib refine' corrects a calibration from the photos' overlaps\n"
                     "(see 'quadpano calib refine --help').\n");
}

// For input that cannot be read or is refused: prints the file's display path and the reason on
// stderr, then exits 3.
int failInput(const QString& file, const QString& why)
{
    printLine(stderr, QStringLiteral("quadpano calib: %1: %2").arg(qp::displayPath(file), why));
    return qpcli::ExitInput;
}

// For a malformed command line: exits 2 and points the user to --help.
int usage(const QString& why)
{
    printLine(stderr, Words::tr("quadpano calib: %1 (see 'quadpano calib --help')").arg(why));
    return qpcli::ExitUsage;
}

bool parseSize(const QString& text, int* w, int* h)
{
    // Up to six digits a side, so toInt() cannot overflow; "4608x3456" and "4608X3456" both match.
    // The outputs are written before the positivity check, so "0x100" returns false with *w
    // already set to 0.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d{1,6})[xX](\\d{1,6})$")).match(text);
    if (!m.hasMatch())
        return false;
    *w = m.captured(1).toInt();
    *h = m.captured(2).toInt();
    return *w > 0 && *h > 0;
}

int show(const QString& path)
{
    qp::CalibrationData data;
    QString why;
    QString warning;
    // Any status other than Ok fails the command. A warning from a file that still read is printed
    // but leaves the exit code unchanged.
    if (qp::readCalibrationFile(path, data, &why, &warning) != qp::CalibrationStatus::Ok)
        return failInput(path, why);
    if (!warning.isEmpty())
        printLine(stderr, Words::tr("quadpano calib: warning: %1: %2").arg(qp::displayPath(path), warning));
    const QByteArray json = qp::calibrationToJson(data);
    // The JSON goes to stdout as raw bytes. finishStandardOutput then turns a failed write there
    // into exit 5.
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return qpcli::finishStandardOutput(qpcli::ExitOk);
}

// A target that is a link, a FIFO, a device or the source itself is refused
// before anything is written.
int refuseTarget(const QString& target, const QString& source)
{
    // ExitOk here means the target is not refused. Callers compare against it and return any other
    // value unchanged.
    const QString problem = qp::writeTargetProblem(target, QStringList{source});
    if (problem.isEmpty())
        return qpcli::ExitOk;
    printLine(stderr, QStringLiteral("quadpano calib: ") + problem);
    return qpcli::ExitOutput;
}

// Refuses what the calibration reader would refuse, then writes.
int writeChecked(const QString& source, const QString& target, const qp::CalibrationData& data,
                 const QString& sourceKind)
{
    // Validation comes first, so input the reader would refuse exits 3 and the target is never
    // touched.
    if (data.lenses.size() != 4)
        return failInput(source, Words::tr("%1 lenses, a calibration file holds 4").arg(data.lenses.size()));
    for (int i = 0; i < 4; ++i) {
        const QString bad = qp::checkLens(data.lenses[i], data.sizes[i]);
        if (!bad.isEmpty())
            return failInput(source, Words::tr("lens %1: %2").arg(i).arg(bad));
    }
    QString why;
    // Checked before refuseTarget so the user gets a message naming what would be overwritten.
    // sourceKind fills that message, as in "the JSON input".
    if (qp::sameFile(source, target)) {
        printLine(stderr, Words::tr("quadpano calib: %1 is the %2; it would be overwritten").arg(target, sourceKind));
        return qpcli::ExitOutput;
    }
    const int refused = refuseTarget(target, source);
    if (refused != qpcli::ExitOk)
        return refused;
    if (!qp::writeCalibrationFile(target, data, &why)) {
        printLine(stderr, QStringLiteral("quadpano calib: ") + why);
        return qpcli::ExitOutput;
    }
    return qpcli::ExitOk;
}

// Outside text, read only from a regular file and within a size limit (a
// Hugin project with its control points can run to megabytes).
bool readAll(const QString& path, QByteArray* bytes, QString* why, qint64 limit = qp::kMaxCalibrationJsonBytes)
{
    // The cap defaults to the calibration JSON limit; import passes a larger one.
    return qp::readRegularFile(path, limit, bytes, why, Words::tr("input"));
}

int write(const QString& json, const QString& target)
{
    QByteArray bytes;
    QString why;
    if (!readAll(json, &bytes, &why))
        return failInput(json, why);
    qp::CalibrationData data;
    if (!qp::calibrationFromJson(bytes, data, &why))
        return failInput(json, why);
    return writeChecked(json, target, data, Words::tr("JSON input"));
}

int import(const QString& project, const QString& target)
{
    QByteArray bytes;
    QString why;
    // qint64(64) << 20 is 67,108,864 bytes, room for a Hugin project with many control points.
    if (!readAll(project, &bytes, &why, qint64(64) << 20))
        return failInput(project, why);
    qp::CalibrationData data;
    if (!qp::calibrationFromPto(bytes, data, &why))
        return failInput(project, why);
    return writeChecked(project, target, data, Words::tr("Hugin project read"));
}

int exportProject(const QStringList& args)
{
    QStringList positional;
    qp::PtoExportOptions options;
    // Starts at 1 because args[0] is the verb "export". An option's value is taken with ++i, so
    // the "8000x4000" of "--pano-size 8000x4000" is never read as an argument of its own.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--photo-size") || a == QLatin1String("--pano-size")) {
            if (i + 1 >= args.size())
                return usage(Words::tr("%1 needs WxH").arg(a));
            const QString value = args[++i];
            const bool photo = a == QLatin1String("--photo-size");
            if (!parseSize(value, photo ? &options.photoWidth : &options.panoWidth,
                           photo ? &options.photoHeight : &options.panoHeight))
                return usage(Words::tr("%1 expects WxH, such as 4608x3456, not '%2'").arg(a, value));
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage(Words::tr("unknown option '%1'").arg(a));
        } else {
            positional << a;
        }
    }
    // Two positionals are FILE.pts and OUT.pto, and six add the four photo names, lens 0 to lens
    // 3. Any other count, such as three photo names, is a usage error.
    if (positional.size() != 2 && positional.size() != 6)
        return usage(Words::tr("export takes FILE.pts OUT.pto and optionally the four photo names"));
    const QString source = positional.takeFirst();
    const QString target = positional.takeFirst();
    options.photos = positional;

    qp::CalibrationData data;
    QString why;
    if (qp::readCalibrationFile(source, data, &why) != qp::CalibrationStatus::Ok)
        return failInput(source, why);
    const QByteArray project = qp::calibrationToPto(data, options, &why);
    // An empty project means the conversion failed, and why holds the reason.
    if (project.isEmpty())
        return failInput(source, why);
    // Same order as writeChecked: the same-file message first, then the general target checks,
    // then an atomic write.
    if (qp::sameFile(source, target)) {
        printLine(stderr, Words::tr("quadpano calib: %1 is the calibration read; it would be overwritten").arg(target));
        return qpcli::ExitOutput;
    }
    const int refused = refuseTarget(target, source);
    if (refused != qpcli::ExitOk)
        return refused;
    if (!qp::writeFileAtomic(target, project, &why)) {
        printLine(stderr, QStringLiteral("quadpano calib: ") + why);
        return qpcli::ExitOutput;
    }
    return qpcli::ExitOk;
}

} // namespace

int qpcli::runCalib(const QStringList& args)
{
    // Help is recognised only as the first argument.
    if (!args.isEmpty() && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::fputs(qPrintable(calibHelp()), stdout);
        return finishStandardOutput(ExitOk);
    }
    const QString verb = args.value(0);
    // show, write and import need exact argument counts, while export and refine check their own.
    // Anything else prints the usage text on stderr and exits 2.
    if (verb == QLatin1String("show") && args.size() == 2)
        return show(args[1]);
    if (verb == QLatin1String("write") && args.size() == 3)
        return write(args[1], args[2]);
    if (verb == QLatin1String("import") && args.size() == 3)
        return import(args[1], args[2]);
    if (verb == QLatin1String("export"))
        return exportProject(args);
    if (verb == QLatin1String("refine"))
        return runCalibRefine(args.mid(1));
    std::fputs(qPrintable(calibHelp()), stderr);
    return ExitUsage;
}
