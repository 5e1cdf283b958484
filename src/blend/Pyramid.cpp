#include "blend/Pyramid.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace qp {

namespace {

// Runs f(row) for every row, split over OpenCV's worker threads.
template <typename F>
void forEachRow(int rows, const F& f)
{
    cv::parallel_for_(cv::Range(0, rows), [&f](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r)
            f(r);
    });
}

// A matrix of `size` and `type` laid over the start of `buffer` (which is at
// least that large and of the same depth), so resampling into it allocates
// nothing. It shares the buffer's reference count.
cv::Mat over(const cv::Mat& buffer, cv::Size size, int type)
{
    const int channels = CV_MAT_CN(type);
    const int count = size.area() * channels;
    CV_Assert(buffer.isContinuous() && buffer.depth() == CV_MAT_DEPTH(type) &&
              static_cast<size_t>(count) <= buffer.total() * buffer.channels());
    return buffer.reshape(1, 1).colRange(0, count).reshape(channels, size.height);
}

// One row of detailLevel; the flags are template arguments so that each
// variant is a plain loop the compiler can vectorise.
template <bool Subtract, bool Accumulate, int MaskChannels>
void detailRow(float* o, const float* c, const float* u, const float* m, int cols)
{
    for (int x = 0; x < cols; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
            const int i = 3 * x + ch;
            // The same roundings as subtracting first and weighting after.
            float v = Subtract ? c[i] - u[i] : c[i];
            if (MaskChannels == 1)
                v = v * m[x];
            else if (MaskChannels == 3)
                v = v * m[i];
            if (Accumulate)
                o[i] += v;
            else
                o[i] = v;
        }
    }
}

using DetailRow = void (*)(float*, const float*, const float*, const float*, int);

DetailRow detailRowFor(bool subtract, bool accumulate, int maskChannels)
{
    static const DetailRow rows[2][2][3] = {
        {{&detailRow<false, false, 0>, &detailRow<false, false, 1>, &detailRow<false, false, 3>},
         {&detailRow<false, true, 0>, &detailRow<false, true, 1>, &detailRow<false, true, 3>}},
        {{&detailRow<true, false, 0>, &detailRow<true, false, 1>, &detailRow<true, false, 3>},
         {&detailRow<true, true, 0>, &detailRow<true, true, 1>, &detailRow<true, true, 3>}}};
    return rows[subtract][accumulate][maskChannels == 0 ? 0 : maskChannels == 1 ? 1 : 2];
}

void checkDetailArguments(cv::Mat& out, const cv::Mat& cur, const cv::Mat& mask, bool accumulate)
{
    CV_Assert(cur.type() == CV_32FC3 &&
              (mask.empty() || (mask.size() == cur.size() && (mask.type() == CV_32FC1 || mask.type() == CV_32FC3))));
    if (!accumulate && out.data != cur.data)
        out.create(cur.size(), cur.type());
    CV_Assert(out.size() == cur.size() && out.type() == cur.type());
}

// Rows of an expansion made at a time: the full-size expansion of a level is
// never held, only a stripe per worker thread.
constexpr int kStripeRows = 32;

// One detail level, v = cur - pyrUp(down) weighted by `mask` unless it is
// empty (a 1-channel mask weighs every channel alike); out = v, or out += v
// when accumulating. `out` may be `cur` itself. The expansion is made stripe
// by stripe from the rows of `down` each stripe needs plus one on either
// side, so every row comes out as the whole-level expansion gives it.
void detailLevel(cv::Mat& out, const cv::Mat& cur, const cv::Mat& down, const cv::Mat& mask, bool accumulate)
{
    checkDetailArguments(out, cur, mask, accumulate);
    CV_Assert(down.type() == cur.type() && down.rows == (cur.rows + 1) / 2 && down.cols == (cur.cols + 1) / 2);
    const DetailRow row = detailRowFor(true, accumulate, mask.empty() ? 0 : mask.channels());
    const int height = cur.rows;
    const int stripes = (height + kStripeRows - 1) / kStripeRows;
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        cv::Mat up;
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * kStripeRows;
            const int y1 = std::min(y0 + kStripeRows, height);
            // Expanded row y reads rows (y - 1) / 2 to (y + 2) / 2 of `down`.
            const int d0 = std::max(y0 / 2 - 1, 0);
            const int d1 = std::min((y1 - 1) / 2 + 2, down.rows);
            // At the bottom the level's own size (odd or even) and border apply.
            const int upRows = d1 == down.rows ? height - 2 * d0 : 2 * (d1 - d0);
            cv::pyrUp(down.rowRange(d0, d1), up, cv::Size(cur.cols, upRows), cv::BORDER_REFLECT_101);
            for (int y = y0; y < y1; ++y)
                row(out.ptr<float>(y), cur.ptr<float>(y), up.ptr<float>(y - 2 * d0),
                    mask.empty() ? nullptr : mask.ptr<float>(y), cur.cols);
        }
    });
}

