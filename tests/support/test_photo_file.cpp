// The photo decoder: JPEG as Qt's reader decodes it, PNG and TIFF of 8 and
// 16 bits (rounded to 8), grey or colour, and refusals of what is damaged.
#include "finish/JpegEncoder.h"
#include "support/PhotoFile.h"
#include "support/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

namespace {

// Both sizes are odd primes, so no row is a multiple of 2, 4 or 8 pixels and stride mistakes show
// up as wrong pixels.
constexpr int kW = 61, kH = 37;

// 16-bit reference values spread over the whole range, so rounding to 8 bits
// is tested away from multiples of 257.
uint16_t value16(int x, int y, int c) { return static_cast<uint16_t>((x * 1031 + y * 1777 + c * 9001) % 65536); }
// Nearest 8-bit value of a 16-bit sample, since 65535 / 257 = 255; for example 400 gives (400 +
// 128) / 257 = 2, while plain division would give 1.
unsigned char rounded(uint16_t v) { return static_cast<unsigned char>((v + 128) / 257); }

// Encodes with Qt's writer into memory; quality -1 is Qt's default, and a failed save returns an
// empty array, which the tests reject.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, format, quality) ? bytes : QByteArray();
}

// Decodes from memory with the label photo and the limit qp::kMaxPhotoPixels; in these tests an
// empty Mat means a refusal, with why set.
cv::Mat decode(const QByteArray& bytes, QString* why)
{
    return qp::readPhoto(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()),
                         QStringLiteral("photo"), why, qp::kMaxPhotoPixels);
}

// The expected B, G, R of pixel (x, y) for each kind of file below.
struct Case {
    const char* name;
    QByteArray bytes;
    // Expected pixel in the B, G, R, A order OpenCV stores, alpha always 255.
    std::function<cv::Vec4b(int, int)> expected;
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    // Three Qt images feed the PNG cases; the two BGRA buffers feed the TIFF encoder, all filled
    // with the same pattern.
    QImage rgb8(kW, kH, QImage::Format_RGB32), grey8(kW, kH, QImage::Format_Grayscale8);
    QImage rgb16(kW, kH, QImage::Format_RGBX64);
    std::vector<unsigned char> bgra8(size_t(kW) * kH * 4);
    std::vector<uint16_t> bgra16(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Red rises along x, green along y and blue along the diagonal, each masked into
            // 0..255.
            const int r = (x * 4) & 255, g = (y * 7) & 255, b = (x + y) & 255;
            rgb8.setPixel(x, y, qRgb(r, g, b));
            // The grey image takes the red value of the same pixel.
            grey8.scanLine(y)[x] = static_cast<uchar>(r);
            rgb16.setPixelColor(x, y, QColor::fromRgba64(value16(x, y, 0), value16(x, y, 1), value16(x, y, 2)));
            unsigned char* p = &bgra8[(size_t(y) * kW + x) * 4];
            // BGRA byte order with opaque alpha, four bytes per pixel, so a row is kW * 4 bytes.
            p[0] = uchar(b), p[1] = uchar(g), p[2] = uchar(r), p[3] = 255;
            uint16_t* q = &bgra16[(size_t(y) * kW + x) * 4];
            // The same 16-bit values as rgb16, stored in B, G, R order.
            q[0] = value16(x, y, 2), q[1] = value16(x, y, 1), q[2] = value16(x, y, 0), q[3] = 65535;
        }
    // 8-bit sources must decode to exactly the values written.
    auto exact8 = [](int x, int y) { return cv::Vec4b(uchar((x + y) & 255), uchar((y * 7) & 255), uchar((x * 4) & 255), 255); };
    auto grey = [](int x, int) { const uchar v = uchar((x * 4) & 255); return cv::Vec4b(v, v, v, 255); };
    // 16-bit sources must decode to the rounded value of each channel.
    auto from16 = [](int x, int y) {
        return cv::Vec4b(rounded(value16(x, y, 2)), rounded(value16(x, y, 1)), rounded(value16(x, y, 0)), 255);
    };
    QByteArray tiff8, tiff16;
    QString why;
    // The results are not checked here; the test asserts instead that each case's bytes are
    // non-empty.
    qp::encodeTiff(bgra8.data(), kW, kH, kW * 4, 4, 8, 8, &tiff8, &why);
    qp::encodeTiff(reinterpret_cast<const unsigned char*>(bgra16.data()), kW, kH, kW * 8, 4, 16, 16, &tiff16, &why);
    out.push_back({"png 8 colour", encoded(rgb8, "PNG"), exact8});
    out.push_back({"png 8 grey", encoded(grey8, "PNG"), grey});
    out.push_back({"png 16 colour", encoded(rgb16, "PNG"), from16});
    out.push_back({"tiff 8 colour", tiff8, exact8});
    out.push_back({"tiff 16 colour", tiff16, from16});
    return out;
}

} // namespace

