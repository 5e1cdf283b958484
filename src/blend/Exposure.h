#pragma once

#include "support/Export.h"
#include "support/LensParameters.h"

#include <opencv2/core.hpp>

/// @file
/// Exposure matching between the four lenses: a gain per lens and channel and
/// a radial fall-off per lens, estimated from where the lenses overlap and
/// divided out of each expanded photo before the seams are aligned and
/// blended.
namespace qp {

/// Side of the square blocks the estimate works on (panorama pixels): 8 x 8
/// blocks give a 1000 x 500 grid, fine enough for the low-frequency quantities
/// estimated here and coarse enough that the few pixels of parallax inside an
/// overlap average out.
constexpr int kExposureBlock = 8;
constexpr int kExposureGridWidth = kPanoWidth / kExposureBlock;   ///< blocks across the panorama
constexpr int kExposureGridHeight = kPanoHeight / kExposureBlock; ///< blocks down the panorama

/// Brightness at a point of the photo over that of the lens centre:
/// V(r) = 1 + k1 r^2 + k2 r^4 + k3 r^6, r the distance from the fisheye
/// circle's centre over the circle's radius.
struct Vignetting {
    double k1 = 0.0, k2 = 0.0, k3 = 0.0; ///< the coefficients of r^2, r^4 and r^6
    /// V at r^2 = rho2.
    double at(double rho2) const { return 1.0 + rho2 * (k1 + rho2 * (k2 + rho2 * k3)); }
    /// Whether V stays within (0.05, 2] from the centre to 1.2 radii: the
    /// range of any real lens, and where the correction divides.
    bool plausible() const;
};

/// One lens's exposure relative to the panorama: what it multiplied the scene
/// by, channel gains (blue, green, red) times its fall-off.
struct LensExposure {
    double gain[3] = {1.0, 1.0, 1.0}; ///< blue, green, red
    Vignetting vignetting;             ///< the lens's fall-off
};

/// What the exposure estimate solves for.
struct ExposureOptions {
    bool gains = true;       ///< estimate channel gains
    bool vignetting = true;  ///< estimate the fall-off (unless fixed below)
    bool fixedVignetting = false; ///< use `fixed` instead of estimating the fall-off
    Vignetting fixed[4];     ///< a camera's known fall-off, used as it is
};

/// The four lenses' exposures and how well they explain the overlaps.
struct ExposureEstimate {
    LensExposure lens[4]; ///< lens 0 to lens 3
    int samples = 0;           ///< block pairs the estimate used
    double medianBefore = 0.0; ///< median log difference of those pairs before
    double medianAfter = 0.0;  ///< and after the correction
};

/// r^2 of every grid block's centre in one lens's photo, from its centred lens
/// table (fillCentredLensTable): kExposureGridHeight x kExposureGridWidth,
/// CV_32F, NaN where the table holds none.
QUADPANO_EXPORT cv::Mat radialGrid(const float* centredTable, const LensParameters& params);

/// Block means of an expanded photo (8000 x 4000 x 4 bytes, alpha 255 where
/// seen): kExposureGridHeight x kExposureGridWidth, CV_8UC4; alpha is 255 only
/// where the whole block is seen.
QUADPANO_EXPORT cv::Mat blockMeans(const unsigned char* expanded);

/// Solves for the four lenses' exposures from their block means and radial
/// grids: every block seen by two lenses (neither clipped nor nearly black)
/// is an equation log I_i - log I_j = log (g_i V_i) - log (g_j V_j), solved by
/// robustly reweighted least squares with the geometric mean of the gains
/// fixed at 1. The fall-offs share a common shape and each lens may deviate
/// from it a little. What options switch off stays neutral (or fixed).
QUADPANO_EXPORT ExposureEstimate estimateExposure(const cv::Mat means[4], const cv::Mat radial[4],
                                                  const ExposureOptions& options);

/// Divides one expanded photo (8000 x 4000 x 4 bytes, in place) by its lens's
/// exposure; the factor is evaluated on the block grid and interpolated
/// bilinearly, which is exact enough for a smooth fall-off. Alpha is kept.
QUADPANO_EXPORT void applyExposure(unsigned char* expanded, const cv::Mat& radial, const LensExposure& exposure);

} // namespace qp
