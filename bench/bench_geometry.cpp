// Geometry stages at full size: table files, lens tables, expand, plane/sphere conversion.
//   build-<name>/bin/bench_geometry --benchmark_filter=<pattern>
#include "geometry/Expand.h"
#include "geometry/LensModel.h"
#include "geometry/ProjectionTables.h"
#include "geometry/SphereConversion.h"
#include "support/LensParameters.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The photo size matches the RigOptions defaults.
constexpr int kPhotoW = 4608, kPhotoH = 3456;
constexpr size_t kCells = static_cast<size_t>(qp::kTableWidth) * qp::kTableHeight;
constexpr size_t kPixels = static_cast<size_t>(qp::kPanoWidth) * qp::kPanoHeight;

LensParameters lens(int i)
{
    LensParameters p;
    // Yaws run -135, -45, 45 and 135. The pitch, roll, radial terms and shift are all nonzero, so
    // every term of the lens model is exercised.
    p.yaw = 90.0f * i - 135.0f;
    p.pitch = 2.0f;
    p.roll = -1.0f;
    p.fov = 200;
    p.radialA = 0.02f;
    p.radialB = -0.05f;
    p.radialC = 0.04f;
    p.shiftX = 5;
    p.shiftY = -3;
    // The crop box is a centred 3400 x 3400 square: (604 + 4004) / 2 = 2304 is half of 4608, and
    // (28 + 3428) / 2 = 1728 is half of 3456.
    p.cropLeft = 604;
    p.cropRight = 4004;
    p.cropTop = 28;
    p.cropBottom = 3428;
    return p;
}

QImage photo()
{
    QImage image(kPhotoW, kPhotoH, QImage::Format_RGB32);
    for (int y = 0; y < kPhotoH; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPhotoW; ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff);
    }
    return image;
}

void fillTable(int i, float* table, bool split)
{
    const LensParameters p = lens(i);
    const qp::LensAngles a = qp::deriveLensAngles(p);
    const float iw = qp::inverseSize(kPhotoW), ih = qp::inverseSize(kPhotoH);
    if (!split) {
        qp::fillLensTable(p, a, iw, ih, table);
        return;
    }
    // Each of at most 8 stripes fills its own range of table rows, [start, end).
    cv::parallel_for_(
        cv::Range(0, qp::kTableHeight),
        [&](const cv::Range& r) { qp::fillLensTable(p, a, iw, ih, table, r.start, r.end); }, 8);
}

// ---- table files --------------------------------------------------------------

