#include "finish/Gyro.h"

#include "finish/Output.h"
#include "support/HLog.h"
#include "support/LensParameters.h"
#include "support/PhotoFile.h"
#include "support/Platform.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(Gyro)
};

constexpr double kPi = 3.14159265358979323846;
constexpr int kLatEntries = kPanoHeight; // output latitudes
constexpr int kLonEntries = kPanoWidth;  // output longitudes
constexpr int kAsinEntries = 8001;    // asin over [-1, 1], step 1/4000
constexpr int kRowsPerStripe = 16;
constexpr std::size_t kOrientationRecordLength = 23; // "HH,HH,HH,HH,HH,HH,HH,HH"

// Lookup tables replacing the trigonometry of the per-pixel loop. Each node
// is start + i * step taken in double: summing the step in float drifts by up
// to 1e-4 over 8000 entries, enough to move every levelled pixel.
struct LevelTables {
    float sinLat[kLatEntries];
    float cosLat[kLatEntries];
    float sinLon[kLonEntries];
    float cosLon[kLonEntries];
    float asin[kAsinEntries];

    LevelTables()
    {
        const double step = kPi / kPanoHeight; // a row, and a column
        for (int i = 0; i < kLatEntries; ++i) {
            const double angle = -kPi / 2 + i * step;
            sinLat[i] = static_cast<float>(std::sin(angle));
            cosLat[i] = static_cast<float>(std::cos(angle));
        }
        for (int i = 0; i < kLonEntries; ++i) {
            sinLon[i] = static_cast<float>(std::sin(i * step));
            cosLon[i] = static_cast<float>(std::cos(i * step));
        }
        for (int i = 0; i < kAsinEntries; ++i)
            asin[i] = static_cast<float>(std::asin(std::min(-1.0 + i * 0.00025, 1.0)));
    }
};

const LevelTables& levelTables()
{
    static const LevelTables* tables = new LevelTables(); // built once, never freed
    return *tables;
}

