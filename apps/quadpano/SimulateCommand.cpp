// quadpano simulate: render the sample rig.
#include "Commands.h"

#include "sim/Simulator.h"
#include "support/SafeFile.h"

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
