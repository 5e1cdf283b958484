#include "calib/Refine.h"

#include <ceres/ceres.h>
#include <ceres/product_manifold.h>
#include <ceres/rotation.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Panorama pixels per radian of the full-size panorama.
constexpr double kPanoPerRadian = kPanoWidth / (2.0 * kPi);

struct Circle {
    double radius, cx, cy; // pixel-index coordinates of the circle centre
};

Circle circleOf(const LensParameters& p)
{
    const double r = (double(p.cropRight) - p.cropLeft) * 0.5;
    return Circle{r, r + p.cropLeft + p.shiftX - 0.5, p.cropBottom + double(p.shiftY) - r - 0.5};
}

// The lens model for doubles and Jets: lens-frame direction v (+y the axis)
// to the offset from the circle centre, x right and y down.
template <typename T>
void radialOffset(const T* v, const T& fovDeg, const T* radial, double radius, T& ox, T& oy)
{
    const T off = ceres::sqrt(v[0] * v[0] + v[2] * v[2] + T(1e-30));
    const T theta = ceres::atan2(off, v[1]);
    const T t = T(2.0 * 180.0 / kPi) * theta / fovDeg;
    const T t2 = t * t;
    const T rho = T(radius) * (radial[0] * t2 * t2 + radial[1] * t2 * t + radial[2] * t2 +
                               (T(1.0) - radial[0] - radial[1] - radial[2]) * t);
    ox = rho * v[0] / off;
    oy = -rho * v[2] / off;
}

double polyRho(const LensParameters& p, double t)
{
    const double a = p.radialA, b = p.radialB, c = p.radialC;
    return ((a * t + b) * t + c) * t * t + (1.0 - a - b - c) * t;
}

double polySlope(const LensParameters& p, double t)
{
    const double a = p.radialA, b = p.radialB, c = p.radialC;
    return ((4.0 * a * t + 3.0 * b) * t + 2.0 * c) * t + (1.0 - a - b - c);
}

// Photo pixels per radian (radially) at angle theta from the axis.
double pixelsPerRadian(const LensParameters& p, double theta)
{
    const double fovRad = double(p.fov) * kDeg;
    const double t = 2.0 * theta / fovRad;
    return (double(p.cropRight) - p.cropLeft) * 0.5 * polySlope(p, t) * 2.0 / fovRad;
}

} // namespace

cv::Matx33d lensRotation(double yaw, double pitch, double roll)
{
    const double y = yaw * kDeg, p = -pitch * kDeg, r = roll * kDeg;
    const cv::Matx33d rz(std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1);
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(p), -std::sin(p), 0, std::sin(p), std::cos(p));
    // The model's turn about y: x' = x c - z s, z' = x s + z c.
    const cv::Matx33d ry(std::cos(r), 0, -std::sin(r), 0, 1, 0, std::sin(r), 0, std::cos(r));
    return ry * rx * rz;
}

void lensAngles(const cv::Matx33d& m, double& yaw, double& pitch, double& roll)
{
    const double p = std::asin(std::max(-1.0, std::min(1.0, -m(1, 2))));
    pitch = -p / kDeg;
    yaw = std::atan2(m(1, 0), m(1, 1)) / kDeg;
    roll = std::atan2(-m(0, 2), m(2, 2)) / kDeg;
}

namespace {
// One lens's projection, its per-lens terms worked out once (it runs for
// every pixel of every view).
struct Projection {
    cv::Matx33d rotation;
    Circle circle;
    double cosHalf, fov, radial[3];

    explicit Projection(const LensParameters& lens)
        : rotation(lensRotation(lens.yaw, lens.pitch, lens.roll)), circle(circleOf(lens)),
          cosHalf(std::cos(double(lens.fov) * 0.5 * kDeg)), fov(lens.fov),
          radial{lens.radialA, lens.radialB, lens.radialC}
    {
    }

    bool operator()(const cv::Vec3d& dir, cv::Point2d& pixel) const
    {
        const cv::Vec3d v = rotation * dir;
        const double n = cv::norm(v);
        // Beyond half the field of view, compared as cosines.
        if (!(n > 0.0) || v[1] / n < cosHalf)
            return false;
        double ox, oy;
        const double vv[3] = {v[0], v[1], v[2]};
        radialOffset<double>(vv, fov, radial, circle.radius, ox, oy);
        pixel = cv::Point2d(circle.cx + ox, circle.cy + oy);
        return true;
    }
};
} // namespace

