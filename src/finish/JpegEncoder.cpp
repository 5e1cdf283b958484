/*
 * Turns pixel buffers into encoded JPEG, PNG or TIFF bytes in memory with libjpeg, libpng and
 * libtiff, without touching a file. Each encoder first rejects a missing buffer, bad sizes or a
 * short row stride through noPicture, then drives its library row by row. libjpeg and libpng
 * errors go to callbacks that store the library's message and longjmp back to a setjmp in the
 * encoder, which destroys the library state, clears `encoded` and reports the message. libtiff's
 * handler only keeps the first message, and encodeTiff follows return codes instead. PNG and TIFF
 * output collects in a MemoryFile: libpng appends to it, and libtiff writes at a cursor it can
 * move.
 */
#include "finish/JpegEncoder.h"

#include <QCoreApplication>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    // Gives Words a tr() whose translation context is JpegEncoder, so the messages below are
    // looked up under that name.
    Q_DECLARE_TR_FUNCTIONS(JpegEncoder)
};

// Always returns false, so an encoder can reject its input and return in one statement; `why` may
// be null.
bool noPicture(QString* why)
{
    if (why)
        *why = Words::tr("no picture to encode");
    return false;
}

// ---- JPEG ------------------------------------------------------------------
// libjpeg reports errors by calling error_exit, which must not return.
struct ErrorManager {
    // Must stay the first member: onError turns libjpeg's jpeg_error_mgr pointer back into the
    // whole ErrorManager by a cast, which works only because both start at the same address.
    jpeg_error_mgr base;
    // Set by the setjmp in encodeJpeg before any libjpeg call that can fail.
    std::jmp_buf jump;
    // Filled by format_message before the jump, so the text outlives the compression state that is
    // destroyed afterwards.
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info)
{
    // info->err is &errors.base, as encodeJpeg sets it, hence the cast to the enclosing struct.
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    // Jumps into encodeJpeg's setjmp branch; libjpeg requires error_exit never to return, and this
    // is how the encoder unwinds.
    std::longjmp(errors->jump, 1);
}

// ---- memory output for libpng and libtiff ----------------------------------
struct MemoryFile {
    // The encoded bytes, copied into a QByteArray for the caller once the library is done.
    std::vector<unsigned char> bytes;
    // Read and write position for libtiff, which can seek back and overwrite; libpng only appends
    // and leaves it at 0.
    std::size_t at = 0;
    // First error text from the library; empty means none was reported, which the encoders word as
    // out of memory.
    std::string message;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    MemoryFile* file = static_cast<MemoryFile*>(png_get_io_ptr(png));
    // libpng writes strictly forwards, so appending is enough.
    file->bytes.insert(file->bytes.end(), data, data + length);
}

// Nothing is buffered outside the vector, so there is nothing to flush.
void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp message)
{
    // Records the text before png_longjmp unwinds to the setjmp in encodePng; the error pointer is
    // the MemoryFile given to png_create_write_struct.
    static_cast<MemoryFile*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; only an error stops the encoding.
void pngWarning(png_structp, png_const_charp) {}

tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t length)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    // Bytes left after the cursor, or none when a seek has put it past the end. Example: 100
    // bytes, cursor at 90, a request for 20 gives 10.
    const std::size_t left = file->at < file->bytes.size() ? file->bytes.size() - file->at : 0;
    // A negative length reads nothing.
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(std::max<tmsize_t>(length, 0)));
    std::memcpy(data, file->bytes.data() + file->at, n);
    file->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t length)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    if (length <= 0)
        return 0;
    // Writes at the cursor, overwriting what is there; past the end the vector grows, zero-filled.
    // Example: 100 bytes, cursor 96, 8 bytes gives size 104 and cursor 104.
    const std::size_t end = file->at + static_cast<std::size_t>(length);
    if (end > file->bytes.size())
        file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->at, data, static_cast<std::size_t>(length));
    file->at = end;
    return length;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    // SEEK_CUR counts from the cursor, SEEK_END from the current size, anything else from 0.
    const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    // A position past the end is allowed; the next write fills the gap with zeros.
    file->at = static_cast<std::size_t>(base + offset);
    return file->at;
}

