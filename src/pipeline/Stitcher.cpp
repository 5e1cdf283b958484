#include "pipeline/Stitcher.h"

#include "blend/FillUnseen.h"
#include "blend/MiddleBlend.h"
#include "blend/Modify.h"
#include "blend/Pyramid.h"
#include "blend/PolarAlign.h"
#include "blend/SeamSearch.h"
#include "blend/Seams.h"
#include "finish/Combine.h"
#include "finish/Output.h"
#include "geometry/Expand.h"
#include "geometry/LensModel.h"
#include "geometry/ProjectionTables.h"
#include "geometry/SphereConversion.h"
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
#include <thread>

namespace qp {

namespace {

// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(Stitcher)
};

const char* const kFile = "Stitcher";

constexpr size_t kPanoPixels = size_t(kPanoWidth) * kPanoHeight;
constexpr size_t kPanoBytes = kPanoPixels * 4;                 // 8000 x 4000 x 4
constexpr size_t kBandRowBytes = size_t(kPanoWidth) * 3;       // a row of the band
constexpr size_t kTableFloats = size_t(kTableWidth) * kTableHeight * 2;
constexpr int kMiddleRow = kPanoHeight / 2;

// The sharp stitch's polar caps. The band is taken whole but for its first
// and last kSharpFadeRows rows, where it fades into the caps, so the caps
// reach kSharpCapRows rows from each pole. The discs keep the full disc's
// scale (2000 pixels from pole to equator) but are cut to the square round
// those caps, with a margin that keeps the blend pyramids' border out of
// sight: half the full disc's pixels, and nothing resampled twice where the
// band alone is shown.
constexpr int kSharpFadeRows = 128;
constexpr int kSharpCapRows = (kPanoHeight - kBandHeight) / 2 + kSharpFadeRows;
constexpr int kSharpDiscSize = 2 * (kSharpCapRows + 96);
static_assert(kSharpDiscSize <= kDiscSize, "the cut discs fit in the full ones");

// The sharp stitch's seam flow runs on this many columns round each straight
// seam: the seam search's reach (320) on either side, and the fade.
constexpr int kSharpFlowTaper = 192;
constexpr int kSharpFlowColumns = 2 * (SeamSearchOptions().reach + kSharpFlowTaper);
constexpr int kStripes = 32; // row stripes of the per-lens passes, for load balance

// Ends the stitch from anywhere inside it with a status and words.
struct StitchAbort {
    StitchStatus status;
    QString message;
};

// A stage buffer: one owner, allocated on first use and kept for the next
// step or job that needs as much. No huge-page advice: on the virtual
// machines we run on, a huge page's first touch zeroes memory the host has
// not backed yet, which cost more system time (4.2 s against 1.5 s a
// stitch) than the fewer faults saved.
class Buffer {
public:
    unsigned char* get(size_t bytes)
    {
        if (capacity < bytes) {
            memory.reset();
            capacity = 0;
            memory.reset(new unsigned char[bytes]);
            capacity = bytes;
        }
        return memory.get();
    }
    unsigned char* data() const { return memory.get(); }
    void release()
    {
        memory.reset();
        capacity = 0;
    }

private:
    std::unique_ptr<unsigned char[]> memory;
    size_t capacity = 0;
};

// Photos as the expand step reads them: 8-bit BGRA with alpha 255, so that
// the expanded alpha tells what each lens saw.
cv::Mat normalisedPhoto(const cv::Mat& photo)
{
    cv::Mat out;
    if (photo.type() == CV_8UC3) {
        cv::cvtColor(photo, out, cv::COLOR_BGR2BGRA);
        return out;
    }
    if (photo.type() == CV_8UC1) {
        cv::cvtColor(photo, out, cv::COLOR_GRAY2BGRA);
        return out;
    }
    if (photo.type() != CV_8UC4)
        return cv::Mat();
    bool opaque = true;
    for (int y = 0; y < photo.rows && opaque; ++y) {
        const unsigned char* p = photo.ptr<unsigned char>(y);
        for (int x = 0; x < photo.cols; ++x)
            opaque &= p[4 * x + 3] == 255;
    }
    if (opaque)
        return photo;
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
    return "unknown";
}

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
    return step >= 0 && step < kStitchSteps ? kStitchStepTable[step].name : "";
}

