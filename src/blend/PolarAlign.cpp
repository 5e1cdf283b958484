#include "blend/PolarAlign.h"

#include "blend/Farneback.h"
#include "blend/Modify.h"
#include "geometry/FastMath.h"
#include "support/HLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline float smoothstep01(float t)
{
    t = std::min(1.0f, std::max(0.0f, t));
    return t * t * (3.0f - 2.0f * t);
}

// 1 out to `inner`, 0 from `outer` on, smooth between.
inline float radialFade(float r, float inner, float outer)
{
    return 1.0f - smoothstep01((r - inner) / std::max(1.0f, outer - inner));
}

float median(std::vector<float>& v)
{
    if (v.empty())
        return 0.0f;
    auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Grey copy of the square [x0, x0 + size) x [y0, y0 + size) of a disc.
cv::Mat greySquare(const cv::Mat& disc, int x0, int size)
{
    cv::Mat grey;
    cv::cvtColor(disc(cv::Rect(x0, x0, size, size)), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Where lens k's pole shift moves each disc pixel. The nearest thing round a
// pole is mostly one flat surface (a ceiling, a floor) facing the rig, which a
// lens a little off the rig's centre sees moved by one constant step in a
// gnomonic (look-up) view; on the disc (equidistant: 2000 pixels from the pole
// to the equator) that step shrinks away from the pole. The model holds out to
// `whole` and fades to nothing at `outer`, where the band's own alignment holds.
class PlaneShift {
public:
    PlaneShift(float whole, float outer) : whole_(whole), outer_(outer)
    {
        // tan(theta(r)) / r by disc radius, and the disc radius of atan(t) by
        // gnomonic distance t, tabulated: the warp asks for them per pixel.
        const int radii = int(std::ceil(outer * 1.5f)) + 2;
        tanOverR_.resize(size_t(radii));
        for (int r = 0; r < radii; ++r)
            tanOverR_[size_t(r)] = r == 0 ? float(kRadiansPerPixel)
                                          : float(std::tan(double(r) * kRadiansPerPixel) / double(r));
        maxT_ = float(std::tan(double(radii - 1) * kRadiansPerPixel));
        rOfT_.resize(size_t(kTSteps) + 2);
        for (int i = 0; i <= kTSteps + 1; ++i)
            rOfT_[size_t(i)] = float(std::atan(double(i) * double(maxT_) / kTSteps) / kRadiansPerPixel);
    }

    // Offset (disc pixels) at (dx, dy) from the pole, radius r, of a lens whose
    // pole shift is `shift`.
    cv::Point2f at(float dx, float dy, float r, cv::Point2f shift) const
    {
        const float g = radialFade(r, whole_, outer_);
        if (g <= 0.0f)
            return {0.0f, 0.0f};
        const float k = lookup(tanOverR_, r, 1.0f);
        // Gnomonic position (in pole-pixel units), moved by the shift.
        const float gx = dx * k / float(kRadiansPerPixel) + shift.x, gy = dy * k / float(kRadiansPerPixel) + shift.y;
        const float t = std::sqrt(gx * gx + gy * gy) * float(kRadiansPerPixel);
        if (t <= 1e-9f)
            return {-dx * g, -dy * g};
        const float back = lookup(rOfT_, t, float(kTSteps) / maxT_) * float(kRadiansPerPixel) / t;
        return {(gx * back - dx) * g, (gy * back - dy) * g};
    }

private:
    static constexpr double kRadiansPerPixel = kPi / 2.0 / (kPanoHeight / 2);
    static constexpr int kTSteps = 8192;

    static float lookup(const std::vector<float>& table, float x, float perStep)
    {
        const float s = std::min(x * perStep, float(table.size() - 2));
        const int i = int(s);
        const float f = s - float(i);
        return table[size_t(i)] * (1.0f - f) + table[size_t(i) + 1] * f;
    }

    float whole_, outer_, maxT_ = 0.0f;
    std::vector<float> tanOverR_, rOfT_;
};

// A strip along seam ray (e, across n), `half` pixels either side and from
// `behind` pixels past the pole out to `length`, sampled from a grey square
// whose pixel (0, 0) is disc pixel (x0, x0), each position moved by the lens's
// pole shift as the final warp will move it.
cv::Mat seamStrip(const cv::Mat& grey, int x0, float centre, cv::Point2f e, cv::Point2f n, int half, int behind,
                  int length, cv::Point2f shift, const PlaneShift& plane)
{
    cv::Mat mapX(length + behind, 2 * half, CV_32F), mapY(length + behind, 2 * half, CV_32F);
    for (int j = 0; j < mapX.rows; ++j) {
        float* mx = mapX.ptr<float>(j);
        float* my = mapY.ptr<float>(j);
        const float v = float(j - behind) + 0.5f;
        for (int i = 0; i < mapX.cols; ++i) {
            const float u = float(i - half) + 0.5f;
            const float dx = v * e.x + u * n.x, dy = v * e.y + u * n.y;
            const cv::Point2f o = plane.at(dx, dy, std::sqrt(dx * dx + dy * dy), shift);
            mx[i] = centre + dx + o.x - float(x0);
            my[i] = centre + dy + o.y - float(x0);
        }
    }
    cv::Mat strip;
    cv::remap(grey, strip, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return strip;
}

} // namespace

PolarAlignment alignPolarDisc(unsigned char* const discs[4], int discSize, const float seamAngles[4], Kernel kind,
                              const PolarAlignOptions& o)
{
    PolarAlignment result;
    const int reach = std::min(o.capRadius + 8, discSize / 2);
    const int x0 = discSize / 2 - reach, size = 2 * reach;
    const float centre = float(discSize) / 2.0f - 0.5f; // pixel-index coordinates of the pole
    const float local = centre - float(x0);
    cv::Mat disc[4], grey[4];
    for (int k = 0; k < 4; ++k) {
        disc[k] = cv::Mat(discSize, discSize, CV_8UC3, discs[k]);
        grey[k] = greySquare(disc[k], x0, size);
    }

    // 1. The pole: each neighbouring pair's shift (median flow round the pole,
    // measured at half size, where parallax is smooth), then one shift per
    // lens that shares the four pairs' shifts equally (least squares round the
    // cycle, zero mean: the common view is the lenses' average).
    const int pole = std::min(o.poleRadius, reach);
    cv::Point2f pair[4];
    float trust[4] = {};
    {
        const int side = 2 * (pole + 32);
        const cv::Rect box(int(std::lround(local)) - side / 2, int(std::lround(local)) - side / 2, side, side);
        cv::Mat half[4];
        for (int k = 0; k < 4; ++k)
            cv::resize(grey[k](box & cv::Rect(0, 0, size, size)), half[k], cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) {
                cv::Mat flow;
                farnebackFlow(half[(k + 3) % 4], half[k], flow, FarnebackParameters{0.5, 3, 15, 5, 7, 1.2});
                // Only where both lenses show texture: flat paint gives no flow,
                // and would pull the median to nothing.
                cv::Mat gxA, gyA, gxB, gyB;
                cv::Sobel(half[(k + 3) % 4], gxA, CV_32F, 1, 0);
                cv::Sobel(half[(k + 3) % 4], gyA, CV_32F, 0, 1);
                cv::Sobel(half[k], gxB, CV_32F, 1, 0);
                cv::Sobel(half[k], gyB, CV_32F, 0, 1);
                std::vector<float> fx, fy;
                const float c = float(half[k].cols) / 2.0f, limit = float(pole) / 2.0f;
                for (int y = 0; y < flow.rows; ++y)
                    for (int x = 0; x < flow.cols; ++x) {
                        const float dx = float(x) + 0.5f - c, dy = float(y) + 0.5f - c;
                        const float ga = std::hypot(gxA.at<float>(y, x), gyA.at<float>(y, x));
                        const float gb = std::hypot(gxB.at<float>(y, x), gyB.at<float>(y, x));
                        if (dx * dx + dy * dy > limit * limit || std::min(ga, gb) < 24.0f)
                            continue;
                        const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
                        fx.push_back(f[0]);
                        fy.push_back(f[1]);
                    }
                // Lens k's view is lens k - 1's moved by this: s_k - s_(k-1).
                pair[k] = cv::Point2f(2.0f * median(fx), 2.0f * median(fy));
                trust[k] = std::min(1.0f, float(fx.size()) / 400.0f);
            }
        });
    }
    // Each lens sits a little out along its axis, so at the pole it sees the
    // nearest surface moved along the direction of its own middle longitude
    // (halfway between its seams) by an amount the distance sets: one number
    // per pole, fitted to the pairs' shifts (those with texture to measure).
    cv::Point2f dir[4];
    float span[4];
    for (int k = 0; k < 4; ++k) {
        span[k] = seamAngles[(k + 1) % 4] - seamAngles[k];
        while (span[k] <= 0.0f)
            span[k] += float(2.0 * kPi);
        const float middle = seamAngles[k] + 0.5f * span[k];
        dir[k] = cv::Point2f(std::cos(middle), -std::sin(middle));
    }
    double num = 0.0, den = 0.0;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f step = dir[k] - dir[(k + 3) % 4];
        num += double(trust[k]) * double(pair[k].dot(step));
        den += double(trust[k]) * double(step.dot(step));
    }
    const float amount = den > 1e-6 ? float(num / den) : 0.0f;
    for (int k = 0; k < 4; ++k)
        result.poleShift[k] = dir[k] * amount;

    // 2. The seams: flow between both lenses' shifted images along each seam
    // ray, damped where no true match exists (there the seam search keeps
    // the near thing whole from one lens).
    const int half = o.seamHalfWidth, behind = 32, length = reach;
    cv::Mat flows[4];
    cv::Point2f axisE[4], axisN[4];
    const PlaneShift plane(float(o.shiftRadius), float(o.capRadius));
    for (int k = 0; k < 4; ++k) {
        // Angle psi from +x towards up: (cos, -sin) in image rows.
        axisE[k] = cv::Point2f(float(std::cos(seamAngles[k])), -float(std::sin(seamAngles[k])));
        axisN[k] = cv::Point2f(-axisE[k].y, axisE[k].x);
    }
    cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const int a = (k + 3) % 4;
            const cv::Mat right = seamStrip(grey[a], x0, centre, axisE[k], axisN[k], half, behind, length,
                                            result.poleShift[a], plane);
            const cv::Mat left = seamStrip(grey[k], x0, centre, axisE[k], axisN[k], half, behind, length,
                                           result.poleShift[k], plane);
            overlapFlowHalf(right, left, flows[k], true);
            // Parallax is smooth along a seam; what is not is the flow's noise
            // on lines that run beside it.
            cv::GaussianBlur(flows[k], flows[k], cv::Size(), 6.0);
            double sum = 0.0;
            for (int y = behind; y < flows[k].rows; ++y) {
                const cv::Vec2f f = flows[k].at<cv::Vec2f>(y, half);
                sum += std::sqrt(double(f[0] * f[0] + f[1] * f[1]));
            }
            result.seamDisparity[k] = float(sum / std::max(1, flows[k].rows - behind));
        }
    });

    // 2b. Further out the nearest surface is not the pole's: a recess, a beam
    // or the floor's far boards are nearer or further than what the pole
    // showed. What each seam's flow says of the model's amount there (smooth
    // along the radius) moves both its lenses' shifts, and between its seams,
    // where no neighbour overlaps, a lens takes the amount of its two seams
    // by angle, so that it is still seen from the rig's centre; the seams'
    // warp keeps only what the model leaves.
    const int modelled = std::min(length, o.shiftRadius); // beyond, the model fades out
    std::vector<float> extra[4];
    {
        constexpr float probe = 8.0f; // pole shift (pixels) for the model's slope
        std::vector<cv::Point2f> slope[4];
        for (int k = 0; k < 4; ++k) {
            const int a = (k + 3) % 4;
            slope[k].resize(size_t(length));
            cv::Mat profile(1, modelled, CV_32F);
            for (int v = 0; v < length; ++v) {
                const float rv = float(v) + 0.5f;
                const float dx = rv * axisE[k].x, dy = rv * axisE[k].y;
                const cv::Point2f d = (plane.at(dx, dy, rv, dir[k] * probe) - plane.at(dx, dy, rv, dir[a] * probe)) *
                                      (1.0f / probe);
                slope[k][size_t(v)] = d;
                if (v >= modelled)
                    continue;
                const cv::Vec2f* row = flows[k].ptr<cv::Vec2f>(v + behind);
                const cv::Vec2f f = (row[half - 1] + row[half]) * 0.5f;
                const cv::Point2f fd = axisN[k] * f[0] + axisE[k] * f[1];
                const float dd = d.dot(d);
                // Near the pole the pole's own fit holds.
                const float nearPole = 1.0f - radialFade(rv, 0.5f * float(pole), float(pole));
                profile.at<float>(0, v) = dd > 0.25f ? nearPole * fd.dot(d) / dd : 0.0f;
            }
            cv::GaussianBlur(profile, profile, cv::Size(0, 0), 40.0, 0.0, cv::BORDER_REPLICATE);
            extra[k].assign(size_t(length) + 2, profile.at<float>(0, modelled - 1));
            std::copy(profile.ptr<float>(0), profile.ptr<float>(0) + modelled, extra[k].begin());
        }
        // What the new amounts explain is taken from the seams' flow.
        for (int k = 0; k < 4; ++k)
            for (int y = behind; y < flows[k].rows; ++y) {
                cv::Vec2f* row = flows[k].ptr<cv::Vec2f>(y);
                const float v = float(y - behind) + 0.5f;
                const cv::Point2f along = slope[k][size_t(std::min(length - 1, int(v)))];
                for (int x = 0; x < flows[k].cols; ++x) {
                    const float u = float(x - half) + 0.5f;
                    const int ir = std::min(length - 1, int(std::sqrt(u * u + v * v)));
                    const cv::Point2f d = along * extra[k][size_t(ir)];
                    row[x][0] -= d.dot(axisN[k]);
                    row[x][1] -= d.dot(axisE[k]);
                }
            }
    }

    // 3. The warp: lens k sampled at its pole shift plus half the flow of
    // each of its two seams (away from lens k - 1 on seam k, towards lens
    // k + 1 on seam k + 1), whole within half the seam's reach and fading
    // out across the other half; near the pole the reach shrinks with the
    // radius, so that a lens's two seams never pull on one pixel.
    const float seamInner = float(o.capRadius) * 0.75f;
    const auto offset = [&](int k, float dx, float dy) {
        const int seams[2] = {k, (k + 1) % 4};
        const float signs[2] = {0.5f, -0.5f}; // lens k is the left-hand image of seam k, the right of seam k + 1
        const float r = std::sqrt(dx * dx + dy * dy);
        // Lens k's amount: its two seams' by angle.
        float turn = atan2Fast(-dy, dx) - seamAngles[k];
        turn -= float(2.0 * kPi) * std::floor(turn / float(2.0 * kPi));
        const float t = turn <= span[k] ? turn / span[k] : (turn < 0.5f * (span[k] + float(2.0 * kPi)) ? 1.0f : 0.0f);
        const size_t ir = std::min(size_t(r), size_t(length));
        const float e = extra[k][ir] + (extra[(k + 1) % 4][ir] - extra[k][ir]) * smoothstep01(t);
        cv::Point2f off = plane.at(dx, dy, r, result.poleShift[k] + dir[k] * e);
        const float fade = radialFade(r, seamInner, float(o.capRadius));
        const float reachHere = std::min(float(half), 0.7f * r + 2.0f);
        for (int m = 0; m < 2; ++m) {
            const int j = seams[m];
            const float v = dx * axisE[j].x + dy * axisE[j].y;
            const float u = dx * axisN[j].x + dy * axisN[j].y;
            if (v < 0.0f || std::fabs(u) >= reachHere)
                continue;
            const float w = fade * (1.0f - smoothstep01((std::fabs(u) / reachHere - 0.5f) * 2.0f));
            // Bilinear flow at strip position (u, v).
            const float sx = std::min(float(2 * half - 1), std::max(0.0f, u + float(half) - 0.5f));
            const float sy = std::min(float(flows[j].rows - 1), std::max(0.0f, v + float(behind) - 0.5f));
            const int ix = std::min(int(sx), 2 * half - 2), iy = std::min(int(sy), flows[j].rows - 2);
            const float fx = sx - float(ix), fy = sy - float(iy);
            const cv::Vec2f* f0 = flows[j].ptr<cv::Vec2f>(iy) + ix;
            const cv::Vec2f* f1 = flows[j].ptr<cv::Vec2f>(iy + 1) + ix;
            const cv::Vec2f f =
                (f0[0] * (1.0f - fx) + f0[1] * fx) * (1.0f - fy) + (f1[0] * (1.0f - fx) + f1[1] * fx) * fy;
            // Strip axes (across, along) to disc axes.
            off.x += signs[m] * w * (f[0] * axisN[j].x + f[1] * axisE[j].x);
            off.y += signs[m] * w * (f[0] * axisN[j].y + f[1] * axisE[j].y);
        }
        return off;
    };
    // Everything the offset is made of is smooth (the flows are blurred, the
    // model and fades are slow), so it is worked out on a coarse grid, one
    // node every kGrid pixels (node i at local pixel kGrid * i + kGrid / 2 - 0.5),
    // and interpolated per pixel.
    constexpr int kGrid = 4;
    const int nodes = size / kGrid + 2;
    cv::Mat gridX(nodes, nodes, CV_32F), gridY(nodes, nodes, CV_32F);
    const float nodeOrigin = 0.5f * float(kGrid) - 0.5f;
    std::vector<unsigned char> out(size_t(size) * size_t(size) * 3);
    std::vector<cv::Vec2i> rowSpans(static_cast<size_t>(size));
    for (int k = 0; k < 4; ++k) {
        cv::parallel_for_(cv::Range(0, nodes), [&](const cv::Range& rows) {
            for (int j = rows.start; j < rows.end; ++j) {
                float* gx = gridX.ptr<float>(j);
                float* gy = gridY.ptr<float>(j);
                const float dy = float(x0) + float(kGrid * j) + nodeOrigin - centre;
                for (int i = 0; i < nodes; ++i) {
                    const cv::Point2f off = offset(k, float(x0) + float(kGrid * i) + nodeOrigin - centre, dy);
                    gx[i] = off.x;
                    gy[i] = off.y;
                }
            }
        });
        cv::parallel_for_(cv::Range(0, size), [&](const cv::Range& rows) {
            std::vector<float> xs(size), ys(size), rowX(nodes), rowY(nodes);
            for (int y = rows.start; y < rows.end; ++y) {
                const float py = float(x0 + y);
                // Only the run of the row inside the cap moves.
                const float rowDy = py - centre, half2 = float(o.capRadius) * float(o.capRadius) - rowDy * rowDy;
                if (half2 <= 0.0f) {
                    rowSpans[size_t(y)] = cv::Vec2i(0, 0);
                    continue;
                }
                const float halfRun = std::sqrt(half2);
                const int from = std::max(0, int(std::floor(centre - halfRun)) - x0);
                const int to = std::min(size, int(std::ceil(centre + halfRun)) - x0 + 1);
                rowSpans[size_t(y)] = cv::Vec2i(from, to);
                const float gj = std::min(float(nodes - 1), std::max(0.0f, (float(y) - nodeOrigin) / float(kGrid)));
                const int j0 = std::min(int(gj), nodes - 2);
                const float fj = gj - float(j0);
                const float* ax = gridX.ptr<float>(j0);
                const float* bx = gridX.ptr<float>(j0 + 1);
                const float* ay = gridY.ptr<float>(j0);
                const float* by = gridY.ptr<float>(j0 + 1);
                for (int i = 0; i < nodes; ++i) {
                    rowX[size_t(i)] = ax[i] + (bx[i] - ax[i]) * fj;
                    rowY[size_t(i)] = ay[i] + (by[i] - ay[i]) * fj;
                }
                constexpr float perPixel = 1.0f / float(kGrid);
                for (int x = from; x < to; ++x) {
                    const float gi = std::min(float(nodes - 1), std::max(0.0f, (float(x) - nodeOrigin) * perPixel));
                    const int i0 = std::min(int(gi), nodes - 2);
                    const float fi = gi - float(i0);
                    xs[size_t(x)] = float(x0 + x) + rowX[size_t(i0)] + (rowX[size_t(i0) + 1] - rowX[size_t(i0)]) * fi;
                    ys[size_t(x)] = py + rowY[size_t(i0)] + (rowY[size_t(i0) + 1] - rowY[size_t(i0)]) * fi;
                }
                sampleImage(disc[k], xs.data() + from, ys.data() + from, to - from, kind, ColumnBorder::Clamp,
                            out.data() + (size_t(y) * size_t(size) + size_t(from)) * 3, 3);
            }
        });
        for (int y = 0; y < size; ++y)
            std::copy(out.data() + (size_t(y) * size_t(size) + size_t(rowSpans[size_t(y)][0])) * 3,
                      out.data() + (size_t(y) * size_t(size) + size_t(rowSpans[size_t(y)][1])) * 3,
                      disc[k].ptr<unsigned char>(x0 + y) + size_t(x0 + rowSpans[size_t(y)][0]) * 3);
    }
    return result;
}

