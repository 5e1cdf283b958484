#include "blend/Modify.h"

#include "blend/Farneback.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <vector>

namespace qp {

namespace {

// Panorama column of strip column x.
inline int panoColumn(const OverlapGeometry& g, int x)
{
    return x < g.firstRunWidth ? g.seamStart + x : x - g.firstRunWidth;
}

inline bool insideCyclic(int column, int start, int width, int panoWidth)
{
    if (width <= 0)
        return false;
    int offset = (column - start) % panoWidth;
    if (offset < 0)
        offset += panoWidth;
    return offset < width;
}

// Strip columns [x0, x1) that map onto panorama columns [c0, c0 + x1 - x0).
struct Segment {
    int x0;
    int x1;
    int c0;
};

// The parts of the strip to write back into one lens: contiguous in the
// panorama and outside `busy` (columns a neighbouring worker reads and
// rewrites in the same lens).
std::vector<Segment> writeSegments(const OverlapGeometry& g, int panoWidth, int busyStart, int busyWidth)
{
    std::vector<Segment> segments;
    for (int x = 0; x < g.seamWidth;) {
        const int c = panoColumn(g, x);
        const bool busy = insideCyclic(c, busyStart, busyWidth, panoWidth);
        int end = x + 1;
        while (end < g.seamWidth && panoColumn(g, end) == c + (end - x) &&
               insideCyclic(panoColumn(g, end), busyStart, busyWidth, panoWidth) == busy)
            ++end;
        if (!busy)
            segments.push_back({x, end, c});
        x = end;
    }
    return segments;
}

// Copies bytes 0-2 of the overlap's pixels of one row of a 4-byte image into a 3-byte strip row.
inline void cutRow(const OverlapGeometry& g, const unsigned char* imageRow, unsigned char* stripRow)
{
    const auto copy = [](const unsigned char* in, unsigned char* out, int n) {
        for (int i = 0; i < n; ++i) {
            out[3 * i] = in[4 * i];
            out[3 * i + 1] = in[4 * i + 1];
            out[3 * i + 2] = in[4 * i + 2];
        }
    };
    copy(imageRow + static_cast<size_t>(g.seamStart) * 4, stripRow, g.firstRunWidth);
    copy(imageRow, stripRow + static_cast<size_t>(g.firstRunWidth) * 3, g.secondRunWidth);
}

inline void writeRow(const std::vector<Segment>& segments, const unsigned char* stripRow, unsigned char* imageRow)
{
    for (const Segment& s : segments) {
        const unsigned char* in = stripRow + static_cast<size_t>(s.x0) * 3;
        unsigned char* out = imageRow + static_cast<size_t>(s.c0) * 4;
        for (int i = 0, n = s.x1 - s.x0; i < n; ++i) {
            out[4 * i] = in[3 * i];
            out[4 * i + 1] = in[3 * i + 1];
            out[4 * i + 2] = in[3 * i + 2];
        }
    }
}

// Truncates a sample coordinate already limited to [0, last] (NaN counts as 0).
template <typename T>
inline int clampIndex(T v, int last)
{
    v = v > T(0) ? v : T(0);
    v = v < T(last) ? v : T(last);
    return static_cast<int>(v);
}

} // namespace

void overlapFlow(const cv::Mat& greyRight, const cv::Mat& greyLeft, cv::Mat& flow)
{
    // Pyramid scale 0.5, 5 levels, window 15, 5 iterations, neighbourhood 7,
    // sigma 1.2, box window: OpenCV's Farneback with these settings, computed
    // by our own implementation at about half the instructions.
    farnebackFlow(greyRight, greyLeft, flow, FarnebackParameters{0.5, 5, 15, 5, 7, 1.2});
}

cv::Mat flowConfidence(const cv::Mat& right, const cv::Mat& left, const cv::Mat& flow)
{
    CV_Assert(right.type() == CV_8U && left.type() == CV_8U && right.size() == left.size() &&
              flow.type() == CV_32FC2 && flow.size() == right.size());
    const int width = right.cols, height = right.rows;
    // Both strips carried to the meeting point, as the warp will carry them.
    cv::Mat rightMap(height, width, CV_32FC2), leftMap(height, width, CV_32FC2);
    for (int y = 0; y < height; ++y) {
        const cv::Vec2f* f = flow.ptr<cv::Vec2f>(y);
        cv::Vec2f* r = rightMap.ptr<cv::Vec2f>(y);
        cv::Vec2f* l = leftMap.ptr<cv::Vec2f>(y);
        for (int x = 0; x < width; ++x) {
            const float t = float(x) / float(width);
            r[x] = cv::Vec2f(float(x) - f[x][0] * (1.0f - t), float(y) - f[x][1] * (1.0f - t));
            l[x] = cv::Vec2f(float(x) + f[x][0] * t, float(y) + f[x][1] * t);
        }
    }
    cv::Mat rightWarped, leftWarped, after;
    cv::remap(right, rightWarped, rightMap, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(left, leftWarped, leftMap, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::absdiff(rightWarped, leftWarped, after);
    after.convertTo(after, CV_32F);
    cv::GaussianBlur(after, after, cv::Size(), 3.0);
    // The flow is trusted where the strips agree after the warp and where it
    // moves things by no more than the parallax of the scene's middle
    // distance. A flow that leaves the strips differing widely, or that must
    // move things much further, has found no true match (something near the
    // camera, seen too differently by the two lenses): warping there only
    // smears it, and the seam search goes round it instead.
    constexpr float kAgree = 12.0f, kDiffer = 28.0f; // grey levels after the warp
    constexpr float kNear = 12.0f, kTooNear = 20.0f; // strip pixels moved (half size)
    cv::Mat confidence(height, width, CV_32F);
    for (int y = 0; y < height; ++y) {
        const float* a = after.ptr<float>(y);
        const cv::Vec2f* f = flow.ptr<cv::Vec2f>(y);
        float* c = confidence.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            const float agreement = (kDiffer - a[x]) / (kDiffer - kAgree);
            const float reach = (kTooNear - std::sqrt(f[x][0] * f[x][0] + f[x][1] * f[x][1])) / (kTooNear - kNear);
            c[x] = std::min(1.0f, std::max(0.0f, std::min(agreement, reach)));
        }
    }
    // Distrust spreads a little, then the damping tapers, so the warp does
    // not tear at the border of a distrusted patch.
    cv::erode(confidence, confidence, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
    cv::GaussianBlur(confidence, confidence, cv::Size(), 4.0);
    return confidence;
}

void overlapFlowHalf(const cv::Mat& greyRight, const cv::Mat& greyLeft, cv::Mat& flow, bool dampUntrusted)
{
    // Parallax is smooth at the scale of the strip, so the flow is measured on
    // strips halved by area averaging (pixel centres stay aligned), one
    // pyramid level fewer, and carried back up: about a quarter of the work,
    // and a window twice as wide in full-size pixels, which also keeps it
    // quieter where the lenses agree.
    cv::Mat right, left, half;
    cv::resize(greyRight, right, cv::Size((greyRight.cols + 1) / 2, (greyRight.rows + 1) / 2), 0, 0, cv::INTER_AREA);
    cv::resize(greyLeft, left, right.size(), 0, 0, cv::INTER_AREA);
    farnebackFlow(right, left, half, FarnebackParameters{0.5, 4, 15, 5, 7, 1.2});
    const cv::Mat confidence = dampUntrusted ? flowConfidence(right, left, half) : cv::Mat();
    for (int y = 0; y < half.rows && dampUntrusted; ++y) {
        cv::Vec2f* f = half.ptr<cv::Vec2f>(y);
        const float* c = confidence.ptr<float>(y);
        for (int x = 0; x < half.cols; ++x)
            f[x] *= c[x];
    }
    cv::resize(half, flow, greyRight.size(), 0, 0, cv::INTER_LINEAR);
    flow *= 2.0;
}

void warpOverlap(const unsigned char* rightCopy, const unsigned char* leftCopy, const cv::Mat& flow, int width,
                 int height, unsigned char* rightStrip, unsigned char* leftStrip)
{
    CV_Assert(flow.type() == CV_32FC2 && flow.cols == width && flow.rows == height);
    // Weights per column, the same on every row: t in single precision, 1 - t
    // formed from it in double.
    std::vector<float> t(width);
    std::vector<double> rest(width);
    for (int x = 0; x < width; ++x) {
        t[x] = static_cast<float>(x) / static_cast<float>(width);
        rest[x] = 1.0 - static_cast<double>(t[x]);
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int lastRow = height - 1;
    const int lastColumn = width - 1;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* f = flow.ptr<float>(y);
            unsigned char* rightOut = rightStrip + static_cast<size_t>(y) * rowBytes;
            unsigned char* leftOut = leftStrip + static_cast<size_t>(y) * rowBytes;
            const double yd = y;
            const float yf = static_cast<float>(y);
            for (int x = 0; x < width; ++x) {
                const float dx = f[2 * x];
                const float dy = f[2 * x + 1];
                const int rightRow = clampIndex(yd - static_cast<double>(dy) * rest[x], lastRow);
                const int rightColumn = clampIndex(static_cast<double>(x) - static_cast<double>(dx) * rest[x],
                                                   lastColumn);
                const int leftRow = clampIndex(dy * t[x] + yf, lastRow);
                const int leftColumn = clampIndex(dx * t[x] + static_cast<float>(x), lastColumn);
                const unsigned char* r = rightCopy + static_cast<size_t>(rightRow) * rowBytes + rightColumn * 3;
                const unsigned char* l = leftCopy + static_cast<size_t>(leftRow) * rowBytes + leftColumn * 3;
                rightOut[3 * x] = r[0];
                rightOut[3 * x + 1] = r[1];
                rightOut[3 * x + 2] = r[2];
                leftOut[3 * x] = l[0];
                leftOut[3 * x + 1] = l[1];
                leftOut[3 * x + 2] = l[2];
            }
        }
    });
}

void warpOverlapSharp(const unsigned char* rightCopy, const unsigned char* leftCopy, const cv::Mat& flow, int width,
                      int height, Kernel kernel, unsigned char* rightStrip, unsigned char* leftStrip, int taper)
{
    CV_Assert(flow.type() == CV_32FC2 && flow.cols == width && flow.rows == height);
    const cv::Mat right(height, width, CV_8UC3, const_cast<unsigned char*>(rightCopy));
    const cv::Mat left(height, width, CV_8UC3, const_cast<unsigned char*>(leftCopy));
    // Each lens's share of the flow: (1 - t) for the right-hand copy, t for
    // the left-hand one, both faded out over `taper` columns at each edge.
    std::vector<float> rightShare(width), leftShare(width);
    for (int x = 0; x < width; ++x) {
        const float t = static_cast<float>(x) / static_cast<float>(width);
        float fade = 1.0f;
        if (taper > 0) {
            const float r = std::min(1.0f, (static_cast<float>(std::min(x, width - 1 - x)) + 0.5f) / float(taper));
            fade = r * r * (3.0f - 2.0f * r);
        }
        rightShare[x] = (1.0f - t) * fade;
        leftShare[x] = t * fade;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        std::vector<float> rx(width), ry(width), lx(width), ly(width);
        for (int y = rows.start; y < rows.end; ++y) {
            const float* f = flow.ptr<float>(y);
            for (int x = 0; x < width; ++x) {
                const float dx = f[2 * x], dy = f[2 * x + 1];
                rx[x] = static_cast<float>(x) - dx * rightShare[x];
                ry[x] = static_cast<float>(y) - dy * rightShare[x];
                lx[x] = static_cast<float>(x) + dx * leftShare[x];
                ly[x] = static_cast<float>(y) + dy * leftShare[x];
            }
            sampleImage(right, rx.data(), ry.data(), width, kernel, ColumnBorder::Clamp,
                        rightStrip + static_cast<size_t>(y) * rowBytes, 3);
            sampleImage(left, lx.data(), ly.data(), width, kernel, ColumnBorder::Clamp,
                        leftStrip + static_cast<size_t>(y) * rowBytes, 3);
        }
    });
}

