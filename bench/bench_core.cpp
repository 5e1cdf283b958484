// Several stitches of one rig in one process through the stitching core, as
// a batch or a host that stitches again does: each one's wall, user and
// system time and the peak memory so far. The first pays for the lens tables
// and for faulting in the stage buffers; the next ones reuse both.
//
//   bench_core RIGDIR [COUNT]      (RIGDIR as written by quadpano simulate)
#include "pipeline/Stitcher.h"

#include <filesystem>
#include <string>
#include "support/Platform.h"
#include "io/CalibrationFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    qp::tuneHeapForStitching();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_core RIGDIR [COUNT]\n");
        return 2;
    }
    const QDir rig(QString::fromLocal8Bit(argv[1]));
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    qp::CalibrationData calibration;
    QString why;
    if (qp::readCalibrationFile(rig.filePath(QStringLiteral("rig.pts")), calibration, &why) != qp::CalibrationStatus::Ok) {
        std::fprintf(stderr, "bench_core: %s\n", qPrintable(why));
        return 1;
    }
    std::array<LensParameters, 4> lenses;
    std::array<CalibrationSize, 4> sizes;
    std::array<std::filesystem::path, 4> photos;
    for (int i = 0; i < 4; ++i) {
        lenses[i] = calibration.lenses[i];
        sizes[i] = calibration.sizes[i];
        photos[i] = std::filesystem::path(argv[1]) / ("lens" + std::to_string(i) + ".jpg");
    }
    qp::Stitcher stitcher(lenses, sizes);
    const std::filesystem::path output = std::filesystem::current_path() / "bench-core.jpg";
    std::printf("stitch  wall s  user s  sys s  peak MiB\n");
    for (int n = 1; n <= count; ++n) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        const qp::StitchResult result = stitcher.stitch(photos, output);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        if (!result.ok()) {
            std::fprintf(stderr, "bench_core: %s\n", result.message.c_str());
            return 1;
        }
        std::printf("%6d  %6.2f  %6.2f  %5.2f  %8ld\n", n, wall, seconds(after.ru_utime) - seconds(before.ru_utime),
                    seconds(after.ru_stime) - seconds(before.ru_stime), after.ru_maxrss / 1024);
        std::fflush(stdout);
    }
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return 0;
}
