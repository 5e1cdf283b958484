// calib refine: the adjustment recovers a known error from matches made with
// the true rig, refuses in the cases it must, and the command writes its
// file only on success.
#include "calib/Refine.h"
#include "common/TestUtil.h"
#include "sim/Simulator.h"
#include "io/CalibrationFile.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <random>

namespace {

// The camera's rig: four 200-degree lenses on 4608 x 3456 photos.
qp::RigLenses trueRig()
{
    qp::RigLenses rig{};
    const float yaws[4] = {-135.0f, -45.0f, 45.0f, 135.0f};
    for (int i = 0; i < 4; ++i) {
        LensParameters& l = rig[size_t(i)];
        l.yaw = yaws[i];
        l.fov = 200.0f;
        l.cropLeft = 576;
        l.cropRight = 4032;
        l.cropTop = 0;
        l.cropBottom = 3456;
    }
    return rig;
}

// Matches of points at infinity seen by two lenses of `rig`, with a little
// noise; `count` random directions tried, those in an overlap kept.
std::vector<qp::Correspondence> matchesOf(const qp::RigLenses& rig, int count, unsigned seed, double noise = 0.2)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<qp::Correspondence> out;
    for (int n = 0; n < count; ++n) {
        cv::Vec3d d(gauss(random), gauss(random), gauss(random));
        d /= cv::norm(d);
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                qp::Correspondence c;
                c.a = a;
                c.b = b;
                if (!qp::projectDirection(rig[size_t(a)], d, c.pa) || !qp::projectDirection(rig[size_t(b)], d, c.pb))
                    continue;
                c.pa += cv::Point2d(gauss(random), gauss(random)) * noise;
                c.pb += cv::Point2d(gauss(random), gauss(random)) * noise;
                out.push_back(c);
            }
    }
    return out;
}

double angleBetween(const LensParameters& a, const LensParameters& b)
{
    const cv::Matx33d d = qp::lensRotation(a.yaw, a.pitch, a.roll).t() * qp::lensRotation(b.yaw, b.pitch, b.roll);
    return std::acos(std::min(1.0, (d(0, 0) + d(1, 1) + d(2, 2) - 1.0) * 0.5)) * 180.0 / CV_PI;
}

TEST(CalibRefine, ProjectionAndItsInverseAgree)
{
    const qp::RigLenses rig = trueRig();
    for (const cv::Vec3d& d : {cv::Vec3d(0.3, -0.9, 0.2), cv::Vec3d(-0.7, -0.1, -0.7), cv::Vec3d(-1, 0, 0)}) {
        cv::Point2d p;
        ASSERT_TRUE(qp::projectDirection(rig[0], d / cv::norm(d), p));
        cv::Vec3d back;
        ASSERT_TRUE(qp::unprojectPixel(rig[0], p, back));
        EXPECT_NEAR(cv::norm(back - d / cv::norm(d)), 0.0, 1e-9);
    }
    double yaw, pitch, roll;
    qp::lensAngles(qp::lensRotation(-44.0, 1.5, -2.25), yaw, pitch, roll);
    EXPECT_NEAR(yaw, -44.0, 1e-9);
    EXPECT_NEAR(pitch, 1.5, 1e-9);
    EXPECT_NEAR(roll, -2.25, 1e-9);
}

// Errors whose common turn is zero (opposite yaws about the vertical, equal
// rolls of opposite lenses), a field of view and a centre off: all recovered.
TEST(CalibRefine, RecoversAKnownErrorFromTheTrueMatches)
{
    const qp::RigLenses truth = trueRig();
    qp::RigLenses input = truth;
    input[1].yaw += 0.5f;
    input[3].yaw -= 0.5f;
    input[0].roll += 0.3f;
    input[2].roll += 0.3f;
    input[1].fov += 1.5f;
    input[3].shiftX += 4.0f;
    input[3].shiftY -= 3.0f;
    const qp::RefineResult r = qp::refineCalibration(input, matchesOf(truth, 1500, 7));
    ASSERT_EQ(r.verdict, qp::RefineVerdict::Better) << r.reason;
    EXPECT_LT(r.after.median, r.before.median);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_LT(angleBetween(r.lenses[i], truth[i]), 0.01) << "lens " << i;
        EXPECT_NEAR(r.lenses[i].fov, truth[i].fov, 0.02) << "lens " << i;
        EXPECT_NEAR(r.lenses[i].shiftX, truth[i].shiftX, 0.2) << "lens " << i;
        EXPECT_NEAR(r.lenses[i].shiftY, truth[i].shiftY, 0.2) << "lens " << i;
    }
}