std::string stitchStepWords(int step, bool running)
{
    if (step < 0 || step >= kStitchSteps)
        return std::string();
    const StitchStep& s = kStitchStepTable[step];
    return QCoreApplication::translate("Stitcher", running ? s.running : s.ended).toStdString();
}

int stitchStepRunningAt(int percent)
{
    int step = 0;
    while (step < kStitchSteps && percent >= kStitchStepTable[step].percent)
        ++step;
    return step;
}

int stitchStepEndingAt(int percent)
{
    for (int step = 0; step < kStitchSteps; ++step)
        if (kStitchStepTable[step].percent == percent)
            return step;
    return -1;
}

struct Stitcher::State {
    std::array<LensParameters, 4> calibrated{};
    std::array<CalibrationSize, 4> sizes{};
    StitchOptions options;

    // Lens tables of the last photo size and arithmetic: they depend on
    // nothing else, so the next shot of the same camera reuses them.
    Buffer tables[4];
    int tablesWidth = 0;
    int tablesHeight = 0;
    bool tablesCentred = false;

    // Stage buffers, reused from step to step and from job to job.
    Buffer expanded[4];
    Buffer spare; // the fifth big image: the first disc image, later the panorama
    Buffer strips[4][4];
    Buffer band[9]; // the classic path's four band images and masks; the blended band
    Buffer discMasks[4];      // the classic discs' masks
    Buffer discOwners;        // the sharp discs' owner map
    BlendScratch blendScratch; // float images of the band and disc blends

    // One job's working state.
    const StitchControl* control = nullptr;
    StitchResult result;
    std::chrono::steady_clock::time_point stepStart;
    LensParameters lenses[4];
    cv::Mat photos[4];
    bool photosOpaque = false;              // alpha known to be 255
    QString output;
    QString metadataSource;
    SeamPaths seams;

    bool cancelled() const { return control && control->cancel && control->cancel->load(); }
    void checkCancel() const
    {
        if (cancelled())
            throw StitchAbort{StitchStatus::Cancelled, Words::tr("the stitch was cancelled")};
    }
    bool sharp() const { return options.resampling != Resampling::Nearest; }
    bool exposureWanted() const
    {
        return sharp() && (options.exposure.gains || options.exposure.vignetting || options.exposure.fixedVignetting);
    }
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

    void releasePhotos()
    {
        for (cv::Mat& photo : photos)
            photo.release();
    }
    void run();
    void computeTables();
    void expandPhotos();
    void matchExposure(const cv::Mat radial[4], const cv::Mat means[4]);
    void alignSeams();
    void searchSeams();
    SeamPaths bandPaths() const;
    // The straight seams' columns (where each lens's band region begins);
    // false when the regions do not share the circle out.
    bool straightSeamColumns(int columns[4]) const;
    void blendBand();
    void waitForTables();
    void blendDiscs();
    void discsToPanorama();
    void finish();
};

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
    const bool same = std::memcmp(lenses.data(), state->calibrated.data(), sizeof(LensParameters) * 4) == 0 &&
                      std::memcmp(sizes.data(), state->sizes.data(), sizeof(CalibrationSize) * 4) == 0;
    if (same)
        return;
    state->calibrated = lenses;
    state->sizes = sizes;
    state->tablesWidth = state->tablesHeight = 0;
}

ShotPhotos decodeShot(const std::array<std::filesystem::path, 4>& paths, const std::atomic<bool>* cancel)
{
    ShotPhotos shot;
    shot.status = StitchStatus::InputRefused;
    QString names[4];
    for (int i = 0; i < 4; ++i)
        names[i] = toQString(paths[i]);
    // Every photo is looked at first, so that one message names all that
    // are missing. Only regular files: a FIFO would block the decoder.
    QStringList problems;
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
    cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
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
    for (int i = 0; i < 4; ++i)
        if (shot.photos[i].empty() && why[i].isEmpty())
            why[i] = displayPath(names[i]);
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
    return stitch(std::move(shot.photos), output, photoPaths[0], control);
}

