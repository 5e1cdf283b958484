#include "blend/Seams.h"

#include "support/HLog.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace qp {

CoverageRun scanCoverage(const unsigned char* maskRow, int width)
{
    CoverageRun run;
    if (!maskRow || width < 2)
        return run;
    const auto covered = [maskRow](int column) { return maskRow[static_cast<size_t>(column) * 4] != 0; };
    int column = 1;
    if (covered(0)) {
        // The run wraps around the right edge: its end comes first.
        for (; column < width && covered(column); ++column) {}
        if (column == width)
            return run; // the whole row is covered: no run to speak of
        run.end = column;
        for (++column; column < width && !covered(column); ++column) {}
        // A run that begins exactly at column 0 does not wrap.
        run.start = column < width ? column : 0;
    } else {
        for (; column < width && !covered(column); ++column) {}
        if (column == width)
            return run; // nothing covered
        run.start = column;
        for (++column; column < width && covered(column); ++column) {}
        // A run that reaches the last column ends at the edge, which is column 0
        // again: [start, 0) reads as a run that wraps with nothing after it.
        run.end = column < width ? column : 0;
    }
    return run;
}

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(Seams)
};

// Is `column` inside the cyclic run [start, end)? A run with end < start wraps.
bool insideRun(int column, const CoverageRun& run)
{
    if (run.start <= run.end)
        return column >= run.start && column < run.end;
    return column >= run.start || column < run.end;
}

bool validRun(const CoverageRun& run, int width)
{
    return run.start >= 0 && run.start < width && run.end >= 0 && run.end < width && run.start != run.end;
}

} // namespace

namespace {

// Each overlap's neighbours cut from and rewrite the same two lenses.
void setBusyColumns(OverlapGeometry out[4])
{
    for (int i = 0; i < 4; ++i) {
        const OverlapGeometry& next = out[(i + 1) % 4];
        const OverlapGeometry& previous = out[(i + 3) % 4];
        out[i].rightBusyStart = next.seamStart;
        out[i].rightBusyWidth = next.seamWidth;
        out[i].leftBusyStart = previous.seamStart;
        out[i].leftBusyWidth = previous.seamWidth;
    }
}

} // namespace

bool computeOverlaps(const CoverageRun runs[4], OverlapGeometry out[4], QString* why, int panoWidth)
{
    for (int i = 0; i < 4; ++i)
        out[i] = OverlapGeometry();
    for (int k = 0; k < 4; ++k) {
        if (!validRun(runs[k], panoWidth)) {
            if (why)
                *why = Words::tr("lens %1: no coverage run found on the middle row (start %2, end %3)")
                           .arg(k)
                           .arg(runs[k].start)
                           .arg(runs[k].end);
            return false;
        }
    }
    // Overlap i runs from where the right-hand lens i begins to where the
    // left-hand lens j ends. It is real only when lens i begins inside lens j's
    // run; it then crosses the right edge exactly when lens i's start is not
    // below lens j's end, which needs j's run to wrap past the last column.
    // A start outside j's run means the two runs touch or leave a gap: there is
    // no shared content to align, and the plain difference would claim almost
    // the whole row, so the overlap is left empty.
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 3) % 4;
        const int start = runs[i].start;
        const int end = runs[j].end;
        if (!insideRun(start, runs[j])) {
            QP_LOG_WARN("BlendThread", "BlendThread::ModifyImage",
                        "seam %d: lens %d starts at column %d outside lens %d's run [%d, %d); no overlap to align", i,
                        i, start, j, runs[j].start, end);
            continue;
        }
        OverlapGeometry& g = out[i];
        g.seamStart = start;
        if (start < end) {
            g.seamWidth = end - start;
            g.firstRunWidth = g.seamWidth;
            g.secondRunWidth = 0;
        } else {
            g.seamWidth = end - start + panoWidth;
            g.firstRunWidth = panoWidth - start;
            g.secondRunWidth = end;
        }
    }
    setBusyColumns(out);
    return true;
}

