/*
 * Turns a stitched 8000 x 4000 BGRA panorama into the output file and handles its metadata.
 * finishPanorama checks the target and options and adjusts saturation in place. It can also level
 * the picture from the orientation record of the first source photo, by sharp resampling or the
 * classic way through an in-memory JPEG. It then encodes at the requested size, depth and format
 * and hands the bytes to annotateAndWrite. That step uses exiv2 on the in-memory image to add
 * GPano XMP, copy the first photo's camera EXIF and colour profile and write the required EXIF,
 * then writes the file atomically. Every exiv2 entry point calls initialiseExiv2 first.
 */
#include "finish/Output.h"

#include <quadpano/Version.h>

#include "finish/Gyro.h"
#include "finish/JpegEncoder.h"
#include "finish/Saturation.h"
#include "support/HLog.h"
#include "support/LensParameters.h"
#include "support/PhotoFile.h"
#include "support/SafeFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <mutex>
#include <vector>

namespace qp {

namespace {
// Words a user reads; translated through the library's catalogue.
struct Words {
    // Gives Words a tr() with the translation context Output.
    Q_DECLARE_TR_FUNCTIONS(Output)
};

// The quality used when options.quality is -1, and by the classic levelling round trip.
constexpr int kDirectQuality = 95;
// Registered under the GPano prefix in initialiseExiv2, which the Xmp.GPano keys below rely on.
const char kGPanoUri[] = "http://ns.google.com/photos/1.0/panorama/";
const char kSoftware[] = "quadpano " QUADPANO_VERSION_STRING;

// Always false, so a check can report and return in one statement; `why` may be null.
bool fail(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

void exivLog(int level, const char* message)
{
    // Only warnings and errors reach the log; exiv2's lower levels are dropped.
    if (level >= Exiv2::LogMsg::warn)
        QP_LOG_WARN("Output", "exiv2", "%s", message);
}

// exiv2's XMP toolkit must be set up once per process before any thread uses it.
void initialiseExiv2()
{
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the set-up has finished.
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(exivLog);
        Exiv2::XmpParser::initialize();
        Exiv2::XmpProperties::registerNs(kGPanoUri, "GPano");
    });
}

QByteArray readWholeFile(const QString& path)
{
    QByteArray bytes;
    // The size limit kMaxPhotoFileBytes is passed on; callers treat empty bytes as an unusable
    // file.
    readRegularFile(path, kMaxPhotoFileBytes, &bytes, nullptr);
    return bytes;
}

auto openInMemory(const QByteArray& bytes)
{
    // exiv2 detects the image type from the bytes; callers wrap this in try blocks that catch
    // std::exception.
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                     static_cast<long>(bytes.size()));
}

// What a photographer's camera said about the shot and should still be said
// about the panorama: where and when, how it was exposed, who made it, with
// which camera and lens. Sizes, orientation, thumbnails and maker notes
// describe photo 0 alone and are left behind.
const char* const kCopiedExifKeys[] = {
    "Exif.Image.Make",
    "Exif.Image.Model",
    "Exif.Image.Artist",
    "Exif.Image.Copyright",
    "Exif.Image.ImageDescription",
    "Exif.Photo.DateTimeOriginal",
    "Exif.Photo.OffsetTimeOriginal",
    "Exif.Photo.SubSecTimeOriginal",
    "Exif.Photo.DateTimeDigitized",
    "Exif.Photo.OffsetTimeDigitized",
    "Exif.Photo.SubSecTimeDigitized",
    "Exif.Photo.ExposureTime",
    "Exif.Photo.FNumber",
    "Exif.Photo.ExposureProgram",
    "Exif.Photo.ISOSpeedRatings",
    "Exif.Photo.SensitivityType",
    "Exif.Photo.ExposureBiasValue",
    "Exif.Photo.WhiteBalance",
    "Exif.Photo.FocalLength",
    "Exif.Photo.BodySerialNumber",
    "Exif.Photo.CameraOwnerName",
    "Exif.Photo.LensSpecification",
    "Exif.Photo.LensMake",
    "Exif.Photo.LensModel",
    "Exif.Photo.LensSerialNumber",
};

