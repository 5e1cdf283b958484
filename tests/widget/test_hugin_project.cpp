// Hugin projects: our lens model against Hugin's own transform (pano_trafo,
// the code nona remaps with), the round trips, and the refusals.
#include "common/TestUtil.h"
#include "geometry/LensModel.h"
#include "sim/Simulator.h"
#include "io/HuginProject.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Every photo in these tests is this size, so a square crop box is centred on column 2304 and row
// 1728.
constexpr int kW = 4608, kH = 3456;

// Four lenses with everything the conversion touches away from its trivial
// value: pitches, rolls, radial terms, shifts, and circles both smaller and
// larger than half the photo's shorter side (mu != 1 both ways).
qp::CalibrationData awkwardRig()
{
    qp::CalibrationData d;
    const float fov[4] = {200.0f, 195.0f, 205.0f, 190.0f};
    const int halfSide[4] = {1728, 1600, 1800, 1650};
    const float radial[4][3] = {{0.0f, 0.0f, 0.0f}, {0.02f, -0.05f, 0.08f}, {-0.01f, 0.03f, -0.04f}, {0.0f, 0.0f, 0.1f}};
    // Yaws step by 91.5 degrees (-135, -43.5, 48, 139.5), so no lens sits on an exact quarter
    // turn.
    for (int i = 0; i < 4; ++i) {
        LensParameters l;
        l.yaw = -135.0f + 90.0f * i + 1.5f * i;
        l.pitch = 3.0f - 2.5f * i;
        l.roll = -4.0f + 3.0f * i;
        l.fov = fov[i];
        l.radialA = radial[i][0];
        l.radialB = radial[i][1];
        l.radialC = radial[i][2];
        l.shiftX = 12.25f - 7.0f * i;
        l.shiftY = -9.5f + 5.0f * i;
        // The box is a square of side 2 * halfSide about the photo centre: lens 0 (1728) spans
        // rows 0 to 3456 exactly, while lens 2 (1800) runs from row -72 to 3528, past the photo's
        // edges.
        l.cropLeft = kW / 2 - halfSide[i];
        l.cropRight = kW / 2 + halfSide[i];
        l.cropTop = kH / 2 - halfSide[i];
        l.cropBottom = kH / 2 + halfSide[i];
        d.lenses.append(l);
        // Sizes are kept per lens and read by index alongside lenses, so both lists must stay the
        // same length.
        d.sizes.append(CalibrationSize{kW, kH});
    }
    return d;
}

// One viewing direction, given as the fractions mapCell takes rather than as angles.
struct Direction {
    float u, v; // mapCell's longitude and latitude fractions
};

// Builds a 59 x 120 grid, 7080 directions per lens.
std::vector<Direction> directions()
{
    std::vector<Direction> out;
    // Rows start at 1, so v stays between about 0.013 and 0.980 and never reaches 0 or 1. The 0.37
    // and 0.21 offsets keep samples off grid-cell boundaries.
    for (int r = 1; r < 60; ++r)
        for (int c = 0; c < 120; ++c)
            out.push_back({(c + 0.37f) / 120.0f, 1.0f - (r + 0.21f) / 60.0f});
    return out;
}

// An empty result means the tool is not on the search path, and the tests that need it skip.
QString panoTrafo() { return QStandardPaths::findExecutable(QStringLiteral("pano_trafo")); }

