/*
 * Converts the four-lens calibration to and from the text of a Hugin project. Export checks each
 * lens, rescales a copy of its crop box to the target photo size, solves the radial polynomial for
 * the scale mu that links the two lens models, and appends one image line per lens after a fixed
 * panorama header. Import scans the project line by line for image lines, parses each into a
 * key-to-value table, and resolves "=N" links between images. It then inverts the same formulas,
 * squaring the crop box and checking every lens before anything reaches `out`. Both directions
 * take the circle radius as half the crop box width, computed in float.
 */
#include "io/HuginProject.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <cmath>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    // Q_DECLARE_TR_FUNCTIONS gives Words a static tr() under the context HuginProject, so messages
    // are looked up in that catalogue context.
    Q_DECLARE_TR_FUNCTIONS(HuginProject)
};

constexpr double kPi = 3.14159265358979323846;
// Bound on the distinct keys of one image line, enforced while parsing.
constexpr int kMaxImageFields = 256;

// Lets every caller pass a null `why` and still report through one call.
void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// A t^4 + B t^3 + C t^2 + (1 - A - B - C) t: both lens models' radial polynomial.
double radial(double A, double B, double C, double t)
{
    // Horner form of the polynomial. Its linear coefficient makes the four coefficients sum to 1,
    // so radial(0) = 0 and radial(1) = 1 for any A, B, C; t = 1 is always the rim of the circle.
    return ((A * t + B) * t + C) * t * t + (1.0 - A - B - C) * t;
}

// The smallest t > 0 with radial(t) = target, provided the polynomial rises
// all the way from 0 to it; false when it turns back first or never gets there.
bool risingRoot(double A, double B, double C, double target, double* root)
{
    // Zero, negative, NaN and infinite targets are refused; NaN fails the > test.
    if (!(target > 0.0) || !std::isfinite(target))
        return false;
    // Scans from 0 to 64 in steps of 1/1024. For A = B = C = 0 the polynomial is t, so target 1 is
    // first reached exactly at hi = 1.0 and the bisection settles on 1.
    constexpr double kStep = 1.0 / 1024.0;
    constexpr double kLimit = 64.0;
    double lo = 0.0, before = 0.0;
    for (double hi = kStep; hi <= kLimit; lo = hi, hi += kStep) {
        const double value = radial(A, B, C, hi);
        // Every sample must exceed the one before; a flat or falling step, or a NaN, ends the
        // search as "turns back".
        if (!(value > before))
            return false;
        if (value >= target) {
            // The root lies in [lo, hi], a bracket 1/1024 wide; 200 halvings shrink it far below
            // double precision.
            for (int i = 0; i < 200; ++i) {
                const double mid = 0.5 * (lo + hi);
                (radial(A, B, C, mid) < target ? lo : hi) = mid;
            }
            *root = 0.5 * (lo + hi);
            return true;
        }
        before = value;
    }
    // A target above radial(64) is never reached.
    return false;
}

// 12 significant digits in %g form, e.g. 266.666666667.
QByteArray number(double x) { return QByteArray::number(x, 'g', 12); }

// The project's number is outside input: only small whole numbers name a
// projection (anything else would not even fit an int).
const char* projectionName(double number)
{
    // NaN fails the range test and 2.5 fails the whole-number test, so the cast below only ever
    // sees 0..100.
    if (!(number >= 0.0 && number <= 100.0) || number != static_cast<int>(number))
        return "unknown";
    switch (static_cast<int>(number)) {
    case 0: return "rectilinear";
    case 1: return "cylindrical";
    case 2: return "circular fisheye";
    case 3: return "full-frame fisheye";
    case 4: return "equirectangular";
    case 8: return "orthographic";
    case 10: return "stereographic";
    case 19: return "equisolid";
    case 20: return "fisheye (Thoby)";
    default: return "unknown";
    }
}

// One image line: its fields by key, values as written ("=N" links to image N).
using ImageLine = QHash<QByteArray, QByteArray>;

