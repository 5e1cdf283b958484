// The sharp stitch's JPEG: full-resolution colour, decodable by Qt, and close
// to the pixels it was given; thin coloured lines survive that 4:2:0 smears.
#include "common/Psnr.h"
#include "finish/JpegEncoder.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Sampling factors (h, v) of each component from the first SOF segment.
std::vector<std::pair<int, int>> samplingFactors(const QByteArray& jpeg)
{
    const auto* b = reinterpret_cast<const unsigned char*>(jpeg.constData());
    for (int i = 2; i + 9 < jpeg.size();) {
        if (b[i] != 0xFF) {
            ++i;
            continue;
        }
        const int marker = b[i + 1];
        const int length = (b[i + 2] << 8) | b[i + 3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            std::vector<std::pair<int, int>> out;
            for (int k = 0; k < b[i + 9]; ++k)
                out.emplace_back(b[i + 11 + 3 * k] >> 4, b[i + 11 + 3 * k] & 15);
            return out;
        }
        i += 2 + length;
    }
    return {};
}

TEST(JpegFullChroma, KeepsColourAtFullResolution)
{
    // One-pixel red and blue lines on grey: colour detail at the finest scale.
    const int w = 96, h = 64;
    std::vector<unsigned char> bgra(size_t(w) * h * 4, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &bgra[(size_t(y) * w + x) * 4];
            if (x % 4 == 1)
                p[0] = 40, p[1] = 40, p[2] = 220;
            if (y % 6 == 3)
                p[0] = 220, p[1] = 60, p[2] = 40;
            p[3] = 255;
        }
    QByteArray full;
    QString why;
    ASSERT_TRUE(qp::encodeJpegFullChroma(bgra.data(), w, h, w * 4, 95, &full, &why)) << qPrintable(why);
    const auto factors = samplingFactors(full);
    ASSERT_EQ(factors.size(), 3u);
    for (const auto& f : factors)
        EXPECT_EQ(f, std::make_pair(1, 1));

    const QImage decoded = QImage::fromData(full, "JPEG");
    ASSERT_EQ(decoded.size(), QSize(w, h));
    const QImage source(bgra.data(), w, h, w * 4, QImage::Format_RGB32);
    const double fullPsnr = qptest::colourPsnr(source, decoded, qptest::RowWeight::Equal);
    // Qt's own writer at the same quality subsamples the colour.
    QByteArray usual;
    {
        QBuffer buffer(&usual);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(source.save(&buffer, "JPEG", 95));
    }
    const double usualPsnr = qptest::colourPsnr(source, QImage::fromData(usual, "JPEG"), qptest::RowWeight::Equal);
    RecordProperty("full_chroma_psnr", std::to_string(fullPsnr));
    RecordProperty("qt_psnr", std::to_string(usualPsnr));
    // Measured: 36.8 dB against 15.5 dB for Qt's writer.
    EXPECT_GT(fullPsnr, 34.0);
    EXPECT_GT(fullPsnr, usualPsnr + 10.0);
}

TEST(JpegFullChroma, RefusesMissingPixels)
{
    QByteArray out;
    QString why;
    EXPECT_FALSE(qp::encodeJpegFullChroma(nullptr, 10, 10, 40, 95, &out, &why));
    EXPECT_FALSE(why.isEmpty());
    std::vector<unsigned char> pixels(40);
    EXPECT_FALSE(qp::encodeJpegFullChroma(pixels.data(), 10, 1, 20, 95, &out, &why));
}

} // namespace

namespace {

// A photo-like picture: smooth gradients, hard edges and noise, odd sizes so
// the last MCU row and column are partial.
std::vector<unsigned char> busyPicture(int w, int h)
{
    std::vector<unsigned char> bgra(size_t(w) * h * 4);
    unsigned state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            unsigned char* p = &bgra[(size_t(y) * w + x) * 4];
            p[0] = static_cast<unsigned char>((x * 255) / w);
            p[1] = static_cast<unsigned char>(((x / 7 + y / 5) % 2) ? 210 : 30);
            p[2] = static_cast<unsigned char>((y * 255) / h + int(state >> 28));
            p[3] = 255;
        }
    return bgra;
}

QByteArray qtJpeg(const std::vector<unsigned char>& bgra, int w, int h, int quality)
{
    QImage image(bgra.data(), w, h, w * 4, QImage::Format_ARGB32);
    // Our programs' density: Qt's default of 100 dpi where no screen is known.
    image.setDotsPerMeterX(3937);
    image.setDotsPerMeterY(3937);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "JPEG", quality) ? bytes : QByteArray();
}

} // namespace

// The classic panorama's bytes came from Qt's JPEG writer; our own encoder
// must give the same file for every quality a stitch uses.
TEST(JpegClassic, SameBytesAsQtsWriter)
{
    const int w = 203, h = 117;
    const std::vector<unsigned char> bgra = busyPicture(w, h);
    for (int quality : {-1, 1, 50, 75, 95, 100}) {
        SCOPED_TRACE(quality);
        QByteArray ours;
        QString why;
        ASSERT_TRUE(qp::encodeJpeg(bgra.data(), w, h, w * 4, quality, qp::JpegLayout::Classic, &ours, &why))
            << why.toStdString();
        EXPECT_TRUE(ours == qtJpeg(bgra, w, h, quality));
    }
}
