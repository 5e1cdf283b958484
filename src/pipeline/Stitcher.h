#pragma once

#include "blend/Exposure.h"
#include "finish/NadirPatch.h"
#include "geometry/Resample.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <opencv2/core.hpp>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// @file
/// The stitching core: four fisheye photos in, one 8000 x 4000 panorama
/// file out, on the calling thread, without any Qt widget or event loop.
/// Hosts (the command line, the widget's job thread, batch runs) call it; a
/// driver runs the steps on one of two arithmetics, classic or sharp, whose
/// pixel work is the plain kernels of geometry/, blend/ and finish/.
namespace qp {

/// How a stitch ended.
enum class StitchStatus {
    Ok,            ///< the panorama was written
    Cancelled,     ///< the cancel flag was raised; nothing was written
    InputRefused,  ///< photos missing, undecodable, of different sizes, or the calibration unusable
    StitchFailed,  ///< a stage failed (no coverage, a lens that sees nothing, no memory, a table unreadable)
    OutputFailed,  ///< the panorama could not be written
};

/// A short English name of `status` for logs ("ok", "cancelled", ...).
QUADPANO_EXPORT const char* stitchStatusName(StitchStatus status);

/// How a stitch is done and what it writes.
struct StitchOptions {
    /// Classic (pixel corners, nearest samples, the table files) or sharp.
    /// A host reading a spelling ("nearest", "linear", "cubic") sets this
    /// and `kernel` from resamplingChoice().
    Arithmetic arithmetic = Arithmetic::Sharp;
    Kernel kernel = Kernel::Cubic; ///< the sharp arithmetic's kernel
    bool seamFlow = true;     ///< align the overlaps by optical flow
    bool seamSearch = true;   ///< seams routed where the lenses agree (sharp only)
    ExposureOptions exposure; ///< gains and fall-off between the lenses (sharp only)
    bool gyro = false;        ///< level by photo 0's orientation record
    float saturation = 0.0f;  ///< -1 .. 0.999
    NadirPatch nadirPatch;    ///< laid over the nadir at the end; none by default
    /// JPEG quality 1-100; -1: the arithmetic's own default.
    int quality = -1;
    /// The panorama's size: 0 x 0 is the full 8000 x 4000, else 2:1 from
    /// 512 x 256. The file type follows the output's suffix.
    int outputWidth = 0;
    int outputHeight = 0; ///< see outputWidth
    int depth = 8;        ///< a TIFF's bits per channel (8 or 16)
    /// The classic arithmetic's plane table file; empty: the per-user cache's.
    std::filesystem::path planeTablePath;
    /// The classic arithmetic's sphere table file; empty: the per-user cache's.
    std::filesystem::path sphereTablePath;
};

/// One step of a stitch as every host shows it: the name logs and timings
/// use, what a user reads once the step has ended and while it runs
/// (English source texts; stitchStepWords gives them in the host's
/// language), and the progress reported when it ends.
struct StitchStep {
    const char* name;    ///< "compute"
    const char* ended;   ///< "load photos + compute"
    const char* running; ///< "loading photos, computing lens tables"
    int percent;         ///< 5
};
/// The number of steps of a stitch.
constexpr int kStitchSteps = 7;
/// The steps, in order.
QUADPANO_EXPORT extern const StitchStep kStitchStepTable[kStitchSteps];
/// The name of `step`; empty for no step.
QUADPANO_EXPORT const char* stitchStepName(int step);
/// `ended` or `running` of a step, translated, in UTF-8; empty for no step.
QUADPANO_EXPORT std::string stitchStepWords(int step, bool running);
/// The step that runs while progress is at `percent` (kStitchSteps once the
/// last step has ended).
QUADPANO_EXPORT int stitchStepRunningAt(int percent);
/// The step whose end reports `percent`; -1 for none.
QUADPANO_EXPORT int stitchStepEndingAt(int percent);

/// What a stitch reports after each step.
struct StitchProgress {
    int step = 0;    ///< the step just finished, 0 .. kStitchSteps - 1
    int percent = 0; ///< kStitchStepTable[step].percent
    int stepMs = 0;  ///< its wall time
};

/// A flag one thread opens and others wait for without polling: the table
/// files' writer opens it when they are complete; a canceller wakes the
/// waiters so that they look at their cancel flag.
class QUADPANO_EXPORT StitchGate {
public:
    /// A gate closed, or open from the start.
    explicit StitchGate(bool open = false) : opened(open) {}
    StitchGate(const StitchGate&) = delete;
    StitchGate& operator=(const StitchGate&) = delete;