void narrowOverlaps(OverlapGeometry overlaps[4], const int columns[4], int width, int panoWidth)
{
    for (int i = 0; i < 4; ++i) {
        OverlapGeometry& g = overlaps[i];
        if (g.seamWidth <= width || width <= 0)
            continue;
        // Offset of the centre column within the overlap, taken round the circle.
        int centre = (columns[i] - g.seamStart) % panoWidth;
        centre += centre < 0 ? panoWidth : 0;
        const int offset = std::min(std::max(centre - width / 2, 0), g.seamWidth - width);
        g.seamStart = (g.seamStart + offset) % panoWidth;
        g.seamWidth = width;
        g.firstRunWidth = std::min(width, panoWidth - g.seamStart);
        g.secondRunWidth = width - g.firstRunWidth;
    }
    setBusyColumns(overlaps);
}

namespace {

// Mid-yaw between lens p (left) and lens k, in degrees; the pair straddles
// ±180° when the left yaw is the larger.
float midYaw(float yawLeft, float yawRight)
{
    float m;
    if (yawLeft > yawRight) {
        const float shifted = static_cast<float>(static_cast<double>(yawLeft) - 360.0);
        m = static_cast<float>(static_cast<double>(shifted + yawRight) * 0.5);
        if (m < -180.0f)
            m = static_cast<float>(static_cast<double>(m) + 360.0);
    } else {
        m = static_cast<float>(static_cast<double>(yawLeft + yawRight) * 0.5);
    }
    return m;
}

} // namespace

void bandSeamPositions(const LensParameters lenses[4], float out[4])
{
    for (int k = 0; k < 4; ++k) {
        const int p = (k + 3) % 4;
        float m = midYaw(lenses[p].yaw, lenses[k].yaw);
        // Into [-180, 180] whatever the yaws (a non-finite one counts as 0),
        // so the seam position stays in [0, 1] and its column in the panorama.
        if (!std::isfinite(m))
            m = 0.0f;
        if (m > 180.0f || m < -180.0f) {
            double w = std::fmod(static_cast<double>(m) + 180.0, 360.0);
            if (w < 0.0)
                w += 360.0;
            m = static_cast<float>(w - 180.0);
        }
        out[k] = static_cast<float>((static_cast<double>(m) + 180.0) / 360.0);
    }
}

void bandRegions(const float seamPos[4], BandRegion out[4])
{
    // Each bound is truncated once and shared by the two regions it separates,
    // so neighbours meet exactly; truncating the width separately could leave
    // the column next to a seam in no region.
    const auto column = [](float position) { return static_cast<int>(static_cast<double>(position) * kPanoWidth); };
    for (int k = 0; k < 4; ++k) {
        const float u = seamPos[k];
        const float v = seamPos[(k + 1) % 4];
        BandRegion& r = out[k];
        r.start = column(u);
        if (v > u) {
            r.firstRun = column(v) - r.start;
            r.secondRun = 0;
        } else {
            r.firstRun = kPanoWidth - r.start;
            r.secondRun = column(v);
        }
    }
}

bool bandRegionsPartition(const BandRegion regions[4])
{
    std::vector<unsigned char> count(kPanoWidth, 0);
    for (int k = 0; k < 4; ++k) {
        const BandRegion& r = regions[k];
        const int end = std::min(kPanoWidth, r.start + std::max(0, r.firstRun));
        for (int c = std::max(0, r.start); c < end; ++c)
            ++count[c];
        for (int c = 0; c < std::min(kPanoWidth, r.secondRun); ++c)
            ++count[c];
    }
    for (unsigned char n : count)
        if (n != 1)
            return false;
    return true;
}

void fillBandMask(const BandRegion& region, int rows, unsigned char* mask)
{
    const size_t rowBytes = static_cast<size_t>(kPanoWidth) * 3;
    // One row pattern, then copied to every row.
    std::vector<unsigned char> pattern(rowBytes, 0);
    const int firstEnd = std::min(kPanoWidth, region.start + std::max(0, region.firstRun));
    for (int c = std::max(0, region.start); c < firstEnd; ++c)
        pattern[static_cast<size_t>(c) * 3] = pattern[static_cast<size_t>(c) * 3 + 1] =
            pattern[static_cast<size_t>(c) * 3 + 2] = 255;
    const int secondEnd = std::min(kPanoWidth, region.secondRun);
    for (int c = 0; c < secondEnd; ++c)
        pattern[static_cast<size_t>(c) * 3] = pattern[static_cast<size_t>(c) * 3 + 1] =
            pattern[static_cast<size_t>(c) * 3 + 2] = 255;
    for (int r = 0; r < rows; ++r)
        std::copy(pattern.begin(), pattern.end(), mask + static_cast<size_t>(r) * rowBytes);
}

