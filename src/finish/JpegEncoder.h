#pragma once

#include "support/Export.h"

#include <QByteArray>
#include <QString>

namespace qp {

// How a JPEG lays out its colour.
enum class JpegLayout {
    // The classic file: colour at half resolution in both directions (4:2:0)
    // and a JFIF density of 100 dots per inch, byte for byte what Qt's JPEG
    // writer made of the same pixels in our programs (it wrote the screen's
    // density where there was one); a quality of -1 means 75, its default.
    Classic,
    // Every colour channel at full resolution (4:4:4): the usual 4:2:0 halves
    // the colour resolution, which a sharp panorama shows on every coloured
    // edge. No density (aspect 1:1).
    FullChroma,
};

// Encodes 4-byte pixels (blue, green, red, x) as a baseline JPEG of quality
// 1-100 with standard Huffman tables. False, with the reason in `why`, when
// libjpeg fails.
QUADPANO_EXPORT bool encodeJpeg(const unsigned char* pixels, int width, int height, int bytesPerLine, int quality,
                                JpegLayout layout, QByteArray* encoded, QString* why);

// encodeJpeg with JpegLayout::FullChroma.
QUADPANO_EXPORT bool encodeJpegFullChroma(const unsigned char* pixels, int width, int height, int bytesPerLine,
                                          int quality, QByteArray* encoded, QString* why);

// Encodes 4-byte pixels (blue, green, red, alpha) as an 8-bit RGBA PNG.
QUADPANO_EXPORT bool encodePng(const unsigned char* pixels, int width, int height, int bytesPerLine,
                               QByteArray* encoded, QString* why);

// Encodes B, G, R(, A) samples of `sampleDepth` bits (8 or 16; 3 or 4
// channels, alpha dropped) as an RGB TIFF of `fileDepth` bits per channel (8,
// or 16: 8-bit samples widened as v x 257), LZW-compressed with the
// horizontal predictor (lossless), 72 dots per inch.
QUADPANO_EXPORT bool encodeTiff(const unsigned char* pixels, int width, int height, int bytesPerLine, int channels,
                                int sampleDepth, int fileDepth, QByteArray* encoded, QString* why);

} // namespace qp
