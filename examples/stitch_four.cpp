// A host of the quadpano core: stitches four photos with a calibration file
// into one 8000 x 4000 panorama, showing the progress, and stops cleanly on
// Ctrl-C. Build it with CMake (find_package(quadpano COMPONENTS core)) or with
//   g++ -std=c++17 stitch_four.cpp $(pkg-config --cflags --libs quadpano-core)
//
//   stitch_four CALIBRATION PHOTO0 PHOTO1 PHOTO2 PHOTO3 OUTPUT
#include <quadpano/Version.h>
#include <quadpano/io/Rig.h>
#include <quadpano/pipeline/Stitcher.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> cancelled{false};

void onSignal(int)
{
    cancelled = true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: stitch_four CALIBRATION PHOTO0 PHOTO1 PHOTO2 PHOTO3 OUTPUT\n");
        return 2;
    }
    // The library is quiet by default: no log lines, no log file.
    qp::RigCalibration rig;
    qp::FileResult read = qp::loadCalibration(argv[1], rig);
    if (!read.ok()) {
        std::fprintf(stderr, "stitch_four: %s\n", read.error.c_str());
        return 1;
    }
    std::array<cv::Mat, 4> photos;
    for (int i = 0; i < 4; ++i) {
        read = qp::decodePhoto(argv[2 + i], photos[i]);
        if (!read.ok()) {
            std::fprintf(stderr, "stitch_four: %s\n", read.error.c_str());
            return 1;
        }
    }

    std::signal(SIGINT, onSignal);
    qp::StitchControl control;
    control.cancel = &cancelled;
    control.progress = [](const qp::StitchProgress& p) {
        std::printf("%3d%%  %s (%d ms)\n", p.percent, qp::stitchStepName(p.step), p.stepMs);
        std::fflush(stdout);
    };
    qp::Stitcher stitcher(rig.lenses, rig.sizes); // the sharp stitch by default
    const qp::StitchResult result = stitcher.stitch(std::move(photos), argv[6], argv[2], control);
    if (!result.ok()) {
        std::fprintf(stderr, "stitch_four: %s: %s\n", qp::stitchStatusName(result.status),
                     result.message.c_str());
        return result.status == qp::StitchStatus::Cancelled ? 130 : 1;
    }
    std::printf("stitch_four: wrote %s (quadpano %s)\n", argv[6], qp::version());
    return 0;
}
