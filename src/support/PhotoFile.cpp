/*
 * Decodes a JPEG, PNG or TIFF photo held in memory into an 8-bit four-channel cv::Mat laid out as
 * B, G, R, 255, choosing the decoder from the leading signature bytes. Each decoder fills an
 * Outcome whose status is NoHeader until the header's size is read. It then becomes TooLarge, or
 * Failed before pixels are read, and finally Ok or Damaged. Codec errors jump back through setjmp
 * and leave their text in detail. readPhoto(path) reads the whole file under a byte cap and passes
 * it to the in-memory readPhoto, which turns the Outcome into a translated reason in why.
 * photoSizeProblem separately checks a photo's size against the calibration size.
 */
#include "support/PhotoFile.h"

#include "support/SafeFile.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    // Translations are looked up under the ImageLoader context.
    Q_DECLARE_TR_FUNCTIONS(ImageLoader)
};

// NoHeader: no size was read; TooLarge: the header's size exceeds the limits; Failed: decoding
// stopped; Damaged: the data ended early or was corrupt.
enum class Decoded { Ok, NoHeader, TooLarge, Failed, Damaged };

// What a decoder found: its status, the header's size and the codec's own
// words on a failure.
struct Outcome {
    // A decoder that returns before reading a size leaves NoHeader, which readPhoto reports as
    // "not a photo that can be decoded".
    Decoded status = Decoded::NoHeader;
    int width = 0;
    int height = 0;
    std::string detail;
};

bool tooLarge(long long width, long long height, qint64 maxPixels)
{
    // Computed in long long, so even 2^30 x 2^30 cannot overflow; either side above kMaxPhotoSide,
    // or the pixel count above maxPixels, counts as too large.
    return width > qp::kMaxPhotoSide || height > qp::kMaxPhotoSide || width * height > maxPixels;
}

// ---- JPEG ------------------------------------------------------------------
// libjpeg reports errors by calling error_exit, which must not return; its
// warnings say when data is missing (the rest of the picture is grey).
struct JpegErrors {
    // base must be the first member: libjpeg hands back the jpeg_error_mgr pointer, and the
    // handlers cast it to JpegErrors*.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The first missing-data warning; an empty string means none was seen.
    char missing[JMSG_LENGTH_MAX];
};

void jpegError(j_common_ptr info)
{
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    // Jumps back to decodeJpeg's setjmp and so never returns into libjpeg, as error_exit requires.
    std::longjmp(errors->jump, 1);
}

void jpegMessage(j_common_ptr info, int level)
{
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
    const int code = info->err->msg_code;
    // A negative level marks a warning; only the first premature-end or unexpected-marker warning
    // is kept, and every other message is dropped instead of printed.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !errors->missing[0])
        (*info->err->format_message)(info, errors->missing);
}

