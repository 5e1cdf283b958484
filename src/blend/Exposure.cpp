#include "blend/Exposure.h"

#include "geometry/LensModel.h"

#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Block means outside this range are left out of the estimate: clipped
// highlights and crushed shadows do not scale with the exposure.
constexpr int kDarkest = 12;
constexpr int kBrightest = 245;
// Blocks further out than this (in r^2) are past the rim of any lens.
constexpr float kMaxRho2 = 1.1f;

// Unknowns: log gain per lens and channel, the common fall-off shape, and
// each lens's deviation from it.
constexpr int kLogGain = 0;   // 12: lens * 3 + channel
constexpr int kShape = 12;    // 3: k1, k2, k3
constexpr int kDeviation = 15; // 12: lens * 3 + term
constexpr int kUnknowns = 27;

struct PairSample {
    std::uint8_t i, j;
    float rho2i, rho2j;
    float d[3];   // log I_i - log I_j per channel
    float weight; // area of the block on the sphere
};

struct Model {
    double x[kUnknowns] = {};
    const ExposureOptions* options = nullptr;

    Vignetting vignetting(int lens) const
    {
        if (options->fixedVignetting)
            return options->fixed[lens];
        Vignetting v;
        v.k1 = x[kShape] + x[kDeviation + 3 * lens];
        v.k2 = x[kShape + 1] + x[kDeviation + 3 * lens + 1];
        v.k3 = x[kShape + 2] + x[kDeviation + 3 * lens + 2];
        return v;
    }
    double logGain(int lens, int channel) const { return x[kLogGain + 3 * lens + channel]; }
};

bool fallOffFree(const ExposureOptions& o) { return o.vignetting && !o.fixedVignetting; }

// Residuals of one sample per channel under `m`.
void residuals(const PairSample& s, const Model& m, const Vignetting v[4], double r[3])
{
    const double lv = std::log(std::max(1e-3, v[s.i].at(s.rho2i))) - std::log(std::max(1e-3, v[s.j].at(s.rho2j)));
    for (int c = 0; c < 3; ++c)
        r[c] = double(s.d[c]) - (m.logGain(s.i, c) - m.logGain(s.j, c) + lv);
}

double cauchyWeight(const double r[3], double sigma)
{
    if (sigma <= 0.0)
        return 1.0;
    const double e2 = (r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) / 3.0;
    return 1.0 / (1.0 + e2 / (sigma * sigma));
}

double medianResidual(const std::vector<PairSample>& samples, const Model& m)
{
    if (samples.empty())
        return 0.0;
    Vignetting v[4];
    for (int k = 0; k < 4; ++k)
        v[k] = m.vignetting(k);
    std::vector<float> e;
    e.reserve(samples.size());
    for (const PairSample& s : samples) {
        double r[3];
        residuals(s, m, v, r);
        e.push_back(float(std::sqrt((r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) / 3.0)));
    }
    auto mid = e.begin() + std::ptrdiff_t(e.size() / 2);
    std::nth_element(e.begin(), mid, e.end());
    return double(*mid);
}

std::vector<PairSample> collectPairs(const cv::Mat means[4], const cv::Mat radial[4], double* totalWeight)
{
    std::vector<PairSample> samples;
    float logOf[256];
    for (int v = 0; v < 256; ++v)
        logOf[v] = float(std::log(double(std::max(v, 1))));
    double total = 0.0;
    for (int b = 0; b < kExposureGridHeight; ++b) {
        const double latitude = (0.5 - (b + 0.5) / kExposureGridHeight) * kPi;
        const float area = float(std::cos(latitude));
        const cv::Vec4b* row[4];
        const float* rho[4];
        for (int k = 0; k < 4; ++k) {
            row[k] = means[k].ptr<cv::Vec4b>(b);
            rho[k] = radial[k].ptr<float>(b);
        }
        for (int a = 0; a < kExposureGridWidth; ++a) {
            int seen[4], n = 0;
            for (int k = 0; k < 4; ++k) {
                const cv::Vec4b& p = row[k][a];
                const float r2 = rho[k][a];
                const bool usable = p[3] == 255 && r2 <= kMaxRho2 && // NaN fails
                                    std::min({p[0], p[1], p[2]}) >= kDarkest && std::max({p[0], p[1], p[2]}) <= kBrightest;
                if (usable)
                    seen[n++] = k;
            }
            for (int x = 0; x < n; ++x) {
                for (int y = x + 1; y < n; ++y) {
                    const int i = seen[x], j = seen[y];
                    PairSample s;
                    s.i = std::uint8_t(i);
                    s.j = std::uint8_t(j);
                    s.rho2i = rho[i][a];
                    s.rho2j = rho[j][a];
                    for (int c = 0; c < 3; ++c)
                        s.d[c] = logOf[row[i][a][c]] - logOf[row[j][a][c]];
                    s.weight = area;
                    total += area;
                    samples.push_back(s);
                }
            }
        }
    }
    // Enough for 27 unknowns many times over; a regular subsample keeps the
    // solve's cost small and the spread over the sphere intact.
    constexpr size_t kMaxSamples = 40000;
    if (samples.size() > kMaxSamples) {
        const size_t stride = (samples.size() + kMaxSamples - 1) / kMaxSamples;
        size_t kept = 0;
        total = 0.0;
        for (size_t n = 0; n < samples.size(); n += stride) {
            samples[kept++] = samples[n];
            total += samples[n].weight;
        }
        samples.resize(kept);
    }
    *totalWeight = total;
    return samples;
}

} // namespace