// Hugin's photo position (pixel edges at whole numbers, like ours) of each
// direction in image `image` of the project, from pano_trafo -r. The panorama
// is the project's 8000 x 4000 equirectangular one, whose pixel i is centred
// on i + 0.5 from the edge.
std::vector<std::pair<double, double>> huginPositions(const QString& pto, int image, const std::vector<Direction>& dirs)
{
    // pano_trafo reads one "column row" pair per line on standard input, in panorama pixel-centre
    // coordinates.
    QByteArray input;
    // The -0.5 turns an edge-based position into a centre-based one, and 1 - v turns latitude into
    // a row from the top. With an 8000-wide panorama, u = 0.5 becomes column 3999.5. Seventeen
    // significant digits keep the doubles exact through the text.
    for (const Direction& d : dirs)
        input += QByteArray::number(double(d.u) * qp::kPanoWidth - 0.5, 'g', 17) + ' ' +
                 QByteArray::number((1.0 - double(d.v)) * qp::kPanoHeight - 0.5, 'g', 17) + '\n';
    QProcess p;
    p.start(panoTrafo(), {QStringLiteral("-r"), pto, QString::number(image)});
    p.write(input);
    p.closeWriteChannel();
    // A timeout only records a failure here; the size check below then catches the short output.
    EXPECT_TRUE(p.waitForFinished(60000));
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    std::vector<std::pair<double, double>> out;
    for (const QByteArray& line : lines) {
        // simplified trims the line and collapses runs of whitespace, so a position line splits
        // into exactly two fields. Blank and other lines are skipped, and +0.5 brings the result
        // back to edge-based pixels like ours.
        const QList<QByteArray> xy = line.simplified().split(' ');
        if (xy.size() == 2)
            out.emplace_back(xy[0].toDouble() + 0.5, xy[1].toDouble() + 0.5);
    }
    // On a count mismatch the tool's error output is attached to the failure.
    EXPECT_EQ(out.size(), dirs.size()) << p.readAllStandardError().toStdString();
    return out;
}

