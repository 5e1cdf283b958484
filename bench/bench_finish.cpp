// Whole-panorama passes of the finishing step, 8000 x 4000 pixels each.
#include "finish/Combine.h"
#include "support/LensParameters.h"
#include "finish/Gyro.h"
#include "finish/Output.h"
#include "finish/Saturation.h"

#include <benchmark/benchmark.h>
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <vector>

namespace {

constexpr int kW = 8000;
constexpr int kH = 4000;
constexpr int kBand = 1600;

std::vector<unsigned char> panorama()
{
    std::vector<unsigned char> pano(std::size_t(kW) * kH * 4);
    // Multiplying the index by 2654435761 and keeping bits 24..31 of the product gives varied
    // bytes without a random generator.
    for (std::size_t i = 0; i < pano.size(); ++i)
        pano[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    return pano;
}

void setPixels(benchmark::State& state)
{
    // One item per panorama pixel per pass.
    state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kH);
}

void BM_Mirror(benchmark::State& state)
{
    auto pano = panorama();
    for (auto _ : state) {
        qp::mirrorPanoramaRows(pano.data(), qp::kPanoWidth, qp::kPanoHeight);
        // ClobberMemory keeps the in-place writes from being optimised away.
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_MergeBand(benchmark::State& state)
{
    auto pano = panorama();
    // The band holds 3 bytes per pixel, all set to 100.
    std::vector<unsigned char> band(std::size_t(kW) * kBand * 3, 100);
    for (auto _ : state) {
        qp::mergeBandRows(pano.data(), qp::kPanoWidth, qp::kPanoHeight, band.data(), kBand);
        benchmark::ClobberMemory();
    }
    // Only the band's pixels count as items here.
    state.SetItemsProcessed(state.iterations() * std::int64_t(kW) * kBand);
}

void BM_Saturation(benchmark::State& state)
{
    // The argument is a percentage: 30 becomes 0.3, -30 becomes -0.3.
    const float increment = static_cast<float>(state.range(0)) / 100.0f;
    const auto original = panorama();
    // The copy is adjusted in place, so every iteration after the first starts from the previous
    // iteration's output.
    auto pano = original;
    for (auto _ : state) {
        qp::adjustSaturation(pano.data(), kW, kH, increment);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_Level(benchmark::State& state)
{
    const auto src = panorama();
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        // Fixed angles, with separate source and destination buffers, so every pass reads the same
        // input.
        qp::levelPanoramaPixels(src.data(), dst.data(), 3.5f, -12.0f, -176.0f);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void BM_FindOrientation(benchmark::State& state)
{
    // A 6 MB photo whose record sits at the very end.
    QByteArray bytes(6 * 1024 * 1024, '\x5a');
    // The 23-character record fills the last bytes of the buffer, so a search has to scan the
    // whole 6 MB to reach it.
    bytes.replace(bytes.size() - 23, 23, "12,34,56,78,9A,BC,DE,F0");
    for (auto _ : state)
        benchmark::DoNotOptimize(qp::findOrientation(bytes));
    // Throughput is counted over the whole buffer per search.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_EncodeJpeg95(benchmark::State& state)
{
    const auto pano = panorama();
    for (auto _ : state) {
        QByteArray encoded;
        QString why;
        // Encoding goes to memory at quality 95, so no file writing is timed.
        benchmark::DoNotOptimize(qp::encodeImage(pano.data(), kW, kH, QStringLiteral("pano.jpg"), 95, &encoded, &why));
    }
    setPixels(state);
}

} // namespace

BENCHMARK(BM_Mirror)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MergeBand)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Saturation)->Arg(30)->Arg(-30)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Level)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FindOrientation)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Encoding is fixed at two iterations.
BENCHMARK(BM_EncodeJpeg95)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
