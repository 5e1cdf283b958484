/*
 * Runs one stitch for the command line: it turns a parsed StitchRequest into the core's options,
 * reads the calibration and photos, checks the output target and the memory, runs the Stitcher,
 * and reports timings and an optional fall-off sidecar. takeOptionValue and readStitchOption fill
 * the StitchRequest that stitchOnCore then carries through in a fixed order: nadir patch, exposure
 * sidecar, source list, output checks, gyro warning, then the stitch inside one inner lambda.
 * ProgressDisplay is fed both by the stitch's progress callback and by a Ticker, so it guards its
 * clock with a mutex. TableWriter writes the classic arithmetic's tables on a thread and opens a
 * gate that the core waits on. Every failure becomes an exit code, and fail prints it with the
 * category that categoryOf gives.
 */
#include "StitchHost.h"

#include "BatchPlan.h"
#include "Commands.h"
#include "Terminal.h"
#include "finish/Gyro.h"
#include "finish/Output.h"
#include "geometry/ProjectionTables.h"
#include "support/HLog.h"
#include "support/PathText.h"
#include "support/Platform.h"
#include "support/SafeFile.h"
#include "io/CalibrationFile.h"
#include "io/VignettingFile.h"
#include "io/NadirPatchFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace qpcli {
namespace {

// The tag passed as the first argument of each QP_LOG_WARN call in this file.
const char* const kLogFile = "StitchHost";

// Name of the step a progress value closes.
QString stepEndedBy(int percent)
{
    // A percent that closes no step (a negative index) is shown as "up to N%" instead of a step
    // name.
    const int step = qp::stitchStepEndingAt(percent);
    if (step < 0)
        return Words::tr("up to %1%").arg(percent);
    return qp::fromUtf8(qp::stitchStepWords(step, false));
}

// A stitch's progress on standard error: on a terminal one bar with the
// percent, the time so far and the time left, moving within the steps;
// elsewhere one plain line per step.
class ProgressDisplay {
public:
    // When the display is disabled, the clock still follows the stitch but nothing is printed.
    explicit ProgressDisplay(bool enabled) : enabled(enabled) {}

    // The stitch reported the end of the step closing at `percent`.
    void stepEnded(int percent)
    {
        // stepEnded and redraw both take this mutex. The stitch's progress callback and the ticker
        // therefore never touch the clock or the bar at the same time.
        std::lock_guard<std::mutex> lock(mutex);
        // The clock is advanced before enabled is checked, so its times stay right even when
        // nothing is shown.
        clock.stepEnded(percent);
        if (!enabled)
            return;
        // On a terminal the bar is redrawn in place. Elsewhere each step adds one plain line
        // through StatusLine::print.
        if (StatusLine::instance().onTerminal()) {
            redrawLocked();
        } else {
            StatusLine::instance().print(Words::tr("progress: %1% (%2 done, %3 s)")
                                             .arg(percent)
                                             .arg(stepEndedBy(percent))
                                             .arg(clock.elapsedMs() / 1000.0, 0, 'f', 1));
        }
    }

    // Redraws the bar (terminal only): the clock runs on while a step works.
    void redraw()
    {
        std::lock_guard<std::mutex> lock(mutex);
        redrawLocked();
    }

    // Takes the bar away so that the results start on a line of their own.
    void finish() { StatusLine::instance().clear(); }

private:
    // The caller must hold the mutex. For example, 45% across a width of 30 fills int(45 * 30 /
    // 100) = 13 cells, giving 13 '#' and 17 '-'. qBound keeps the count between 0 and 30 whatever
    // the clock says. A negative remaining time shows "--:--", and the last field names the step
    // that runs after the reported percent.
    void redrawLocked()
    {
        if (!enabled || !StatusLine::instance().onTerminal())
            return;
        const int width = 30;
        const double percent = clock.percent();
        const int filled = qBound(0, int(percent * width / 100.0), width);
        const qint64 left = clock.remainingMs();
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        StatusLine::instance().show(
            Words::tr("[%1] %2%  %3, %4 left  %5")
                .arg(bar)
                .arg(int(percent), 3)
                .arg(clockText(clock.elapsedMs()))
                .arg(left < 0 ? QStringLiteral("--:--") : clockText(left))
                .arg(stepAfter(clock.reported())));
    }

