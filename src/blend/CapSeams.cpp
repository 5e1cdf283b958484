#include "blend/CapSeams.h"

#include "support/HLog.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// How far (degrees) a cap seam may turn from its straight angle: near the
// pole a seam needs more angle than the band's reach to pass round a near
// object, and four seams turning this far still never meet.
constexpr double kCapTurnDegrees = 35.0;

// Round the pole, where the four lenses were shifted to one common view and
// meet, the seams keep their straight angles (disc pixels from the pole);
// there a turn of the seam would move it by a few pixels only, on the noise
// of the disagreement.
constexpr double kCapPoleRadius = 96.0;

int wrapColumn(int x)
{
    x %= kPanoWidth;
    return x < 0 ? x + kPanoWidth : x;
}

// Signed columns from `from` to `to`, the short way round.
int cyclicOffset(int from, int to)
{
    int d = wrapColumn(to - from);
    return d > kPanoWidth / 2 ? d - kPanoWidth : d;
}

// Disc pixels per column of angle at one pixel from the pole.
constexpr double kRadiansPerColumn = 2.0 * kPi / kPanoWidth;

// The panorama row a cap radius stands for: the north's rows count from the
// pole down, the south's from the pole up.
int capRow(bool north, int radiusRow)
{
    return north ? radiusRow : kPanoHeight - 1 - radiusRow;
}

// Disagreement of the two lenses of seam k on its grid, from the aligned
// discs: on a fine polar grid (two samples a cell each way, as the disc
// shows the cell), the summed colour difference plus the difference of the
// grey gradients (edges in different places disagree even where the
// colours' means agree), averaged over each cell.
cv::Mat cellDifference(const cv::Mat& left, const cv::Mat& right, int straight, const CapGrid& g, int cell)
{
    const int columns = 2 * g.half + 1;
    const float centre = float(left.cols) / 2.0f - 0.5f;
    cv::Mat mapX(2 * g.nodes, 2 * columns, CV_32F), mapY(2 * g.nodes, 2 * columns, CV_32F);
    std::vector<float> cosA(size_t(2 * columns)), sinA(size_t(2 * columns));
    for (int c = 0; c < 2 * columns; ++c) {
        // Column-edge positions a pixel either side of the cell's boundary.
        const double x = double(straight + (c / 2 - g.half) * cell + (c % 2 ? 1 : -1));
        const double psi = (x / kPanoWidth - 0.5) * 2.0 * kPi;
        cosA[size_t(c)] = float(std::cos(psi));
        sinA[size_t(c)] = float(std::sin(psi));
    }
    for (int r = 0; r < mapX.rows; ++r) {
        const float d = float(r / 2) * g.spacing + (r % 2 ? 1.0f : -1.0f);
        float* mx = mapX.ptr<float>(r);
        float* my = mapY.ptr<float>(r);
        for (int c = 0; c < mapX.cols; ++c) {
            mx[c] = centre + d * cosA[size_t(c)];
            my[c] = centre - d * sinA[size_t(c)];
        }
    }
    cv::Mat a, b, ga, gb;
    cv::remap(left, a, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(right, b, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    cv::Mat fine(mapX.rows, mapX.cols, CV_32F);
    for (int r = 0; r < fine.rows; ++r) {
        const int up = std::max(r - 1, 0), down = std::min(r + 1, fine.rows - 1);
        const unsigned char* pa = a.ptr<unsigned char>(r);
        const unsigned char* pb = b.ptr<unsigned char>(r);
        const unsigned char* ua = ga.ptr<unsigned char>(up);
        const unsigned char* da = ga.ptr<unsigned char>(down);
        const unsigned char* ub = gb.ptr<unsigned char>(up);
        const unsigned char* db = gb.ptr<unsigned char>(down);
        const unsigned char* ra = ga.ptr<unsigned char>(r);
        const unsigned char* rb = gb.ptr<unsigned char>(r);
        float* out = fine.ptr<float>(r);
        for (int c = 0; c < fine.cols; ++c) {
            const int l = std::max(c - 1, 0), rt = std::min(c + 1, fine.cols - 1);
            const int colour = std::abs(pa[3 * c] - pb[3 * c]) + std::abs(pa[3 * c + 1] - pb[3 * c + 1]) +
                               std::abs(pa[3 * c + 2] - pb[3 * c + 2]);
            const int across = (ra[rt] - ra[l]) - (rb[rt] - rb[l]);
            const int along = (da[c] - ua[c]) - (db[c] - ub[c]);
            out[c] = float(colour + std::abs(across) + std::abs(along));
        }
    }
    cv::Mat cells;
    cv::resize(fine, cells, cv::Size(columns, g.nodes), 0, 0, cv::INTER_AREA);
    return cells;
}

// Every disagreement widened by `spread` cells' worth of disc pixels: along
// the radius by `spread` nodes, round the pole by as many cells as that many
// pixels of arc span at the node's radius (more near the pole). The running
// maximum round the pole costs the same whatever its width (van Herk and
// Gil-Werman: maxima within blocks of the window's width, from the left and
// from the right).
cv::Mat widen(const cv::Mat& diff, const CapGrid& g, int spread, int cell)
{
    cv::Mat radial;
    cv::dilate(diff, radial, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 2 * spread + 1)),
               cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    cv::Mat out(diff.size(), CV_32F);
    const int columns = diff.cols;
    std::vector<float> padded, fromLeft, fromRight;
    for (int i = 0; i < g.nodes; ++i) {
        const double arc = std::max(1.0, double(i) * double(g.spacing)) * kRadiansPerColumn * cell;
        const int w = int(std::min(double(columns), std::ceil(double(spread * cell) / arc)));
        const float* in = radial.ptr<float>(i);
        float* o = out.ptr<float>(i);
        // The row with its end cells repeated w times either side.
        const int n = columns + 2 * w, width = 2 * w + 1;
        padded.assign(size_t(n), in[0]);
        std::fill(padded.begin() + w + columns, padded.end(), in[columns - 1]);
        std::copy(in, in + columns, padded.begin() + w);
        fromLeft.resize(size_t(n));
        fromRight.resize(size_t(n));
        for (int b = 0; b < n; b += width) {
            const int end = std::min(b + width, n);
            fromLeft[size_t(b)] = padded[size_t(b)];
            for (int t = b + 1; t < end; ++t)
                fromLeft[size_t(t)] = std::max(fromLeft[size_t(t) - 1], padded[size_t(t)]);
            fromRight[size_t(end) - 1] = padded[size_t(end) - 1];
            for (int t = end - 2; t >= b; --t)
                fromRight[size_t(t)] = std::max(fromRight[size_t(t) + 1], padded[size_t(t)]);
        }
        // Window [j, j + 2w] of the padded row: the right part of the block
        // it starts in and the left part of the block it ends in.
        for (int j = 0; j < columns; ++j)
            o[j] = std::max(fromRight[size_t(j)], fromLeft[size_t(j + 2 * w)]);
    }
    return out;
}

} // namespace

