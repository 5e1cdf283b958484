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

// cur -= up, row by row.
void subtractInPlace(cv::Mat& cur, const cv::Mat& up)
{
    const int n = cur.cols * cur.channels();
    forEachRow(cur.rows, [&](int r) {
        float* c = cur.ptr<float>(r);
        const float* u = up.ptr<float>(r);
        for (int i = 0; i < n; ++i)
            c[i] -= u[i];
    });
}

// out = level ⊙ mask (or out += level ⊙ mask when accumulating); `out` may be
// `level` itself. A 1-channel mask weighs every channel alike.
void multiplyByMask(cv::Mat& out, const cv::Mat& level, const cv::Mat& mask, bool accumulate)
{
    CV_Assert(level.type() == CV_32FC3 && mask.size() == level.size() &&
              (mask.type() == CV_32FC1 || mask.type() == CV_32FC3));
    if (!accumulate)
        out.create(level.size(), level.type());
    CV_Assert(out.size() == level.size() && out.type() == level.type());
    const int cols = level.cols;
    const bool single = mask.channels() == 1;
    forEachRow(level.rows, [&](int r) {
        float* o = out.ptr<float>(r);
        const float* l = level.ptr<float>(r);
        const float* m = mask.ptr<float>(r);
        if (single) {
            if (accumulate) {
                for (int c = 0; c < cols; ++c) {
                    const float w = m[c];
                    o[3 * c] += l[3 * c] * w;
                    o[3 * c + 1] += l[3 * c + 1] * w;
                    o[3 * c + 2] += l[3 * c + 2] * w;
                }
            } else {
                for (int c = 0; c < cols; ++c) {
                    const float w = m[c];
                    o[3 * c] = l[3 * c] * w;
                    o[3 * c + 1] = l[3 * c + 1] * w;
                    o[3 * c + 2] = l[3 * c + 2] * w;
                }
            }
        } else {
            const int n = cols * 3;
            if (accumulate) {
                for (int i = 0; i < n; ++i)
                    o[i] += l[i] * m[i];
            } else {
                for (int i = 0; i < n; ++i)
                    o[i] = l[i] * m[i];
            }
        }
    });
}

// Walks the mask's Gaussian pyramid alongside a Laplacian pyramid: calls
// visit(index, mask level) for the levels 0..n-1 and then visit(n, ...) for
// the residual, reducing the mask to each level's size on the way.
template <typename Visit>
void walkMaskPyramid(const std::vector<cv::Mat>& laplacian, const cv::Mat& residual, const cv::Mat& mask32f,
                     const Visit& visit)
{
    const int n = static_cast<int>(laplacian.size());
    cv::Mat m = mask32f;
    for (int j = 0; j <= n; ++j) {
        const cv::Size size = j < n ? laplacian[j].size() : residual.size();
        if (j > 0) {
            cv::Mat reduced;
            cv::pyrDown(m, reduced, size, cv::BORDER_REFLECT_101);
            m = reduced;
        }
        visit(j, m);
    }
}

} // namespace

void buildLaplacianPyramidInPlace(cv::Mat& image32f, int levels, std::vector<cv::Mat>& laplacian, cv::Mat& residual)
{
    CV_Assert(image32f.type() == CV_32FC3 && levels >= 0);
    laplacian.clear();
    laplacian.reserve(levels);
    // One scratch buffer for every expansion: the first is the largest.
    cv::Mat upBuffer(image32f.size(), image32f.type());
    cv::Mat cur = image32f;
    for (int i = 0; i < levels; ++i) {
        cv::Mat down;
        cv::pyrDown(cur, down, cv::Size(), cv::BORDER_REFLECT_101);
        cv::Mat up = over(upBuffer, cur.size(), cur.type());
        cv::pyrUp(down, up, cur.size(), cv::BORDER_REFLECT_101);
        subtractInPlace(cur, up);
        laplacian.push_back(cur);
        cur = down;
    }
    residual = cur;
}

void buildLaplacianPyramid(const cv::Mat& image32f, int levels, std::vector<cv::Mat>& laplacian, cv::Mat& residual)
{
    cv::Mat copy = image32f.clone();
    buildLaplacianPyramidInPlace(copy, levels, laplacian, residual);
}

void weightPyramid(std::vector<cv::Mat>& laplacian, cv::Mat& residual, const cv::Mat& mask32f)
{
    walkMaskPyramid(laplacian, residual, mask32f, [&](int j, const cv::Mat& m) {
        cv::Mat& level = j < static_cast<int>(laplacian.size()) ? laplacian[j] : residual;
        multiplyByMask(level, level, m, false);
    });
}

void accumulatePyramid(std::vector<cv::Mat>& sumLevels, cv::Mat& sumResidual, const std::vector<cv::Mat>& laplacian,
                       const cv::Mat& residual, const cv::Mat& mask32f)
{
    const int n = static_cast<int>(laplacian.size());
    const bool first = sumLevels.empty();
    if (first)
        sumLevels.resize(n);
    CV_Assert(static_cast<int>(sumLevels.size()) == n);
    walkMaskPyramid(laplacian, residual, mask32f, [&](int j, const cv::Mat& m) {
        if (j < n)
            multiplyByMask(sumLevels[j], laplacian[j], m, !first);
        else
            multiplyByMask(sumResidual, residual, m, !first);
    });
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