StitchResult Stitcher::stitch(std::array<cv::Mat, 4> photos, const std::filesystem::path& output,
                              const std::filesystem::path& metadataSource, const StitchControl& control)
{
    State& s = *state;
    s.control = &control;
    s.result = StitchResult();
    s.output = toQString(output);
    s.metadataSource = toQString(metadataSource);
    s.seams = SeamPaths();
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
        for (int i = 0; i < 4; ++i) {
            if (photos[i].empty() || photos[i].size() != photos[0].size())
                throw StitchAbort{StitchStatus::InputRefused,
                                  Words::tr("the four photos must be decoded and of one size")};
            const QString sizeProblem = photoSizeProblem(s.sizes[i], photos[0].cols, photos[0].rows);
            if (!sizeProblem.isEmpty())
                throw StitchAbort{StitchStatus::InputRefused, sizeProblem};
        }
        for (int i = 0; i < 4; ++i) {
            s.photos[i] = s.photosOpaque && photos[i].type() == CV_8UC4 ? photos[i] : normalisedPhoto(photos[i]);
            if (s.photos[i].empty())
                throw StitchAbort{StitchStatus::InputRefused, Words::tr("photo %1 is not an 8-bit colour image").arg(i)};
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
    s.releasePhotos();
    s.photosOpaque = false;
    s.seams = SeamPaths();
    s.control = nullptr;
    return std::move(s.result);
}

void Stitcher::State::run()
{
    stepStart = std::chrono::steady_clock::now();
    const int width = photos[0].cols, height = photos[0].rows;
    for (int i = 0; i < 4; ++i) {
        lenses[i] = calibrated[i];
        rescaleCircleBox(lenses[i], sizes[i], width, height);
    }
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
    if (tablesWidth == width && tablesHeight == height && tablesCentred == sharp())
        return;
    tablesWidth = tablesHeight = 0;
    float* out[4];
    for (int i = 0; i < 4; ++i)
        out[i] = reinterpret_cast<float*>(tables[i].get(kTableFloats * sizeof(float)));
    const float invWidth = inverseSize(width), invHeight = inverseSize(height);
    const bool centred = sharp();
    const LensParameters* lens = lenses;
    cv::parallel_for_(cv::Range(0, 4 * kStripes), [&](const cv::Range& range) {
        for (int n = range.start; n < range.end; ++n) {
            const int i = n / kStripes, stripe = n % kStripes;
            const int r0 = kTableHeight * stripe / kStripes, r1 = kTableHeight * (stripe + 1) / kStripes;
            const LensAngles angles = deriveLensAngles(lens[i]);
            if (centred)
                fillCentredLensTable(lens[i], angles, out[i], r0, r1);
            else
                fillLensTable(lens[i], angles, invWidth, invHeight, out[i], r0, r1);
        }
    });
    tablesWidth = width;
    tablesHeight = height;
    tablesCentred = centred;
}

void Stitcher::State::expandPhotos()
{
    unsigned char* out[4];
    for (int i = 0; i < 4; ++i)
        out[i] = expanded[i].get(kPanoBytes);
    PhotoCoverage coverage[4];
    for (int i = 0; i < 4; ++i)
        coverage[i] = photoCoverage(lenses[i], photos[i].cols, photos[i].rows);
    const bool centred = sharp();
    const Resampling kind = options.resampling;
    cv::parallel_for_(cv::Range(0, 4 * kStripes), [&](const cv::Range& range) {
        for (int n = range.start; n < range.end; ++n) {
            const int i = n / kStripes, stripe = n % kStripes;
            const int r0 = kPanoHeight * stripe / kStripes, r1 = kPanoHeight * (stripe + 1) / kStripes;
            const float* table = reinterpret_cast<const float*>(tables[i].data());
            if (centred)
                expandPhotoSharpRows(table, photos[i], coverage[i], kind, out[i], nullptr, r0, r1);
            else
                expandPhotoRows(table, photos[i].data, photos[i].cols, photos[i].rows, int(photos[i].step), out[i],
                                nullptr, r0, r1);
        }
    });
    // The photos are not read again.
    releasePhotos();

    // A lens that covers nothing (a calibration that points it nowhere)
    // would leave its part of the panorama black: the job fails instead.
    for (int i = 0; i < 4; ++i) {
        // Alpha is 255 where the lens saw; a real lens shows one within its
        // first rows, so the scan ends early.
        const unsigned char* alpha = out[i] + 3;
        bool seen = false;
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
    if (exposureWanted()) {
        // What the exposure estimate needs, taken here; it is applied at the
        // start of the next step, before the seam flow compares the strips.
        cv::Mat radial[4], means[4];
        for (int i = 0; i < 4; ++i) {
            radial[i] = radialGrid(reinterpret_cast<const float*>(tables[i].data()), lenses[i]);
            means[i] = blockMeans(out[i]);
        }
        matchExposure(radial, means);
    }
}

void Stitcher::State::matchExposure(const cv::Mat radial[4], const cv::Mat means[4])
{
    result.exposure = estimateExposure(means, radial, options.exposure);
    for (int k = 0; k < 4; ++k) {
        const LensExposure& e = result.exposure.lens[k];
        QP_LOG_INFO(kFile, "Stitcher::matchExposure",
                    "lens %d: gains %.4f %.4f %.4f (blue, green, red), fall-off k1 %.4f k2 %.4f k3 %.4f", k,
                    e.gain[0], e.gain[1], e.gain[2], e.vignetting.k1, e.vignetting.k2, e.vignetting.k3);
        applyExposure(expanded[k].data(), radial[k], e);
    }
}

void Stitcher::State::alignSeams()
{
    const size_t rowBytes = size_t(kPanoWidth) * 4;
    CoverageRun runs[4];
    for (int k = 0; k < 4; ++k)
        runs[k] = scanCoverage(expanded[k].data() + size_t(kMiddleRow) * rowBytes + 3, kPanoWidth);
    OverlapGeometry geometry[4] = {};
    QString why;
    if (!computeOverlaps(runs, geometry, &why, kPanoWidth)) {
        QP_LOG_ERROR(kFile, "Stitcher::alignSeams", "no coverage found: %s", qPrintable(why));
        throw StitchAbort{StitchStatus::StitchFailed, Words::tr("the lenses' coverage was not found: %1").arg(why)};
    }
    if (!options.seamFlow)
        return;
    int taper = 0;
    if (sharp()) {
        // Alignment matters where the seams can run, at most the seam
        // search's reach from the straight seams; the rest of each overlap
        // is left as the lenses saw it, the flow fading out towards it.
        // Lenses out of order round the circle have no straight seams to
        // narrow round: their whole overlaps are aligned.
        int columns[4];
        if (straightSeamColumns(columns)) {
            narrowOverlaps(geometry, columns, kSharpFlowColumns);
            taper = kSharpFlowTaper;
        }
    }
    // Every overlap is cut before any is written back: neighbouring
    // overlaps share columns of the lens between them.
    unsigned char* buffers[4][4] = {};
    for (int i = 0; i < 4; ++i) {
        const size_t bytes = size_t(std::max(geometry[i].seamWidth, 0)) * kPanoHeight * 3;
        if (bytes == 0)
            continue;
        for (int n = 0; n < 4; ++n)
            buffers[i][n] = strips[i][n].get(bytes);
        cutOverlap(expanded[i].data(), expanded[(i + 3) % 4].data(), kPanoWidth, kPanoHeight, geometry[i],
                   buffers[i][2], buffers[i][3]);
    }
    // Two overlaps at a time, each on one core: the flow's own passes share
    // the cores less well than whole overlaps do.
    const Resampling kind = options.resampling;
    const bool damp = options.seamSearch; // the searched seam goes round what the flow cannot match
    const std::atomic<bool>* cancel = control ? control->cancel : nullptr;
    cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            if (geometry[i].seamWidth <= 0 || (cancel && cancel->load()))
                continue;
            alignCutOverlap(expanded[i].data(), expanded[(i + 3) % 4].data(), kPanoWidth, kPanoHeight, geometry[i],
                            buffers[i][0], buffers[i][1], buffers[i][2], buffers[i][3], kind, damp, taper);
        }
    });
    // Later steps need the room more than the next job needs these.
    for (auto& overlap : strips)
        for (Buffer& buffer : overlap)
            buffer.release();
    checkCancel();
}