    // Set once when the display is built. It is false for --quiet.
    const bool enabled;
    // Guards the clock and the bar against the two callers.
    std::mutex mutex;
    StitchClock clock;
};

// One progress report: the percent that closed a step and the wall time in milliseconds since the
// previous report.
struct StepTime {
    int percent;
    qint64 ms;
};

// The names are padded to 22 columns (a negative field width aligns them left) and the seconds to
// 9 columns. The peak memory line is left out when getrusage fails. For example, a ru_maxrss of
// 2097152 kilobytes prints as 2048 MiB.
void printTimings(const QVector<StepTime>& steps, qint64 totalMs)
{
    printLine(stdout, QStringLiteral("%1  %2").arg(Words::tr("step"), -22).arg(Words::tr("wall time")));
    for (const StepTime& s : steps)
        printLine(stdout, QStringLiteral("%1 %2 s").arg(stepEndedBy(s.percent), -22).arg(s.ms / 1000.0, 9, 'f', 2));
    printLine(stdout, QStringLiteral("%1 %2 s").arg(Words::tr("total"), -22).arg(totalMs / 1000.0, 9, 'f', 2));
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        // ru_maxrss is in kilobytes on Linux.
        printLine(stdout, QStringLiteral("%1 %2 MiB")
                              .arg(Words::tr("peak memory"), -22)
                              .arg(static_cast<double>(usage.ru_maxrss) / 1024.0, 9, 'f', 0));
    }
}

// One line on standard error naming the kind of failure and why; the exit code.
int fail(int exitCode, const QString& why)
{
    // The category comes from the exit code, so ExitOutput prints "quadpano: output not written: "
    // followed by the reason.
    printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(exitCode), why));
    return exitCode;
}

// The calibration's records; else the exit code, with why.
int readRig(const QString& path, std::array<LensParameters, 4>* lenses, std::array<CalibrationSize, 4>* sizes,
            QString* problem)
{
    qp::CalibrationData data;
    QString why, warning;
    const QString error = Words::tr("Calibration file error") + QStringLiteral(": ");
    // Each failing status returns ExitInput. The cases differ only in how the file is named in the
    // message.
    switch (qp::readCalibrationFile(path, data, &why, &warning)) {
    case qp::CalibrationStatus::Ok:
        break;
    case qp::CalibrationStatus::WrongLensCount:
        *problem = error + Words::tr("calibration file %1: %2").arg(qp::displayPath(path), why);
        return ExitInput;
    case qp::CalibrationStatus::CannotOpen:
        *problem = error + why; // the reason names the file already
        return ExitInput;
    case qp::CalibrationStatus::Truncated:
    case qp::CalibrationStatus::InvalidValues:
        *problem = error + qp::displayPath(path) + QStringLiteral(": ") + why;
        return ExitInput;
    }
    // A warning does not stop the stitch. It only goes to the log.
    if (!warning.isEmpty())
        QP_LOG_WARN(kLogFile, "readRig", "%s: %s", qUtf8Printable(qp::displayPath(path)), qUtf8Printable(warning));
    // Copies the records into the fixed four-slot arrays that the Stitcher takes.
    for (int k = 0; k < 4; ++k) {
        (*lenses)[size_t(k)] = data.lenses.at(k);
        (*sizes)[size_t(k)] = data.sizes.at(k);
    }
    return ExitOk;
}

// Whether the per-user table cache can hold the classic arithmetic's table
// files (rather than the shared temporary folder, where another user could
// plant them); said in the log when it cannot.
bool tableCacheUsable()
{
    // An empty folder path means no usable cache, and the reason is in why.
    QString why;
    if (!qp::tableCacheDirectory(&why).isEmpty())
        return true;
    QP_LOG_WARN(kLogFile, "tableCacheUsable", "no folder for the table files: %s; the tables will be computed "
                "in memory for each stitch.", qUtf8Printable(why));
    return false;
}

