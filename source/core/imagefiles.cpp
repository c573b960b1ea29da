#include "core/imagefiles.h"

#include "core/logging.h"
#include "core/typedimage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <boost/locale/encoding_utf.hpp>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace Quendrix {

namespace {

// Deflate cannot expand data by more than about 1032:1, so a PNG whose pixel data would need more than this
// many bytes per byte of file is damaged; refusing it early avoids allocating for a size that the file cannot
// hold.
constexpr double MaxInflateRatio = 1100.0;

bool hostIsLittleEndian()
{
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// libpng leaves by longjmp on errors: every state of a job lives in the job, and the functions between setjmp
// and the libpng calls hold nothing with a destructor.
struct PngReadJob
{
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char libpngMessage[256] = {};
    const char* failure = nullptr; // a reason of our own
    long fileSize = 0;
    bool bgr = false;
    const std::function<void*(const PngLayout&)>* destination = nullptr;
    bool refused = false;
    png_bytep* rows = nullptr;
};

struct PngWriteJob
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    char libpngMessage[256] = {};
    const std::function<bool(const unsigned char*, std::size_t)>* write = nullptr;
    bool writeFailed = false;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    int compression = 6;
    bool bgr = false;
    png_bytep* rows = nullptr;
};

template <typename Job> void keepMessage(png_structp png, png_const_charp message)
{
    auto* job = static_cast<Job*>(png_get_error_ptr(png));
    if (job && message) {
        std::strncpy(job->libpngMessage, message, sizeof(job->libpngMessage) - 1);
        job->libpngMessage[sizeof(job->libpngMessage) - 1] = '\0';
    }
}

void pngReadError(png_structp png, png_const_charp message)
{
    keepMessage<PngReadJob>(png, message);
    png_longjmp(png, 1);
}

void pngWriteError(png_structp png, png_const_charp message)
{
    keepMessage<PngWriteJob>(png, message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngWriteData(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    if (!(*job->write)(data, length)) {
        job->writeFailed = true;
        png_error(png, "write failed");
    }
}

void pngFlush(png_structp) {}

bool readPngBody(PngReadJob* job)
{
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngReadError, pngWarning);
    if (!job->png)
        return false;
    job->info = png_create_info_struct(job->png);
    if (!job->info)
        return false;
    if (setjmp(png_jmpbuf(job->png)))
        return false;

    png_init_io(job->png, job->file);
    png_set_sig_bytes(job->png, 8);
    png_read_info(job->png, job->info);
    const png_uint_32 width = png_get_image_width(job->png, job->info);
    const png_uint_32 height = png_get_image_height(job->png, job->info);
    const int depth = png_get_bit_depth(job->png, job->info);
    const int colorType = png_get_color_type(job->png, job->info);
    const int channels = (colorType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    const int sampleBytes = depth == 16 ? 2 : 1;

    // Check the size before anything is allocated for it.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        !Image::isValidSize(static_cast<int>(width), static_cast<int>(height), 1, channels)) {
        job->failure = "image is too large";
        return false;
    }
    const double fileRowBytes = (double(width) * png_get_channels(job->png, job->info) * depth + 7) / 8;
    if (double(height) * (fileRowBytes + 1) > MaxInflateRatio * double(job->fileSize)) {
        job->failure = "image size does not fit the file's data";
        return false;
    }

    png_set_strip_alpha(job->png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(job->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(job->png);
    if (job->bgr)
        png_set_bgr(job->png);
    if (depth < 8)
        png_set_packing(job->png);
    if (depth == 16 && hostIsLittleEndian())
        png_set_swap(job->png);
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);

    const size_t rowBytes = size_t(width) * size_t(channels) * size_t(sampleBytes);
    if (png_get_rowbytes(job->png, job->info) != rowBytes ||
        png_get_channels(job->png, job->info) != channels) {
        job->failure = "unsupported sample layout";
        return false;
    }

    PngLayout layout;
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    layout.channels = channels;
    layout.bytesPerSample = sampleBytes;
    layout.fileBitDepth = depth;
    auto* base = static_cast<png_bytep>((*job->destination)(layout));
    if (!base) {
        job->refused = true;
        return false;
    }
    job->rows = new (std::nothrow) png_bytep[height];
    if (!job->rows) {
        job->failure = "out of memory";
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        job->rows[y] = base + size_t(y) * rowBytes;
    png_read_image(job->png, job->rows);
    png_read_end(job->png, nullptr);
    return true;
}

bool writePngBody(PngWriteJob* job)
{
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, pngWriteError, pngWarning);
    if (!job->png)
        return false;
    job->info = png_create_info_struct(job->png);
    if (!job->info)
        return false;
    if (setjmp(png_jmpbuf(job->png)))
        return false;

    png_set_write_fn(job->png, job, pngWriteData, pngFlush);
    png_set_compression_level(job->png, job->compression);
    png_set_IHDR(job->png, job->info, job->width, job->height, job->bitDepth, job->colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    if (job->bitDepth == 16 && hostIsLittleEndian())
        png_set_swap(job->png);
    if (job->bgr)
        png_set_bgr(job->png);
    png_write_image(job->png, job->rows);
    png_write_end(job->png, nullptr);
    return true;
}

uint16_t floatTo16Bit(float v)
{
    const double scaled = double(v) * 65535.0;
    if (!(scaled > 0.0)) // also NaN
        return 0;
    if (scaled >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(scaled);
}

/// Bit depth and colour type of the PNG that holds the image; false with the reason otherwise.
bool pngFormat(const Image& image, int& bitDepth, int& colorType, std::string& reason)
{
    if (!image.data() || image.width() <= 0 || image.height() <= 0) {
        reason = "Image has no pixels to write";
        return false;
    }
    switch (image.type()) {
    case TypeCode::UnsignedByte:
        bitDepth = 8;
        break;
    case TypeCode::UnsignedShort:
    case TypeCode::Float:
        bitDepth = 16;
        break;
    default:
        reason = "Image has unsupported format";
        return false;
    }
    static const int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
    if (image.channels() < 1 || image.channels() > 4) {
        reason = "Image has unsupported number of channels";
        return false;
    }
    if (image.slices() != 1) {
        reason = "Image has " + std::to_string(image.slices()) + " slices; PNG files hold one";
        return false;
    }
    colorType = colorTypes[image.channels() - 1];
    return true;
}

} // namespace

bool toQImage(const Image& image, QImage** out)
{
    const bool eightBit = image.type() == TypeCode::Byte || image.type() == TypeCode::UnsignedByte;
    QImage::Format format = QImage::Format_Invalid;
    if (eightBit && image.channels() == 3)
        format = QImage::Format_RGB888;
    else if (eightBit && image.channels() == 4)
        format = QImage::Format_ARGB32;
    else if (eightBit && image.channels() == 1)
        format = QImage::Format_Indexed8;
    else if (image.channels() == 1) {
        LOG4CXX_ERROR(getLogger(),
                      "Chosen exporter does not support grayscale images with more than 8bit depth.");
        LOG4CXX_ERROR(getLogger(), "Please try again with .png, .tif or .jp2");
        return false;
    }
    const auto* pixels = static_cast<const unsigned char*>(image.data());
    if (format == QImage::Format_Invalid || !pixels || !out) {
        LOG4CXX_ERROR(getLogger(), "Cannot convert image to Qt for writing, unsupported format");
        return false;
    }

    auto qimage = std::make_unique<QImage>(image.width(), image.height(), format);
    if (qimage->isNull()) {
        LOG4CXX_ERROR(getLogger(), "Cannot convert image to Qt for writing, unsupported format");
        return false;
    }
    if (format == QImage::Format_Indexed8) {
        QVector<QRgb> greys(256);
        for (int i = 0; i < 256; ++i)
            greys[i] = qRgb(i, i, i);
        qimage->setColorTable(greys);
    }
    const size_t rowBytes = size_t(image.width()) * size_t(qimage->depth()) / 8;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(qimage->scanLine(y), pixels + size_t(y) * rowBytes, rowBytes);
    *out = qimage.release();
    return true;
}

namespace {

/// The 8-bit image of a decoded QImage, as loadImageQt gives it.
bool fromQImage(QImage qimage, const std::string& path, TypedImage<unsigned char>** out)
{
    int channels = 3;
    bool useTable = false;
    switch (qimage.format()) {
    case QImage::Format_Indexed8:
        channels = qimage.allGray() ? 1 : (qimage.hasAlphaChannel() ? 4 : 3);
        useTable = qimage.colorCount() > 0;
        break;
    case QImage::Format_ARGB32:
        channels = 4;
        break;
    case QImage::Format_RGB888:
        channels = 3;
        break;
    default:
        qimage = qimage.convertToFormat(QImage::Format_RGB888);
        if (qimage.isNull())
            return false;
        channels = 3;
        break;
    }

    std::unique_ptr<TypedImage<unsigned char>> image(TypedImage<unsigned char>::create(
        TypeCode::UnsignedByte, qimage.width(), qimage.height(), 1, channels));
    if (!image) {
        LOG4CXX_WARN(getLogger(), "Image " << path << " is too large");
        return false;
    }
    unsigned char* dst = image->pixels();
    const int width = qimage.width();
    if (useTable) {
        const QVector<QRgb> table = qimage.colorTable();
        for (int y = 0; y < qimage.height(); ++y) {
            const uchar* line = qimage.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                const QRgb c = line[x] < table.size() ? table[line[x]] : qRgb(0, 0, 0);
                if (channels == 4) {
                    *dst++ = static_cast<unsigned char>(qBlue(c));
                    *dst++ = static_cast<unsigned char>(qGreen(c));
                    *dst++ = static_cast<unsigned char>(qRed(c));
                    *dst++ = static_cast<unsigned char>(qAlpha(c));
                } else if (channels == 3) {
                    *dst++ = static_cast<unsigned char>(qRed(c));
                    *dst++ = static_cast<unsigned char>(qGreen(c));
                    *dst++ = static_cast<unsigned char>(qBlue(c));
                } else {
                    *dst++ = static_cast<unsigned char>(qRed(c));
                }
            }
        }
    } else {
        const size_t rowBytes = size_t(width) * size_t(qimage.depth()) / 8;
        for (int y = 0; y < qimage.height(); ++y)
            std::memcpy(dst + size_t(y) * rowBytes, qimage.constScanLine(y), rowBytes);
    }
    *out = image.release();
    return true;
}

QString qtPath(const std::string& path)
{
    return QString::fromUtf8(path.data(), static_cast<int>(path.size()));
}

/// Gives the reader the decoder of format alone: neither the content nor the name picks another.
void fixFormat(QImageReader& reader, ImageFormat format)
{
    reader.setFormat(format == ImageFormat::Png ? "png" : "jpeg");
    reader.setAutoDetectImageFormat(false);
}

} // namespace

bool loadImageQt(const std::string& path, TypedImage<unsigned char>** out)
{
    if (!out)
        return false;
    *out = nullptr;
    QImage qimage;
    if (!qimage.load(qtPath(path))) {
        LOG4CXX_WARN(getLogger(), "Could not load image " << path);
        return false;
    }
    return fromQImage(std::move(qimage), path, out);
}

bool loadImageQt(const std::string& path, ImageFormat format, int width, int height,
                 TypedImage<unsigned char>** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (format != ImageFormat::Unknown) {
        QImageReader reader(qtPath(path));
        fixFormat(reader, format);
        // The size that this very reader decodes, should the file have changed since it was measured.
        QImage qimage;
        if (reader.size() == QSize(width, height) && reader.read(&qimage))
            return fromQImage(std::move(qimage), path, out);
    }
    LOG4CXX_WARN(getLogger(), "Could not load image " << path);
    return false;
}

bool readImageSize(const std::string& path, int& width, int& height, ImageFormat* format)
{
    if (format)
        *format = ImageFormat::Unknown;
    // Signature, then the IHDR chunk (length 13, type, width and height as big-endian 32-bit values),
    // which a PNG must begin with.
    unsigned char header[24];
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const size_t got = std::fread(header, 1, sizeof(header), file);
    std::fclose(file);
    if (got >= 8 && png_sig_cmp(header, 0, 8) == 0) {
        if (format)
            *format = ImageFormat::Png;
        const auto word = [&header](int at) {
            return png_uint_32(header[at]) << 24 | png_uint_32(header[at + 1]) << 16 |
                   png_uint_32(header[at + 2]) << 8 | png_uint_32(header[at + 3]);
        };
        if (got < sizeof(header) || word(8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
            return false;
        const png_uint_32 w = word(16), h = word(20);
        if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
            return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return true;
    }
    // Start of image, then the first marker.
    if (got < 3 || header[0] != 0xFF || header[1] != 0xD8 || header[2] != 0xFF)
        return false;
    if (format)
        *format = ImageFormat::Jpeg;
    // Qt's JPEG reader takes the size from the frame header without decoding the pixels.
    QImageReader reader(qtPath(path));
    fixFormat(reader, ImageFormat::Jpeg);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return false;
    width = size.width();
    height = size.height();
    return true;
}

bool writeImageToStream(std::ostream& stream, const std::string& format,
                        const TypedImage<unsigned char>* image)
{
    if (!image || !stream.good())
        return false;

    QImage* converted = nullptr;
    bool ok = toQImage(*image, &converted);
    std::unique_ptr<QImage> holder(converted);
    QByteArray bytes;
    if (ok) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, QByteArray::fromStdString(format));
        ok = writer.write(*holder);
    }
    if (!ok) {
        LOG4CXX_ERROR(getLogger(), "Failed to convert image to " << format);
        return false;
    }
    stream.write(bytes.constData(), bytes.size());
    if (!stream.good()) {
        LOG4CXX_ERROR(getLogger(), "Could not write the " << format << " image to the stream");
        return false;
    }
    return true;
}

PngReadResult readPNG(const std::string& path, bool bgr,
                      const std::function<void*(const PngLayout&)>& destination, std::string& reason)
{
    // On Linux the UTF-8 path is the file system's byte string.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return PngReadResult::CannotOpen;
    unsigned char signature[8];
    if (std::fread(signature, 1, sizeof(signature), file) != sizeof(signature) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
        std::fclose(file);
        return PngReadResult::NotPng;
    }
    std::fseek(file, 0, SEEK_END);
    const long fileSize = std::ftell(file);
    std::fseek(file, sizeof(signature), SEEK_SET);

    PngReadJob job;
    job.file = file;
    job.fileSize = fileSize;
    job.bgr = bgr;
    job.destination = &destination;
    const bool ok = readPngBody(&job);
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    delete[] job.rows;
    std::fclose(file);
    if (ok)
        return PngReadResult::Ok;
    if (job.refused)
        return PngReadResult::Refused;
    reason = job.failure            ? job.failure
             : job.libpngMessage[0] ? job.libpngMessage
                                    : "libpng could not be set up";
    return PngReadResult::Corrupt;
}

bool encodePNG(const Image& image, int compression, bool bgr,
               const std::function<bool(const unsigned char*, std::size_t)>& write, std::string& reason)
{
    PngWriteJob job;
    if (!pngFormat(image, job.bitDepth, job.colorType, reason))
        return false;
    const int width = image.width();
    const int height = image.height();
    const size_t rowElements = size_t(width) * size_t(image.channels());
    std::vector<uint16_t> converted;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    if (image.type() == TypeCode::Float) {
        const auto* values = static_cast<const float*>(image.data());
        converted.resize(rowElements * size_t(height));
        for (size_t i = 0; i < converted.size(); ++i)
            converted[i] = floatTo16Bit(values[i]);
        for (int y = 0; y < height; ++y)
            rows[y] = reinterpret_cast<png_bytep>(converted.data() + size_t(y) * rowElements);
    } else {
        auto* bytes = static_cast<png_bytep>(const_cast<void*>(image.data()));
        const size_t rowBytes = static_cast<size_t>(image.byteSize() / height);
        for (int y = 0; y < height; ++y)
            rows[y] = bytes + size_t(y) * rowBytes;
    }
    job.write = &write;
    job.width = static_cast<png_uint_32>(width);
    job.height = static_cast<png_uint_32>(height);
    job.compression = std::max(0, std::min(9, compression));
    job.bgr = bgr;
    job.rows = rows.data();
    const bool ok = writePngBody(&job);
    png_destroy_write_struct(&job.png, &job.info);
    if (!ok)
        reason = job.writeFailed        ? std::string()
                 : job.libpngMessage[0] ? job.libpngMessage
                                        : "libpng could not be set up";
    return ok;
}

bool loadPNG(const std::string& path, MemImage** out, bool bgr)
{
    std::unique_ptr<MemImage> image;
    auto create = [&image](const PngLayout& layout) -> void* {
        if (layout.bytesPerSample == 2)
            image.reset(TypedImage<unsigned short>::create(TypeCode::UnsignedShort, layout.width,
                                                           layout.height, 1, layout.channels));
        else
            image.reset(TypedImage<unsigned char>::create(TypeCode::UnsignedByte, layout.width, layout.height,
                                                          1, layout.channels));
        return image ? image->dataMutable() : nullptr;
    };
    std::string reason;
    switch (readPNG(path, bgr, create, reason)) {
    case PngReadResult::Ok:
        break;
    case PngReadResult::CannotOpen:
        LOG4CXX_WARN(getLogger(), "Could not open PNG file " << path);
        return false;
    case PngReadResult::NotPng:
        LOG4CXX_WARN(getLogger(), "File " << path << " is not a PNG file");
        return false;
    case PngReadResult::Refused:
        LOG4CXX_WARN(getLogger(), "Could not read PNG file " << path << ": out of memory");
        return false;
    case PngReadResult::Corrupt:
        LOG4CXX_WARN(getLogger(), "Could not read PNG file " << path << ": " << reason);
        return false;
    }
    if (out)
        *out = image.release();
    return true;
}

bool savePNG(const std::string& path, const Image* image, int compression, bool bgr)
{
    // The image is checked before the file is touched, so a refused image never truncates an existing file.
    if (compression < 0 || compression > 9) {
        LOG4CXX_WARN(getLogger(), "Compression value outside of valid range [0;9], clamping to valid range.");
        compression = compression < 0 ? 0 : 9;
    }
    int bitDepth = 0;
    int colorType = 0;
    std::string reason;
    if (!image || !pngFormat(*image, bitDepth, colorType, reason)) {
        LOG4CXX_ERROR(getLogger(), (image ? reason : std::string("Image has no pixels to write")));
        return false;
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        LOG4CXX_ERROR(getLogger(), "Could not open file " << path << " for writing");
        return false;
    }
    auto toFile = [file](const unsigned char* data, std::size_t size) {
        return std::fwrite(data, 1, size, file) == size;
    };
    bool ok = encodePNG(*image, compression, bgr, toFile, reason);
    // A full disk may only show when the buffered data is flushed.
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok) {
        LOG4CXX_ERROR(getLogger(), "Could not write PNG file " << path << ": "
                                                               << (reason.empty() ? "write error" : reason));
        return false;
    }
    return true;
}

std::wstring toWidePath(const std::string& path)
{
    return boost::locale::conv::utf_to_utf<wchar_t>(path);
}

} // namespace Quendrix
