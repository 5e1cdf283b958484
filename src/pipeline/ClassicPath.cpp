/*
 * The classic arithmetic's pixel steps. Lens tables and expansion are cut into row stripes over
 * the four lenses. The band is blended by regions once the table files exist. The discs are
 * gathered through the plane table file and blended by wedges. The way back reads the sphere table
 * file, and each row is mirrored before the band is merged in.
 */
#include "pipeline/ClassicPath.h"

#include "finish/Combine.h"
#include "geometry/Expand.h"
#include "geometry/LensModel.h"
#include "geometry/ProjectionTables.h"
#include "geometry/SphereConversion.h"
#include "support/PathText.h"

#include <cstdint>
#include <new>
#include <vector>

namespace qp {

void ClassicPath::fillLensTables(StitchStage& stage, int photoWidth, int photoHeight) const
{
    const float invWidth = inverseSize(photoWidth), invHeight = inverseSize(photoHeight);
    const StitchStage& s = stage;
    // Each call fills rows r0 to r1 of lens i's table only, so the stripes running in parallel
    // never write the same rows.
    forLensStripes(kTableHeight, [&](int i, int r0, int r1) {
        float* table = reinterpret_cast<float*>(s.lensTables[i].data());
        fillLensTable(s.lenses[i], deriveLensAngles(s.lenses[i]), invWidth, invHeight, table, r0, r1);
    });
}

void ClassicPath::expandPhotos(StitchStage& stage) const
{
    const StitchStage& s = stage;
    forLensStripes(kPanoHeight, [&](int i, int r0, int r1) {
        const cv::Mat& photo = s.photos[i];
        expandPhotoRows(s.lensTable(i), photo.data, photo.cols, photo.rows, int(photo.step), s.expanded(i), nullptr,
                        r0, r1);
    });
}

void ClassicPath::blendBand(StitchStage& stage)
{
    stage.waitForTables();
    blendBandByRegions(stage);
}

void ClassicPath::blendDiscs(StitchStage& stage)
{
    std::vector<std::uint16_t> table;
    try {
        // Two 16-bit entries per panorama pixel; running out of memory ends the stitch with
        // StitchFailed instead of letting bad_alloc escape.
        table.resize(kPanoPixels * 2);
    } catch (const std::bad_alloc&) {
        throw StitchAbort{StitchStatus::StitchFailed, StitchWords::tr("not enough memory for the sphere conversion")};
    }
    const StitchOptions& options = stage.options;
    readPlaneTable(options.planeTablePath.empty() ? defaultPlaneTablePath() : toQString(options.planeTablePath),
                   table.data());
    StageBuffers& b = stage.buffers;
    // Only lens 0's disc buffer (the fifth) is sized here: lens k's discs reuse lens k-1's
    // expanded photo, which the ascending loop has already read by then.
    b.discImages(0).get(kPanoBytes);
    for (int i = 0; i < 4; ++i) {
        stage.checkCancel();
        planeToSphereStacked(table.data(), b.expanded[i].data(), b.discImages(i).data());
    }
    blendDiscsByWedges(stage, kDiscSize);
}

void ClassicPath::discsToPanorama(StitchStage& stage) const
{
    const StitchOptions& options = stage.options;
    StageBuffers& b = stage.buffers;
    // The panorama is the fifth buffer, already panorama-sized, so get only returns it; the
    // blended discs sit in lens 3's old expanded buffer.
    sphereExpand(options.sphereTablePath.empty() ? defaultSphereTablePath() : toQString(options.sphereTablePath),
                 b.blendedDiscs().data(), b.panorama().get(kPanoBytes));
}

void ClassicPath::mergeBand(StitchStage& stage) const
{
    // The way back from the discs leaves each row mirrored.
    unsigned char* panorama = stage.buffers.panorama().data();
    mirrorPanoramaRows(panorama, kPanoWidth, kPanoHeight);
    mergeBandRows(panorama, kPanoWidth, kPanoHeight, stage.buffers.blendedBand.data(), kBandHeight);
}

} // namespace qp
