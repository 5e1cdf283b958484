// quadpano simulate: render the sample rig; quadpano calib: show or write a calibration file.
#include "Commands.h"

#include "sim/Simulator.h"
#include "support/SafeFile.h"
#include "widget/CalibrationFile.h"

#include <QFile>
#include <cstdio>

namespace {

void printLine(std::FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", (to == stderr ? qp::displayPath(text, 1000) : text).toLocal8Bit().constData());
}

void printSimulateHelp(std::FILE* to)
{
    printLine(to, QStringLiteral(
                      "usage: quadpano simulate --out DIR [options]\n"
                      "\n"
                      "Renders the built-in sample rig: four fisheye photos lens0.jpg ... lens3.jpg, their\n"
                      "calibration file rig.pts, the source list sources.txt and the true panorama truth.png.\n"
                      "\n"
                      "options:\n"
                      "  --out DIR          folder to write into (created when missing)\n") +
                      qpsim::rigOptionsHelp() + QStringLiteral("  --help             show this text"));
}

void printCalibHelp(std::FILE* to)
{
    printLine(to, QStringLiteral("usage: quadpano calib show FILE          print a calibration file as JSON\n"
                                 "       quadpano calib write JSON OUT      write a calibration file from JSON\n"
                                 "\n"
                                 "The JSON holds {\"lenses\": [four objects with yaw, roll, pitch, fov, radialA, radialB,\n"
                                 "radialC, shiftX, shiftY, cropLeft, cropRight, cropTop, cropBottom, calibWidth, calibHeight]}."));
}

} // namespace

int qpcli::runSimulate(const QStringList& arguments)
{
    QStringList args = arguments;
    QString outDir;
    QStringList rigArgs;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printSimulateHelp(stdout);
            return ExitOk;
        }
        if (a == QLatin1String("--out")) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "quadpano simulate: --out needs a folder\n");
                return ExitUsage;
            }
            outDir = args[++i];
        } else if (a.startsWith(QLatin1String("--out="))) {
            outDir = a.mid(6);
        } else {
            rigArgs << a;
        }
    }
    qpsim::RigOptions options;
    QString why;
    if (!qpsim::parseRigOptions(rigArgs, options, &why)) {
        printLine(stderr, QStringLiteral("quadpano simulate: ") + why);
        return ExitUsage;
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "quadpano simulate: --out DIR is required ('quadpano simulate --help' for the options)\n");
        return ExitUsage;
    }
    qpsim::RenderTimes times;
    if (!qpsim::renderRig(options, outDir, &why, &times)) {
        printLine(stderr, QStringLiteral("quadpano simulate: ") + why);
        return ExitOutput;
    }
    printLine(stdout, QStringLiteral("wrote lens0.jpg ... lens3.jpg (%1 x %2), rig.pts, sources.txt and truth.png (%3 x %4) to %5")
                          .arg(options.photoWidth).arg(options.photoHeight).arg(options.panoWidth).arg(options.panoHeight)
                          .arg(outDir));
    printLine(stdout, QStringLiteral("took %1 s (rendering the truth %2 s, the photos %3 s)")
                          .arg(times.total / 1000.0, 0, 'f', 2).arg(times.truth / 1000.0, 0, 'f', 2)
                          .arg(times.photos / 1000.0, 0, 'f', 2));
    return ExitOk;
}

int qpcli::runCalib(const QStringList& args)
{
    if (!args.isEmpty() && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        printCalibHelp(stdout);
        return ExitOk;
    }
    if (args.size() == 2 && args[0] == QLatin1String("show")) {
        qp::CalibrationData data;
        QString why;
        QString warning;
        if (qp::readCalibrationFile(args[1], data, &why, &warning) != qp::CalibrationStatus::Ok) {
            printLine(stderr, QStringLiteral("quadpano calib: %1: %2").arg(qp::displayPath(args[1]), why));
            return ExitInput;
        }
        if (!warning.isEmpty())
            printLine(stderr, QStringLiteral("quadpano calib: warning: %1: %2").arg(qp::displayPath(args[1]), warning));
        const QByteArray json = qp::calibrationToJson(data);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        return ExitOk;
    }
    if (args.size() == 3 && args[0] == QLatin1String("write")) {
        QByteArray json;
        QString why;
        if (!qp::readRegularFile(args[1], qp::kMaxCalibrationJsonBytes, &json, &why, QStringLiteral("calibration JSON"))) {
            printLine(stderr, QStringLiteral("quadpano calib: %1").arg(why));
            return ExitInput;
        }
        qp::CalibrationData data;
        if (!qp::calibrationFromJson(json, data, &why)) {
            printLine(stderr, QStringLiteral("quadpano calib: %1: %2").arg(args[1], why));
            return ExitInput;
        }
        if (data.lenses.size() != 4) {
            printLine(stderr, QStringLiteral("quadpano calib: %1: %2 lenses, a calibration file holds 4").arg(args[1]).arg(data.lenses.size()));
            return ExitInput;
        }
        for (int i = 0; i < 4; ++i) {
            const QString bad = qp::checkLens(data.lenses[i], data.sizes[i]);
            if (!bad.isEmpty()) {
                printLine(stderr, QStringLiteral("quadpano calib: %1: lens %2: %3").arg(args[1]).arg(i).arg(bad));
                return ExitInput;
            }
        }
        if (qp::sameFile(args[1], args[2])) {
            printLine(stderr, QStringLiteral("quadpano calib: %1 is the JSON input; it would be overwritten").arg(args[2]));
            return ExitOutput;
        }
        if (!qp::writeCalibrationFile(args[2], data, &why)) {
            printLine(stderr, QStringLiteral("quadpano calib: ") + why);
            return ExitOutput;
        }
        return ExitOk;
    }
    printCalibHelp(stderr);
    return ExitUsage;
}