    /// Opens the gate and wakes every waiter.
    void open();
    /// Closes it again (a new writer is about to start).
    void close() { opened = false; }
    /// Whether it is open.
    bool isOpen() const { return opened.load(); }
    /// The flag itself, for readers that only look.
    const std::atomic<bool>* flag() const { return &opened; }
    /// Wakes the waiters without opening: call it after raising their
    /// cancel flag.
    void wake() const;
    /// Waits until the gate is open, or `*cancel` (optional) is raised and
    /// woken; true when open.
    bool waitOpen(const std::atomic<bool>* cancel) const;

private:
    std::atomic<bool> opened;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
};

/// What the caller hands a stitch besides the photos. Every member is optional.
struct StitchControl {
    /// Called on the stitching thread after each step.
    std::function<void(const StitchProgress&)> progress;
    /// Raised by any thread to end the stitch at the next check (between and
    /// inside the long steps); the result is then Cancelled and no output is
    /// written.
    const std::atomic<bool>* cancel = nullptr;
    /// The classic arithmetic waits for this gate (the table files being
    /// written by another thread) before it reads them; null: no wait. A
    /// host that raises `cancel` while the stitch may be waiting calls its
    /// wake().
    const StitchGate* tablesReady = nullptr;
};

/// How a stitch ended and what it measured.
struct StitchResult {
    StitchStatus status = StitchStatus::Ok; ///< how it ended
    std::string message;       ///< why, in words (UTF-8), when not Ok
    std::vector<int> stepMs;   ///< wall time of each finished step
    ExposureEstimate exposure; ///< what the exposure matching found (neutral otherwise)
    /// Whether the panorama was written.
    bool ok() const { return status == StitchStatus::Ok; }
};

/// The four photos of one shot, decoded the one way every host decodes them:
/// regular files only, their header size within the pixel limit, no missing
/// data, 8-bit BGRA with alpha 255, all of one size. Each mat owns its pixels,
/// so a stitch handed them moved frees each as soon as it is expanded.
struct ShotPhotos {
    std::array<cv::Mat, 4> photos;          ///< the decoded photos, empty when not Ok
    StitchStatus status = StitchStatus::Ok; ///< InputRefused or Cancelled otherwise
    std::string message;                    ///< why, in words (UTF-8), when not Ok
    /// Whether all four were decoded.
    bool ok() const { return status == StitchStatus::Ok; }
};
/// Decodes the four photos of a shot, two at a time; `cancel` (optional)
/// ends the decoding early.
QUADPANO_EXPORT ShotPhotos decodeShot(const std::array<std::filesystem::path, 4>& paths,
                                      const std::atomic<bool>* cancel = nullptr);

/// One calibrated rig. Construct once, stitch as many shots as needed: what
/// depends only on the calibration and the photo size (the lens tables) is
/// computed by the first stitch and reused by the next ones, and so are the
/// large stage buffers. Not for use by two threads at once.
class QUADPANO_EXPORT Stitcher {
public:
    /// `sizes` are the photo sizes the lenses were calibrated on; the circle
    /// boxes follow each shot's photo size.
    Stitcher(const std::array<LensParameters, 4>& lenses, const std::array<CalibrationSize, 4>& sizes,
             StitchOptions options = StitchOptions());
    ~Stitcher();
    Stitcher(const Stitcher&) = delete;
    Stitcher& operator=(const Stitcher&) = delete;

    /// The options the next stitch uses.
    const StitchOptions& options() const;
    /// Replaces the options for the next stitches.
    void setOptions(const StitchOptions& options);
    /// Another camera (or the same one recalibrated): its lens tables are
    /// computed again by the next stitch; nothing changes when the records
    /// are the same.
    void setCalibration(const std::array<LensParameters, 4>& lenses, const std::array<CalibrationSize, 4>& sizes);

    /// Decodes the four photos (regular files, size limits, no truncation)
    /// and stitches them to `output` (type by suffix). Photo 0 gives the
    /// orientation record and the EXIF fields.
    StitchResult stitch(const std::array<std::filesystem::path, 4>& photoPaths, const std::filesystem::path& output,
                        const StitchControl& control = StitchControl());
    /// Stitches decoded photos: 8-bit BGR or BGRA (alpha ignored), all of one
    /// size. They are released as soon as the stitch no longer needs them, so
    /// pass them moved in to free their memory early. `metadataSource` is the
    /// file photo 0 came from (orientation record, EXIF), or empty.
    StitchResult stitch(std::array<cv::Mat, 4> photos, const std::filesystem::path& output,
                        const std::filesystem::path& metadataSource, const StitchControl& control = StitchControl());

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace qp
