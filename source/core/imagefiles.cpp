#include "core/imagefiles.h"

#include "core/logging.h"
#include "core/regularfile.h"
#include "core/typedimage.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <boost/locale/encoding_utf.hpp>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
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

const unsigned char PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

void putBigEndian32(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

/// The bytes of pixel data that a PNG header (the 13 bytes of its IHDR chunk) admits, as they are
/// inflated: every row of every interlace pass with its filter byte. 0 for a header that decoders
/// refuse; saturates where the count would overflow.
std::uint64_t pngRowBytes(const unsigned char* header)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t width = bigEndian32(header), height = bigEndian32(header + 4);
    const int depth = header[8], colorType = header[9], interlace = header[12];
    int channels = 0;
    switch (colorType) {
    case 0: // grey
    case 3: // palette
        channels = 1;
        break;
    case 2: // RGB
        channels = 3;
        break;
    case 4: // grey and alpha
        channels = 2;
        break;
    case 6: // RGB and alpha
        channels = 4;
        break;
    default:
        return 0;
    }
    const bool lowDepth = depth == 1 || depth == 2 || depth == 4;
    const bool depthFits =
        (depth == 8 || (depth == 16 && colorType != 3) || (lowDepth && (colorType == 0 || colorType == 3)));
    if (!depthFits || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
        interlace > 1)
        return 0;
    const std::uint64_t bits = std::uint64_t(depth) * std::uint64_t(channels);
    const auto pass = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t dx, std::uint64_t dy) {
        if (width <= x0 || height <= y0)
            return std::uint64_t(0);
        const std::uint64_t columns = (width - x0 + dx - 1) / dx, rows = (height - y0 + dy - 1) / dy;
        const std::uint64_t rowBytes = 1 + (columns * bits + 7) / 8;
        return rows > most / rowBytes ? most : rows * rowBytes;
    };
    if (interlace == 0)
        return pass(0, 0, 1, 1);
    // Adam7: the seven passes' first column and row and their steps.
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : passes) {
        const std::uint64_t bytes = pass(p[0], p[1], p[2], p[3]);
        total = bytes > most - total ? most : total + bytes;
    }
    return total;
}

/// A PNG file as its decoders get it: the signature and the chunks that make the pixels (the
/// critical ones and transparency), its pixel data inflated here only as far as the rows that its
/// header admits and handed on uncompressed. Text and the other ancillary chunks are skipped unread:
/// Qt's reader would inflate every compressed text chunk into memory, several megabytes each,
/// already when it is asked for the size. Decoders inflate all of the image data, also past the
/// rows: a megabyte of it may inflate to a gigabyte of zeros that takes seconds, and each more
/// megabyte as long again. Here what follows the rows is only checked against its checksums.
class PngPixelStream
{
  public:
    /// file stands after the signature.
    explicit PngPixelStream(std::FILE* file) : m_file(file)
    {
        m_out.assign(PngSignature, PngSignature + sizeof(PngSignature));
    }
    ~PngPixelStream()
    {
        if (m_inflating)
            inflateEnd(&m_zip);
    }
    PngPixelStream(const PngPixelStream&) = delete;
    PngPixelStream& operator=(const PngPixelStream&) = delete;

