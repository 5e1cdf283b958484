/*
 * Renders a synthetic four-lens fisheye rig and writes everything a calibration run needs: four
 * lens photos, an equirectangular truth panorama, calibration files and a list of the photos.
 * parseRigOptions fills a RigOptions and checks it with validateRig, and every renderer checks it
 * again before drawing. renderRig writes rig.pts, and rig.true.pts when perturbing. It then
 * renders the truth and the four photos in turn, encoding each one on its own thread, and writes
 * sources.txt only once every image is written. Each image is drawn in two parallel passes: one
 * ray per pixel records a surface id, then pixels on silhouettes are traced again with four
 * sub-rays.
 */
#include "sim/Simulator.h"

#include "sim/RigGeometry.h"
#include "sim/Scene.h"

#include "calib/Refine.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <random>

namespace qpsim {

namespace {
// Words a user reads; translated through the programs' catalogue.
struct Words {
    // Gives Words a static tr() under the context "Simulator", so every message below is looked up
    // under that one context.
    Q_DECLARE_TR_FUNCTIONS(Simulator)
};

constexpr double kPi = 3.14159265358979323846;

// Writes only when the caller passed a place for the message, so every error path can call it
// without checking for null.
void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// A marker as used in rendering: unit direction, cosine of its angular radius and colour in 0..1.
struct MarkerDir {
    V3 d;
    float cosRadius;
    float rgb[3];
};

// Longitude and latitude in degrees become x = sin(lon)cos(lat), y = cos(lon)cos(lat), z =
// sin(lat), so (0, 0) is +y and (90, 0) is +x. A packed 0xRRGGBB colour is split into bytes:
// 0xFF8000 gives (1, 0.502, 0).
std::vector<MarkerDir> markerDirections(const RigOptions& o)
{
    std::vector<MarkerDir> out;
    for (const Marker& m : o.markers) {
        const double lon = m.longitude * kPi / 180.0, lat = m.latitude * kPi / 180.0;
        MarkerDir d;
        d.d = {float(std::sin(lon) * std::cos(lat)), float(std::cos(lon) * std::cos(lat)), float(std::sin(lat))};
        d.cosRadius = float(std::cos(m.radius * kPi / 180.0));
        d.rgb[0] = float((m.rgb >> 16) & 255u) / 255.0f;
        d.rgb[1] = float((m.rgb >> 8) & 255u) / 255.0f;
        d.rgb[2] = float(m.rgb & 255u) / 255.0f;
        out.push_back(d);
    }
    return out;
}

// What the rendering of one image needs besides the pixel: the scene, the
// objects per direction for its ray origins, and the test markers.
struct View {
    // Borrowed, not owned: the caller keeps the scene alive while the view is in use.
    const Scene& scene;
    Scene::Candidates candidates;
    std::vector<MarkerDir> markers;
};

// Four-byte pixels: blue, green, red, 255 (QImage::Format_RGB32 in memory).
inline void store(const float rgb[3], unsigned char* px)
{
    // Clamps to 0..1, then rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    px[0] = static_cast<unsigned char>(clamp01(rgb[2]) * 255.0f + 0.5f);
    px[1] = static_cast<unsigned char>(clamp01(rgb[1]) * 255.0f + 0.5f);
    px[2] = static_cast<unsigned char>(clamp01(rgb[0]) * 255.0f + 0.5f);
    px[3] = 255;
}

// Test markers are drawn over everything, crisp, by the pixel's own direction.
inline void applyMarkers(const View& view, const V3& d, unsigned char* px)
{
    // A direction is inside a marker when its angle to the marker's centre is at most the radius,
    // i.e. the dot product is at least the cosine. Later markers overwrite earlier ones.
    for (const MarkerDir& m : view.markers)
        if (dot(d, m.d) >= m.cosRadius)
            store(m.rgb, px);
}

// The id buffer starts at this value, so untraced pixels outside the circle differ from traced
// neighbours and the rim counts as a silhouette.
constexpr unsigned char kOutside = 255; // surface id of pixels outside the fisheye circle

// Second pass over rows [rowBegin, rowEnd): pixels on a silhouette (a
// neighbour shows another surface) get four rays on a rotated grid instead of
// one. `ray(i, j, dx, dy, origin, dir, pixelAngle)` makes the ray through
// (i + 0.5 + dx, j + 0.5 + dy); false outside the picture's field (black).
template <class Ray>
void refineEdges(const View& view, const unsigned char* ids, int width, int height, unsigned char* bgra,
                 std::size_t stride, int rowBegin, int rowEnd, const Ray& ray)
{
    // Offsets within ±0.375 pixel whose x and y each sum to zero, so the four samples are centred
    // on the pixel.
    static const float kGrid[4][2] = {{-0.125f, -0.375f}, {0.375f, -0.125f}, {0.125f, 0.375f}, {-0.375f, 0.125f}};
    for (int j = rowBegin; j < rowEnd; ++j) {
        const unsigned char* row = ids + std::size_t(j) * std::size_t(width);
        // At the top and bottom rows the missing neighbour is the row itself, so the picture's
        // border never counts as an edge.
        const unsigned char* up = j > 0 ? row - width : row;
        const unsigned char* down = j + 1 < height ? row + width : row;
        for (int i = 0; i < width; ++i) {
            const unsigned char id = row[i];
            // Four-neighbour test: any differing id left, right, above or below marks the pixel
            // for refinement.
            const bool edge = up[i] != id || down[i] != id || (i > 0 && row[i - 1] != id) || (i + 1 < width && row[i + 1] != id);
            if (!edge)
                continue;
            float sum[3] = {0, 0, 0};
            for (const auto& g : kGrid) {
                V3 o, d;
                float pa, rgb[3];
                // A sub-ray outside the field adds black, yet the mean still divides by four, so a
                // pixel with two of four sub-rays inside comes out at half brightness.
                if (!ray(i, j, g[0], g[1], &o, &d, &pa))
                    continue; // black
                // The pixel angle given to trace is halved for sub-rays, which sample finer than a
                // whole pixel.
                view.scene.trace(view.candidates, o, d, pa * 0.5f, rgb);
                sum[0] += rgb[0];
                sum[1] += rgb[1];
                sum[2] += rgb[2];
            }
            const float mean[3] = {sum[0] * 0.25f, sum[1] * 0.25f, sum[2] * 0.25f};
            unsigned char* px = bgra + stride * std::size_t(j) + std::size_t(i) * 4;
            store(mean, px);
            // Storing the mean overwrote any marker colour, so markers are tested again with the
            // pixel-centre direction, keeping their edges as sharp as in the first pass.
            V3 o, d;
            float pa;
            if (!view.markers.empty() && ray(i, j, 0.0f, 0.0f, &o, &d, &pa))
                applyMarkers(view, d, px);
        }
    }
}

// The rig's turn in the world: identity without an orientation record.
M3 rigTurn(const RigOptions& o)
{
    // The three angles come from parseRecord. An empty or unreadable record gives the identity
    // turn.
    double a = 0, b = 0, c = 0;
    if (!o.record.isEmpty() && parseRecord(o.record, &a, &b, &c))
        return rigToWorld(a, b, c);
    return M3();
}

// Renders one lens's photo: one ray per pixel inside the fisheye circle, then
// the silhouettes finer.
void renderPhotoInto(const View& view, const LensInverse& lens, const V3& position, int width, int height,
                     unsigned char* bgra, std::size_t stride)
{
    // The circle's centre and radius come from the lens inverse, so the circle follows the lens's
    // shift.
    const float R = lens.radius();
    const double cx = lens.centreX(), cy = lens.centreY();
    std::vector<unsigned char> ids(std::size_t(width) * std::size_t(height), kOutside);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int j = rows.start; j < rows.end; ++j) {
            unsigned char* row = bgra + stride * std::size_t(j);
            // Each row is first set to black with alpha 255, so pixels outside the circle stay
            // black and are never traced.
            std::memset(row, 0, std::size_t(width) * 4);
            for (int i = 0; i < width; ++i)
                row[std::size_t(i) * 4 + 3] = 255;
            const float y = float(double(j) + 0.5 - cy);
            if (std::fabs(y) > R)
                continue;
            // Only the columns inside the fisheye circle: pixel centres with rho <= R.
            const double half = std::sqrt(double(R) * double(R) - double(y) * double(y));
            const int i0 = std::max(0, int(std::ceil(cx - half - 0.5)));
            const int i1 = std::min(width - 1, int(std::floor(cx + half - 0.5)));
            unsigned char* idRow = &ids[std::size_t(j) * std::size_t(width)];
            for (int i = i0; i <= i1; ++i) {
                float pa, rgb[3];
                const V3 d = lens.fromCentre(float(double(i) + 0.5 - cx), y, &pa);
                // The surface id is kept for the edge test of the second pass.
                idRow[i] = static_cast<unsigned char>(view.scene.trace(view.candidates, position, d, pa, rgb));
                store(rgb, row + std::size_t(i) * 4);
                applyMarkers(view, d, row + std::size_t(i) * 4);
            }
        }
    }, std::max(1, height / 8));
    // The same circle test as the first pass, applied to the sub-sample point. Every ray starts at
    // the lens position.
    const auto ray = [&](int i, int j, float dx, float dy, V3* o, V3* d, float* pa) {
        const float x = float(double(i) + 0.5 + double(dx) - cx), y = float(double(j) + 0.5 + double(dy) - cy);
        if (x * x + y * y > R * R)
            return false;
        *o = position;
        *d = lens.fromCentre(x, y, pa);
        return true;
    };
    // Runs only after the first pass has finished, because the edge test reads ids in neighbouring
    // rows that other stripes wrote.
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        refineEdges(view, ids.data(), width, height, bgra, stride, rows.start, rows.end, ray);
    }, std::max(1, height / 8));
}