bool projectDirection(const LensParameters& lens, const cv::Vec3d& dir, cv::Point2d& pixel)
{
    return Projection(lens)(dir, pixel);
}

bool unprojectPixel(const LensParameters& lens, const cv::Point2d& pixel, cv::Vec3d& dir)
{
    const Circle c = circleOf(lens);
    const double dx = pixel.x - c.cx, dy = c.cy - pixel.y; // dy upwards
    const double rho = std::hypot(dx, dy) / c.radius;
    if (!(rho <= 1.0))
        return false;
    // Newton on the rising polynomial, from the linear guess.
    double t = rho;
    for (int k = 0; k < 20; ++k) {
        const double step = (polyRho(lens, t) - rho) / polySlope(lens, t);
        t -= step;
        if (std::fabs(step) < 1e-12)
            break;
    }
    const double theta = t * double(lens.fov) * 0.5 * kDeg;
    const double r = std::hypot(dx, dy);
    const double s = r > 0.0 ? std::sin(theta) / r : 0.0;
    const cv::Vec3d v(s * dx, std::cos(theta), s * dy);
    dir = lensRotation(lens.yaw, lens.pitch, lens.roll).t() * v;
    return true;
}

// ---- matching ---------------------------------------------------------------

namespace {

// Matches kept per pair of lens views: beyond this they add time, not
// precision.
constexpr int kMaxMatchesPerView = 160;

// A small rectilinear view around a direction.
struct View {
    cv::Vec3d forward, right, up;
    int size = 768;
    double focal = 600.0;

