#pragma once

#include "geometry/Resample.h"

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
    bool timings = false; // print each step's wall time and the peak memory
    bool quiet = false;   // no progress display
};

// Drives a CPUTabWidget the way a host application does and waits for the
// job's end. Returns the command's exit code and prints one line naming the
// problem when it is not 0.
int stitchWithWidget(const StitchRequest& request);

} // namespace qpcli
