#include "sensors/framecodec.h"

#include "core/image.h"
#include "core/logging.h"
#include "sensors/imagesetsource.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>

namespace Quendrix {

namespace {

// zlib counts in unsigned int, and the whole image goes through in one call.
constexpr std::int64_t MaxZlibBytes = UINT_MAX;

// Element e of channel c of pixel i moves to plane c (and back): the image stays interleaved,
// the coded data is planar so that each plane compresses on its own.
void interleavedToPlanar(const unsigned char* src, unsigned char* dst, std::int64_t pixels, int elementSize)
{
    if (elementSize == 1) {
        for (std::int64_t i = 0; i < pixels; ++i) {
            dst[i] = src[3 * i];
            dst[pixels + i] = src[3 * i + 1];
            dst[2 * pixels + i] = src[3 * i + 2];
        }
        return;
    }
    for (std::int64_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            std::memcpy(dst + (c * pixels + i) * elementSize, src + (3 * i + c) * elementSize, elementSize);
}

void planarToInterleaved(const unsigned char* src, unsigned char* dst, std::int64_t pixels, int elementSize)
{
    if (elementSize == 1) {
        for (std::int64_t i = 0; i < pixels; ++i) {
            dst[3 * i] = src[i];
            dst[3 * i + 1] = src[pixels + i];
            dst[3 * i + 2] = src[2 * pixels + i];
        }
        return;
    }
    for (std::int64_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            std::memcpy(dst + (3 * i + c) * elementSize, src + (c * pixels + i) * elementSize, elementSize);
}

bool encodeZlib(const Image* image, int method, int level, unsigned char* buffer, std::int64_t& size)
{
    const std::int64_t byteSize = image->byteSize();
    const auto* pixels = static_cast<const unsigned char*>(image->data());
    if (!pixels || byteSize <= 0 || byteSize > MaxZlibBytes)
        return false;

    std::unique_ptr<unsigned char[]> planar;
    const unsigned char* input = pixels;
    if (image->channels() == 3) {
        planar.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(byteSize)]);
        if (!planar)
            return false;
        interleavedToPlanar(pixels, planar.get(), byteSize / (3 * image->elementSize()), image->elementSize());
        input = planar.get();
    }

    const int strategy = method == FrameCodec::ZlibDefault ? Z_DEFAULT_STRATEGY
                         : method == FrameCodec::ZlibHuffman ? Z_HUFFMAN_ONLY
                                                             : Z_RLE;
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) {
        LOG4CXX_ERROR(getLogger(), "Error initializing zlib");
        return false;
    }
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(byteSize);
    zs.next_out = buffer;
    zs.avail_out = static_cast<uInt>(std::min(size, MaxZlibBytes));
    const int result = deflate(&zs, Z_FINISH);
    if (result != Z_STREAM_END || zs.avail_in != 0) {
        deflateEnd(&zs);
        LOG4CXX_ERROR(getLogger(), "Error compressing data");
        return false;
    }
    const std::int64_t produced = static_cast<std::int64_t>(zs.total_out);
    if (deflateEnd(&zs) != Z_OK) {
        LOG4CXX_ERROR(getLogger(), "Error cleaning up zlib");
        return false;
    }
    size = produced;
    return true;
}

struct PngSink
{
    unsigned char* buffer;
    std::int64_t capacity;
    std::int64_t written;
    bool overflow;
};

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (sink->overflow)
        return;
    const auto bytes = static_cast<std::int64_t>(length);
    if (bytes > sink->capacity - sink->written) {
        // Keep libpng running to its normal end; the result is refused afterwards.
        LOG4CXX_INFO(getLogger(), "Overflow");
        sink->overflow = true;
        return;
    }
    std::memcpy(sink->buffer + sink->written, data, length);
    sink->written += bytes;
}

void pngFlush(png_structp) {}

void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

