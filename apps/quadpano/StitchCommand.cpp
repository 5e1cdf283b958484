// quadpano stitch: four photos and a calibration file in, one panorama out.
#include "Commands.h"
#include "StitchHost.h"
#include "support/SafeFile.h"

#include <cstdio>

namespace {

using qpcli::Words;

// Printed unchanged with fputs on -h or --help, and the command then exits with ExitOk.
QString stitchHelp()
{
    return Words::tr(
        "usage: quadpano stitch --calib FILE (--sources FILE | IMAGE0 IMAGE1 IMAGE2 IMAGE3) [options]\n"
        "\n"
        "Stitches the four fisheye photos of the camera (lens 0 to lens 3, in the order\n"
        "they follow each other around the camera) into one equirectangular panorama:\n"
        "8000 x 4000 unless --size says otherwise, a JPEG or a TIFF as the output's name\n"
        "ends (.jpg, .jpeg, .tif, .tiff). Progress and warnings go to standard error.\n"
        "\n"
        "  --calib FILE        the camera's calibration file (388 bytes)\n"
        "  --sources FILE      a text file naming the four photos, separated by ';'\n"
        "                      (relative paths are taken from the current folder)\n"
        "  -o, --output FILE   the panorama to write (default pano.jpg)\n"
        "  --gyro              level the panorama with the orientation record of photo 0\n"
        "  --saturation X      change the colour saturation by X, from -1 to 1 (default 0)\n"
        "  --nadir-patch IMAGE lay IMAGE (or a colour #RRGGBB) as a round disc over the nadir\n"
        "  --nadir-size DEG    angular diameter of that disc (default 30)\n"
        "  --quality N         JPEG quality, 1 to 100 (default 95)\n"
        "  --size WxH          the panorama's size, twice as wide as high, from 512x256\n"
        "                      to 8000x4000 (default 8000x4000)\n"
        "  --depth 8|16        bits per channel of a TIFF output (.tif, .tiff; default 8)\n"
        "  --resample KIND     how pixels are resampled: cubic (default), linear, or\n"
        "                      nearest (the classic arithmetic, bit for bit)\n"
        "  --no-flow           do not align the overlaps by optical flow\n"
        "  --no-seam-search    keep the seams straight instead of routing them where\n"
        "                      the lenses agree\n"
        "  --no-exposure       do not match the lenses' brightness and colour\n"
        "  --no-vignetting     do not correct the lenses' fall-off towards the rim\n"
        "  --save-vignetting   keep the fall-off this shot shows in CALIB's sidecar\n"
        "                      (rig.pts -> rig.vignetting.json); later stitches use it\n"
        "                      instead of estimating it\n"
        "  --timings           print each step's wall time and the peak memory\n"
        "  --quiet             no progress display and no warnings on the console (the\n"
        "                      log file keeps them)\n"
        "  -h, --help          this text\n"
        "\n"
        "The projection tables are written once to the per-user cache folder\n"
        "(~/.cache/quadpano) and reused.\n"
        "\n"
        "exit status: 0 written, 2 usage, 3 input refused, 4 stitch failed, 5 output not written\n");
}

// Returns ExitUsage after one line on standard error that points to --help.
int usageError(const QString& why)
{
    qpcli::printLine(stderr, Words::tr("quadpano stitch: %1 (see 'quadpano stitch --help')").arg(why));
    return qpcli::ExitUsage;
}

} // namespace

// Every word that is not an option is a photo, and so is every word after "--" and a lone "-".
// Each option is tried first as --sources and then through readStitchOption. If both say Unknown,
// the option is refused. After the loop, the rules that link options together are checked, and
// then stitchOnCore does the work.
int qpcli::runStitch(const QStringList& args)
{
    StitchRequest request;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // For example, in "--calib r.pts -- -a.jpg b.jpg c.jpg d.jpg" the name "-a.jpg" is a photo
        // because it follows "--".
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            request.photos << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(qPrintable(stitchHelp()), stdout);
            return ExitOk;
        }
        // --save-vignetting is not in readStitchOption's tables, so it is handled here.
        if (arg == QLatin1String("--save-vignetting")) {
            request.saveVignetting = true;
            continue;
        }
        QString why;
        // takeOptionValue answers Unknown for any argument that is not --sources. That lets
        // readStitchOption try the argument next.
        OptionRead read = takeOptionValue(args, &i, QStringLiteral("--sources"), &request.sourceList, &why);
        if (read == OptionRead::Unknown)
            read = readStitchOption(args, &i, &request, &why);
        if (read == OptionRead::Bad)
            return usageError(why);
        if (read == OptionRead::Unknown)
            return usageError(Words::tr("unknown option '%1'").arg(qp::displayPath(args.at(i), 100)));
    }

    if (request.calibration.isEmpty())
        return usageError(Words::tr("--calib FILE is required"));
    // The photos come from exactly one place: the source list or the command line.
    if (!request.sourceList.isEmpty() && !request.photos.isEmpty())
        return usageError(Words::tr("give either --sources FILE or four photos, not both"));
    if (request.sourceList.isEmpty() && request.photos.size() != 4)
        return usageError(request.photos.isEmpty()
                              ? Words::tr("no photos: give four photos or --sources FILE")
                              : Words::tr("four photos are needed, %1 given").arg(request.photos.size()));
    // The output's quality, size and depth are checked together here, before any file is read.
    const QString outputProblem = outputOptionsProblem(request, request.output);
    if (!outputProblem.isEmpty())
        return usageError(outputProblem);
    return stitchOnCore(request);
}
