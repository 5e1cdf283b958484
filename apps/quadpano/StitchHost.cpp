#include "StitchHost.h"

#include "Commands.h"
#include "finish/Gyro.h"
#include "finish/Output.h"
#include "support/HLog.h"
#include "support/SafeFile.h"
#include "widget/CPUTabWidget.h"
#include "widget/NadirPatchFile.h"
#include "widget/VignettingFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>
#include <QVector>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace qpcli {
namespace {

// Name of the step a progress value closes.
QString stepEndedBy(int percent)
{
    switch (percent) {
    case 5: return Words::tr("load photos + compute");
    case 10: return Words::tr("expand");
    case 30: return Words::tr("modify");
    case 40: return Words::tr("middle blend");
    case 85: return Words::tr("sphere blend");
    case 95: return Words::tr("sphere expand");
    case 100: return Words::tr("combine");
    default: return Words::tr("up to %1%").arg(percent);
    }
}

class ProgressDisplay {
public:
    ProgressDisplay(bool enabled, bool terminal) : enabled(enabled), terminal(terminal) { clock.start(); }

    void update(int percent)
    {
        this->percent = percent;
        if (!enabled)
            return;
        if (terminal) {
            redraw();
        } else {
            printLine(stdout, Words::tr("progress: %1% (%2 done, %3 s)")
                                  .arg(percent)
                                  .arg(stepEndedBy(percent))
                                  .arg(clock.elapsed() / 1000.0, 0, 'f', 1));
        }
    }

    // Redraws the bar with the running time (terminal only).
    void redraw()
    {
        if (!enabled || !terminal)
            return;
        const int width = 30;
        const int filled = qBound(0, percent * width / 100, width);
        const qint64 seconds = clock.elapsed() / 1000;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
        const QString line = QStringLiteral("\r[%1] %2%  %3:%4  %5")
                                 .arg(bar)
                                 .arg(percent, 3)
                                 .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                 .arg(stepAfter(percent).leftJustified(40));
        std::fputs(line.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        drawn = true;
    }

    // Ends the bar's line so that later output starts on a fresh one.
    void finish()
    {
        if (drawn) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            drawn = false;
        }
    }

private:
    bool enabled;
    bool terminal;
    bool drawn = false;
    int percent = 0;
    QElapsedTimer clock;
};

struct StepTime {
    int percent;
    qint64 ms;
};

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

int exitCodeFor(CPUTabWidget::ERR_NO code)
{
    switch (code) {
    case CPUTabWidget::ERR_STITCH_FAILED: return ExitStitch;
    case CPUTabWidget::ERR_OUTPUT_FILE: return ExitOutput;
    default: return ExitInput;
    }
}

} // namespace

QString stepAfter(int percent)
{
    if (percent < 5)
        return Words::tr("loading photos, computing lens tables");
    if (percent < 10)
        return Words::tr("expanding photos");
    if (percent < 30)
        return Words::tr("aligning seams");
    if (percent < 40)
        return Words::tr("blending the equator band");
    if (percent < 85)
        return Words::tr("blending the hemispheres");
    if (percent < 95)
        return Words::tr("expanding the sphere");
    if (percent < 100)
        return Words::tr("combining and saving");
    return Words::tr("done");
}

QString categoryOf(int exitCode)
{
    switch (exitCode) {
    case ExitStitch: return Words::tr("stitch failed");
    case ExitOutput: return Words::tr("output not written");
    default: return Words::tr("input refused");
    }
}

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

