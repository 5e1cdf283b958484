#pragma once

#include "blend/SeamSearch.h"
#include "pipeline/StitchPath.h"

namespace qp {

// The sharp arithmetic (`Arithmetic::Sharp`, with a `Kernel`): centred lens
// tables, each output pixel sampled once with the chosen kernel, exposure
// matched between the lenses, seams searched where the lenses agree and
// followed round the poles, and the polar caps cut to what the band does
// not show.
class SharpPath final : public StitchPath {
public:
    void fillLensTables(StitchStage& stage, int photoWidth, int photoHeight) const override;
    void expandPhotos(StitchStage& stage) const override;
    void matchLenses(StitchStage& stage) const override;
    int narrowOverlaps(const StitchStage& stage, OverlapGeometry overlaps[4]) const override;
    OverlapWarp overlapWarp(const StitchStage& stage, int taper) const override;
    void blendBand(StitchStage& stage) override;
    void blendDiscs(StitchStage& stage) override;
    void discsToPanorama(StitchStage& stage) const override;
    void mergeBand(StitchStage& stage) const override;

private:
    // The searched seams, else the straight ones of the band regions; none
    // for lenses out of order round the circle.
    SeamPaths bandPaths(const StitchStage& stage) const;

    SeamPaths seams; // this job's searched seams (none without the search)
};

} // namespace qp
