// A host of the core alone that prints nothing itself: whatever reaches its
// stdout or stderr, or appears in its working folder, came from the library.
//   quiet_host CALIBRATION PHOTO0 PHOTO1 PHOTO2 PHOTO3 OUTPUT
// Exit 0 on a stitch, 1 on any refusal or failure.
#include <quadpano/io/Rig.h>
#include <quadpano/pipeline/Stitcher.h>

int main(int argc, char** argv)
{
    if (argc != 7)
        return 2;
    qp::RigCalibration rig;
    if (!qp::loadCalibration(argv[1], rig).ok())
        return 1;
    std::array<cv::Mat, 4> photos;
    for (int i = 0; i < 4; ++i)
        if (!qp::decodePhoto(argv[2 + i], photos[i]).ok())
            return 1;
    qp::Stitcher stitcher(rig.lenses, rig.sizes);
    return stitcher.stitch(std::move(photos), argv[6], argv[2]).ok() ? 0 : 1;
}
