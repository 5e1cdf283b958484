// quadpano batch: many shots of one camera through one stitcher; resumable,
// failures isolated, and shardable over independent workers.
#include "BatchPlan.h"
#include "Commands.h"
#include "Names.h"
#include "StitchHost.h"
#include "Terminal.h"

#include "finish/Output.h"
#include "pipeline/Stitcher.h"
#include "support/PathText.h"
#include "support/HLog.h"
#include "support/SafeFile.h"
#include "io/CalibrationFile.h"
#include "io/VignettingFile.h"

#include <QDateTime>
#include <QHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qpcli {
namespace {

QString batchHelp()
{
    return Words::tr(
        "usage: quadpano batch --calib FILE INPUT -o OUTDIR [options]\n"
        "\n"
        "Stitches many shots taken with one calibration, in one process: the lens tables\n"
        "and buffers are set up once, and the next shot's photos are decoded while the\n"
        "current one stitches.\n"
        "\n"
        "INPUT is either\n"
        "  a folder of shot folders: each sub-folder holds one shot's four photos (lens\n"
        "  order = sorted file names) or a sources.txt naming them, and is written to\n"
        "  OUTDIR/<sub-folder>.jpg (.tif with --depth 16); or\n"
        "  a manifest: one JSON object per line,\n"
        "    {\"photos\": [\"lens0.jpg\", \"lens1.jpg\", \"lens2.jpg\", \"lens3.jpg\"], \"output\": \"shot1.jpg\"}\n"
        "  (relative photo paths from the manifest's folder; the output a plain file name,\n"
        "  a JPEG or a TIFF as it ends: .jpg, .tif).\n"
        "\n"
        "A shot whose panorama is already in OUTDIR is skipped, so a batch that was\n"
        "interrupted is finished by running it again. A shot that fails (a missing or\n"
        "broken photo) is reported and the batch goes on. OUTDIR/batch-report.json\n"
        "(batch-report-K-of-N.json with --shard) says what happened to each shot.\n"
        "Progress and warnings go to standard error.\n"
        "\n"
        "  --calib FILE        the camera's calibration file (388 bytes)\n"
        "  -o, --output DIR    the folder for the panoramas and the report (created)\n"
        "  --force             stitch again shots whose panorama already exists\n"
        "  --shard K/N         only shot i with i mod N = K (K from 0 to N-1): N workers\n"
        "                      given 0/N ... N-1/N cover the batch exactly once\n"
        "  --list              print this worker's shots (index, done|todo|bad, output)\n"
        "                      and stop\n"
        "  --gyro, --saturation X, --resample KIND, --no-flow, --no-seam-search,\n"
        "  --no-exposure, --no-vignetting, --quality N, --size WxH, --depth 8|16\n"
        "                      as for 'quadpano stitch', for every shot\n"
        "  --timings           print the time per shot and the peak memory\n"
        "  --quiet             no progress display and no warnings; failures and errors\n"
        "                      only (the log file keeps the warnings)\n"
        "  -h, --help          this text\n"
        "\n"
        "exit status: 0 every shot written or skipped, 2 usage, 3 input refused (or a\n"
        "shot's photos), 4 a stitch failed, 5 output not written; with several kinds of\n"
        "failed shots the highest.\n");
}

int usageError(const QString& why)
{
    printLine(stderr, Words::tr("quadpano batch: %1 (see 'quadpano batch --help')").arg(why));
    return ExitUsage;
}

int refuse(int exitCode, const QString& why)
{
    printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(exitCode), why));
    return exitCode;
}

double peakMemoryMiB()
{
    struct rusage usage {};
    // ru_maxrss is in kilobytes on Linux.
    return getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<double>(usage.ru_maxrss) / 1024.0 : 0.0;
}