bool Vignetting::plausible() const
{
    if (!std::isfinite(k1) || !std::isfinite(k2) || !std::isfinite(k3))
        return false;
    for (int n = 0; n <= 24; ++n) {
        const double rho2 = 1.44 * n / 24.0;
        const double v = at(rho2);
        if (!(v > 0.05 && v <= 2.0))
            return false;
    }
    return true;
}

cv::Mat radialGrid(const float* table, const LensParameters& params)
{
    cv::Mat grid(kExposureGridHeight, kExposureGridWidth, CV_32F);
    const PhotoCoverage cov = photoCoverage(params, 1, 1);
    const double radius = (double(params.cropRight) - params.cropLeft) * 0.5;
    const double inv = radius > 0.0 ? 1.0 / (radius * radius) : 0.0;
    // Block (a, b) has its centre at panorama position 8a + 3.5, which is
    // table position 4a + 1.75: a quarter of cell 4a + 1 and three quarters of 4a + 2.
    constexpr int kCellsPerBlock = kExposureBlock / 2;
    cv::parallel_for_(cv::Range(0, kExposureGridHeight), [&](const cv::Range& rows) {
        for (int b = rows.start; b < rows.end; ++b) {
            const float* r0 = table + size_t(kCellsPerBlock * b + 1) * kTableWidth * 2;
            const float* r1 = r0 + size_t(kTableWidth) * 2;
            float* out = grid.ptr<float>(b);
            for (int a = 0; a < kExposureGridWidth; ++a) {
                const int c0 = kCellsPerBlock * a + 1;
                float pos[2];
                for (int e = 0; e < 2; ++e) {
                    const float top = 0.25f * r0[2 * c0 + e] + 0.75f * r0[2 * c0 + 2 + e];
                    const float bottom = 0.25f * r1[2 * c0 + e] + 0.75f * r1[2 * c0 + 2 + e];
                    pos[e] = 0.25f * top + 0.75f * bottom;
                }
                const double dx = double(pos[0]) - cov.centreX, dy = double(pos[1]) - cov.centreY;
                out[a] = float((dx * dx + dy * dy) * inv); // NaN stays NaN
            }
        }
    });
    return grid;
}

cv::Mat blockMeans(const unsigned char* expanded)
{
    const cv::Mat full(kPanoHeight, kPanoWidth, CV_8UC4, const_cast<unsigned char*>(expanded));
    cv::Mat means;
    cv::resize(full, means, cv::Size(kExposureGridWidth, kExposureGridHeight), 0, 0, cv::INTER_AREA);
    return means;
}

