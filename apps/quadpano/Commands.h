#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

// Sub-commands of the `quadpano` host. Each takes the arguments after its own
// name and returns the process exit code: 0 success, 2 usage, 3 input refused,
// 4 stitch failed, 5 output not written.
namespace qpcli {

// The command's words, translated through the programs' catalogue.
struct Words {
    Q_DECLARE_TR_FUNCTIONS(quadpano)
};

enum ExitCode { ExitOk = 0, ExitUsage = 2, ExitInput = 3, ExitStitch = 4, ExitOutput = 5 };

// One line of output, in the terminal's encoding; on standard error a line
// longer than any message of ours (a 10 MB path echoed back) is cut in the
// middle.
void printLine(std::FILE* to, const QString& text);

// Ends a command whose result is its standard output (calib show, batch
// --list, help): a write that failed there (a full disk, a closed pipe) is
// said on standard error and turns `exitCode` 0 into 5.
int finishStandardOutput(int exitCode);

// The log file the run will write (--log or the default), while it is not
// open yet; empty once opened. Every command but batch has it opened before
// it starts.
QString pendingLogFile();
// Opens (and empties) it.
void openPendingLog();

int runStitch(const QStringList& args);    // stitch four photos
int runBatch(const QStringList& args);     // stitch many shots of one camera
int runDemo(const QStringList& args);      // render the sample rig and stitch it
int runSimulate(const QStringList& args);  // render the sample rig
int runCalib(const QStringList& args);     // calib show|write|import|export|refine
int runCalibRefine(const QStringList& args); // calib refine

} // namespace qpcli
