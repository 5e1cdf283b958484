/*
 * Turns four fisheye photos into one written panorama. It checks the output target and options,
 * decodes or normalises the photos, then runs seven steps in the fixed order of the step table on
 * the arithmetic the options pick, timing each step and reporting progress as it ends. Stitcher
 * keeps a private State across calls, so the lens tables, keyed on photo size and arithmetic, are
 * reused by later shots. Every failure is thrown as StitchAbort or a standard exception and turned
 * into one status and message in the mat-taking stitch. StitchGate lets a stitch wait for another
 * thread's table files, and it is woken by open() or by a cancel followed by wake().
 */
#include "pipeline/Stitcher.h"

#include "blend/Modify.h"
#include "blend/Seams.h"
#include "finish/Output.h"
#include "geometry/LensModel.h"
#include "pipeline/ClassicPath.h"
#include "pipeline/SharpPath.h"
#include "support/HLog.h"
#include "support/PhotoFile.h"
#include "support/Platform.h"
#include "support/PathText.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

namespace qp {

namespace {

// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(Stitcher)
};

// Tag passed to every log line of this file.
const char* const kFile = "Stitcher";

// Floats in one lens table: two per cell of a kTableWidth x kTableHeight grid.
constexpr size_t kTableFloats = size_t(kTableWidth) * kTableHeight * 2;
// The panorama's middle row, which alignSeams scans for each lens's coverage; integer division
// rounds down for an odd height.
constexpr int kMiddleRow = kPanoHeight / 2;

// Photos as the expand step reads them: 8-bit BGRA with alpha 255, so that
// the expanded alpha tells what each lens saw.
cv::Mat normalisedPhoto(const cv::Mat& photo)
{
    // BGR and grey photos are converted to BGRA, which sets alpha to 255; a BGRA photo keeps its
    // colours and only its alpha is forced to 255.
    cv::Mat out;
    if (photo.type() == CV_8UC3) {
        cv::cvtColor(photo, out, cv::COLOR_BGR2BGRA);
        return out;
    }
    if (photo.type() == CV_8UC1) {
        cv::cvtColor(photo, out, cv::COLOR_GRAY2BGRA);
        return out;
    }
    // Any other type, such as 16-bit, float or two-channel, gives an empty mat, which stitch turns
    // into InputRefused.
    if (photo.type() != CV_8UC4)
        return cv::Mat();
    // Scans every alpha byte and stops after the first row that holds one below 255.
    bool opaque = true;
    for (int y = 0; y < photo.rows && opaque; ++y) {
        const unsigned char* p = photo.ptr<unsigned char>(y);
        for (int x = 0; x < photo.cols; ++x)
            opaque &= p[4 * x + 3] == 255;
    }
    // An opaque photo is returned as the same cv::Mat header, sharing its pixels, so no copy is
    // made.
    if (opaque)
        return photo;
    // Cloned so the caller's pixels stay unchanged; fromTo {0, 3} copies the single all-255 plane
    // into channel 3 of out.
    out = photo.clone();
    cv::Mat alpha(out.size(), CV_8U, cv::Scalar(255));
    const int fromTo[] = {0, 3};
    cv::mixChannels(&alpha, 1, &out, 1, fromTo, 1);
    return out;
}

} // namespace

const char* stitchStatusName(StitchStatus status)
{
    switch (status) {
    case StitchStatus::Ok:
        return "ok";
    case StitchStatus::Cancelled:
        return "cancelled";
    case StitchStatus::InputRefused:
        return "input refused";
    case StitchStatus::StitchFailed:
        return "stitch failed";
    case StitchStatus::OutputFailed:
        return "output failed";
    }
    // Reached only by a value outside the named enumerators, such as a cast integer.
    return "unknown";
}