// The camera's own exposure on top of the ideal photo: a lens gain and a
// radial fall-off 1 - vignette * (r / R)^2 around the circle centre.
void applyExposure(float gain, float vignette, const LensInverse& lens, unsigned char* bgra, int width, int height,
                   std::size_t stride)
{
    // With unit gain and no fall-off, every factor would be 1, so the image is left as it is.
    if (gain == 1.0f && vignette == 0.0f)
        return;
    const double R = lens.radius(), cx = lens.centreX(), cy = lens.centreY();
    // Dividing by R² makes the fall-off equal vignette at the rim. For example, with vignette 0.5,
    // R = 1000 and a pixel 500 from the centre, f = gain × (1 − 0.5 × 0.25) = 0.875 × gain.
    const double k = double(vignette) / (R * R);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int j = rows.start; j < rows.end; ++j) {
            unsigned char* row = bgra + stride * std::size_t(j);
            const double y = double(j) + 0.5 - cy;
            for (int i = 0; i < width; ++i) {
                const double x = double(i) + 0.5 - cx;
                // The max keeps the factor from going negative for corners far outside the circle.
                // saturate_cast clamps gains above 1 at 255, and alpha (byte 3) is left untouched.
                const double f = double(gain) * std::max(0.0, 1.0 - k * (x * x + y * y));
                for (int c = 0; c < 3; ++c)
                    row[4 * i + c] = cv::saturate_cast<unsigned char>(row[4 * i + c] * f);
            }
        }
    }, std::max(1, height / 8));
}

