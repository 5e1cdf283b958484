#pragma once

#include "../blend/Exposure.h"
#include "../support/Export.h"
#include "../support/LensParameters.h"

#include <opencv2/core.hpp>
#include <array>
#include <filesystem>
#include <string>

/// @file
/// A rig's files in plain C++: the calibration (the 388-byte file, JSON,
/// Hugin projects), the source list, the fall-off sidecar and the photos.
/// Paths are std::filesystem::path; every text is UTF-8.

namespace qp {

/// One camera's calibration: the four lens records and the photo sizes they
/// were calibrated on.
struct RigCalibration {
    std::array<LensParameters, 4> lenses{};
    std::array<CalibrationSize, 4> sizes{};
};

/// How a read or write ended: ok() when `error` is empty; otherwise `error`
/// says why in one sentence. `warning` may be set on success.
struct FileResult {
    std::string error;
    std::string warning;
    bool ok() const { return error.empty(); }
};

/// Reads a calibration file (big-endian: a lens count, then per lens nine
/// floats, four crop values and the calibration size; 388 bytes). Every lens
/// is checked; trailing bytes are ignored with a warning.
QUADPANO_EXPORT FileResult loadCalibration(const std::filesystem::path& file, RigCalibration& out);
/// Writes a calibration file (replaced atomically).
QUADPANO_EXPORT FileResult saveCalibration(const std::filesystem::path& file, const RigCalibration& rig);

/// The calibration as JSON for people: {"lenses": [{"yaw": ..., ...}, ...]}.
QUADPANO_EXPORT std::string calibrationToJson(const RigCalibration& rig);
/// Reads that JSON (four lenses, every field) and checks every lens.
QUADPANO_EXPORT FileResult calibrationFromJson(const std::string& json, RigCalibration& out);

/// The calibration as a Hugin project (four circular fisheye images named
/// lens0.jpg .. lens3.jpg), converted exactly; empty with `error` set when a
/// lens cannot be expressed.
QUADPANO_EXPORT std::string calibrationToPto(const RigCalibration& rig, std::string* error = nullptr);
/// Reads the four image lines of a Hugin project.
QUADPANO_EXPORT FileResult calibrationFromPto(const std::string& project, RigCalibration& out);

/// Reads a source list: exactly four photo paths separated by ';' (UTF-8,
/// else GBK). Relative paths are returned as written.
QUADPANO_EXPORT FileResult readSourceList(const std::filesystem::path& file,
                                          std::array<std::filesystem::path, 4>& photos);

/// The fall-off sidecar beside a calibration file ("rig.pts" -> "rig.vignetting.json").
QUADPANO_EXPORT std::filesystem::path fallOffSidecar(const std::filesystem::path& calibrationFile);
/// Reads a fall-off sidecar into the four lenses' fall-off.
QUADPANO_EXPORT FileResult readFallOff(const std::filesystem::path& file, std::array<Vignetting, 4>& out);

/// Decodes a photo (a regular file, within the pixel limits, not truncated)
/// to 8-bit BGRA (alpha 255), ready for Stitcher::stitch.
QUADPANO_EXPORT FileResult decodePhoto(const std::filesystem::path& file, cv::Mat& bgra);

} // namespace qp
