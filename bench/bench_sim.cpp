// Speed of the sample rig: scene textures, one full-size photo, the full-size truth.
#include "sim/Scene.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SceneTextures(benchmark::State& state)
{
    // Each iteration seeds its own scene, 100 and then 101 under Iterations(2), so the timed work
    // is texture building for two different seeds.
    unsigned int seed = 100;
    for (auto _ : state) {
        qpsim::Scene scene(seed++);
        benchmark::DoNotOptimize(&scene);
    }
}
BENCHMARK(BM_SceneTextures)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RenderPhoto(benchmark::State& state)
{
    qpsim::RigOptions options;
    qpsim::Scene::forSeed(options.seed); // textures outside the timing
    for (auto _ : state) {
        QImage photo = qpsim::renderPhoto(options, 1);
        benchmark::DoNotOptimize(photo.constBits());
    }
    // Items are photo pixels (iterations times photoWidth times photoHeight), so the report gives
    // a pixel rate for rendering one photo.
    state.SetItemsProcessed(state.iterations() * options.photoWidth * options.photoHeight);
}
BENCHMARK(BM_RenderPhoto)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RenderTruth(benchmark::State& state)
{
    qpsim::RigOptions options;
    // The scene is held for the whole loop, so its textures are made before timing starts.
    const auto scene = qpsim::Scene::forSeed(options.seed);
    for (auto _ : state) {
        QImage truth = qpsim::renderTruth(options);
        benchmark::DoNotOptimize(truth.constBits());
    }
    state.SetItemsProcessed(state.iterations() * options.panoWidth * options.panoHeight);
}
BENCHMARK(BM_RenderTruth)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