// Renders a panorama on the grid (pixel (c, r) has its centre at longitude
// ((c + 0.5) / W - 0.5) * 360, latitude (0.5 - (r + 0.5) / H) * 180, the usual
// equirectangular convention), turned by `turn`.
void renderPanoramaInto(const View& view, const M3& turn, int width, int height, unsigned char* bgra, std::size_t stride)
{
    // Sine and cosine of longitude depend only on the column, so they are computed once for all
    // rows.
    std::vector<float> sinLon(static_cast<std::size_t>(width)), cosLon(static_cast<std::size_t>(width));
    for (int c = 0; c < width; ++c) {
        const double lon = ((double(c) + 0.5) / width - 0.5) * 2.0 * kPi;
        sinLon[std::size_t(c)] = float(std::sin(lon));
        cosLon[std::size_t(c)] = float(std::cos(lon));
    }
    // The larger of the row step π/H and the column step 2π/W·cos(lat). For 8000 × 4000 both are
    // π/4000 at the equator; at 60° latitude the column step halves, so the row step is used.
    const auto pixelAngle = [width, height](double cosLat) {
        return float(std::max(kPi / height, 2.0 * kPi / width * cosLat));
    };
    // Every panorama ray starts at the rig centre, so the truth has no parallax.
    const V3 origin{0, 0, 0};
    // Not pre-filled: every panorama pixel is traced and gets an id.
    std::vector<unsigned char> ids(std::size_t(width) * std::size_t(height));
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            const double lat = (0.5 - (double(r) + 0.5) / height) * kPi;
            const float cl = float(std::cos(lat)), sl = float(std::sin(lat));
            const float pa = pixelAngle(double(cl));
            unsigned char* row = bgra + stride * std::size_t(r);
            unsigned char* idRow = &ids[std::size_t(r) * std::size_t(width)];
            for (int c = 0; c < width; ++c) {
                // Same axis convention as markerDirections. Markers are tested against the turned
                // direction, so they stay at fixed scene directions.
                const V3 d = turn.apply(V3{sinLon[std::size_t(c)] * cl, cosLon[std::size_t(c)] * cl, sl});
                float rgb[3];
                idRow[c] = static_cast<unsigned char>(view.scene.trace(view.candidates, origin, d, pa, rgb));
                store(rgb, row + std::size_t(c) * 4);
                applyMarkers(view, d, row + std::size_t(c) * 4);
            }
        }
    }, std::max(1, height / 8));
    // The sub-rays lie around the pixel's centre.
    const auto ray = [&](int c, int r, float dc, float dr, V3* o, V3* d, float* pa) {
        const double lon = ((double(c) + 0.5 + double(dc)) / width - 0.5) * 2.0 * kPi;
        const double lat = (0.5 - (double(r) + 0.5 + double(dr)) / height) * kPi;
        const double cl = std::cos(lat);
        *o = origin;
        *d = turn.apply(V3{float(std::sin(lon) * cl), float(std::cos(lon) * cl), float(std::sin(lat))});
        *pa = pixelAngle(cl);
        return true;
    };
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        refineEdges(view, ids.data(), width, height, bgra, stride, rows.start, rows.end, ray);
    }, std::max(1, height / 8));
}