// The residual: out = cur ⊙ mask, or out += cur ⊙ mask.
void weighResidual(cv::Mat& out, const cv::Mat& cur, const cv::Mat& mask, bool accumulate)
{
    checkDetailArguments(out, cur, mask, accumulate);
    const DetailRow row = detailRowFor(false, accumulate, mask.empty() ? 0 : mask.channels());
    forEachRow(cur.rows, [&](int y) {
        row(out.ptr<float>(y), cur.ptr<float>(y), nullptr, mask.empty() ? nullptr : mask.ptr<float>(y), cur.cols);
    });
}

// The Laplacian pyramid of `image32f`, each level weighted by the matching
// level of the mask's Gaussian pyramid (no weighting when `mask32f` is
// empty), reducing the mask alongside the image. Stored into `out` (level 0
// in the image's own pixels) or added to it when accumulating.
void buildPyramid(cv::Mat& image32f, const cv::Mat& mask32f, int levels, std::vector<cv::Mat>& out,
                  cv::Mat& outResidual, bool accumulate)
{
    CV_Assert(image32f.type() == CV_32FC3 && levels >= 0);
    if (accumulate)
        CV_Assert(static_cast<int>(out.size()) == levels && !outResidual.empty());
    else
        out.clear();
    out.reserve(levels);
    cv::Mat cur = image32f;
    cv::Mat m = mask32f;
    for (int i = 0; i < levels; ++i) {
        cv::Mat down;
        cv::pyrDown(cur, down, cv::Size(), cv::BORDER_REFLECT_101);
        if (accumulate) {
            detailLevel(out[i], cur, down, m, true);
        } else {
            detailLevel(cur, cur, down, m, false);
            out.push_back(cur);
        }
        cur = down;
        if (!m.empty()) {
            cv::Mat reduced;
            cv::pyrDown(m, reduced, cur.size(), cv::BORDER_REFLECT_101);
            m = reduced;
        }
    }
    if (accumulate) {
        weighResidual(outResidual, cur, m, true);
    } else {
        if (!m.empty())
            weighResidual(cur, cur, m, false);
        outResidual = cur;
    }
}

} // namespace

void buildLaplacianPyramidInPlace(cv::Mat& image32f, int levels, std::vector<cv::Mat>& laplacian, cv::Mat& residual)
{
    buildPyramid(image32f, cv::Mat(), levels, laplacian, residual, false);
}

void buildLaplacianPyramid(const cv::Mat& image32f, int levels, std::vector<cv::Mat>& laplacian, cv::Mat& residual)
{
    cv::Mat copy = image32f.clone();
    buildLaplacianPyramidInPlace(copy, levels, laplacian, residual);
}

void buildWeightedPyramid(cv::Mat& image32f, const cv::Mat& mask32f, int levels, std::vector<cv::Mat>& weighted,
                          cv::Mat& weightedResidual)
{
    CV_Assert(!mask32f.empty());
    buildPyramid(image32f, mask32f, levels, weighted, weightedResidual, false);
}

void accumulateWeightedPyramid(const cv::Mat& image32f, const cv::Mat& mask32f, int levels,
                               std::vector<cv::Mat>& sumLevels, cv::Mat& sumResidual)
{
    CV_Assert(!mask32f.empty());
    // Only read: level 0 goes straight into the sum.
    cv::Mat image = image32f;
    buildPyramid(image, mask32f, levels, sumLevels, sumResidual, true);
}

