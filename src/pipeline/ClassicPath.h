#pragma once

#include "pipeline/StitchPath.h"

namespace qp {

// The classic arithmetic (`Arithmetic::Classic`): lens tables over pixel
// corners, nearest samples, the band and discs blended by regions and
// wedges, and the way to the discs and back read from the projection table
// files. Frozen: its panoramas are pinned byte for byte.
class ClassicPath final : public StitchPath {
public:
    void fillLensTables(StitchStage& stage, int photoWidth, int photoHeight) const override;
    void expandPhotos(StitchStage& stage) const override;
    void matchLenses(StitchStage&) const override {}
    int narrowOverlaps(const StitchStage&, OverlapGeometry[4]) const override { return 0; }
    OverlapWarp overlapWarp(const StitchStage&, int) const override { return classicOverlapWarp(); }
    void blendBand(StitchStage& stage) override;
    void blendDiscs(StitchStage& stage) override;
    void discsToPanorama(StitchStage& stage) const override;
    void mergeBand(StitchStage& stage) const override;
};

} // namespace qp