QImage renderPanorama(const RigOptions& o, bool rigFrame)
{
    // Options that fail validation give a null image and no message; callers validate first.
    if (!validateRig(o).isEmpty())
        return QImage();
    // A null image here means the pixel buffer could not be allocated.
    QImage image(o.panoWidth, o.panoHeight, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const auto scene = Scene::forSeed(o.seed, o.scene);
    // Panorama rays all start at the centre, so only the 0.001 margin is passed, where renderPhoto
    // adds the lens offset.
    const View view{*scene, scene->candidates(0.001f), markerDirections(o)};
    // With rigFrame the view is turned by the orientation record; without it the world frame is
    // used as is.
    renderPanoramaInto(view, rigFrame ? rigTurn(o) : M3(), o.panoWidth, o.panoHeight, image.bits(),
                       std::size_t(image.bytesPerLine()));
    return image;
}

// Needs exactly `count` comma-separated parts, each a finite number after trimming. "1, 2,3"
// passes for three; "1,2" or "1,,3" fails.
bool parseNumbers(const QString& text, int count, double* out)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(out[i]))
            return false;
    }
    return true;
}

// Splits on lowercase 'x' only, so "4608x3456" parses and "4608X3456" does not. Ranges are left to
// validateRig.
bool parseSize(const QString& text, int* w, int* h)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return false;
    bool ok1 = false, ok2 = false;
    *w = parts[0].toInt(&ok1);
    *h = parts[1].toInt(&ok2);
    return ok1 && ok2;
}

// Inserts a comment segment (the orientation record) after the JFIF header.
QByteArray withComment(const QByteArray& jpeg, const QByteArray& text)
{
    // A JPEG starts with the two-byte start marker. If an APP0 (JFIF) segment follows, its
    // big-endian length counts its own two bytes, so with length 16 the comment goes in at byte 4
    // + 16 = 20.
    int at = 2; // after SOI
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    QByteArray segment;
    // The segment length counts the two length bytes plus the text: a 23-character record gives
    // 25, written as 0x00, 0x19.
    const int length = text.size() + 2;
    segment.append(char(0xFF)).append(char(0xFE)).append(char(length >> 8)).append(char(length & 0xFF)).append(text);
    QByteArray out = jpeg;
    out.insert(at, segment);
    return out;
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* why)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves any
    // earlier file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        setWhy(why, Words::tr("cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    return true;
}

// Encoded into memory first, so the comment segment can be spliced in before the bytes reach the
// disk.
bool saveJpeg(const QImage& image, const QString& path, const QByteArray& comment, QString* why)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(95);
    if (!writer.write(image)) {
        setWhy(why, Words::tr("cannot encode %1: %2").arg(path, writer.errorString()));
        return false;
    }
    buffer.close();
    return writeAtomically(path, comment.isEmpty() ? bytes : withComment(bytes, comment), why);
}

bool savePng(const QImage& image, const QString& path, QString* why)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        setWhy(why, Words::tr("cannot write %1: %2").arg(path, f.errorString()));
        return false;
    }
    QImageWriter writer(&f, "png");
    writer.setQuality(80); // light deflate: the file is written for every rig, speed matters more
    if (!writer.write(image) || !f.commit()) {
        // Reports the writer's error when it has one, otherwise the file's.
        setWhy(why, Words::tr("cannot write %1: %2").arg(path, writer.error() != QImageWriter::UnknownError ? writer.errorString() : f.errorString()));
        return false;
    }
    return true;
}
} // namespace

// Takes exactly eight two-digit hex pairs. Pairs 1–2, 3–4 and 5–6 form big-endian signed 16-bit
// words in hundredths, read as b, a and c; pairs 0 and 7 are not used. For instance pairs FF,9C
// give 0xFF9C, which is −100 as int16, so −1.00. The range is −327.68 to 327.67.
bool parseRecord(const QString& record, double* a, double* b, double* c)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}(,[0-9A-Fa-f]{2}){7}$"));
    if (!pattern.match(record).hasMatch())
        return false;
    const QStringList pairs = record.split(QLatin1Char(','));
    auto word = [&](int first) {
        const int w = pairs[first].toInt(nullptr, 16) * 256 + pairs[first + 1].toInt(nullptr, 16);
        return double(static_cast<std::int16_t>(static_cast<std::uint16_t>(w))) / 100.0;
    };
    *b = word(1);
    *a = word(3);
    *c = word(5);
    return true;
}

