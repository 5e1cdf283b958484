// Whole-pipeline pieces as a user meets them.
//   build-<name>/bin/bench_pipeline --benchmark_filter=ColdTables --benchmark_repetitions=3
//
// BM_ColdTables: the start-up table generation exactly as the widget runs it
// (one GenerateTableThread writing both files), timed from start to the end of
// the thread. It uses the per-user table cache folder, so set XDG_CACHE_HOME to
// a private folder first: the two files there are removed before every
// iteration (outside the timing) and are left in place afterwards, ready for
// later stitches. A run whose files are not complete at the end is an error.
#include "geometry/GenerateTableThread.h"
#include "geometry/ProjectionTables.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <cstdio>

namespace {

void BM_ColdTables(benchmark::State& state)
{
    const QString plane = qp::defaultPlaneTablePath();
    const QString sphere = qp::defaultSphereTablePath();
    if (plane.isEmpty() || sphere.isEmpty()) {
        state.SkipWithError("no table cache folder");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(plane);
        QFile::remove(sphere);
        GenerateTableThread thread(plane, sphere);
        state.ResumeTiming();
        thread.start();
        thread.wait();
        state.PauseTiming();
        const bool complete = qp::tableFileComplete(plane) && qp::tableFileComplete(sphere);
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("table files not written");
            return;
        }
    }
}
BENCHMARK(BM_ColdTables)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The widget's thread classes expect an application object, as in the product.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