ExposureEstimate estimateExposure(const cv::Mat means[4], const cv::Mat radial[4], const ExposureOptions& options)
{
    ExposureEstimate result;
    Model model;
    model.options = &options;
    for (int k = 0; k < 4; ++k)
        result.lens[k].vignetting = model.vignetting(k);
    if (!options.gains && !fallOffFree(options) && !options.fixedVignetting)
        return result;

    double total = 0.0;
    const std::vector<PairSample> samples = collectPairs(means, radial, &total);
    result.samples = int(samples.size());
    if (samples.size() < 100 || total <= 0.0)
        return result; // too little overlap to say anything: leave every lens as it is

    bool active[kUnknowns] = {};
    for (int n = 0; n < 12; ++n)
        active[kLogGain + n] = options.gains;
    for (int n = 0; n < 15; ++n)
        active[kShape + n] = fallOffFree(options);
    // Priors, relative to the data's weight: gains and the common shape are
    // free; each lens's deviation from the shape is held in more firmly, since
    // overlaps see each lens only near its rim.
    double prior[kUnknowns];
    for (int n = 0; n < kUnknowns; ++n)
        prior[n] = (n >= kDeviation ? 2e-2 : 1e-4) * total;
    const double gauge = total;

    result.medianBefore = medianResidual(samples, model);
    // Plain least squares first, then ever tighter robust weights: blocks
    // with parallax, moving things or misalignment drop out.
    const double sigmas[] = {0.0, 0.2, 0.1, 0.06, 0.04, 0.04, 0.04, 0.04};
    for (double sigma : sigmas) {
        Vignetting v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = model.vignetting(k);
        cv::Matx<double, kUnknowns, kUnknowns> A = cv::Matx<double, kUnknowns, kUnknowns>::zeros();
        cv::Matx<double, kUnknowns, 1> g = cv::Matx<double, kUnknowns, 1>::zeros();
        for (const PairSample& s : samples) {
            double r[3];
            residuals(s, model, v, r);
            const double w = s.weight * cauchyWeight(r, sigma);
            // d log V / d k_m at the sample, for both lenses.
            double ti[3], tj[3];
            const double vi = std::max(1e-3, v[s.i].at(s.rho2i)), vj = std::max(1e-3, v[s.j].at(s.rho2j));
            double pi = s.rho2i, pj = s.rho2j;
            for (int m = 0; m < 3; ++m) {
                ti[m] = pi / vi;
                tj[m] = pj / vj;
                pi *= s.rho2i;
                pj *= s.rho2j;
            }
            for (int c = 0; c < 3; ++c) {
                // Sparse Jacobian row: index and value.
                int idx[14];
                double val[14];
                int n = 0;
                idx[n] = kLogGain + 3 * s.i + c, val[n++] = 1.0;
                idx[n] = kLogGain + 3 * s.j + c, val[n++] = -1.0;
                for (int m = 0; m < 3; ++m) {
                    idx[n] = kShape + m, val[n++] = ti[m] - tj[m];
                    idx[n] = kDeviation + 3 * s.i + m, val[n++] = ti[m];
                    idx[n] = kDeviation + 3 * s.j + m, val[n++] = -tj[m];
                }
                for (int p = 0; p < n; ++p) {
                    if (!active[idx[p]])
                        continue;
                    g(idx[p]) += w * val[p] * r[c];
                    for (int q = 0; q < n; ++q)
                        if (active[idx[q]])
                            A(idx[p], idx[q]) += w * val[p] * val[q];
                }
            }
        }
        for (int n = 0; n < kUnknowns; ++n) {
            if (!active[n]) {
                A(n, n) = 1.0;
                g(n) = 0.0;
                continue;
            }
            A(n, n) += prior[n];
            g(n) -= prior[n] * model.x[n];
        }
        if (options.gains) {
            // The panorama keeps its level: the log gains of each channel sum to 0.
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int k = 0; k < 4; ++k)
                    sum += model.x[kLogGain + 3 * k + c];
                for (int p = 0; p < 4; ++p) {
                    g(kLogGain + 3 * p + c) -= gauge * sum;
                    for (int q = 0; q < 4; ++q)
                        A(kLogGain + 3 * p + c, kLogGain + 3 * q + c) += gauge;
                }
            }
        }
        cv::Matx<double, kUnknowns, 1> step;
        if (!cv::solve(A, g, step, cv::DECOMP_CHOLESKY) && !cv::solve(A, g, step, cv::DECOMP_SVD))
            break;
        // A step that would make a fall-off implausible is shortened.
        Model next = model;
        for (int halvings = 0; halvings < 8; ++halvings) {
            for (int n = 0; n < kUnknowns; ++n)
                next.x[n] = model.x[n] + step(n);
            bool ok = true;
            for (int k = 0; k < 4 && ok; ++k)
                ok = next.vignetting(k).plausible();
            if (ok)
                break;
            step *= 0.5;
            next = model;
        }
        model = next;
    }
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c)
            result.lens[k].gain[c] = std::exp(model.logGain(k, c));
        result.lens[k].vignetting = model.vignetting(k);
    }
    result.medianAfter = medianResidual(samples, model);
    return result;
}