// Matches at an occluding edge (a beam against the sky) are off by a few
// tenths of a pixel in a common direction, where lenses a few centimetres
// apart see different sides of the edge; in the caps, between opposite
// lenses, that is exactly what tells a lens's turn from its centre shift.
// A few such matches among precise ones must not move the centres.
TEST(CalibRefine, AFewMatchesOffInOneDirectionDoNotMoveTheCentres)
{
    const qp::RigLenses truth = trueRig();
    struct Case {
        const char* name;
        double offset; // photo pixels, along x in lens b's photo
        int every;     // every n-th match of the opposite lenses is off
    } cases[] = {
        {"none off", 0.0, 1},
        {"a third of the opposite-lens matches off by 1 px", 1.0, 3},
        {"a fifth of them off by 1.5 px", 1.5, 5},
    };
    for (const Case& c : cases) {
        std::vector<qp::Correspondence> matches = matchesOf(truth, 3000, 11, 0.02);
        int n = 0, off = 0;
        for (qp::Correspondence& m : matches)
            if (m.b - m.a == 2 && n++ % c.every == 0) {
                m.pb.x += c.offset;
                ++off;
            }
        ASSERT_GT(off, 20) << c.name;
        const qp::RefineResult r = qp::refineCalibration(truth, matches);
        ASSERT_EQ(r.verdict, qp::RefineVerdict::Better) << c.name << ": " << r.reason;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_LT(angleBetween(r.lenses[i], truth[i]), 0.03) << c.name << ", lens " << i;
            EXPECT_LT(std::hypot(r.lenses[i].shiftX - truth[i].shiftX, r.lenses[i].shiftY - truth[i].shiftY), 0.25)
                << c.name << ", lens " << i;
        }
    }
}

// What must be refused, and why: the input stays the answer each time.
TEST(CalibRefine, RefusalCases)
{
    const qp::RigLenses truth = trueRig();
    qp::RigLenses drifted = truth;
    drifted[1].yaw += 0.2f;
    drifted[3].yaw -= 0.2f;
    // Two rigs in one set of matches: the input fits 60 % of them exactly,
    // and any compromise fits the majority worse.
    std::vector<qp::Correspondence> mixed = matchesOf(truth, 900, 3, 0.0);
    const std::vector<qp::Correspondence> other = matchesOf(drifted, 600, 4, 0.0);
    mixed.insert(mixed.end(), other.begin(), other.end());
    struct Case {
        const char* name;
        std::vector<qp::Correspondence> matches;
        qp::RefineVerdict verdict;
        const char* words;
    } cases[] = {
        {"too few matches", matchesOf(truth, 20, 1), qp::RefineVerdict::TooFewMatches, "too few matches"},
        {"no matches", {}, qp::RefineVerdict::TooFewMatches, "too few matches"},
        {"a worse solution", mixed, qp::RefineVerdict::NotBetter, "not better"},
    };
    for (const Case& c : cases) {
        const qp::RefineResult r = qp::refineCalibration(truth, c.matches);
        EXPECT_EQ(r.verdict, c.verdict) << c.name << ": " << r.reason;
        EXPECT_NE(r.reason.find(c.words), std::string::npos) << c.name << ": " << r.reason;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(r.lenses[i].yaw, truth[i].yaw) << c.name;
    }
}

// Through the command: photos that do not fit the calibration are refused
// in words with exit 3, and the output file is left as it was (no partial
// or temporary file beside it).
TEST(CalibRefine, CommandWritesNothingWhenItRefuses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qpsim::RigOptions o;
    o.photoWidth = 1152;
    o.photoHeight = 864;
    o.panoWidth = 64;
    o.panoHeight = 32;
    QString why;
    ASSERT_TRUE(qpsim::renderRig(o, dir.path(), &why)) << qPrintable(why);
    // The calibration of another camera: neighbouring lenses turned 25
    // degrees apart each way (one turn of all four would be this rig seen
    // turned, which no overlap can tell from it).
    qp::CalibrationData wrong = qpsim::rigCalibration(o);
    for (int i = 0; i < 4; ++i)
        wrong.lenses[i].yaw += i % 2 ? 25.0f : -25.0f;
    const QString calib = dir.filePath(QStringLiteral("wrong.pts"));
    ASSERT_TRUE(qp::writeCalibrationFile(calib, wrong, &why));
    const QString out = dir.filePath(QStringLiteral("out.pts"));
    QFile existing(out);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    const qptest::CommandResult r = qptest::runQuadpano({QStringLiteral("calib"), QStringLiteral("refine"),
                                                         QStringLiteral("--calib"), calib, QStringLiteral("--sources"),
                                                         dir.filePath(QStringLiteral("sources.txt")),
                                                         QStringLiteral("-o"), out});
    EXPECT_EQ(r.exitCode, 3) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothing written"))) << qPrintable(r.err);
    EXPECT_EQ(qptest::readFile(out), QByteArray("keep me"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);

    // Usage: the photos one way only, and the output required.
    EXPECT_EQ(qptest::runQuadpano({QStringLiteral("calib"), QStringLiteral("refine"), QStringLiteral("--calib"), calib,
                                   QStringLiteral("--sources"), dir.filePath(QStringLiteral("sources.txt"))})
                  .exitCode,
              2);
}

} // namespace