int hexDigit(unsigned char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

bool isHexPair(const unsigned char* p)
{
    return hexDigit(p[0]) >= 0 && hexDigit(p[1]) >= 0;
}

int pairValue(const unsigned char* p)
{
    return hexDigit(p[0]) * 16 + hexDigit(p[1]);
}

float wordAngle(int high, int low)
{
    const auto word = static_cast<std::int16_t>(static_cast<std::uint16_t>(high * 256 + low));
    return static_cast<float>(word / 100.0);
}

// Rotation by `radians` about a unit axis in Rodrigues form, row-major.
Rotation3 axisRotation(float kx, float ky, float kz, float radians)
{
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    const float t = 1.0f - c;
    return Rotation3{{c + t * kx * kx, t * kx * ky - s * kz, t * kx * kz + s * ky,
                      t * ky * kx + s * kz, c + t * ky * ky, t * ky * kz - s * kx,
                      t * kz * kx - s * ky, t * kz * ky + s * kx, c + t * kz * kz}};
}

Rotation3 multiply(const Rotation3& l, const Rotation3& r)
{
    Rotation3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.m[i * 3 + j] = l.m[i * 3] * r.m[j] + l.m[i * 3 + 1] * r.m[3 + j] + l.m[i * 3 + 2] * r.m[6 + j];
    return out;
}

float radians(double degrees)
{
    return static_cast<float>(degrees * kPi / 180.0);
}

// Linear interpolation in `table` at position s in [0, last]; at s = last the
// weight of the missing next entry is zero, so the last entry stands alone.
template <typename Real>
inline float interpolate(const float* table, int last, Real s)
{
    s = std::min(std::max(s, Real(0)), static_cast<Real>(last));
    const int k = std::min(static_cast<int>(s), last - 1);
    const Real f = s - static_cast<Real>(k);
    return static_cast<float>(table[k] * (Real(1) - f) + f * table[k + 1]);
}

// asin by table for r in [0, 1]. Linear interpolation is poor where asin turns
// vertical (near 1 it is off by up to 0.006 rad, six pixels), so beyond
// sqrt(1/2) the complementary angle pi/2 - asin(other) is looked up instead;
// `other` is the remaining component sqrt(1 - r^2), known to the caller.
inline float asinByTable(const LevelTables& t, float r, float other)
{
    constexpr float kHalfPi = static_cast<float>(kPi / 2);
    constexpr float kHalfSqrt2 = 0.70710678f;
    if (r <= kHalfSqrt2)
        return interpolate(t.asin, kAsinEntries - 1, (std::min(r, 1.0f) + 1.0f) * 4000.0f);
    return kHalfPi - interpolate(t.asin, kAsinEntries - 1, (std::min(other, 1.0f) + 1.0f) * 4000.0f);
}

inline PanoPosition toPanorama(const LevelTables& t, float x, float y, float z)
{
    constexpr double kInvPi = 1.0 / kPi;
    constexpr float kHalfInvPi = static_cast<float>(0.5 / kPi);
    // cos(lat) of the direction, taken from its components rather than from a
    // cosine table at the looked-up latitude: exact, and r below stays <= 1.
    const float horizontal = std::sqrt(x * x + z * z);
    const float absLat = asinByTable(t, std::fabs(y), horizontal);
    const float lat = y < 0.0f ? -absLat : absLat;
    PanoPosition out;
    out.v = static_cast<float>(lat * kInvPi + 0.5);
    if (!(static_cast<double>(horizontal) > 0.00001)) {
        out.u = 0.5f; // a pole: every column meets here
        return out;
    }
    // The one division per pixel: the direction's horizontal length.
    const float inv = 1.0f / horizontal;
    const float as = asinByTable(t, std::fabs(x) * inv, std::fabs(z) * inv);
    const float u0 = as * kHalfInvPi;
    // atan2(x, z) / 2 pi in [0, 1); x = 0 takes 0 ahead and 0.5 behind.
    if (z > 0.0f)
        out.u = x >= 0.0f ? u0 : 1.0f - u0;
    else
        out.u = x > 0.0f ? 0.5f - u0 : 0.5f + u0;
    return out;
}

// Nearest source pixel: pixel c stands for the position c itself, so an
// unrotated direction lands on a whole number and truncating it would pick
// the left or upper neighbour whenever rounding leaves it a hair below.
inline SourcePixel sourcePixel(const PanoPosition& pos)
{
    SourcePixel s;
    int column = static_cast<int>(static_cast<float>(kPanoWidth) * pos.u + 0.5f);
    column = column >= kPanoWidth ? column - kPanoWidth : column; // longitude wraps
    s.column = std::min(std::max(column, 0), kPanoWidth - 1);
    s.row = std::min(std::max(static_cast<int>((1.0 - pos.v) * kPanoHeight + 0.5), 0), kPanoHeight - 1);
    return s;
}

// The rotation's view of one output row: everything that does not depend on
// the column is worked out once.
struct RowFrame {
    float cosLat;
    float qx0, qy0, qz0; // rotated contribution of the row's vertical component
};

inline RowFrame rowFrame(const LevelTables& t, const Rotation3& m, int r)
{
    const int li = kLatEntries - 1 - r;
    const float py = t.sinLat[li];
    return RowFrame{std::fabs(t.cosLat[li]), m.m[1] * py, m.m[4] * py, m.m[7] * py};
}

inline SourcePixel levelledPixel(const LevelTables& t, const Rotation3& m, const RowFrame& row, int j)
{
    const float px = row.cosLat * t.sinLon[j];
    const float pz = row.cosLat * t.cosLon[j];
    const float qx = m.m[0] * px + row.qx0 + m.m[2] * pz;
    const float qy = m.m[3] * px + row.qy0 + m.m[5] * pz;
    const float qz = m.m[6] * px + row.qz0 + m.m[8] * pz;
    return sourcePixel(toPanorama(t, qx, qy, qz));
}

} // namespace