// The classic arithmetic's table files, written once to the per-user cache
// beside the work (the core waits for them before it reads them). Nothing
// for the sharp stitch, which computes its positions.
class TableWriter {
public:
    // Does work only for the classic arithmetic when the cache is usable. Otherwise the table
    // paths in options are left alone and the gate stays open, so the core never waits. The paths
    // go into options before the thread starts, so the Stitcher built after this object reads
    // them.
    TableWriter(qp::StitchOptions& options, bool cacheUsable)
    {
        if (options.arithmetic != qp::Arithmetic::Classic || !cacheUsable)
            return;
        const QString plane = qp::defaultPlaneTablePath(), sphere = qp::defaultSphereTablePath();
        options.planeTablePath = qp::toPath(plane);
        options.sphereTablePath = qp::toPath(sphere);
        // The gate is closed before the thread starts, so the core cannot read tables that are
        // still being written.
        ready.close();
        // The thread captures this object, which is why copying is deleted. The gate opens only
        // after both files have been written.
        writer = std::thread([this, plane, sphere] {
            qp::writeTableFiles(plane, sphere);
            ready.open();
        });
    }
    // Joining here means the thread never outlives the gate it opens.
    ~TableWriter()
    {
        if (writer.joinable())
            writer.join();
    }
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;
    // Points into this object, so the stitch that uses it must finish before the TableWriter is
    // destroyed.
    const qp::StitchGate* flag() const { return &ready; }

private:
    // Starts open. Only the constructor closes it, and only when a write thread is started.
    qp::StitchGate ready{true};
    std::thread writer;
};

} // namespace

// A step index at or past kStitchSteps means every step has run, and it shows as "done".
QString stepAfter(int percent)
{
    const int step = qp::stitchStepRunningAt(percent);
    if (step >= qp::kStitchSteps)
        return Words::tr("done");
    return qp::fromUtf8(qp::stitchStepWords(step, true));
}

// Any code other than ExitStitch or ExitOutput reads as "input refused". That includes ExitInput
// and ExitUsage.
QString categoryOf(int exitCode)
{
    switch (exitCode) {
    case ExitStitch: return Words::tr("stitch failed");
    case ExitOutput: return Words::tr("output not written");
    default: return Words::tr("input refused");
    }
}

// A cancelled stitch counts as a failed stitch. InputRefused, and any status the switch does not
// return for, give ExitInput.
int exitCodeFor(qp::StitchStatus status)
{
    switch (status) {
    case qp::StitchStatus::Ok: return ExitOk;
    case qp::StitchStatus::StitchFailed:
    case qp::StitchStatus::Cancelled: return ExitStitch;
    case qp::StitchStatus::OutputFailed: return ExitOutput;
    case qp::StitchStatus::InputRefused: break;
    }
    return ExitInput;
}

// The "=value" form is accepted only for names starting with "--", so "-o=x" is Unknown. The
// separate form takes the next argument whatever it is: "--calib --gyro" takes "--gyro" as the
// calibration. An empty value is Bad.
OptionRead takeOptionValue(const QStringList& args, int* i, const QString& name, QString* value, QString* why)
{
    const QString& arg = args.at(*i);
    const bool inlineValue = name.startsWith(QLatin1String("--")) && arg.startsWith(name + QLatin1Char('='));
    if (arg != name && !inlineValue)
        return OptionRead::Unknown;
    if (inlineValue) {
        *value = arg.mid(name.size() + 1);
    } else {
        if (*i + 1 >= args.size()) {
            *why = Words::tr("%1 needs a value").arg(name);
            return OptionRead::Bad;
        }
        *value = args.at(++*i);
    }
    if (value->isEmpty()) {
        *why = Words::tr("%1 needs a value").arg(name);
        return OptionRead::Bad;
    }
    return OptionRead::Taken;
}

