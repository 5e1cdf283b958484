#include "geometry/ProjectionTables.h"

#include "support/HLog.h"
#include "support/LensParameters.h"
#include "support/Platform.h"
#include "support/SafeFile.h"

#include <QFileInfo>
#include <QFile>
#include <QtEndian>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <vector>

// The files hold little-endian records, written straight from memory.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "table records are written in host byte order");

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLayoutWidth = kPanoWidth;
constexpr int kLayoutHeight = kPanoHeight;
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
bool writeTableFile(TableKind kind, const QString& path, size_t rowBytes,
                    const std::function<void(int, int, unsigned char*)>& fillRows, QString* why)
{
    if (path.isEmpty()) {
        if (why)
            *why = QStringLiteral("no table file path (no cache folder)");
        return false;
    }
    if (tableFileTrusted(kind, path))
        return true;

    AtomicFile file(path);
    if (!file.open(why))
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
        if (!file.write(reinterpret_cast<const char*>(block.data()), bytes, why))
            return false;
    }
    return file.commit(why);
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
    // Never freed: a table thread may still be running while the process's
    // static objects are destroyed at exit.
    static const DiscColumns& columns = *new DiscColumns();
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
    static const PanoramaColumns& columns = *new PanoramaColumns(); // never freed, as above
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

