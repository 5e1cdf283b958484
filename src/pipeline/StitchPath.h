#pragma once

#include "blend/Modify.h"
#include "blend/Pyramid.h"
#include "blend/Seams.h"
#include "pipeline/Stitcher.h"

#include <QCoreApplication>
#include <opencv2/core/utility.hpp>
#include <QString>
#include <cstddef>
#include <memory>

// What the stitch driver (Stitcher.cpp) and its two arithmetics share: the
// job's state and stage buffers (StitchStage), and the interface each
// arithmetic implements (StitchPath). The driver runs the steps, checks for
// cancel, reports progress and owns the buffers; a path does the pixel work
// of the steps where the arithmetics differ. ClassicPath is frozen behind
// the classic pins; SharpPath is where new work lands.
namespace qp {

// Words a user reads; translated through the library's catalogue.
struct StitchWords {
    Q_DECLARE_TR_FUNCTIONS(Stitcher)
};

constexpr size_t kPanoPixels = size_t(kPanoWidth) * kPanoHeight;
constexpr size_t kPanoBytes = kPanoPixels * 4;           // 8000 x 4000 x 4
constexpr size_t kBandRowBytes = size_t(kPanoWidth) * 3; // a row of the blended band
constexpr size_t kBandBytes = size_t(kBandHeight) * kBandRowBytes;
constexpr int kStripes = 32; // row stripes of the per-lens passes, for load balance

// Ends the stitch from anywhere inside it with a status and words.
struct StitchAbort {
    StitchStatus status;
    QString message;
};

// A stage buffer: one owner, allocated on first use and kept for the next
// step or job that needs as much. No huge-page advice: on the virtual
// machines we run on, a huge page's first touch zeroes memory the host has
// not backed yet, which cost more system time (4.2 s against 1.5 s a
// stitch) than the fewer faults saved.
class Buffer {
public:
    unsigned char* get(size_t bytes)
    {
        if (capacity < bytes) {
            memory.reset();
            capacity = 0;
            memory.reset(new unsigned char[bytes]);
            capacity = bytes;
        }
        return memory.get();
    }
    unsigned char* data() const { return memory.get(); }
    void release()
    {
        memory.reset();
        capacity = 0;
    }

private:
    std::unique_ptr<unsigned char[]> memory;
    size_t capacity = 0;
};

// The stage buffers, reused from step to step and from job to job. Five
// panorama-sized images carry a stitch from the expand to the end; each
// takes several roles in turn, so that the peak stays at five. The roles
// are named by the accessors below.
struct StageBuffers {
    Buffer expanded[4]; // lens k's expanded photo, 8000 x 4000 BGRA, until its discs are gathered
    Buffer fifth;       // lens 0's disc images, later the panorama
    // One overlap's pieces while the seam flow aligns it: the strips it
    // writes back and the copies it cuts first.
    struct OverlapStrips {
        Buffer rightStrip, leftStrip, rightCopy, leftCopy;
    } overlaps[4];
    Buffer bandImages[4]; // the region band blend's band of each lens
    Buffer bandMasks[4];  // and its masks
    Buffer blendedBand;   // the blended band (BGR), merged into the panorama at the end
    Buffer discMasks[4];  // the wedge disc blend's masks
    Buffer discOwners;    // the seam disc blend's owner map
    BlendScratch blendScratch; // float images of the band and disc blends

    // Lens k's disc images (north above south) go where no later lens still
    // reads: the fifth buffer for lens 0, lens k - 1's expanded photo else.
    Buffer& discImages(int k) { return k == 0 ? fifth : expanded[k - 1]; }
    // The blended discs, north beside south: lens 3's expanded photo, free
    // once its discs are gathered.
    Buffer& blendedDiscs() { return expanded[3]; }
    // The panorama (BGRA): the fifth buffer, its disc images blended by then.
    Buffer& panorama() { return fifth; }
};

// One job's state as the steps see it; the driver owns it.
struct StitchStage {
    StitchOptions options;
    const StitchControl* control = nullptr;
    StitchResult result;
    LensParameters lenses[4]; // this job's, circle boxes fitted to its photos
    cv::Mat photos[4];        // 8-bit BGRA, alpha 255; released once expanded
    QString output;
    QString metadataSource;
    // Each lens's table (kTableWidth x kTableHeight x 2 floats), of the path
    // that filled it.
    Buffer lensTables[4];
    StageBuffers buffers;

    const float* lensTable(int k) const { return reinterpret_cast<const float*>(lensTables[k].data()); }
    unsigned char* expanded(int k) const { return buffers.expanded[k].data(); }
    bool cancelled() const { return control && control->cancel && control->cancel->load(); }
    void checkCancel() const
    {
        if (cancelled())
            throw StitchAbort{StitchStatus::Cancelled, StitchWords::tr("the stitch was cancelled")};
    }
    // Until the table files another thread writes are there (the classic
    // path reads them); ends the stitch when it is cancelled meanwhile.
    void waitForTables() const;
};

// Runs `rows` rows of each of the four lenses in row stripes, spread over
// the cores: fn(lens, firstRow, endRow).
template <typename Fn>
void forLensStripes(int rows, const Fn& fn)
{
    cv::parallel_for_(cv::Range(0, 4 * kStripes), [&](const cv::Range& range) {
        for (int n = range.start; n < range.end; ++n) {
            const int i = n / kStripes, stripe = n % kStripes;
            fn(i, rows * stripe / kStripes, rows * (stripe + 1) / kStripes);
        }
    });
}

// The band blended by the lenses' band regions (middleBlend): the classic
// band, and the sharp one when the lenses are out of order round the circle.
void blendBandByRegions(StitchStage& stage);
// The discs (`size` square, in the disc image buffers) blended by the
// lenses' wedges into the blended discs buffer.
void blendDiscsByWedges(StitchStage& stage, int size);

// One arithmetic: the pixel work of the steps where the two differ.
class StitchPath {
public:
    virtual ~StitchPath() = default;
    // Each lens's table of photo positions for photos of this size.
    virtual void fillLensTables(StitchStage& stage, int photoWidth, int photoHeight) const = 0;
    // The photos to the expanded images (buffers.expanded).
    virtual void expandPhotos(StitchStage& stage) const = 0;
    // After the coverage check: gains and fall-off matched between lenses.
    virtual void matchLenses(StitchStage& stage) const = 0;
    // The part of each overlap the seam flow aligns; returns the columns
    // over which the flow fades out at its edges.
    virtual int narrowOverlaps(const StitchStage& stage, OverlapGeometry overlaps[4]) const = 0;
    // How the seam flow aligns each overlap, fading out over `taper` columns.
    virtual OverlapWarp overlapWarp(const StitchStage& stage, int taper) const = 0;
    // The equator band to buffers.blendedBand.
    virtual void blendBand(StitchStage& stage) = 0;
    // The polar discs to buffers.blendedDiscs().
    virtual void blendDiscs(StitchStage& stage) = 0;
    // The blended discs to buffers.panorama().
    virtual void discsToPanorama(StitchStage& stage) const = 0;
    // The blended band into the panorama, which ends the right way round.
    virtual void mergeBand(StitchStage& stage) const = 0;
};

} // namespace qp