// Entries are in the order run() calls the steps, and finishStep indexes this table by how many
// steps have ended, so the two must stay in step. Percents rise strictly, which the lookups below
// rely on. QT_TRANSLATE_NOOP marks the texts for the catalogue under the context "Stitcher" but
// keeps them in English.
const StitchStep kStitchStepTable[kStitchSteps] = {
    {"compute", QT_TRANSLATE_NOOP("Stitcher", "load photos + compute"),
     QT_TRANSLATE_NOOP("Stitcher", "loading photos, computing lens tables"), 5},
    {"expand", QT_TRANSLATE_NOOP("Stitcher", "expand"), QT_TRANSLATE_NOOP("Stitcher", "expanding photos"), 10},
    {"modify", QT_TRANSLATE_NOOP("Stitcher", "modify"), QT_TRANSLATE_NOOP("Stitcher", "aligning seams"), 30},
    {"middle blend", QT_TRANSLATE_NOOP("Stitcher", "middle blend"),
     QT_TRANSLATE_NOOP("Stitcher", "blending the equator band"), 40},
    {"sphere blend", QT_TRANSLATE_NOOP("Stitcher", "sphere blend"),
     QT_TRANSLATE_NOOP("Stitcher", "blending the hemispheres"), 85},
    {"sphere expand", QT_TRANSLATE_NOOP("Stitcher", "sphere expand"),
     QT_TRANSLATE_NOOP("Stitcher", "expanding the sphere"), 95},
    {"combine", QT_TRANSLATE_NOOP("Stitcher", "combine"), QT_TRANSLATE_NOOP("Stitcher", "combining and saving"), 100},
};

const char* stitchStepName(int step)
{
    // An out-of-range step gives an empty string rather than null, so the result is always safe to
    // pass to %s.
    return step >= 0 && step < kStitchSteps ? kStitchStepTable[step].name : "";
}

std::string stitchStepWords(int step, bool running)
{
    if (step < 0 || step >= kStitchSteps)
        return std::string();
    const StitchStep& s = kStitchStepTable[step];
    return QCoreApplication::translate("Stitcher", running ? s.running : s.ended).toStdString();
}

// Counts the steps whose end percent has already been reached. For example, 30 passes 5, 10 and
// 30, stops at 40 and gives 3 ("middle blend"). Below 5 it gives 0, and at 100 or more it gives
// kStitchSteps.
int stitchStepRunningAt(int percent)
{
    int step = 0;
    while (step < kStitchSteps && percent >= kStitchStepTable[step].percent)
        ++step;
    return step;
}

// Only an exact match counts: 30 gives 2 ("modify"), and 31 gives -1.
int stitchStepEndingAt(int percent)
{
    for (int step = 0; step < kStitchSteps; ++step)
        if (kStitchStepTable[step].percent == percent)
            return step;
    return -1;
}

void StitchGate::open()
{
    {
        // Set under the mutex so that a waiter cannot read false and then sleep past the notify
        // below; the notify comes after the lock is let go.
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
    }
    changed.notify_all();
}

void StitchGate::wake() const
{
    // Taken and let go, so that a waiter between its check and its sleep
    // cannot miss the cancel raised before this call.
    { std::lock_guard<std::mutex> lock(mutex); }
    changed.notify_all();
}

// The predicate is checked before the first sleep and after each wake, so an open gate returns at
// once and spurious wakes do no harm. A cancel alone returns false unless the gate opened
// meanwhile, and a cancel raised without wake() is seen only at the next notify.
bool StitchGate::waitOpen(const std::atomic<bool>* cancel) const
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return opened.load() || (cancel && cancel->load()); });
    return opened.load();
}

// The members the paths read and write that are not declared here (photos, lenses, result,
// control, options, buffers, output) are used through StitchStage.
struct Stitcher::State : StitchStage {
    std::array<LensParameters, 4> calibrated{};
    std::array<CalibrationSize, 4> sizes{};

    // The two arithmetics; a job runs on the one its options choose.
    ClassicPath classicPath;
    SharpPath sharpPath;
    // Only a default; run() sets it again from the options on each job.
    StitchPath* path = &sharpPath;

    // The lens tables are of this photo size and path: they depend on
    // nothing else, so the next shot of the same camera reuses them.
    int tablesWidth = 0;
    int tablesHeight = 0;
    // Compared by address, so a change of arithmetic refills the tables even at the same photo
    // size; a tablesWidth of 0 marks them stale.
    const StitchPath* tablesPath = nullptr;

    std::chrono::steady_clock::time_point stepStart;
    // Set only by the path-taking stitch and cleared after each stitch, so a caller handing in
    // mats always has their alpha checked.
    bool photosOpaque = false; // alpha known to be 255

