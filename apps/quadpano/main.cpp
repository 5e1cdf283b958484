// quadpano: the command-line host of the stitcher.
#include "Commands.h"
#include "Names.h"
#include "StitchHost.h"

#include "support/HLog.h"
#include "support/Platform.h"
#include "support/SafeFile.h"
#include "support/Translations.h"
#include "io/CalibrationFile.h"

#include <QCoreApplication>
#include <QByteArray>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <unistd.h>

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

// Set when a write to standard output failed (its errno).
int gStdoutError = 0;

// The log file chosen, until it is opened.
QString gPendingLog;

// The photos named by the source lists among the arguments (--sources FILE):
// inputs of the run that are not on the command line.
QStringList sourceListPhotos(const QStringList& args)
{
    QStringList photos;
    for (int i = 0; i < args.size(); ++i) {
        QString list;
        if (args.at(i) == QLatin1String("--sources") && i + 1 < args.size())
            list = args.at(i + 1);
        else if (args.at(i).startsWith(QLatin1String("--sources=")))
            list = args.at(i).mid(10);
        QByteArray bytes;
        QStringList paths;
        if (!list.isEmpty() && qp::readRegularFile(list, qp::kMaxSourceListBytes, &bytes, nullptr) &&
            qp::parseSourceList(bytes, &paths, nullptr))
            photos << paths;
    }
    return photos;
}

// Descriptors 0, 1 and 2 that the caller closed are opened on /dev/null:
// otherwise the next file we open (the log, a panorama) would take the
// number and receive what is printed for the terminal.
void reserveStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

int run(int argc, char** argv)
{
    qpcli::installLosslessLocaleCodec();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString logFile;
    const bool logOptionOk = takeLogOption(args, &logFile);
    // The log goes to the XDG state folder (or --log); it is created at the
    // first line only, so help and usage errors touch no file.
    const bool works = logOptionOk && !args.isEmpty() && !asksForHelp(args);
    // --log FILE is emptied when the log starts: never a file this run reads
    // (any file named on the command line, the photos of a source list),
    // never a link, FIFO or device. A batch knows its photos only once it
    // has read its input: it starts the log itself then (openPendingLog).
    const QString logProblem =
        works && !logFile.isEmpty() ? qp::writeTargetProblem(logFile, args + sourceListPhotos(args)) : QString();
    if (works && logProblem.isEmpty()) {
        gPendingLog = logFile.isEmpty() ? qp::hostLogPath() : logFile;
        if (args.first() != QLatin1String("batch"))
            qpcli::openPendingLog();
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

    if (!logProblem.isEmpty()) {
        qpcli::printLine(stderr, QStringLiteral("quadpano: %1: --log: %2")
                                     .arg(qpcli::categoryOf(qpcli::ExitOutput), logProblem));
        return qpcli::ExitOutput;
    }

    if (args.isEmpty()) {
        printUsage(stderr);
        return qpcli::ExitUsage;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        printUsage(stdout);
        return qpcli::finishStandardOutput(qpcli::ExitOk);
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        std::printf("quadpano %s\n", QUADPANO_VERSION);
        return qpcli::finishStandardOutput(qpcli::ExitOk);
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
    // Names in messages come from outside: shown, never obeyed by the terminal.
    const QString line = escapedForDisplay(to == stderr ? qp::displayPath(text, 1000) : text);
    std::fprintf(to, "%s\n", line.toLocal8Bit().constData());
    if (std::fflush(to) != 0 && to == stdout && gStdoutError == 0)
        gStdoutError = errno ? errno : EIO;
}

QString qpcli::pendingLogFile() { return gPendingLog; }

void qpcli::openPendingLog()
{
    if (!gPendingLog.isEmpty())
        gLog->setLogFile(gPendingLog);
    gPendingLog.clear();
}

int qpcli::finishStandardOutput(int exitCode)
{
    errno = 0;
    if (std::fflush(stdout) != 0 && gStdoutError == 0)
        gStdoutError = errno ? errno : EIO;
    if (gStdoutError == 0 && std::ferror(stdout))
        gStdoutError = EIO;
    if (gStdoutError == 0)
        return exitCode;
    printLine(stderr, QStringLiteral("quadpano: %1: %2")
                          .arg(categoryOf(ExitOutput),
                               Words::tr("cannot write to standard output: %1").arg(qp::systemReason(gStdoutError))));
    return exitCode == ExitOk ? int(ExitOutput) : exitCode;
}

int main(int argc, char** argv)
{
    reserveStandardDescriptors();
    // Progress that cannot be written (a reader that went away) is dropped
    // and the job goes on; a file-size limit is a failed write, reported as
    // such. Neither kills the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Ctrl-C leaves no hidden temporary file where files cannot be unnamed.
    qp::removeTemporariesOnSignals();
    qp::tuneHeapForStitching();
    // No exception leaves main(): running out of memory anywhere ends the
    // run with the stitch-failed code and a line that says so.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Words kept simple: the application (and its translations) is gone by now.
        std::fputs("quadpano: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadpano: stitch failed: %s\n", e.what());
    } catch (...) {
        std::fputs("quadpano: stitch failed: unexpected error\n", stderr);
    }
    return qpcli::ExitStitch;
}