namespace {

// The copies in grey, as the flow compares them.
void greyCopies(const unsigned char* rightCopy, const unsigned char* leftCopy, int width, int height,
                cv::Mat& greyRight, cv::Mat& greyLeft)
{
    const cv::Mat right(height, width, CV_8UC3, const_cast<unsigned char*>(rightCopy));
    const cv::Mat left(height, width, CV_8UC3, const_cast<unsigned char*>(leftCopy));
    cv::cvtColor(right, greyRight, cv::COLOR_BGR2GRAY);
    cv::cvtColor(left, greyLeft, cv::COLOR_BGR2GRAY);
}

} // namespace

OverlapWarp classicOverlapWarp()
{
    return [](const unsigned char* rightCopy, const unsigned char* leftCopy, int width, int height,
              unsigned char* rightStrip, unsigned char* leftStrip) {
        cv::Mat flow;
        {
            cv::Mat greyRight, greyLeft;
            greyCopies(rightCopy, leftCopy, width, height, greyRight, greyLeft);
            overlapFlow(greyRight, greyLeft, flow);
        }
        warpOverlap(rightCopy, leftCopy, flow, width, height, rightStrip, leftStrip);
    };
}

OverlapWarp sharpOverlapWarp(Kernel kernel, bool dampUntrusted, int taper)
{
    return [=](const unsigned char* rightCopy, const unsigned char* leftCopy, int width, int height,
               unsigned char* rightStrip, unsigned char* leftStrip) {
        cv::Mat flow;
        {
            cv::Mat greyRight, greyLeft;
            greyCopies(rightCopy, leftCopy, width, height, greyRight, greyLeft);
            overlapFlowHalf(greyRight, greyLeft, flow, dampUntrusted);
        }
        warpOverlapSharp(rightCopy, leftCopy, flow, width, height, kernel, rightStrip, leftStrip, taper);
    };
}