    /// Up to size bytes into data; fewer only at the end, which a damaged file reaches early.
    std::size_t read(unsigned char* data, std::size_t size)
    {
        std::size_t given = 0;
        while (given < size) {
            if (m_outAt < m_out.size()) { // made here
                const std::size_t n = std::min(size - given, m_out.size() - m_outAt);
                std::memcpy(data + given, m_out.data() + m_outAt, n);
                m_outAt += n;
                given += n;
            } else if (m_passing > 0) { // a chunk's data and checksum, as the file holds them
                const auto wanted =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size - given, m_passing));
                const std::size_t got = std::fread(data + given, 1, wanted, m_file);
                given += got;
                m_passing -= got;
                if (got < wanted) {
                    m_passing = 0;
                    m_ended = true;
                }
            } else if (m_ended || !next()) {
                break;
            }
        }
        return given;
    }

    /// Why the stream ended before the file did, when the image data is damaged; null otherwise.
    const char* failure() const { return m_failure.empty() ? nullptr : m_failure.c_str(); }

  private:
    /// Deflate's stored blocks hold at most this many bytes.
    static constexpr std::size_t StoredBlock = 65535;
    static constexpr std::size_t InputSize = 1 << 16;

    /// Makes what comes next; false at the end of the file, after IEND or on damage.
    bool next()
    {
        m_out.clear();
        m_outAt = 0;
        if (m_inData)
            return nextDataChunk();
        unsigned char header[8];
        while (takeHeader(header)) {
            const std::uint32_t length = bigEndian32(header);
            const unsigned char* type = header + 4;
            const bool ancillary = (type[0] & 0x20) != 0 && std::memcmp(type, "tRNS", 4) != 0;
            // Image data after other chunks follow the image data is ignored by decoders too.
            const bool skipped = ancillary || (m_dataDone && std::memcmp(type, "IDAT", 4) == 0);
            // A length beyond what PNG allows goes on to the decoder, which reports the damage.
            if (skipped && length <= 0x7FFFFFFFu) {
                if (std::fseek(m_file, static_cast<long>(length) + 4, SEEK_CUR) != 0)
                    break;
                continue;
            }
            if (std::memcmp(type, "IDAT", 4) == 0)
                return startData(length);
            m_out.assign(header, header + sizeof(header));
            if (std::memcmp(type, "IHDR", 4) == 0 && length == 13 && !m_headerSeen) {
                m_headerSeen = true;
                unsigned char body[13 + 4];
                const std::size_t got = std::fread(body, 1, sizeof(body), m_file);
                m_out.insert(m_out.end(), body, body + got);
                if (got == sizeof(body))
                    m_rowBytes = pngRowBytes(body);
                else
                    m_ended = true;
                return true;
            }
            m_passing = std::uint64_t(length) + 4;
            m_ended = std::memcmp(type, "IEND", 4) == 0;
            return true;
        }
        m_ended = true;
        return false;
    }

    bool takeHeader(unsigned char* header)
    {
        if (m_held) {
            std::memcpy(header, m_heldHeader, sizeof(m_heldHeader));
            m_held = false;
            return true;
        }
        return std::fread(header, 1, 8, m_file) == 8;
    }

    bool fail(const std::string& reason)
    {
        m_failure = reason;
        m_ended = true;
        m_inData = false;
        m_out.clear();
        return false;
    }

    /// At the first image data chunk, of length bytes.
    bool startData(std::uint32_t length)
    {
        if (m_rowBytes == 0)
            return fail("no valid image header before the image data");
        if (length > 0x7FFFFFFFu)
            return fail("PNG unsigned integer out of range");
        m_zip = z_stream{};
        if (inflateInit(&m_zip) != Z_OK)
            return fail("out of memory");
        m_inflating = true;
        m_input.reset(new (std::nothrow) unsigned char[InputSize]);
        if (!m_input)
            return fail("out of memory");
        m_inData = true;
        beginChunk(length);
        return nextDataChunk();
    }

    void beginChunk(std::uint32_t length)
    {
        m_chunkLeft = length;
        m_chunkCrc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>("IDAT"), 4);
    }

    /// One image data chunk of a zlib stream of stored blocks, each as the file's data inflates:
    /// the zlib header first, the Adler-32 of all of it after the last row. Its length and type are
    /// handed out before anything is inflated: a decoder asked for the size stops there.
    bool nextDataChunk()
    {
        const std::uint64_t left = m_rowBytes - m_produced;
        const auto block = static_cast<std::size_t>(std::min<std::uint64_t>(left, StoredBlock));
        const bool first = m_produced == 0, last = block == left;
        const std::size_t dataSize = (first ? 2 : 0) + 5 + block + (last ? 4 : 0);
        if (!m_dataPending) {
            m_out.resize(8);
            putBigEndian32(m_out.data(), static_cast<std::uint32_t>(dataSize));
            std::memcpy(m_out.data() + 4, "IDAT", 4);
            m_dataPending = true;
            return true;
        }
        m_dataPending = false;
        m_out.resize(dataSize + 4);
        unsigned char* at = m_out.data();
        if (first) { // deflate with a 32 kB window, no dictionary
            *at++ = 0x78;
            *at++ = 0x01;
        }
        const auto length = static_cast<unsigned>(block), complement = ~length & 0xFFFFu;
        *at++ = last ? 1 : 0; // the final block or not, stored
        *at++ = static_cast<unsigned char>(length & 0xFF);
        *at++ = static_cast<unsigned char>(length >> 8);
        *at++ = static_cast<unsigned char>(complement & 0xFF);
        *at++ = static_cast<unsigned char>(complement >> 8);
        if (!inflateInto(at, block))
            return false;
        at += block;
        m_produced += block;
        if (last) {
            // inflate keeps the Adler-32 of all it gave, which is all that this stream holds.
            putBigEndian32(at, static_cast<std::uint32_t>(m_zip.adler));
            at += 4;
            if (!checkRestOfData())
                return false;
        }
        const uLong typeCrc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>("IDAT"), 4);
        putBigEndian32(at,
                       static_cast<std::uint32_t>(crc32(typeCrc, m_out.data(), static_cast<uInt>(dataSize))));
        return true;
    }

    bool inflateInto(unsigned char* out, std::size_t size)
    {
        m_zip.next_out = out;
        m_zip.avail_out = static_cast<uInt>(size);
        while (m_zip.avail_out > 0) {
            if (m_zip.avail_in == 0 && !readData())
                return false;
            const int result = inflate(&m_zip, Z_NO_FLUSH);
            if (result == Z_STREAM_END && m_zip.avail_out > 0)
                return fail("Not enough image data");
            if (result == Z_STREAM_END)
                break;
            if (result != Z_OK)
                return fail(std::string("IDAT: ") + (m_zip.msg ? m_zip.msg : "damaged data"));
        }
        return true;
    }

    /// The image data's next bytes as inflate's input, across chunks.
    bool readData()
    {
        while (m_chunkLeft == 0)
            if (!nextChunkOfData())
                return m_failure.empty() ? fail("Not enough image data") : false;
        const std::size_t got = readChunkBytes();
        if (got == 0)
            return false;
        m_zip.next_in = m_input.get();
        m_zip.avail_in = static_cast<uInt>(got);
        return true;
    }

    /// The current image data chunk's next bytes into the input buffer, into its checksum as well:
    /// how many, 0 after a failed read.
    std::size_t readChunkBytes()
    {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint32_t>(m_chunkLeft, InputSize));
        const std::size_t got = std::fread(m_input.get(), 1, wanted, m_file);
        if (got == 0) {
            fail("Read Error");
            return 0;
        }
        m_chunkCrc = crc32(m_chunkCrc, m_input.get(), static_cast<uInt>(got));
        m_chunkLeft -= static_cast<std::uint32_t>(got);
        return got;
    }

    /// Checks the checksum of the image data chunk just read and goes on to the next one; false at
    /// any other chunk, which is held for later, at the end of the file or on damage.
    bool nextChunkOfData()
    {
        unsigned char bytes[4];
        if (std::fread(bytes, 1, sizeof(bytes), m_file) != sizeof(bytes))
            return fail("Read Error");
        if (bigEndian32(bytes) != static_cast<std::uint32_t>(m_chunkCrc))
            return fail("IDAT: CRC error");
        unsigned char header[8];
        if (std::fread(header, 1, sizeof(header), m_file) != sizeof(header))
            return false;
        if (std::memcmp(header + 4, "IDAT", 4) != 0) {
            std::memcpy(m_heldHeader, header, sizeof(header));
            m_held = true;
            return false;
        }
        if (bigEndian32(header) > 0x7FFFFFFFu)
            return fail("PNG unsigned integer out of range");
        beginChunk(bigEndian32(header));
        return true;
    }

    /// After the last row: the rest of the image data is read only to check its checksums.
    bool checkRestOfData()
    {
        for (;;) {
            while (m_chunkLeft > 0)
                if (readChunkBytes() == 0)
                    return false;
            if (!nextChunkOfData())
                break;
        }
        if (!m_failure.empty())
            return false;
        inflateEnd(&m_zip);
        m_inflating = false;
        m_input.reset();
        m_inData = false;
        m_dataDone = true;
        return true;
    }

    std::FILE* m_file;
    std::vector<unsigned char> m_out; ///< bytes made here, handed out from m_outAt
    std::size_t m_outAt = 0;
    std::uint64_t m_passing = 0; ///< bytes of the file to hand out as they are
    bool m_ended = false;
    unsigned char m_heldHeader[8] = {};
    bool m_held = false;
    bool m_headerSeen = false;
    std::uint64_t m_rowBytes = 0; ///< what the header admits; 0 without a valid header
    bool m_inData = false;        ///< within the image data chunks
    bool m_dataPending = false;   ///< the data of a chunk whose header was handed out
    bool m_dataDone = false;
    z_stream m_zip{};
    bool m_inflating = false;
    std::unique_ptr<unsigned char[]> m_input;
    std::uint32_t m_chunkLeft = 0; ///< bytes of the file's current image data chunk not read yet
    uLong m_chunkCrc = 0;
    std::uint64_t m_produced = 0; ///< inflated bytes made so far
    std::string m_failure;
};