    cv::Vec3d direction(double x, double y) const
    {
        const cv::Vec3d d = forward * focal + right * (x - size * 0.5 + 0.5) + up * (size * 0.5 - 0.5 - y);
        return d / cv::norm(d);
    }
};

View makeView(const cv::Vec3d& forward, const cv::Vec3d& upHint, int size, double focal)
{
    View v;
    v.forward = forward / cv::norm(forward);
    v.right = upHint.cross(v.forward) * -1.0;
    v.right /= cv::norm(v.right);
    v.up = v.forward.cross(v.right) * -1.0;
    v.up /= cv::norm(v.up);
    // right x forward = up for x right, y ahead, z up.
    if (v.right.cross(v.forward).dot(v.up) < 0)
        v.up = -v.up;
    v.size = size;
    v.focal = focal;
    return v;
}

// The view seen by one lens, rendered through its calibration, and where the
// lens sees it (a margin inside its circle).
struct LensView {
    cv::Mat image, mask;
    std::vector<cv::KeyPoint> keys;
    cv::Mat descriptors;
};

void renderLensView(const cv::Mat& photo, const LensParameters& lens, const View& view, LensView& out)
{
    cv::Mat mapX(view.size, view.size, CV_32F), mapY(view.size, view.size, CV_32F);
    out.mask = cv::Mat::zeros(view.size, view.size, CV_8U);
    const Projection project(lens);
    const Circle& c = project.circle;
    const double reach = (c.radius - 24.0) * (c.radius - 24.0);
    for (int y = 0; y < view.size; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        uchar* m = out.mask.ptr<uchar>(y);
        for (int x = 0; x < view.size; ++x) {
            cv::Point2d p;
            const bool seen = project(view.direction(x, y), p);
            const double dx = p.x - c.cx, dy = p.y - c.cy;
            const bool inside = seen && dx * dx + dy * dy < reach && p.x >= 8 && p.y >= 8 &&
                                p.x < photo.cols - 8 && p.y < photo.rows - 8;
            mx[x] = inside ? float(p.x) : -1.0f;
            my[x] = inside ? float(p.y) : -1.0f;
            m[x] = inside ? 255 : 0;
        }
    }
    cv::remap(photo, out.image, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
}

void detect(LensView& v, const cv::Mat& mask)
{
    thread_local cv::Ptr<cv::SIFT> sift = cv::SIFT::create(1500, 3, 0.02);
    sift->detectAndCompute(v.image, mask, v.keys, v.descriptors);
}

// Half the window of the sub-pixel alignment (view pixels).
constexpr int kAlignHalf = 10;

// SIFT places a keypoint to a fraction of its scale, which is coarse for
// the larger ones. Each match is refined by aligning the patch around it in
// `a` with `b` (Lucas-Kanade from the matched position), and kept only when
// the alignment back from `b` returns to where it started and both patches
// lie wholly where the lenses see.
void alignMatches(const LensView& a, const LensView& b, std::vector<cv::Point2f>& pa, std::vector<cv::Point2f>& pb)
{
    if (pa.empty())
        return;
    std::vector<cv::Point2f> forth = pb, back = pa;
    std::vector<uchar> okForth, okBack;
    std::vector<float> err;
    const cv::Size window(2 * kAlignHalf + 1, 2 * kAlignHalf + 1);
    const cv::TermCriteria stop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.002);
    cv::calcOpticalFlowPyrLK(a.image, b.image, pa, forth, okForth, err, window, 0, stop, cv::OPTFLOW_USE_INITIAL_FLOW,
                             1e-3);
    cv::calcOpticalFlowPyrLK(b.image, a.image, forth, back, okBack, err, window, 0, stop,
                             cv::OPTFLOW_USE_INITIAL_FLOW, 1e-3);
    const auto inside = [](const cv::Mat& mask, const cv::Point2f& p) {
        const int x = cvRound(p.x), y = cvRound(p.y), h = kAlignHalf + 2;
        if (x < h || y < h || x >= mask.cols - h || y >= mask.rows - h)
            return false;
        return mask.at<uchar>(y - h, x - h) && mask.at<uchar>(y - h, x + h) && mask.at<uchar>(y + h, x - h) &&
               mask.at<uchar>(y + h, x + h);
    };
    size_t kept = 0;
    for (size_t k = 0; k < pa.size(); ++k) {
        const cv::Point2f moved = forth[k] - pb[k], returned = back[k] - pa[k];
        if (!okForth[k] || !okBack[k] || moved.dot(moved) > 4.0f || returned.dot(returned) > 0.01f ||
            !inside(a.mask, pa[k]) || !inside(b.mask, forth[k]))
            continue;
        pa[kept] = pa[k];
        pb[kept] = forth[k];
        ++kept;
    }
    pa.resize(kept);
    pb.resize(kept);
}

// Matches of two lens views: ratio-tested and mutual among the features
// within `reach` of the predicted partner, then kept only within `gate` of
// it, then a fundamental-matrix RANSAC (the lenses are a few centimetres
// apart: nearly a pure rotation, but not quite). The ratio test looks wider
// than the gate so that a narrow gate does not leave it without rivals.
void matchPair(const LensView& a, const LensView& b, double gate, double reach, std::vector<cv::Point2f>& pa,
               std::vector<cv::Point2f>& pb, int& candidates)
{
    pa.clear();
    pb.clear();
    candidates = 0;
    if (a.keys.size() < 8 || b.keys.size() < 8)
        return;
    const int na = int(a.keys.size()), nb = int(b.keys.size());
    cv::Mat mask(na, nb, CV_8U);
    const float g2 = float(reach * reach);
    for (int i = 0; i < na; ++i) {
        uchar* row = mask.ptr<uchar>(i);
        const cv::Point2f p = a.keys[size_t(i)].pt;
        for (int j = 0; j < nb; ++j) {
            const cv::Point2f d = b.keys[size_t(j)].pt - p;
            row[j] = d.x * d.x + d.y * d.y <= g2 ? 1 : 0;
        }
    }
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> ab, ba;
    matcher.knnMatch(a.descriptors, b.descriptors, ab, 2, mask);
    const cv::Mat maskT = mask.t();
    matcher.knnMatch(b.descriptors, a.descriptors, ba, 2, maskT);
    std::vector<int> bestOfB(size_t(nb), -1);
    for (const auto& m : ba)
        if (!m.empty())
            bestOfB[size_t(m[0].queryIdx)] = m[0].trainIdx;
    for (const auto& m : ab) {
        if (m.empty())
            continue;
        if (m.size() > 1 && m[0].distance > 0.8f * m[1].distance)
            continue;
        if (bestOfB[size_t(m[0].trainIdx)] != m[0].queryIdx)
            continue;
        if (cv::norm(a.keys[size_t(m[0].queryIdx)].pt - b.keys[size_t(m[0].trainIdx)].pt) > gate)
            continue;
        pa.push_back(a.keys[size_t(m[0].queryIdx)].pt);
        pb.push_back(b.keys[size_t(m[0].trainIdx)].pt);
    }
    candidates = int(pa.size());
    if (pa.size() < 12) {
        pa.clear();
        pb.clear();
        return;
    }
    std::vector<uchar> inliers;
    const cv::Mat f = cv::findFundamentalMat(pa, pb, cv::FM_RANSAC, 1.0, 0.999, inliers);
    std::vector<cv::Point2f> ka, kb;
    if (!f.empty() && inliers.size() == pa.size())
        for (size_t k = 0; k < pa.size(); ++k)
            if (inliers[k]) {
                ka.push_back(pa[k]);
                kb.push_back(pb[k]);
            }
    // Enough for the adjustment, spread over the view: every k-th of the kept.
    if (ka.size() > size_t(kMaxMatchesPerView)) {
        std::vector<cv::Point2f> sa, sb;
        const double step = double(ka.size()) / kMaxMatchesPerView;
        for (int k = 0; k < kMaxMatchesPerView; ++k) {
            sa.push_back(ka[size_t(k * step)]);
            sb.push_back(kb[size_t(k * step)]);
        }
        ka.swap(sa);
        kb.swap(sb);
    }
    pa.swap(ka);
    pb.swap(kb);
    alignMatches(a, b, pa, pb);
}

cv::Vec3d axisOf(const LensParameters& lens)
{
    return lensRotation(lens.yaw, lens.pitch, lens.roll).t() * cv::Vec3d(0, 1, 0);
}

} // namespace

