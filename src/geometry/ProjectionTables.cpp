#include "geometry/ProjectionTables.h"

#include "support/LensParameters.h"
#include "support/Platform.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// The files hold little-endian records, written straight from memory.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "table records are written in host byte order");

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLayoutWidth = 8000;
constexpr int kLayoutHeight = 4000;
constexpr std::uint16_t kOutside = 10000;
// Rows generated and written per block: 8 MB of records at a time.
constexpr int kBlockRows = 250;
// Stripes per block: a few per core, not one per row.
constexpr double kStripes = 8;

inline int clampIndex(int value, int last) { return value < 0 ? 0 : (value > last ? last : value); }

// Writes a table file of kLayoutHeight rows of `rowBytes` bytes, produced by
// `fillRows(rowBegin, rowEnd, out)`. The rows are generated on all cores in
// blocks and written to a private temporary file beside `path`, which is
// synced and renamed into place only when complete: no reader ever sees a
// partly written table under the final name.
bool writeTableFile(const QString& path, size_t rowBytes,
                    const std::function<void(int, int, unsigned char*)>& fillRows)
{
    if (tableFileComplete(path))
        return true;
    if (path.isEmpty())
        return false;

    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;

    std::vector<unsigned char> block(rowBytes * kBlockRows);
    for (int r0 = 0; r0 < kLayoutHeight; r0 += kBlockRows) {
        const int r1 = std::min(r0 + kBlockRows, kLayoutHeight);
        cv::parallel_for_(
            cv::Range(r0, r1),
            [&](const cv::Range& range) {
                fillRows(range.start, range.end, block.data() + (range.start - r0) * rowBytes);
            },
            kStripes);
        const qint64 bytes = static_cast<qint64>((r1 - r0) * rowBytes);
        if (file.write(reinterpret_cast<const char*>(block.data()), bytes) != bytes) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

} // namespace

float quadrantAtan2(float y, float x)
{
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    // First quadrant, keeping the atan2 argument ratio at most 1.
    const float first = ax > ay ? std::atan2(ay, ax)
                                : static_cast<float>(kPi / 2.0 - static_cast<double>(std::atan2(ax, ay)));
    if (x < 0.0f && y >= 0.0f)
        return static_cast<float>(kPi - first);
    if (x < 0.0f && y < 0.0f)
        return static_cast<float>(first + kPi);
    if (x >= 0.0f && y < 0.0f)
        return -first;
    return first;
}

namespace {

// X of each column within its disc, computed once per process.
struct DiscColumns {
    float x[kDiscSize];
    DiscColumns()
    {
        for (int c = 0; c < kDiscSize; ++c)
            x[c] = static_cast<float>(2.0 * (static_cast<double>(static_cast<float>(c / 4000.0)) - 0.5));
    }
};

// The disc angle A of each panorama column, computed once per process. It
// does not depend on the row: the row only scales (px, py) by the cosine of
// the latitude.
struct PanoramaColumns {
    std::vector<float> cosA, sinA;
    PanoramaColumns() : cosA(kPanoWidth), sinA(kPanoWidth)
    {
        for (int c = 0; c < kPanoWidth; ++c) {
            const float quotient = static_cast<float>(c / 8000.0);
            const float l = static_cast<float>(quotient * 2.0 * kPi);
            const float a = static_cast<float>(static_cast<double>(quadrantAtan2(std::sin(l), std::cos(l))) + kPi);
            cosA[c] = std::cos(a);
            sinA[c] = std::sin(a);
        }
    }
};

} // namespace

void planeTableRows(int rowBegin, int rowEnd, std::uint16_t* out)
{
    static const DiscColumns columns;
    const float* xs = columns.x;

    const float pi = static_cast<float>(kPi);
    for (int r = rowBegin; r < rowEnd; ++r) {
        const float quotient = static_cast<float>(r) / 4000.0f;
        const float y = static_cast<float>(2.0 * ((1.0 - quotient) - 0.5)); // +1 at the top of the discs
        const float y2 = y * y;
        std::uint16_t* rec = out + static_cast<size_t>(r - rowBegin) * kLayoutWidth * 2;
        for (int c = 0; c < kLayoutWidth; ++c) {
            const bool north = c < kDiscSize;
            const float x = xs[north ? c : c - kDiscSize];
            const float q = x * x + y2;
            if (q > 1.0f) {
                rec[2 * c] = kOutside;
                rec[2 * c + 1] = kOutside;
                continue;
            }
            // Absolute latitude: 90 degrees at the centre, 0 on the rim.
            const float a = static_cast<float>(kPi / 2.0 - std::sqrt(static_cast<double>(q)) * (kPi / 2.0));
            const float lat = north ? a : -a;
            // The disc angle folded into (-pi, pi] is the longitude; the
            // centre has none and takes column 0.
            float lon = -pi;
            if (q > 0.0f) {
                lon = quadrantAtan2(y, x);
                if (lon > pi)
                    lon -= 2.0f * pi;
            }
            const int column = static_cast<int>(((lon / pi + 1.0f) * 0.5f) * 8000.0f);
            const int row = static_cast<int>((1.0f - (lat / pi + 0.5f)) * 4000.0f);
            rec[2 * c] = static_cast<std::uint16_t>(clampIndex(column, kPanoWidth - 1));
            rec[2 * c + 1] = static_cast<std::uint16_t>(clampIndex(row, kPanoHeight - 1));
        }
    }
}

void sphereTableRows(int rowBegin, int rowEnd, std::uint32_t* out)
{
    static const PanoramaColumns columns;
    const float* cosA = columns.cosA.data();
    const float* sinA = columns.sinA.data();

    for (int r = rowBegin; r < rowEnd; ++r) {
        const float v = static_cast<float>(1.0 - static_cast<double>(static_cast<float>(r) / 4000.0f));
        const float s = static_cast<float>(std::sin((static_cast<double>(v) - 0.5) * kPi));
        const float k = static_cast<float>(std::sqrt(1.0 - static_cast<double>(s) * s));
        // The arcsine argument is the cosine of the latitude; rounding can
        // push it past 1 next to the equator.
        const float arg = k < 1.0f ? k : 1.0f;
        const float d = static_cast<float>(2.0 * static_cast<double>(std::asin(arg)) / kPi);
        const float rho = 0.25f * d;
        const double centreU = s > 0.0f ? 0.25 : 0.75;
        std::uint32_t* rec = out + static_cast<size_t>(r - rowBegin) * kPanoWidth;
        for (int c = 0; c < kPanoWidth; ++c) {
            const float u = static_cast<float>(cosA[c] * rho + centreU);
            const float w = static_cast<float>(2.0f * sinA[c] * rho + 0.5);
            const int column = clampIndex(static_cast<int>(static_cast<double>(u) * 8000.0), kLayoutWidth - 1);
            const int row = clampIndex(static_cast<int>(static_cast<double>(w) * 4000.0), kLayoutHeight - 1);
            rec[c] = static_cast<std::uint32_t>(row) * kLayoutWidth + static_cast<std::uint32_t>(column);
        }
    }
}

bool tableFileComplete(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.size() == kTableFileBytes;
}

bool writePlaneTable(const QString& path)
{
    return writeTableFile(path, static_cast<size_t>(kLayoutWidth) * 4, [](int r0, int r1, unsigned char* out) {
        planeTableRows(r0, r1, reinterpret_cast<std::uint16_t*>(out));
    });
}

bool writeSphereTable(const QString& path)
{
    return writeTableFile(path, static_cast<size_t>(kPanoWidth) * 4, [](int r0, int r1, unsigned char* out) {
        sphereTableRows(r0, r1, reinterpret_cast<std::uint32_t*>(out));
    });
}

QString defaultPlaneTablePath()
{
    const QString dir = tableCacheDirectory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/ptable.dat");
}

QString defaultSphereTablePath()
{
    const QString dir = tableCacheDirectory();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/sptable.dat");
}

} // namespace qp