// Accepts "--name=value" or "--name value". Options not given keep the values already in `o`, and
// a repeated option overrides the earlier one. "--name=" yields an empty value. A second option
// right after a bare name is taken as that name's value.
bool parseRigOptions(const QStringList& args, RigOptions& o, QString* why)
{
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i], value;
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        } else if (name.startsWith(QLatin1String("--")) && i + 1 < args.size()) {
            value = args[++i];
        } else {
            setWhy(why, name.startsWith(QLatin1String("--")) ? Words::tr("%1 needs a value").arg(name)
                                                             : Words::tr("unexpected argument '%1'").arg(name));
            return false;
        }
        // Always returns false, so each branch can `return bad(...)` with a message naming the
        // option and the raw value.
        const auto bad = [&](const QString& expected) {
            setWhy(why, Words::tr("%1 '%2': expected %3").arg(name, value, expected));
            return false;
        };
        double v[4];
        if (name == QLatin1String("--yaws") || name == QLatin1String("--pitches") || name == QLatin1String("--rolls")) {
            if (!parseNumbers(value, 4, v))
                return bad(Words::tr("four comma-separated angles in degrees"));
            // The three angle options share one parser and differ only in the array they fill.
            float* target = name == QLatin1String("--yaws") ? o.yaws : (name == QLatin1String("--pitches") ? o.pitches : o.rolls);
            for (int k = 0; k < 4; ++k)
                target[k] = float(v[k]);
        } else if (name == QLatin1String("--fov")) {
            if (!parseNumbers(value, 1, v))
                return bad(Words::tr("an angle in degrees"));
            o.fov = float(v[0]);
        } else if (name == QLatin1String("--radial")) {
            if (!parseNumbers(value, 3, v))
                return bad(Words::tr("three comma-separated coefficients a,b,c"));
            o.radialA = float(v[0]);
            o.radialB = float(v[1]);
            o.radialC = float(v[2]);
        } else if (name == QLatin1String("--shift")) {
            if (!parseNumbers(value, 2, v))
                return bad(Words::tr("x,y in photo pixels"));
            o.shiftX = float(v[0]);
            o.shiftY = float(v[1]);
        } else if (name == QLatin1String("--offset")) {
            if (!parseNumbers(value, 1, v))
                return bad(Words::tr("a distance in metres"));
            o.offset = v[0];
        } else if (name == QLatin1String("--size")) {
            if (!parseSize(value, &o.photoWidth, &o.photoHeight))
                return bad(QStringLiteral("WIDTHxHEIGHT"));
        } else if (name == QLatin1String("--pano")) {
            if (!parseSize(value, &o.panoWidth, &o.panoHeight))
                return bad(QStringLiteral("WIDTHxHEIGHT"));
        } else if (name == QLatin1String("--seed")) {
            bool ok = false;
            // toUInt covers the whole 32-bit range and fails on negatives or overflow.
            o.seed = value.toUInt(&ok);
            if (!ok)
                return bad(Words::tr("a whole number from 0 to 4294967295"));
        } else if (name == QLatin1String("--scene")) {
            if (value == QLatin1String("courtyard"))
                o.scene = SceneKind::Courtyard;
            else if (value == QLatin1String("room"))
                o.scene = SceneKind::Room;
            else
                return bad(Words::tr("courtyard or room"));
        } else if (name == QLatin1String("--gains")) {
            if (!parseNumbers(value, 4, v))
                return bad(Words::tr("four comma-separated gains"));
            for (int k = 0; k < 4; ++k)
                o.gains[k] = float(v[k]);
        } else if (name == QLatin1String("--vignette")) {
            if (!parseNumbers(value, 1, v))
                return bad(Words::tr("the fall-off at the rim, 0 to 0.9"));
            o.vignette = float(v[0]);
        } else if (name == QLatin1String("--perturb")) {
            // The perturbation range is checked only here, not in validateRig; the negated
            // comparison also rejects NaN.
            if (!parseNumbers(value, 1, v) || !(v[0] >= 0.0 && v[0] <= 5.0))
                return bad(Words::tr("a size from 0 to 5 (1: up to 1 degree, 1.5 % field of view, 6 pixels)"));
            o.perturb = float(v[0]);
        } else if (name == QLatin1String("--record")) {
            double a, b, c;
            // Parsed only to check it; the raw text is stored, and rigTurn parses it again when
            // rendering.
            if (!parseRecord(value, &a, &b, &c))
                return bad(Words::tr("eight two-digit hexadecimal numbers HH,HH,HH,HH,HH,HH,HH,HH"));
            o.record = value;
        } else {
            setWhy(why, Words::tr("unknown option %1").arg(name));
            return false;
        }
    }
    // The whole set is checked after all options are read, so their order does not matter.
    const QString invalid = validateRig(o);
    if (!invalid.isEmpty()) {
        setWhy(why, invalid);
        return false;
    }
    return true;
}