    StitchPath& pathFor(const StitchOptions& o)
    {
        if (o.arithmetic == Arithmetic::Classic)
            return classicPath;
        return sharpPath;
    }
    // The step number is the count of timings already recorded, so each step must call this
    // exactly once, in table order. The clock restarts before the log and the progress callback,
    // so their time is counted in the next step.
    void finishStep()
    {
        const auto now = std::chrono::steady_clock::now();
        const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now - stepStart).count());
        const int step = int(result.stepMs.size());
        result.stepMs.push_back(ms);
        stepStart = now;
        QP_LOG_INFO(kFile, "Stitcher::stitch", "%s step cost %d ms", stitchStepName(step), ms);
        if (control && control->progress && step < kStitchSteps)
            control->progress(StitchProgress{step, kStitchStepTable[step].percent, ms});
    }

    // release drops this mat's reference only; the pixels are freed once no other mat shares them.
    void releasePhotos()
    {
        for (cv::Mat& photo : photos)
            photo.release();
    }
    void run();
    void computeTables();
    void expandPhotos();
    void alignSeams();
    void blendBand();
    void blendDiscs();
    void discsToPanorama();
    void finish();
};


// The tables start stale (tablesWidth 0), so the first stitch computes them.
Stitcher::Stitcher(const std::array<LensParameters, 4>& lenses, const std::array<CalibrationSize, 4>& sizes,
                   StitchOptions options)
    : state(new State)
{
    state->calibrated = lenses;
    state->sizes = sizes;
    state->options = std::move(options);
}

Stitcher::~Stitcher() = default;

const StitchOptions& Stitcher::options() const
{
    return state->options;
}

void Stitcher::setOptions(const StitchOptions& options)
{
    state->options = options;
}

void Stitcher::setCalibration(const std::array<LensParameters, 4>& lenses, const std::array<CalibrationSize, 4>& sizes)
{
    // Byte-for-byte comparison: any differing byte counts as a new calibration and only costs a
    // recompute.
    const bool same = std::memcmp(lenses.data(), state->calibrated.data(), sizeof(LensParameters) * 4) == 0 &&
                      std::memcmp(sizes.data(), state->sizes.data(), sizeof(CalibrationSize) * 4) == 0;
    if (same)
        return;
    state->calibrated = lenses;
    state->sizes = sizes;
    // A zero width marks the tables stale, so the next computeTables refills them.
    state->tablesWidth = state->tablesHeight = 0;
}

ShotPhotos decodeShot(const std::array<std::filesystem::path, 4>& paths, const std::atomic<bool>* cancel)
{
    ShotPhotos shot;
    // Starts as a refusal, so every early return below reports InputRefused unless it sets another
    // status.
    shot.status = StitchStatus::InputRefused;
    QString names[4];
    for (int i = 0; i < 4; ++i)
        names[i] = toQString(paths[i]);
    // Every photo is looked at first, so that one message names all that
    // are missing. Only regular files: a FIFO would block the decoder.
    QStringList problems;
    // Only the existence and kind of each file is checked here, before any decoding.
    for (const QString& name : names) {
        const QString problem = regularFileProblem(name);
        if (!problem.isEmpty())
            problems << problem;
    }
    if (!problems.isEmpty()) {
        shot.message = toUtf8(Words::tr("Image does not exist") + QStringLiteral(": ") + problems.join(QStringLiteral("; ")));
        return shot;
    }
    QString why[4];
    // Each index writes only its own photos[i] and why[i], so no lock is needed; exceptions are
    // caught inside so none leaves a worker.
    cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // A photo already being decoded runs to its end; only photos not yet started are
            // skipped.
            if (cancel && cancel->load())
                continue;
            try {
                shot.photos[i] = readPhoto(names[i], &why[i]);
            } catch (const std::bad_alloc&) {
                why[i] = Words::tr("not enough memory to decode %1").arg(displayPath(names[i]));
            } catch (const std::exception& e) {
                why[i] = Words::tr("%1 cannot be decoded: %2").arg(displayPath(names[i]), QString::fromLocal8Bit(e.what()));
            }
        }
    });
    // A photo that came back empty with no reason gets its path as the reason, so the joined
    // message still names it.
    for (int i = 0; i < 4; ++i)
        if (shot.photos[i].empty() && why[i].isEmpty())
            why[i] = displayPath(names[i]);
    // A cancel overrides any decoding errors, and every photo is dropped.
    if (cancel && cancel->load()) {
        shot.photos = {};
        shot.status = StitchStatus::Cancelled;
        shot.message = toUtf8(Words::tr("the stitch was cancelled"));
        return shot;
    }
    QStringList reasons;
    for (int i = 0; i < 4; ++i)
        if (shot.photos[i].empty())
            reasons << why[i];
    if (!reasons.isEmpty()) {
        shot.photos = {};
        shot.message = toUtf8(Words::tr("Image decoding failed") + QStringLiteral(": ") + reasons.join(QStringLiteral("; ")));
        return shot;
    }
    // Each photo is compared with photo 0, and only the first mismatch is reported.
    const cv::Size size = shot.photos[0].size();
    for (int i = 1; i < 4; ++i) {
        if (shot.photos[i].size() != size) {
            shot.message = toUtf8(Words::tr("Image sizes differ") + QStringLiteral(": ") +
                                  Words::tr("%1 is %2 x %3, %4 is %5 x %6")
                                      .arg(names[i])
                                      .arg(shot.photos[i].cols)
                                      .arg(shot.photos[i].rows)
                                      .arg(names[0])
                                      .arg(size.width)
                                      .arg(size.height));
            shot.photos = {};
            return shot;
        }
    }
    shot.status = StitchStatus::Ok;
    return shot;
}

