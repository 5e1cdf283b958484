#include "blend/SeamSearch.h"

#include "geometry/FastMath.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qp {

namespace {

// A cell either lens does not see counts as the worst disagreement, so that
// seams keep their distance from the edges of the overlap.
constexpr float kUnseen = 765.0f;

int wrapColumn(int x)
{
    x %= kPanoWidth;
    return x < 0 ? x + kPanoWidth : x;
}

// Columns from `begin` up to `end`, going right round the panorama.
int cyclicLength(int begin, int end)
{
    return wrapColumn(end - begin);
}

// Disagreement of lenses `left` and `right` on the search grid of one seam:
// summed channel difference of the cells' means, kUnseen where either lens
// does not see the whole cell.
cv::Mat cellDifference(const unsigned char* left, const unsigned char* right, int firstRow, int cellRows,
                       int firstColumn, int cellColumns, int cell)
{
    cv::Mat diff(cellRows, cellColumns, CV_32F);
    cv::parallel_for_(cv::Range(0, cellRows), [&](const cv::Range& range) {
        std::vector<int> sums(size_t(cellColumns) * 6);
        std::vector<unsigned char> seen(static_cast<size_t>(cellColumns));
        for (int i = range.start; i < range.end; ++i) {
            std::fill(sums.begin(), sums.end(), 0);
            std::fill(seen.begin(), seen.end(), 1);
            for (int y = firstRow + i * cell; y < firstRow + (i + 1) * cell; ++y) {
                const unsigned char* l = left + size_t(y) * kPanoWidth * 4;
                const unsigned char* r = right + size_t(y) * kPanoWidth * 4;
                for (int j = 0; j < cellColumns; ++j) {
                    int* s = &sums[size_t(j) * 6];
                    for (int dx = 0; dx < cell; ++dx) {
                        const int x = wrapColumn(firstColumn + j * cell + dx) * 4;
                        seen[size_t(j)] &= static_cast<unsigned char>(l[x + 3] == 255 && r[x + 3] == 255);
                        s[0] += l[x];
                        s[1] += l[x + 1];
                        s[2] += l[x + 2];
                        s[3] += r[x];
                        s[4] += r[x + 1];
                        s[5] += r[x + 2];
                    }
                }
            }
            float* out = diff.ptr<float>(i);
            const float scale = 1.0f / float(cell * cell);
            for (int j = 0; j < cellColumns; ++j) {
                const int* s = &sums[size_t(j) * 6];
                const float d = float(std::abs(s[0] - s[3]) + std::abs(s[1] - s[4]) + std::abs(s[2] - s[5])) * scale;
                out[j] = seen[size_t(j)] ? d : kUnseen;
            }
        }
    });
    return diff;
}

} // namespace

std::vector<int> cheapestSeamPath(const cv::Mat& cost, const std::vector<int>& steps, const std::vector<int>& limit,
                                  int end)
{
    const int rows = cost.rows, cols = cost.cols, middle = cols / 2;
    const float inf = std::numeric_limits<float>::infinity();
    cv::Mat total(rows, cols, CV_32F, cv::Scalar(inf));
    cv::Mat from(rows, cols, CV_16S, cv::Scalar(0));
    total.at<float>(0, middle) = cost.at<float>(0, middle);
    for (int i = 1; i < rows; ++i) {
        const float* above = total.ptr<float>(i - 1);
        const float* c = cost.ptr<float>(i);
        float* t = total.ptr<float>(i);
        short* f = from.ptr<short>(i);
        const int m = steps.empty() ? 1 : steps[size_t(i)];
        const int reach = limit.empty() ? cols : limit[size_t(i)];
        const int lo = std::max(0, middle - reach), hi = std::min(cols - 1, middle + reach);
        for (int j = lo; j <= hi; ++j) {
            // Ties go to the smallest move, then to the left.
            float best = above[j];
            int step = 0;
            for (int s = 1; s <= m; ++s) {
                if (j - s >= 0 && above[j - s] < best) {
                    best = above[j - s];
                    step = -s;
                }
                if (j + s < cols && above[j + s] < best) {
                    best = above[j + s];
                    step = s;
                }
            }
            t[j] = best + c[j];
            f[j] = short(step);
        }
    }
    if (end < 0 || end >= cols || !(total.at<float>(rows - 1, end) < inf))
        return {};
    std::vector<int> path(static_cast<size_t>(rows));
    int j = end;
    for (int i = rows - 1; i >= 0; --i) {
        path[size_t(i)] = j;
        j += from.at<short>(i, j);
    }
    return path;
}