// The fields above, the whole GPS group and the colour profile of the first
// photo, when it has them. Values keep their EXIF types (rationals stay
// rationals), so readers and map services see what the camera wrote.
void copyCameraFields(const QString& sourcePath, Exiv2::Image& target)
{
    // With no source path the panorama gets only the required EXIF.
    if (sourcePath.isEmpty())
        return;
    const QByteArray bytes = readWholeFile(sourcePath);
    if (bytes.isEmpty())
        return;
    try {
        auto source = openInMemory(bytes);
        source->readMetadata();
        const Exiv2::ExifData& exif = source->exifData();
        Exiv2::ExifData& out = target.exifData();
        for (const char* key : kCopiedExifKeys) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            // A field the photo lacks, or one with no values, is skipped rather than written
            // empty.
            if (it != exif.end() && it->count() > 0)
                out.add(*it);
        }
        // The GPS group is copied whole, whatever tags it holds.
        for (const Exiv2::Exifdatum& datum : exif) {
            if (datum.groupName() == "GPSInfo" && datum.count() > 0)
                out.add(datum);
        }
        if (source->iccProfileDefined()) {
            Exiv2::DataBuf profile(source->iccProfile()->pData_, source->iccProfile()->size_);
            target.setIccProfile(profile, true);
        }
    } catch (const std::exception& e) {
        // The panorama is still annotated, keeping whatever was copied before the exception.
        QP_LOG_WARN("Output", "qp::addPanoramaMetadata", "no EXIF from the first photo: %s", e.what());
    }
}

// The tags a reader requires of an EXIF block, and the sizes of the picture
// actually written (a TIFF says them in its own header, where EXIF may not);
// the colour components' layout only where it is a JPEG's.
void writeRequiredExif(Exiv2::ExifData& exif, int width, int height, bool hasProfile, int imageType)
{
    // imageType is the type exiv2 detected for the target.
    const bool jpeg = imageType == Exiv2::ImageType::jpeg;
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    // With the 72 / 1 rationals above: 72 dots per inch.
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2); // inches
    exif["Exif.Image.Software"] = kSoftware;
    // ExifVersion and FlashpixVersion are four-byte undefined values, read from their decimal byte
    // codes.
    Exiv2::Value::AutoPtr version = Exiv2::Value::create(Exiv2::undefined);
    version->read("48 50 51 50"); // "0232"
    exif.add(Exiv2::ExifKey("Exif.Photo.ExifVersion"), version.get());
    Exiv2::Value::AutoPtr flashpix = Exiv2::Value::create(Exiv2::undefined);
    flashpix->read("48 49 48 48"); // "0100"
    exif.add(Exiv2::ExifKey("Exif.Photo.FlashpixVersion"), flashpix.get());
    if (jpeg) {
        exif["Exif.Image.YCbCrPositioning"] = uint16_t(1);
        Exiv2::Value::AutoPtr components = Exiv2::Value::create(Exiv2::undefined);
        components->read("1 2 3 0"); // Y, Cb, Cr
        exif.add(Exiv2::ExifKey("Exif.Photo.ComponentsConfiguration"), components.get());
    }
    // sRGB, unless the photo carries a profile of its own ("uncalibrated").
    exif["Exif.Photo.ColorSpace"] = uint16_t(hasProfile ? 0xFFFF : 1);
    // A TIFF states its size in its own header, so these are written for JPEG and PNG only.
    if (imageType != Exiv2::ImageType::tiff) {
        exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
    }
}

// The formats a panorama is written in: ones that hold 8000 x 4000 colour
// pixels whole and that viewers and editors take as a photo.
const char* const kPanoramaFormats[] = {"jpg", "jpeg", "png", "tif", "tiff"};