// The switch table is searched first. Then each option that takes a value is tried in turn, and
// the first answer that is not Unknown decides. An argument that matches nothing comes back as
// Unknown for the caller to report.
OptionRead readStitchOption(const QStringList& args, int* i, StitchRequest* request, QString* why)
{
    const QString& arg = args.at(*i);
    // Each switch names the field it sets and the value it stores. The "--no-*" switches store
    // false.
    const struct {
        const char* name;
        bool* flag;
        bool value;
    } switches[] = {
        {"--gyro", &request->gyro, true},
        {"--no-flow", &request->seamFlow, false},
        {"--no-seam-search", &request->seamSearch, false},
        {"--no-exposure", &request->exposure, false},
        {"--no-vignetting", &request->vignetting, false},
        {"--timings", &request->timings, true},
        {"--quiet", &request->quiet, true},
    };
    for (const auto& s : switches) {
        if (arg == QLatin1String(s.name)) {
            *s.flag = s.value;
            return OptionRead::Taken;
        }
    }
    QString value;
    // "-o" and "--output" match none of the cases below, so they reach the final else and set the
    // output.
    for (const char* name : {"--calib", "-o", "--output", "--saturation", "--resample", "--nadir-patch", "--nadir-size",
                             "--quality", "--size", "--depth"}) {
        const OptionRead read = takeOptionValue(args, i, QLatin1String(name), &value, why);
        if (read == OptionRead::Unknown)
            continue;
        if (read == OptionRead::Bad)
            return read;
        const QLatin1String option(name);
        if (option == QLatin1String("--calib")) {
            request->calibration = value;
        } else if (option == QLatin1String("--saturation")) {
            // In double: a tiny value (1e-50) is a valid "no change", not a float underflow.
            bool ok = false;
            // The accepted range is -1 to 1 inclusive. Values that parse but are not finite are
            // refused too. The double is narrowed to float only after it has passed the check.
            const double x = value.toDouble(&ok);
            if (!ok || !std::isfinite(x) || x < -1.0 || x > 1.0) {
                *why = Words::tr("--saturation expects a number from -1 to 1, not '%1'").arg(qp::displayPath(value, 60));
                return OptionRead::Bad;
            }
            request->saturation = static_cast<float>(x);
        } else if (option == QLatin1String("--nadir-patch")) {
            request->nadirPatch = value;
        } else if (option == QLatin1String("--nadir-size")) {
            bool ok = false;
            const double degrees = value.toDouble(&ok);
            if (!ok || !qp::validNadirSize(degrees)) {
                *why = Words::tr("--nadir-size expects an angle in degrees above 0 and below 180, not '%1'")
                           .arg(qp::displayPath(value, 60));
                return OptionRead::Bad;
            }
            request->nadirSize = degrees;
        } else if (option == QLatin1String("--quality")) {
            // The range is the library's to say; -1 is its "default", not a quality.
            bool ok = false;
            // Here only non-numbers and -1 are refused. Other values such as 0 or 101 are judged
            // later by outputOptionsProblem, which receives the quality.
            const int quality = value.toInt(&ok);
            if (!ok || quality == -1) {
                *why = Words::tr("--quality expects a whole number from 1 to 100, not '%1'").arg(qp::displayPath(value, 60));
                return OptionRead::Bad;
            }
            request->quality = quality;
        } else if (option == QLatin1String("--size")) {
            // Each side has one to six digits, and the separator is x or X, so both "4096x2048"
            // and "4096X2048" give 4096 by 2048. Zero on either side is refused here. Any further
            // limits are left to outputOptionsProblem.
            static const QRegularExpression form(QStringLiteral("^([0-9]{1,6})[xX]([0-9]{1,6})$"));
            const QRegularExpressionMatch m = form.match(value);
            if (!m.hasMatch() || m.captured(1).toInt() == 0 || m.captured(2).toInt() == 0) {
                *why = Words::tr("--size expects WIDTHxHEIGHT (for example 4096x2048), not '%1'")
                           .arg(qp::displayPath(value, 60));
                return OptionRead::Bad;
            }
            request->outputWidth = m.captured(1).toInt();
            request->outputHeight = m.captured(2).toInt();
        } else if (option == QLatin1String("--depth")) {
            bool ok = false;
            const int depth = value.toInt(&ok);
            // Any whole number is accepted here. Whether it is 8 or 16 is left to
            // outputOptionsProblem, which receives the depth.
            if (!ok) {
                *why = Words::tr("--depth expects 8 or 16, not '%1'").arg(qp::displayPath(value, 60));
                return OptionRead::Bad;
            }
            request->depth = depth;
        } else if (option == QLatin1String("--resample")) {
            // The word is converted to Latin-1 for parseResampling, which writes the choice
            // straight into the request.
            if (!qp::parseResampling(value.toLatin1().constData(), &request->resampling)) {
                *why = Words::tr("--resample expects nearest, linear or cubic, not '%1'").arg(qp::displayPath(value, 60));
                return OptionRead::Bad;
            }
        } else {
            request->output = value;
        }
        return OptionRead::Taken;
    }
    return OptionRead::Unknown;
}

