#pragma once

#include "blend/Seams.h"
#include "geometry/Resample.h"
#include "support/Export.h"

#include <opencv2/core.hpp>
#include <functional>

// Alignment of one overlap by dense optical flow.
namespace qp {

// Farnebäck flow of two grey strips (prev = right, next = left), 2 floats per pixel.
QUADPANO_EXPORT void overlapFlow(const cv::Mat& greyRight, const cv::Mat& greyLeft, cv::Mat& flow);

// How far a flow between two grey strips (CV_8U, same size) can be trusted,
// per pixel in [0, 1]: 1 where the strips, carried towards each other by the
// flow as the warp carries them, agree; 0 around where they still differ
// widely (the flow found no match), with a smooth taper between.
QUADPANO_EXPORT cv::Mat flowConfidence(const cv::Mat& right, const cv::Mat& left, const cv::Mat& flow);

// The sharp stitch's flow: the same measured on strips of half the size,
// damped where it is not trusted (flowConfidence), and scaled back up
// (full-size result, 2 floats per pixel). Where it is damped, the seam search
// keeps the seam away instead.
QUADPANO_EXPORT void overlapFlowHalf(const cv::Mat& greyRight, const cv::Mat& greyLeft, cv::Mat& flow,
                                     bool dampUntrusted = true);

// Warps both strips towards each other: strip column x at t = x / width moves
// the right-hand copy by (1 - t) of the flow backwards and the left-hand copy
// by t of it forwards; nearest sample by truncation, clamped to the strip.
// Strips and copies: width x height x 3 bytes, row step width * 3.
QUADPANO_EXPORT void warpOverlap(const unsigned char* rightCopy, const unsigned char* leftCopy, const cv::Mat& flow,
                                 int width, int height, unsigned char* rightStrip, unsigned char* leftStrip);

// How one cut overlap is aligned: the flow measured between its copies
// (width x height x 3 bytes each, row step width * 3) and both copies warped
// by it into the strips. Each arithmetic has its own; the stitch's path hands
// the driver one.
using OverlapWarp = std::function<void(const unsigned char* rightCopy, const unsigned char* leftCopy, int width,
                                       int height, unsigned char* rightStrip, unsigned char* leftStrip)>;
// The classic: overlapFlow on the whole strips, then warpOverlap.
QUADPANO_EXPORT OverlapWarp classicOverlapWarp();
// The sharp: overlapFlowHalf, damped where untrusted when `dampUntrusted`,
// then warpOverlapSharp with `kernel`, fading out over `taper` columns.
QUADPANO_EXPORT OverlapWarp sharpOverlapWarp(Kernel kernel, bool dampUntrusted, int taper);

// The whole modify work of one overlap on two expanded photos (4 bytes per
// pixel): cut, align with `warp`, write back bytes 0-2. Alpha is never
// touched. An empty overlap (seamWidth 0) does nothing.
QUADPANO_EXPORT void alignOverlap(unsigned char* rightImage, unsigned char* leftImage, int panoWidth, int panoHeight,
                                  const OverlapGeometry& geometry, unsigned char* rightStrip, unsigned char* leftStrip,
                                  unsigned char* rightCopy, unsigned char* leftCopy, const OverlapWarp& warp);

// The same in two parts, so that several overlaps sharing columns of one
// photo can all be cut before any of them is written back: the cut into the
// copies, then the warp and write-back from those copies.
QUADPANO_EXPORT void cutOverlap(const unsigned char* rightImage, const unsigned char* leftImage, int panoWidth,
                                int panoHeight, const OverlapGeometry& geometry, unsigned char* rightCopy,
                                unsigned char* leftCopy);
QUADPANO_EXPORT void alignCutOverlap(unsigned char* rightImage, unsigned char* leftImage, int panoWidth,
                                     int panoHeight, const OverlapGeometry& geometry, unsigned char* rightStrip,
                                     unsigned char* leftStrip, unsigned char* rightCopy, unsigned char* leftCopy,
                                     const OverlapWarp& warp);

// The sharp warp: the same blend of the flow across the overlap, each strip
// sampled from its copy at the displaced sub-pixel position with `kernel`
// (positions past the strip's edges repeat its edge pixels). With `taper`,
// the flow fades out (smoothstep) over that many columns at both edges, so
// that a strip cut from the middle of an overlap (narrowOverlaps) meets the
// unwarped pixels beside it without a step.
QUADPANO_EXPORT void warpOverlapSharp(const unsigned char* rightCopy, const unsigned char* leftCopy,
                                      const cv::Mat& flow, int width, int height, Kernel kernel,
                                      unsigned char* rightStrip, unsigned char* leftStrip, int taper = 0);

} // namespace qp