// None means the suffix is not one of kPanoramaFormats.
enum class Format { None, Jpeg, Png, Tiff };

// The format the path's suffix names; None when it is not one of ours.
Format formatOf(const QString& path)
{
    // The suffix is compared in lower case, so "PANO.JPG" is a JPEG; QFileInfo takes the part
    // after the last dot.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return Format::Jpeg;
    if (suffix == QLatin1String("png"))
        return Format::Png;
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return Format::Tiff;
    return Format::None;
}

QString writableSuffixes()
{
    QStringList list;
    for (const char* f : kPanoramaFormats)
        list << QString::fromLatin1(f);
    // Gives "jpg, jpeg, png, tif, tiff" for the list above.
    return list.join(QStringLiteral(", "));
}

// The classic levelling reads the panorama back from a quality-95 JPEG, as
// it always has; the round trip happens in memory, with no file in a shared
// temporary folder, and gives the same pixels.
bool levelThroughJpeg(const unsigned char* pano, const Orientation& orientation, std::vector<unsigned char>* levelled,
                      QString* why)
{
    QByteArray encoded;
    // Encoded at 95 in the classic layout, so the pixels go through 4:2:0 JPEG rounding before
    // levelling.
    if (!encodeJpeg(pano, kPanoWidth, kPanoHeight, kPanoWidth * 4, kDirectQuality, JpegLayout::Classic, &encoded, why))
        return false;
    QString decodeWhy;
    cv::Mat decoded = readPhoto(reinterpret_cast<const unsigned char*>(encoded.constData()),
                                static_cast<std::size_t>(encoded.size()), QStringLiteral("panorama"), &decodeWhy,
                                kMaxPhotoPixels);
    encoded.clear();
    // A failed decode, or one of another size, reports the decoder's reason.
    if (decoded.cols != kPanoWidth || decoded.rows != kPanoHeight)
        return fail(why, decodeWhy);
    // One 4-byte pixel per panorama pixel: 128,000,000 bytes at 8000 x 4000.
    levelled->resize(static_cast<std::size_t>(kPanoWidth) * kPanoHeight * 4);
    // Levelling writes into this separate buffer, which the caller owns and then encodes.
    levelPanoramaPixels(decoded.ptr<unsigned char>(), levelled->data(), orientation.a, orientation.b, orientation.c);
    return true;
}

// Encodes 8-bit B, G, R, A pixels in `format`; JPEG in the classic layout
// unless `fullChroma`.
bool encodeBgra(const unsigned char* pixels, int width, int height, int step, Format format, int quality,
                bool fullChroma, const QString& path, QByteArray* encoded, QString* why)
{
    if (!pixels || width < 1 || height < 1 || !encoded)
        return fail(why, Words::tr("no picture to save"));
    // The format comes from the path's suffix; `path` appears only in the message for an unknown
    // type.
    switch (format) {
    case Format::Jpeg:
        return encodeJpeg(pixels, width, height, step, quality,
                          fullChroma ? JpegLayout::FullChroma : JpegLayout::Classic, encoded, why);
    case Format::Png:
        return encodePng(pixels, width, height, step, encoded, why);
    case Format::Tiff:
        // Four 8-bit channels written as 8-bit RGB: alpha is dropped.
        return encodeTiff(pixels, width, height, step, 4, 8, 8, encoded, why);
    case Format::None:
        break;
    }
    return fail(why, Words::tr("cannot save %1: unknown image type").arg(path));
}