void alignOverlap(unsigned char* rightImage, unsigned char* leftImage, int panoWidth, int panoHeight,
                  const OverlapGeometry& g, unsigned char* rightStrip, unsigned char* leftStrip,
                  unsigned char* rightCopy, unsigned char* leftCopy, const OverlapWarp& warp)
{
    if (g.seamWidth <= 0)
        return;
    CV_Assert(g.firstRunWidth >= 0 && g.secondRunWidth >= 0 && g.firstRunWidth + g.secondRunWidth == g.seamWidth &&
              g.seamStart >= 0 && g.seamStart + g.firstRunWidth <= panoWidth && g.secondRunWidth <= g.seamStart &&
              panoHeight > 0);
    cutOverlap(rightImage, leftImage, panoWidth, panoHeight, g, rightCopy, leftCopy);
    alignCutOverlap(rightImage, leftImage, panoWidth, panoHeight, g, rightStrip, leftStrip, rightCopy, leftCopy, warp);
}

void cutOverlap(const unsigned char* rightImage, const unsigned char* leftImage, int panoWidth, int panoHeight,
                const OverlapGeometry& g, unsigned char* rightCopy, unsigned char* leftCopy)
{
    if (g.seamWidth <= 0)
        return;
    const size_t imageRowBytes = static_cast<size_t>(panoWidth) * 4;
    const size_t stripRowBytes = static_cast<size_t>(g.seamWidth) * 3;
    // Cut straight into the copies: they are the warp's sources, and the
    // strips are written whole by the warp.
    cv::parallel_for_(cv::Range(0, panoHeight), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cutRow(g, rightImage + y * imageRowBytes, rightCopy + y * stripRowBytes);
            cutRow(g, leftImage + y * imageRowBytes, leftCopy + y * stripRowBytes);
        }
    });
}

void alignCutOverlap(unsigned char* rightImage, unsigned char* leftImage, int panoWidth, int panoHeight,
                     const OverlapGeometry& g, unsigned char* rightStrip, unsigned char* leftStrip,
                     unsigned char* rightCopy, unsigned char* leftCopy, const OverlapWarp& warp)
{
    if (g.seamWidth <= 0)
        return;
    const size_t imageRowBytes = static_cast<size_t>(panoWidth) * 4;
    const size_t stripRowBytes = static_cast<size_t>(g.seamWidth) * 3;
    warp(rightCopy, leftCopy, g.seamWidth, panoHeight, rightStrip, leftStrip);

    const std::vector<Segment> rightSegments = writeSegments(g, panoWidth, g.rightBusyStart, g.rightBusyWidth);
    const std::vector<Segment> leftSegments = writeSegments(g, panoWidth, g.leftBusyStart, g.leftBusyWidth);
    cv::parallel_for_(cv::Range(0, panoHeight), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            writeRow(rightSegments, rightStrip + y * stripRowBytes, rightImage + y * imageRowBytes);
            writeRow(leftSegments, leftStrip + y * stripRowBytes, leftImage + y * imageRowBytes);
        }
    });
}

} // namespace qp
