/*
 * Refines a rig calibration from a job's shots and reports the outcome. The calibration file is
 * read, each shot's four photos are decoded in parallel and turned grey, and every shot is matched
 * through the input calibration with its crop boxes rescaled to the photo size. The matches are
 * solved, matched again through that solution with a wider gate, and solved again from it. The
 * result holds the final solve, a refusal sentence when it is not better, and the refined terms
 * merged into the input's records. refineReport and refineReportJson turn that result into
 * readable lines and a JSON document.
 */
#include "calib/RefineJob.h"

#include "support/PhotoFile.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace qp {

namespace {

// Words a user reads; translated through the library's catalogue.
struct Words {
    // Gives Words a static tr() in the RefineJob context, so every string here is looked up under
    // that one catalogue context.
    Q_DECLARE_TR_FUNCTIONS(RefineJob)
};

// Names an overlap for the report; for example kind Top with a = 1 and b = 3 gives "lenses 1-3 top
// cap".
QString overlapName(const OverlapCount& c)
{
    const QString where = c.kind == OverlapKind::Band ? Words::tr("seam")
                          : c.kind == OverlapKind::Top ? Words::tr("top cap")
                                                       : Words::tr("bottom cap");
    return Words::tr("lenses %1-%2 %3").arg(c.a).arg(c.b).arg(where);
}

// Builds the one-sentence refusal shown to the user from the verdict and its figures; Better gets
// an empty string.
QString verdictReason(const RefineResult& r)
{
    switch (r.verdict) {
    case RefineVerdict::Better:
        return QString();
    case RefineVerdict::TooFewMatches:
        return Words::tr("too few matches (%1, %2, %3 and %4 on lenses 0 to 3; at least %5 each are needed): "
                         "the photos have too little detail in the overlaps or do not fit the calibration")
            .arg(r.matchesPerLens[0]).arg(r.matchesPerLens[1]).arg(r.matchesPerLens[2]).arg(r.matchesPerLens[3])
            .arg(RefineOptions().minMatchesPerLens);
    case RefineVerdict::NotBetter:
        return Words::tr("the refined calibration is not better than the input (median %1 -> %2, "
                         "95th percentile %3 -> %4 panorama pixels)")
            .arg(r.before.median, 0, 'f', 2).arg(r.after.median, 0, 'f', 2)
            .arg(r.before.p95, 0, 'f', 2).arg(r.after.p95, 0, 'f', 2);
    case RefineVerdict::Unstable:
        return Words::tr("the solution is unstable: two halves of the matches disagree by %1 degrees and %2 pixels")
            .arg(r.halfAngleSpread, 0, 'f', 3).arg(r.halfCentreSpread, 0, 'f', 2);
    }
    // Reached only when the verdict holds a value outside the enum.
    return QString();
}

// Rounds after the first, through the last solution.
constexpr int kFineRounds = 1;

} // namespace