OptionRead readStitchOption(const QStringList& args, int* i, StitchRequest* request, QString* why)
{
    const QString& arg = args.at(*i);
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
    for (const char* name : {"--calib", "-o", "--output", "--saturation", "--resample", "--nadir-patch", "--nadir-size"}) {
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
        } else if (option == QLatin1String("--resample")) {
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

bool readNadirPatch(StitchRequest* request, QString* why)
{
    request->nadir = qp::NadirPatch();
    request->nadir.sizeDegrees = request->nadirSize;
    return request->nadirPatch.isEmpty() || qp::readNadirPatch(request->nadirPatch, request->nadirSize, &request->nadir, why);
}

qp::StitchOptions stitchOptionsFor(const StitchRequest& request, const qp::ExposureOptions& exposure)
{
    qp::StitchOptions options;
    options.resampling = request.resampling;
    options.seamFlow = request.seamFlow;
    options.seamSearch = request.seamSearch;
    options.exposure = exposure;
    options.gyro = request.gyro;
    options.saturation = request.saturation;
    options.nadirPatch = request.nadir;
    return options;
}

int stitchWithWidget(const StitchRequest& stitchRequest)
{
    StitchRequest request = stitchRequest;
    {
        QString why;
        if (!readNadirPatch(&request, &why)) {
            printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(ExitInput), why));
            return ExitInput;
        }
    }
    // Log lines go to the console only beside the progress display: never
    // into --quiet output (they still go to the log file).
    gLog->setConsoleOutput(!request.quiet);

    // The widget's warnings would be modal boxes; here they become text.
    QStringList boxes;
    CPUTabWidget::setMessageHandler([&boxes](const QString&, const QString& text) { boxes << text; });
    struct HandlerReset {
        ~HandlerReset() { CPUTabWidget::setMessageHandler(nullptr); }
    } handlerReset;

    const bool terminal = isatty(fileno(stdout)) == 1;
    ProgressDisplay progress(!request.quiet, terminal);
    QVector<StepTime> steps;
    QElapsedTimer total;
    QElapsedTimer step;

    bool done = false;
    int exitCode = ExitOk;
    QString problem;
    QEventLoop loop;

    CPUTabWidget widget;
    QObject::connect(&widget, &CPUTabWidget::current_pos, [&](int v) {
        steps.append(StepTime{v, step.restart()});
        progress.update(v);
    });
    QObject::connect(&widget, &CPUTabWidget::success_save_image, [&] {
        done = true;
        loop.quit();
    });
    QObject::connect(&widget, &CPUTabWidget::error_inform, [&](CPUTabWidget::ERR_NO code) {
        done = true;
        exitCode = exitCodeFor(code);
        problem = widget.LastErrorMessage();
        if (problem.isEmpty())
            problem = boxes.join(QStringLiteral("; "));
        loop.quit();
    });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { progress.redraw(); });

    widget.Set_Output_File(request.output);
    widget.SetGyro(request.gyro);
    widget.Saturation(request.saturation);
    widget.SetResampling(request.resampling);
    widget.SetSeamFlow(request.seamFlow);
    qp::ExposureOptions exposure;
    {
        QString sidecarUsed, why;
        if (!exposureFor(request, &exposure, &sidecarUsed, &why)) {
            printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(ExitInput), why));
            return ExitInput;
        }
        if (!sidecarUsed.isEmpty() && !request.quiet)
            printLine(stdout, Words::tr("fall-off as fixed in %1").arg(sidecarUsed));
    }
    widget.SetExposureOptions(exposure);
    widget.SetSeamSearch(request.seamSearch);
    widget.SetNadirPatch(request.nadir);
    QStringList inputs{request.calibration};
    if (!request.sourceList.isEmpty()) {
        if (!widget.ReadSourceInfomation(request.sourceList)) {
            printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(ExitInput), widget.LastErrorMessage()));
            return ExitInput;
        }
        inputs << request.sourceList;
    } else {
        widget.SetSourceFiles(request.photos.value(0), request.photos.value(1), request.photos.value(2),
                              request.photos.value(3));
        inputs << request.photos;
    }
    // Refuse an output nobody could write, or one that is an input, before
    // spending a minute on the stitch. (The widget checks the same against
    // the photos and the calibration; the source list is known only here.)
    {
        QString why;
        if (!qp::checkOutputTarget(request.output, inputs, &why)) {
            printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(ExitOutput), why));
            return ExitOutput;
        }
    }
    if (request.gyro) {
        // Said before the work, in words: the panorama will not stand level.
        QString problem;
        const QString first = request.sourceList.isEmpty() ? request.photos.value(0) : QString();
        if (!first.isEmpty() && qp::regularFileProblem(first).isEmpty() && !qp::readOrientation(first, &problem).found)
            printLine(stderr, Words::tr("quadpano: warning: the panorama will not be levelled: %1").arg(problem));
    }

    total.start();
    step.start();
    if (terminal && !request.quiet) {
        progress.update(0);
        ticker.start(500);
    }
    widget.Read_PTS_File(request.calibration);
    if (!done)
        loop.exec();
    ticker.stop();
    progress.finish();

    if (request.timings) {
        printTimings(steps, total.elapsed());
        const qp::ExposureEstimate found = widget.LastExposure();
        if (found.samples > 0) {
            for (int k = 0; k < 4; ++k) {
                const qp::LensExposure& e = found.lens[k];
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
    if (exitCode == ExitOk && !QFileInfo::exists(request.output)) {
        exitCode = ExitOutput;
        problem = Words::tr("%1 is missing after the stitch").arg(request.output);
    }
    if (exitCode != ExitOk) {
        printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(exitCode), problem));
        return exitCode;
    }
    if (!request.quiet) {
        const QSize size = QImageReader(request.output).size();
        printLine(stdout, Words::tr("wrote %1 (%2 x %3)").arg(request.output).arg(size.width()).arg(size.height()));
    }
    if (request.saveVignetting) {
        const QString sidecar = qp::vignettingSidecarPath(request.calibration);
        const qp::ExposureEstimate found = widget.LastExposure();
        if (found.samples == 0 || !request.vignetting || request.resampling == qp::Resampling::Nearest) {
            printLine(stderr, QStringLiteral("quadpano: %1: %2")
                                  .arg(categoryOf(ExitOutput),
                                       Words::tr("no fall-off was estimated for %1 (it needs the sharp stitch and enough "
                                                 "overlap)").arg(sidecar)));
            return ExitOutput;
        }
        qp::Vignetting lenses[4];
        for (int k = 0; k < 4; ++k)
            lenses[k] = found.lens[k].vignetting;
        QString why;
        if (!qp::writeVignettingFile(sidecar, lenses, &why)) {
            printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(ExitOutput), why));
            return ExitOutput;
        }
        if (!request.quiet)
            printLine(stdout, Words::tr("wrote %1").arg(sidecar));
    }
    return ExitOk;
}

} // namespace qpcli