CapGrid capGrid(const int columns[4], int edgeRow, const SeamSearchOptions& o)
{
    CapGrid g;
    const int cell = std::max(1, o.cell);
    g.nodes = std::max(3, edgeRow / cell) + 1;
    g.spacing = float(edgeRow) / float(g.nodes - 1);
    // Within the turn allowed, and short of halfway to either neighbouring
    // seam, so that no two seams can cross.
    int gap = kPanoWidth;
    for (int k = 0; k < 4; ++k)
        gap = std::min(gap, wrapColumn(columns[(k + 1) % 4] - columns[k]));
    const int turn = int(kCapTurnDegrees / 360.0 * kPanoWidth);
    g.half = std::max(1, (std::min(turn, gap / 2) - 2 * cell) / cell);
    return g;
}

CapCoverage capCoverage(const unsigned char* const expanded[4], const int columns[4], int edgeRow,
                        const SeamSearchOptions& o)
{
    CapCoverage coverage;
    const CapGrid g = capGrid(columns, edgeRow, o);
    const int cell = std::max(1, o.cell);
    const int cols = 2 * g.half + 1;
    for (int disc = 0; disc < 2; ++disc)
        for (int k = 0; k < 4; ++k) {
            const unsigned char* left = expanded[(k + 3) % 4];
            const unsigned char* right = expanded[k];
            cv::Mat& seen = coverage.seen[disc][k];
            seen.create(g.nodes, cols, CV_8U);
            for (int i = 0; i < g.nodes; ++i) {
                const int radius = std::min(edgeRow, int(float(i) * g.spacing));
                const size_t row = size_t(capRow(disc == 0, std::min(radius, kPanoHeight / 2 - 1))) * kPanoWidth;
                unsigned char* s = seen.ptr<unsigned char>(i);
                for (int j = 0; j < cols; ++j) {
                    const int b = columns[k] + (j - g.half) * cell;
                    const size_t x0 = (row + size_t(wrapColumn(b - 1))) * 4 + 3;
                    const size_t x1 = (row + size_t(wrapColumn(b))) * 4 + 3;
                    s[j] = static_cast<unsigned char>(left[x0] == 255 && left[x1] == 255 && right[x0] == 255 &&
                                                      right[x1] == 255);
                }
            }
        }
    return coverage;
}