StitchResult Stitcher::stitch(const std::array<std::filesystem::path, 4>& photoPaths,
                              const std::filesystem::path& output, const StitchControl& control)
{
    StitchResult refused;
    // An output nobody could write, or one that is an input, is refused
    // before the photos are even decoded.
    {
        QStringList inputs;
        for (const std::filesystem::path& path : photoPaths)
            inputs << toQString(path);
        QString why;
        // The inputs list lets checkOutputTarget refuse an output that is one of the photos.
        if (!checkOutputTarget(toQString(output), inputs, &why)) {
            refused.status = StitchStatus::OutputFailed;
            refused.message = toUtf8(why);
            return refused;
        }
    }
    ShotPhotos shot = decodeShot(photoPaths, control.cancel);
    if (!shot.ok()) {
        refused.status = shot.status;
        refused.message = std::move(shot.message);
        return refused;
    }
    // 32-bit RGB from the decoder: alpha is 255 already.
    state->photosOpaque = true;
    // Photo 0's path is the metadata source; the second overload then checks the target again with
    // only that path as input.
    return stitch(std::move(shot.photos), output, photoPaths[0], control);
}

StitchResult Stitcher::stitch(std::array<cv::Mat, 4> photos, const std::filesystem::path& output,
                              const std::filesystem::path& metadataSource, const StitchControl& control)
{
    State& s = *state;
    // control is held only for this call and cleared before return, since the caller owns it.
    s.control = &control;
    // Reset here, because the previous job's result was moved out.
    s.result = StitchResult();
    s.output = toQString(output);
    s.metadataSource = toQString(metadataSource);
    try {
        QString why;
        QStringList inputs;
        if (!s.metadataSource.isEmpty())
            inputs << s.metadataSource;
        if (!checkOutputTarget(s.output, inputs, &why))
            throw StitchAbort{StitchStatus::OutputFailed, why};
        const QString optionsProblem = outputOptionsProblem(s.output, s.options.quality, s.options.outputWidth,
                                                            s.options.outputHeight, s.options.depth);
        if (!optionsProblem.isEmpty())
            throw StitchAbort{StitchStatus::OutputFailed, optionsProblem};
        // Every photo must match photo 0 and fit its own lens's calibration size.
        for (int i = 0; i < 4; ++i) {
            if (photos[i].empty() || photos[i].size() != photos[0].size())
                throw StitchAbort{StitchStatus::InputRefused,
                                  Words::tr("the four photos must be decoded and of one size")};
            const QString sizeProblem = photoSizeProblem(s.sizes[i], photos[0].cols, photos[0].rows);
            if (!sizeProblem.isEmpty())
                throw StitchAbort{StitchStatus::InputRefused, sizeProblem};
        }
        for (int i = 0; i < 4; ++i) {
            // Decoded BGRA photos pass as they are; all others go through normalisedPhoto.
            s.photos[i] = s.photosOpaque && photos[i].type() == CV_8UC4 ? photos[i] : normalisedPhoto(photos[i]);
            if (s.photos[i].empty())
                throw StitchAbort{StitchStatus::InputRefused, Words::tr("photo %1 is not an 8-bit colour image").arg(i)};
            // Drops the caller's handle at once, so a moved-in photo is held only by s.photos and
            // its memory goes when that is released.
            photos[i].release();
        }
        s.run();
    } catch (const StitchAbort& abort) {
        s.result.status = abort.status;
        s.result.message = toUtf8(abort.message);
    } catch (const std::bad_alloc&) {
        s.result.status = StitchStatus::StitchFailed;
        s.result.message = toUtf8(Words::tr("not enough memory for the stitch"));
    } catch (const std::exception& e) {
        s.result.status = StitchStatus::StitchFailed;
        s.result.message = toUtf8(Words::tr("the stitch failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    if (s.result.status == StitchStatus::Cancelled)
        QP_LOG_INFO(kFile, "Stitcher::stitch", "cancelled.");
    else if (!s.result.ok())
        QP_LOG_ERROR(kFile, "Stitcher::stitch", "%s: %s", stitchStatusName(s.result.status),
                     s.result.message.c_str());
    // Runs after success and failure alike, so the next job starts with no photos held and
    // photosOpaque false.
    s.releasePhotos();
    s.photosOpaque = false;
    s.control = nullptr;
    return std::move(s.result);
}

void Stitcher::State::run()
{
    stepStart = std::chrono::steady_clock::now();
    // Picked from the current options on each job, so setOptions between jobs can switch the
    // arithmetic.
    path = &pathFor(options);
    const int width = photos[0].cols, height = photos[0].rows;
    for (int i = 0; i < 4; ++i) {
        // Rescaled from the stored calibration each time, so rescaling never builds on a previous
        // shot's size.
        lenses[i] = calibrated[i];
        rescaleCircleBox(lenses[i], sizes[i], width, height);
    }
    // A cancel check comes before every step and a finishStep after it, which gives seven timings
    // when the job succeeds.
    checkCancel();
    computeTables();
    finishStep();
    checkCancel();
    expandPhotos();
    finishStep();
    checkCancel();
    alignSeams();
    finishStep();
    checkCancel();
    blendBand();
    finishStep();
    checkCancel();
    blendDiscs();
    finishStep();
    checkCancel();
    discsToPanorama();
    finishStep();
    checkCancel();
    finish();
    finishStep();
}

void Stitcher::State::computeTables()
{
    const int width = photos[0].cols, height = photos[0].rows;
    if (tablesWidth == width && tablesHeight == height && tablesPath == path)
        return;
    // Marked stale before filling, so if filling throws, the half-filled tables are recomputed by
    // the next stitch.
    tablesWidth = tablesHeight = 0;
    for (Buffer& table : lensTables)
        table.get(kTableFloats * sizeof(float));
    // Every table is requested at full size before the path fills it.
    path->fillLensTables(*this, width, height);
    tablesWidth = width;
    tablesHeight = height;
    tablesPath = path;
}

void Stitcher::State::expandPhotos()
{
    // Four BGRA panoramas of kPanoBytes each, one per lens.
    for (Buffer& image : buffers.expanded)
        image.get(kPanoBytes);
    path->expandPhotos(*this);
    // The photos are not read again.
    releasePhotos();

    // A lens that covers nothing (a calibration that points it nowhere)
    // would leave its part of the panorama black: the job fails instead.
    for (int i = 0; i < 4; ++i) {
        // Alpha is 255 where the lens saw; a real lens shows one within its
        // first rows, so the scan ends early.
        const unsigned char* alpha = expanded(i) + 3;
        bool seen = false;
        // A stride of 4 from offset 3 reads alpha bytes only, and any non-zero value counts.
        for (size_t p = 0; p < kPanoPixels && !seen; ++p)
            seen = alpha[4 * p] != 0;
        if (!seen) {
            QP_LOG_ERROR(kFile, "Stitcher::expandPhotos", "lens %d contributes nothing.", i);
            throw StitchAbort{StitchStatus::StitchFailed,
                              Words::tr("lens %1 contributes nothing to the panorama (its calibration does not "
                                        "point it at any part of the sphere)")
                                  .arg(i)};
        }
    }
    // Runs only once every lens is known to cover something.
    path->matchLenses(*this);
}

void Stitcher::State::alignSeams()
{
    const size_t rowBytes = size_t(kPanoWidth) * 4;
    CoverageRun runs[4];
    // Each run is taken from the alpha bytes of lens k's middle row.
    for (int k = 0; k < 4; ++k)
        runs[k] = scanCoverage(expanded(k) + size_t(kMiddleRow) * rowBytes + 3, kPanoWidth);
    OverlapGeometry geometry[4] = {};
    QString why;
    // Runs even with seamFlow off, so a missing coverage fails every job.
    if (!computeOverlaps(runs, geometry, &why, kPanoWidth)) {
        QP_LOG_ERROR(kFile, "Stitcher::alignSeams", "no coverage found: %s", qPrintable(why));
        throw StitchAbort{StitchStatus::StitchFailed, Words::tr("the lenses' coverage was not found: %1").arg(why)};
    }
    if (!options.seamFlow)
        return;
    // taper comes from the path and is passed on to overlapWarp.
    const int taper = path->narrowOverlaps(*this, geometry);
    // Every overlap is cut before any is written back: neighbouring
    // overlaps share columns of the lens between them.
    StageBuffers::OverlapStrips* strips = buffers.overlaps;
    for (int i = 0; i < 4; ++i) {
        // Overlap i lies between lens i and lens (i + 3) % 4, so overlap 0 pairs lenses 0 and 3.
        // It uses 3 bytes per pixel, for example 200 columns make 200 * kPanoHeight * 3 bytes; a
        // width of 0 or less is skipped.
        const size_t bytes = size_t(std::max(geometry[i].seamWidth, 0)) * kPanoHeight * 3;
        if (bytes == 0)
            continue;
        strips[i].rightStrip.get(bytes);
        strips[i].leftStrip.get(bytes);
        cutOverlap(expanded(i), expanded((i + 3) % 4), kPanoWidth, kPanoHeight, geometry[i],
                   strips[i].rightCopy.get(bytes), strips[i].leftCopy.get(bytes));
    }
    // Two overlaps at a time, each on one core: the flow's own passes share
    // the cores less well than whole overlaps do.
    const OverlapWarp warp = path->overlapWarp(*this, taper);
    cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            // A cancel skips the overlaps not yet started, and checkCancel after the buffers are
            // freed then ends the job.
            if (geometry[i].seamWidth <= 0 || cancelled())
                continue;
            alignCutOverlap(expanded(i), expanded((i + 3) % 4), kPanoWidth, kPanoHeight, geometry[i],
                            strips[i].rightStrip.data(), strips[i].leftStrip.data(), strips[i].rightCopy.data(),
                            strips[i].leftCopy.data(), warp);
        }
    });
    // Later steps need the room more than the next job needs these.
    for (StageBuffers::OverlapStrips& overlap : buffers.overlaps)
        for (Buffer* buffer : {&overlap.rightStrip, &overlap.leftStrip, &overlap.rightCopy, &overlap.leftCopy})
            buffer->release();
    checkCancel();
}

