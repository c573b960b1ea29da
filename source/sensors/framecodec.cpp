/*
 * Compresses images into a caller's buffer and restores them. encode checks its arguments and
 * passes the work to a zlib or a PNG routine; decode reverses only the zlib route. Three-channel
 * pixels pass through a temporary planar buffer on both ways, so the two reordering functions must
 * remain exact inverses. Coding is static and independent of the object, which only carries a
 * source's geometry and image count.
 */
#include "sensors/framecodec.h"

#include "core/image.h"
#include "core/imagefiles.h"
#include "core/logging.h"
#include "sensors/imagesetsource.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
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
    // Shortcut for single bytes with the same result as the general loop: two pixels RGBRGB become
    // RRGGBB.
    if (elementSize == 1) {
        for (std::int64_t i = 0; i < pixels; ++i) {
            dst[i] = src[3 * i];
            dst[pixels + i] = src[3 * i + 1];
            dst[2 * pixels + i] = src[3 * i + 2];
        }
        return;
    }
    // With 4 pixels of 2-byte elements, channel 2 of pixel 1 moves from byte (3 + 2) * 2 = 10 to
    // byte (8 + 1) * 2 = 18. The 64-bit pixel count keeps the offsets from overflowing an int.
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
        // The non-throwing form turns a lack of memory into a plain failure.
        planar.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(byteSize)]);
        if (!planar)
            return false;
        // The third argument is the pixel count: 640 x 480 RGB bytes are 921600 / 3 = 307200.
        interleavedToPlanar(pixels, planar.get(), byteSize / (3 * image->elementSize()),
                            image->elementSize());
        input = planar.get();
    }

    // encode lets only methods 0 to 2 get here, so the last branch stands for ZlibRle.
    const int strategy = method == FrameCodec::ZlibDefault   ? Z_DEFAULT_STRATEGY
                         : method == FrameCodec::ZlibHuffman ? Z_HUFFMAN_ONLY
                                                             : Z_RLE;
    z_stream zs;
    std::memset(&zs, 0, sizeof(zs));
    // 15 selects the largest window with a zlib header, which decode matches with its own 15; 9 is
    // the highest memory level, spending memory for speed and compression.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) {
        LOG4CXX_ERROR(getLogger(), "Error initializing zlib");
        return false;
    }
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(byteSize);
    zs.next_out = buffer;
    // A capacity beyond zlib's unsigned int is capped rather than cut off by the cast.
    zs.avail_out = static_cast<uInt>(std::min(size, MaxZlibBytes));
    // There is one call and no loop, so anything but Z_STREAM_END, such as a full buffer, is a
    // failure. deflateEnd is still needed then to release zlib's memory.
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
    // Set last, so that every failure above leaves the caller's capacity in place.
    size = produced;
    return true;
}

bool encodePng(const Image* image, int level, unsigned char* buffer, std::int64_t& size)
{
    // Sequence images only: unsigned 8 or 16 bits, grey or RGB.
    if ((image->type() != TypeCode::UnsignedByte && image->type() != TypeCode::UnsignedShort) ||
        (image->channels() != 1 && image->channels() != 3) || !image->data() || image->slices() > 1 ||
        image->width() < 1 || image->height() < 1)
        return false;
    std::int64_t written = 0;
    auto intoBuffer = [&](const unsigned char* data, std::size_t length) {
        const auto bytes = static_cast<std::int64_t>(length);
        // Compares with the space left: at a capacity of 100 with 90 written, a block of 20 is
        // refused since 20 > 10. Bytes copied earlier stay in the buffer, but size is not changed.
        if (bytes > size - written) {
            LOG4CXX_INFO(getLogger(), "Overflow");
            return false;
        }
        std::memcpy(buffer + written, data, length);
        written += bytes;
        return true;
    };
    std::string reason;
    if (!encodePNG(*image, level, false, intoBuffer, reason))
        return false;
    size = written;
    return true;
}

} // namespace

FrameCodec::FrameCodec() = default;

FrameCodec::FrameCodec(const ImageSetSource* source)
{
    if (!source)
        return;
    // A source without a focus image leaves the geometry null, while the image count is still
    // taken.
    if (const Image* focus = source->focusImage())
        m_geometry = std::make_unique<Image>(*focus);
    m_imageCount = source->size();
}

// Defined here because the header only declares Image, and unique_ptr needs the complete type to
// delete it.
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
    // The target image dictates the output size; nothing about dimensions is read from the data.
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
    // Three-channel images keep their pixels until the stream has been checked. Others are decoded
    // in place, so a failure can leave them partly overwritten.
    zs.next_out = threeChannels ? planar.get() : pixels;
    zs.avail_out = static_cast<uInt>(byteSize);
    const int result = inflate(&zs, Z_FINISH);
    // Both tests are needed: data too long for the image never reaches the stream's end, while
    // data too short ends properly with a smaller total.
    if (result != Z_STREAM_END || static_cast<std::int64_t>(zs.total_out) != byteSize) {
        inflateEnd(&zs);
        LOG4CXX_ERROR(getLogger(), "Error decompressing data");
        return false;
    }
    if (threeChannels)
        planarToInterleaved(planar.get(), pixels, byteSize / (3 * image->elementSize()),
                            image->elementSize());
    if (inflateEnd(&zs) != Z_OK) {
        LOG4CXX_ERROR(getLogger(), "Error cleaning up zlib");
        return false;
    }
    return true;
}

} // namespace Quendrix