namespace {

constexpr size_t kRowBytes = static_cast<size_t>(kLayoutWidth) * 4; // both tables: 8000 four-byte records
constexpr int kSampleRows = 80;

// Sampled row k of kSampleRows: spread over the table, not evenly spaced.
int sampleRow(int k) { return (k * 4001 / kSampleRows + k * 37) % kLayoutHeight; }

void tableRows(TableKind kind, int r0, int r1, unsigned char* out)
{
    if (kind == TableKind::Plane)
        planeTableRows(r0, r1, reinterpret_cast<std::uint16_t*>(out));
    else
        sphereTableRows(r0, r1, reinterpret_cast<std::uint32_t*>(out));
}

const char* tableName(TableKind kind) { return kind == TableKind::Plane ? "plane" : "sphere"; }

// Opens a table file for reading: never through a link, only a regular file
// (without blocking on a FIFO), and only of the full size.
int openTable(const QString& path, QString* why)
{
    if (path.isEmpty()) {
        *why = QStringLiteral("there is no table file (no cache folder)");
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        *why = error == ELOOP ? QStringLiteral("%1 is a link, not a table file").arg(path)
                              : QStringLiteral("%1: %2").arg(path, systemReason(error));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("%1 is not a regular file").arg(path);
        return -1;
    }
    if (st.st_size != kTableFileBytes) {
        ::close(fd);
        *why = QStringLiteral("%1 is %2 bytes, not %3").arg(path).arg(static_cast<qint64>(st.st_size)).arg(kTableFileBytes);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readFully(int fd, unsigned char* out, size_t bytes, off_t offset)
{
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Row r as the formulas give it equals `rowBytes` read from the file.
bool rowMatches(TableKind kind, int r, const unsigned char* fromFile)
{
    std::vector<unsigned char> expected(kRowBytes);
    tableRows(kind, r, r + 1, expected.data());
    return std::memcmp(expected.data(), fromFile, kRowBytes) == 0;
}

} // namespace

bool tableFileComplete(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile() && info.size() == kTableFileBytes;
}

bool tableFileTrusted(TableKind kind, const QString& path, QString* why)
{
    QString reason;
    const int fd = openTable(path, &reason);
    if (fd < 0) {
        if (why)
            *why = reason;
        return false;
    }
    std::vector<unsigned char> row(kRowBytes);
    bool ok = true;
    for (int k = 0; k < kSampleRows && ok; ++k) {
        const int r = sampleRow(k);
        if (!readFully(fd, row.data(), kRowBytes, static_cast<off_t>(r) * static_cast<off_t>(kRowBytes))) {
            reason = QStringLiteral("%1 cannot be read").arg(path);
            ok = false;
        } else if (!rowMatches(kind, r, row.data())) {
            reason = QStringLiteral("row %1 of %2 does not hold the %3 table").arg(r).arg(path, QLatin1String(tableName(kind)));
            ok = false;
        }
    }
    ::close(fd);
    if (!ok && why)
        *why = reason;
    return ok;
}

TableRows::TableRows(TableKind kind, const QString& path) : kind(kind), path(path)
{
    QString why;
    fd = openTable(path, &why);
    if (fd < 0)
        useMemory(why);
}

TableRows::~TableRows()
{
    if (fd >= 0)
        ::close(fd);
}

void TableRows::useMemory(const QString& why)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    note_ = QStringLiteral("the %1 table file is not usable (%2); computing the table in memory")
                .arg(QLatin1String(tableName(kind)), why);
}

void TableRows::computeRows(int rowBegin, int rowEnd, unsigned char* out) const
{
    cv::parallel_for_(cv::Range(rowBegin, rowEnd), [&](const cv::Range& range) {
        tableRows(kind, range.start, range.end, out + static_cast<size_t>(range.start - rowBegin) * kRowBytes);
    }, kStripes);
}

void TableRows::read(int rowBegin, int rowEnd, void* outVoid)
{
    unsigned char* out = static_cast<unsigned char*>(outVoid);
    if (rowBegin >= rowEnd)
        return;
    if (fd >= 0) {
        const size_t bytes = static_cast<size_t>(rowEnd - rowBegin) * kRowBytes;
        if (!readFully(fd, out, bytes, static_cast<off_t>(rowBegin) * static_cast<off_t>(kRowBytes))) {
            useMemory(QStringLiteral("%1 cannot be read").arg(path));
        } else {
            // The sampled rows within the range, plus its first and last.
            std::vector<int> rows{rowBegin, rowEnd - 1};
            for (int k = 0; k < kSampleRows; ++k) {
                const int r = sampleRow(k);
                if (r >= rowBegin && r < rowEnd)
                    rows.push_back(r);
            }
            for (int r : rows) {
                if (!rowMatches(kind, r, out + static_cast<size_t>(r - rowBegin) * kRowBytes)) {
                    useMemory(QStringLiteral("row %1 of %2 does not hold the table").arg(r).arg(path));
                    break;
                }
            }
        }
    }
    if (fd < 0)
        computeRows(rowBegin, rowEnd, out);
}

bool writePlaneTable(const QString& path, QString* why)
{
    return writeTableFile(TableKind::Plane, path, kRowBytes, [](int r0, int r1, unsigned char* out) {
        planeTableRows(r0, r1, reinterpret_cast<std::uint16_t*>(out));
    }, why);
}

bool writeSphereTable(const QString& path, QString* why)
{
    return writeTableFile(TableKind::Sphere, path, kRowBytes, [](int r0, int r1, unsigned char* out) {
        sphereTableRows(r0, r1, reinterpret_cast<std::uint32_t*>(out));
    }, why);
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

namespace {

// Writes one table; a failure is logged and the caller goes on with the next.
void writeOne(bool (*writer)(const QString&, QString*), const QString& path, const char* function)
{
    try {
        QString why;
        if (writer(path, &why))
            return;
        // The reason names the path ("cannot write PATH: No space left on device").
        QP_LOG_WARN("ProjectionTables", function, "table file not written: %s; the tables will be computed "
                    "in memory for each stitch.", qPrintable(why));
    } catch (const std::exception& e) {
        QP_LOG_ERROR("ProjectionTables", function, "cannot write table file %s: %s", qPrintable(path), e.what());
    } catch (...) {
        QP_LOG_ERROR("ProjectionTables", function, "cannot write table file %s.", qPrintable(path));
    }
}

} // namespace

void writeTableFiles(const QString& planePath, const QString& spherePath)
{
    // A table that cannot be written is reported later by its reader.
    writeOne(&writePlaneTable, planePath, "writePlaneTable");
    writeOne(&writeSphereTable, spherePath, "writeSphereTable");
}

} // namespace qp
