#pragma once

// PSNR for the tests, header-only so that programs with their own main()
// (core_api_check) use the same one as the test support library.

#include <QImage>
#include <QRect>
#include <cmath>
#include <cstddef>
#include <limits>

namespace qptest {

// dB of a squared-error sum over `count` samples (255 peak); infinity when
// the sum is 0.
inline double psnrOfSum(double sum, double count)
{
    if (sum == 0.0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sum / count));
}

// PSNR of two same-sized 8-bit buffers, every byte counted.
inline double psnr(const unsigned char* a, const unsigned char* b, size_t bytes)
{
    double sum = 0.0;
    for (size_t i = 0; i < bytes; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return psnrOfSum(sum, double(bytes));
}

// How the rows of a picture count.
enum class RowWeight {
    Equal,
    // Each row with the area it covers on the sphere (cosine of its
    // latitude), so that the stretched polar rows of an equirectangular
    // picture do not dominate.
    Latitude,
};

// PSNR of the red, green and blue channels of two pictures of one size,
// over `area` (the whole picture when empty).
inline double colourPsnr(const QImage& first, const QImage& second, RowWeight rows, QRect area = QRect())
{
    const QImage a = first.convertToFormat(QImage::Format_RGB32);
    const QImage b = second.convertToFormat(QImage::Format_RGB32);
    if (area.isEmpty())
        area = a.rect();
    const int h = a.height();
    double sum = 0.0, weights = 0.0;
    for (int r = area.top(); r <= area.bottom(); ++r) {
        const double w = rows == RowWeight::Latitude ? std::cos((r + 0.5 - h / 2.0) * M_PI / h) : 1.0;
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(r));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(r));
        double rowSum = 0.0;
        for (int c = area.left(); c <= area.right(); ++c) {
            const double dr = qRed(pa[c]) - qRed(pb[c]);
            const double dg = qGreen(pa[c]) - qGreen(pb[c]);
            const double db = qBlue(pa[c]) - qBlue(pb[c]);
            rowSum += dr * dr + dg * dg + db * db;
        }
        sum += w * rowSum;
        weights += w * 3.0 * area.width();
    }
    return psnrOfSum(sum, weights);
}

// Latitude-weighted colour PSNR of two equirectangular pictures.
inline double wsPsnr(const QImage& a, const QImage& b, QRect area = QRect())
{
    return colourPsnr(a, b, RowWeight::Latitude, area);
}

} // namespace qptest