// Each early return sets failed and an error: an unreadable calibration, a cancel, or a bad shot.
// The cancel flag is read before each shot's matching in both passes, not while a solve runs.
RefineJobResult runRefineJob(const RefineJob& job, const std::function<void(const QString&)>& progress,
                             const std::atomic<bool>* cancel)
{
    RefineJobResult out;
    QString why;
    // On success out.input holds the calibration; on failure the message names the file and gives
    // the reader's reason.
    if (readCalibrationFile(job.calibration, out.input, &why) != CalibrationStatus::Ok) {
        out.failed = true;
        out.error = QStringLiteral("%1: %2").arg(displayPath(job.calibration), why);
        return out;
    }
    std::vector<Correspondence> matches;
    // Each shot's grey photos are kept so that the later round can match again without decoding.
    std::vector<std::array<cv::Mat, 4>> greys;
    // The input lenses with their crop boxes fitted to the photo size. Every solve starts from
    // these, so the gauge and the "before" error stay the input's in every round.
    RigLenses lenses{};
    int width = 0, height = 0;
    QElapsedTimer clock;
    clock.start();
    for (size_t s = 0; s < job.shots.size(); ++s) {
        if (cancel && cancel->load()) {
            out.failed = true;
            out.error = Words::tr("cancelled");
            return out;
        }
        const RefineShot& shot = job.shots[s];
        std::array<cv::Mat, 4> grey;
        QString problem;
        if (shot.photos.size() != 4)
            problem = Words::tr("a shot needs four photos");
        if (problem.isEmpty()) {
            // The four decoded side by side.
            std::array<cv::Mat, 4> photos;
            std::array<QString, 4> whys;
            // Decodes the four photos concurrently; each index writes only its own slot of photos
            // and whys.
            cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i)
                    photos[size_t(i)] = readPhoto(shot.photos[i], &whys[size_t(i)]);
            });
            for (int i = 0; i < 4 && problem.isEmpty(); ++i) {
                const cv::Mat& photo = photos[size_t(i)];
                if (photo.empty()) {
                    problem = whys[size_t(i)];
                    break;
                }
                // The size comes from the first photo of the whole job, and the lenses are
                // rescaled once. Every later photo, in this shot or any other, must have that
                // size.
                if (width == 0) {
                    width = photo.cols;
                    height = photo.rows;
                    for (int k = 0; k < 4; ++k) {
                        lenses[size_t(k)] = out.input.lenses[k];
                        rescaleCircleBox(lenses[size_t(k)], out.input.sizes[k], width, height);
                    }
                }
                if (photo.cols != width || photo.rows != height) {
                    problem = Words::tr("%1 is %2 x %3, the shot's other photos %4 x %5")
                                  .arg(displayPath(shot.photos[i])).arg(photo.cols).arg(photo.rows)
                                  .arg(width).arg(height);
                    break;
                }
                cv::cvtColor(photo, grey[size_t(i)], cv::COLOR_BGRA2GRAY);
            }
        }
        if (!problem.isEmpty()) {
            out.failed = true;
            out.error = Words::tr("shot %1: %2").arg(shot.name, problem);
            return out;
        }
        // First round: through the input, which may be a degree off.
        MatchOptions rough;
        // The gate keeps its default of 3 degrees for this first pass through the input.
        rough.viewScale = 0.6;
        // The count before this shot's matching, so the difference is this shot's share; for
        // example 1200 before and 1450 after gives 250.
        const size_t before = matches.size();
        findCorrespondences(grey, lenses, int(s), matches, out.overlaps, rough);
        out.shotNames << shot.name;
        out.shotMatches.push_back(int(matches.size() - before));
        greys.push_back(grey);
        if (progress)
            progress(Words::tr("shot %1 read").arg(shot.name));
    }
    RefineOptions first = job.options;
    // The first solve only gives a starting point for matching again, so the halves check is
    // skipped there.
    first.checkHalves = false;
    // restart() returns the milliseconds since the last start and restarts the clock. Matching
    // time therefore includes decoding and grey conversion.
    out.matchSeconds = clock.restart() / 1000.0;
    // If this solve has too few matches, the loop below does not run and this result is final.
    RefineResult round = refineCalibration(lenses, matches, first);
    out.solveSeconds = clock.restart() / 1000.0;
    // Further rounds: matched again through the last solution, with a
    // narrow gate, and solved again from there (the gauge and the "before"
    // error stay the input's). Matches found through a calibration lean
    // towards it, so a rough first solution is left behind only by matching
    // again. A third round was measured: 40 % more time, and no nearer the
    // truth on the simulator's rigs.
    MatchOptions fine;
    // The gate allows for parallax: a floor or ceiling a metre or so away
    // is seen up to 2 degrees apart by neighbouring lenses and more by
    // opposite ones, which meet only in the caps. With 2 degrees the caps
    // of a room kept few matches and none between opposite lenses, and the
    // solution could slide along a turn-against-centre-shift mode that only
    // the caps pin down (half the rooms were refused as unstable).
    fine.gateDegrees = 3.5;
    // With kFineRounds at 1 the loop runs once, and that pass is the last one.
    for (int r = 0; r < kFineRounds && round.verdict != RefineVerdict::TooFewMatches; ++r) {
        const bool last = r + 1 == kFineRounds;
        // A copy, because round is overwritten at the end of the pass; it is both the view for
        // matching and the solver's start.
        const RigLenses through = round.solved;
        matches.clear();
        // Only the last pass's overlap counts and per-shot figures are reported. Earlier passes
        // write into the local counts, which is then dropped.
        if (last) {
            out.overlaps.clear();
            out.shotNames.clear();
            out.shotMatches.clear();
        }
        std::vector<OverlapCount> counts;
        for (size_t s = 0; s < greys.size(); ++s) {
            if (cancel && cancel->load()) {
                out.failed = true;
                out.error = Words::tr("cancelled");
                return out;
            }
            const size_t before = matches.size();
            findCorrespondences(greys[s], through, int(s), matches, last ? out.overlaps : counts, fine);
            if (last) {
                out.shotNames << job.shots[s].name;
                out.shotMatches.push_back(int(matches.size() - before));
                if (progress)
                    progress(Words::tr("shot %1: %2 matches").arg(job.shots[s].name).arg(matches.size() - before));
            }
        }
        out.matchSeconds += clock.restart() / 1000.0;
        // The solve is anchored on the input lenses but starts at the last solution. The last pass
        // uses the job's own options, halves check included.
        round = refineCalibration(lenses, matches, last ? job.options : first, &through);
        out.solveSeconds += clock.restart() / 1000.0;
    }
    out.solution = round;
    out.better = out.solution.verdict == RefineVerdict::Better;
    out.refusal = verdictReason(out.solution);
    // The refined angles, field of view, centre and radial terms in the
    // input's records (crop boxes and sizes as they were).
    out.refined = out.input;
    for (int i = 0; i < 4; ++i) {
        const LensParameters& r = out.solution.lenses[size_t(i)];
        LensParameters& l = out.refined.lenses[i];
        l.yaw = r.yaw;
        l.pitch = r.pitch;
        l.roll = r.roll;
        l.fov = r.fov;
        l.shiftX = r.shiftX;
        l.shiftY = r.shiftY;
        l.radialA = r.radialA;
        l.radialB = r.radialB;
        l.radialC = r.radialC;
        // Even a Better solution is refused if checkLens rejects a refined lens. Once better is
        // false the later lenses are not checked, so the refusal names the first lens that fails.
        if (out.better) {
            const QString bad = checkLens(l, out.refined.sizes[i]);
            if (!bad.isEmpty()) {
                out.better = false;
                out.refusal = Words::tr("the refined lens %1 is not a usable calibration: %2").arg(i).arg(bad);
            }
        }
    }
    return out;
}

