#pragma once

#include "blend/Exposure.h"
#include "finish/NadirPatch.h"
#include "geometry/Resample.h"
#include "support/Export.h"
#include "support/LensParameters.h"

#include <opencv2/core.hpp>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The stitching core: four fisheye photos in, one 8000 x 4000 panorama file
// out, on the calling thread, without any Qt widget or event loop. Hosts (the
// command line, the widget's job thread, batch runs) call it; the stages are
// the plain kernels of geometry/, blend/ and finish/.
namespace qp {

// How a stitch ended.
enum class StitchStatus {
    Ok,
    Cancelled,     // the cancel flag was raised; nothing was written
    InputRefused,  // photos missing, undecodable, of different sizes, or the calibration unusable
    StitchFailed,  // a stage failed (no coverage, a lens that sees nothing, no memory, a table unreadable)
    OutputFailed,  // the panorama could not be written
};

QUADPANO_EXPORT const char* stitchStatusName(StitchStatus status);

struct StitchOptions {
    // Nearest is the classic arithmetic (pixel corners, nearest samples, the
    // table files); Linear and Cubic the sharp stitch.
    Resampling resampling = Resampling::Cubic;
    bool seamFlow = true;    // align the overlaps by optical flow
    bool seamSearch = true;  // seams routed where the lenses agree (sharp only)
    ExposureOptions exposure; // gains and fall-off between the lenses (sharp only)
    bool gyro = false;        // level by photo 0's orientation record
    float saturation = 0.0f;  // -1 .. 0.999
    NadirPatch nadirPatch;    // laid over the nadir at the end; none by default
    // The panorama file: JPEG quality 1-100 (-1: the path's own default),
    // its size (0 x 0: the full 8000 x 4000, else 2:1 from 512 x 256) and a
    // TIFF's bits per channel (8 or 16); the type follows the suffix.
    int quality = -1;
    int outputWidth = 0;
    int outputHeight = 0;
    int depth = 8;
    // The classic arithmetic's table files; empty: the per-user cache's.
    std::filesystem::path planeTablePath;
    std::filesystem::path sphereTablePath;
};

// The steps of a stitch, in order, as every host shows them: the name logs
// and timings use, what a user reads once the step has ended and while it
// runs (English source texts; stitchStepWords gives them in the host's
// language), and the progress reported when it ends.
struct StitchStep {
    const char* name;    // "compute"
    const char* ended;   // "load photos + compute"
    const char* running; // "loading photos, computing lens tables"
    int percent;         // 5
};
constexpr int kStitchSteps = 7;
QUADPANO_EXPORT extern const StitchStep kStitchStepTable[kStitchSteps];
QUADPANO_EXPORT const char* stitchStepName(int step);
// `ended` or `running` of a step, translated, in UTF-8; empty for no step.
QUADPANO_EXPORT std::string stitchStepWords(int step, bool running);
// The step that runs while progress is at `percent` (kStitchSteps once the
// last step has ended), and the one whose end reports it (-1 for none).
QUADPANO_EXPORT int stitchStepRunningAt(int percent);
QUADPANO_EXPORT int stitchStepEndingAt(int percent);

struct StitchProgress {
    int step = 0;    // the step just finished, 0 .. kStitchSteps - 1
    int percent = 0; // kStitchStepTable[step].percent
    int stepMs = 0;  // its wall time
};

// What the caller hands a stitch besides the photos. Every member is optional.
struct StitchControl {
    // Called on the stitching thread after each step.
    std::function<void(const StitchProgress&)> progress;
    // Raised by any thread to end the stitch at the next check (between and
    // inside the long steps); the result is then Cancelled and no output is
    // written.
    const std::atomic<bool>* cancel = nullptr;
    // The classic arithmetic waits for this flag (the table files being
    // written by another thread) before it reads them; null: no wait.
    const std::atomic<bool>* tablesReady = nullptr;
};

struct StitchResult {
    StitchStatus status = StitchStatus::Ok;
    std::string message;     // why, in words (UTF-8), when not Ok
    std::vector<int> stepMs; // wall time of each finished step
    ExposureEstimate exposure; // what the exposure matching found (neutral otherwise)
    bool ok() const { return status == StitchStatus::Ok; }
};

// The four photos of one shot, decoded the one way every host decodes them:
// regular files only, their header size within the pixel limit, no missing
// data, 8-bit BGRA with alpha 255, all of one size. Each mat owns its pixels,
// so a stitch handed them moved frees each as soon as it is expanded.
struct ShotPhotos {
    std::array<cv::Mat, 4> photos;
    StitchStatus status = StitchStatus::Ok; // InputRefused or Cancelled otherwise
    std::string message;                     // why, in words (UTF-8), when not Ok
    bool ok() const { return status == StitchStatus::Ok; }
};
// Decoded two at a time; `cancel` (optional) ends the decoding early.
QUADPANO_EXPORT ShotPhotos decodeShot(const std::array<std::filesystem::path, 4>& paths,
                                      const std::atomic<bool>* cancel = nullptr);

// One calibrated rig. Construct once, stitch as many shots as needed: what
// depends only on the calibration and the photo size (the lens tables) is
// computed by the first stitch and reused by the next ones, and so are the
// large stage buffers. Not for use by two threads at once.
class QUADPANO_EXPORT Stitcher {
public:
    // `sizes` are the photo sizes the lenses were calibrated on; the circle
    // boxes follow each shot's photo size.
    Stitcher(const std::array<LensParameters, 4>& lenses, const std::array<CalibrationSize, 4>& sizes,
             StitchOptions options = StitchOptions());
    ~Stitcher();
    Stitcher(const Stitcher&) = delete;
    Stitcher& operator=(const Stitcher&) = delete;

    const StitchOptions& options() const;
    void setOptions(const StitchOptions& options);
    // Another camera (or the same one recalibrated): its lens tables are
    // computed again by the next stitch; nothing changes when the records
    // are the same.
    void setCalibration(const std::array<LensParameters, 4>& lenses, const std::array<CalibrationSize, 4>& sizes);

    // Decodes the four photos (regular files, size limits, no truncation) and
    // stitches them to `output` (type by suffix). Photo 0 gives the
    // orientation record and the EXIF fields.
    StitchResult stitch(const std::array<std::filesystem::path, 4>& photoPaths, const std::filesystem::path& output,
                        const StitchControl& control = StitchControl());
    // Stitches decoded photos: 8-bit BGR or BGRA (alpha ignored), all of one
    // size. They are released as soon as the stitch no longer needs them, so
    // pass them moved in to free their memory early. `metadataSource` is the
    // file photo 0 came from (orientation record, EXIF), or empty.
    StitchResult stitch(std::array<cv::Mat, 4> photos, const std::filesystem::path& output,
                        const std::filesystem::path& metadataSource, const StitchControl& control = StitchControl());

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace qp
