/*
 * Paints a nadir patch into an equirectangular 4-byte panorama in place. Only the bottom rows the
 * disc can reach are visited, in parallel. For each row, its angle from the nadir gives a gnomonic
 * radius rho in disc radii. Each column's longitude turns that into a point of the patch image,
 * sampled bilinearly by cv::remap and blended over the existing colour with a smoothstep weight
 * across the outer feather band.
 */
#include "finish/NadirPatch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace qp {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kFeather = 0.08; // of the disc's radius
} // namespace

// NaN and infinities fail isfinite; 180 is excluded because the disc's radius would reach the
// horizon.
bool validNadirSize(double degrees) { return std::isfinite(degrees) && degrees > 0.0 && degrees < 180.0; }

bool parseNadirColour(const std::string& text, cv::Mat* image)
{
    // Exactly '#' and six hex digits: "#fff" and "ff8000" are rejected.
    const bool hex = text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!hex)
        return false;
    const auto rgb = static_cast<unsigned int>(std::stoul(text.substr(1), nullptr, 16));
    *image = cv::Mat(1, 1, CV_8UC3, cv::Scalar(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
    return true;
}

void applyNadirPatch(unsigned char* panorama, int width, int height, const NadirPatch& patch)
{
    if (patch.image.empty() || !validNadirSize(patch.sizeDegrees))
        return;
    const double radius = patch.sizeDegrees * kPi / 360.0; // angular radius
    // Capped at 89 degrees so the divisor below stays finite.
    const double tanRadius = std::tan(std::min(radius, 89.0 * kPi / 180.0));
    // Rows within the disc: latitude -90 + radius and below.
    const int firstRow = std::max(0, int(std::floor(height * (0.5 + (kPi / 2 - radius) / kPi))) - 1);
    std::vector<float> sinLon(width), cosLon(width);
    for (int c = 0; c < width; ++c) {
        // Column centres: column 0 sits just past -180 degrees, column width / 2 near 0.
        const double lon = ((c + 0.5) / width - 0.5) * 2.0 * kPi;
        sinLon[c] = float(std::sin(lon));
        cosLon[c] = float(std::cos(lon));
    }
    const cv::Mat& src = patch.image;
    const float halfW = float(src.cols) / 2.0f, halfH = float(src.rows) / 2.0f;
    cv::parallel_for_(cv::Range(firstRow, height), [&](const cv::Range& rows) {
        cv::Mat mapX(1, width, CV_32F), mapY(1, width, CV_32F), colours;
        std::vector<float> alpha(width);
        for (int r = rows.start; r < rows.end; ++r) {
            const double fromNadir = ((height - r) - 0.5) / height * kPi; // angle from the nadir
            // Rows at or above the equator never meet the disc; tan would turn infinite or
            // negative there.
            if (fromNadir >= kPi / 2)
                continue;
            // Distance from the centre of a look-down view, in disc radii.
            const float rho = float(std::tan(fromNadir) / tanRadius);
            // Beyond the disc's edge: rho 1 is exactly sizeDegrees / 2 from the nadir.
            if (rho >= 1.0f)
                continue;
            // t runs from 0 at the edge to 1 at 0.92 radii and inwards; rho 0.96 gives t 0.5 and,
            // after the smoothstep, a 0.5.
            const float t = float(std::min(1.0, std::max(0.0, (1.0 - rho) / kFeather)));
            const float a = t * t * (3.0f - 2.0f * t);
            float* mx = mapX.ptr<float>();
            float* my = mapY.ptr<float>();
            for (int c = 0; c < width; ++c) {
                // Looking down, longitude 0 is up and 90 degrees to the right.
                mx[c] = halfW + rho * sinLon[c] * halfW - 0.5f;
                // The 0.5 shift turns continuous positions into cv::remap's pixel-centre indices;
                // rho 1 at longitude 0 lands on the image's top edge.
                my[c] = halfH - rho * cosLon[c] * halfH - 0.5f;
            }
            // BORDER_REPLICATE makes a 1 x 1 colour patch give its colour at every position.
            cv::remap(src, colours, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            const cv::Vec3b* in = colours.ptr<cv::Vec3b>();
            unsigned char* out = panorama + size_t(r) * size_t(width) * 4;
            // Only bytes 0-2 are blended; byte 3 of each pixel keeps its value.
            for (int c = 0; c < width; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    out[4 * c + ch] = static_cast<unsigned char>(
                        std::lround(float(out[4 * c + ch]) + (float(in[c][ch]) - float(out[4 * c + ch])) * a));
        }
    });
}

} // namespace qp