// The bytes stay in the MemoryFile for encodeTiff to copy after TIFFClose.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Returning 0 declines memory mapping, so libtiff goes through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    MemoryFile* file = static_cast<MemoryFile*>(user);
    // Only the first error is kept; later errors leave it unchanged.
    if (file->message.empty()) {
        char text[512];
        // Longer texts are cut to fit the 512-byte buffer.
        std::vsnprintf(text, sizeof text, format, args);
        // Prefixed with the module name when libtiff gives a non-empty one, as "module: text".
        file->message = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

// Warnings are ignored.
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One row of B, G, R(, A) as R, G, B.
template <typename T>
void toRgb(const T* in, int width, int channels, T* out)
{
    // `channels` is the input stride (3 or 4), so a fourth alpha sample is skipped; the output is
    // always packed R, G, B.
    for (int x = 0; x < width; ++x, in += channels, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

} // namespace

// Rows start bytesPerLine apart, so they may carry padding; each pixel is 4 bytes, B, G, R and an
// ignored fourth.
bool encodeJpeg(const unsigned char* pixels, int width, int height, int bytesPerLine, int quality, JpegLayout layout,
                QByteArray* encoded, QString* why)
{
    if (!pixels || width < 1 || height < 1 || bytesPerLine < 4 * width || !encoded)
        return noPicture(why);
    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Nothing with a destructor lives between setjmp and a possible longjmp.
    if (setjmp(errors.jump)) {
        // Reached through onError's longjmp: the compression state is destroyed and the buffer
        // jpeg_mem_dest may have allocated is freed here, since nothing else releases them.
        jpeg_destroy_compress(&info);
        std::free(buffer);
        encoded->clear();
        if (why)
            *why = Words::tr("JPEG encoder: %1").arg(QString::fromLocal8Bit(errors.message));
        return false;
    }
    jpeg_create_compress(&info);
    // libjpeg allocates and grows `buffer` itself and sets `size` when compression finishes; it
    // must be released with free().
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    // libjpeg-turbo's BGRX input: the fourth byte of each pixel is skipped.
    info.in_color_space = JCS_EXT_BGRX;
    // Must follow in_color_space, which jpeg_set_defaults reads to choose the file's colour space
    // and components.
    jpeg_set_defaults(&info);
    if (layout == JpegLayout::Classic) {
        info.density_unit = 1; // dots per inch
        info.X_density = 100;
        info.Y_density = 100;
        // Classic turns -1, or any negative, into 75 and caps at 100: 120 gives 100.
        quality = quality < 0 ? 75 : std::min(quality, 100);
    }
    // TRUE keeps quantisation values within baseline's 8 bits.
    jpeg_set_quality(&info, quality, TRUE);
    if (layout == JpegLayout::FullChroma) {
        // 1 x 1 sampling for every component is 4:4:4; this must come after jpeg_set_defaults,
        // which sets luma to 2 x 2.
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // JSAMPROW is non-const in libjpeg's interface, hence the cast.
        JSAMPROW row = const_cast<unsigned char*>(pixels) + static_cast<size_t>(info.next_scanline) * bytesPerLine;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    *encoded = QByteArray(reinterpret_cast<const char*>(buffer), static_cast<int>(size));
    // The QByteArray holds its own copy, so the libjpeg buffer can be freed.
    std::free(buffer);
    return true;
}

bool encodeJpegFullChroma(const unsigned char* pixels, int width, int height, int bytesPerLine, int quality,
                          QByteArray* encoded, QString* why)
{
    return encodeJpeg(pixels, width, height, bytesPerLine, quality, JpegLayout::FullChroma, encoded, why);
}

bool encodePng(const unsigned char* pixels, int width, int height, int bytesPerLine, QByteArray* encoded,
               QString* why)
{
    if (!pixels || width < 1 || height < 1 || bytesPerLine < 4 * width || !encoded)
        return noPicture(why);
    MemoryFile file;
    // `file` is the error pointer for pngError here and, below, the io pointer for pngWrite.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &file, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Nothing with a destructor is created between setjmp and a possible longjmp.
    if (!info || setjmp(png_jmpbuf(png))) {
        // Covers both a failed create (png or info null) and a longjmp from pngError; an empty
        // message means creation failed and is reported as out of memory.
        png_destroy_write_struct(&png, info ? &info : nullptr);
        encoded->clear();
        if (why)
            *why = Words::tr("PNG encoder: %1").arg(QString::fromStdString(file.message.empty() ? "out of memory" : file.message));
        return false;
    }
    png_set_write_fn(png, &file, pngWrite, pngFlush);
    // zlib's fastest level: a quarter of the raw size for a panorama, in a
    // fraction of the default level's time.
    png_set_compression_level(png, 1);
    // 8 bits per channel and four channels, so each row is 4 x width bytes taken straight from
    // `pixels`.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The input is B, G, R, A; libpng swaps it to the file's R, G, B, A as it writes each row,
    // alpha kept as given.
    png_set_bgr(png);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<size_t>(y) * bytesPerLine);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    *encoded = QByteArray(reinterpret_cast<const char*>(file.bytes.data()), static_cast<int>(file.bytes.size()));
    return true;
}

bool encodeTiff(const unsigned char* pixels, int width, int height, int bytesPerLine, int channels, int sampleDepth,
                int fileDepth, QByteArray* encoded, QString* why)
{
    // A fileDepth below sampleDepth is rejected, so 16-bit samples are never narrowed; the stride
    // check uses the sample size: 4 channels at 16 bits need 8 bytes a pixel.
    if (!pixels || width < 1 || height < 1 || (channels != 3 && channels != 4)
        || (sampleDepth != 8 && sampleDepth != 16) || (fileDepth != 8 && fileDepth != 16) || fileDepth < sampleDepth
        || bytesPerLine < width * channels * (sampleDepth / 8) || !encoded)
        return noPicture(why);
    MemoryFile file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return noPicture(why);
    // Per-open handlers receive &file, so errors land in this call's MemoryFile.
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, &file);
    TIFF* tiff = TIFFClientOpenExt("panorama", "w", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    bool ok = tiff != nullptr;
    if (ok) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        // Always three samples: a fourth input channel is dropped by the row conversion below.
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, fileDepth);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // LZW rather than deflate: readers that take only the TIFF baseline
        // and its common extensions take it.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
        // The resolution a TIFF reader requires, the same 72 dpi as a JPEG's EXIF.
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // One packed RGB output row of width x 3 samples at fileDepth / 8 bytes each; `wide` views
        // the same row as 16-bit samples.
        std::vector<unsigned char> row(static_cast<size_t>(width) * 3 * (fileDepth / 8));
        uint16_t* wide = reinterpret_cast<uint16_t*>(row.data());
        for (int y = 0; ok && y < height; ++y) {
            const unsigned char* in = pixels + static_cast<size_t>(y) * bytesPerLine;
            // Three cases: 16 bits in and out, 8 bits in and out, or 8 bits widened to 16.
            if (sampleDepth == 16) {
                toRgb(reinterpret_cast<const uint16_t*>(in), width, channels, wide);
            } else if (fileDepth == 8) {
                toRgb(in, width, channels, row.data());
            } else {
                for (int x = 0; x < width; ++x, in += channels, wide += 3) {
                    // Multiplying by 257 maps 0-255 onto 0-65535 exactly: 255 becomes 65535, 128
                    // becomes 32896.
                    wide[0] = static_cast<uint16_t>(in[2] * 257);
                    wide[1] = static_cast<uint16_t>(in[1] * 257);
                    wide[2] = static_cast<uint16_t>(in[0] * 257);
                }
                // The widening loop advanced `wide`, so it is reset for the next row; toRgb takes
                // it by value and leaves it unchanged.
                wide = reinterpret_cast<uint16_t*>(row.data());
            }
            // TIFFWriteScanline returns 1 on success; the loop stops at the first failure.
            ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
        }
        // The directory is written only when every row succeeded; TIFFClose runs either way.
        ok = ok && TIFFWriteDirectory(tiff) == 1;
        TIFFClose(tiff);
    }
    // Also reached when TIFFClientOpenExt failed, with no rows written.
    if (!ok) {
        encoded->clear();
        if (why)
            *why = Words::tr("TIFF encoder: %1").arg(QString::fromStdString(file.message.empty() ? "out of memory" : file.message));
        return false;
    }
    *encoded = QByteArray(reinterpret_cast<const char*>(file.bytes.data()), static_cast<int>(file.bytes.size()));
    return true;
}

} // namespace qp