TEST(PhotoDecoder, PngAndTiffOf8And16Bits)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        QString why;
        const cv::Mat photo = decode(c.bytes, &why);
        // Every source, grey and 16-bit included, must come out as 8-bit with four channels.
        ASSERT_EQ(photo.type(), CV_8UC4) << why.toStdString();
        ASSERT_EQ(photo.size(), cv::Size(kW, kH));
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                wrong += photo.at<cv::Vec4b>(y, x) != c.expected(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

// Stitches made before the decoder was our own used Qt's pixels: the same,
// colour and grey, 4:2:0 and 4:4:4.
TEST(PhotoDecoder, JpegPixelsAreQtsPixels)
{
    QImage colour(203, 117, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, qRgb((x * 5) & 255, ((x / 9 + y / 6) % 2) ? 220 : 20, (y * 3 + x) & 255));
    // Qt writes colour at quality 95 and 30 plus a grey file; the fourth, from
    // encodeJpegFullChroma, keeps chroma at full resolution.
    std::vector<QByteArray> files = {encoded(colour, "JPEG", 95), encoded(colour, "JPEG", 30),
                                     encoded(colour.convertToFormat(QImage::Format_Grayscale8), "JPEG", 90)};
    QByteArray full;
    QString why;
    ASSERT_TRUE(qp::encodeJpegFullChroma(colour.constBits(), colour.width(), colour.height(), colour.bytesPerLine(),
                                         90, &full, &why));
    files.push_back(full);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const cv::Mat ours = decode(files[i], &why);
        ASSERT_FALSE(ours.empty()) << why.toStdString();
        const QImage qt = QImage::fromData(files[i]).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(qt.width(), ours.cols);
        // Wraps Qt's RGB32 rows without copying; on little-endian machines their bytes lie in B,
        // G, R, A order like the decoder's.
        const cv::Mat theirs(qt.height(), qt.width(), CV_8UC4, const_cast<uchar*>(qt.constBits()),
                             size_t(qt.bytesPerLine()));
        // NORM_INF is the largest difference in any channel, so 0.0 means every byte matches.
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
    }
}

TEST(PhotoDecoder, RefusesWhatIsNotAWholePhoto)
{
    QImage colour(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) & 255));
    const QByteArray jpeg = encoded(colour, "JPEG", 90), png = encoded(colour, "PNG");
    QByteArray tiff, huge;
    QString why;
    ASSERT_TRUE(qp::encodeTiff(colour.constBits(), 400, 300, colour.bytesPerLine(), 4, 8, 8, &tiff, &why));
    // One row wider than any photo side: refused from its header.
    const std::vector<unsigned char> row(size_t(40000) * 4, 9);
    ASSERT_TRUE(qp::encodeTiff(row.data(), 40000, 1, 40000 * 4, 4, 8, 8, &huge, &why));
    // reason is a fragment the message must contain, not its whole text.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason;
    } refusals[] = {
        {"empty", QByteArray(), "not a photo"},
        {"text", QByteArray("hello, world"), "not a photo"},
        {"truncated jpeg", jpeg.left(jpeg.size() / 2), "damaged or truncated"},
        {"truncated png", png.left(png.size() - 30), "damaged or truncated"},
        {"truncated tiff", tiff.left(tiff.size() / 2), "photo"},
        {"header only", jpeg.left(200), "photo"},
        {"huge tiff", huge, "megapixels"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        // Cleared first so a message from an earlier case cannot satisfy the check.
        why.clear();
        EXPECT_TRUE(decode(r.bytes, &why).empty());
        EXPECT_TRUE(why.contains(QLatin1String(r.reason))) << why.toStdString();
    }
}

TEST(PhotoDecoder, ReadsFilesByPath)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lens0.tif"));
    std::vector<unsigned char> bgra(size_t(40) * 32 * 4, 77);
    QByteArray tiff;
    QString why;
    // A row of 40 pixels at four bytes each gives the stride of 160.
    ASSERT_TRUE(qp::encodeTiff(bgra.data(), 40, 32, 160, 4, 8, 8, &tiff, &why));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(tiff);
    f.close();
    const cv::Mat photo = qp::readPhoto(path, &why);
    ASSERT_EQ(photo.size(), cv::Size(40, 32)) << why.toStdString();
    // Every byte was 77, so the colour channels read 77 and alpha reads 255.
    EXPECT_EQ(photo.at<cv::Vec4b>(5, 5), cv::Vec4b(77, 77, 77, 255));
    EXPECT_TRUE(qp::readPhoto(dir.filePath(QStringLiteral("missing.tif")), &why).empty());
    EXPECT_FALSE(why.isEmpty());
}