// One shot's photos, decoded on the read-ahead thread; nothing escapes it.
qp::ShotPhotos decodeShot(const QStringList& paths)
{
    try {
        std::array<std::filesystem::path, 4> files;
        for (int k = 0; k < 4; ++k)
            files[size_t(k)] = qp::toPath(paths.at(k));
        return qp::decodeShot(files);
    } catch (...) {
        qp::ShotPhotos shot;
        shot.status = qp::StitchStatus::InputRefused;
        shot.message = qp::toUtf8(Words::tr("the photos could not be decoded"));
        return shot;
    }
}

// The next shot's photos are decoded once the current stitch has blended the
// hemispheres: its peak memory is behind it then (decoded earlier, the photos
// add to that peak), and the two steps left still cover most of the decoding.
constexpr int kReadAheadAfterStep = 4;
static_assert(kReadAheadAfterStep < qp::kStitchSteps, "a step the stitch reports");

enum class ShotState { Pending, Written, Skipped, Failed };

// The report's words, the same in every language.
const char* stateKey(ShotState state)
{
    switch (state) {
    case ShotState::Written: return "written";
    case ShotState::Skipped: return "skipped";
    case ShotState::Failed: return "failed";
    default: return "pending";
    }
}

struct ShotOutcome {
    ShotState state = ShotState::Pending;
    int exitCode = ExitOk;
    QString reason;
    qint64 ms = 0;
};

// Shots done, the current shot's step and the time left, on standard error:
// a bar redrawn in place on a terminal (moving within the shot's steps);
// otherwise, and above the bar, one line per shot.
class BatchProgress {
public:
    BatchProgress(bool enabled, int shots, int toStitch)
        : enabled(enabled), shots(shots), toStitch(toStitch),
          ticker(enabled && StatusLine::instance().onTerminal(), [this] { redraw(); })
    {
    }
    ~BatchProgress() { finish(); }

    void shotStarted(const QString& name)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = name;
            clock.restart();
            running = true;
        }
        redraw();
    }
    void step(int value)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            clock.stepEnded(value);
        }
        redraw();
    }
    // `stitched`: the shot took a stitch (or a decode), so it counts for the time left.
    void shotEnded(const QString& line, bool stitched, qint64 ms)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            running = false;
            if (stitched) {
                ++attempted;
                stitchMs += ms;
            }
        }
        if (enabled) {
            // The ended shot's bar goes with it; the next shot draws its own.
            StatusLine::instance().clear();
            StatusLine::instance().print(QStringLiteral("[%1/%2] %3").arg(done).arg(shots).arg(line));
        }
    }
    void finish()
    {
        ticker.stop();
        StatusLine::instance().clear();
    }

private:
    void redraw()
    {
        if (!enabled || !StatusLine::instance().onTerminal())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (!running)
            return;
        const int width = 24;
        const double shotPart = clock.percent() / 100.0;
        const double fraction = (done + shotPart) / qMax(1, shots);
        const int filled = qBound(0, int(fraction * width), width);
        QString eta = QStringLiteral("--:--");
        if (attempted > 0) {
            const double mean = double(stitchMs) / attempted;
            eta = clockText(qint64(qMax(0.0, (toStitch - attempted - shotPart) * mean)));
        } else if (clock.remainingMs() >= 0) {
            // The first shot: its own pace, times the shots to stitch.
            eta = clockText(clock.remainingMs() + qint64(double(clock.elapsedMs()) / qMax(0.01, shotPart)) *
                                                      qMax(0, toStitch - 1));
        }
        StatusLine::instance().show(Words::tr("[%1] %2/%3 shots  %4: %5  time left %6")
                                        .arg(QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-')))
                                        .arg(done)
                                        .arg(shots)
                                        .arg(qp::displayPath(current, 40))
                                        .arg(stepAfter(clock.reported()))
                                        .arg(eta));
    }

    const bool enabled;
    const int shots;
    const int toStitch;
    std::mutex mutex;
    int done = 0;
    int attempted = 0;
    qint64 stitchMs = 0;
    QString current;
    StitchClock clock;
    bool running = false;
    Ticker ticker; // last: it calls redraw() until it stops
};

struct BatchRequest {
    StitchRequest stitch;
    QString input;
    QString outputFolder;
    Shard shard;
    bool sharded = false;
    bool force = false;
    bool list = false;
};

