#include "blend/Pyramid.h"

#include <opencv2/imgproc.hpp>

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

template <bool Subtract, bool Accumulate>
void detailRows(cv::Mat& out, const cv::Mat& cur, const cv::Mat& up, const cv::Mat& mask)
{
    const int maskChannels = mask.empty() ? 0 : mask.channels();
    const auto row = maskChannels == 0   ? &detailRow<Subtract, Accumulate, 0>
                     : maskChannels == 1 ? &detailRow<Subtract, Accumulate, 1>
                                         : &detailRow<Subtract, Accumulate, 3>;
    forEachRow(cur.rows, [&](int r) {
        row(out.ptr<float>(r), cur.ptr<float>(r), Subtract ? up.ptr<float>(r) : nullptr,
            maskChannels ? mask.ptr<float>(r) : nullptr, cur.cols);
    });
}

// One detail level in a single walk over it: v = cur - up (cur itself when
// `up` is empty), weighted by `mask` unless it is empty (a 1-channel mask
// weighs every channel alike); out = v, or out += v when accumulating. `out`
// may be `cur` itself.
void detailLevel(cv::Mat& out, const cv::Mat& cur, const cv::Mat& up, const cv::Mat& mask, bool accumulate)
{
    CV_Assert(cur.type() == CV_32FC3 && (up.empty() || (up.size() == cur.size() && up.type() == cur.type())) &&
              (mask.empty() || (mask.size() == cur.size() && (mask.type() == CV_32FC1 || mask.type() == CV_32FC3))));
    if (!accumulate && out.data != cur.data)
        out.create(cur.size(), cur.type());
    CV_Assert(out.size() == cur.size() && out.type() == cur.type());
    if (up.empty())
        accumulate ? detailRows<false, true>(out, cur, up, mask) : detailRows<false, false>(out, cur, up, mask);
    else
        accumulate ? detailRows<true, true>(out, cur, up, mask) : detailRows<true, false>(out, cur, up, mask);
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
    // One scratch buffer for every expansion: the first is the largest.
    cv::Mat upBuffer(image32f.size(), image32f.type());
    cv::Mat cur = image32f;
    cv::Mat m = mask32f;
    for (int i = 0; i < levels; ++i) {
        cv::Mat down;
        cv::pyrDown(cur, down, cv::Size(), cv::BORDER_REFLECT_101);
        cv::Mat up = over(upBuffer, cur.size(), cur.type());
        cv::pyrUp(down, up, cur.size(), cv::BORDER_REFLECT_101);
        if (accumulate) {
            detailLevel(out[i], cur, up, m, true);
        } else {
            detailLevel(cur, cur, up, m, false);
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
        detailLevel(outResidual, cur, cv::Mat(), m, true);
    } else {
        if (!m.empty())
            detailLevel(cur, cur, cv::Mat(), m, false);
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

cv::Mat collapsePyramids(const std::vector<cv::Mat>* const levels[], const cv::Mat* const residuals[], int count)
{
    CV_Assert(count >= 1);
    const int n = static_cast<int>(levels[0]->size());
    for (int p = 1; p < count; ++p)
        CV_Assert(static_cast<int>(levels[p]->size()) == n);

    // result += sum over the pyramids of `part(p)`, summed in pyramid order first.
    const auto addSum = [&](cv::Mat& result, const auto& part) {
        const int width = result.cols * result.channels();
        cv::parallel_for_(cv::Range(0, result.rows), [&](const cv::Range& rows) {
            std::vector<float> sum(count > 1 ? width : 0);
            for (int r = rows.start; r < rows.end; ++r) {
                float* o = result.ptr<float>(r);
                const float* first = part(0).template ptr<float>(r);
                if (count == 1) {
                    for (int i = 0; i < width; ++i)
                        o[i] += first[i];
                    continue;
                }
                std::copy(first, first + width, sum.begin());
                for (int p = 1; p < count; ++p) {
                    const float* s = part(p).template ptr<float>(r);
                    for (int i = 0; i < width; ++i)
                        sum[i] += s[i];
                }
                for (int i = 0; i < width; ++i)
                    o[i] += sum[i];
            }
        });
    };

    cv::Mat result = cv::Mat::zeros(residuals[0]->size(), residuals[0]->type());
    addSum(result, [&](int p) -> const cv::Mat& { return *residuals[p]; });
    if (n == 0)
        return result;

    // Levels alternate between two buffers: even levels in the full-size one,
    // odd levels in one of level 1's size.
    const int type = result.type();
    cv::Mat even((*levels[0])[0].size(), type);
    cv::Mat odd(n > 1 ? (*levels[0])[1].size() : cv::Size(1, 1), type);
    for (int l = n - 1; l >= 0; --l) {
        const cv::Size size = (*levels[0])[l].size();
        cv::Mat up = over(l % 2 == 0 ? even : odd, size, type);
        cv::pyrUp(result, up, size, cv::BORDER_REFLECT_101);
        addSum(up, [&](int p) -> const cv::Mat& { return (*levels[p])[l]; });
        result = up;
    }
    return result;
}

cv::Mat collapsePyramid(const std::vector<cv::Mat>& levels, const cv::Mat& residual)
{
    const std::vector<cv::Mat>* const pyramids[1] = {&levels};
    const cv::Mat* const residuals[1] = {&residual};
    return collapsePyramids(pyramids, residuals, 1);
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

cv::Mat bytesToFloat(const unsigned char* pixels, int width, int height, size_t step)
{
    const cv::Mat bytes(height, width, CV_8UC3, const_cast<unsigned char*>(pixels), step);
    cv::Mat image(height, width, CV_32FC3);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        cv::Mat target = image.rowRange(rows.start, rows.end);
        bytes.rowRange(rows.start, rows.end).convertTo(target, CV_32F, 0.00392156862745098, 0.0);
    });
    return image;
}

cv::Mat maskToFloat(const unsigned char* mask, int width, int height, size_t step)
{
    cv::Mat m(height, width, CV_32FC1);
    const float scale = static_cast<float>(0.00392156862745098);
    forEachRow(height, [&](int r) {
        const unsigned char* in = mask + static_cast<size_t>(r) * step;
        float* o = m.ptr<float>(r);
        for (int c = 0; c < width; ++c)
            o[c] = static_cast<float>(in[3 * c]) * scale;
    });
    return m;
}

} // namespace qp
