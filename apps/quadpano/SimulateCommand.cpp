// quadpano simulate: render the sample rig.
#include "Commands.h"

#include "sim/Simulator.h"
#include "support/SafeFile.h"
#include "io/CalibrationFile.h"

#include <cstdio>

namespace {

using qpcli::printLine;
using qpcli::Words;

// Joins this command's own lines, the simulator's rig options and the --help line into one text.
// It uses fputs so that the newlines stay real line breaks.
void printSimulateHelp(std::FILE* to)
{
    // Several lines: printed as they are (printLine shows a newline as \n).
    std::fputs(qPrintable(Words::tr("usage: quadpano simulate --out DIR [options]\n"
                            "\n"
                            "Renders the built-in sample rig: four fisheye photos lens0.jpg ... lens3.jpg, their\n"
                            "calibration file rig.pts, the source list sources.txt and the true panorama truth.png.\n"
                            "\n"
                            "options:\n"
                            "  --out DIR          folder to write into (created when missing)\n") +
                      qpsim::rigOptionsHelp() + Words::tr("  --help             show this text") + QLatin1Char('\n')),
               to);
}

} // namespace

// Only --out is read here. Every other argument goes to parseRigOptions, so that function reports
// unknown rig options. The steps run in order: rig options, a read-back check of the calibration,
// the --out requirement, then rendering.
int qpcli::runSimulate(const QStringList& arguments)
{
    QStringList args = arguments;
    QString outDir;
    QStringList rigArgs;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printSimulateHelp(stdout);
            return finishStandardOutput(ExitOk);
        }
        if (a == QLatin1String("--out")) {
            // "--out" as the last argument has no folder after it and is refused at once.
            if (i + 1 >= args.size()) {
                printLine(stderr, Words::tr("quadpano simulate: --out needs a folder"));
                return ExitUsage;
            }
            outDir = args[++i];
        } else if (a.startsWith(QLatin1String("--out="))) {
            // 6 is the length of "--out=". "--out=" alone leaves outDir empty, which the --out
            // check further down then refuses.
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
    // Options whose rig.pts our own reader would refuse (a field of view or
    // an angle no camera has) are refused here, before anything is rendered.
    {
        // Builds the calibration these options would produce and runs checkLens on each lens.
        // QList::value gives a default size when there are fewer sizes than lenses.
        const qp::CalibrationData rig = qpsim::rigCalibration(options);
        for (int i = 0; i < rig.lenses.size(); ++i) {
            const QString problem = qp::checkLens(rig.lenses.at(i), rig.sizes.value(i));
            if (!problem.isEmpty()) {
                printLine(stderr, Words::tr("quadpano simulate: these options make a calibration that cannot be read "
                                            "back: lens %1: %2").arg(i).arg(problem));
                return ExitUsage;
            }
        }
    }
    // --out is checked after the options, so a bad rig option is reported even when --out is
    // missing.
    if (outDir.isEmpty()) {
        printLine(stderr, Words::tr("quadpano simulate: --out DIR is required ('quadpano simulate --help' for the options)"));
        return ExitUsage;
    }
    qpsim::RenderTimes times;
    if (!qpsim::renderRig(options, outDir, &why, &times)) {
        printLine(stderr, QStringLiteral("quadpano simulate: ") + why);
        return ExitOutput;
    }
    printLine(stdout, Words::tr("wrote lens0.jpg ... lens3.jpg (%1 x %2), rig.pts, sources.txt and truth.png (%3 x %4) to %5")
                          .arg(options.photoWidth).arg(options.photoHeight).arg(options.panoWidth).arg(options.panoHeight)
                          .arg(outDir));
    // A perturbed rig.pts is only worth noting when --perturb is above zero. The line names the
    // seed so the run can be repeated.
    if (options.perturb > 0.0f)
        printLine(stdout, Words::tr("rig.pts is perturbed (--perturb %1, seed %2); the true calibration is rig.true.pts")
                              .arg(double(options.perturb)).arg(options.seed));
    // The times are in milliseconds and are shown as seconds with two decimals, for example 12345
    // ms shows as 12.35.
    printLine(stdout, Words::tr("took %1 s (rendering the truth %2 s, the photos %3 s)")
                          .arg(times.total / 1000.0, 0, 'f', 2).arg(times.truth / 1000.0, 0, 'f', 2)
                          .arg(times.photos / 1000.0, 0, 'f', 2));
    return ExitOk;
}