void findCorrespondences(const std::array<cv::Mat, 4>& photos, const RigLenses& lenses, int shot,
                         std::vector<Correspondence>& out, std::vector<OverlapCount>& counts,
                         const MatchOptions& options)
{
    std::array<cv::Mat, 4> grey;
    for (int i = 0; i < 4; ++i) {
        if (photos[size_t(i)].channels() == 1)
            grey[size_t(i)] = photos[size_t(i)];
        else
            cv::cvtColor(photos[size_t(i)], grey[size_t(i)], photos[size_t(i)].channels() == 4 ? cv::COLOR_BGRA2GRAY
                                                                                               : cv::COLOR_BGR2GRAY);
    }
    // Views scaled like the photos near the rims (about 0.6 of the photo's
    // pixels per radian there): fine enough for the matches to be precise,
    // small enough to be quick.
    const double photoScale = pixelsPerRadian(lenses[0], 50.0 * kDeg);
    // Views no smaller than about 400 pixels across a seam: SIFT finds too
    // few features in less (small photos are upsampled into them).
    const double focal = std::max(370.0, options.viewScale * photoScale);
    const double gate = options.gateDegrees * kDeg * focal;
    const double reach = std::max(options.gateDegrees, 3.0) * kDeg * focal;

    // Each overlap: the pairs it holds and its views.
    struct Job {
        View view;
        OverlapKind kind;
        std::vector<std::pair<int, int>> pairs;
    };
    std::vector<Job> jobs;
    const cv::Vec3d up(0, 0, 1);
    // Band seams: where the neighbours' optical axes meet, at three heights.
    int order[4] = {0, 1, 2, 3};
    std::sort(order, order + 4, [&](int i, int j) { return lenses[size_t(i)].yaw < lenses[size_t(j)].yaw; });
    // Fields of about 65 degrees (seams) and 75 degrees (caps).
    const int bandSize = std::max(160, int(focal * 1.08));
    const int capSize = std::max(220, int(focal * 1.52));
    for (int k = 0; k < 4; ++k) {
        const int i = order[k], j = order[(k + 1) % 4];
        cv::Vec3d mid = axisOf(lenses[size_t(i)]) + axisOf(lenses[size_t(j)]);
        mid[2] = 0;
        mid /= cv::norm(mid);
        for (double lat : {-38.0, 0.0, 38.0}) {
            const cv::Vec3d f = mid * std::cos(lat * kDeg) + up * std::sin(lat * kDeg);
            jobs.push_back(Job{makeView(f, up, bandSize, focal), OverlapKind::Band, {{std::min(i, j), std::max(i, j)}}});
        }
    }
    // Caps: every pair of lenses around each pole.
    std::vector<std::pair<int, int>> all;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            all.push_back({i, j});
    jobs.push_back(Job{makeView(cv::Vec3d(0, 0, 1), cv::Vec3d(0, 1, 0), capSize, focal), OverlapKind::Top, all});
    jobs.push_back(Job{makeView(cv::Vec3d(0, 0, -1), cv::Vec3d(0, 1, 0), capSize, focal), OverlapKind::Bottom, all});

    std::vector<std::vector<Correspondence>> found(jobs.size());
    std::vector<std::vector<OverlapCount>> jobCounts(jobs.size());
    cv::parallel_for_(cv::Range(0, int(jobs.size())), [&](const cv::Range& range) {
        for (int n = range.start; n < range.end; ++n) {
            const Job& job = jobs[size_t(n)];
            // The RANSAC's draws seeded per view: the same photos give the
            // same matches whichever thread takes the view.
            cv::theRNG().state = 0x9E3779B97F4A7C15ull + uint64_t(n);
            std::array<LensView, 4> views;
            std::array<bool, 4> used{};
            for (const auto& p : job.pairs)
                used[size_t(p.first)] = used[size_t(p.second)] = true;
            for (int i = 0; i < 4; ++i)
                if (used[size_t(i)])
                    renderLensView(grey[size_t(i)], lenses[size_t(i)], job.view, views[size_t(i)]);
            // Detect only where the pair both see; for the caps, where the
            // lens sees and at least one other does.
            for (int i = 0; i < 4; ++i) {
                if (!used[size_t(i)])
                    continue;
                cv::Mat mask = cv::Mat::zeros(job.view.size, job.view.size, CV_8U);
                for (const auto& p : job.pairs)
                    if (p.first == i || p.second == i)
                        mask |= views[size_t(p.first)].mask & views[size_t(p.second)].mask;
                cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 4);
                detect(views[size_t(i)], mask);
            }
            for (const auto& p : job.pairs) {
                std::vector<cv::Point2f> pa, pb;
                OverlapCount count;
                count.a = p.first;
                count.b = p.second;
                count.kind = job.kind;
                matchPair(views[size_t(p.first)], views[size_t(p.second)], gate, reach, pa, pb, count.candidates);
                for (size_t k = 0; k < pa.size(); ++k) {
                    Correspondence c;
                    c.shot = shot;
                    c.a = p.first;
                    c.b = p.second;
                    // Back to photo pixels through the calibration the view
                    // was rendered with (the remap's own positions).
                    if (projectDirection(lenses[size_t(c.a)], job.view.direction(pa[k].x, pa[k].y), c.pa) &&
                        projectDirection(lenses[size_t(c.b)], job.view.direction(pb[k].x, pb[k].y), c.pb)) {
                        found[size_t(n)].push_back(c);
                        ++count.matches;
                    }
                }
                jobCounts[size_t(n)].push_back(count);
            }
        }
    });
    // Counts summed per overlap (a seam's three views are one overlap).
    for (size_t n = 0; n < jobs.size(); ++n) {
        out.insert(out.end(), found[n].begin(), found[n].end());
        for (const OverlapCount& c : jobCounts[n]) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const OverlapCount& o) {
                return o.a == c.a && o.b == c.b && o.kind == c.kind;
            });
            if (it == counts.end()) {
                counts.push_back(c);
            } else {
                it->candidates += c.candidates;
                it->matches += c.matches;
            }
        }
    }
}