SeamPaths straightSeams(const int columns[4], int rows)
{
    SeamPaths paths;
    for (int k = 0; k < 4; ++k)
        paths.column[k].assign(size_t(std::max(0, rows)), columns[k]);
    return paths;
}

SeamPaths searchSeams(const unsigned char* const expanded[4], const int columns[4], const SeamSearchOptions& o)
{
    SeamPaths paths = straightSeams(columns);
    const int cell = std::max(1, o.cell);
    const int firstRow = std::max(0, o.poleRows);
    const int searchRows = kPanoHeight - 2 * firstRow;
    const int cellRows = searchRows / cell;
    const int reachCells = std::max(1, o.reach / cell);
    const int cellColumns = 2 * reachCells + 1;
    if (cellRows < 3)
        return paths;
    // Rows left over below the last whole cell row keep the straight seam.
    for (int k = 0; k < 4; ++k) {
        const unsigned char* left = expanded[(k + 3) % 4];
        const unsigned char* right = expanded[k];
        // Cell j covers columns [columns[k] + (j - reach) * cell - cell / 2, + cell).
        const int firstColumn = columns[k] - reachCells * cell - cell / 2;
        cv::Mat diff = cellDifference(left, right, firstRow, cellRows, firstColumn, cellColumns, cell);
        // Widen every disagreement (and every unseen cell) so that a seam
        // keeps its distance and cannot slip between an object and its double.
        const int spread = std::max(0, o.spread);
        cv::Mat widened;
        cv::dilate(diff, widened, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * spread + 1, 2 * spread + 1)),
                   cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        // Cells next to an unseen one are out of bounds; the straight seam,
        // today's, is always allowed.
        cv::Mat unseen = diff >= kUnseen, blocked;
        cv::dilate(unseen, blocked, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        const float inf = std::numeric_limits<float>::infinity();
        cv::Mat cost(cellRows, cellColumns, CV_32F);
        for (int i = 0; i < cellRows; ++i) {
            const float* w = widened.ptr<float>(i);
            const unsigned char* b = blocked.ptr<unsigned char>(i);
            float* c = cost.ptr<float>(i);
            for (int j = 0; j < cellColumns; ++j)
                c[j] = b[j] && j != reachCells ? inf
                                               : std::max(0.0f, w[j] - o.tolerance) + o.pull * float(std::abs(j - reachCells));
        }
        // The ends stay on the straight seam, where all seams meet at the poles.
        std::vector<int> cells = cheapestSeamPath(cost, {}, {}, reachCells);
        if (cells.empty())
            cells.assign(size_t(cellRows), reachCells); // no way through: the straight seam
        int* out = paths.column[k].data() + firstRow;
        for (int y = 0; y < searchRows; ++y) {
            // Between the centres of the cell rows above and below.
            const float at = (float(y) + 0.5f) / float(cell) - 0.5f;
            const int i0 = std::min(std::max(int(std::floor(at)), 0), cellRows - 1);
            const int i1 = std::min(i0 + 1, cellRows - 1);
            const float t = std::min(std::max(at - float(i0), 0.0f), 1.0f);
            const float j = float(cells[size_t(i0)]) + (float(cells[size_t(i1)]) - float(cells[size_t(i0)])) * t;
            out[size_t(y)] = columns[k] + int(std::lround((j - float(reachCells)) * float(cell)));
        }
    }
    return paths;
}

namespace {

// Lens k's part of panorama row y: from column `start` (in [0, width)) on
// for `length` columns, round the right edge.
void lensPart(const SeamPaths& paths, int k, int y, int* start, int* length)
{
    const int begin = paths.column[k][size_t(y)];
    *length = cyclicLength(begin, paths.column[(k + 1) % 4][size_t(y)]);
    *start = wrapColumn(begin);
}

// The lens owning each pixel of a polar disc of the sharp stitch, a row at
// a time.
class DiscOwnership {
public:
    DiscOwnership(const SeamPaths& paths, bool north, int discSize)
        : north(north), size(discSize), start(kPanoHeight), ends(kPanoHeight)
    {
        CV_Assert(discSize >= 2 && discSize <= kDiscSize && discSize % 2 == 0);
        // Per panorama row, where the lenses' parts begin, counted from seam
        // 0: a column's owner is the number of later seams at or left of it.
        for (int v = 0; v < kPanoHeight; ++v) {
            const int b0 = paths.column[0][size_t(v)];
            start[size_t(v)] = wrapColumn(b0);
            for (int k = 1; k < 4; ++k)
                ends[size_t(v)][k - 1] = cyclicLength(b0, paths.column[k][size_t(v)]);
        }
    }