// Encodes the finished 8000 x 4000 panorama as the options ask: at their
// size (an area average of the full panorama), depth and quality.
bool encodeFinished(const unsigned char* pano, const FinishOptions& options, int quality, bool fullChroma,
                    QByteArray* encoded, int* width, int* height, QString* why)
{
    // Resized only when both sizes are set and differ from the full panorama; 0 x 0 or 8000 x 4000
    // both mean full size.
    const bool resized = options.outputWidth > 0 && options.outputHeight > 0
                         && (options.outputWidth != kPanoWidth || options.outputHeight != kPanoHeight);
    *width = resized ? options.outputWidth : kPanoWidth;
    *height = resized ? options.outputHeight : kPanoHeight;
    // Wraps the caller's pixels without copying; the const_cast only satisfies cv::Mat's
    // constructor, and `full` is only read.
    const cv::Mat full(kPanoHeight, kPanoWidth, CV_8UC4, const_cast<unsigned char*>(pano));
    if (options.depth == 16 && !resized)
        return encodeTiff(pano, kPanoWidth, kPanoHeight, kPanoWidth * 4, 4, 8, 16, encoded, why);
    if (options.depth == 16) {
        // Shrunk from the panorama at 16 bits, the area average keeps the
        // fractions an 8-bit result would round away.
        cv::Mat wide, small;
        // Multiplying by 257 maps 255 to 65535, so the area averages keep fractions below one
        // 8-bit step.
        full.convertTo(wide, CV_16U, 257.0);
        cv::resize(wide, small, cv::Size(*width, *height), 0, 0, cv::INTER_AREA);
        // Frees the full-size 16-bit copy before encoding.
        wide.release();
        return encodeTiff(small.ptr<unsigned char>(), small.cols, small.rows, static_cast<int>(small.step[0]), 4, 16,
                          16, encoded, why);
    }
    cv::Mat picture = full;
    // `picture` shares `full` until resize gives it a buffer of the new size, so the caller's
    // pixels are left as they were.
    if (resized)
        cv::resize(full, picture, cv::Size(*width, *height), 0, 0, cv::INTER_AREA);
    // The stride is the row step of whichever Mat is encoded.
    return encodeBgra(picture.ptr<unsigned char>(), *width, *height, static_cast<int>(picture.step[0]),
                      formatOf(options.outputPath), quality, fullChroma, options.outputPath, encoded, why);
}

// Adds the metadata and writes atomically; a panorama without metadata is
// still right, so it is kept with a warning.
bool annotateAndWrite(QByteArray* encoded, int width, int height, const QString& path, const QString& exifSourcePath,
                      bool levelled, QString* why)
{
    // Annotation works on a copy, so a failure leaves `encoded` as it was.
    QByteArray annotated = *encoded;
    QString metadataWhy;
    // On success the annotated bytes are swapped in; on failure a warning is logged and the plain
    // picture is written.
    if (addPanoramaMetadata(&annotated, width, height, exifSourcePath, &metadataWhy, levelled))
        encoded->swap(annotated);
    else
        QP_LOG_WARN("Output", "qp::savePanorama", "%s saved without 360 metadata: %s", qUtf8Printable(path),
                    qUtf8Printable(metadataWhy));
    // Frees the spare copy (after a swap, the unannotated bytes) before the write.
    annotated.clear();
    return writeFileAtomic(path, *encoded, why);
}

} // namespace

bool encodeImage(const unsigned char* pixels, int width, int height, const QString& pathForType, int quality,
                 QByteArray* encoded, QString* why)
{
    // Rows are taken as tightly packed width x 4 bytes, and a JPEG gets the classic layout.
    return encodeBgra(pixels, width, height, width * 4, formatOf(pathForType), quality, false, pathForType, encoded,
                      why);
}

