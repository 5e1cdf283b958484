/*
 * Blends that both arithmetics share: the equator band blended by the lenses' regions, and the
 * polar discs blended by their wedges. Each takes its stage buffers on first use.
 */
#include "pipeline/StitchPath.h"

#include "blend/MiddleBlend.h"

namespace qp {

void blendBandByRegions(StitchStage& stage)
{
    StageBuffers& b = stage.buffers;
    unsigned char* blended = b.blendedBand.get(kBandBytes);
    unsigned char* images[4];
    unsigned char* masks[4];
    for (int i = 0; i < 4; ++i) {
        images[i] = b.bandImages[i].get(kBandBytes);
        // The four band copies and masks exist only during middleBlend and are released right
        // after it.
        masks[i] = b.bandMasks[i].get(kBandBytes);
    }
    unsigned char* const sources[4] = {stage.expanded(0), stage.expanded(1), stage.expanded(2), stage.expanded(3)};
    middleBlend(sources, stage.lenses, kBandHeight, images, masks, blended);
    // Only the blended band is read again; the room goes to the disc blend.
    for (int i = 0; i < 4; ++i) {
        b.bandImages[i].release();
        b.bandMasks[i].release();
    }
}

void blendDiscsByWedges(StitchStage& stage, int size)
{
    StageBuffers& b = stage.buffers;
    const size_t discBytes = size_t(size) * size * 3;
    // Each disc image holds the north disc then the south, so disc * discBytes selects one. A
    // blended row holds both side by side: with size 2, discBytes and blendedStep are both 12, and
    // the south disc starts 6 bytes into each row.
    const size_t blendedStep = size_t(size) * 6;
    unsigned char* blended = b.blendedDiscs().data();
    unsigned char* masks[4];
    for (int i = 0; i < 4; ++i)
        masks[i] = b.discMasks[i].get(discBytes);
    // The wedge masks are filled once and serve both discs.
    fillWedgeMasks(stage.lenses, masks, size);
    for (int disc = 0; disc < 2; ++disc) {
        stage.checkCancel();
        const unsigned char* const images[4] = {
            b.discImages(0).data() + disc * discBytes, b.discImages(1).data() + disc * discBytes,
            b.discImages(2).data() + disc * discBytes, b.discImages(3).data() + disc * discBytes};
        const unsigned char* const weights[4] = {masks[0], masks[1], masks[2], masks[3]};
        blendFourToBytes(images, weights, size, size, size_t(size) * 3, blended + disc * (blendedStep / 2),
                         blendedStep, b.blendScratch);
    }
}

} // namespace qp