void alignPolarCaps(const SeamPaths& paths, unsigned char* const stacked[4], int discSize, Kernel kind,
                    const PolarAlignOptions& options)
{
    if (paths.empty())
        return;
    const size_t discBytes = size_t(discSize) * size_t(discSize) * 3;
    for (int disc = 0; disc < 2; ++disc) {
        float angles[4];
        for (int k = 0; k < 4; ++k) {
            const std::vector<int>& column = paths.column[k];
            const int c = column[disc == 0 ? 0 : column.size() - 1];
            // Seam k starts lens k's part at column c: its left edge.
            angles[k] = float((double(c) / double(kPanoWidth) - 0.5) * 2.0 * kPi);
        }
        unsigned char* const discs[4] = {stacked[0] + disc * discBytes, stacked[1] + disc * discBytes,
                                         stacked[2] + disc * discBytes, stacked[3] + disc * discBytes};
        const PolarAlignment al = alignPolarDisc(discs, discSize, angles, kind, options);
        QP_LOG_INFO("PolarAlign", "alignPolarCaps",
                    "%s pole: lens shift %.1f px; seam flow %.1f %.1f %.1f %.1f px.", disc == 0 ? "north" : "south",
                    double(std::hypot(al.poleShift[0].x, al.poleShift[0].y)), double(al.seamDisparity[0]),
                    double(al.seamDisparity[1]), double(al.seamDisparity[2]), double(al.seamDisparity[3]));
    }
}

} // namespace qp