// ---- bundle adjustment ------------------------------------------------------

namespace {

// Per lens: rotation correction (angle-axis in the rig frame, 3), field of
// view (degrees, 1), centre shift (photo pixels, 2), radial terms (3).
struct LensBlock {
    double rotation[3] = {0, 0, 0};
    double fov[1] = {0};
    double shift[2] = {0, 0};
    double radial[3] = {0, 0, 0};
};

struct Observation {
    double m0[9]; // the lens's input rotation (row-major)
    double radius, baseX, baseY; // circle centre without the shift
    double x, y;                 // observed pixel

    // A point is its direction from the rig centre (a unit vector) and its
    // nearness, the lens's distance from the rig centre over the point's (0
    // at infinity). The lens sits out along its own axis, the axis as the
    // lens is turned now (a degree of turn moves a lens 3 cm out by half a
    // millimetre, a visible parallax on the near ground): in the lens frame
    // the ray is the turned direction less the nearness along +y.
    template <typename T>
    bool operator()(const T* rotation, const T* fov, const T* shift, const T* radial, const T* point,
                    T* residual) const
    {
        T r[3];
        ceres::AngleAxisRotatePoint(rotation, point, r);
        T v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = T(m0[3 * k]) * r[0] + T(m0[3 * k + 1]) * r[1] + T(m0[3 * k + 2]) * r[2];
        v[1] -= point[3];
        T ox, oy;
        radialOffset(v, fov[0], radial, radius, ox, oy);
        residual[0] = T(baseX) + shift[0] + ox - T(x);
        residual[1] = T(baseY) + shift[1] + oy - T(y);
        return true;
    }
};

// The rig's overall rotation is not seen by the overlaps: the corrections
// sum to zero.
struct Gauge {
    template <typename T>
    bool operator()(const T* r0, const T* r1, const T* r2, const T* r3, T* residual) const
    {
        for (int k = 0; k < 3; ++k)
            residual[k] = T(1e5) * (r0[k] + r1[k] + r2[k] + r3[k]);
        return true;
    }
};

struct Problem {
    RigLenses input;
    std::array<LensBlock, 4> blocks;
    std::vector<cv::Vec4d> points; // direction and nearness (one block: the solver eliminates it whole)
    std::vector<Observation> observations;
    std::vector<int> lensOf, pointOf;
};

LensParameters applied(const LensParameters& lens, const LensBlock& b)
{
    LensParameters out = lens;
    cv::Mat r;
    cv::Rodrigues(cv::Vec3d(b.rotation[0], b.rotation[1], b.rotation[2]), r);
    const cv::Matx33d m = lensRotation(lens.yaw, lens.pitch, lens.roll) * cv::Matx33d(r);
    double yaw, pitch, roll;
    lensAngles(m, yaw, pitch, roll);
    // Keep the yaw on the input's side of +-180.
    while (yaw - lens.yaw > 180.0)
        yaw -= 360.0;
    while (yaw - lens.yaw < -180.0)
        yaw += 360.0;
    out.yaw = float(yaw);
    out.pitch = float(pitch);
    out.roll = float(roll);
    out.fov = float(b.fov[0]);
    out.shiftX = float(b.shift[0]);
    out.shiftY = float(b.shift[1]);
    out.radialA = float(b.radial[0]);
    out.radialB = float(b.radial[1]);
    out.radialC = float(b.radial[2]);
    return out;
}

// The problem about the input `lenses`, started from `start`.
Problem buildProblem(const RigLenses& lenses, const std::vector<Correspondence>& matches, const std::vector<size_t>& use,
                     const RigLenses& start)
{
    Problem p;
    p.input = lenses;
    for (int i = 0; i < 4; ++i) {
        const LensParameters& l = start[size_t(i)];
        LensBlock& b = p.blocks[size_t(i)];
        const LensParameters& in = lenses[size_t(i)];
        cv::Vec3d turn;
        cv::Rodrigues(cv::Mat(lensRotation(in.yaw, in.pitch, in.roll).t() * lensRotation(l.yaw, l.pitch, l.roll)),
                      turn);
        for (int k = 0; k < 3; ++k)
            b.rotation[k] = turn[k];
        b.fov[0] = l.fov;
        b.shift[0] = l.shiftX;
        b.shift[1] = l.shiftY;
        b.radial[0] = l.radialA;
        b.radial[1] = l.radialB;
        b.radial[2] = l.radialC;
    }
    std::array<Observation, 4> base;
    for (int i = 0; i < 4; ++i) {
        const LensParameters& l = lenses[size_t(i)];
        const cv::Matx33d m = lensRotation(l.yaw, l.pitch, l.roll);
        for (int k = 0; k < 9; ++k)
            base[size_t(i)].m0[k] = m.val[k];
        const double r = (double(l.cropRight) - l.cropLeft) * 0.5;
        base[size_t(i)].radius = r;
        base[size_t(i)].baseX = r + l.cropLeft - 0.5;
        base[size_t(i)].baseY = l.cropBottom - r - 0.5;
    }
    for (size_t idx : use) {
        const Correspondence& c = matches[idx];
        cv::Vec3d da, db;
        if (!unprojectPixel(start[size_t(c.a)], c.pa, da) || !unprojectPixel(start[size_t(c.b)], c.pb, db))
            continue;
        cv::Vec3d u = da + db;
        u /= cv::norm(u);
        const int point = int(p.points.size());
        p.points.push_back(cv::Vec4d(u[0], u[1], u[2], 0.0));
        Observation oa = base[size_t(c.a)], ob = base[size_t(c.b)];
        oa.x = c.pa.x;
        oa.y = c.pa.y;
        ob.x = c.pb.x;
        ob.y = c.pb.y;
        p.observations.push_back(oa);
        p.lensOf.push_back(c.a);
        p.pointOf.push_back(point);
        p.observations.push_back(ob);
        p.lensOf.push_back(c.b);
        p.pointOf.push_back(point);
    }
    return p;
}

// Solves with the lenses free (or held, for the error of the input).
bool solve(Problem& p, bool freeLenses, const RefineOptions& o, double lossScale)
{
    ceres::Problem problem;
    for (size_t k = 0; k < p.observations.size(); ++k) {
        LensBlock& b = p.blocks[size_t(p.lensOf[k])];
        const size_t point = size_t(p.pointOf[k]);
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<Observation, 2, 3, 1, 2, 3, 4>(new Observation(p.observations[k])),
            new ceres::CauchyLoss(lossScale), b.rotation, b.fov, b.shift, b.radial, p.points[point].val);
    }
    for (size_t k = 0; k < p.points.size(); ++k) {
        // Not bounded at 0 (no point beyond infinity): measured worse, the
        // points held at the bound while the lenses took the error.
        if (o.parallax)
            problem.SetManifold(p.points[k].val,
                                new ceres::ProductManifold<ceres::SphereManifold<3>, ceres::EuclideanManifold<1>>(
                                    ceres::SphereManifold<3>(), ceres::EuclideanManifold<1>()));
        else
            problem.SetManifold(p.points[k].val, new ceres::ProductManifold<ceres::SphereManifold<3>, ceres::SubsetManifold>(
                                                     ceres::SphereManifold<3>(), ceres::SubsetManifold(1, {0})));
    }
    for (int i = 0; i < 4; ++i) {
        LensBlock& b = p.blocks[size_t(i)];
        if (!problem.HasParameterBlock(b.rotation))
            return false;
        if (!freeLenses || !o.freeFov)
            problem.SetParameterBlockConstant(b.fov);
        if (!freeLenses || !o.freeShift)
            problem.SetParameterBlockConstant(b.shift);
        if (!freeLenses || !o.freeRadial)
            problem.SetParameterBlockConstant(b.radial);
        if (!freeLenses)
            problem.SetParameterBlockConstant(b.rotation);
    }
    if (freeLenses)
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Gauge, 3, 3, 3, 3, 3>(new Gauge), nullptr,
                                 p.blocks[0].rotation, p.blocks[1].rotation, p.blocks[2].rotation,
                                 p.blocks[3].rotation);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.max_num_iterations = 100;
    options.num_threads = 2;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return summary.termination_type == ceres::CONVERGENCE && summary.IsSolutionUsable();
}

