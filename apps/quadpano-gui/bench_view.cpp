// Timing of the look-around view (wall and whole-process CPU time, as the
// kernels run rows in parallel): one frame from the full panorama and from
// the preview copy, and making the preview copy. Run by hand:
//   build/bin/bench_gui_view
#include "ViewKernel.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <random>

namespace {

QImage noisePanorama(int w, int h)
{
    QImage pano(w, h, QImage::Format_RGB32);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(pano.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = 0xff000000u | (rng() & 0xffffffu);
    }
    return pano;
}

const QImage& fullPanorama()
{
    static const QImage pano = noisePanorama(8000, 4000);
    return pano;
}

// A typical window's view: 1280 x 800; arg 0: 0 = full panorama, 1 = preview copy.
void BM_RenderView(benchmark::State& state)
{
    const QImage& full = fullPanorama();
    static const QImage preview = qpgui::downscaled(full, qpgui::previewFactor(full.width()));
    const QImage& source = state.range(0) == 0 ? full : preview;
    QImage view(1280, 800, QImage::Format_RGB32);
    double yaw = 0.0;
    for (auto _ : state) {
        qpgui::renderRectilinear(source.constBits(), source.width(), source.height(), source.bytesPerLine(),
                                 view.bits(), view.width(), view.height(), view.bytesPerLine(), {yaw, 20.0, 90.0});
        yaw += 1.0;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * view.width() * view.height());
}
BENCHMARK(BM_RenderView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Downscale(benchmark::State& state)
{
    const QImage& full = fullPanorama();
    for (auto _ : state)
        benchmark::DoNotOptimize(qpgui::downscaled(full, 4));
}
BENCHMARK(BM_Downscale)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