bool hostIsLittleEndian()
{
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

struct PngJob
{
    const unsigned char* pixels;
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int level;
    std::size_t rowBytes;
};

// Kept apart so that nothing it uses lives across the longjmp of a libpng error.
bool writePng(const PngJob& job, PngSink& sink)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, pngWrite, pngFlush);
    png_set_compression_level(png, job.level);
    png_set_IHDR(png, info, job.width, job.height, job.bitDepth, job.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG holds 16-bit samples big-endian.
    if (job.bitDepth == 16 && hostIsLittleEndian())
        png_set_swap(png);
    for (png_uint_32 y = 0; y < job.height; ++y)
        png_write_row(png, job.pixels + static_cast<std::size_t>(y) * job.rowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encodePng(const Image* image, int level, unsigned char* buffer, std::int64_t& size)
{
    int bitDepth = 0;
    if (image->type() == TypeCode::UnsignedByte)
        bitDepth = 8;
    else if (image->type() == TypeCode::UnsignedShort)
        bitDepth = 16;
    else
        return false;
    int colorType = 0;
    if (image->channels() == 3)
        colorType = PNG_COLOR_TYPE_RGB;
    else if (image->channels() == 1)
        colorType = PNG_COLOR_TYPE_GRAY;
    else
        return false;
    const auto* pixels = static_cast<const unsigned char*>(image->data());
    if (!pixels || image->slices() > 1 || image->width() < 1 || image->height() < 1)
        return false;

    const PngJob job{pixels,
                     static_cast<png_uint_32>(image->width()),
                     static_cast<png_uint_32>(image->height()),
                     bitDepth,
                     colorType,
                     level,
                     static_cast<std::size_t>(image->width()) * static_cast<std::size_t>(bitDepth / 8 * image->channels())};
    PngSink sink{buffer, size, 0, false};
    if (!writePng(job, sink) || sink.overflow)
        return false;
    size = sink.written;
    return true;
}

}  // namespace

FrameCodec::FrameCodec() = default;

FrameCodec::FrameCodec(const ImageSetSource* source)
{
    if (!source)
        return;
    if (const Image* focus = source->focusImage())
        m_geometry = std::make_unique<Image>(*focus);
    m_imageCount = source->size();
}

FrameCodec::~FrameCodec() = default;

bool FrameCodec::encode(const Image* image, int method, int level, unsigned char* buffer, std::int64_t& size)
{
    if (!image || !buffer || size < 1 || method < 0 || method > Png || level < 0 || level > 9)
        return false;
    if (method == Png)
        return encodePng(image, level, buffer, size);
    return encodeZlib(image, method, level, buffer, size);
}

bool FrameCodec::decode(const unsigned char* data, std::int64_t count, int method, Image* image)
{
    // zlib streams carry their own settings, so methods 0 to 2 decode alike.
    if (!data || !image || count <= 0 || method < 0 || method >= Png)
        return false;
    const std::int64_t byteSize = image->byteSize();
    auto* pixels = static_cast<unsigned char*>(image->dataMutable());
    if (!pixels || byteSize <= 0 || byteSize > MaxZlibBytes || count > MaxZlibBytes)
        return false;

    const bool threeChannels = image->channels() == 3;
    std::unique_ptr<unsigned char[]> planar;
    if (threeChannels) {
        planar.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(byteSize)]);
        if (!planar)
            return false;
    }

    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, 15) != Z_OK) {
        LOG4CXX_ERROR(getLogger(), "Cannot initialize zlib");
        return false;
    }
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(count);
    zs.next_out = threeChannels ? planar.get() : pixels;
    zs.avail_out = static_cast<uInt>(byteSize);
    const int result = inflate(&zs, Z_FINISH);
    if (result != Z_STREAM_END || static_cast<std::int64_t>(zs.total_out) != byteSize) {
        inflateEnd(&zs);
        LOG4CXX_ERROR(getLogger(), "Error decompressing data");
        return false;
    }
    if (threeChannels)
        planarToInterleaved(planar.get(), pixels, byteSize / (3 * image->elementSize()), image->elementSize());
    if (inflateEnd(&zs) != Z_OK) {
        LOG4CXX_ERROR(getLogger(), "Error cleaning up zlib");
        return false;
    }
    return true;
}

}  // namespace Quendrix