// Our photo position (column, row from the top) where the stitch takes this
// direction from the lens; false where the stitch does not take it.
bool ourPosition(const qp::CalibrationData& data, int lens, int W, int H, const Direction& d, double* x, double* y)
{
    // A copy is taken, because rescaleCircleBox adjusts the crop box from the lens's calibration
    // size to W x H.
    LensParameters l = data.lenses[lens];
    qp::rescaleCircleBox(l, data.sizes[lens], W, H);
    // mapCell gives the photo position as fractions sx, sy, plus cosTheta, the cosine used against
    // the lens's validity limit.
    const qp::CellProjection p =
        qp::mapCell(l, qp::deriveLensAngles(l), qp::inverseSize(W), qp::inverseSize(H), d.u, d.v);
    // A direction is rejected if it falls outside the photo or lies beyond the angle validityLimit
    // allows for this field of view. The negated form also rejects NaN fractions.
    if (!(p.sx >= 0.0f && p.sx <= 1.0f && p.sy >= 0.0f && p.sy <= 1.0f) || qp::validityLimit(l.fov) > p.cosTheta)
        return false;
    *x = double(p.sx) * W;
    *y = (1.0 - double(p.sy)) * H;
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Writes only if the file opened, and reports false on a short write.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Largest distance in pixels between our model and Hugin's transform over the
// directions the stitch takes from each lens; `seen` counts them.
double worstAgainstHugin(const qp::CalibrationData& data, const QString& pto, int* seen)
{
    // Only directions our model takes are compared; the ones Hugin alone maps are ignored.
    const std::vector<Direction> dirs = directions();
    double worst = 0.0;
    *seen = 0;
    // The lens count of 4 matches every rig and project these tests pass in.
    for (int lens = 0; lens < 4; ++lens) {
        const auto hugin = huginPositions(pto, lens, dirs);
        if (hugin.size() != dirs.size())
            return 1e9;
        for (size_t k = 0; k < dirs.size(); ++k) {
            double x = 0, y = 0;
            if (!ourPosition(data, lens, kW, kH, dirs[k], &x, &y))
                continue;
            ++*seen;
            worst = std::max(worst, std::hypot(x - hugin[k].first, y - hugin[k].second));
        }
    }
    return worst;
}

// Exports each rig to a project file and checks that Hugin's remapping of that file lands within
// 0.02 px of our model for every direction the stitch takes.
TEST(HuginProject, ExportMatchesHuginsOwnTransform)
{
    if (panoTrafo().isEmpty())
        GTEST_SKIP() << "pano_trafo (hugin-tools) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        qp::CalibrationData data;
    } cases[] = {{"awkward rig", awkwardRig()}, {"sample rig", qpsim::rigCalibration(qpsim::RigOptions())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        qp::PtoExportOptions options;
        options.photoWidth = kW;
        options.photoHeight = kH;
        const QByteArray project = qp::calibrationToPto(c.data, options, &why);
        ASSERT_FALSE(project.isEmpty()) << why.toStdString();
        const QString pto = dir.filePath(QStringLiteral("export.pto"));
        ASSERT_TRUE(writeFile(pto, project));
        int seen = 0;
        const double worst = worstAgainstHugin(c.data, pto, &seen);
        std::printf("%s: %d directions, largest distance to Hugin's transform %.4f px\n", c.name, seen, worst);
        // Out of up to 4 x 7080 directions, more than 4000 must be taken, so a model that rejects
        // nearly everything cannot pass vacuously.
        EXPECT_GT(seen, 4000);
        EXPECT_LT(worst, 0.02);
    }
}

// A project as Hugin writes it: linked lens fields, its usual extra fields,
// a circle box that is not square.
const char* const kHuginProject =
    "# hugin project file\n"
    "#hugin_ptoversion 2\n"
    "p f2 w8000 h4000 v360 k0 E0 R0 n\"TIFF_m c:LZW r:CROP\"\n"
    "m i0\n"
    "\n"
    "# image lines\n"
    "#-hugin  cropFactor=1\n"
    "i w4608 h3456 f2 v262.5 Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r-1.2 p2.5 y-134 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 "
    "a0.011 b-0.03 c0.05 d7.3 e-4.1 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 S568,4040,0,3456 n\"lens0.jpg\"\n"
    "#-hugin  cropFactor=1\n"
    "i w4608 h3456 f2 v=0 Ra=0 Rb=0 Rc=0 Rd=0 Re=0 Eev0 Er1 Eb1 r0.8 p-1.5 y-44.5 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 "
    "a=0 b=0 c=0 d-3.25 e6 g=0 t=0 Va=0 Vb=0 Vc=0 Vd=0 Vx=0 Vy=0 Vm5 S580,4030,12,3440 n\"lens1.jpg\"\n"
    "i w4608 h3456 f2 v=0 r2 p0.5 y46 a=0 b=0 c=0 d=1 e=1 g0 t0 S=1 n\"lens2.jpg\"\n"
    "i w4608 h3456 f2 v264 r-0.4 p-2 y135.5 a0 b0 c0 d-10.5 e2.75 g0 t0 S600,4008,24,3432 n\"lens3.jpg\"\n";

// Takes a Hugin-written project through import, the calibration file, and export again. It checks
// that Hugin remaps the original and the re-export alike, and that our model of the imported data
// matches Hugin on the original.
TEST(HuginProject, RoundTripKeepsHuginsRemapping)
{
    if (panoTrafo().isEmpty())
        GTEST_SKIP() << "pano_trafo (hugin-tools) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("hugin.pto"));
    ASSERT_TRUE(writeFile(original, kHuginProject));

    qp::CalibrationData imported;
    QString why;
    ASSERT_TRUE(qp::calibrationFromPto(kHuginProject, imported, &why)) << why.toStdString();
    // Through the file, as `calib import` then `calib export` take it.
    const QString pts = dir.filePath(QStringLiteral("rig.pts"));
    // The data goes through a calibration file and is read back, so both writeCalibrationFile and
    // readCalibrationFile are part of the round trip.
    ASSERT_TRUE(qp::writeCalibrationFile(pts, imported, &why)) << why.toStdString();
    qp::CalibrationData reread;
    ASSERT_EQ(qp::readCalibrationFile(pts, reread, &why), qp::CalibrationStatus::Ok) << why.toStdString();
    const QByteArray exported = qp::calibrationToPto(reread, qp::PtoExportOptions(), &why);
    ASSERT_FALSE(exported.isEmpty()) << why.toStdString();
    const QString again = dir.filePath(QStringLiteral("again.pto"));
    ASSERT_TRUE(writeFile(again, exported));

    // Hugin's own remapping of both projects, and our model of the imported file.
    const std::vector<Direction> dirs = directions();
    double worstTrip = 0.0;
    int seen = 0;
    for (int lens = 0; lens < 4; ++lens) {
        const auto before = huginPositions(original, lens, dirs);
        const auto after = huginPositions(again, lens, dirs);
        // These are assertions rather than expectations, because the loop below indexes both lists
        // by k.
        ASSERT_EQ(before.size(), dirs.size());
        ASSERT_EQ(after.size(), dirs.size());
        for (size_t k = 0; k < dirs.size(); ++k) {
            double x = 0, y = 0;
            if (!ourPosition(reread, lens, kW, kH, dirs[k], &x, &y))
                continue;
            ++seen;
            // The change is measured between Hugin's two remappings. Our model only selects which
            // directions count.
            worstTrip = std::max(worstTrip, std::hypot(after[k].first - before[k].first, after[k].second - before[k].second));
        }
    }
    int modelSeen = 0;
    const double worstModel = worstAgainstHugin(reread, original, &modelSeen);
    std::printf("pto -> pts -> pto: %d directions, largest change %.4f px; imported model against the original "
                "project %.4f px\n", seen, worstTrip, worstModel);
    EXPECT_GT(seen, 4000);
    EXPECT_LT(worstTrip, 0.05);
    EXPECT_LT(worstModel, 0.05);
}

// Needs no external tool: exporting and importing must give back every lens field. Angles must
// match exactly, the other floats within tolerances that allow for rounding in the text form, and
// crop edges as integers.
TEST(HuginProject, CalibrationRoundTripKeepsEveryField)
{
    const qp::CalibrationData rig = awkwardRig();
    QString why;
    const QByteArray project = qp::calibrationToPto(rig, qp::PtoExportOptions(), &why);
    ASSERT_FALSE(project.isEmpty()) << why.toStdString();
    // With default options the fourth photo is named lens3.jpg.
    EXPECT_TRUE(project.contains("n\"lens3.jpg\"")) << project.toStdString();
    qp::CalibrationData back;
    ASSERT_TRUE(qp::calibrationFromPto(project, back, &why)) << why.toStdString();
    ASSERT_EQ(back.lenses.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const LensParameters& a = rig.lenses[i];
        const LensParameters& b = back.lenses[i];
        EXPECT_FLOAT_EQ(a.yaw, b.yaw);
        EXPECT_FLOAT_EQ(a.pitch, b.pitch);
        EXPECT_FLOAT_EQ(a.roll, b.roll);
        EXPECT_NEAR(a.fov, b.fov, 1e-4);
        EXPECT_NEAR(a.radialA, b.radialA, 1e-6);
        EXPECT_NEAR(a.radialB, b.radialB, 1e-6);
        EXPECT_NEAR(a.radialC, b.radialC, 1e-6);
        EXPECT_NEAR(a.shiftX, b.shiftX, 1e-3);
        EXPECT_NEAR(a.shiftY, b.shiftY, 1e-3);
        EXPECT_EQ(a.cropLeft, b.cropLeft);
        EXPECT_EQ(a.cropRight, b.cropRight);
        EXPECT_EQ(a.cropTop, b.cropTop);
        EXPECT_EQ(a.cropBottom, b.cropBottom);
        EXPECT_EQ(back.sizes[i].width, kW);
        EXPECT_EQ(back.sizes[i].height, kH);
    }
}

// Each import case swaps lens 3's image line for a broken one. Each expects a refusal whose
// message contains the given words and an emptied lens list.
TEST(HuginProject, RefusesWhatItCannotConvert)
{
    const QByteArray good(kHuginProject);
    const QByteArray lens3 = "i w4608 h3456 f2 v264 r-0.4 p-2 y135.5 a0 b0 c0 d-10.5 e2.75 g0 t0 S600,4008,24,3432";
    // This guards the replacement: without a match, with() would return the good project
    // unchanged.
    ASSERT_TRUE(good.contains(lens3));
    const auto with = [&](const QByteArray& replacement) {
        return QByteArray(good).replace(lens3, replacement);
    };
    // This is the position just after the newline before the first image line. firstImage holds
    // that line and its newline, so appending it adds a fifth image.
    const int firstStart = good.indexOf("\ni w") + 1;
    const QByteArray firstImage = good.mid(firstStart, good.indexOf('\n', firstStart) + 1 - firstStart);
    struct Case {
        const char* name;
        QByteArray project;
        const char* words;
    } cases[] = {
        {"rectilinear", with("i w4608 h3456 f0 v90 r0 p0 y0 a0 b0 c0 d0 e0 S0,4608,0,3456"), "image 3: a rectilinear lens (f0)"},
        {"full-frame fisheye", with("i w4608 h3456 f3 v180 r0 p0 y0 a0 b0 c0 d0 e0 S0,4608,0,3456"), "full-frame fisheye lens (f3)"},
        // A lens number no int can hold, nor a fraction, names no projection.
        {"huge lens number", with("i w4608 h3456 f8888888888888888888882 v180 r0 p0 y0 a0 b0 c0 d0 e0 S0,4608,0,3456"), "unknown lens (f8.88889e+21)"},
        {"fractional lens number", with("i w4608 h3456 f2.5 v180 r0 p0 y0 a0 b0 c0 d0 e0 S0,4608,0,3456"), "unknown lens (f2.5)"},
        {"no crop", with("i w4608 h3456 f2 v264 r-0.4 p-2 y135.5 a0 b0 c0 d-10.5 e2.75"), "crop S"},
        {"no field of view", with("i w4608 h3456 f2 r-0.4 p-2 y135.5 a0 b0 c0 d-10.5 e2.75 S600,4008,24,3432"), "v is missing"},
        {"no radial c", with("i w4608 h3456 f2 v264 r-0.4 p-2 y135.5 a0 b0 d-10.5 e2.75 S600,4008,24,3432"), "c is missing"},
        {"no roll", with("i w4608 h3456 f2 v264 p-2 y135.5 a0 b0 c0 d-10.5 e2.75 S600,4008,24,3432"), "r is missing"},
        {"link to nothing", with("i w4608 h3456 f2 v=7 r0 p0 y0 a0 b0 c0 d0 e0 S600,4008,24,3432"), "links to a missing image"},
        {"shear", with("i w4608 h3456 f2 v264 r0 p0 y0 a0 b0 c0 d0 e0 g1.5 S600,4008,24,3432"), "image shear"},
        {"translation", with("i w4608 h3456 f2 v264 r0 p0 y0 a0 b0 c0 d0 e0 TrX0.2 S600,4008,24,3432"), "camera translation"},
        {"inverted crop", with("i w4608 h3456 f2 v264 r0 p0 y0 a0 b0 c0 d0 e0 S4008,600,24,3432"), "not a box"},
        {"turning polynomial", with("i w4608 h3456 f2 v264 r0 p0 y0 a0 b0 c3 d0 e0 S600,4008,24,3432"), "turns back"},
        {"three images", good.left(good.indexOf(lens3)), "holds 3 images"},
        {"five images", good + firstImage, "holds more than 4 images"},
        {"no images", QByteArray("p f2 w8000 h4000 v360\n"), "holds 0 images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qp::CalibrationData out;
        // The output is seeded with one lens, so the emptiness check below shows a refusal clears
        // it rather than leaving earlier contents.
        out.lenses.append(LensParameters());
        QString why;
        EXPECT_FALSE(qp::calibrationFromPto(c.project, out, &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.words))) << why.toStdString();
        EXPECT_TRUE(out.lenses.isEmpty());
    }

    // Export: a polynomial that turns back inside the circle, a photo name
    // that would break the project's line, and the wrong lens count.
    qp::CalibrationData turning = awkwardRig();
    // A cubic term of 3 on lens 2 makes its polynomial turn back inside the circle, and the
    // refusal must name that lens.
    turning.lenses[2].radialC = 3.0f;
    qp::CalibrationData three = awkwardRig();
    three.lenses.removeLast();
    three.sizes.removeLast();
    qp::PtoExportOptions badName;
    // The third photo name contains a double quote.
    badName.photos = QStringList{"a.jpg", "b.jpg", "c\".jpg", "d.jpg"};
    QString why;
    EXPECT_TRUE(qp::calibrationToPto(turning, qp::PtoExportOptions(), &why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("lens 2"))) << why.toStdString();
    EXPECT_TRUE(qp::calibrationToPto(awkwardRig(), badName, &why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("quote"))) << why.toStdString();
    EXPECT_TRUE(qp::calibrationToPto(three, qp::PtoExportOptions(), &why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("3 lenses"))) << why.toStdString();
}

} // namespace