SeamPaths searchCapSeams(const SeamPaths& band, const int columns[4], const unsigned char* const stacked[4],
                         int discSize, int edgeRow, const CapCoverage* coverage, const SeamSearchOptions& o)
{
    SeamPaths paths = band;
    if (band.empty() || edgeRow < 8 || 2 * edgeRow >= kPanoHeight || discSize < 2 * edgeRow + 4)
        return paths;
    const CapGrid g = capGrid(columns, edgeRow, o);
    const int cell = std::max(1, o.cell);
    const int cols = 2 * g.half + 1;
    const size_t discBytes = size_t(discSize) * size_t(discSize) * 3;
    // Per node: how far a seam may move between nodes (a cell's width of arc
    // at most, the band's rule, so more cells of angle near the pole), and
    // how far from its straight angle it may be (the band's reach in arc
    // at the edge, up to the turn allowed nearer the pole).
    const int reachCells = std::max(1, o.reach / cell);
    std::vector<int> steps(size_t(g.nodes)), limit(size_t(g.nodes));
    for (int i = 0; i < g.nodes; ++i) {
        const double radius = std::max(1.0, double(i) * double(g.spacing));
        const double arcPerCell = radius * kRadiansPerColumn * cell;
        steps[size_t(i)] = int(std::min(double(cols), std::max(1.0, std::floor(double(g.spacing) / arcPerCell))));
        limit[size_t(i)] = double(i) * double(g.spacing) < kCapPoleRadius
                               ? 0
                               : int(std::min(double(g.half), std::floor(double(reachCells) * double(edgeRow) / radius)));
    }
    cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            const int disc = t / 4, k = t % 4;
            const bool north = disc == 0;
            const cv::Mat left(discSize, discSize, CV_8UC3,
                               const_cast<unsigned char*>(stacked[(k + 3) % 4]) + disc * discBytes);
            const cv::Mat right(discSize, discSize, CV_8UC3, const_cast<unsigned char*>(stacked[k]) + disc * discBytes);
            const cv::Mat diff = cellDifference(left, right, columns[k], g, cell);
            const cv::Mat widened = widen(diff, g, std::max(0, o.spread), cell);
            // Cells next to an unseen one are out of bounds; the straight
            // angle is always allowed.
            cv::Mat blocked;
            if (coverage && !coverage->seen[disc][k].empty()) {
                cv::Mat unseen = coverage->seen[disc][k] == 0;
                cv::dilate(unseen, blocked, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
            }
            const float inf = std::numeric_limits<float>::infinity();
            cv::Mat cost(g.nodes, cols, CV_32F);
            for (int i = 0; i < g.nodes; ++i) {
                const float* w = widened.ptr<float>(i);
                const unsigned char* b = blocked.empty() ? nullptr : blocked.ptr<unsigned char>(i);
                float* c = cost.ptr<float>(i);
                for (int j = 0; j < cols; ++j) {
                    const float agree = std::max(0.0f, w[j] - o.tolerance) + o.pull * float(std::abs(j - g.half));
                    c[j] = b && b[j] && j != g.half ? inf : agree;
                }
            }
            // The band path's column where the band begins: the seam's end.
            std::vector<int>& out = paths.column[k];
            const int bandColumn = out[size_t(capRow(north, edgeRow))];
            const float endCell = float(g.half) + float(cyclicOffset(columns[k], bandColumn)) / float(cell);
            const std::vector<int> cells = cheapestSeamPath(cost, steps, limit, int(std::lround(endCell)));
            if (cells.empty())
                continue; // barred: the band's path stays
            // Rows between the nodes either side, the last node exactly on
            // the band's column.
            for (int y = 0; y < edgeRow; ++y) {
                const float at = (float(y) + 0.5f) / g.spacing;
                const int i0 = std::min(int(at), g.nodes - 2);
                const float f = at - float(i0);
                const float j0 = float(cells[size_t(i0)]);
                const float j1 = i0 + 1 == g.nodes - 1 ? endCell : float(cells[size_t(i0) + 1]);
                const float j = j0 + (j1 - j0) * f;
                out[size_t(capRow(north, y))] =
                    wrapColumn(columns[k] + int(std::lround((j - float(g.half)) * float(cell))));
            }
        }
    });
    // Where each cap seam runs, for whoever checks it against the picture.
    for (int disc = 0; disc < 2; ++disc)
        for (int k = 0; k < 4; ++k) {
            std::string line;
            for (int y = 0; y <= edgeRow; y += 20)
                line += ' ' + std::to_string(paths.column[k][size_t(capRow(disc == 0, y))]);
            QP_LOG_INFO("CapSeams", "searchCapSeams", "%s cap, seam %d: column every 20 rows from the pole:%s",
                        disc == 0 ? "north" : "south", k, line.c_str());
        }
    return paths;
}

} // namespace qp
