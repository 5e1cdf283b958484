/*
 * Gives every pixel that a lens does not see a colour, in two passes that must run in this order.
 * fillUnseenFromNeighbours copies, row by row in parallel, the colour of another lens that sees
 * the pixel. fillWhereNoneSees then treats the pixels no lens sees: unseenRows finds the row span
 * that holds them, the span plus a margin becomes float colour and weight images taken from lens
 * 0, and fillFromAround spreads the seen colours into the holes. Only bytes 0-2 ever change, so
 * alpha keeps marking what each lens saw.
 */
#include "blend/FillUnseen.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qp {

namespace {

// Rows [first, last) hold every pixel no lens sees; first == last: none.
void unseenRows(unsigned char* const expanded[4], int width, int height, int* first, int* last)
{
    // A row is flagged as soon as one pixel has alpha 0 in all four photos, and the inner loop
    // stops there; each row is written by a single worker.
    std::vector<unsigned char> rowUnseen(static_cast<size_t>(height), 0);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t offset = static_cast<size_t>(y) * rowBytes;
            for (int x = 0; x < width && !rowUnseen[size_t(y)]; ++x) {
                const size_t a = offset + 4 * size_t(x) + 3;
                rowUnseen[size_t(y)] = (expanded[0][a] | expanded[1][a] | expanded[2][a] | expanded[3][a]) == 0;
            }
        }
    });
    *first = *last = 0;
    // first == last means none found yet: the first flagged row y sets last to y + 1, so the test
    // never holds again and later flagged rows only push last. Rows inside the span may hold no
    // unseen pixel; the write-back checks each pixel.
    for (int y = 0; y < height; ++y)
        if (rowUnseen[size_t(y)]) {
            if (*first == *last)
                *first = y;
            *last = y + 1;
        }
}

// Push-pull: the seen colours and their weight halved level by level, then
// each unseen pixel takes the colour of the first coarser level that has one.
void fillFromAround(cv::Mat& colour, const cv::Mat& weight)
{
    // `colour` comes weighted already (zero where unseen).
    std::vector<cv::Mat> colours{colour}, weights{weight};
    // Halves until a side is at most 2 pixels or 14 levels are added; the weighted colour and the
    // weight are reduced alike, so their ratio at any level is a weighted mean of the seen
    // colours.
    for (int level = 0; colours.back().rows > 2 && colours.back().cols > 2 && level < 14; ++level) {
        cv::Mat c, w;
        cv::pyrDown(colours.back(), c);
        cv::pyrDown(weights.back(), w);
        colours.push_back(c);
        weights.push_back(w);
    }
    cv::Mat filled;
    for (int level = int(colours.size()) - 1; level >= 0; --level) {
        cv::Mat c = colours[size_t(level)], w = weights[size_t(level)];
        cv::Mat here(c.size(), CV_32FC3);
        for (int y = 0; y < c.rows; ++y) {
            const cv::Vec3f* cs = c.ptr<cv::Vec3f>(y);
            const float* ws = w.ptr<float>(y);
            cv::Vec3f* out = here.ptr<cv::Vec3f>(y);
            const cv::Vec3f* coarse = filled.empty() ? nullptr : filled.ptr<cv::Vec3f>(y);
            for (int x = 0; x < c.cols; ++x) {
                // Blend towards the coarser colour where the weight is thin.
                const float t = std::min(1.0f, ws[x] * 4.0f);
                // Worked: weight 0.1 gives t = 0.4, so 40% own mean and 60% coarser colour; weight
                // 0.25 or more keeps only the own mean; weight 0 takes the coarser colour alone.
                // The coarsest level has nothing coarser and stays black where its weight is 0.
                const cv::Vec3f own = ws[x] > 1e-6f ? cs[x] / ws[x] : cv::Vec3f();
                out[x] = coarse ? own * t + coarse[x] * (1.0f - t) : own;
            }
        }
        // Upsampled to the exact size of the next finer level, since pyrDown rounds odd sizes up
        // and a plain doubling would miss by one.
        if (level > 0)
            cv::pyrUp(here, filled, colours[size_t(level - 1)].size());
        else
            filled = here;
    }
    colour = filled;
}

void fillWhereNoneSees(unsigned char* const expanded[4], int width, int height)
{
    int first = 0, last = 0;
    unseenRows(expanded, width, height, &first, &last);
    if (first == last)
        return;
    // The unseen rows and a margin of seen ones round them to fill from.
    const int margin = 64;
    const int top = std::max(0, first - margin), bottom = std::min(height, last + margin);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    cv::Mat colour(bottom - top, width, CV_32FC3), weight(bottom - top, width, CV_32F);
    for (int y = top; y < bottom; ++y) {
        // Lens 0's row holds its neighbours' colours where it sees nothing.
        const unsigned char* p = expanded[0] + size_t(y) * rowBytes;
        cv::Vec3f* c = colour.ptr<cv::Vec3f>(y - top);
        float* w = weight.ptr<float>(y - top);
        for (int x = 0; x < width; ++x) {
            const size_t a = size_t(y) * rowBytes + 4 * size_t(x) + 3;
            const bool seen = (expanded[0][a] | expanded[1][a] | expanded[2][a] | expanded[3][a]) != 0;
            // Weight is 1 or 0, so the colour is already weighted as fillFromAround expects.
            c[x] = seen ? cv::Vec3f(p[4 * x], p[4 * x + 1], p[4 * x + 2]) : cv::Vec3f();
            w[x] = seen ? 1.0f : 0.0f;
        }
    }
    fillFromAround(colour, weight);
    for (int y = first; y < last; ++y) {
        const cv::Vec3f* c = colour.ptr<cv::Vec3f>(y - top);
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * rowBytes + 4 * size_t(x);
            // Only pixels no lens sees are rewritten, with the same colour in all four photos;
            // saturate_cast rounds and clamps to 0..255.
            if ((expanded[0][at + 3] | expanded[1][at + 3] | expanded[2][at + 3] | expanded[3][at + 3]) != 0)
                continue;
            for (int k = 0; k < 4; ++k)
                for (int ch = 0; ch < 3; ++ch)
                    expanded[k][at + size_t(ch)] = cv::saturate_cast<unsigned char>(c[x][ch]);
        }
    }
}

} // namespace

void fillUnseenFromNeighbours(unsigned char* const expanded[4], int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t offset = static_cast<size_t>(y) * rowBytes;
            for (int k = 0; k < 4; ++k) {
                unsigned char* out = expanded[k] + offset;
                // Donors in the order k + 1, k - 1 (k + 3 mod 4), k + 2. A donor is used only
                // where its alpha is nonzero, and those pixels are never rewritten, so the order
                // of k does not change the result.
                const unsigned char* donors[3] = {expanded[(k + 1) % 4] + offset, expanded[(k + 3) % 4] + offset,
                                                  expanded[(k + 2) % 4] + offset};
                for (int x = 0; x < width; ++x) {
                    unsigned char* p = out + 4 * x;
                    if (p[3])
                        continue;
                    for (const unsigned char* donor : donors) {
                        const unsigned char* q = donor + 4 * x;
                        if (q[3]) {
                            p[0] = q[0];
                            p[1] = q[1];
                            p[2] = q[2];
                            break;
                        }
                    }
                }
            }
        }
    });
    // Must follow the donor pass, because the push-pull reads lens 0's colours as the seen values.
    fillWhereNoneSees(expanded, width, height);
}

} // namespace qp
