#pragma once

#include "calib/Refine.h"
#include "support/Export.h"
#include "io/CalibrationFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

// calib refine as the programs run it: the calibration file and the photos
// read, the matches of every shot pooled, the adjustment solved and the
// report in words and JSON. Writes nothing; the host decides.
namespace qp {

struct RefineShot {
    QString name;       // the shot in messages
    QStringList photos; // lens 0 to lens 3
};

struct RefineJob {
    QString calibration;
    std::vector<RefineShot> shots;
    RefineOptions options;
};

struct RefineJobResult {
    bool failed = false; // the calibration or a photo could not be read, or cancelled
    QString error;
    bool better = false; // the refined calibration is worth writing
    QString refusal;     // why not, in words
    CalibrationData input, refined;
    RefineResult solution;
    std::vector<OverlapCount> overlaps; // pooled over the shots
    QStringList shotNames;
    std::vector<int> shotMatches;
    double matchSeconds = 0.0, solveSeconds = 0.0;
};

// Runs the job; `progress` (optional) receives one line per shot read.
// Safe to call off the GUI thread; `cancel` (optional) stops between shots.
QUADPANO_EXPORT RefineJobResult runRefineJob(const RefineJob& job,
                                             const std::function<void(const QString&)>& progress = {},
                                             const std::atomic<bool>* cancel = nullptr);

// The report in lines for people, and as JSON.
QUADPANO_EXPORT QStringList refineReport(const RefineJobResult& result);
QUADPANO_EXPORT QByteArray refineReportJson(const RefineJobResult& result);

} // namespace qp