// Each observation's residual in panorama pixels.
ErrorStats errorStats(const Problem& p)
{
    std::vector<double> e;
    e.reserve(p.observations.size());
    for (size_t k = 0; k < p.observations.size(); ++k) {
        const LensBlock& b = p.blocks[size_t(p.lensOf[k])];
        const size_t point = size_t(p.pointOf[k]);
        double r[2];
        p.observations[k](b.rotation, b.fov, b.shift, b.radial, p.points[point].val, r);
        const LensParameters lens = applied(p.input[size_t(p.lensOf[k])], b);
        // Radial scale at the point (the overlaps lie 40 to 100 degrees off
        // the axis, where the fisheye's radial and tangential scales are close).
        cv::Vec3d dir;
        const cv::Point2d px(p.observations[k].x, p.observations[k].y);
        double theta = 70.0 * kDeg;
        if (unprojectPixel(lens, px, dir))
            theta = std::acos(std::max(-1.0, std::min(1.0, dir.dot(axisOf(lens)))));
        e.push_back(std::hypot(r[0], r[1]) / pixelsPerRadian(lens, theta) * kPanoPerRadian);
    }
    ErrorStats s;
    s.count = int(e.size());
    if (e.empty())
        return s;
    std::sort(e.begin(), e.end());
    s.median = e[e.size() / 2];
    s.p95 = e[std::min(e.size() - 1, size_t(double(e.size()) * 0.95))];
    return s;
}