Orientation findOrientation(const unsigned char* bytes, long long size)
{
    Orientation result;
    if (!bytes)
        return result;
    // Record "HH,HH,HH,HH,HH,HH,HH,HH": i is the first comma, so it spans i-2 .. i+20.
    for (long long i = 2; i < size - 20; ++i) {
        const unsigned char* p = bytes + i;
        if (p[0] != ',' || !isHexPair(p - 2))
            continue;
        bool match = true;
        for (int pair = 1; pair < 8 && match; ++pair) {
            const unsigned char* h = p + 1 + (pair - 1) * 3;
            match = isHexPair(h) && (pair == 7 || h[2] == ',');
        }
        if (!match)
            continue;
        const int b1 = pairValue(p + 1), b2 = pairValue(p + 4);
        const int a1 = pairValue(p + 7), a2 = pairValue(p + 10);
        const int c1 = pairValue(p + 13), c2 = pairValue(p + 16);
        result.found = true;
        result.b = wordAngle(b1, b2);
        result.a = wordAngle(a1, a2);
        result.c = wordAngle(c1, c2);
        return result;
    }
    return result;
}

Orientation findOrientation(const QByteArray& bytes)
{
    return findOrientation(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

Orientation findOrientationInComments(const unsigned char* bytes, long long size, bool* isJpeg)
{
    Orientation none;
    const bool jpeg = bytes && size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    if (isJpeg)
        *isJpeg = jpeg;
    if (!jpeg)
        return none;
    // Marker segments up to the start of the image data (SOS) or the end.
    long long i = 2;
    while (i + 4 <= size) {
        if (bytes[i] != 0xFF)
            return none; // not a marker where one must be: a damaged header
        const unsigned char marker = bytes[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return none;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            i += 2;
            continue;
        }
        const long long length = (static_cast<long long>(bytes[i + 2]) << 8) | bytes[i + 3];
        if (length < 2 || i + 2 + length > size)
            return none;
        if (marker == 0xFE) {
            const Orientation found = findOrientation(bytes + i + 4, length - 2);
            if (found.found)
                return found;
        }
        i += 2 + length;
    }
    return none;
}

namespace {

// Whole-file search, streamed in fixed windows that overlap by a record's
// length less one, so every record lies whole in some window and the first
// one is found first.
Orientation searchWholeFile(int fd)
{
    constexpr std::size_t kWindow = 1 << 20;
    constexpr std::size_t kOverlap = kOrientationRecordLength - 1;
    std::vector<unsigned char> buffer(kWindow + kOverlap);
    std::size_t carried = 0;
    Orientation result;
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data() + carried, kWindow);
        if (got <= 0)
            break;
        const std::size_t filled = carried + static_cast<std::size_t>(got);
        result = findOrientation(buffer.data(), static_cast<long long>(filled));
        if (result.found)
            break;
        carried = std::min(filled, kOverlap);
        std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
    }
    return result;
}

} // namespace

