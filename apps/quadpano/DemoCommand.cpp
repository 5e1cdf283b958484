// quadpano demo: render the built-in sample rig and stitch it.
#include "Commands.h"
#include "StitchHost.h"
#include "sim/Simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

using qpcli::printLine;
using qpcli::Words;

QString demoHelp()
{
    return Words::tr(
        "usage: quadpano demo [-o FILE] [--resample KIND] [--timings] [--quiet]\n"
        "\n"
        "Renders the built-in sample rig (four 4608 x 3456 fisheye photos of a\n"
        "procedural courtyard and their calibration file) into the folder\n"
        "quadpano-sample/ of the current directory, then stitches it.\n"
        "The rendered sample is kept and reused by the next run; delete the folder\n"
        "to render it again.\n"
        "\n"
        "  -o, --output FILE   the panorama to write (default pano.jpg)\n"
        "  --resample KIND     cubic (default), linear or nearest (the classic arithmetic)\n"
        "  --timings           print each step's wall time and the peak memory\n"
        "  --quiet             no progress display\n"
        "  -h, --help          this text\n"
        "\n"
        "exit status: 0 written, 2 usage, 3 sample not rendered or refused, 4 stitch failed,\n"
        "5 output not written\n");
}
// Written last into the sample folder: a folder without it (an interrupted
// render) is rendered again. Change it when the sample rig changes.
const char* const kStampName = ".rendered";
// sampleComplete compares the stamp's bytes to this text exactly, so any change to it renders
// every existing sample again.
const char* const kStampText = "quadpano sample rig 1\n";

int usageError(const QString& why)
{
    qpcli::printLine(stderr, Words::tr("quadpano demo: %1 (see 'quadpano demo --help')").arg(why));
    return qpcli::ExitUsage;
}

// Complete only when the stamp reads back exactly and lens0.jpg to lens3.jpg and rig.pts all
// exist. The photos are only checked for existence, never read.
bool sampleComplete(const QDir& dir)
{
    QFile stamp(dir.filePath(QLatin1String(kStampName)));
    if (!stamp.open(QIODevice::ReadOnly) || stamp.readAll() != QByteArray(kStampText))
        return false;
    for (int i = 0; i < 4; ++i)
        if (!QFileInfo::exists(dir.filePath(QStringLiteral("lens%1.jpg").arg(i))))
            return false;
    return QFileInfo::exists(dir.filePath(QStringLiteral("rig.pts")));
}

} // namespace

int qpcli::runDemo(const QStringList& args)
{
    StitchRequest request;
    // Arguments are read left to right, and --help returns at once, even after other options.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(qPrintable(demoHelp()), stdout);
            return ExitOk;
        }
        if (arg == QLatin1String("--timings")) {
            request.timings = true;
        } else if (arg == QLatin1String("--quiet")) {
            request.quiet = true;
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                return usageError(Words::tr("%1 needs a value").arg(arg));
            request.output = args.at(++i);
        } else if (arg.startsWith(QLatin1String("--output="))) {
            // mid(9) strips the nine characters of "--output=". "--output=" on its own is refused.
            request.output = arg.mid(9);
            if (request.output.isEmpty())
                return usageError(Words::tr("%1 needs a value").arg(QStringLiteral("--output")));
        } else if (arg == QLatin1String("--resample")) {
            if (i + 1 >= args.size() || !qp::parseResampling(args.at(i + 1).toLatin1().constData(), &request.resampling))
                return usageError(Words::tr("--resample expects nearest, linear or cubic"));
            // Skips the value just parsed.
            ++i;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return usageError(Words::tr("unknown option '%1'").arg(arg));
        } else {
            return usageError(Words::tr("unexpected argument '%1'").arg(arg));
        }
    }

    const QDir sample(QDir::current().filePath(QStringLiteral("quadpano-sample")));
    if (!sampleComplete(sample)) {
        if (!request.quiet) {
            printLine(stdout, Words::tr("rendering the sample rig into %1/ ...")
                                  .arg(QDir::toNativeSeparators(sample.path())));
        }
        // The stamp is removed before rendering starts, so a render that is interrupted or fails
        // leaves a folder the next run renders again.
        QFile::remove(sample.filePath(QLatin1String(kStampName)));
        QElapsedTimer clock;
        clock.start();
        QString why;
        if (!qpsim::renderRig(qpsim::RigOptions(), sample.path(), &why)) {
            printLine(stderr, Words::tr("quadpano: input refused: cannot render the sample rig: %1").arg(why));
            return ExitInput;
        }
        QFile stamp(sample.filePath(QLatin1String(kStampName)));
        // A stamp that cannot be written is not an error; the next run just renders the sample
        // again.
        if (stamp.open(QIODevice::WriteOnly))
            stamp.write(kStampText);
        // The label is left-aligned in 22 columns and the seconds right-aligned in 9 with two
        // decimals, so 1234 ms prints as "     1.23".
        if (request.timings)
            printLine(stdout, QStringLiteral("%1 %2 s")
                                  .arg(Words::tr("render sample"), -22)
                                  .arg(clock.elapsed() / 1000.0, 9, 'f', 2));
    } else if (!request.quiet) {
        printLine(stdout, Words::tr("using the sample rig in %1/").arg(QDir::toNativeSeparators(sample.path())));
    }

    // The stitch runs on the sample's calibration and four photos, and its exit code becomes the
    // command's.
    request.calibration = sample.filePath(QStringLiteral("rig.pts"));
    for (int i = 0; i < 4; ++i)
        request.photos << sample.filePath(QStringLiteral("lens%1.jpg").arg(i));
    return stitchOnCore(request);
}
