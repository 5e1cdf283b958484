#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

// Refining a rig calibration from the photos: matching points between the
// overlapping lenses, seen through the current calibration, and a bundle
// adjustment of the lenses' angles, fields of view and centres. Plain C++:
// no Qt, nothing printed, no files.
namespace qp {

using RigLenses = std::array<LensParameters, 4>;

// One matched point: the same scene point in the photos of lens `a` and lens
// `b` of shot `shot`, in pixel-index coordinates (pixel k's centre at k).
struct Correspondence {
    int shot = 0;
    int a = 0, b = 0;
    cv::Point2d pa, pb;
};

// Where a pair of lenses overlaps: the band seam between neighbours or a
// polar cap (every pair, opposite lenses included).
enum class OverlapKind { Band, Top, Bottom };

struct OverlapCount {
    int a = 0, b = 0;
    OverlapKind kind = OverlapKind::Band;
    int candidates = 0; // descriptor matches near where the calibration predicts the partner
    int matches = 0;    // kept after the outlier rejection
};

// The overlaps whose count is below this are reported as having too little
// texture; they add what they have.
constexpr int kFewMatches = 25;

// Finds the correspondences of one shot. `photos` are the four photos as
// 8-bit grey or BGR, all of one size; `lenses` the calibration with its crop
// boxes already fitted to that size. Each overlap is rendered from both lenses
// into a small shared rectilinear view through the calibration, features are
// matched there only near the predicted partner, outliers are rejected by a
// fundamental-matrix RANSAC, and the kept points are mapped back to photo
// pixels. Appends to `out` and to `counts`.
// A first round through a rough calibration wants a wide gate; a second
// through the first round's solution a narrow one and finer views.
struct MatchOptions {
    double viewScale = 0.6;   // view pixels per photo pixel near the rims
    double gateDegrees = 3.0; // how far from the predicted partner a match may lie
};

QUADPANO_EXPORT void findCorrespondences(const std::array<cv::Mat, 4>& photos, const RigLenses& lenses, int shot,
                                         std::vector<Correspondence>& out, std::vector<OverlapCount>& counts,
                                         const MatchOptions& options = MatchOptions());

struct RefineOptions {
    bool freeFov = true;
    bool freeShift = true;
    bool freeRadial = false; // measured unstable with the other terms free
    bool parallax = true;    // lens centres out along their axes, points at a finite distance
    bool checkHalves = true; // solve the two halves of the matches too (the stability check)
    int minMatchesPerLens = 40;
    int minMatches = 150;
};

// Reprojection error in panorama pixels (8000 across 360 degrees).
struct ErrorStats {
    double median = 0.0;
    double p95 = 0.0;
    int count = 0;
};

enum class RefineVerdict {
    Better,       // refined and better: worth writing
    TooFewMatches,
    NotBetter,    // the solution is worse than (or no better than) the input
    Unstable,     // the solver did not converge, or halves of the matches disagree
};

struct RefineResult {
    RefineVerdict verdict = RefineVerdict::TooFewMatches;
    std::string reason; // empty when Better; else one sentence (English)
    RigLenses lenses{}; // the refined calibration (the input unless Better)
    RigLenses solved{}; // the solution whatever the verdict (the input when too few matches)
    ErrorStats before, after;
    int matchesPerLens[4] = {0, 0, 0, 0};
    // Largest change of a lens's angles (degrees), centre (photo pixels) and
    // field of view (degrees), and the largest disagreement between solutions
    // on the two halves of the matches (same units).
    double maxAngleChange = 0.0, maxCentreChange = 0.0, maxFovChange = 0.0;
    double halfAngleSpread = 0.0, halfCentreSpread = 0.0;
};

// Bundle adjustment of the calibration (Ceres, Cauchy loss) from pooled
// correspondences. The gauge is the input's: the lenses' rotation corrections
// sum to zero, so the rig as a whole is not turned. Radial terms are kept
// unless freed. `start` (optional) is where the solver starts, such as an
// earlier round's solution; the gauge and the "before" error stay the input's.
QUADPANO_EXPORT RefineResult refineCalibration(const RigLenses& lenses, const std::vector<Correspondence>& matches,
                                               const RefineOptions& options = RefineOptions(),
                                               const RigLenses* start = nullptr);

// Photo position (pixel-index coordinates) of a unit direction in the rig
// frame for one lens; false when the lens does not see it.
QUADPANO_EXPORT bool projectDirection(const LensParameters& lens, const cv::Vec3d& dir, cv::Point2d& pixel);
// Unit direction in the rig frame of a photo position; false outside the circle.
QUADPANO_EXPORT bool unprojectPixel(const LensParameters& lens, const cv::Point2d& pixel, cv::Vec3d& dir);

// The rotation of one lens (rig direction -> lens frame, +y the optical axis)
// and back to yaw, pitch and roll (degrees, the calibration's convention).
QUADPANO_EXPORT cv::Matx33d lensRotation(double yaw, double pitch, double roll);
QUADPANO_EXPORT void lensAngles(const cv::Matx33d& m, double& yaw, double& pitch, double& roll);

} // namespace qp