Orientation readOrientation(const QString& path, QString* problem)
{
    QString why;
    const int fd = openRegularFile(path, nullptr, &why);
    if (fd < 0) {
        if (problem)
            *problem = Words::tr("the orientation record cannot be read: %1").arg(why);
        return Orientation();
    }
    // The header of a JPEG: its marker segments lie in the first megabytes.
    constexpr std::size_t kHeaderBytes = 16u << 20;
    std::vector<unsigned char> header(kHeaderBytes);
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bool jpeg = false;
    Orientation result = findOrientationInComments(header.data(), static_cast<long long>(got), &jpeg);
    if (!result.found) {
        // A JPEG's record can only be in a comment segment of its header: the
        // rest of the file is never read (it may be a 100 GB sparse file).
        // Other files are searched whole, within the largest photo we read.
        struct stat st;
        const bool photoSized = ::fstat(fd, &st) == 0 && st.st_size <= kMaxPhotoFileBytes;
        const Orientation anywhere = jpeg ? findOrientation(header.data(), static_cast<long long>(got))
                                          : photoSized ? searchWholeFile(fd) : Orientation();
        if (!jpeg)
            result = anywhere;
        if (problem) {
            if (jpeg && anywhere.found)
                *problem = Words::tr("%1 holds an orientation record only outside its comment segment (in an "
                                          "EXIF field or the image data), which is not trusted")
                               .arg(displayPath(path));
            else if (!result.found)
                *problem = Words::tr("%1 holds no orientation record (HH,HH,HH,HH,HH,HH,HH,HH in a comment "
                                          "segment)")
                               .arg(displayPath(path));
        }
    }
    ::close(fd);
    return result;
}

PanoPosition directionToPanorama(float x, float y, float z)
{
    return toPanorama(levelTables(), x, y, z);
}

Rotation3 levellingRotation(float a, float b, float c)
{
    // A non-finite angle would poison every table index; it counts as no turn.
    a = std::isfinite(a) ? a : 0.0f;
    b = std::isfinite(b) ? b : 0.0f;
    c = std::isfinite(c) ? c : -180.0f;
    const Rotation3 rx = axisRotation(1.0f, 0.0f, 0.0f, radians(a));
    const Rotation3 rz = axisRotation(0.0f, 0.0f, 1.0f, radians(static_cast<float>(c + 180.0)));
    const Rotation3 ry = axisRotation(0.0f, 1.0f, 0.0f, radians(b));
    return multiply(multiply(rx, rz), ry);
}

SourcePixel levelledSourcePixel(const Rotation3& rotation, int j, int r)
{
    j = std::min(std::max(j, 0), kPanoWidth - 1);
    r = std::min(std::max(r, 0), kPanoHeight - 1);
    const LevelTables& t = levelTables();
    return levelledPixel(t, rotation, rowFrame(t, rotation, r), j);
}

void levelPanoramaRows(const unsigned char* src, unsigned char* dst, const Rotation3& rotation, int rowBegin,
                       int rowEnd)
{
    const LevelTables& t = levelTables();
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, kPanoHeight);
    const std::size_t stride = static_cast<std::size_t>(kPanoWidth) * 4;
    for (int r = rowBegin; r < rowEnd; ++r) {
        unsigned char* out = dst + stride * r;
        const RowFrame frame = rowFrame(t, rotation, r);
        for (int j = 0; j < kPanoWidth; ++j, out += 4) {
            const SourcePixel s = levelledPixel(t, rotation, frame, j);
            const unsigned char* in = src + stride * s.row + static_cast<std::size_t>(s.column) * 4;
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
    }
}

void levelPanoramaPixels(const unsigned char* src, unsigned char* dst, float a, float b, float c)
{
    if (!src || !dst)
        return;
    const Rotation3 rotation = levellingRotation(a, b, c);
    levelTables(); // build before the threads start
    cv::parallel_for_(cv::Range(0, kPanoHeight), [&](const cv::Range& range) {
        levelPanoramaRows(src, dst, rotation, range.start, range.end);
    }, static_cast<double>(kPanoHeight) / kRowsPerStripe);
}