// Turns a job result into report lines: one per overlap, then the error and change figures, then
// the timings.
QStringList refineReport(const RefineJobResult& r)
{
    QStringList lines;
    for (const OverlapCount& c : r.overlaps) {
        // The overlap name is left-aligned in 22 characters and the count right-aligned in 4, so
        // the columns line up.
        QString line = Words::tr("%1: %2 matches").arg(overlapName(c), -22).arg(c.matches, 4);
        if (c.matches < kFewMatches)
            line += Words::tr(" (too little texture here: this overlap adds little)");
        lines << line;
    }
    const RefineResult& s = r.solution;
    // With no observations counted before the solve, the error and change lines are left out; the
    // timings are always reported.
    if (s.before.count > 0) {
        lines << Words::tr("reprojection error before: median %1, 95th percentile %2 panorama pixels")
                     .arg(s.before.median, 0, 'f', 2).arg(s.before.p95, 0, 'f', 2);
        lines << Words::tr("reprojection error after:  median %1, 95th percentile %2 panorama pixels")
                     .arg(s.after.median, 0, 'f', 2).arg(s.after.p95, 0, 'f', 2);
        lines << Words::tr("largest change: %1 degrees of angle, %2 degrees of field of view, %3 pixels of centre")
                     .arg(s.maxAngleChange, 0, 'f', 3).arg(s.maxFovChange, 0, 'f', 3).arg(s.maxCentreChange, 0, 'f', 2);
    }
    lines << Words::tr("took %1 s matching, %2 s solving").arg(r.matchSeconds, 0, 'f', 1).arg(r.solveSeconds, 0, 'f', 1);
    return lines;
}

// Builds the same figures as refineReport as a JSON document, with the input and refined
// calibrations embedded.
QByteArray refineReportJson(const RefineJobResult& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("better"), r.better);
    // Only a result that is not better carries a refusal; a refused one still carries its before
    // and after statistics.
    if (!r.better)
        o.insert(QStringLiteral("refusal"), r.refusal);
    const auto stats = [](const ErrorStats& e) {
        QJsonObject j;
        j.insert(QStringLiteral("median"), e.median);
        j.insert(QStringLiteral("p95"), e.p95);
        j.insert(QStringLiteral("observations"), e.count);
        return j;
    };
    o.insert(QStringLiteral("before"), stats(r.solution.before));
    o.insert(QStringLiteral("after"), stats(r.solution.after));
    QJsonArray overlaps;
    for (const OverlapCount& c : r.overlaps) {
        QJsonObject j;
        j.insert(QStringLiteral("lenses"), QJsonArray{c.a, c.b});
        j.insert(QStringLiteral("where"), c.kind == OverlapKind::Band ? QStringLiteral("seam")
                                          : c.kind == OverlapKind::Top ? QStringLiteral("top")
                                                                        : QStringLiteral("bottom"));
        j.insert(QStringLiteral("candidates"), c.candidates);
        j.insert(QStringLiteral("matches"), c.matches);
        // Uses the same threshold as the text report, so both flag the same overlaps.
        j.insert(QStringLiteral("littleTexture"), c.matches < kFewMatches);
        overlaps.append(j);
    }
    o.insert(QStringLiteral("overlaps"), overlaps);
    QJsonArray shots;
    // shotNames and shotMatches are filled and cleared together, so index i refers to the same
    // shot in both.
    for (int i = 0; i < r.shotNames.size(); ++i)
        shots.append(QJsonObject{{QStringLiteral("name"), r.shotNames[i]},
                                 {QStringLiteral("matches"), r.shotMatches[size_t(i)]}});
    o.insert(QStringLiteral("shots"), shots);
    const RefineResult& s = r.solution;
    o.insert(QStringLiteral("maxAngleChange"), s.maxAngleChange);
    o.insert(QStringLiteral("maxFovChange"), s.maxFovChange);
    o.insert(QStringLiteral("maxCentreChange"), s.maxCentreChange);
    o.insert(QStringLiteral("halfAngleSpread"), s.halfAngleSpread);
    o.insert(QStringLiteral("halfCentreSpread"), s.halfCentreSpread);
    o.insert(QStringLiteral("matchSeconds"), r.matchSeconds);
    o.insert(QStringLiteral("solveSeconds"), r.solveSeconds);
    // calibrationToJson returns bytes, which are parsed back here so that the calibration is
    // nested as an object and not as a string.
    o.insert(QStringLiteral("input"), QJsonDocument::fromJson(calibrationToJson(r.input)).object());
    o.insert(QStringLiteral("refined"), QJsonDocument::fromJson(calibrationToJson(r.refined)).object());
    return QJsonDocument(o).toJson();
}

} // namespace qp