void sphereSeamAngles(const LensParameters lenses[4], float out[4])
{
    for (int q = 0; q < 4; ++q)
        out[q] = midYaw(lenses[(q + 3) % 4].yaw, lenses[q].yaw);
}

void sphereSeamNormals(const float seamAngles[4], SeamNormal out[4])
{
    for (int k = 0; k < 4; ++k) {
        const double theta = static_cast<double>(seamAngles[k]) * 3.141592653589793 / 180.0;
        const float co = static_cast<float>(std::cos(theta));
        const float si = static_cast<float>(std::sin(theta));
        const float scale = std::fabs(co) > std::fabs(si) ? std::fabs(co) : std::fabs(si);
        out[k].p = -si / scale;
        out[k].q = co / scale;
    }
}

namespace {

// Disc coordinate of a column (x) or row (y) of a full-size disc.
float discX(int column)
{
    const float q = static_cast<float>(column) / float(kDiscSize);
    const float twice = static_cast<float>(2.0 * static_cast<double>(q));
    return static_cast<float>(static_cast<double>(twice) - 1.0);
}

float discY(int row)
{
    const float q = static_cast<float>(row) / float(kDiscSize);
    const float a = static_cast<float>(1.0 - static_cast<double>(q));
    const float b = static_cast<float>(2.0 * static_cast<double>(a));
    return static_cast<float>(static_cast<double>(b) - 1.0);
}

// Lens whose seam was passed last turning counter-clockwise to angle psi
// (degrees). Used where the half-plane rule names no lens: the centre (which
// has no direction; atan2 gives it angle 0) and, with badly spread yaws, a
// wedge wider than half a turn.
int ownerByAngle(const float seamAngles[4], float x, float y)
{
    const double psi = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / 3.141592653589793;
    int best = 0;
    double bestTurn = 1e9;
    for (int k = 0; k < 4; ++k) {
        double turn = std::fmod(psi - seamAngles[k], 360.0);
        if (turn < 0)
            turn += 360.0;
        if (turn < bestTurn) {
            bestTurn = turn;
            best = k;
        }
    }
    return best;
}

// Owner of a disc point by the half-planes of the seams: lens k where
// d_k >= 0 and d_(k+1) < 0. Each seam's d is computed once and decides both
// lenses beside it, so points on a seam ray go to exactly one side. The first
// lens wins if a disordered calibration makes wedges overlap.
inline int ownerOf(const float seamAngles[4], const SeamNormal n[4], float x, float y)
{
    float d[4];
    for (int k = 0; k < 4; ++k)
        d[k] = n[k].p * x + n[k].q * y;
    for (int k = 0; k < 4; ++k)
        if (d[k] >= 0.0f && d[(k + 1) % 4] < 0.0f)
            return k;
    return ownerByAngle(seamAngles, x, y);
}

} // namespace

int wedgeOwner(const float seamAngles[4], const SeamNormal normals[4], int column, int row)
{
    return ownerOf(seamAngles, normals, discX(column), discY(row));
}

void fillWedgeMasks(const LensParameters lenses[4], unsigned char* masks[4], int size)
{
    CV_Assert(size >= 2 && size <= kDiscSize && size % 2 == 0);
    float angles[4];
    SeamNormal normals[4];
    sphereSeamAngles(lenses, angles);
    sphereSeamNormals(angles, normals);
    // A smaller square is the middle of the full disc's.
    const int offset = (kDiscSize - size) / 2;
    std::vector<float> xs(size);
    for (int c = 0; c < size; ++c)
        xs[c] = discX(offset + c);
    // The corners outside the disc show nothing, but they take part in the
    // pyramids like any pixel: left out of every wedge they would pull the
    // blended weights below one for hundreds of pixels inside the rim and
    // darken it. So the wedges run on to the edges of the square.
    cv::parallel_for_(cv::Range(0, size), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const float y = discY(offset + r);
            const size_t rowOffset = static_cast<size_t>(r) * size * 3;
            for (int k = 0; k < 4; ++k)
                std::fill(masks[k] + rowOffset, masks[k] + rowOffset + static_cast<size_t>(size) * 3, 0);
            for (int c = 0; c < size; ++c) {
                unsigned char* p = masks[ownerOf(angles, normals, xs[c], y)] + rowOffset + static_cast<size_t>(c) * 3;
                p[0] = p[1] = p[2] = 255;
            }
        }
    });
}

} // namespace qp