QString outputOptionsProblem(const QString& outputPath, int quality, int width, int height, int depth)
{
    // -1 means the default; anything else must be 1-100, whatever the format.
    if (quality != -1 && (quality < 1 || quality > 100))
        return Words::tr("the quality must be between 1 and 100, not %1").arg(quality);
    const bool fullSize = width == 0 && height == 0;
    // 0 x 0 means full size; otherwise 4000 x 2000 passes, while 4000 x 1999 and 500 x 250 fail.
    if (!fullSize && (width != 2 * height || width < 512 || width > kPanoWidth))
        return Words::tr("the size must be twice as wide as high, from 512 x 256 to %1 x %2, not %3 x %4")
            .arg(kPanoWidth)
            .arg(kPanoHeight)
            .arg(width)
            .arg(height);
    const QString suffix = QFileInfo(outputPath).suffix().toLower();
    const bool tiff = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
    // The depth is checked after the quality and size, so those are reported first.
    if (depth != 8 && depth != 16)
        return Words::tr("the depth must be 8 or 16 bits per channel, not %1").arg(depth);
    // Only TIFF output carries 16 bits per channel.
    if (depth == 16 && !tiff)
        return Words::tr("16 bits per channel need a TIFF output (.tif or .tiff)");
    return QString();
}

bool checkOutputTarget(const QString& path, const QStringList& inputs, QString* why)
{
    if (path.isEmpty())
        return fail(why, Words::tr("no output file"));
    const QFileInfo info(path);
    // An unknown suffix is worded differently from a path with no suffix at all.
    if (formatOf(path) == Format::None) {
        const QString suffix = info.suffix();
        return fail(why, suffix.isEmpty()
                             ? Words::tr("cannot save %1: no suffix names an image type (one of %2)")
                                   .arg(displayPath(path), writableSuffixes())
                             : Words::tr("cannot save %1: unknown image type '%2' (one of %3)")
                                   .arg(displayPath(path), suffix, writableSuffixes()));
    }
    // `inputs` is handed to writeTargetProblem with the path; finishPanorama passes an empty list.
    const QString target = writeTargetProblem(path, inputs);
    if (!target.isEmpty())
        return fail(why, target);
    // The folder is checked by its absolute path, so a relative output path is covered too.
    const QString folderProblem = folderWriteProblem(info.absolutePath());
    if (!folderProblem.isEmpty())
        return fail(why, Words::tr("cannot save %1: %2").arg(displayPath(path), folderProblem));
    return true;
}

bool saveJpegAtomically(const unsigned char* pano, int width, int height, const QString& path, int quality,
                        QString* why)
{
    QByteArray encoded;
    // Writes the type the path's suffix names, a JPEG in the classic layout, with no 360 metadata;
    // nothing is written when encoding fails.
    return encodeImage(pano, width, height, path, quality, &encoded, why) && writeFileAtomic(path, encoded, why);
}