// The last solve's loss scale, in photo pixels. The aligned matches agree
// to a few hundredths of a pixel, but some are off by a few tenths in a
// common direction: windows across an occluding edge (a beam against the
// sky), where lenses a few centimetres apart see different sides of it.
// At a scale of a pixel those still pull the centres (half a pixel on the
// simulator's outdoor rigs, whose opposite lenses meet only at such beams);
// at this scale they count for little.
constexpr double kTightLoss = 0.3;

bool solveFull(Problem& p, const RefineOptions& o)
{
    // Wide first (the input may be a degree off), then tight. A pass at a
    // scale of one pixel between the two was measured: no nearer the truth.
    solve(p, true, o, 8.0);
    return solve(p, true, o, kTightLoss);
}

// A good calibration refined stays where it was, its error the same to the
// matches' noise: that is no worse, and is written.
constexpr double kErrorSlack = 0.02; // panorama pixels
// Largest disagreement between the halves' solutions, in photo pixels.
constexpr double kSpreadPixels = 3.0;

void changes(const RigLenses& a, const RigLenses& b, double& angle, double& centre, double& fov)
{
    angle = centre = fov = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const cv::Matx33d d = lensRotation(a[i].yaw, a[i].pitch, a[i].roll).t() *
                              lensRotation(b[i].yaw, b[i].pitch, b[i].roll);
        const double c = std::max(-1.0, std::min(1.0, (d(0, 0) + d(1, 1) + d(2, 2) - 1.0) * 0.5));
        angle = std::max(angle, std::acos(c) / kDeg);
        centre = std::max(centre, std::hypot(double(a[i].shiftX) - b[i].shiftX, double(a[i].shiftY) - b[i].shiftY));
        fov = std::max(fov, std::fabs(double(a[i].fov) - b[i].fov));
    }
}

} // namespace