namespace {

// Levels a decoded 8000 x 4000 picture and saves it at the writer's default
// quality with the 360 metadata.
bool levelDecoded(cv::Mat source, const QString& outputPath, float a, float b, float c, QString* why,
                  const QString& exifSourcePath)
{
    auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (source.empty()) {
        QP_LOG_ERROR("Gyro", "qp::levelPanorama", "Can't analyze picture.");
        return fail(Words::tr("Can't analyze picture."));
    }
    if (source.cols != kPanoWidth || source.rows != kPanoHeight) {
        return fail(Words::tr("levelling needs an %1 x %2 picture, got %3 x %4")
                        .arg(kPanoWidth).arg(kPanoHeight).arg(source.cols).arg(source.rows));
    }
    std::vector<unsigned char> levelled;
    try {
        levelled.resize(static_cast<std::size_t>(kPanoWidth) * kPanoHeight * 4);
    } catch (const std::bad_alloc&) {
        return fail(Words::tr("memory not enough!"));
    }
    levelPanoramaPixels(source.ptr<unsigned char>(), levelled.data(), a, b, c);
    source.release(); // release the source before encoding
    return savePanorama(levelled.data(), kPanoWidth, kPanoHeight, outputPath, -1, exifSourcePath, why, false, true);
}

} // namespace

bool levelPanorama(const QString& sourcePath, const QString& outputPath, float a, float b, float c, QString* why,
                   const QString& exifSourcePath)
{
    QString ignored;
    return levelDecoded(readPhoto(sourcePath, &ignored), outputPath, a, b, c, why, exifSourcePath);
}

bool levelEncodedPanorama(const QByteArray& encoded, const QString& outputPath, float a, float b, float c,
                          QString* why, const QString& exifSourcePath)
{
    QString ignored;
    return levelDecoded(readPhoto(reinterpret_cast<const unsigned char*>(encoded.constData()),
                                  static_cast<std::size_t>(encoded.size()), QStringLiteral("panorama"), &ignored,
                                  kMaxPhotoPixels),
                        outputPath, a, b, c, why, exifSourcePath);
}

void levelPanoramaSharp(const unsigned char* src, unsigned char* dst, float a, float b, float c, Kernel kernel)
{
    if (!src || !dst)
        return;
    const Rotation3 rot = levellingRotation(a, b, c);
    const cv::Mat source(kPanoHeight, kPanoWidth, CV_8UC4, const_cast<unsigned char*>(src));
    constexpr double kPi = 3.14159265358979323846;
    // Output direction of pixel (j, r), centre at (j + 0.5, r + 0.5): y up, z
    // towards longitude 0 turned half a turn, as the classic tables have it.
    std::vector<float> sinL(kPanoWidth), cosL(kPanoWidth);
    for (int j = 0; j < kPanoWidth; ++j) {
        const double L = ((j + 0.5) / kPanoWidth - 0.5) * 2.0 * kPi + kPi;
        sinL[j] = static_cast<float>(std::sin(L));
        cosL[j] = static_cast<float>(std::cos(L));
    }
    cv::parallel_for_(cv::Range(0, kPanoHeight), [&](const cv::Range& range) {
        std::vector<float> xs(kPanoWidth), ys(kPanoWidth);
        for (int r = range.start; r < range.end; ++r) {
            const double lat = (0.5 - (r + 0.5) / kPanoHeight) * kPi;
            const float cl = static_cast<float>(std::cos(lat)), sl = static_cast<float>(std::sin(lat));
            for (int j = 0; j < kPanoWidth; ++j) {
                const float p0 = cl * sinL[j], p1 = sl, p2 = cl * cosL[j];
                const float q0 = rot.m[0] * p0 + rot.m[1] * p1 + rot.m[2] * p2;
                const float q1 = rot.m[3] * p0 + rot.m[4] * p1 + rot.m[5] * p2;
                const float q2 = rot.m[6] * p0 + rot.m[7] * p1 + rot.m[8] * p2;
                const PanoPosition pos = directionToPanorama(q0, q1, q2);
                xs[j] = pos.u * kPanoWidth - 0.5f;
                ys[j] = (1.0f - pos.v) * kPanoHeight - 0.5f;
            }
            sampleImage(source, xs.data(), ys.data(), kPanoWidth, kernel, ColumnBorder::Wrap,
                        dst + static_cast<size_t>(r) * kPanoWidth * 4, 4);
        }
    }, static_cast<double>(kPanoHeight) / kRowsPerStripe);
}

} // namespace qp
