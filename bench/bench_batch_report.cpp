// The batch report's cost per shot: `quadpano batch` over N shots that each
// fail at once (a missing photo), so that nearly all the time is the
// bookkeeping. Constant per shot means the time per shot does not grow with N.
#include "sim/Simulator.h"
#include "io/CalibrationFile.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

void BM_BatchReportPerShot(benchmark::State& state)
{
    // The shot count is the benchmark argument: 250, 1000 or 4000.
    const int shots = int(state.range(0));
    QTemporaryDir dir;
    const QString calib = dir.filePath(QStringLiteral("rig.pts"));
    // A calibration from the default rig gives --calib a readable file. If it cannot be written,
    // the benchmark is skipped rather than timed.
    if (!qp::writeCalibrationFile(calib, qpsim::rigCalibration(qpsim::RigOptions()))) {
        state.SkipWithError("cannot write the calibration");
        return;
    }
    QFile manifest(dir.filePath(QStringLiteral("shots.jsonl")));
    manifest.open(QIODevice::WriteOnly);
    // Each manifest line names four photos that nothing creates, so every shot fails at once.
    for (int i = 0; i < shots; ++i)
        manifest.write(QStringLiteral("{\"photos\": [\"m%1a.jpg\", \"m%1b.jpg\", \"m%1c.jpg\", \"m%1d.jpg\"], "
                                      "\"output\": \"s%1.jpg\"}\n")
                           .arg(i)
                           .toUtf8());
    manifest.close();
    // The quadpano program must sit beside this benchmark's executable.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quadpano");
    for (auto _ : state) {
        // Removing the output first makes every iteration start from the same empty state.
        QDir(dir.filePath(QStringLiteral("out"))).removeRecursively();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_STATE_HOME points into the temporary directory, so anything the child writes there
        // is deleted with it.
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        p.setProcessEnvironment(env);
        p.start(program, {QStringLiteral("batch"), QStringLiteral("--quiet"), QStringLiteral("--calib"), calib,
                          manifest.fileName(), QStringLiteral("-o"), dir.filePath(QStringLiteral("out"))});
        p.waitForFinished(-1);
        // Only exit code 3 means every shot failed as intended. Any other code skips the benchmark
        // instead of reporting a misleading time.
        if (p.exitCode() != 3) {
            state.SkipWithError("the batch did not end with its shots failed (exit 3)");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * shots);
    // kIsRate divides by the time and kInvert flips the result, giving seconds per shot: 1000
    // shots in 2 s report 0.002.
    state.counters["s_per_shot"] =
        benchmark::Counter(double(state.iterations()) * shots, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Real time is used because the work runs in a child process, whose CPU time is not counted for
// this process.
BENCHMARK(BM_BatchReportPerShot)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
