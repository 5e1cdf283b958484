#include "pipeline/SharpPath.h"

#include "blend/CapSeams.h"
#include "blend/Exposure.h"
#include "blend/FillUnseen.h"
#include "blend/MiddleBlend.h"
#include "blend/PolarAlign.h"
#include "finish/Combine.h"
#include "geometry/Expand.h"
#include "geometry/LensModel.h"
#include "geometry/SphereConversion.h"
#include "support/HLog.h"

#include <cstring>

namespace qp {

namespace {

const char* const kFile = "Stitcher";

// The polar caps. The band is taken whole but for its first and last
// kSharpFadeRows rows, where it fades into the caps, so the caps reach
// kSharpCapRows rows from each pole. The discs keep the full disc's scale
// (2000 pixels from pole to equator) but are cut to the square round those
// caps, with a margin that keeps the blend pyramids' border out of sight:
// half the full disc's pixels, and nothing resampled twice where the band
// alone is shown.
constexpr int kSharpFadeRows = 128;
constexpr int kSharpCapRows = (kPanoHeight - kBandHeight) / 2 + kSharpFadeRows;
constexpr int kSharpDiscSize = 2 * (kSharpCapRows + 96);
static_assert(kSharpDiscSize <= kDiscSize, "the cut discs fit in the full ones");

// The seam flow runs on this many columns round each straight seam: the
// seam search's reach (320) on either side, and the fade.
constexpr int kSharpFlowTaper = 192;
constexpr int kSharpFlowColumns = 2 * (SeamSearchOptions().reach + kSharpFlowTaper);

// The straight seams' columns (where each lens's band region begins); false
// when the regions do not share the circle out.
bool straightSeamColumns(const LensParameters lenses[4], int columns[4])
{
    float positions[4];
    BandRegion regions[4];
    bandSeamPositions(lenses, positions);
    bandRegions(positions, regions);
    for (int k = 0; k < 4; ++k)
        columns[k] = regions[k].start;
    return bandRegionsPartition(regions);
}

} // namespace

void SharpPath::fillLensTables(StitchStage& stage, int, int) const
{
    const StitchStage& s = stage;
    forLensStripes(kTableHeight, [&](int i, int r0, int r1) {
        float* table = reinterpret_cast<float*>(s.lensTables[i].data());
        fillCentredLensTable(s.lenses[i], deriveLensAngles(s.lenses[i]), table, r0, r1);
    });
}

void SharpPath::expandPhotos(StitchStage& stage) const
{
    const StitchStage& s = stage;
    PhotoCoverage coverage[4];
    for (int i = 0; i < 4; ++i)
        coverage[i] = photoCoverage(s.lenses[i], s.photos[i].cols, s.photos[i].rows);
    const Kernel kind = s.options.kernel;
    forLensStripes(kPanoHeight, [&](int i, int r0, int r1) {
        expandPhotoSharpRows(s.lensTable(i), s.photos[i], coverage[i], kind, s.expanded(i), nullptr, r0, r1);
    });
}

void SharpPath::matchLenses(StitchStage& stage) const
{
    const ExposureOptions& wanted = stage.options.exposure;
    if (!wanted.gains && !wanted.vignetting && !wanted.fixedVignetting)
        return;
    // Estimated on the expanded images, applied before the seam flow
    // compares the strips.
    cv::Mat radial[4], means[4];
    for (int i = 0; i < 4; ++i) {
        radial[i] = radialGrid(stage.lensTable(i), stage.lenses[i]);
        means[i] = blockMeans(stage.expanded(i));
    }
    stage.result.exposure = estimateExposure(means, radial, wanted);
    for (int k = 0; k < 4; ++k) {
        const LensExposure& e = stage.result.exposure.lens[k];
        QP_LOG_INFO(kFile, "Stitcher::matchExposure",
                    "lens %d: gains %.4f %.4f %.4f (blue, green, red), fall-off k1 %.4f k2 %.4f k3 %.4f", k,
                    e.gain[0], e.gain[1], e.gain[2], e.vignetting.k1, e.vignetting.k2, e.vignetting.k3);
        applyExposure(stage.expanded(k), radial[k], e);
    }
}

int SharpPath::narrowOverlaps(const StitchStage& stage, OverlapGeometry overlaps[4]) const
{
    // Alignment matters where the seams can run, at most the seam search's
    // reach from the straight seams; the rest of each overlap is left as the
    // lenses saw it, the flow fading out towards it. Lenses out of order
    // round the circle have no straight seams to narrow round: their whole
    // overlaps are aligned.
    int columns[4];
    if (!straightSeamColumns(stage.lenses, columns))
        return 0;
    qp::narrowOverlaps(overlaps, columns, kSharpFlowColumns);
    return kSharpFlowTaper;
}

OverlapWarp SharpPath::overlapWarp(const StitchStage& stage, int taper) const
{
    // The searched seam goes round what the flow cannot match, so the flow
    // is damped there.
    return sharpOverlapWarp(stage.options.kernel, stage.options.seamSearch, taper);
}

SeamPaths SharpPath::bandPaths(const StitchStage& stage) const
{
    if (!seams.empty())
        return seams;
    int columns[4];
    return straightSeamColumns(stage.lenses, columns) ? straightSeams(columns) : SeamPaths();
}

void SharpPath::blendBand(StitchStage& stage)
{
    // Seams searched on the aligned, exposure-matched overlaps, before the
    // unseen pixels are filled, while alpha still says what each lens saw.
    seams = SeamPaths();
    int columns[4];
    if (stage.options.seamSearch && straightSeamColumns(stage.lenses, columns)) {
        const unsigned char* const images[4] = {stage.expanded(0), stage.expanded(1), stage.expanded(2),
                                                stage.expanded(3)};
        seams = searchSeams(images, columns);
    }
    unsigned char* const images[4] = {stage.expanded(0), stage.expanded(1), stage.expanded(2), stage.expanded(3)};
    fillUnseenFromNeighbours(images, kPanoWidth, kPanoHeight);
    const SeamPaths paths = bandPaths(stage);
    if (paths.empty()) {
        blendBandByRegions(stage); // lenses out of order round the circle
        return;
    }
    // Straight from the expanded rows and the seams: no band copies, no
    // byte masks.
    StageBuffers& b = stage.buffers;
    unsigned char* blended = b.blendedBand.get(kBandBytes);
    const int firstRow = bandFirstRow(kBandHeight);
    const size_t rowBytes = size_t(kPanoWidth) * 4;
    blendFour(
        [&](int k, cv::Mat& out) {
            bgraToFloat(stage.expanded(k) + size_t(firstRow) * rowBytes, kPanoWidth, kBandHeight, rowBytes, out);
        },
        [&](int k, cv::Mat& out) { fillBandWeights(paths, firstRow, kBandHeight, k, out); }, kPanoWidth, kBandHeight,
        blended, kBandRowBytes, b.blendScratch);
}

void SharpPath::blendDiscs(StitchStage& stage)
{
    const int size = kSharpDiscSize;
    const Kernel kind = stage.options.kernel;
    StageBuffers& b = stage.buffers;
    // Without searched seams the discs follow the band's straight seams, so
    // that the seams meet where the band fades into the caps.
    const SeamPaths band = bandPaths(stage);
    seams = SeamPaths();
    // The caps' seams are searched on the aligned discs, within what both
    // lenses saw: that is read from the expanded photos' alpha before the
    // discs take their buffers.
    int columns[4];
    const int edgeRow = bandFirstRow(kBandHeight);
    const bool searchCaps = stage.options.seamSearch && !band.empty() && straightSeamColumns(stage.lenses, columns);
    CapCoverage coverage;
    if (searchCaps) {
        const unsigned char* const expanded[4] = {stage.expanded(0), stage.expanded(1), stage.expanded(2),
                                                  stage.expanded(3)};
        coverage = capCoverage(expanded, columns, edgeRow);
    }
    b.discImages(0).get(kPanoBytes);
    for (int i = 0; i < 4; ++i) {
        stage.checkCancel();
        planeToSphereSharp(b.expanded[i].data(), kind, b.discImages(i).data(), size);
    }
    if (band.empty()) {
        blendDiscsByWedges(stage, size);
        return;
    }
    unsigned char* const discs[4] = {b.discImages(0).data(), b.discImages(1).data(), b.discImages(2).data(),
                                     b.discImages(3).data()};
    // The caps aligned round the poles, as the seam flow aligns the band.
    if (stage.options.seamFlow)
        alignPolarCaps(band, discs, size, kind);
    const SeamPaths paths = searchCaps ? searchCapSeams(band, columns, discs, size, edgeRow, &coverage) : band;
    const size_t discBytes = size_t(size) * size * 3;
    const size_t blendedStep = size_t(size) * 6;
    unsigned char* blended = b.blendedDiscs().data();
    unsigned char* owners = b.discOwners.get(size_t(size) * size);
    for (int disc = 0; disc < 2; ++disc) {
        fillDiscOwners(paths, disc == 0, owners, size);
        stage.checkCancel();
        blendFour([&](int k, cv::Mat& out) { bytesToFloat(discs[k] + disc * discBytes, size, size, size_t(size) * 3, out); },
                  [&](int k, cv::Mat& out) { ownerWeights(owners, size, size, k, out); }, size, size,
                  blended + disc * (blendedStep / 2), blendedStep, b.blendScratch);
    }
}

void SharpPath::discsToPanorama(StitchStage& stage) const
{
    StageBuffers& b = stage.buffers;
    unsigned char* panorama = b.panorama().get(kPanoBytes);
    sphereToPlaneSharp(b.blendedDiscs().data(), stage.options.kernel, panorama, kSharpDiscSize, kSharpCapRows);
    // The rows between the caps are the band's alone: it writes their
    // colours; their alpha is set here.
    const size_t rowBytes = size_t(kPanoWidth) * 4;
    std::memset(panorama + size_t(kSharpCapRows) * rowBytes, 0xFF, size_t(kPanoHeight - 2 * kSharpCapRows) * rowBytes);
}

void SharpPath::mergeBand(StitchStage& stage) const
{
    mergeBandRows(stage.buffers.panorama().data(), kPanoWidth, kPanoHeight, stage.buffers.blendedBand.data(),
                  kBandHeight, kSharpFadeRows);
}

} // namespace qp