namespace {

// One row of four-byte pixels: each colour byte times the factor between
// the blocks either side of its column, p + (q - p) t, plus 0.5, at most
// 255, truncated; the fourth byte stays.
void scaleRow(unsigned char* px, const cv::Vec3f* blocks, const int* left, const float* frac, int n)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128 half = _mm_set1_ps(0.5f), top = _mm_set1_ps(255.0f);
    int block = -1;
    __m128 p = _mm_setzero_ps(), d = _mm_setzero_ps();
    for (int x = 0; x < n; ++x) {
        if (left[x] != block) {
            block = left[x];
            const cv::Vec3f& a = blocks[block];
            const cv::Vec3f& b = blocks[block + 1];
            p = _mm_setr_ps(a[0], a[1], a[2], 1.0f);
            d = _mm_setr_ps(b[0] - a[0], b[1] - a[1], b[2] - a[2], 0.0f);
        }
        const __m128 f = _mm_add_ps(p, _mm_mul_ps(d, _mm_set1_ps(frac[x])));
        int bytes;
        std::memcpy(&bytes, px + 4 * x, 4);
        const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
        const __m128 value = _mm_min_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(ints), f), half), top);
        const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(value), zero);
        bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, zero));
        std::memcpy(px + 4 * x, &bytes, 4);
    }
#else
    for (int x = 0; x < n; ++x) {
        const cv::Vec3f& a = blocks[left[x]];
        const cv::Vec3f& b = blocks[left[x] + 1];
        for (int c = 0; c < 3; ++c) {
            const float f = a[c] + (b[c] - a[c]) * frac[x];
            px[4 * x + c] = static_cast<unsigned char>(std::min(float(px[4 * x + c]) * f + 0.5f, 255.0f));
        }
    }
#endif
}

} // namespace

void applyExposure(unsigned char* expanded, const cv::Mat& radial, const LensExposure& exposure)
{
    CV_Assert(radial.rows == kExposureGridHeight && radial.cols == kExposureGridWidth && radial.type() == CV_32F);
    // The factor 1 / (gain V) on the block grid; blocks without a position
    // take the rim's value (they lie far outside what the lens sees).
    cv::Mat factor(kExposureGridHeight, kExposureGridWidth, CV_32FC3);
    for (int b = 0; b < kExposureGridHeight; ++b) {
        const float* rho = radial.ptr<float>(b);
        cv::Vec3f* out = factor.ptr<cv::Vec3f>(b);
        for (int a = 0; a < kExposureGridWidth; ++a) {
            const double r2 = std::isfinite(rho[a]) ? std::min(std::max(double(rho[a]), 0.0), 1.2) : 1.0;
            const double v = std::max(0.05, exposure.vignetting.at(r2));
            for (int c = 0; c < 3; ++c)
                out[a][c] = float(1.0 / (exposure.gain[c] * v));
        }
    }
    // Block centres sit at 8a + 3.5: column x lies between blocks
    // floor((x - 3.5) / 8) and the next, clamped at both ends.
    std::vector<int> left(kPanoWidth);
    std::vector<float> frac(kPanoWidth);
    for (int x = 0; x < kPanoWidth; ++x) {
        const float g = std::min(std::max((x + 0.5f) / kExposureBlock - 0.5f, 0.0f), float(kExposureGridWidth - 1));
        left[x] = std::min(int(g), kExposureGridWidth - 2);
        frac[x] = g - float(left[x]);
    }
    cv::parallel_for_(cv::Range(0, kPanoHeight), [&](const cv::Range& rows) {
        std::vector<cv::Vec3f> blockRow(kExposureGridWidth);
        for (int y = rows.start; y < rows.end; ++y) {
            const float gy = std::min(std::max((y + 0.5f) / kExposureBlock - 0.5f, 0.0f), float(kExposureGridHeight - 1));
            const int b0 = std::min(int(gy), kExposureGridHeight - 2);
            const float fy = gy - float(b0);
            const cv::Vec3f* f0 = factor.ptr<cv::Vec3f>(b0);
            const cv::Vec3f* f1 = factor.ptr<cv::Vec3f>(b0 + 1);
            for (int a = 0; a < kExposureGridWidth; ++a)
                blockRow[size_t(a)] = f0[a] + (f1[a] - f0[a]) * fy;
            scaleRow(expanded + size_t(y) * kPanoWidth * 4, blockRow.data(), left.data(), frac.data(), kPanoWidth);
        }
    });
}

} // namespace qp