// With no control or no gate there is nothing to wait for.
void StitchStage::waitForTables() const
{
    const StitchGate* gate = control ? control->tablesReady : nullptr;
    if (!gate)
        return;
    // The table files are written by another thread; its end and a cancel
    // both wake the wait.
    gate->waitOpen(control->cancel);
    // After a wake, a raised cancel ends the job here; otherwise the gate was opened and reading
    // goes on.
    checkCancel();
}

void Stitcher::State::blendBand()
{
    path->blendBand(*this);
}

void Stitcher::State::blendDiscs()
{
    path->blendDiscs(*this);
    // Held for the two discs only: the next steps want the room.
    buffers.blendScratch = BlendScratch();
}

void Stitcher::State::discsToPanorama()
{
    path->discsToPanorama(*this);
}

void Stitcher::State::finish()
{
    // The band is merged before the nadir patch, so the patch lies over the finished panorama.
    path->mergeBand(*this);
    unsigned char* panorama = buffers.panorama().data();
    // Under the rig's own nadir, where its tripod stands, before any levelling.
    applyNadirPatch(panorama, kPanoWidth, kPanoHeight, options.nadirPatch);
    checkCancel();
    // Only these options reach the finishing stage; a failure there is reported as OutputFailed.
    FinishOptions finishing;
    finishing.outputPath = output;
    finishing.firstSourcePath = metadataSource;
    finishing.gyro = options.gyro;
    finishing.saturation = options.saturation;
    finishing.arithmetic = options.arithmetic;
    finishing.kernel = options.kernel;
    finishing.quality = options.quality;
    finishing.outputWidth = options.outputWidth;
    finishing.outputHeight = options.outputHeight;
    finishing.depth = options.depth;
    QString why;
    if (!finishPanorama(panorama, finishing, &why))
        throw StitchAbort{StitchStatus::OutputFailed, why};
}

} // namespace qp