RefineResult refineCalibration(const RigLenses& lenses, const std::vector<Correspondence>& matches,
                               const RefineOptions& options, const RigLenses* start)
{
    RefineResult result;
    result.lenses = lenses;
    result.solved = lenses;
    for (const Correspondence& c : matches) {
        ++result.matchesPerLens[c.a];
        ++result.matchesPerLens[c.b];
    }
    const int fewest = *std::min_element(result.matchesPerLens, result.matchesPerLens + 4);
    if (int(matches.size()) < options.minMatches || fewest < options.minMatchesPerLens) {
        result.verdict = RefineVerdict::TooFewMatches;
        result.reason = "too few matches: " + std::to_string(matches.size()) + " in all (at least " +
                        std::to_string(options.minMatches) + " needed), " + std::to_string(fewest) +
                        " on the least matched lens (at least " + std::to_string(options.minMatchesPerLens) + ")";
        return result;
    }
    std::vector<size_t> all(matches.size());
    for (size_t k = 0; k < all.size(); ++k)
        all[k] = k;

    // The input's error: the best points for the input calibration.
    Problem before = buildProblem(lenses, matches, all, lenses);
    solve(before, false, options, 1.0);
    result.before = errorStats(before);

    Problem full = buildProblem(lenses, matches, all, start ? *start : lenses);
    const bool converged = solveFull(full, options);
    RigLenses refined;
    for (size_t i = 0; i < 4; ++i)
        refined[i] = applied(lenses[i], full.blocks[i]);
    result.after = errorStats(full);
    result.solved = refined;
    changes(lenses, refined, result.maxAngleChange, result.maxCentreChange, result.maxFovChange);

    // Stability: the two halves of the matches must agree.
    std::array<RigLenses, 2> halves{refined, refined};
    for (int h = 0; h < 2 && options.checkHalves; ++h) {
        std::vector<size_t> part;
        for (size_t k = size_t(h); k < matches.size(); k += 2)
            part.push_back(k);
        Problem hp = buildProblem(lenses, matches, part, start ? *start : lenses);
        solveFull(hp, options);
        for (size_t i = 0; i < 4; ++i)
            halves[size_t(h)][i] = applied(lenses[i], hp.blocks[i]);
    }
    double fovSpread = 0.0;
    // Disagreements weighed in photo pixels at the overlaps (90 degrees off
    // the axis), so that the test means the same on photos of any size.
    const double rimScale = pixelsPerRadian(lenses[0], 90.0 * kDeg) * kDeg;
    changes(halves[0], halves[1], result.halfAngleSpread, result.halfCentreSpread, fovSpread);

    char text[256];
    if (!converged) {
        result.verdict = RefineVerdict::Unstable;
        result.reason = "the adjustment did not converge";
    } else if (result.halfAngleSpread * rimScale > kSpreadPixels || result.halfCentreSpread > kSpreadPixels ||
               fovSpread * 0.5 * rimScale > kSpreadPixels) {
        result.verdict = RefineVerdict::Unstable;
        std::snprintf(text, sizeof text,
                      "the solution is unstable: two halves of the matches disagree by %.3f degrees and %.2f pixels",
                      result.halfAngleSpread, result.halfCentreSpread);
        result.reason = text;
    } else if (result.after.median > result.before.median + kErrorSlack ||
               result.after.p95 > result.before.p95 * 1.02 + kErrorSlack) {
        result.verdict = RefineVerdict::NotBetter;
        std::snprintf(text, sizeof text,
                      "the refined calibration is not better (median %.2f -> %.2f, 95th percentile %.2f -> %.2f "
                      "panorama pixels)",
                      result.before.median, result.after.median, result.before.p95, result.after.p95);
        result.reason = text;
    } else {
        result.verdict = RefineVerdict::Better;
        result.lenses = refined;
    }
    return result;
}

} // namespace qp
