// Dense flow of one full-size overlap strip (2444 x 4000 grey): OpenCV's
// Farnebäck against ours, same parameters.
//   build/bin/bench_flow
// "CPU" is the whole process's CPU time over all threads; compare it, since
// in a stitch four strips already share the cores.
#include "blend/Farneback.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace {

constexpr int kWidth = 2444;
constexpr int kHeight = 4000;

// A smooth random picture with fine detail and a shifted copy of it.
struct Pair {
    cv::Mat right, left;
};

const Pair& strips()
{
    static const Pair pair = [] {
        cv::RNG rng(1);
        cv::Mat coarse(kHeight / 16 + 2, kWidth / 16 + 2, CV_8U);
        rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
        cv::Mat smooth;
        cv::resize(coarse, smooth, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_CUBIC);
        cv::Mat fine(kHeight, kWidth, CV_16S);
        rng.fill(fine, cv::RNG::UNIFORM, -30, 30);
        Pair p;
        cv::add(smooth, fine, p.right, cv::noArray(), CV_8U);
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4, 0, 1, 1.5);
        cv::warpAffine(p.right, p.left, shift, p.right.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        return p;
    }();
    return pair;
}

void BM_FlowOpenCV(benchmark::State& state)
{
    const Pair& p = strips();
    cv::Mat flow;
    for (auto _ : state)
        cv::calcOpticalFlowFarneback(p.right, p.left, flow, 0.5, 5, 15, 5, 7, 1.2, 0);
}
BENCHMARK(BM_FlowOpenCV)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

void BM_FlowOurs(benchmark::State& state)
{
    const Pair& p = strips();
    cv::Mat flow;
    for (auto _ : state)
        qp::farnebackFlow(p.right, p.left, flow);
}
BENCHMARK(BM_FlowOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

// One thread, as when every core already has a strip of its own.
void BM_FlowOursOneThread(benchmark::State& state)
{
    const Pair& p = strips();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    cv::Mat flow;
    for (auto _ : state)
        qp::farnebackFlow(p.right, p.left, flow);
    cv::setNumThreads(threads);
}
BENCHMARK(BM_FlowOursOneThread)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