namespace {

// o += the sum of row r of the `count` matrices, summed in pyramid order
// first; `sum` is scratch of `width` floats.
void addRowSum(float* o, const cv::Mat* const parts[], int count, int r, int width, float* sum)
{
    const float* first = parts[0]->ptr<float>(r);
    if (count == 1) {
        for (int i = 0; i < width; ++i)
            o[i] += first[i];
        return;
    }
    std::copy(first, first + width, sum);
    for (int p = 1; p < count; ++p) {
        const float* s = parts[p]->ptr<float>(r);
        for (int i = 0; i < width; ++i)
            sum[i] += s[i];
    }
    for (int i = 0; i < width; ++i)
        o[i] += sum[i];
}

void addSum(cv::Mat& result, const cv::Mat* const parts[], int count)
{
    const int width = result.cols * result.channels();
    cv::parallel_for_(cv::Range(0, result.rows), [&](const cv::Range& rows) {
        std::vector<float> sum(width);
        for (int r = rows.start; r < rows.end; ++r)
            addRowSum(result.ptr<float>(r), parts, count, r, width, sum.data());
    });
}

void checkPyramids(const std::vector<cv::Mat>* const levels[], int count)
{
    CV_Assert(count >= 1);
    for (int p = 1; p < count; ++p)
        CV_Assert(levels[p]->size() == levels[0]->size());
}

// Collapses the summed pyramids down to level `last` (1 <= last <= n) and
// returns that level's float image.
cv::Mat collapseTo(const std::vector<cv::Mat>* const levels[], const cv::Mat* const residuals[], int count,
                   int last)
{
    const int n = static_cast<int>(levels[0]->size());
    cv::Mat result = cv::Mat::zeros(residuals[0]->size(), residuals[0]->type());
    addSum(result, residuals, count);
    // Levels alternate between two buffers, of level `last`'s size and the next.
    const int type = result.type();
    cv::Mat near, far;
    if (last < n)
        near.create((*levels[0])[last].size(), type);
    if (last + 1 < n)
        far.create((*levels[0])[last + 1].size(), type);
    std::vector<const cv::Mat*> parts(count);
    for (int l = n - 1; l >= last; --l) {
        const cv::Size size = (*levels[0])[l].size();
        cv::Mat up = over((l - last) % 2 == 0 ? near : far, size, type);
        cv::pyrUp(result, up, size, cv::BORDER_REFLECT_101);
        for (int p = 0; p < count; ++p)
            parts[p] = &(*levels[p])[l];
        addSum(up, parts.data(), count);
        result = up;
    }
    return result;
}

// The finest level, never held whole: stripe by stripe, pyrUp(coarser) plus
// the level-0 sums; emit(row, floats) receives each finished row.
template <typename Emit>
void collapseFinest(const cv::Mat& coarser, const std::vector<cv::Mat>* const levels[], int count, const Emit& emit)
{
    std::vector<const cv::Mat*> parts(count);
    for (int p = 0; p < count; ++p)
        parts[p] = &(*levels[p])[0];
    const cv::Size size = parts[0]->size();
    const int width = size.width * 3;
    const int stripes = (size.height + kStripeRows - 1) / kStripeRows;
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        cv::Mat up;
        std::vector<float> sum(width);
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * kStripeRows;
            const int y1 = std::min(y0 + kStripeRows, size.height);
            const int d0 = std::max(y0 / 2 - 1, 0);
            const int d1 = std::min((y1 - 1) / 2 + 2, coarser.rows);
            const int upRows = d1 == coarser.rows ? size.height - 2 * d0 : 2 * (d1 - d0);
            cv::pyrUp(coarser.rowRange(d0, d1), up, cv::Size(size.width, upRows), cv::BORDER_REFLECT_101);
            for (int y = y0; y < y1; ++y) {
                float* row = up.ptr<float>(y - 2 * d0);
                addRowSum(row, parts.data(), count, y, width, sum.data());
                emit(y, row);
            }
        }
    });
}

} // namespace

cv::Mat collapsePyramids(const std::vector<cv::Mat>* const levels[], const cv::Mat* const residuals[], int count)
{
    checkPyramids(levels, count);
    if (levels[0]->empty())
        return collapseTo(levels, residuals, count, 0);
    const cv::Mat coarser = collapseTo(levels, residuals, count, 1);
    cv::Mat result((*levels[0])[0].size(), CV_32FC3);
    collapseFinest(coarser, levels, count,
                   [&](int y, const float* row) { std::copy(row, row + result.cols * 3, result.ptr<float>(y)); });
    return result;
}

cv::Mat collapsePyramid(const std::vector<cv::Mat>& levels, const cv::Mat& residual)
{
    const std::vector<cv::Mat>* const pyramids[1] = {&levels};
    const cv::Mat* const residuals[1] = {&residual};
    return collapsePyramids(pyramids, residuals, 1);
}

void collapsePyramidsToBytes(const std::vector<cv::Mat>* const levels[], const cv::Mat* const residuals[], int count,
                             unsigned char* out, size_t outStep)
{
    checkPyramids(levels, count);
    if (levels[0]->empty()) {
        floatToBytes(collapseTo(levels, residuals, count, 0), out, outStep);
        return;
    }
    const cv::Mat coarser = collapseTo(levels, residuals, count, 1);
    const int cols = (*levels[0])[0].cols;
    collapseFinest(coarser, levels, count, [&](int y, const float* row) {
        const cv::Mat floats(1, cols, CV_32FC3, const_cast<float*>(row));
        cv::Mat bytes(1, cols, CV_8UC3, out + static_cast<size_t>(y) * outStep);
        floats.convertTo(bytes, CV_8U, 255.0, 0.0);
    });
}

