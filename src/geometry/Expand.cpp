#include "geometry/Expand.h"

#include "support/LensParameters.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace qp {

namespace {

// Source pixel for one interpolated table value, or null when not seen.
// Negative (or NaN) components mean not seen; the rest is clamped to the photo.
inline const unsigned char* sourcePixel(float sx, float sy, const unsigned char* photo, int width, int height,
                                        int bytesPerLine)
{
    if (!(sx >= 0.0f) || !(sy >= 0.0f))
        return nullptr;
    if (sx > 1.0f)
        sx = 1.0f;
    if (sy > 1.0f)
        sy = 1.0f;
    int col = static_cast<int>(sx * static_cast<float>(width));
    int row = static_cast<int>((1.0f - sy) * static_cast<float>(height));
    if (col > width - 1)
        col = width - 1;
    if (row > height - 1)
        row = height - 1;
    return photo + static_cast<size_t>(row) * static_cast<size_t>(bytesPerLine) + static_cast<size_t>(col) * 4;
}

template <bool kWithMask>
inline void writePixel(const unsigned char* src, unsigned char* expanded, unsigned char* mask)
{
    static const std::uint32_t kSeen = 0xFFFFFFFFu;
    static const std::uint32_t kNone = 0;
    if (src) {
        std::memcpy(expanded, src, 4);
        if (kWithMask)
            std::memcpy(mask, &kSeen, 4);
    } else {
        std::memcpy(expanded, &kNone, 4);
        if (kWithMask)
            std::memcpy(mask, &kNone, 4);
    }
}

// One panorama row of the classic expand from its interpolated table cells.
template <bool kWithMask>
void expandClassicRow(const float* cells, const unsigned char* photo, int photoWidth, int photoHeight,
                      int bytesPerLine, unsigned char* e, unsigned char* m)
{
    for (int k = 0; k < kTableWidth; ++k) {
        const int k1 = k + 1 < kTableWidth ? k + 1 : k;
        const float sx0 = cells[2 * k], sy0 = cells[2 * k + 1];
        const float sx1 = (sx0 + cells[2 * k1]) * 0.5f;
        const float sy1 = (sy0 + cells[2 * k1 + 1]) * 0.5f;
        writePixel<kWithMask>(sourcePixel(sx0, sy0, photo, photoWidth, photoHeight, bytesPerLine), e + 8 * k,
                              m + 8 * k);
        writePixel<kWithMask>(sourcePixel(sx1, sy1, photo, photoWidth, photoHeight, bytesPerLine), e + 8 * k + 4,
                              m + 8 * k + 4);
    }
}

} // namespace

void expandPhotoRows(const float* table, const unsigned char* photo, int photoWidth, int photoHeight,
                     int bytesPerLine, unsigned char* expanded, unsigned char* mask, int rowBegin, int rowEnd)
{
    if (rowBegin < 0)
        rowBegin = 0;
    if (rowEnd > kPanoHeight)
        rowEnd = kPanoHeight;
    if (rowBegin >= rowEnd)
        return;
    const size_t rowBytes = static_cast<size_t>(kPanoWidth) * 4;

    // A photo that cannot be read leaves every pixel unseen.
    const bool usable = photo && photoWidth > 0 && photoHeight > 0 &&
                        static_cast<long long>(bytesPerLine) >= 4LL * photoWidth;
    if (!usable) {
        std::memset(expanded + rowBegin * rowBytes, 0, (rowEnd - rowBegin) * rowBytes);
        if (mask)
            std::memset(mask + rowBegin * rowBytes, 0, (rowEnd - rowBegin) * rowBytes);
        return;
    }

    // The table is exactly half the panorama: interpolate the two table rows
    // once per panorama row, then even columns take a cell unchanged and odd
    // columns the mean of two neighbours (the last column uses its cell twice).
    std::vector<float> line(static_cast<size_t>(kTableWidth) * 2);
    for (int i = rowBegin; i < rowEnd; ++i) {
        const int ty0 = i >> 1;
        const int ty1 = ty0 + 1 < kTableHeight ? ty0 + 1 : ty0;
        const float* t0 = table + static_cast<size_t>(ty0) * kTableWidth * 2;
        const float* t1 = table + static_cast<size_t>(ty1) * kTableWidth * 2;
        const float* cells = t0;
        if (i & 1) {
            for (int k = 0; k < kTableWidth * 2; ++k)
                line[k] = (t0[k] + t1[k]) * 0.5f;
            cells = line.data();
        }

        unsigned char* e = expanded + static_cast<size_t>(i) * rowBytes;
        if (mask)
            expandClassicRow<true>(cells, photo, photoWidth, photoHeight, bytesPerLine, e,
                                   mask + static_cast<size_t>(i) * rowBytes);
        else
            expandClassicRow<false>(cells, photo, photoWidth, photoHeight, bytesPerLine, e, nullptr);
    }
}