QString rigOptionsHelp()
{
    return Words::tr(
        "  --yaws A,B,C,D     yaw of lenses 0-3 in degrees (default -135,-45,45,135)\n"
        "  --pitches A,B,C,D  pitch of lenses 0-3 in degrees (default 0,0,0,0)\n"
        "  --rolls A,B,C,D    roll of lenses 0-3 in degrees (default 0,0,0,0)\n"
        "  --fov DEGREES      field of view of the fisheye circle (default 200)\n"
        "  --radial A,B,C     radial polynomial coefficients of t^4, t^3, t^2 (default 0,0,0)\n"
        "  --shift X,Y        shift of the circle centre in photo pixels (default 0,0)\n"
        "  --offset METRES    distance of each lens from the rig centre along its axis (default 0.03; 0 = no parallax)\n"
        "  --size WxH         photo size (default 4608x3456)\n"
        "  --pano WxH         size of the true panorama truth.png (default 8000x4000)\n"
        "  --seed N           scene variation (default 1)\n"
        "  --scene NAME       courtyard (open sky, default) or room (low ceiling and floor close to the rig)\n"
        "  --gains A,B,C,D    brightness gain of lenses 0-3 (default 1,1,1,1; truth.png stays ungained)\n"
        "  --vignette K       radial fall-off: photos darkened by K * (r / R)^2, K at the rim (default 0)\n"
        "  --record HH,...    orientation record (eight hex pairs) written into lens0.jpg; the rig is turned to match\n") +
           Words::tr("  --perturb SIZE     write rig.pts with seeded errors of up to SIZE degrees on each lens's angles,\n"
                     "                     1.5 x SIZE % field of view and 6 x SIZE pixels of centre (the truth in rig.true.pts)\n");
}

// Returns the message for the first problem found, or an empty string when every check passes. The
// negated range tests also reject NaN.
QString validateRig(const RigOptions& o)
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(o.yaws[i]) || !std::isfinite(o.pitches[i]) || !std::isfinite(o.rolls[i]))
            return Words::tr("the angles of lens %1 are not finite").arg(i);
    if (!(o.fov > 0.0f && o.fov < 360.0f))
        return Words::tr("--fov %1 is outside (0, 360)").arg(double(o.fov));
    if (!std::isfinite(o.radialA) || !std::isfinite(o.radialB) || !std::isfinite(o.radialC))
        return Words::tr("the radial coefficients are not finite");
    const QString radial = checkRadial(o.radialA, o.radialB, o.radialC);
    if (!radial.isEmpty())
        return radial;
    constexpr int kMin = 16, kMax = 16384;
    if (o.photoWidth < kMin || o.photoHeight < kMin || o.photoWidth > kMax || o.photoHeight > kMax)
        return Words::tr("photo size %1 x %2 is outside %3..%4").arg(o.photoWidth).arg(o.photoHeight).arg(kMin).arg(kMax);
    if (o.panoWidth < kMin || o.panoHeight < kMin || o.panoWidth > kMax || o.panoHeight > kMax)
        return Words::tr("panorama size %1 x %2 is outside %3..%4").arg(o.panoWidth).arg(o.panoHeight).arg(kMin).arg(kMax);
    // The shift may be at most one photo width or height in either direction.
    if (!std::isfinite(o.shiftX) || !std::isfinite(o.shiftY) || std::fabs(o.shiftX) > float(o.photoWidth) ||
        std::fabs(o.shiftY) > float(o.photoHeight))
        return Words::tr("--shift %1,%2 is not within the photo").arg(double(o.shiftX)).arg(double(o.shiftY));
    if (!(o.offset >= 0.0 && o.offset <= 0.25))
        return Words::tr("--offset %1 is outside 0..0.25 m").arg(o.offset);
    for (int k = 0; k < 4; ++k)
        if (!(o.gains[k] >= 0.1f && o.gains[k] <= 10.0f))
            return Words::tr("--gains: gain %1 of lens %2 is outside 0.1..10").arg(double(o.gains[k])).arg(k);
    if (!(o.vignette >= 0.0f && o.vignette <= 0.9f))
        return Words::tr("--vignette %1 is outside 0..0.9").arg(double(o.vignette));
    double a, b, c;
    if (!o.record.isEmpty() && !parseRecord(o.record, &a, &b, &c))
        return Words::tr("orientation record '%1' is not HH,HH,HH,HH,HH,HH,HH,HH").arg(o.record);
    return QString();
}

