// Whole-pipeline pieces as a user meets them.
//   build-<name>/bin/bench_pipeline --benchmark_filter=ColdTables --benchmark_repetitions=3
//
// BM_ColdTables: the start-up table generation exactly as the widget runs it
// (one GenerateTableThread writing both files), timed from start to the end of
// the thread. It uses the per-user table cache folder, so set XDG_CACHE_HOME to
// a private folder first: the two files there are removed before every
// iteration (outside the timing) and are left in place afterwards, ready for
// later stitches. A run whose files are not complete at the end is an error.
//
// BM_FourOverlapFlows/N: the flow of the modify step on four overlap strips of
// the sample rig's size (2283 x 4000 grey), at most N at a time. Its counter
// peak_rss_MiB is the process's peak resident memory so far: run each N in a
// process of its own (--benchmark_filter=FourOverlapFlows/2/) to compare them.
//
// BM_OneStripFlow/L/I: one such strip's Farneback flow on one thread, with L
// pyramid levels and I iterations (the stitch uses 5/5; 1/5 isolates the
// finest level, 5/1 the cost of the four further iterations).
#include "blend/Modify.h"
#include "widget/GenerateTableThread.h"
#include "geometry/ProjectionTables.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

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

// A smooth random grey picture with fine detail, and a copy shifted a little.
void overlapPair(int width, int height, int seed, cv::Mat& right, cv::Mat& left)
{
    cv::RNG rng(seed);
    cv::Mat coarse(height / 16 + 2, width / 16 + 2, CV_8UC1);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::resize(coarse, smooth, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat fine(height, width, CV_8UC1);
    rng.fill(fine, cv::RNG::UNIFORM, -30, 30);
    cv::add(smooth, fine, right, cv::noArray(), CV_8UC1);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4, 0, 1, 1.5);
    cv::warpAffine(right, left, shift, right.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
}

void BM_FourOverlapFlows(benchmark::State& state)
{
    // Coverage of a 200-degree lens on the equator (about 192.8 degrees) less
    // the 90 degrees between neighbours, at 8000 columns for 360 degrees.
    const int width = 2283;
    const int height = 4000;
    const int atOnce = static_cast<int>(state.range(0));
    std::vector<cv::Mat> right(4), left(4);
    for (int k = 0; k < 4; ++k)
        overlapPair(width, height, k + 1, right[k], left[k]);
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < atOnce; ++w)
            workers.emplace_back([&] {
                for (int k = next++; k < 4; k = next++) {
                    cv::Mat flow;
                    qp::overlapFlow(right[k], left[k], flow);
                    benchmark::DoNotOptimize(flow.data);
                }
            });
        for (std::thread& t : workers)
            t.join();
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
void BM_OneStripFlow(benchmark::State& state)
{
    cv::Mat right, left;
    overlapPair(2283, 4000, 1, right, left);
    const int levels = static_cast<int>(state.range(0));
    const int iterations = static_cast<int>(state.range(1));
    for (auto _ : state) {
        cv::Mat flow;
        // The modify step's parameters but for levels and iterations.
        cv::calcOpticalFlowFarneback(right, left, flow, 0.5, levels, 15, iterations, 7, 1.2, 0);
        benchmark::DoNotOptimize(flow.data);
    }
}
BENCHMARK(BM_OneStripFlow)->Args({5, 5})->Args({1, 5})->Args({5, 1})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_FourOverlapFlows)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
