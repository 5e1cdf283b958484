// quadpano: the command-line host of the stitcher.
#include "Commands.h"

#include "support/HLog.h"
#include "support/Platform.h"
#include "support/SafeFile.h"
#include "support/Translations.h"

#include <QCoreApplication>
#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace {
using qpcli::Words;

void printUsage(std::FILE* to)
{
    std::fputs(qPrintable(Words::tr("usage: quadpano <command> [options]\n"
                        "\n"
                        "commands:\n"
                        "  stitch     stitch four fisheye photos into an equirectangular panorama\n"
                        "  batch      stitch many shots of one camera: resumable, failures isolated, shardable\n"
                        "  demo       render the built-in sample rig and stitch it to pano.jpg\n"
                        "  simulate   render the built-in sample rig: four photos, calibration, truth\n"
                        "  calib      show, write, import (Hugin .pto) or export a calibration file\n"
                        "\n"
                        "'quadpano <command> --help' describes a command; 'quadpano --version' prints the version.\n"
                        "\n"
                        "  --log FILE   write the log to FILE (default $XDG_STATE_HOME/quadpano/cpu.log.txt,\n"
                        "               that is ~/.local/state/quadpano/cpu.log.txt); any command takes it\n")),
               to);
}

// Takes "--log FILE" / "--log=FILE" out of the arguments (before "--").
// False when --log has no value.
bool takeLogOption(QStringList& args, QString* logFile)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--log")) {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                return false;
            *logFile = args.at(i + 1);
            args.removeAt(i);
            args.removeAt(i);
            --i;
        } else if (a.startsWith(QLatin1String("--log="))) {
            *logFile = a.mid(6);
            if (logFile->isEmpty())
                return false;
            args.removeAt(i);
            --i;
        }
    }
    return true;
}

// Help only: no application, no log file, nothing touched.
bool asksForHelp(const QStringList& args)
{
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--help") || a == QLatin1String("-h") || a == QLatin1String("help"))
            return true;
    }
    return false;
}

int run(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString logFile;
    const bool logOptionOk = takeLogOption(args, &logFile);
    // The log goes to the XDG state folder (or --log); it is created at the
    // first line only, so help and usage errors touch no file.
    const bool works = logOptionOk && !args.isEmpty() && !asksForHelp(args);
    if (works) {
        gLog->setLogFile(logFile.isEmpty() ? qp::hostLogPath() : logFile);
        routeQtMessagesToLog();
    }

    // Every command speaks the system locale's language, which takes an
    // application object; none of them needs a GUI one.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quadpano"));
    qp::installTranslations(application, {QStringLiteral(":/i18n/quadpano-programs")});

    if (!logOptionOk) {
        qpcli::printLine(stderr, Words::tr("quadpano: --log needs a file"));
        return qpcli::ExitUsage;
    }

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
    if (command == QLatin1String("batch"))
        return qpcli::runBatch(args);
    if (command == QLatin1String("demo"))
        return qpcli::runDemo(args);
    if (command == QLatin1String("simulate"))
        return qpcli::runSimulate(args);
    if (command == QLatin1String("calib"))
        return qpcli::runCalib(args);
    qpcli::printLine(stderr, Words::tr("quadpano: unknown command '%1'").arg(qp::displayPath(command, 100)));
    printUsage(stderr);
    return qpcli::ExitUsage;
}

} // namespace

void qpcli::printLine(std::FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", qPrintable(to == stderr ? qp::displayPath(text, 1000) : text));
    std::fflush(to);
}

int main(int argc, char** argv)
{
    qp::tuneHeapForStitching();
    // No exception leaves main(): running out of memory anywhere ends the
    // run with the stitch-failed code and a line that says so.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Words kept simple: the application (and its translations) is gone by now.
        std::fputs("quadpano: stitch failed: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadpano: stitch failed: %s\n", e.what());
    } catch (...) {
        std::fputs("quadpano: stitch failed: unexpected error\n", stderr);
    }
    return qpcli::ExitStitch;
}
