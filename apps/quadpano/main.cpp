// quadpano: the command-line host of the stitcher.
#include "Commands.h"
#include "support/Platform.h"

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: quadpano <command> [options]\n"
                 "\n"
                 "commands:\n"
                 "  stitch     stitch four fisheye photos into an equirectangular panorama\n"
                 "  demo       render the built-in sample rig and stitch it to pano.jpg\n"
                 "  simulate   render the built-in sample rig: four photos, calibration, truth\n"
                 "  calib      show, write, import (Hugin .pto) or export a calibration file\n"
                 "\n"
                 "'quadpano <command> --help' describes a command; 'quadpano --version' prints the version.\n");
}
} // namespace

int main(int argc, char** argv)
{
    // The widget needs a GUI application; run offscreen when there is no display.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qp::provideRuntimeDirectory();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quadpano"));

    QStringList args = QApplication::arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        printUsage(stderr);
        return qpcli::ExitUsage;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        printUsage(stdout);
        return qpcli::ExitOk;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        std::printf("quadpano %s\n", QUADPANO_VERSION);
        return qpcli::ExitOk;
    }
    if (command == QLatin1String("stitch"))
        return qpcli::runStitch(args);
    if (command == QLatin1String("demo"))
        return qpcli::runDemo(args);
    if (command == QLatin1String("simulate"))
        return qpcli::runSimulate(args);
    if (command == QLatin1String("calib"))
        return qpcli::runCalib(args);
    std::fprintf(stderr, "quadpano: unknown command '%s'\n", command.toLocal8Bit().constData());
    printUsage(stderr);
    return qpcli::ExitUsage;
}
