#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>

// The look-around view: a rectilinear (pinhole) view cut out of an
// equirectangular panorama. Plain functions over raw 4-byte pixel buffers so
// they can be tested and timed without a window.
//
// Conventions
// - Panorama column c stands for longitude (c/W - 0.5) * 360 degrees, row r for
//   latitude (0.5 - r/H) * 180 degrees (row 0 straight up, column W/2 ahead).
// - View pixel (x, y) looks along the ray through (x - w/2, h/2 - y) on an image
//   plane at focal distance (w/2) / tan(hfov/2); so pixel (w/2, h/2) looks
//   exactly along (yaw, pitch), and yaw 0 pitch 0 shows column W/2 at the
//   equator there.
// - Positive yaw turns towards larger columns (to the right in the panorama),
//   positive pitch looks up.
// - Dragging grabs the scene: the content under the mouse follows it. Dragging
//   right by N view pixels turns the view left by N * hfov / w degrees (yaw
//   decreases); dragging down by N pixels looks up by the same amount per pixel.
namespace qpgui {

constexpr double kMinFov = 20.0;   // degrees, narrowest horizontal field of view
constexpr double kMaxFov = 120.0;  // degrees, widest; beyond it rectilinear stretches badly
constexpr double kDefaultFov = 90.0;

struct ViewAngles {
    double yaw = 0.0;    // degrees, in [-180, 180)
    double pitch = 0.0;  // degrees, in [-90, 90]
    double hfov = kDefaultFov;  // degrees, horizontal field of view
};

// Wraps yaw into [-180, 180), clamps pitch to [-90, 90] and hfov to [kMinFov, kMaxFov].
ViewAngles normalised(ViewAngles angles);

// The view after the mouse moved by (dx, dy) view pixels while dragging.
ViewAngles dragView(const ViewAngles& angles, int dx, int dy, int viewWidth);

// The view after `steps` wheel notches (positive: away from the user, zooms in).
ViewAngles zoomView(const ViewAngles& angles, double steps);

// Renders the view into `view` (viewWidth x viewHeight, 4-byte pixels, any byte
// order: channels are interpolated independently). Bilinear sampling, wrapping
// across the 360-degree seam, clamped at the poles. Rows run in parallel.
// Does nothing when a size is not positive.
void renderRectilinear(const unsigned char* pano, int panoWidth, int panoHeight, std::ptrdiff_t panoStride,
                       unsigned char* view, int viewWidth, int viewHeight, std::ptrdiff_t viewStride,
                       const ViewAngles& angles);

// Averages factor x factor blocks of a 4-byte image into `dst`
// (srcWidth/factor x srcHeight/factor; remainders at the right and bottom are dropped).
void downscaleBox(const unsigned char* src, int srcWidth, int srcHeight, std::ptrdiff_t srcStride,
                  int factor, unsigned char* dst, std::ptrdiff_t dstStride);

// Qt conveniences over the kernels. `pano` may be of any format; it is converted
// to 32-bit first when needed. The result is Format_RGB32 (null for a null panorama).
QImage renderView(const QImage& pano, const QSize& size, const ViewAngles& angles);
QImage downscaled(const QImage& pano, int factor);

// The integer factor that brings a panorama of this width down to at most
// `maxWidth` columns (1 when it is small enough already).
int previewFactor(int panoWidth, int maxWidth = 2048);

} // namespace qpgui