// Uses the request's quality, size and depth with an output name given separately, which may
// differ from request.output.
QString outputOptionsProblem(const StitchRequest& request, const QString& output)
{
    return qp::outputOptionsProblem(output, request.quality, request.outputWidth, request.outputHeight, request.depth);
}

// The requested size is used only when both sides are positive. Otherwise the default kPanoWidth
// by kPanoHeight is used.
QSize requestedPanoramaSize(const StitchRequest& request)
{
    if (request.outputWidth > 0 && request.outputHeight > 0)
        return QSize(request.outputWidth, request.outputHeight);
    return QSize(qp::kPanoWidth, qp::kPanoHeight);
}

// Starts from default exposure options and copies the two switches across. A fixed fall-off is
// read from the sidecar only when vignetting is on, the sidecar exists, and --save-vignetting is
// not given, so a saving run always estimates afresh. A sidecar that cannot be read is an error.
// sidecarUsed stays empty when no sidecar was used.
bool exposureFor(const StitchRequest& request, qp::ExposureOptions* exposure, QString* sidecarUsed, QString* why)
{
    *exposure = qp::ExposureOptions();
    exposure->gains = request.exposure;
    exposure->vignetting = request.vignetting;
    sidecarUsed->clear();
    const QString sidecar = qp::vignettingSidecarPath(request.calibration);
    if (request.vignetting && !request.saveVignetting && QFileInfo::exists(sidecar)) {
        if (!qp::readVignettingFile(sidecar, exposure->fixed, why))
            return false;
        exposure->fixedVignetting = true;
        *sidecarUsed = sidecar;
    }
    return true;
}

// Resets the patch every time and stores the size even when there is no patch. With no
// --nadir-patch it succeeds without reading anything.
bool readNadirPatch(StitchRequest* request, QString* why)
{
    request->nadir = qp::NadirPatch();
    request->nadir.sizeDegrees = request->nadirSize;
    return request->nadirPatch.isEmpty() || qp::readNadirPatch(request->nadirPatch, request->nadirSize, &request->nadir, why);
}

// The resampling choice splits into the arithmetic and the kernel. The table paths keep their
// defaults here; TableWriter fills them in later.
qp::StitchOptions stitchOptionsFor(const StitchRequest& request, const qp::ExposureOptions& exposure)
{
    qp::StitchOptions options;
    const qp::ResamplingChoice choice = qp::resamplingChoice(request.resampling);
    options.arithmetic = choice.arithmetic;
    options.kernel = choice.kernel;
    options.seamFlow = request.seamFlow;
    options.seamSearch = request.seamSearch;
    options.exposure = exposure;
    options.gyro = request.gyro;
    options.saturation = request.saturation;
    options.nadirPatch = request.nadir;
    options.quality = request.quality;
    options.outputWidth = request.outputWidth;
    options.outputHeight = request.outputHeight;
    options.depth = request.depth;
    return options;
}