// A key is a run of ASCII letters and its value follows directly: "w4000" gives w -> "4000",
// "TrX0" gives TrX -> "0", and n"a b.jpg" gives n -> "a b.jpg". Quotes have no escape, and a later
// duplicate key overwrites the earlier one. On false, `out` may already hold the fields read
// before the problem.
bool parseImageLine(const QByteArray& line, ImageLine& out, QString* problem)
{
    int i = 1; // after the leading 'i'
    const int n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i >= n)
            break;
        const int keyStart = i;
        while (i < n && ((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z')))
            ++i;
        const QByteArray key = line.mid(keyStart, i - keyStart);
        // Reached when a field starts with a digit or a symbol; the message shows at most 20 bytes
        // from there.
        if (key.isEmpty()) {
            *problem = Words::tr("unreadable field '%1'").arg(QString::fromUtf8(line.mid(keyStart, 20)));
            return false;
        }
        QByteArray value;
        if (i < n && line[i] == '"') {
            const int close = line.indexOf('"', i + 1);
            if (close < 0) {
                *problem = Words::tr("unterminated quote in field %1").arg(QString::fromLatin1(key));
                return false;
            }
            value = line.mid(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const int start = i;
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                ++i;
            value = line.mid(start, i - start);
        }
        out.insert(key, value);
        // Hugin writes some 40 fields; thousands are no image of a camera.
        if (out.size() > kMaxImageFields) {
            *problem = Words::tr("more than %1 fields in one image line").arg(kMaxImageFields);
            return false;
        }
    }
    return true;
}

// The raw Hugin numbers of one image before conversion; width and height are filled only after
// they pass the whole-number check.
struct Fisheye {
    int width = 0, height = 0;
    double v = 0, y = 0, p = 0, r = 0, a = 0, b = 0, c = 0, d = 0, e = 0;
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
};

} // namespace

// Refusals come in this order: lens counts, sizes, the photo name count, then each lens's check,
// name, crop box and polynomial. Any refusal returns an empty array with `why` set.
QByteArray calibrationToPto(const CalibrationData& data, const PtoExportOptions& options, QString* why)
{
    if (data.lenses.size() != 4 || data.sizes.size() != 4) {
        setWhy(why, Words::tr("the calibration holds %1 lenses, not 4").arg(data.lenses.size()));
        return QByteArray();
    }
    // A zero option falls back to lens 0's calibration size, which then serves all four lenses.
    const int W = options.photoWidth > 0 ? options.photoWidth : data.sizes[0].width;
    const int H = options.photoHeight > 0 ? options.photoHeight : data.sizes[0].height;
    if (W <= 0 || H <= 0 || options.panoWidth <= 0 || options.panoHeight <= 0) {
        setWhy(why, Words::tr("photo size %1 x %2 or panorama size %3 x %4 is not positive")
                        .arg(W).arg(H).arg(options.panoWidth).arg(options.panoHeight));
        return QByteArray();
    }
    QStringList photos = options.photos;
    if (photos.isEmpty())
        for (int i = 0; i < 4; ++i)
            photos << QStringLiteral("lens%1.jpg").arg(i);
    if (photos.size() != 4) {
        setWhy(why, Words::tr("%1 photo names given, 4 needed").arg(photos.size()));
        return QByteArray();
    }

    // The panorama line takes only its width and height from the options; the rest is fixed text.
    QByteArray out = "# quadpano calibration: four circular fisheyes to one equirectangular panorama\n";
    out += "p f2 w" + QByteArray::number(options.panoWidth) + " h" + QByteArray::number(options.panoHeight) +
           " v360 E0 R0 n\"TIFF_m c:NONE r:CROP\"\nm i0\n\n";
    // Half the photo's shorter side, Hugin's radial unit: 4000 x 3000 gives N = 1500.
    const double N = std::min(W, H) / 2.0;
    for (int i = 0; i < 4; ++i) {
        // The lens is checked in its own calibration size, before rescaling.
        const QString bad = checkLens(data.lenses[i], data.sizes[i]);
        if (!bad.isEmpty()) {
            setWhy(why, Words::tr("lens %1: %2").arg(i).arg(bad));
            return QByteArray();
        }
        // A quote or a line break would end the name field or the line.
        if (photos[i].contains(QLatin1Char('"')) || photos[i].contains(QLatin1Char('\n')) ||
            photos[i].contains(QLatin1Char('\r'))) {
            setWhy(why, Words::tr("photo name with a quote or a line break: %1").arg(photos[i]));
            return QByteArray();
        }
        // The lens as the stitch sees it on photos of this size.
        LensParameters lens = data.lenses[i];
        // Only the local copy is adjusted to the W x H photo; `data` stays untouched.
        rescaleCircleBox(lens, data.sizes[i], W, H);
        const float radius = (static_cast<float>(lens.cropRight) - static_cast<float>(lens.cropLeft)) * 0.5f;
        if (!(radius > 0.0f)) {
            setWhy(why, Words::tr("lens %1: the crop box is empty on a %2 x %3 photo").arg(i).arg(W).arg(H));
            return QByteArray();
        }
        const double R = radius;
        const double A = lens.radialA, B = lens.radialB, C = lens.radialC;
        double mu = 0.0, edge = 0.0;
        // `edge` makes sure P rises across the whole circle up to t = 1. `mu` is the t where P(t)
        // = N / R, Hugin's unit radius. Example: N = 1500, R = 1500 and A = B = C = 0 give mu = 1.
        if (!risingRoot(A, B, C, 1.0, &edge) || !risingRoot(A, B, C, N / R, &mu)) {
            setWhy(why, Words::tr("lens %1: its radial polynomial turns back before the edge of the circle; "
                                       "Hugin's lens model cannot follow it")
                            .arg(i));
            return QByteArray();
        }
        // The horizontal centre is measured from the box's left edge and the vertical one up from
        // its bottom. Example: crop 500..3500 and shiftX 0 give centreX = 2000, so d = 0 on a
        // 4000-wide photo.
        const double centreX = static_cast<double>(radius + static_cast<float>(lens.cropLeft) + lens.shiftX);
        const double centreY = static_cast<double>(static_cast<float>(lens.cropBottom) + lens.shiftY - radius);
        // Worked v: mu = 1, fov 200, W = 4000 and N = 1500 give v = 1 * 200 * 4000 / 3000 =
        // 266.67. g0 t0 write zero shear, which the import requires. S is written as
        // left,right,top,bottom, the order the import reads.
        out += "i w" + QByteArray::number(W) + " h" + QByteArray::number(H) + " f2" +
               " v" + number(mu * lens.fov * W / (2.0 * N)) +
               " y" + number(lens.yaw) + " p" + number(lens.pitch) + " r" + number(lens.roll) +
               " a" + number(A * std::pow(mu, 4) * R / N) + " b" + number(B * std::pow(mu, 3) * R / N) +
               " c" + number(C * mu * mu * R / N) +
               " d" + number(centreX - W / 2.0) + " e" + number(centreY - H / 2.0) +
               " g0 t0 Eev0 Er1 Eb1 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5" +
               " S" + QByteArray::number(lens.cropLeft) + ',' + QByteArray::number(lens.cropRight) + ',' +
               QByteArray::number(lens.cropTop) + ',' + QByteArray::number(lens.cropBottom) +
               " n\"" + photos[i].toUtf8() + "\"\n";
    }
    return out;
}

// `out` is cleared first and assigned only after all four lenses pass, so every refusal leaves it
// empty.
bool calibrationFromPto(const QByteArray& project, CalibrationData& out, QString* why)
{
    out = CalibrationData();
    QList<ImageLine> images;
    // Line by line in place, no copy of the project: a project of millions
    // of lines costs no more memory than its bytes, and a fifth image line
    // ends the reading (a calibration has four lenses).
    int n = 0;
    // n counts lines from 0 and is reported as n + 1. A last line without '\n' ends at the array's
    // end.
    for (int start = 0; start < project.size(); ++n) {
        int end = project.indexOf('\n', start);
        if (end < 0)
            end = project.size();
        const int length = end - start;
        const char* text = project.constData() + start;
        start = end + 1;
        // An image line is "i" followed by a space or a tab, or a bare "i". Lines such as
        // "imagefoo" and every other line are skipped.
        if (length < 1 || text[0] != 'i' || (length > 1 && text[1] != ' ' && text[1] != '\t'))
            continue;
        // The fifth image line is refused before it is parsed, so a huge project stops early.
        if (images.size() == 4) {
            setWhy(why, Words::tr("line %1: the project holds more than 4 images; a calibration describes exactly 4 "
                                  "lenses, one image each").arg(n + 1));
            return false;
        }
        ImageLine image;
        QString problem;
        if (!parseImageLine(QByteArray::fromRawData(text, length), image, &problem)) {
            setWhy(why, Words::tr("line %1: %2").arg(n + 1).arg(problem));
            return false;
        }
        images.append(image);
    }
    if (images.size() != 4) {
        setWhy(why, Words::tr("the project holds %1 images; a calibration describes exactly 4 lenses, "
                                   "one image each").arg(images.size()));
        return false;
    }

    // A field of image i, following "=N" links to an earlier image.
    const auto field = [&](int i, const char* key, QByteArray* value, QString* problem) {
        QByteArray v = images[i].value(key);
        for (int hops = 0; v.startsWith('='); ++hops) {
            bool ok = false;
            const int target = v.mid(1).toInt(&ok);
            if (!ok || target < 0 || target >= images.size() || hops > images.size()) {
                *problem = Words::tr("%1 links to a missing image (%2)").arg(QLatin1String(key), QString::fromUtf8(v));
                return false;
            }
            v = images[target].value(key);
        }
        // Covers both an absent key and one written with no value.
        if (v.isEmpty()) {
            *problem = Words::tr("the field %1 is missing").arg(QLatin1String(key));
            return false;
        }
        *value = v;
        return true;
    };
    // An optional key that is absent counts as 0. If it is present it still goes through links and
    // parsing, so an optional field written empty is refused.
    const auto numberField = [&](int i, const char* key, bool required, double* x, QString* problem) {
        QByteArray v;
        if (!images[i].contains(key) && !required) {
            *x = 0.0;
            return true;
        }
        if (!field(i, key, &v, problem))
            return false;
        bool ok = false;
        *x = v.toDouble(&ok);
        if (!ok || !std::isfinite(*x)) {
            *problem = Words::tr("%1 is not a number: %2").arg(QLatin1String(key), QString::fromUtf8(v));
            return false;
        }
        return true;
    };

    CalibrationData data;
    for (int i = 0; i < 4; ++i) {
        QString problem;
        const auto refuse = [&](const QString& text) {
            setWhy(why, Words::tr("image %1: %2").arg(i).arg(text));
            return false;
        };
        double f = 0;
        if (!numberField(i, "f", true, &f, &problem))
            return refuse(problem);
        // Only exactly 2.0 passes; any other number is named through projectionName in the
        // message.
        if (f != 2.0)
            return refuse(Words::tr("a %1 lens (f%2); only circular fisheye lenses (f2) can be imported")
                              .arg(QLatin1String(projectionName(f))).arg(f));
        Fisheye lens;
        double w = 0, h = 0;
        const struct {
            const char* key;
            double* x;
        } required[] = {{"w", &w}, {"h", &h}, {"v", &lens.v}, {"y", &lens.y}, {"p", &lens.p}, {"r", &lens.r},
                        {"a", &lens.a}, {"b", &lens.b}, {"c", &lens.c}, {"d", &lens.d}, {"e", &lens.e}};
        // The fields are read in table order and the first failure is reported.
        for (const auto& r : required)
            if (!numberField(i, r.key, true, r.x, &problem))
                return refuse(problem);
        // Shear and the translation of the camera have no counterpart in our lens model.
        for (const char* key : {"g", "t", "TrX", "TrY", "TrZ"}) {
            double x = 0;
            if (!numberField(i, key, false, &x, &problem))
                return refuse(problem);
            if (x != 0.0)
                return refuse(Words::tr("%1 = %2 (%3) has no counterpart in the calibration")
                                  .arg(QLatin1String(key)).arg(x)
                                  .arg(QLatin1String(key[0] == 'T' ? "camera translation" : "image shear")));
        }
        // Whole numbers from 1 to 1e6, which also makes the int conversion below exact.
        if (w != std::floor(w) || h != std::floor(h) || w < 1 || h < 1 || w > 1e6 || h > 1e6)
            return refuse(Words::tr("photo size %1 x %2 is not a positive whole number of pixels").arg(w).arg(h));
        // A wide bound on Hugin's v; the fov derived from it is bounded by checkLens at the end.
        if (!(lens.v > 0.0 && lens.v < 3600.0))
            return refuse(Words::tr("field of view v%1 is out of range").arg(lens.v));
        lens.width = int(w);
        lens.height = int(h);
        QByteArray crop;
        if (!field(i, "S", &crop, &problem))
            return refuse(Words::tr("the crop S (the fisheye circle's box) is missing"));
        const QList<QByteArray> parts = crop.split(',');
        // Exactly four integers, each below 1e6 in magnitude so the sums below stay within int;
        // "0,3000" has two parts and fails.
        bool ok = parts.size() == 4;
        int box[4] = {};
        for (int k = 0; ok && k < 4; ++k) {
            box[k] = parts[k].toInt(&ok);
            ok = ok && std::abs(box[k]) < 1000000;
        }
        if (!ok || box[1] <= box[0] || box[3] <= box[2])
            return refuse(Words::tr("the crop S%1 is not a box left,right,top,bottom").arg(QString::fromUtf8(crop)));

        // The box made square on its horizontal radius around its centre,
        // as the widget takes it; the shifts carry the circle centre.
        LensParameters l;
        l.cropLeft = box[0];
        l.cropRight = box[1];
        const int side = box[1] - box[0];
        // Left and right are kept; top and bottom are recentred to the box width. Example:
        // S500,3500,-200,3000 gives side 3000, top = floor((-200 + 3000 - 3000) / 2) = -100 and
        // bottom 2900, keeping the vertical centre at 1400.
        l.cropTop = static_cast<int>(std::floor((static_cast<double>(box[2]) + box[3] - side) / 2.0));
        l.cropBottom = l.cropTop + side;
        const float radius = static_cast<float>(side) * 0.5f;
        const double R = radius;
        const double N = std::min(lens.width, lens.height) / 2.0;
        // Hugin's radius in units of N where the circle edge lies: there t = 1.
        double x = 0.0;
        // The Hugin radius r at which the image radius reaches R. With a = b = c = 0 and R = N, x
        // = 1.
        if (!risingRoot(lens.a, lens.b, lens.c, R / N, &x))
            return refuse(Words::tr("the radial polynomial (a%1 b%2 c%3) turns back before the edge of the "
                                         "crop circle; the calibration cannot follow it")
                              .arg(lens.a).arg(lens.b).arg(lens.c));
        const double focal = lens.width / (lens.v * kPi / 180.0); // pixels per radian
        const double mu = 1.0 / x;
        // The edge angle is x N / focal, doubled into a full field of view. Example: W = 4000 and
        // v = 266.67 give focal ≈ 859.4 px/rad, and x = 1 with N = 1500 gives 2 * 1500 / 859.4 ≈
        // 3.49 rad ≈ 200 degrees, the export example in reverse.
        l.fov = static_cast<float>(2.0 * x * N / focal * 180.0 / kPi);
        // These invert the export's scaling by mu^k R / N.
        l.radialA = static_cast<float>(lens.a * N / (std::pow(mu, 4) * R));
        l.radialB = static_cast<float>(lens.b * N / (std::pow(mu, 3) * R));
        l.radialC = static_cast<float>(lens.c * N / (mu * mu * R));
        l.yaw = static_cast<float>(lens.y);
        l.pitch = static_cast<float>(lens.p);
        l.roll = static_cast<float>(lens.r);
        // These invert the export's centre formulas. Example: W = 4000, d = 0, cropLeft 500 and R
        // = 1500 give shiftX = 2000 - 2000 = 0.
        l.shiftX = static_cast<float>(lens.width / 2.0 + lens.d - (l.cropLeft + R));
        l.shiftY = static_cast<float>(lens.height / 2.0 + lens.e - (l.cropBottom - R));
        CalibrationSize size;
        size.width = lens.width;
        size.height = lens.height;
        // The same per-lens check the calibration reader applies.
        const QString bad = checkLens(l, size);
        if (!bad.isEmpty())
            return refuse(bad);
        data.lenses.append(l);
        data.sizes.append(size);
    }
    out = data;
    return true;
}

} // namespace qp