void BM_PlaneTableFileCold(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh directory each iteration makes every write create a new file.
        QTemporaryDir dir;
        benchmark::DoNotOptimize(qp::writePlaneTable(dir.filePath(QStringLiteral("ptable.dat"))));
    }
}
BENCHMARK(BM_PlaneTableFileCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SphereTableFileCold(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        benchmark::DoNotOptimize(qp::writeSphereTable(dir.filePath(QStringLiteral("sptable.dat"))));
    }
}
BENCHMARK(BM_SphereTableFileCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Records alone (one core), without the file.
void BM_PlaneTableRecords(benchmark::State& state)
{
    // Plane records are two uint16 per panorama pixel; sphere records, below, are one uint32.
    std::vector<std::uint16_t> out(kPixels * 2);
    for (auto _ : state)
        qp::planeTableRows(0, qp::kPanoHeight, out.data());
}
BENCHMARK(BM_PlaneTableRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SphereTableRecords(benchmark::State& state)
{
    std::vector<std::uint32_t> out(kPixels);
    for (auto _ : state)
        qp::sphereTableRows(0, qp::kPanoHeight, out.data());
}
BENCHMARK(BM_SphereTableRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- compute ------------------------------------------------------------------

// One lens; arg 1 splits its rows over the cores.
void BM_FillLensTable(benchmark::State& state)
{
    // The table holds two floats per cell.
    std::vector<float> table(kCells * 2);
    for (auto _ : state)
        fillTable(0, table.data(), state.range(0) != 0);
}
BENCHMARK(BM_FillLensTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- expand -------------------------------------------------------------------

struct ExpandInputs {
    QImage image = photo();
    std::vector<float> table = std::vector<float>(kCells * 2);
    ExpandInputs() { fillTable(0, table.data(), true); }
};

void BM_ExpandPhoto(benchmark::State& state)
{
    // static builds the photo and its table once, shared by both arguments.
    static ExpandInputs in;
    std::vector<unsigned char> expanded(kPixels * 4), mask(kPixels * 4);
    const bool split = state.range(0) != 0;
    for (auto _ : state) {
        if (!split) {
            qp::expandPhoto(in.table.data(), in.image.constBits(), kPhotoW, kPhotoH, in.image.bytesPerLine(),
                            expanded.data(), mask.data());
            // continue skips the row-split path below.
            continue;
        }
        cv::parallel_for_(
            cv::Range(0, qp::kPanoHeight),
            [&](const cv::Range& r) {
                qp::expandPhotoRows(in.table.data(), in.image.constBits(), kPhotoW, kPhotoH,
                                    in.image.bytesPerLine(), expanded.data(), mask.data(), r.start, r.end);
            },
            8);
    }
}
BENCHMARK(BM_ExpandPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- plane / sphere -----------------------------------------------------------

struct TableFixture {
    // dir is declared first so it exists before the two paths are built from it.
    QTemporaryDir dir;
    QString plane = dir.filePath(QStringLiteral("ptable.dat"));
    QString sphere = dir.filePath(QStringLiteral("sptable.dat"));
    TableFixture()
    {
        qp::writePlaneTable(plane);
        qp::writeSphereTable(sphere);
    }
};
TableFixture& tables()
{
    // The table files are written once, on first use, and reused by every benchmark after.
    static TableFixture fixture;
    return fixture;
}

void BM_ReadPlaneTable(benchmark::State& state)
{
    std::vector<std::uint16_t> records(kPixels * 2);
    const QString path = tables().plane;
    for (auto _ : state)
        qp::readPlaneTable(path, records.data());
}
BENCHMARK(BM_ReadPlaneTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// One lens as the stitch carries it, into freshly allocated buffers (their
// page faults are part of the cost): /0 gathers side by side into a scratch
// image and re-lays it, /1 gathers straight in stacked order.
void BM_PlaneToSphereLens(benchmark::State& state)
{
    std::vector<std::uint16_t> records(kPixels * 2);
    // The records are read before the loop, so only the conversion is timed.
    qp::readPlaneTable(tables().plane, records.data());
    std::vector<unsigned char> expanded(kPixels * 4, 90);
    const bool direct = state.range(0) == 1;
    for (auto _ : state) {
        // The output is allocated inside the loop, so its page faults are timed too.
        std::unique_ptr<unsigned char[]> stacked(new unsigned char[kPixels * 3]);
        if (direct) {
            qp::planeToSphereStacked(records.data(), expanded.data(), stacked.get());
        } else {
            std::unique_ptr<unsigned char[]> sideBySide(new unsigned char[kPixels * 3]);
            qp::planeToSphereLens(records.data(), expanded.data(), sideBySide.get());
            qp::relayToStacked(sideBySide.get(), stacked.get());
        }
        benchmark::DoNotOptimize(stacked.get());
    }
}
BENCHMARK(BM_PlaneToSphereLens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_SphereExpand(benchmark::State& state)
{
    const QString path = tables().sphere;
    std::vector<unsigned char> sphere(kPixels * 3, 70), pano(kPixels * 4);
    for (auto _ : state)
        qp::sphereExpand(path, sphere.data(), pano.data());
}
BENCHMARK(BM_SphereExpand)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The QCoreApplication instance is created before any benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