void Stitcher::State::searchSeams()
{
    // On the aligned, exposure-matched overlaps; before the unseen pixels
    // are filled, while alpha still says what each lens saw.
    seams = SeamPaths();
    int columns[4];
    if (!straightSeamColumns(columns))
        return; // lenses out of order round the circle: the straight regions as they are
    const unsigned char* const images[4] = {expanded[0].data(), expanded[1].data(), expanded[2].data(),
                                            expanded[3].data()};
    seams = qp::searchSeams(images, columns);
}

void Stitcher::State::waitForTables()
{
    if (sharp() || !control || !control->tablesReady)
        return;
    // The classic arithmetic reads the table files another thread is still
    // writing.
    int waited = 0;
    while (!control->tablesReady->load()) {
        checkCancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (++waited % 50 == 0)
            QP_LOG_INFO(kFile, "Stitcher::waitForTables", "wait.");
    }
}

SeamPaths Stitcher::State::bandPaths() const
{
    // The searched seams, else the straight ones of the band regions; none
    // for lenses out of order round the circle.
    if (!seams.empty())
        return seams;
    int columns[4];
    return straightSeamColumns(columns) ? straightSeams(columns) : SeamPaths();
}

bool Stitcher::State::straightSeamColumns(int columns[4]) const
{
    float positions[4];
    BandRegion regions[4];
    bandSeamPositions(lenses, positions);
    bandRegions(positions, regions);
    for (int k = 0; k < 4; ++k)
        columns[k] = regions[k].start;
    return bandRegionsPartition(regions);
}