bool addPanoramaMetadata(QByteArray* image, int width, int height, const QString& exifSourcePath, QString* why,
                         bool levelled)
{
    if (!image || image->isEmpty())
        return fail(why, Words::tr("no image to annotate"));
    // Must precede any exiv2 XMP use in the process.
    initialiseExiv2();
    try {
        // writeMetadata below rewrites this in-memory copy, which is then read back into `image`.
        auto target = openInMemory(*image);
        target->readMetadata();

        Exiv2::XmpData& xmp = target->xmpData();
        xmp["Xmp.GPano.ProjectionType"] = "equirectangular";
        xmp["Xmp.GPano.UsePanoramaViewer"] = "True";
        // Full and cropped sizes are equal and the crop starts at 0, 0: the picture covers the
        // whole sphere.
        xmp["Xmp.GPano.FullPanoWidthPixels"] = std::to_string(width);
        xmp["Xmp.GPano.FullPanoHeightPixels"] = std::to_string(height);
        xmp["Xmp.GPano.CroppedAreaImageWidthPixels"] = std::to_string(width);
        xmp["Xmp.GPano.CroppedAreaImageHeightPixels"] = std::to_string(height);
        xmp["Xmp.GPano.CroppedAreaLeftPixels"] = "0";
        xmp["Xmp.GPano.CroppedAreaTopPixels"] = "0";

        // The pose tags are written only for a levelled picture.
        if (levelled) {
            // The horizon is straight and the horizon line in the middle.
            xmp["Xmp.GPano.PosePitchDegrees"] = "0";
            xmp["Xmp.GPano.PoseRollDegrees"] = "0";
        }

        Exiv2::ExifData& exif = target->exifData();
        // Existing EXIF and profile are dropped first, so only the copied camera fields and the
        // required tags remain.
        exif.clear();
        target->clearIccProfile();
        copyCameraFields(exifSourcePath, *target);
        // hasProfile is true only when copyCameraFields attached the photo's profile.
        writeRequiredExif(exif, width, height, target->iccProfileDefined(), target->imageType());
        exif.sortByKey();

        target->writeMetadata();
        Exiv2::BasicIo& io = target->io();
        // The annotated image lives in exiv2's io object; it is opened and read back whole.
        if (io.open() != 0)
            return fail(why, Words::tr("cannot read back the annotated image"));
        const long size = static_cast<long>(io.size());
        const Exiv2::DataBuf data = io.read(size);
        io.close();
        // A short read counts as failure, and `image` keeps its old bytes.
        if (data.size_ != size)
            return fail(why, Words::tr("cannot read back the annotated image"));
        *image = QByteArray(reinterpret_cast<const char*>(data.pData_), static_cast<int>(data.size_));
        return true;
    } catch (const std::exception& e) {
        // Any exiv2 error leaves `image` unchanged.
        return fail(why, Words::tr("cannot add the 360 metadata: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

bool savePanorama(const unsigned char* pano, int width, int height, const QString& path, int quality,
                  const QString& exifSourcePath, QString* why, bool fullChroma, bool levelled)
{
    QByteArray encoded;
    // Rows are taken as width x 4 bytes; `levelled` only decides whether the pose tags are
    // written.
    return encodeBgra(pano, width, height, width * 4, formatOf(path), quality, fullChroma, path, &encoded, why)
        && annotateAndWrite(&encoded, width, height, path, exifSourcePath, levelled, why);
}

namespace {
// Width and height as exiv2 reads them from the image's header; 0 x 0 and false when it cannot.
bool sizeOfImage(const QByteArray& bytes, int* width, int* height)
{
    *width = *height = 0;
    if (bytes.isEmpty())
        return false;
    initialiseExiv2();
    try {
        auto image = openInMemory(bytes);
        image->readMetadata();
        *width = image->pixelWidth();
        *height = image->pixelHeight();
    } catch (const std::exception&) {
        *width = *height = 0;
    }
    return *width > 0 && *height > 0;
}
} // namespace

bool readImageSize(const QString& path, int* width, int* height)
{
    *width = *height = 0;
    // Only a regular file: a FIFO would block the reader.
    if (!regularFileProblem(path).isEmpty())
        return false;
    initialiseExiv2();
    try {
        // Opened by path in the local 8-bit encoding; exiv2 reads the file itself.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        *width = image->pixelWidth();
        *height = image->pixelHeight();
    } catch (const std::exception&) {
        *width = *height = 0;
    }
    return *width > 0 && *height > 0;
}

bool writePanoramaMetadata(const QString& jpegPath, const QString& firstSourcePath, QString* why)
{
    // Reads the whole file, annotates it in memory and replaces it atomically; any type exiv2
    // opens works, not only JPEG.
    QByteArray bytes = readWholeFile(jpegPath);
    if (bytes.isEmpty())
        return fail(why, Words::tr("cannot read %1").arg(jpegPath));
    int width = 0, height = 0;
    // The GPano sizes come from the file's own header.
    if (!sizeOfImage(bytes, &width, &height))
        return fail(why, Words::tr("%1 is not a readable image").arg(jpegPath));
    return addPanoramaMetadata(&bytes, width, height, firstSourcePath, why) && writeFileAtomic(jpegPath, bytes, why);
}

QMap<QString, QString> readPanoramaMetadata(const QString& path)
{
    QMap<QString, QString> values;
    const QByteArray bytes = readWholeFile(path);
    if (bytes.isEmpty())
        return values;
    initialiseExiv2();
    try {
        auto image = openInMemory(bytes);
        image->readMetadata();
        // Every EXIF and XMP value as text, keyed by exiv2's full key such as
        // "Xmp.GPano.ProjectionType".
        for (const Exiv2::Exifdatum& datum : image->exifData())
            values.insert(QString::fromStdString(datum.key()), QString::fromStdString(datum.toString()));
        for (const Exiv2::Xmpdatum& datum : image->xmpData())
            values.insert(QString::fromStdString(datum.key()), QString::fromStdString(datum.toString()));
    } catch (const std::exception&) {
        // A failure part way returns an empty map, never a partial one.
        values.clear();
    }
    return values;
}

bool finishPanorama(unsigned char* pano, const FinishOptions& options, QString* why)
{
    if (!pano)
        return fail(why, Words::tr("no panorama to save"));
    if (options.outputPath.isEmpty())
        return fail(why, Words::tr("no output file"));
    // Checked with an empty input list.
    if (!checkOutputTarget(options.outputPath, QStringList(), why))
        return false;
    const QString optionsProblem = outputOptionsProblem(options.outputPath, options.quality, options.outputWidth,
                                                        options.outputHeight, options.depth);
    if (!optionsProblem.isEmpty())
        return fail(why, optionsProblem);
    // Values within 0.001 of zero skip the pass; otherwise the caller's pixels are changed in
    // place.
    if (std::fabs(static_cast<double>(options.saturation)) > 0.001)
        adjustSaturation(pano, kPanoWidth, kPanoHeight, options.saturation);
    // The sharp paths save once at quality 95 with full-resolution colour.
    const unsigned char* finished = pano;
    const bool sharp = options.arithmetic == Arithmetic::Sharp;
    bool fullChroma = sharp;
    // -1 becomes 95 for the sharp and the unlevelled paths.
    int quality = options.quality == -1 ? kDirectQuality : options.quality;
    bool levelled = false;
    std::vector<unsigned char> levelledPixels;
    if (options.gyro) {
        QString problem;
        // An unreadable file or a missing record gives found false and the reason in `problem`.
        const Orientation orientation = readOrientation(options.firstSourcePath, &problem);
        if (orientation.found && sharp) {
            levelledPixels.resize(static_cast<size_t>(kPanoWidth) * kPanoHeight * 4);
            // Resamples straight into the new buffer with options.kernel.
            levelPanoramaSharp(pano, levelledPixels.data(), orientation.a, orientation.b, orientation.c,
                               options.kernel);
            levelled = true;
        } else if (orientation.found) {
            // The classic levelled file is saved at the writer's default
            // quality, as it always was.
            if (!levelThroughJpeg(pano, orientation, &levelledPixels, why))
                return false;
            levelled = true;
            fullChroma = false;
            // The classic levelled file keeps the option's own quality: -1 reaches encodeJpeg,
            // which turns it into 75 for the classic layout, and full chroma is off.
            quality = options.quality;
        } else {
            // With no orientation a warning is logged and the unlevelled panorama is saved; this
            // is not an error.
            QP_LOG_WARN("Output", "qp::finishPanorama", "the panorama is not levelled: %s.", qUtf8Printable(problem));
        }
        if (levelled)
            finished = levelledPixels.data();
    }
    QByteArray encoded;
    int width = 0, height = 0;
    if (!encodeFinished(finished, options, quality, fullChroma, &encoded, &width, &height, why))
        return false;
    // Releases the levelled copy and its capacity before annotation makes further copies of the
    // encoded bytes.
    levelledPixels = std::vector<unsigned char>();
    // firstSourcePath supplies both the orientation record and the copied EXIF fields.
    return annotateAndWrite(&encoded, width, height, options.outputPath, options.firstSourcePath, levelled, why);
}

} // namespace qp