// The angles come from the chosen lens; field of view, radial terms and shift are shared by all
// four lenses.
LensParameters lensParameters(const RigOptions& o, int lens)
{
    LensParameters p;
    p.yaw = o.yaws[lens];
    p.pitch = o.pitches[lens];
    p.roll = o.rolls[lens];
    p.fov = o.fov;
    p.radialA = o.radialA;
    p.radialB = o.radialB;
    p.radialC = o.radialC;
    p.shiftX = o.shiftX;
    p.shiftY = o.shiftY;
    // The circle fits the shorter side; the crop box is its bounding square.
    const int d = std::min(o.photoWidth, o.photoHeight) & ~1;
    p.cropLeft = (o.photoWidth - d) / 2;
    p.cropRight = p.cropLeft + d;
    p.cropTop = (o.photoHeight - d) / 2;
    p.cropBottom = p.cropTop + d;
    return p;
}

// Four exact lenses, each recorded with the same photo size.
qp::CalibrationData rigCalibration(const RigOptions& o)
{
    qp::CalibrationData data;
    for (int i = 0; i < 4; ++i) {
        data.lenses.append(lensParameters(o, i));
        CalibrationSize s;
        s.width = o.photoWidth;
        s.height = o.photoHeight;
        data.sizes.append(s);
    }
    return data;
}

// With no perturbation the exact calibration is returned, so rig.pts then matches the truth.
qp::CalibrationData perturbedCalibration(const RigOptions& o)
{
    qp::CalibrationData data = rigCalibration(o);
    if (!(o.perturb > 0.0f))
        return data;
    // Seeded from the options' seed, so the same options always give the same errors.
    std::mt19937 random(o.seed ^ 0x9e3779b9u);
    const auto uniform = [&random](double size) { return std::uniform_real_distribution<double>(-size, size)(random); };
    std::array<cv::Matx33d, 4> rotations;
    for (int i = 0; i < 4; ++i) {
        LensParameters& l = data.lenses[i];
        // Each angle moves by up to ±perturb degrees, the field of view by up to ±1.5 % × perturb,
        // and the centre by up to ±6 × perturb pixels. With perturb 1 and a 200° field of view,
        // the field of view lands in 197..203.
        const double dy = uniform(o.perturb), dp = uniform(o.perturb), dr = uniform(o.perturb);
        rotations[size_t(i)] = qp::lensRotation(l.yaw + dy, l.pitch + dp, l.roll + dr);
        l.fov = float(l.fov * (1.0 + uniform(0.015 * o.perturb)));
        l.shiftX = float(l.shiftX + uniform(6.0 * o.perturb));
        l.shiftY = float(l.shiftY + uniform(6.0 * o.perturb));
    }
    // Take out the common turn: the mean of the corrections M_true^T M
    // (rig-frame rotation vectors) made zero, twice for the second order.
    for (int pass = 0; pass < 2; ++pass) {
        cv::Vec3d mean(0, 0, 0);
        for (int i = 0; i < 4; ++i) {
            const LensParameters& t = lensParameters(o, i);
            cv::Vec3d v;
            cv::Rodrigues(cv::Mat(qp::lensRotation(t.yaw, t.pitch, t.roll).t() * rotations[size_t(i)]), v);
            mean += v * 0.25;
        }
        cv::Mat back;
        cv::Rodrigues(cv::Mat(-mean), back);
        // Multiplying on the right applies minus the mean in the rig frame. For small corrections
        // this lowers each rotation vector by about the mean, so the four corrections no longer
        // share a common turn.
        for (auto& r : rotations)
            r = r * cv::Matx33d(back);
    }
    for (int i = 0; i < 4; ++i) {
        LensParameters& l = data.lenses[i];
        double yaw, pitch, roll;
        // Only the angles come back from the adjusted rotations; field of view and shift keep
        // their perturbations.
        qp::lensAngles(rotations[size_t(i)], yaw, pitch, roll);
        l.yaw = float(yaw);
        l.pitch = float(pitch);
        l.roll = float(roll);
    }
    return data;
}