void Stitcher::State::blendBand()
{
    if (sharp()) {
        if (options.seamSearch)
            searchSeams();
        unsigned char* const images[4] = {expanded[0].data(), expanded[1].data(), expanded[2].data(),
                                          expanded[3].data()};
        fillUnseenFromNeighbours(images, kPanoWidth, kPanoHeight);
    }
    waitForTables();
    const size_t bandBytes = size_t(kBandHeight) * kBandRowBytes;
    unsigned char* blended = band[8].get(bandBytes);
    const SeamPaths paths = sharp() ? bandPaths() : SeamPaths();
    if (!paths.empty()) {
        // Straight from the expanded rows and the seams: no band copies,
        // no byte masks.
        const int firstRow = bandFirstRow(kBandHeight);
        const size_t rowBytes = size_t(kPanoWidth) * 4;
        blendFour(
            [&](int k, cv::Mat& out) {
                bgraToFloat(expanded[k].data() + size_t(firstRow) * rowBytes, kPanoWidth, kBandHeight, rowBytes, out);
            },
            [&](int k, cv::Mat& out) { fillBandWeights(paths, firstRow, kBandHeight, k, out); }, kPanoWidth,
            kBandHeight, blended, kBandRowBytes, blendScratch);
        return;
    }
    unsigned char* images[4];
    unsigned char* masks[4];
    for (int i = 0; i < 4; ++i) {
        images[i] = band[i].get(bandBytes);
        masks[i] = band[4 + i].get(bandBytes);
    }
    unsigned char* const sources[4] = {expanded[0].data(), expanded[1].data(), expanded[2].data(),
                                       expanded[3].data()};
    // Here without seams: the classic path, or lenses out of order.
    middleBlend(sources, lenses, kBandHeight, images, masks, blended);
    // Only the blended band is read again; the room goes to the disc blend.
    for (int i = 0; i < 8; ++i)
        band[i].release();
}

