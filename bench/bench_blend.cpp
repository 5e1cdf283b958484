// Full-size timings of the seam alignment and blending stages:
//   build/bin/bench_blend
// "Time" is wall time, "CPU" the whole process's CPU time over all threads.
#include "blend/MiddleBlend.h"
#include "blend/Modify.h"
#include "blend/Seams.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// A smooth random picture with fine detail, 3 bytes per pixel.
cv::Mat texture(int width, int height, int seed)
{
    // A fixed seed gives each benchmark the same picture on every run.
    cv::RNG rng(seed);
    // A random grid at 1/16 size, plus 2 cells, is cubic-upscaled into smooth variation: 2400
    // columns come from a 152-column grid.
    cv::Mat coarse(height / 16 + 2, width / 16 + 2, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::resize(coarse, smooth, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat fine(height, width, CV_8UC3);
    rng.fill(fine, cv::RNG::UNIFORM, -30, 30);
    cv::Mat out;
    // The sum saturates to 0..255 per channel.
    cv::add(smooth, fine, out, cv::noArray(), CV_8UC3);
    return out;
}

// An expanded photo (8000 x 4000 x 4) showing `picture` in columns [from, from + picture.cols).
std::unique_ptr<unsigned char[]> expandedPhoto(const cv::Mat& picture, int from)
{
    // The trailing () zero-fills the buffer, so every pixel outside the picture is all zeros,
    // alpha included.
    std::unique_ptr<unsigned char[]> photo(new unsigned char[size_t(qp::kPanoWidth) * qp::kPanoHeight * 4]());
    for (int r = 0; r < picture.rows; ++r)
        for (int c = 0; c < picture.cols; ++c) {
            const cv::Vec3b v = picture.at<cv::Vec3b>(r, c);
            // There is no wrapping: from + picture.cols must not pass kPanoWidth, nor picture.rows
            // kPanoHeight.
            unsigned char* p = photo.get() + (size_t(r) * qp::kPanoWidth + from + c) * 4;
            p[0] = v[0];
            p[1] = v[1];
            p[2] = v[2];
            // Alpha 255 marks the pixels the picture covers.
            p[3] = 255;
        }
    return photo;
}

void BM_AlignOverlap(benchmark::State& state)
{
    const int width = 2400;
    const int start = 2800;
    const cv::Mat picture = texture(width, qp::kPanoHeight, 1);
    cv::Mat shifted;
    // The affine matrix moves the content 4 pixels right and 1.5 down, and BORDER_REFLECT fills
    // the uncovered edge. This gives the two views a known misalignment to recover.
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, 4, 0, 1, 1.5);
    cv::warpAffine(picture, shifted, shift, picture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    auto right = expandedPhoto(picture, start);
    auto left = expandedPhoto(shifted, start);
    qp::OverlapGeometry g;
    g.seamStart = start;
    g.seamWidth = g.firstRunWidth = width;
    // Four strip buffers of width x height x 3 bytes are carved from one vector.
    const size_t stripBytes = size_t(width) * qp::kPanoHeight * 3;
    std::vector<unsigned char> strips(stripBytes * 4);
    for (auto _ : state)
        qp::alignOverlap(right.get(), left.get(), qp::kPanoWidth, qp::kPanoHeight, g, strips.data(), strips.data() + stripBytes,
                         strips.data() + 2 * stripBytes, strips.data() + 3 * stripBytes, qp::classicOverlapWarp());
}
BENCHMARK(BM_AlignOverlap)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

void BM_MiddleBlend(benchmark::State& state)
{
    const int band = qp::kBandHeight;
    // The band's rows are written into the expanded photos starting at this row.
    const int first = qp::bandFirstRow(band);
    std::unique_ptr<unsigned char[]> photos[4];
    unsigned char* expanded[4];
    std::vector<unsigned char> images[4], masks[4];
    unsigned char* imagePointers[4];
    unsigned char* maskPointers[4];
    LensParameters lenses[4];
    const cv::Mat picture = texture(qp::kPanoWidth, band, 2);
    for (int k = 0; k < 4; ++k) {
        // Without (), only the band rows filled below have defined content.
        photos[k].reset(new unsigned char[size_t(qp::kPanoWidth) * qp::kPanoHeight * 4]);
        for (int r = 0; r < band; ++r)
            for (int c = 0; c < qp::kPanoWidth; ++c) {
                // Each lens sees the same band moved 37 * k columns, wrapping around, so the four
                // inputs differ.
                const cv::Vec3b v = picture.at<cv::Vec3b>(r, (c + 37 * k) % qp::kPanoWidth);
                unsigned char* p = photos[k].get() + (size_t(first + r) * qp::kPanoWidth + c) * 4;
                p[0] = v[0];
                p[1] = v[1];
                p[2] = v[2];
                p[3] = 255;
            }
        expanded[k] = photos[k].get();
        images[k].resize(size_t(band) * qp::kPanoWidth * 3);
        masks[k].resize(images[k].size());
        imagePointers[k] = images[k].data();
        maskPointers[k] = masks[k].data();
        // The yaws -135, -45, 45 and 135 match the default rig; the other lens fields keep their
        // defaults.
        lenses[k].yaw = -135.0f + 90.0f * k;
    }
    std::vector<unsigned char> result(images[0].size());
    for (auto _ : state)
        qp::middleBlend(expanded, lenses, band, imagePointers, maskPointers, result.data());
}
BENCHMARK(BM_MiddleBlend)->Unit(benchmark::kMillisecond)->Iterations(2)->MeasureProcessCPUTime()->UseRealTime();

struct Discs {
    Discs()
    {
        disc = texture(qp::kDiscSize, qp::kDiscSize, 3);
        unsigned char* pointers[4];
        for (int k = 0; k < 4; ++k) {
            masks[k].create(qp::kDiscSize, qp::kDiscSize, CV_8UC3);
            pointers[k] = masks[k].data;
            lenses[k].yaw = -135.0f + 90.0f * k;
        }
        // The constructor fills the masks once as well, so the benchmark below rewrites buffers
        // that already hold masks.
        qp::fillWedgeMasks(lenses, pointers, qp::kDiscSize);
    }
    LensParameters lenses[4];
    cv::Mat disc;
    cv::Mat masks[4];
};

void BM_FillWedgeMasks(benchmark::State& state)
{
    Discs discs;
    unsigned char* pointers[4];
    // Each iteration refills the four masks in the buffers Discs allocated.
    for (int k = 0; k < 4; ++k)
        pointers[k] = discs.masks[k].data;
    for (auto _ : state)
        qp::fillWedgeMasks(discs.lenses, pointers, qp::kDiscSize);
}
BENCHMARK(BM_FillWedgeMasks)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