// The report's path without its suffix: ".json" the report, ".journal" the
// shots settled since it was written.
QString reportStem(const BatchRequest& request)
{
    return QDir(request.outputFolder)
        .filePath(request.sharded ? QStringLiteral("batch-report-%1-of-%2").arg(request.shard.index).arg(request.shard.count)
                                  : QStringLiteral("batch-report"));
}

// The files a batch reads, by identity (device and inode), whatever their
// spelling or links: no output of the batch may be one of them.
class BatchInputs {
public:
    void add(const QString& path)
    {
        struct stat st;
        if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0)
            files.insert(key(st), path);
    }
    // The input `path` is (empty when none).
    QString inputAt(const QString& path) const
    {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return QString();
        return files.value(key(st));
    }
    bool isEmpty() const { return files.isEmpty(); }

private:
    static QString key(const struct stat& st)
    {
        return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    }
    QHash<QString, QString> files;
};

// Why `path` may not be written by the batch (empty when it may).
QString batchTargetProblem(const QString& path, const BatchInputs& inputs)
{
    const QString input = inputs.inputAt(path);
    if (!input.isEmpty())
        return Words::tr("cannot write %1: it is %2, an input of the batch; it would be overwritten")
            .arg(qp::displayPath(path), qp::displayPath(input));
    return qp::writeTargetProblem(path);
}

class BatchRun {
public:
    BatchRun(const BatchRequest& request, QList<BatchShot> mine, int batchShots, const BatchInputs& inputs)
        : request(request), mine(std::move(mine)), outcomes(size_t(this->mine.size())), batchShots(batchShots),
          inputs(inputs)
    {
        const QString stem = reportStem(request);
        reportPath = stem + QStringLiteral(".json");
        journalPath = stem + QStringLiteral(".journal");
        started = QDateTime::currentDateTime();
        clock.start();
    }
    ~BatchRun()
    {
        if (journal >= 0)
            ::close(journal);
    }

    int run(qp::Stitcher& stitcher);

private:
    QString outputPath(const BatchShot& shot) const { return QDir(request.outputFolder).filePath(shot.output); }
    void ended(int position, BatchProgress& progress, bool stitched);
    bool writeReport(bool finished, QString* why) const;
    QJsonObject reportEntry(int position) const;
    bool openJournal(QString* why);
    bool appendToJournal(int position, QString* why);
    int count(ShotState state) const
    {
        int n = 0;
        for (const ShotOutcome& o : outcomes)
            n += o.state == state;
        return n;
    }

    const BatchRequest& request;
    const QList<BatchShot> mine;
    std::vector<ShotOutcome> outcomes;
    int batchShots;
    const BatchInputs& inputs;
    QString reportPath;
    // Each shot's outcome as it comes, one JSON line appended: the report's
    // cost per shot stays constant however long the batch (the whole report
    // is written at the start and at the end only).
    QString journalPath;
    int journal = -1;
    QDateTime started;
    QElapsedTimer clock;
};

void BatchRun::ended(int position, BatchProgress& progress, bool stitched)
{
    const BatchShot& shot = mine.at(position);
    const ShotOutcome& o = outcomes[size_t(position)];
    QString line;
    switch (o.state) {
    case ShotState::Written:
        line = Words::tr("%1: written (%2 s)").arg(shot.name).arg(o.ms / 1000.0, 0, 'f', 1);
        break;
    case ShotState::Skipped:
        line = Words::tr("%1: skipped, already written").arg(shot.name);
        break;
    default:
        line = Words::tr("%1: failed: %2: %3").arg(shot.name, categoryOf(o.exitCode), o.reason);
        break;
    }
    progress.shotEnded(line, stitched, o.ms);
    // The shots settled without a stitch are in the report from the start.
    QString why;
    if (stitched && !appendToJournal(position, &why))
        StatusLine::instance().print(Words::tr("quadpano: warning: %1").arg(why));
}