void expandPhoto(const float* table, const unsigned char* photo, int photoWidth, int photoHeight, int bytesPerLine,
                 unsigned char* expanded, unsigned char* mask)
{
    expandPhotoRows(table, photo, photoWidth, photoHeight, bytesPerLine, expanded, mask, 0, kPanoHeight);
}

void centredTableRow(const float* table, int row, float* xs, float* ys)
{
    // Even rows and columns sit on a cell, odd ones halfway between two; the
    // column after the last cell is the first one again, a turn later; the
    // last row repeats its cell row.
    const int ty0 = row >> 1;
    const int ty1 = (row & 1) && ty0 + 1 < kTableHeight ? ty0 + 1 : ty0;
    const float* t0 = table + static_cast<size_t>(ty0) * kTableWidth * 2;
    const float* t1 = table + static_cast<size_t>(ty1) * kTableWidth * 2;
    for (int k = 0; k < kTableWidth; ++k) {
        const int k1 = k + 1 < kTableWidth ? k + 1 : 0;
        const float x0 = (t0[2 * k] + t1[2 * k]) * 0.5f;
        const float y0 = (t0[2 * k + 1] + t1[2 * k + 1]) * 0.5f;
        const float x1 = (t0[2 * k1] + t1[2 * k1]) * 0.5f;
        const float y1 = (t0[2 * k1 + 1] + t1[2 * k1 + 1]) * 0.5f;
        xs[2 * k] = x0;
        ys[2 * k] = y0;
        xs[2 * k + 1] = (x0 + x1) * 0.5f;
        ys[2 * k + 1] = (y0 + y1) * 0.5f;
    }
}

void expandPhotoSharpRows(const float* table, const cv::Mat& photo, const PhotoCoverage& coverage, Kernel kernel,
                          unsigned char* expanded, unsigned char* mask, int rowBegin, int rowEnd)
{
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, kPanoHeight);
    if (rowBegin >= rowEnd)
        return;
    const size_t rowBytes = static_cast<size_t>(kPanoWidth) * 4;
    if (photo.empty() || photo.type() != CV_8UC4) {
        std::memset(expanded + rowBegin * rowBytes, 0, (rowEnd - rowBegin) * rowBytes);
        if (mask)
            std::memset(mask + rowBegin * rowBytes, 0, (rowEnd - rowBegin) * rowBytes);
        return;
    }
    std::vector<float> xs(kPanoWidth), ys(kPanoWidth);
    const float unseen = std::numeric_limits<float>::quiet_NaN();
    for (int i = rowBegin; i < rowEnd; ++i) {
        centredTableRow(table, i, xs.data(), ys.data());
        for (int j = 0; j < kPanoWidth; ++j)
            xs[j] = coverage.sees(xs[j], ys[j]) ? xs[j] : unseen; // sampled as zero
        if (mask) {
            std::uint32_t* m = reinterpret_cast<std::uint32_t*>(mask + static_cast<size_t>(i) * rowBytes);
            for (int j = 0; j < kPanoWidth; ++j)
                m[j] = xs[j] == xs[j] ? 0xFFFFFFFFu : 0u;
        }
        // Only the runs the lens sees are sampled; the rest is zero.
        unsigned char* out = expanded + static_cast<size_t>(i) * rowBytes;
        for (int j = 0; j < kPanoWidth;) {
            const bool seen = xs[j] == xs[j];
            int end = j + 1;
            while (end < kPanoWidth && (xs[end] == xs[end]) == seen)
                ++end;
            if (seen)
                sampleImage(photo, xs.data() + j, ys.data() + j, end - j, kernel, ColumnBorder::Clamp, out + 4 * j, 4);
            else
                std::memset(out + 4 * j, 0, static_cast<size_t>(end - j) * 4);
            j = end;
        }
    }
}

} // namespace qp