void Stitcher::State::blendDiscs()
{
    // Lens i's discs go where lens i - 1's expanded photo was: the spare
    // buffer takes lens 0's, and lens 3's photo buffer is left over for the
    // blended discs.
    Buffer* discImages[4] = {&spare, &expanded[0], &expanded[1], &expanded[2]};
    const int size = sharp() ? kSharpDiscSize : kDiscSize;
    const size_t discBytes = size_t(size) * size * 3;
    if (sharp()) {
        spare.get(kPanoBytes);
        for (int i = 0; i < 4; ++i) {
            checkCancel();
            // Gathered into a buffer that no later lens still reads.
            planeToSphereSharp(expanded[i].data(), options.resampling, discImages[i]->data(), size);
        }
    } else {
        std::vector<std::uint16_t> table;
        try {
            table.resize(kPanoPixels * 2);
        } catch (const std::bad_alloc&) {
            throw StitchAbort{StitchStatus::StitchFailed, Words::tr("not enough memory for the sphere conversion")};
        }
        readPlaneTable(options.planeTablePath.empty() ? defaultPlaneTablePath() : toQString(options.planeTablePath),
                       table.data());
        spare.get(kPanoBytes);
        for (int i = 0; i < 4; ++i) {
            checkCancel();
            planeToSphereStacked(table.data(), expanded[i].data(), discImages[i]->data());
        }
    }
    // expanded[3] is free now; the disc images are spare, expanded[0..2].
    // The blended discs go side by side, north then south, in expanded[3].
    unsigned char* blended = expanded[3].data();
    const size_t blendedStep = size_t(size) * 6;
    const auto discImage = [&](int disc, int k, cv::Mat& out) {
        bytesToFloat(discImages[k]->data() + disc * discBytes, size, size, size_t(size) * 3, out);
    };
    // Without searched seams the sharp discs follow the band's straight
    // seams, so that the seams meet where the band fades into the caps.
    const SeamPaths paths = sharp() ? bandPaths() : SeamPaths();
    if (!paths.empty()) {
        // The caps aligned round the poles, as the seam flow aligns the band.
        if (options.seamFlow) {
            unsigned char* const stacked[4] = {discImages[0]->data(), discImages[1]->data(), discImages[2]->data(),
                                               discImages[3]->data()};
            alignPolarCaps(paths, stacked, size, options.resampling);
        }
        unsigned char* owners = discOwners.get(size_t(size) * size);
        for (int disc = 0; disc < 2; ++disc) {
            fillDiscOwners(paths, disc == 0, owners, size);
            checkCancel();
            blendFour([&](int k, cv::Mat& out) { discImage(disc, k, out); },
                      [&](int k, cv::Mat& out) { ownerWeights(owners, size, size, k, out); }, size, size,
                      blended + disc * (blendedStep / 2), blendedStep, blendScratch);
        }
    } else {
        unsigned char* masks[4];
        for (int i = 0; i < 4; ++i)
            masks[i] = discMasks[i].get(discBytes);
        fillWedgeMasks(lenses, masks, size);
        for (int disc = 0; disc < 2; ++disc) {
            checkCancel();
            const unsigned char* const images[4] = {discImages[0]->data() + disc * discBytes,
                                                    discImages[1]->data() + disc * discBytes,
                                                    discImages[2]->data() + disc * discBytes,
                                                    discImages[3]->data() + disc * discBytes};
            const unsigned char* const weights[4] = {masks[0], masks[1], masks[2], masks[3]};
            blendFourToBytes(images, weights, size, size, size_t(size) * 3, blended + disc * (blendedStep / 2),
                             blendedStep, blendScratch);
        }
    }
    // Held for the two discs only: the next steps want the room.
    blendScratch = BlendScratch();
}

void Stitcher::State::discsToPanorama()
{
    // The blended discs are in expanded[3]; the panorama goes to the spare
    // buffer, whose disc images are no longer needed.
    const unsigned char* discs = expanded[3].data();
    unsigned char* panorama = spare.get(kPanoBytes);
    if (sharp()) {
        sphereToPlaneSharp(discs, options.resampling, panorama, kSharpDiscSize, kSharpCapRows);
        // The rows between the caps are the band's alone: it writes their
        // colours; their alpha is set here.
        const size_t rowBytes = size_t(kPanoWidth) * 4;
        std::memset(panorama + size_t(kSharpCapRows) * rowBytes, 0xFF,
                    size_t(kPanoHeight - 2 * kSharpCapRows) * rowBytes);
        return;
    }
    sphereExpand(options.sphereTablePath.empty() ? defaultSphereTablePath() : toQString(options.sphereTablePath),
                 discs, panorama);
}

void Stitcher::State::finish()
{
    unsigned char* panorama = spare.data();
    // The sharp way back from the discs is already the right way round.
    if (!sharp())
        mirrorPanoramaRows(panorama, kPanoWidth, kPanoHeight);
    if (sharp())
        mergeBandRows(panorama, kPanoWidth, kPanoHeight, band[8].data(), kBandHeight, kSharpFadeRows);
    else
        mergeBandRows(panorama, kPanoWidth, kPanoHeight, band[8].data(), kBandHeight);
    // Under the rig's own nadir, where its tripod stands, before any levelling.
    applyNadirPatch(panorama, kPanoWidth, kPanoHeight, options.nadirPatch);
    checkCancel();
    FinishOptions finishing;
    finishing.outputPath = output;
    finishing.firstSourcePath = metadataSource;
    finishing.gyro = options.gyro;
    finishing.saturation = options.saturation;
    finishing.resampling = options.resampling;
    finishing.quality = options.quality;
    finishing.outputWidth = options.outputWidth;
    finishing.outputHeight = options.outputHeight;
    finishing.depth = options.depth;
    QString why;
    if (!finishPanorama(panorama, finishing, &why))
        throw StitchAbort{StitchStatus::OutputFailed, why};
}

} // namespace qp