QImage renderPhoto(const RigOptions& o, int lens)
{
    if (lens < 0 || lens > 3 || !validateRig(o).isEmpty())
        return QImage();
    QImage image(o.photoWidth, o.photoHeight, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    const auto scene = Scene::forSeed(o.seed, o.scene);
    // The candidate margin grows by the lens offset because this lens's rays start that far from
    // the rig centre.
    const View view{*scene, scene->candidates(float(o.offset) + 0.001f), markerDirections(o)};
    const LensParameters params = lensParameters(o, lens);
    const M3 turn = rigTurn(o);
    // Built with the rig's turn, so the ray directions come out in world coordinates.
    const LensInverse inverse(params, turn);
    // The lens sits `offset` out along its optical axis.
    const V3 position = (turn * lensToRig(params)).apply(V3{0.0f, float(o.offset), 0.0f});
    renderPhotoInto(view, inverse, position, o.photoWidth, o.photoHeight, image.bits(), std::size_t(image.bytesPerLine()));
    // Applied after rendering, so only the photos carry gain and fall-off; the truth panorama
    // stays ungained.
    applyExposure(o.gains[lens], o.vignette, inverse, image.bits(), o.photoWidth, o.photoHeight,
                  std::size_t(image.bytesPerLine()));
    return image;
}

// The truth is always in the world frame, whatever the record says.
QImage renderTruth(const RigOptions& o) { return renderPanorama(o, false); }

// The same panorama, but turned by the orientation record as the rig sees it.
QImage renderRigView(const RigOptions& o) { return renderPanorama(o, true); }

bool renderRig(const RigOptions& o, const QString& outDir, QString* why, RenderTimes* times)
{
    QElapsedTimer clock;
    clock.start();
    const QString invalid = validateRig(o);
    if (!invalid.isEmpty()) {
        setWhy(why, invalid);
        return false;
    }
    const QString dir = QDir(outDir).absolutePath();
    if (dir.contains(QLatin1Char(';'))) {
        // The source list separates its paths with ';'.
        setWhy(why, Words::tr("the folder %1 contains ';', which the source list cannot hold").arg(dir));
        return false;
    }
    if (!QDir().mkpath(dir)) {
        setWhy(why, Words::tr("cannot create the folder %1").arg(dir));
        return false;
    }
    QString error;
    // rig.pts is always written, perturbed when asked; rig.true.pts only when a perturbation makes
    // it differ.
    if (!qp::writeCalibrationFile(dir + QStringLiteral("/rig.pts"), perturbedCalibration(o), &error) ||
        (o.perturb > 0.0f && !qp::writeCalibrationFile(dir + QStringLiteral("/rig.true.pts"), rigCalibration(o), &error))) {
        setWhy(why, error);
        return false;
    }

    // The truth first: its PNG encoding is the longest single job, and runs on
    // its own thread while the photos render; each photo is encoded on its own
    // thread while the next one renders.
    std::vector<std::future<QString>> writes;
    // Waits for every pending write even after one fails, so no encoding thread outlives the call.
    // Returns the first non-empty error in start order.
    auto waitAll = [&writes]() {
        QString first;
        for (auto& w : writes) {
            const QString e = w.get();
            if (first.isEmpty())
                first = e;
        }
        writes.clear();
        return first;
    };
    // The lambda takes its own copies (a QImage copy shares its pixels), so the caller's images
    // may go out of scope while encoding runs.
    auto writeInBackground = [&writes](QImage image, QString path, QByteArray comment, bool png) {
        writes.push_back(std::async(std::launch::async, [image, path, comment, png]() {
            try {
                QString e;
                const bool ok = png ? savePng(image, path, &e) : saveJpeg(image, path, comment, &e);
                return ok ? QString() : e;
            } catch (const std::exception& ex) {
                return Words::tr("cannot write %1: %2").arg(path, QString::fromLocal8Bit(ex.what()));
            }
        }));
    };
    const auto scene = Scene::forSeed(o.seed, o.scene); // textures once for all five images
    QElapsedTimer part;
    part.start();
    const QImage truth = renderTruth(o);
    if (times)
        times->truth = part.restart();
    // The options were validated above, so a null truth can only mean the allocation failed.
    if (truth.isNull()) {
        setWhy(why, Words::tr("not enough memory for a %1 x %2 panorama").arg(o.panoWidth).arg(o.panoHeight));
        return false;
    }
    writeInBackground(truth, dir + QStringLiteral("/truth.png"), QByteArray(), true);
    QStringList paths;
    for (int lens = 0; lens < 4; ++lens) {
        const QString path = dir + QStringLiteral("/lens%1.jpg").arg(lens);
        paths << path;
        const QImage photo = renderPhoto(o, lens);
        if (photo.isNull()) {
            // Pending writes are finished before returning, so none run after the failure is
            // reported.
            waitAll();
            setWhy(why, Words::tr("not enough memory for a %1 x %2 photo").arg(o.photoWidth).arg(o.photoHeight));
            return false;
        }
        // Only lens0.jpg carries the orientation record, encoded as Latin-1.
        writeInBackground(photo, path, lens == 0 ? o.record.toLatin1() : QByteArray(), false);
    }
    // Measured from the end of the truth render, so this is photo rendering time and excludes the
    // wait for encoding.
    if (times)
        times->photos = part.elapsed();
    error = waitAll();
    if (!error.isEmpty()) {
        setWhy(why, error);
        return false;
    }

    // Each path is followed by ";\n" except the last, which ends with "\n" alone. The list is
    // written only after every image has been written.
    const QByteArray sources = (paths.join(QStringLiteral(";\n")) + QLatin1Char('\n')).toUtf8();
    if (!writeAtomically(dir + QStringLiteral("/sources.txt"), sources, why))
        return false;
    if (times)
        times->total = clock.elapsed();
    return true;
}

} // namespace qpsim
