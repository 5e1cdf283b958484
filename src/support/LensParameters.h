#pragma once

#include <cstdint>

/// @file
/// One lens's calibration record and the pipeline's fixed sizes.

namespace qp {

/// One lens's calibration record: nine floats then four int32, 52 bytes.
struct LensParameters {
    float yaw = 0.0f;       ///< degrees, about the vertical axis
    float roll = 0.0f;      ///< degrees, about the optical axis
    float pitch = 0.0f;     ///< degrees, about the horizontal axis (used negated)
    float fov = 0.0f;       ///< degrees, field of view of the fisheye circle
    float radialA = 0.0f;   ///< coefficient of t^4
    float radialB = 0.0f;   ///< coefficient of t^3
    float radialC = 0.0f;   ///< coefficient of t^2
    float shiftX = 0.0f;    ///< source pixels
    float shiftY = 0.0f;    ///< source pixels, downwards
    std::int32_t cropLeft = 0;   ///< crop box of the fisheye circle, calibration photo pixels
    std::int32_t cropRight = 0;
    std::int32_t cropTop = 0;
    std::int32_t cropBottom = 0;
};
static_assert(sizeof(LensParameters) == 52, "LensParameters is a 52-byte record");

/// Size of the photo a lens was calibrated on; only used to rescale the crop box.
struct CalibrationSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

/// Fixed geometry of the pipeline.
constexpr int kPanoWidth = 8000;   ///< panorama width in pixels
constexpr int kPanoHeight = 4000;  ///< panorama height in pixels
constexpr int kTableWidth = 4000;
constexpr int kTableHeight = 2000;
constexpr int kBandHeight = 1600;
constexpr int kDiscSize = 4000;
constexpr long long kTableFileBytes = 128000000LL;
} // namespace qp

// The widget's hosts have always named these without a namespace.
using qp::CalibrationSize;
using qp::LensParameters;
