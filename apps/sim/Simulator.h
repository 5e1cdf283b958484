#pragma once

#include "sim/Scene.h"
#include "support/LensParameters.h"
#include "io/CalibrationFile.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

// The sample rig: a small procedural scene (a walled courtyard with objects,
// a pergola overhead and a mosaic underfoot) photographed by four fisheye
// lenses exactly as the stitcher's lens model sees it, plus the true
// equirectangular view from the rig centre.
//
// Frames: the world has x to the right, y straight ahead and z up; the rig
// centre is the origin, 1.6 m above the ground. The centre of panorama pixel
// (c, r) of a W x H picture looks at longitude ((c + 0.5) / W - 0.5) * 360
// degrees and latitude (0.5 - (r + 0.5) / H) * 180 degrees.
namespace qpsim {

// A test marker: a small disc of one colour, infinitely far away, so it is
// seen in the same direction from every lens whatever the offset.
struct Marker {
    double longitude = 0.0; // degrees, world frame
    double latitude = 0.0;  // degrees
    double radius = 0.5;    // angular radius, degrees
    unsigned int rgb = 0xff0000; // 0xRRGGBB
};

struct RigOptions {
    float yaws[4] = {-135.0f, -45.0f, 45.0f, 135.0f}; // degrees
    float pitches[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float rolls[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fov = 200.0f;                               // degrees, the fisheye circle
    float radialA = 0.0f, radialB = 0.0f, radialC = 0.0f;
    float shiftX = 0.0f, shiftY = 0.0f;               // photo pixels
    double offset = 0.03;                             // metres from the rig centre along each optical axis
    int photoWidth = 4608, photoHeight = 3456;
    int panoWidth = 8000, panoHeight = 4000;          // size of the truth
    unsigned int seed = 1;
    SceneKind scene = SceneKind::Courtyard;           // what the rig stands in
    QString record;                                   // orientation record HH,HH,..., empty for none
    std::vector<Marker> markers;                      // test markers, none by default
    // What a real camera adds on top of the ideal photos (truth.png stays the
    // ideal view): a brightness gain per lens, and a radial fall-off that
    // darkens each photo by `vignette` (0.35 = 35 %) at the fisheye circle's
    // rim, as 1 - vignette * (r / R)^2.
    float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float vignette = 0.0f;
    // A drifted calibration to refine: rig.pts gets seeded random errors of
    // up to perturb degrees on each lens's angles, 1.5 * perturb percent on
    // its field of view and 6 * perturb pixels on each coordinate of its
    // centre, while the photos are rendered with the true calibration
    // (written as rig.true.pts). 0: none.
    float perturb = 0.0f;
};

// Parses the rig options of `quadpano simulate` ("--name value" or
// "--name=value"; not --out or --help, which belong to the command) into
// `options`, starting from its current values. False with a one-line reason on
// an unknown option, a missing, malformed or out-of-range value.
bool parseRigOptions(const QStringList& args, RigOptions& options, QString* why);

// Help text of the rig options, one option per line.
QString rigOptionsHelp();

// Checks sizes, angles and the lens polynomial; empty when the rig can be rendered.
QString validateRig(const RigOptions& options);

// Angles of an orientation record "HH,HH,HH,HH,HH,HH,HH,HH" in degrees: a about
// x, b about y, c about z (signed hundredths of a degree). False when the text
// is not such a record.
bool parseRecord(const QString& record, double* a, double* b, double* c);

// The calibration record of one lens: the fisheye circle fits the photo
// height and is centred in the photo (before the shift); the crop box is the
// square bounding it.
LensParameters lensParameters(const RigOptions& options, int lens);
// All four records with calibration size = photo size.
qp::CalibrationData rigCalibration(const RigOptions& options);
// The same with the errors of `perturb` (seeded by `seed`). The turn the
// four errors have in common is taken out: no calibration from the photos
// can see the rig's overall rotation, so the perturbed rig keeps the true
// rig's.
qp::CalibrationData perturbedCalibration(const RigOptions& options);

// One lens's photo (QImage::Format_RGB32, photoWidth x photoHeight); black
// outside the fisheye circle. Null image when the options are invalid.
QImage renderPhoto(const RigOptions& options, int lens);

// The level view from the rig centre (Format_RGB32, panoWidth x panoHeight).
QImage renderTruth(const RigOptions& options);

// The view from the rig centre in the rig's own frame: what a perfect stitch
// gives before levelling. Equal to the truth without an orientation record.
QImage renderRigView(const RigOptions& options);

// Wall-clock milliseconds of renderRig: rendering the truth, rendering the
// four photos (while the truth is encoded), and everything with the files.
struct RenderTimes {
    qint64 truth = 0;
    qint64 photos = 0;
    qint64 total = 0;
};

// Writes lens0.jpg ... lens3.jpg (JPEG quality 95; the record, if any, in a
// comment segment of lens0.jpg), rig.pts (the calibration file; perturbed
// when asked, the truth then in rig.true.pts), sources.txt
// (the four absolute photo paths) and truth.png into `outDir`, creating it.
// False with a one-line reason when anything fails.
bool renderRig(const RigOptions& options, const QString& outDir, QString* why, RenderTimes* times = nullptr);

} // namespace qpsim