// Works on a copy because readNadirPatch fills in the request. Failures before the stitch return
// at once. Failures inside it are collected by refuse and reported after the progress bar is
// cleared.
int stitchOnCore(const StitchRequest& stitchRequest)
{
    StitchRequest request = stitchRequest;
    {
        QString why;
        if (!readNadirPatch(&request, &why))
            return fail(ExitInput, why);
    }
    // Warnings on standard error above the progress, never with --quiet
    // (the log file keeps them).
    ConsoleLog console(!request.quiet);
    // Checked once, before the stitch. Its log warning, if any, comes out through the console log
    // set up just above.
    const bool cacheUsable = tableCacheUsable();

    qp::ExposureOptions exposure;
    {
        QString sidecarUsed, why;
        if (!exposureFor(request, &exposure, &sidecarUsed, &why))
            return fail(ExitInput, why);
        // The line saying that a fixed fall-off was used is left out with --quiet.
        if (!sidecarUsed.isEmpty() && !request.quiet)
            printLine(stdout, Words::tr("fall-off as fixed in %1").arg(sidecarUsed));
    }
    QStringList photos = request.photos;
    // The calibration and the named input files. An output that is one of them is refused. With
    // --sources this list holds the list file, not the photos it names, so those photos are
    // checked again once they are known.
    QStringList inputs{request.calibration};
    if (!request.sourceList.isEmpty()) {
        // Only a regular file, and only as much as four paths can take: a
        // FIFO or /dev/zero would block or never end.
        QByteArray bytes;
        QString why;
        if (!qp::readRegularFile(request.sourceList, qp::kMaxSourceListBytes, &bytes, &why, Words::tr("source list")))
            return fail(ExitInput, why);
        if (!qp::parseSourceList(bytes, &photos, &why))
            return fail(ExitInput, QStringLiteral("%1: %2").arg(qp::displayPath(request.sourceList), why));
        inputs << request.sourceList;
    } else {
        inputs << request.photos;
    }
    // Refuse an output nobody could write, or one that is an input, before
    // spending a minute on the stitch.
    {
        QString why;
        // The sidecar target is checked only when the output check passed, so why holds the reason
        // from whichever check failed.
        if (!qp::checkOutputTarget(request.output, inputs, &why) ||
            (request.saveVignetting &&
             !(why = qp::writeTargetProblem(qp::vignettingSidecarPath(request.calibration), inputs)).isEmpty()))
            return fail(ExitOutput, why);
    }
    if (request.gyro) {
        // Said before the work, in words: the panorama will not stand level.
        QString problem;
        // Only photos given directly are checked early. With --sources this check is skipped. A
        // photo without an orientation record only triggers a warning; the stitch goes on.
        const QString first = request.sourceList.isEmpty() ? request.photos.value(0) : QString();
        if (!first.isEmpty() && qp::regularFileProblem(first).isEmpty() && !qp::readOrientation(first, &problem).found)
            StatusLine::instance().print(Words::tr("quadpano: warning: the panorama will not be levelled: %1").arg(problem));
    }

    ProgressDisplay progress(!request.quiet);
    QVector<StepTime> steps;
    QElapsedTimer total;
    QElapsedTimer step;
    total.start();
    step.start();
    // The bar is drawn once at once, before the ticker starts and before any step reports.
    progress.redraw();
    // The bar's clock keeps running while a step works.
    Ticker ticker(!request.quiet && StatusLine::instance().onTerminal(), [&progress] { progress.redraw(); });
    int exitCode = ExitOk;
    QString problem;
    qp::ExposureEstimate found;
    // Records the exit code and the reason. It returns void, so `return refuse(...)` leaves the
    // inner lambda.
    const auto refuse = [&](int code, const QString& why) {
        exitCode = code;
        problem = why;
    };
    // Runs at once. Every way out of it passes through ticker.stop and progress.finish below, and
    // the TableWriter's thread has been joined by the time they run.
    [&] {
        // A source list can name more or fewer than four photos, and that is refused here.
        if (photos.size() != 4)
            return refuse(ExitInput, Words::tr("Source image file error") + QStringLiteral(": ") +
                                         Words::tr("%1 source paths given, 4 needed").arg(photos.size()));
        std::array<LensParameters, 4> lenses;
        std::array<CalibrationSize, 4> sizes;
        QString why;
        // readRig returns a nonzero exit code on failure, so the if both tests and keeps it.
        if (const int code = readRig(request.calibration, &lenses, &sizes, &why))
            return refuse(code, why);
        // Checked again now that the photos from a source list are known.
        if (!qp::checkOutputTarget(request.output, QStringList(photos) << request.calibration, &why))
            return refuse(ExitOutput, Words::tr("Output file error") + QStringLiteral(": ") + why);
        qp::StitchOptions options = stitchOptionsFor(request, exposure);
        // Must come before the Stitcher is built, because it sets the table paths in options.
        TableWriter tables(options, cacheUsable);
        std::array<std::filesystem::path, 4> paths;
        for (int i = 0; i < 4; ++i)
            paths[size_t(i)] = qp::toPath(photos.at(i));
        qp::ShotPhotos shot = qp::decodeShot(paths);
        if (!shot.ok())
            return refuse(ExitInput, qp::fromUtf8(shot.message));
        // The stitch's buffers are fixed by the panorama size; refused before
        // the work when the machine cannot give that much.
        const qint64 needed = qp::stitchMemoryBytes(options.arithmetic == qp::Arithmetic::Classic);
        const qint64 available = qp::availableMemoryBytes();
        if (available >= 0 && available < needed) {
            return refuse(ExitStitch, Words::tr("Not enough memory") + QStringLiteral(": ") +
                                          Words::tr("the stitch needs about %1 MiB, this machine "
                                                    "(or the process's limit) leaves %2 MiB")
                                              .arg(needed >> 20)
                                              .arg(available >> 20));
        }
        qp::Stitcher stitcher(lenses, sizes, options);
        qp::StitchControl control;
        control.tablesReady = tables.flag();
        control.progress = [&](const qp::StitchProgress& p) {
            // restart returns the time since the previous report. The first step's time therefore
            // also covers reading the calibration, decoding the photos and the checks after
            // step.start().
            steps.append(StepTime{p.percent, step.restart()});
            progress.stepEnded(p.percent);
        };
        const qp::StitchResult result =
            stitcher.stitch(std::move(shot.photos), qp::toPath(request.output), paths[0], control);
        // The exposure estimate is kept even when the stitch fails, so --timings can still show
        // it.
        found = result.exposure;
        if (!result.ok()) {
            const int code = exitCodeFor(result.status);
            refuse(code, (code == ExitOutput ? Words::tr("Output file could not be written") : Words::tr("Stitching failed")) +
                             QStringLiteral(": ") + qp::fromUtf8(result.message));
        }
    }();
    // The ticker is stopped first, so no redraw can bring the bar back after finish has cleared
    // it.
    ticker.stop();
    progress.finish();

    // Timings are printed even after a failure, before the failure line.
    if (request.timings) {
        printTimings(steps, total.elapsed());
        if (found.samples > 0) {
            for (int k = 0; k < 4; ++k) {
                const qp::LensExposure& e = found.lens[k];
                // The labels show that gain is indexed blue, green, red, so it is printed in
                // reverse. A vignetting.at(1.0) of 0.82 shows as "18.0 % darker".
                printLine(stdout, Words::tr("lens %1 exposure: gains %2 %3 %4 (red, green, blue), %5 % darker at the rim")
                                      .arg(k)
                                      .arg(e.gain[2], 0, 'f', 3)
                                      .arg(e.gain[1], 0, 'f', 3)
                                      .arg(e.gain[0], 0, 'f', 3)
                                      .arg(100.0 * (1.0 - e.vignetting.at(1.0)), 0, 'f', 1));
            }
            printLine(stdout, Words::tr("exposure matched on %1 block pairs: median difference %2 % before, %3 % after")
                                  .arg(found.samples)
                                  .arg(100.0 * found.medianBefore, 0, 'f', 2)
                                  .arg(100.0 * found.medianAfter, 0, 'f', 2));
        }
    }
    // A stitch that reports success but leaves no file still ends with ExitOutput.
    if (exitCode == ExitOk && !QFileInfo::exists(request.output)) {
        exitCode = ExitOutput;
        problem = Words::tr("%1 is missing after the stitch").arg(request.output);
    }
    if (exitCode != ExitOk)
        return fail(exitCode, problem);
    if (!request.quiet) {
        // The size is read back from the written file.
        const QSize size = imageFileSize(request.output);
        printLine(stdout, Words::tr("wrote %1 (%2 x %3)").arg(request.output).arg(size.width()).arg(size.height()));
    }
    // The sidecar is saved only after a successful stitch. Without an estimate, with vignetting
    // off, or without the sharp arithmetic, the command ends with ExitOutput even though the
    // panorama was written.
    if (request.saveVignetting) {
        const QString sidecar = qp::vignettingSidecarPath(request.calibration);
        const bool sharp = qp::resamplingChoice(request.resampling).arithmetic == qp::Arithmetic::Sharp;
        if (found.samples == 0 || !request.vignetting || !sharp) {
            return fail(ExitOutput, Words::tr("no fall-off was estimated for %1 (it needs the sharp stitch and enough "
                                              "overlap)").arg(sidecar));
        }
        // Copies each lens's fall-off into the array that writeVignettingFile takes.
        qp::Vignetting lenses[4];
        for (int k = 0; k < 4; ++k)
            lenses[k] = found.lens[k].vignetting;
        QString why;
        if (!qp::writeVignettingFile(sidecar, lenses, &why))
            return fail(ExitOutput, why);
        if (!request.quiet)
            printLine(stdout, Words::tr("wrote %1").arg(sidecar));
    }
    return ExitOk;
}

} // namespace qpcli