// The settings are Qt's JPEG reader's at its default quality (accurate
// integer IDCT, smooth chroma upsampling, Adobe CMYK scaled by K), so the
// pixels are the ones stitches have always been made of. Nothing with a
// destructor lives in this frame between setjmp and a possible longjmp.
void decodeJpeg(const unsigned char* bytes, std::size_t size, qint64 maxPixels, cv::Mat* out,
                std::vector<unsigned char>* cmykRow, Outcome* outcome)
{
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegError;
    errors.base.emit_message = jpegMessage;
    // A nonzero return means jpegError jumped here. An error inside jpeg_read_header leaves the
    // status NoHeader; after that point it is reported as Failed.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        if (outcome->status != Decoded::NoHeader)
            outcome->status = Decoded::Failed;
        outcome->detail = errors.message;
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // The clamp keeps the int conversion positive; tooLarge still sees the unclamped header
    // values.
    outcome->width = static_cast<int>(std::min<JDIMENSION>(info.image_width, 1u << 30));
    outcome->height = static_cast<int>(std::min<JDIMENSION>(info.image_height, 1u << 30));
    if (tooLarge(info.image_width, info.image_height, maxPixels)) {
        jpeg_destroy_decompress(&info);
        outcome->status = Decoded::TooLarge;
        return;
    }
    // From here on, any error is reported as a decoding failure, not a missing header.
    outcome->status = Decoded::Failed;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // CMYK and YCCK are decoded as CMYK into a scratch row; everything else is written by
    // libjpeg-turbo straight into the Mat row as BGRA.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    out->create(outcome->height, outcome->width, CV_8UC4);
    if (cmyk)
        cmykRow->resize(static_cast<std::size_t>(outcome->width) * 4);
    while (info.output_scanline < info.output_height) {
        unsigned char* row = out->ptr<unsigned char>(static_cast<int>(info.output_scanline));
        JSAMPROW target = cmyk ? cmykRow->data() : row;
        jpeg_read_scanlines(&info, &target, 1);
        if (cmyk) {
            const unsigned char* in = cmykRow->data();
            for (int x = 0; x < outcome->width; ++x, in += 4, row += 4) {
                // Each channel is scaled by K. Example: C 200, M 100, Y 50, K 255 gives B 50, G
                // 100, R 200.
                row[0] = static_cast<unsigned char>(in[3] * in[2] / 255);
                row[1] = static_cast<unsigned char>(in[3] * in[1] / 255);
                row[2] = static_cast<unsigned char>(in[3] * in[0] / 255);
                row[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Missing data still yields a picture, but it is reported as Damaged, so readPhoto returns no
    // image.
    if (errors.missing[0]) {
        outcome->status = Decoded::Damaged;
        outcome->detail = errors.missing;
    } else {
        outcome->status = Decoded::Ok;
    }
}

// ---- PNG -------------------------------------------------------------------
struct PngSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    char message[256];
};

void pngRead(png_structp png, png_bytep target, png_size_t length)
{
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // No underflow: at only advances after this check, so it never passes size.
    if (length > source->size - source->at)
        png_error(png, "unexpected end of data");
    std::memcpy(target, source->data + source->at, length);
    source->at += length;
}

void pngError(png_structp png, png_const_charp message)
{
    PngSource* source = static_cast<PngSource*>(png_get_error_ptr(png));
    // The text is cut at 255 characters, and png_longjmp returns to decodePng's setjmp.
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are ignored; only errors stop the decode.
void pngWarning(png_structp, png_const_charp) {}

// Palette and grey expanded to colour, 16 bits rounded to 8, transparency
// dropped (a photo is opaque), as B, G, R, 255.
void decodePng(const unsigned char* bytes, std::size_t size, qint64 maxPixels, cv::Mat* out,
               std::vector<png_bytep>* rows, Outcome* outcome)
{
    PngSource source{bytes, size, 0, {0}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
    if (!png) {
        outcome->detail = "out of memory";
        return;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp is reached only when info was allocated; a jump back frees both structs. The rows
    // vector lives in the caller's frame, so the jump skips no destructor.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        // An error while reading the header stays NoHeader; any later one, including the pixel
        // layout check, is reported as Damaged.
        if (outcome->status != Decoded::NoHeader)
            outcome->status = Decoded::Damaged;
        outcome->detail = source.message;
        return;
    }
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    outcome->width = static_cast<int>(width);
    outcome->height = static_cast<int>(height);
    if (tooLarge(width, height, maxPixels)) {
        png_destroy_read_struct(&png, &info, nullptr);
        outcome->status = Decoded::TooLarge;
        return;
    }
    outcome->status = Decoded::Failed;
    // Together, these transforms turn every colour type and bit depth into 4 bytes per pixel: B,
    // G, R, then a 0xFF filler where alpha was.
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Guards the assumption that each row fills exactly one CV_8UC4 Mat row.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4)
        png_error(png, "unexpected pixel layout");
    out->create(outcome->height, outcome->width, CV_8UC4);
    // Each row pointer aims into the Mat, so libpng writes the pixels in place; interlace handling
    // lets png_read_image do every pass.
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*rows)[y] = out->ptr<png_byte>(static_cast<int>(y));
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    outcome->status = Decoded::Ok;
}

// ---- TIFF ------------------------------------------------------------------
struct TiffSource {
    const unsigned char* data;
    toff_t size;
    toff_t at;
    std::string message;
};

tmsize_t tiffRead(thandle_t handle, void* target, tmsize_t length)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    const toff_t left = source->at < source->size ? source->size - source->at : 0;
    // A negative length reads nothing; at may already be past size after a seek, which leaves zero
    // bytes to copy.
    const toff_t n = std::min<toff_t>(left, static_cast<toff_t>(std::max<tmsize_t>(length, 0)));
    // A seek may have gone past the end: no pointer is formed there.
    if (n == 0)
        return 0;
    std::memcpy(target, source->data + source->at, n);
    source->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffNoWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    // Any whence other than SEEK_CUR or SEEK_END is taken from the start; the result is not
    // clamped, and tiffRead copes with that.
    const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->size : 0;
    source->at = base + offset;
    return source->at;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

// Offers the caller's buffer as a memory map; libtiff may read from it directly, and unmapping
// does nothing because the buffer belongs to readPhoto.
int tiffMap(thandle_t handle, void** base, toff_t* size)
{
    TiffSource* source = static_cast<TiffSource*>(handle);
    *base = const_cast<unsigned char*>(source->data);
    *size = source->size;
    return 1;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    TiffSource* source = static_cast<TiffSource*>(user);
    // Only the first error is kept, formatted into at most 511 characters and prefixed by its
    // module name when one is given.
    if (source->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        source->message = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int tiffWarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Any layout libtiff can give as RGBA (grey, palette, colour, 8 or 16 bits:
// 16 rounded to 8), opaque B, G, R, 255.
void decodeTiff(const unsigned char* bytes, std::size_t size, qint64 maxPixels, cv::Mat* out, Outcome* outcome)
{
    TiffSource source{bytes, static_cast<toff_t>(size), 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        outcome->detail = "out of memory";
        return;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffErrorHandler, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarningHandler, &source);
    // libtiff reads only through these callbacks; the options are needed only during the open and
    // are freed right after it.
    TIFF* tiff = TIFFClientOpenExt("photo", "r", &source, tiffRead, tiffNoWrite, tiffSeek, tiffClose, tiffSize,
                                   tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        outcome->detail = source.message;
        return;
    }
    uint32_t width = 0, height = 0;
    // A missing or zero width or height is reported like any file without a readable header.
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)
        || width == 0 || height == 0) {
        TIFFClose(tiff);
        outcome->detail = source.message.empty() ? "no picture size" : source.message;
        return;
    }
    outcome->width = static_cast<int>(std::min<uint32_t>(width, 1u << 30));
    outcome->height = static_cast<int>(std::min<uint32_t>(height, 1u << 30));
    if (tooLarge(width, height, maxPixels)) {
        TIFFClose(tiff);
        outcome->status = Decoded::TooLarge;
        return;
    }
    outcome->status = Decoded::Failed;
    // TIFFRGBAImageOK writes into problem why the layout cannot be read as RGBA.
    char problem[1024] = {0};
    if (!TIFFRGBAImageOK(tiff, problem)) {
        TIFFClose(tiff);
        outcome->detail = problem;
        return;
    }
    out->create(outcome->height, outcome->width, CV_8UC4);
    // R, G, B, A in memory, top row first.
    const int ok = TIFFReadRGBAImageOriented(tiff, width, height, out->ptr<uint32_t>(), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tiff);
    if (!ok) {
        outcome->status = Decoded::Damaged;
        outcome->detail = source.message.empty() ? "missing data" : source.message;
        return;
    }
    cv::Mat bgra(out->size(), CV_8UC4);
    // Pairs taken as (source, target): channel 0 to 2, 1 to 1, 2 to 0, which swaps R and B; alpha
    // is not copied.
    const int order[] = {0, 2, 1, 1, 2, 0};
    cv::mixChannels(out, 1, &bgra, 1, order, 3);
    // Viewed as one channel with one row per pixel (a 2 x 3 image becomes 6 rows of 4), column 3
    // is every pixel's alpha, set to 255.
    bgra.reshape(1, bgra.rows * bgra.cols).col(3).setTo(255);
    *out = bgra;
    outcome->status = Decoded::Ok;
}

bool startsWith(const unsigned char* bytes, std::size_t size, const char* magic, std::size_t length)
{
    // Checking the size first means a buffer shorter than the signature is never read past its
    // end.
    return size >= length && std::memcmp(bytes, magic, length) == 0;
}

} // namespace

namespace qp {

cv::Mat readPhoto(const QString& path, QString* why)
{
    qint64 bytes = 0;
    const int fd = qp::openRegularFile(path, &bytes, why);
    // This function sets no reason itself on this path.
    if (fd < 0)
        return cv::Mat();
    // Never read through a file no photo could be (a 100 GB sparse file).
    if (bytes > kMaxPhotoFileBytes) {
        ::close(fd);
        *why = Words::tr("%1 is %2 bytes, more than any photo (at most %3 bytes)")
                   .arg(displayPath(path))
                   .arg(bytes)
                   .arg(kMaxPhotoFileBytes);
        return cv::Mat();
    }
    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        *why = Words::tr("not enough memory for %1").arg(displayPath(path));
        return cv::Mat();
    }
    std::size_t got = 0;
    // Retries on EINTR and stops at end of file or on an error; a short read passes a truncated
    // buffer on, which the decoder then reports.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return readPhoto(data.data(), data.size(), path, why, kMaxPhotoPixels);
}

cv::Mat readPhoto(const unsigned char* bytes, std::size_t size, const QString& path, QString* why, qint64 maxPixels)
{
    Outcome outcome;
    cv::Mat image;
    std::vector<unsigned char> cmykRow;
    std::vector<png_bytep> rows;
    // A null buffer is treated as empty, so no signature matches and the result is a "not a photo"
    // reason.
    if (!bytes)
        size = 0;
    // TIFF is accepted with either byte order and in both its classic and its large-file form,
    // giving four signatures.
    if (startsWith(bytes, size, "\xFF\xD8", 2))
        decodeJpeg(bytes, size, maxPixels, &image, &cmykRow, &outcome);
    else if (startsWith(bytes, size, "\x89PNG\r\n\x1A\n", 8))
        decodePng(bytes, size, maxPixels, &image, &rows, &outcome);
    else if (startsWith(bytes, size, "II*\0", 4) || startsWith(bytes, size, "MM\0*", 4)
             || startsWith(bytes, size, "II+\0", 4) || startsWith(bytes, size, "MM\0+", 4))
        decodeTiff(bytes, size, maxPixels, &image, &outcome);
    else
        outcome.detail = "not a JPEG, PNG or TIFF file";
    // The codec's text is in the local 8-bit encoding and may end with a newline, which trimmed()
    // removes.
    const QString detail = QString::fromLocal8Bit(outcome.detail.c_str()).trimmed();
    switch (outcome.status) {
    case Decoded::Ok:
        return image;
    case Decoded::NoHeader:
        *why = Words::tr("%1 is not a photo that can be decoded (%2)").arg(displayPath(path), detail);
        break;
    case Decoded::TooLarge:
        *why = Words::tr("%1 claims %2 x %3 pixels, more than the limit of %4 megapixels (sides up to %5)")
                   .arg(displayPath(path))
                   .arg(outcome.width)
                   .arg(outcome.height)
                   .arg(maxPixels / 1000000)
                   .arg(kMaxPhotoSide);
        break;
    case Decoded::Failed:
        *why = Words::tr("%1 cannot be decoded (%2)").arg(displayPath(path), detail);
        break;
    case Decoded::Damaged:
        *why = Words::tr("%1 is damaged or truncated (%2)").arg(displayPath(path), detail);
        break;
    }
    // Every status except Ok reaches this point with why set and returns an empty Mat.
    return cv::Mat();
}

QString photoSizeProblem(const CalibrationSize& calibrated, int width, int height)
{
    if (width < kMinPhotoSide || height < kMinPhotoSide)
        return Words::tr("the photos are %1 x %2 pixels; a stitch needs at least %3 on each side")
            .arg(width)
            .arg(height)
            .arg(kMinPhotoSide);
    const qint64 cw = calibrated.width, ch = calibrated.height;
    // With no calibration size known, only the minimum side is checked.
    if (cw <= 0 || ch <= 0)
        return QString();
    // Same shape: W / H = cw / ch within one pixel of rounding on either side.
    const qint64 skew = std::llabs(qint64(width) * ch - qint64(height) * cw);
    if (skew > cw + ch)
        return Words::tr("the photos are %1 x %2 pixels, but the lenses were calibrated on %3 x %4 photos: a stitch "
                         "takes photos of that shape (the same photos, or scaled)")
            .arg(width)
            .arg(height)
            .arg(cw)
            .arg(ch);
    // Only the width is compared: the photo fails when its width times kMaxPhotoReduction is still
    // below the calibrated width.
    if (qint64(width) * kMaxPhotoReduction < cw)
        return Words::tr("the photos are %1 x %2 pixels, less than 1/%5 of the %3 x %4 the lenses were calibrated on")
            .arg(width)
            .arg(height)
            .arg(cw)
            .arg(ch)
            .arg(kMaxPhotoReduction);
    return QString();
}

} // namespace qp