QJsonObject BatchRun::reportEntry(int position) const
{
    const BatchShot& shot = mine.at(position);
    const ShotOutcome& o = outcomes[size_t(position)];
    QJsonObject entry{{"index", shot.index},
                      {"name", shot.name},
                      {"output", shot.output},
                      {"photos", QJsonArray::fromStringList(shot.photos)},
                      {"status", QLatin1String(stateKey(o.state))}};
    if (o.state == ShotState::Written || o.state == ShotState::Failed)
        entry.insert(QStringLiteral("seconds"), o.ms / 1000.0);
    if (o.state == ShotState::Failed) {
        entry.insert(QStringLiteral("exitCode"), o.exitCode);
        entry.insert(QStringLiteral("reason"), o.reason);
    }
    return entry;
}

bool BatchRun::openJournal(QString* why)
{
    // Never through a link, never anything but a regular file of ours.
    journal = ::open(QFile::encodeName(journalPath).constData(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (journal < 0) {
        *why = Words::tr("cannot write %1: %2").arg(qp::displayPath(journalPath), qp::systemReason(errno));
        return false;
    }
    return true;
}

bool BatchRun::appendToJournal(int position, QString* why)
{
    if (journal < 0)
        return true; // said when it could not be opened
    const QByteArray line = QJsonDocument(reportEntry(position)).toJson(QJsonDocument::Compact) + '\n';
    // One write of one line (O_APPEND): a kill leaves whole lines, at most
    // the last one cut, which a reader drops.
    const ssize_t n = ::write(journal, line.constData(), size_t(line.size()));
    if (n != line.size() || ::fdatasync(journal) != 0) {
        const int error = n >= 0 && n != line.size() ? ENOSPC : errno;
        *why = Words::tr("cannot write %1: %2").arg(qp::displayPath(journalPath), qp::systemReason(error));
        return false;
    }
    return true;
}

bool BatchRun::writeReport(bool finished, QString* why) const
{
    QJsonArray shots;
    for (int i = 0; i < mine.size(); ++i)
        shots.append(reportEntry(i));
    const QJsonObject counts{{"shots", mine.size()},
                             {"written", count(ShotState::Written)},
                             {"skipped", count(ShotState::Skipped)},
                             {"failed", count(ShotState::Failed)},
                             {"pending", count(ShotState::Pending)}};
    const QJsonObject report{{"format", "quadpano-batch-report-1"},
                             {"input", QFileInfo(request.input).absoluteFilePath()},
                             {"outputFolder", QFileInfo(request.outputFolder).absoluteFilePath()},
                             {"shard", QJsonObject{{"index", request.shard.index}, {"count", request.shard.count}}},
                             {"batchShots", batchShots},
                             {"force", request.force},
                             {"finished", finished},
                             {"started", started.toString(Qt::ISODate)},
                             {"seconds", clock.elapsed() / 1000.0},
                             {"counts", counts},
                             {"shots", shots}};
    QJsonObject withJournal = report;
    // Until the batch finishes, the shots settled since the start are the
    // journal's lines (one JSON object per line, as the entries here).
    if (!finished)
        withJournal.insert(QStringLiteral("journal"), QFileInfo(journalPath).fileName());
    return qp::writeFileAtomic(reportPath, QJsonDocument(withJournal).toJson(QJsonDocument::Indented), why);
}

int BatchRun::run(qp::Stitcher& stitcher)
{
    const bool quiet = request.stitch.quiet;
    // Shots that need no stitch are known first, so that the read-ahead
    // knows which shot comes next; all are reported in the batch's order.
    std::vector<int> todo;
    for (int i = 0; i < mine.size(); ++i) {
        const BatchShot& shot = mine.at(i);
        ShotOutcome& o = outcomes[size_t(i)];
        if (!shot.problem.isEmpty()) {
            o.state = ShotState::Failed;
            o.exitCode = ExitInput;
            o.reason = shot.problem;
        } else if (!request.force && panoramaComplete(outputPath(shot), requestedPanoramaSize(request.stitch))) {
            o.state = ShotState::Skipped;
        } else if (!qp::checkOutputTarget(outputPath(shot), shot.photos, &o.reason)) {
            // The core sees only photo 0's path: an output that is another
            // of the shot's photos would replace it.
            o.state = ShotState::Failed;
            o.exitCode = ExitOutput;
        } else if (!(o.reason = batchTargetProblem(outputPath(shot), inputs)).isEmpty()) {
            // Nor another shot's photo, the calibration or the manifest.
            o.state = ShotState::Failed;
            o.exitCode = ExitOutput;
        } else {
            todo.push_back(i);
        }
    }
    BatchProgress progress(!quiet, mine.size(), int(todo.size()));
    QString why;
    if (!writeReport(false, &why))
        StatusLine::instance().print(Words::tr("quadpano: warning: %1").arg(why));
    if (!openJournal(&why))
        StatusLine::instance().print(Words::tr("quadpano: warning: %1").arg(why));

    // At most one shot ahead, and not during the stitch's peak: peak memory
    // stays that of a single stitch.
    std::future<qp::ShotPhotos> ahead;
    size_t next = 0; // in todo: the shot being decoded ahead
    if (!todo.empty())
        ahead = std::async(std::launch::async, decodeShot, mine.at(todo.front()).photos);
    for (int position = 0; position < mine.size(); ++position) {
        ShotOutcome& o = outcomes[size_t(position)];
        if (o.state != ShotState::Pending) {
            ended(position, progress, false);
            continue;
        }
        const BatchShot& shot = mine.at(position);
        QElapsedTimer shotClock;
        shotClock.start();
        progress.shotStarted(shot.name);
        qp::ShotPhotos current = ahead.get();
        ++next;
        const auto readAhead = [&] {
            if (next < todo.size() && !ahead.valid())
                ahead = std::async(std::launch::async, decodeShot, mine.at(todo[next]).photos);
        };
        if (!current.ok()) {
            o.state = ShotState::Failed;
            o.exitCode = ExitInput;
            o.reason = qp::fromUtf8(current.message);
        } else {
            qp::StitchControl control;
            control.progress = [&](const qp::StitchProgress& p) {
                progress.step(p.percent);
                if (p.step >= kReadAheadAfterStep)
                    readAhead();
            };
            const QString output = outputPath(shot);
            const qp::StitchResult result =
                stitcher.stitch(std::move(current.photos), qp::toPath(output), qp::toPath(shot.photos.first()), control);
            if (!result.ok()) {
                o.state = ShotState::Failed;
                o.exitCode = exitCodeFor(result.status);
                o.reason = qp::fromUtf8(result.message);
            } else if (!panoramaComplete(output, requestedPanoramaSize(request.stitch))) {
                o.state = ShotState::Failed;
                o.exitCode = ExitOutput;
                o.reason = Words::tr("%1 is missing after the stitch").arg(output);
            } else {
                o.state = ShotState::Written;
            }
        }
        readAhead(); // when the stitch ended early
        o.ms = shotClock.elapsed();
        ended(position, progress, true);
    }
    progress.finish();

    int exitCode = ExitOk;
    for (int i = 0; i < mine.size(); ++i) {
        const ShotOutcome& o = outcomes[size_t(i)];
        if (o.state != ShotState::Failed)
            continue;
        exitCode = qMax(exitCode, o.exitCode);
        printLine(stderr, QStringLiteral("quadpano: %1: %2: %3").arg(mine.at(i).name, categoryOf(o.exitCode), o.reason));
    }
    if (!writeReport(true, &why)) {
        printLine(stderr, QStringLiteral("quadpano: %1: %2").arg(categoryOf(ExitOutput), why));
        exitCode = qMax(exitCode, int(ExitOutput));
    } else if (journal >= 0) {
        // The finished report holds every line of it.
        ::close(journal);
        journal = -1;
        ::unlink(QFile::encodeName(journalPath).constData());
    }
    if (!quiet) {
        printLine(stdout, Words::tr("batch: %1 shots: %2 written, %3 skipped (already written), %4 failed in %5")
                              .arg(mine.size())
                              .arg(count(ShotState::Written))
                              .arg(count(ShotState::Skipped))
                              .arg(count(ShotState::Failed))
                              .arg(clockText(clock.elapsed())));
        printLine(stdout, Words::tr("report: %1").arg(reportPath));
    }
    if (request.stitch.timings) {
        qint64 stitchMs = 0;
        for (const ShotOutcome& o : outcomes)
            if (o.state == ShotState::Written)
                stitchMs += o.ms;
        const int written = count(ShotState::Written);
        printLine(stdout, Words::tr("%1 s per written shot, peak memory %2 MiB")
                              .arg(written ? stitchMs / 1000.0 / written : 0.0, 0, 'f', 2)
                              .arg(peakMemoryMiB(), 0, 'f', 0));
    }
    return exitCode;
}

// The calibration as the core takes it; false with the reason.
bool readLenses(const QString& path, std::array<LensParameters, 4>* lenses, std::array<CalibrationSize, 4>* sizes,
                QString* why, QString* warning)
{
    qp::CalibrationData data;
    if (qp::readCalibrationFile(path, data, why, warning) != qp::CalibrationStatus::Ok)
        return false;
    for (int k = 0; k < 4; ++k) {
        const QString problem = qp::checkLens(data.lenses.at(k), data.sizes.at(k));
        if (!problem.isEmpty()) {
            *why = Words::tr("%1: lens %2: %3").arg(qp::displayPath(path)).arg(k).arg(problem);
            return false;
        }
        (*lenses)[size_t(k)] = data.lenses.at(k);
        (*sizes)[size_t(k)] = data.sizes.at(k);
    }
    return true;
}

} // namespace

int runBatch(const QStringList& args)
{
    BatchRequest request;
    request.stitch.output.clear();
    QStringList inputs;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            inputs << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            std::fputs(qPrintable(batchHelp()), stdout);
            return finishStandardOutput(ExitOk);
        }
        if (arg == QLatin1String("--force")) {
            request.force = true;
            continue;
        }
        if (arg == QLatin1String("--list")) {
            request.list = true;
            continue;
        }
        QString why, shard;
        OptionRead read = takeOptionValue(args, &i, QStringLiteral("--shard"), &shard, &why);
        if (read == OptionRead::Taken) {
            if (!parseShard(shard, &request.shard, &why))
                return usageError(why);
            request.sharded = true;
            continue;
        }
        if (read == OptionRead::Unknown)
            read = readStitchOption(args, &i, &request.stitch, &why);
        if (read == OptionRead::Bad)
            return usageError(why);
        if (read == OptionRead::Unknown)
            return usageError(Words::tr("unknown option '%1'").arg(qp::displayPath(args.at(i), 100)));
    }
    if (request.stitch.calibration.isEmpty())
        return usageError(Words::tr("--calib FILE is required"));
    if (inputs.size() != 1)
        return usageError(inputs.isEmpty() ? Words::tr("no INPUT: give a folder of shot folders or a manifest")
                                           : Words::tr("one INPUT is needed, %1 given").arg(inputs.size()));
    if (request.stitch.output.isEmpty())
        return usageError(Words::tr("-o OUTDIR is required"));
    // The quality, size and depth alone first (a TIFF name takes any depth);
    // each shot's file type once the shots are known.
    QString optionsProblem = outputOptionsProblem(request.stitch, QStringLiteral("pano.tif"));
    if (!optionsProblem.isEmpty())
        return usageError(optionsProblem);
    request.input = inputs.first();
    request.outputFolder = request.stitch.output;

    QList<BatchShot> shots;
    QString why;
    // A folder's shots are JPEGs, or TIFFs when 16 bits are asked: the only
    // way a folder batch can keep them.
    const QString folderSuffix = request.stitch.depth == 16 ? QStringLiteral(".tif") : QStringLiteral(".jpg");
    if (!listShots(request.input, request.outputFolder, &shots, &why, folderSuffix))
        return refuse(ExitInput, why);
    if (shots.isEmpty())
        return refuse(ExitInput, Words::tr("%1 holds no shots").arg(qp::displayPath(request.input)));
    QList<BatchShot> mine;
    for (const BatchShot& shot : shots)
        if (request.shard.contains(shot.index))
            mine << shot;
    for (const BatchShot& shot : shots) {
        if (shot.problem.isEmpty() && !(optionsProblem = outputOptionsProblem(request.stitch, shot.output)).isEmpty())
            return usageError(QStringLiteral("%1: %2").arg(shot.output, optionsProblem));
    }

    // What the batch reads may not be written: no shot's output, report or
    // log may be any shot's photo, the calibration, its fall-off or the
    // manifest.
    BatchInputs batchInputs;
    batchInputs.add(request.stitch.calibration);
    batchInputs.add(qp::vignettingSidecarPath(request.stitch.calibration));
    if (!QFileInfo(request.input).isDir())
        batchInputs.add(request.input);
    for (const BatchShot& shot : shots)
        for (const QString& photo : shot.photos)
            batchInputs.add(photo);
    // The log is emptied when it starts: only once known to be none of them.
    const QString log = pendingLogFile();
    if (!log.isEmpty() && !batchInputs.inputAt(log).isEmpty())
        return refuse(ExitOutput, QStringLiteral("--log: ") + batchTargetProblem(log, batchInputs));
    openPendingLog();
    // The library's warnings above the progress, never with --quiet (the log
    // file, open by now, keeps them); failures are reported per shot.
    ConsoleLog console(!request.stitch.quiet);

    if (request.list) {
        // Machine-readable: the same words in every language.
        for (const BatchShot& shot : mine) {
            const char* state = !shot.problem.isEmpty() ? "bad"
                                : panoramaComplete(QDir(request.outputFolder).filePath(shot.output),
                                                   requestedPanoramaSize(request.stitch)) ? "done"
                                                                                                     : "todo";
            QString output = shot.output;
            for (QChar& c : output)
                if (c.category() == QChar::Other_Control)
                    c = QLatin1Char('?');
            printLine(stdout, QStringLiteral("%1\t%2\t%3").arg(shot.index).arg(QLatin1String(state), output));
        }
        return finishStandardOutput(ExitOk);
    }

    std::array<LensParameters, 4> lenses;
    std::array<CalibrationSize, 4> sizes;
    QString warning;
    if (!readLenses(request.stitch.calibration, &lenses, &sizes, &why, &warning))
        return refuse(ExitInput, why);
    if (!warning.isEmpty())
        printLine(stderr, Words::tr("quadpano: warning: %1").arg(warning));
    qp::ExposureOptions exposure;
    QString sidecarUsed;
    if (!exposureFor(request.stitch, &exposure, &sidecarUsed, &why))
        return refuse(ExitInput, why);
    if (!readNadirPatch(&request.stitch, &why))
        return refuse(ExitInput, why);
    if (!sidecarUsed.isEmpty() && !request.stitch.quiet)
        printLine(stdout, Words::tr("fall-off as fixed in %1").arg(sidecarUsed));

    if (!QDir().mkpath(request.outputFolder))
        return refuse(ExitOutput, Words::tr("cannot create the folder %1").arg(qp::displayPath(request.outputFolder)));
    const QString folderProblem = qp::folderWriteProblem(request.outputFolder);
    if (!folderProblem.isEmpty())
        return refuse(ExitOutput, folderProblem);

    {
        const QString stem = reportStem(request);
        for (const QString& report : {stem + QStringLiteral(".json"), stem + QStringLiteral(".journal")}) {
            const QString problem = batchTargetProblem(report, batchInputs);
            if (!problem.isEmpty())
                return refuse(ExitOutput, problem);
        }
    }

    qp::Stitcher stitcher(lenses, sizes, stitchOptionsFor(request.stitch, exposure));
    BatchRun batch(request, mine, shots.size(), batchInputs);
    return batch.run(stitcher);
}

} // namespace qpcli