// libpng leaves by longjmp on errors: every state of a job lives in the job, and the functions between setjmp
// and the libpng calls hold nothing with a destructor.
struct PngReadJob
{
    PngPixelStream* stream = nullptr;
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

void pngReadData(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<PngReadJob*>(png_get_io_ptr(png));
    if (job->stream->read(data, length) != length)
        png_error(png, job->stream->failure() ? job->stream->failure() : "Read Error");
}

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

    // The stream hands on the signature again.
    png_set_read_fn(job->png, job, pngReadData);
    // Text (compressed or not), profiles and the other ancillary chunks carry no pixels: skipped
    // unread, none is inflated. Transparency stays, as the palette's expansion uses it.
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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

/// Gives the reader the decoder of format alone: neither the content nor the name picks another.
void fixFormat(QImageReader& reader, ImageFormat format)
{
    reader.setFormat(format == ImageFormat::Png ? "png" : "jpeg");
    reader.setAutoDetectImageFormat(false);
}

/// The open file from its start as a Qt device; false when it cannot be read.
bool openFromStart(RegularFile& file, QFile& device)
{
    return file.isOpen() && std::fseek(file.stream(), 0, SEEK_SET) == 0 &&
           device.open(file.stream(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

/// A PngPixelStream as a Qt device.
class PngPixelDevice : public QIODevice
{
  public:
    /// file stands after the signature.
    explicit PngPixelDevice(std::FILE* file) : m_stream(file) {}

    bool isSequential() const override { return true; }

    /// Why the file's pixel data ended early, when it is damaged; null otherwise.
    const char* failure() const { return m_stream.failure(); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return static_cast<qint64>(
            m_stream.read(reinterpret_cast<unsigned char*>(data), static_cast<std::size_t>(maxSize)));
    }

    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    PngPixelStream m_stream;
};

/// Reads bytes one by one from memory, or from a file through a buffer filled in blocks.
class ByteReader
{
  public:
    ByteReader(const unsigned char* data, std::size_t size) : m_data(data), m_end(data ? size : 0) {}
    explicit ByteReader(std::FILE* file)
        : m_file(file), m_buffer(new unsigned char[BufferSize]), m_data(m_buffer.get())
    {
    }

    /// The next byte, or -1 at the end.
    int next()
    {
        if (m_at == m_end && !refill())
            return -1;
        return m_data[m_at++];
    }

    /// Skips count bytes; the end shows at the next read.
    void skip(std::size_t count)
    {
        const std::size_t held = std::min(count, m_end - m_at);
        m_at += held;
        if (count > held && m_file)
            std::fseek(m_file, static_cast<long>(count - held), SEEK_CUR);
    }

    /// Moves to the byte after the next 0xFF; false at the end.
    bool afterNextFF()
    {
        for (;;) {
            if (m_at < m_end) {
                if (const void* found = std::memchr(m_data + m_at, 0xFF, m_end - m_at)) {
                    m_at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - m_data) + 1;
                    return true;
                }
            }
            m_at = m_end;
            if (!refill())
                return false;
        }
    }

  private:
    static constexpr std::size_t BufferSize = 1 << 16;

    /// Fills the buffer with the file's next block; false at its end, and for bytes in memory.
    bool refill()
    {
        if (!m_file)
            return false;
        m_at = 0;
        m_end = std::fread(m_buffer.get(), 1, BufferSize, m_file);
        return m_end > 0;
    }

    std::FILE* m_file = nullptr;
    std::unique_ptr<unsigned char[]> m_buffer;
    const unsigned char* m_data;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
};

/// Which limit a JPEG passes.
enum class JpegExcess { None, Scans, Segments };

/// Walks the markers of the JPEG stream that reader starts at as the decoder meets them up to the
/// end of the image, segments skipped by their length and coded data up to the next marker, without
/// decoding anything; stops at the first limit passed. Every marker with a length is a segment.
JpegExcess walkJpeg(ByteReader& reader, int scanLimit, int segmentLimit)
{
    int scans = 0, segments = 0;
    while (reader.afterNextFF()) {
        int marker = reader.next();
        while (marker == 0xFF) // fill bytes
            marker = reader.next();
        if (marker < 0 || marker == 0xD9)
            break;
        // Stuffed zeros and restart markers belong to the coded data; SOI, TEM and the reserved
        // markers below 0xC0 stand alone. libjpeg fails on a reserved marker, except in coded data
        // under a restart interval, where it looks for the next marker right after it: a length
        // read there would hide the segments that it goes on to read.
        if (marker < 0xC0 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const int high = reader.next();
        const int low = reader.next();
        if (low < 0 || high < 0)
            break;
        if (++segments > segmentLimit)
            return JpegExcess::Segments;
        if (marker == 0xDA && ++scans > scanLimit)
            return JpegExcess::Scans;
        // A length word below 2 covers no data: libjpeg reads on from the byte after it.
        const int length = high << 8 | low;
        if (length > 2)
            reader.skip(static_cast<std::size_t>(length - 2));
    }
    return JpegExcess::None;
}

/// The reason for refusing a JPEG that passes a limit, as the readers' messages give it.
std::string describe(JpegExcess excess)
{
    switch (excess) {
    case JpegExcess::Scans:
        return "holds more than " + std::to_string(MaxJpegScans) + " JPEG scans";
    case JpegExcess::Segments:
        return "holds more than " + std::to_string(MaxJpegSegments) + " JPEG marker segments";
    case JpegExcess::None:
        break;
    }
    return std::string();
}

/// The walk of the JPEG in the file from its start.
JpegExcess walkJpeg(std::FILE* file, int scanLimit, int segmentLimit)
{
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return JpegExcess::None;
    ByteReader reader(file);
    return walkJpeg(reader, scanLimit, segmentLimit);
}

/// The warning of a failed decode, with its reason when one is known.
void warnNotLoaded(const std::string& path, const std::string& reason)
{
    if (!reason.empty())
        LOG4CXX_WARN(getLogger(), "Could not load image " << path << ": " << reason);
    else
        LOG4CXX_WARN(getLogger(), "Could not load image " << path);
}

/// True, with a warning, when the JPEG in file passes a limit of every reader of untrusted JPEGs.
bool refusedJpeg(RegularFile& file)
{
    const std::string reason = describe(walkJpeg(file.stream(), MaxJpegScans, MaxJpegSegments));
    if (reason.empty())
        return false;
    LOG4CXX_WARN(getLogger(), "Image " << file.path() << " " << reason << ": not read");
    return true;
}

} // namespace

bool hasMoreJpegScansThan(const unsigned char* data, std::size_t size, int limit)
{
    ByteReader reader(data, size);
    return walkJpeg(reader, limit, INT_MAX) == JpegExcess::Scans;
}

bool hasMoreJpegSegmentsThan(const unsigned char* data, std::size_t size, int limit)
{
    ByteReader reader(data, size);
    return walkJpeg(reader, INT_MAX, limit) == JpegExcess::Segments;
}

std::string jpegRefusal(const unsigned char* data, std::size_t size)
{
    ByteReader reader(data, size);
    return describe(walkJpeg(reader, MaxJpegScans, MaxJpegSegments));
}

bool loadImageQt(const std::string& path, TypedImage<unsigned char>** out)
{
    if (!out)
        return false;
    *out = nullptr;
    RegularFile file(path);
    unsigned char signature[sizeof(PngSignature)];
    QImage qimage;
    // Qt makes the image before it decodes the pixels: a decode that fails part way leaves an image
    // of unset pixels, so only the reader's result tells.
    bool loaded = false;
    std::string reason;
    if (file.isOpen()) {
        const std::size_t got = std::fread(signature, 1, sizeof(signature), file.stream());
        if (got == sizeof(signature) && std::memcmp(signature, PngSignature, sizeof(signature)) == 0) {
            PngPixelDevice device(file.stream());
            device.open(QIODevice::ReadOnly);
            QImageReader reader(&device, "png");
            loaded = reader.read(&qimage);
            if (!loaded && device.failure())
                reason = device.failure();
        } else {
            const bool jpeg =
                got >= 3 && signature[0] == 0xFF && signature[1] == 0xD8 && signature[2] == 0xFF;
            if (jpeg && refusedJpeg(file))
                return false;
            // The content picks the decoder.
            QFile device;
            loaded = openFromStart(file, device) && QImageReader(&device).read(&qimage);
        }
    }
    if (!loaded || qimage.isNull()) {
        warnNotLoaded(path, reason);
        return false;
    }
    return fromQImage(std::move(qimage), path, out);
}

bool loadImageQt(const std::string& path, ImageFormat format, int width, int height,
                 TypedImage<unsigned char>** out)
{
    RegularFile file(path);
    return loadImageQt(file, format, width, height, out);
}

bool loadImageQt(RegularFile& file, ImageFormat format, int width, int height,
                 TypedImage<unsigned char>** out)
{
    if (!out)
        return false;
    *out = nullptr;
    QImage qimage;
    // The size that this very reader decodes, should the content not be what was measured.
    const auto read = [&](QIODevice& device) {
        QImageReader reader(&device);
        fixFormat(reader, format);
        return reader.size() == QSize(width, height) && reader.read(&qimage);
    };
    bool loaded = false;
    std::string reason;
    unsigned char signature[sizeof(PngSignature)];
    if (format == ImageFormat::Png && file.isOpen() && std::fseek(file.stream(), 0, SEEK_SET) == 0 &&
        std::fread(signature, 1, sizeof(signature), file.stream()) == sizeof(signature) &&
        std::memcmp(signature, PngSignature, sizeof(signature)) == 0) {
        PngPixelDevice device(file.stream());
        loaded = device.open(QIODevice::ReadOnly) && read(device);
        if (!loaded && device.failure())
            reason = device.failure();
    } else if (format == ImageFormat::Jpeg && file.isOpen()) {
        if (refusedJpeg(file))
            return false;
        QFile device;
        loaded = openFromStart(file, device) && read(device);
    }
    if (!loaded || qimage.isNull()) {
        warnNotLoaded(file.path(), reason);
        return false;
    }
    return fromQImage(std::move(qimage), file.path(), out);
}

bool readImageSize(const std::string& path, int& width, int& height, ImageFormat* format)
{
    RegularFile file(path);
    return readImageSize(file, width, height, format);
}

bool readImageSize(RegularFile& file, int& width, int& height, ImageFormat* format, std::string* refusal)
{
    if (format)
        *format = ImageFormat::Unknown;
    // Signature, then the IHDR chunk (length 13, type, width and height as big-endian 32-bit values),
    // which a PNG must begin with.
    unsigned char header[24];
    if (!file.isOpen() || std::fseek(file.stream(), 0, SEEK_SET) != 0)
        return false;
    const size_t got = std::fread(header, 1, sizeof(header), file.stream());
    if (got >= 8 && png_sig_cmp(header, 0, 8) == 0) {
        if (format)
            *format = ImageFormat::Png;
        if (got < sizeof(header) || bigEndian32(header + 8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
            return false;
        const png_uint_32 w = bigEndian32(header + 16), h = bigEndian32(header + 20);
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
    // Qt's JPEG reader keeps the metadata segments before the frame header at a cost that grows with
    // the square of their number.
    const JpegExcess excess = walkJpeg(file.stream(), INT_MAX, MaxJpegSegments);
    if (excess != JpegExcess::None) {
        if (refusal)
            *refusal = describe(excess);
        return false;
    }
    // Qt's JPEG reader takes the size from the frame header without decoding the pixels.
    QFile device;
    if (!openFromStart(file, device))
        return false;
    QImageReader reader(&device);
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

namespace {

PngReadResult readPngFile(RegularFile& file, bool bgr,
                          const std::function<void*(const PngLayout&)>& destination, std::string& reason)
{
    if (file.status() == RegularFile::Status::NotRegular)
        return PngReadResult::NotRegularFile;
    if (!file.isOpen()) {
        reason = std::error_code(file.error(), std::generic_category()).message();
        return PngReadResult::CannotOpen;
    }
    unsigned char signature[8];
    if (std::fseek(file.stream(), 0, SEEK_SET) != 0 ||
        std::fread(signature, 1, sizeof(signature), file.stream()) != sizeof(signature) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0)
        return PngReadResult::NotPng;

    PngPixelStream stream(file.stream());
    PngReadJob job;
    job.stream = &stream;
    job.fileSize = static_cast<long>(file.size());
    job.bgr = bgr;
    job.destination = &destination;
    const bool ok = readPngBody(&job);
    png_destroy_read_struct(&job.png, &job.info, nullptr);
    delete[] job.rows;
    if (ok)
        return PngReadResult::Ok;
    if (job.refused)
        return PngReadResult::Refused;
    reason = job.failure            ? job.failure
             : job.libpngMessage[0] ? job.libpngMessage
                                    : "libpng could not be set up";
    return PngReadResult::Corrupt;
}

} // namespace

PngReadResult readPNG(const std::string& path, bool bgr,
                      const std::function<void*(const PngLayout&)>& destination, std::string& reason)
{
    RegularFile file(path);
    return readPngFile(file, bgr, destination, reason);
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
    RegularFile file(path);
    return loadPNG(file, out, bgr);
}

bool loadPNG(RegularFile& file, MemImage** out, bool bgr)
{
    const std::string& path = file.path();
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
    switch (readPngFile(file, bgr, create, reason)) {
    case PngReadResult::Ok:
        break;
    case PngReadResult::CannotOpen:
        LOG4CXX_WARN(getLogger(), "Could not open PNG file " << path << ": " << reason);
        return false;
    case PngReadResult::NotRegularFile:
        LOG4CXX_WARN(getLogger(), "File " << path << " is not a regular file: not read");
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