    void row(int r, unsigned char* owner) const
    {
        constexpr float kPi = 3.14159265358979323846f;
        const float radius = kDiscSize / 2;
        const float centre = float(size / 2);
        const float columnsPerRadian = float(kPanoWidth / (2.0 * 3.14159265358979323846));
        // The panorama pixel each disc pixel shows, as planeToSphereSharp places it.
        const float y = (centre - (float(r) + 0.5f)) / radius;
        for (int c = 0; c < size; ++c) {
            const float x = (float(c) + 0.5f - centre) / radius;
            const float d = std::sqrt(x * x + y * y) * radius;
            int column = int((atan2Fast(y, x) + kPi) * columnsPerRadian); // rounds u = ... - 0.5
            column -= column >= kPanoWidth ? kPanoWidth : 0;
            const int v = std::min(std::max(int(north ? d : float(kPanoHeight) - d), 0), kPanoHeight - 1);
            int rel = column - start[size_t(v)];
            rel += rel < 0 ? kPanoWidth : 0;
            const cv::Vec3i& e = ends[size_t(v)];
            owner[c] = static_cast<unsigned char>((rel >= e[0]) + (rel >= e[1]) + (rel >= e[2]));
        }
    }

private:
    bool north;
    int size;
    std::vector<int> start;
    std::vector<cv::Vec3i> ends;
};

} // namespace

void fillBandMasks(const SeamPaths& paths, int firstRow, int bandHeight, unsigned char* const masks[4])
{
    const size_t rowBytes = size_t(kPanoWidth) * 3;
    cv::parallel_for_(cv::Range(0, bandHeight), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            for (int k = 0; k < 4; ++k) {
                unsigned char* row = masks[k] + size_t(y) * rowBytes;
                std::memset(row, 0, rowBytes);
                int start, length;
                lensPart(paths, k, firstRow + y, &start, &length);
                const int first = std::min(length, kPanoWidth - start);
                std::memset(row + size_t(start) * 3, 255, size_t(first) * 3);
                std::memset(row, 255, size_t(length - first) * 3);
            }
        }
    });
}

void fillBandWeights(const SeamPaths& paths, int firstRow, int bandHeight, int k, cv::Mat& out)
{
    out.create(bandHeight, kPanoWidth, CV_32FC1);
    cv::parallel_for_(cv::Range(0, bandHeight), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* row = out.ptr<float>(y);
            std::fill(row, row + kPanoWidth, 0.0f);
            int start, length;
            lensPart(paths, k, firstRow + y, &start, &length);
            const int first = std::min(length, kPanoWidth - start);
            std::fill(row + start, row + start + first, 1.0f);
            std::fill(row, row + (length - first), 1.0f);
        }
    });
}

void fillDiscMasks(const SeamPaths& paths, bool north, unsigned char* const masks[4], int discSize)
{
    const DiscOwnership ownership(paths, north, discSize);
    cv::parallel_for_(cv::Range(0, discSize), [&](const cv::Range& rows) {
        std::vector<unsigned char> owner(static_cast<size_t>(discSize));
        for (int r = rows.start; r < rows.end; ++r) {
            ownership.row(r, owner.data());
            const size_t rowOffset = size_t(r) * size_t(discSize) * 3;
            for (int k = 0; k < 4; ++k) {
                unsigned char* out = masks[k] + rowOffset;
                for (int c = 0; c < discSize; ++c) {
                    const unsigned char m = owner[size_t(c)] == k ? 255 : 0;
                    out[3 * c] = out[3 * c + 1] = out[3 * c + 2] = m;
                }
            }
        }
    });
}

void fillDiscOwners(const SeamPaths& paths, bool north, unsigned char* owners, int discSize)
{
    const DiscOwnership ownership(paths, north, discSize);
    cv::parallel_for_(cv::Range(0, discSize), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r)
            ownership.row(r, owners + size_t(r) * size_t(discSize));
    });
}

void ownerWeights(const unsigned char* owners, int width, int height, int k, cv::Mat& out)
{
    out.create(height, width, CV_32FC1);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const unsigned char* in = owners + size_t(r) * size_t(width);
            float* o = out.ptr<float>(r);
            for (int c = 0; c < width; ++c)
                o[c] = in[c] == k ? 1.0f : 0.0f;
        }
    });
}

} // namespace qp
