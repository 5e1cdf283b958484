#pragma once

#include "blend/Exposure.h"
#include "geometry/Resample.h"
#include "pipeline/Stitcher.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace qpcli {

// One stitch as the command line asks for it.
struct StitchRequest {
    QString calibration;
    QString sourceList;   // a source information file, or
    QStringList photos;   // the four photo paths
    QString output = QStringLiteral("pano.jpg");
    bool gyro = false;
    float saturation = 0.0f;
    // Our hosts stitch sharp; --resample nearest gives the classic arithmetic.
    qp::Resampling resampling = qp::Resampling::Cubic;
    bool seamFlow = true; // --no-flow: overlaps not aligned by optical flow
    bool seamSearch = true;  // --no-seam-search: straight band seams
    bool exposure = true;    // --no-exposure: no gains between the lenses
    bool vignetting = true;  // --no-vignetting: no fall-off correction
    bool saveVignetting = false; // --save-vignetting: keep the estimated fall-off beside the calibration
    QString nadirPatch;   // --nadir-patch IMAGE or #RRGGBB; empty: none
    double nadirSize = qp::kDefaultNadirSizeDegrees; // --nadir-size DEG, the disc's angular diameter
    qp::NadirPatch nadir; // the patch read by readNadirPatch
    // The panorama file: --quality N (-1: the default), --size WxH (0 x 0:
    // the full 8000 x 4000) and --depth 8|16 (16 for a TIFF only).
    int quality = -1;
    int outputWidth = 0;
    int outputHeight = 0;
    int depth = 8;
    bool timings = false; // print each step's wall time and the peak memory
    bool quiet = false;   // no progress display
};

// How reading one command-line option went.
enum class OptionRead {
    Taken,   // it was one of ours (its value, if any, consumed)
    Unknown, // not one of ours
    Bad,     // ours, but its value is missing or wrong (the reason in `why`)
};

// When args[*i] is the option `name` ("--name VALUE" or "--name=VALUE"):
// Taken with the value in `value` and *i on the last argument used, Bad when
// the value is missing or empty; Unknown otherwise.
OptionRead takeOptionValue(const QStringList& args, int* i, const QString& name, QString* value, QString* why);

// The options every stitch takes, shared by `stitch` and `batch`: --calib,
// -o/--output, --gyro, --saturation, --resample, --nadir-patch, --nadir-size, --no-flow, --no-seam-search,
// --no-exposure, --no-vignetting, --quality, --size, --depth, --timings,
// --quiet. Reads args[*i] into `request`.
OptionRead readStitchOption(const QStringList& args, int* i, StitchRequest* request, QString* why);

// Why the request's quality, size and depth cannot be honoured for the file
// `output` (the library's words), empty when they can: checked before any work.
QString outputOptionsProblem(const StitchRequest& request, const QString& output);

// The panorama's size as the request asks for it (the full 8000 x 4000 by default).
QSize requestedPanoramaSize(const StitchRequest& request);

// The exposure options a request asks for. A camera's fall-off kept beside
// its calibration (the sidecar) is used as it is, unless the request
// estimates a new one; `sidecarUsed` then names it. False with the reason
// when that sidecar cannot be read.
bool exposureFor(const StitchRequest& request, qp::ExposureOptions* exposure, QString* sidecarUsed, QString* why);

// Reads the request's nadir patch into request->nadir (nothing when none
// is asked for), before any work. False with the reason in words.
bool readNadirPatch(StitchRequest* request, QString* why);

// The core's options for a request.
qp::StitchOptions stitchOptionsFor(const StitchRequest& request, const qp::ExposureOptions& exposure);

// What the stitch does after each progress value it reports ("aligning seams").
QString stepAfter(int percent);

// The words for an exit code's kind of failure ("input refused").
QString categoryOf(int exitCode);

// The core's exit code for a stitch that ended so.
int exitCodeFor(qp::StitchStatus status);

// Reads the request's inputs and stitches them with the core on this thread.
// Returns the command's exit code and prints one line naming the problem
// when it is not 0.
int stitchOnCore(const StitchRequest& request);

} // namespace qpcli