void floatToBytes(const cv::Mat& image32f, unsigned char* out, size_t outStep)
{
    CV_Assert(image32f.type() == CV_32FC3);
    cv::Mat bytes(image32f.rows, image32f.cols, CV_8UC3, out, outStep);
    cv::parallel_for_(cv::Range(0, image32f.rows), [&](const cv::Range& rows) {
        cv::Mat target = bytes.rowRange(rows.start, rows.end);
        image32f.rowRange(rows.start, rows.end).convertTo(target, CV_8U, 255.0, 0.0);
    });
}

void bytesToFloat(const unsigned char* pixels, int width, int height, size_t step, cv::Mat& out)
{
    const cv::Mat bytes(height, width, CV_8UC3, const_cast<unsigned char*>(pixels), step);
    out.create(height, width, CV_32FC3);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        cv::Mat target = out.rowRange(rows.start, rows.end);
        bytes.rowRange(rows.start, rows.end).convertTo(target, CV_32F, 0.00392156862745098, 0.0);
    });
}

cv::Mat bytesToFloat(const unsigned char* pixels, int width, int height, size_t step)
{
    cv::Mat image;
    bytesToFloat(pixels, width, height, step, image);
    return image;
}

void maskToFloat(const unsigned char* mask, int width, int height, size_t step, cv::Mat& out)
{
    out.create(height, width, CV_32FC1);
    const float scale = static_cast<float>(0.00392156862745098);
    forEachRow(height, [&](int r) {
        const unsigned char* in = mask + static_cast<size_t>(r) * step;
        float* o = out.ptr<float>(r);
        for (int c = 0; c < width; ++c)
            o[c] = static_cast<float>(in[3 * c]) * scale;
    });
}

cv::Mat maskToFloat(const unsigned char* mask, int width, int height, size_t step)
{
    cv::Mat m;
    maskToFloat(mask, width, height, step, m);
    return m;
}

void bgraToFloat(const unsigned char* pixels, int width, int height, size_t step, cv::Mat& out)
{
    out.create(height, width, CV_32FC3);
    // The factor as convertTo applies it, so both give the same floats.
    const float scale = static_cast<float>(0.00392156862745098);
    forEachRow(height, [&](int r) {
        const unsigned char* in = pixels + static_cast<size_t>(r) * step;
        float* o = out.ptr<float>(r);
        for (int c = 0; c < width; ++c) {
            o[3 * c] = static_cast<float>(in[4 * c]) * scale;
            o[3 * c + 1] = static_cast<float>(in[4 * c + 1]) * scale;
            o[3 * c + 2] = static_cast<float>(in[4 * c + 2]) * scale;
        }
    });
}

void blendFour(const BlendInput& image, const BlendInput& weights, int width, int height, unsigned char* out,
               size_t outStep, BlendScratch& scratch)
{
    std::vector<cv::Mat> levels;
    cv::Mat residual;
    for (int k = 0; k < 4; ++k) {
        // The first image becomes the sum's finest level; the later ones
        // are only read, each in the same memory.
        cv::Mat& pixels = k == 0 ? scratch.base : scratch.pixels;
        image(k, pixels);
        weights(k, scratch.weights);
        CV_Assert(pixels.type() == CV_32FC3 && pixels.rows == height && pixels.cols == width &&
                  scratch.weights.type() == CV_32FC1 && scratch.weights.size() == pixels.size());
        if (k == 0)
            buildWeightedPyramid(pixels, scratch.weights, kBlendLevels, levels, residual);
        else
            accumulateWeightedPyramid(pixels, scratch.weights, kBlendLevels, levels, residual);
    }
    const std::vector<cv::Mat>* const sums[1] = {&levels};
    const cv::Mat* const residuals[1] = {&residual};
    collapsePyramidsToBytes(sums, residuals, 1, out, outStep);
}

void blendFourToBytes(const unsigned char* const images[4], const unsigned char* const masks[4], int width,
                      int height, size_t step, unsigned char* out, size_t outStep, BlendScratch& scratch)
{
    blendFour([&](int k, cv::Mat& pixels) { bytesToFloat(images[k], width, height, step, pixels); },
              [&](int k, cv::Mat& weights) { maskToFloat(masks[k], width, height, step, weights); }, width, height,
              out, outStep, scratch);
}

} // namespace qp
