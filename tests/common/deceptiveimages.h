#pragma once
// Image files whose first header states another size than decoding them makes, as bytes to write
// under any name: a reader that trusts the stated size and lets the content pick the decoder
// allocates for the large one. Besides, files that cost far more than their size states in other
// ways: PNGs whose text chunks inflate to megabytes, PNGs whose pixel data goes on past the rows for
// gigabytes, JPEGs that repeat a scan or hold a myriad of segments.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace QxTest {

namespace DeceptiveImagesDetail {

inline void put16le(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

inline void put32le(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16le(out, value & 0xFFFF);
    put16le(out, value >> 16);
}

inline void put32be(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

inline void pngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    put32be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32be(out,
            static_cast<std::uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start))));
}

} // namespace DeceptiveImagesDetail

/// A GIF whose logical screen is screenWidth x screenHeight around one frame of frameWidth x
/// frameHeight black pixels at its corner: a few dozen bytes for a small frame on any screen.
inline std::vector<std::uint8_t> gifAroundFrame(int screenWidth, int screenHeight, int frameWidth,
                                                int frameHeight)
{
    using namespace DeceptiveImagesDetail;
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(gif, static_cast<unsigned>(screenWidth));
    put16le(gif, static_cast<unsigned>(screenHeight));
    gif.insert(gif.end(), {0x80, 0, 0});             // a global table of two colours
    gif.insert(gif.end(), {0, 0, 0, 255, 255, 255}); // black, white
    gif.push_back(0x2C);                             // the frame at (0, 0)
    put16le(gif, 0);
    put16le(gif, 0);
    put16le(gif, static_cast<unsigned>(frameWidth));
    put16le(gif, static_cast<unsigned>(frameHeight));
    gif.push_back(0);

    // LZW with 2-bit pixels: codes of 3 bits, a clear code before every second pixel so that the
    // table never needs wider codes.
    constexpr unsigned Clear = 4, End = 5;
    std::vector<unsigned> codes = {Clear};
    for (int i = 0; i < frameWidth * frameHeight; ++i) {
        if (i > 0 && i % 2 == 0)
            codes.push_back(Clear);
        codes.push_back(0);
    }
    codes.push_back(End);
    std::vector<std::uint8_t> packed;
    unsigned bits = 0, count = 0;
    for (unsigned code : codes) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            packed.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        packed.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    gif.push_back(2); // minimum code size
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        gif.push_back(static_cast<std::uint8_t>(n));
        gif.insert(gif.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                   packed.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    gif.push_back(0);    // end of the frame's data
    gif.push_back(0x3B); // end of the file
    return gif;
}

/// A black 8-bit grey PNG, compressed row by row: a few hundred kilobytes for 20000 x 20000
/// pixels.
inline std::vector<std::uint8_t> blackPng(int width, int height)
{
    using namespace DeceptiveImagesDetail;
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32be(header, static_cast<std::uint32_t>(width));
    put32be(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey, deflate, adaptive filters, not interlaced
    pngChunk(png, "IHDR", header);

    std::vector<std::uint8_t> compressed;
    z_stream zip{};
    // Runs of zeros alone: run-length matching is as small as the full search and far quicker.
    deflateInit2(&zip, 9, Z_DEFLATED, 15, 8, Z_RLE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) + 1, 0); // filter byte, pixels
    std::vector<std::uint8_t> buffer(1 << 16);
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        zip.next_in = last ? nullptr : row.data();
        zip.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result = Z_OK;
        do {
            zip.next_out = buffer.data();
            zip.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&zip, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.insert(compressed.end(), buffer.data(),
                              buffer.data() + (buffer.size() - zip.avail_out));
        } while (zip.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&zip);
    pngChunk(png, "IDAT", compressed);
    pngChunk(png, "IEND", {});
    return png;
}

/// An icon whose one directory entry states statedWidth x statedHeight (1 to 256 each) for the
/// PNG it holds.
inline std::vector<std::uint8_t> icoAround(const std::vector<std::uint8_t>& png, int statedWidth,
                                           int statedHeight)
{
    using namespace DeceptiveImagesDetail;
    std::vector<std::uint8_t> ico;
    put16le(ico, 0);
    put16le(ico, 1); // an icon
    put16le(ico, 1); // one image
    ico.push_back(static_cast<std::uint8_t>(statedWidth & 0xFF));
    ico.push_back(static_cast<std::uint8_t>(statedHeight & 0xFF));
    ico.insert(ico.end(), {0, 0}); // no palette
    put16le(ico, 1);               // planes
    put16le(ico, 32);              // bits per pixel
    put32le(ico, static_cast<std::uint32_t>(png.size()));
    put32le(ico, 6 + 16); // the image follows the directory
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

/// A zTXt chunk whose text inflates to `inflated` spaces from about a thousandth of that: readers
/// that keep the text of a PNG inflate each such chunk into memory.
inline std::vector<std::uint8_t> zTxtChunk(std::size_t inflated)
{
    using namespace DeceptiveImagesDetail;
    const std::vector<std::uint8_t> text(inflated, ' ');
    uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, text.data(), static_cast<uLong>(text.size()), 9);
    packed.resize(packedSize);
    const char keyword[] = "Comment"; // with its terminating zero, then deflate as the method
    std::vector<std::uint8_t> data(keyword, keyword + sizeof(keyword));
    data.push_back(0);
    data.insert(data.end(), packed.begin(), packed.end());
    std::vector<std::uint8_t> chunk;
    pngChunk(chunk, "zTXt", data);
    return chunk;
}

/// The PNG with count copies of a whole chunk (length, type, data, checksum) after its header
/// chunk, where readers meet it before any pixel.
inline std::vector<std::uint8_t> withChunks(const std::vector<std::uint8_t>& png,
                                            const std::vector<std::uint8_t>& chunk, int count)
{
    constexpr std::ptrdiff_t afterHeader = 8 + 8 + 13 + 4; // signature, IHDR
    std::vector<std::uint8_t> out(png.begin(), png.begin() + afterHeader);
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + afterHeader, png.end());
    return out;
}

/// The PNG with its pixel data followed, within the same compressed stream, by about `zeros` bytes
/// of zeros (rounded up to 16 MB), a thousandth of that in the file: valid but for the excess, which
/// decoders that inflate the whole stream spend seconds on for each gigabyte. Empty when the bytes
/// hold no pixel data that inflates.
inline std::vector<std::uint8_t> withDataPastRows(const std::vector<std::uint8_t>& png, std::uint64_t zeros)
{
    using namespace DeceptiveImagesDetail;
    const auto big32 = [&png](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
               std::uint32_t(png[at + 2]) << 8 | std::uint32_t(png[at + 3]);
    };
    // The chunks before and after the pixel data, and the data itself.
    std::vector<std::uint8_t> before(png.begin(), png.begin() + std::min<std::size_t>(8, png.size())), after,
        packed;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t end = at + 12 + big32(at);
        if (end > png.size())
            return {};
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            packed.insert(packed.end(), png.begin() + std::ptrdiff_t(at + 8),
                          png.begin() + std::ptrdiff_t(end - 4));
        } else {
            std::vector<std::uint8_t>& chunks = packed.empty() ? before : after;
            chunks.insert(chunks.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(end));
        }
        at = end;
    }
    std::vector<std::uint8_t> rows;
    z_stream unzip{};
    inflateInit(&unzip);
    unzip.next_in = packed.data();
    unzip.avail_in = static_cast<uInt>(packed.size());
    std::vector<std::uint8_t> buffer(1 << 16);
    int result = Z_OK;
    while (result == Z_OK) {
        unzip.next_out = buffer.data();
        unzip.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&unzip, Z_NO_FLUSH);
        rows.insert(rows.end(), buffer.data(), buffer.data() + (buffer.size() - unzip.avail_out));
    }
    inflateEnd(&unzip);
    if (result != Z_STREAM_END || rows.empty())
        return {};

    // The rows, then one piece of 16 MB of zeros that refers to nothing before it, repeated: each
    // flush ends a piece at a byte that a copy may follow.
    std::vector<std::uint8_t> data;
    z_stream zip{};
    deflateInit(&zip, 9);
    const auto pack = [&](const std::uint8_t* bytes, std::size_t size, int flush) {
        std::vector<std::uint8_t> out;
        zip.next_in = const_cast<std::uint8_t*>(bytes);
        zip.avail_in = static_cast<uInt>(size);
        do {
            zip.next_out = buffer.data();
            zip.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zip, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - zip.avail_out));
        } while (zip.avail_out == 0);
        return out;
    };
    data = pack(rows.data(), rows.size(), Z_FULL_FLUSH);
    constexpr std::size_t pieceSize = std::size_t(16) << 20;
    const std::vector<std::uint8_t> zeroPiece(pieceSize, 0);
    const std::vector<std::uint8_t> piece = pack(zeroPiece.data(), zeroPiece.size(), Z_FULL_FLUSH);
    deflateEnd(&zip);
    uLong check = adler32(adler32(0L, Z_NULL, 0), rows.data(), static_cast<uInt>(rows.size()));
    const uLong pieceCheck = adler32(adler32(0L, Z_NULL, 0), zeroPiece.data(), static_cast<uInt>(pieceSize));
    for (std::uint64_t done = 0; done < zeros; done += pieceSize) {
        data.insert(data.end(), piece.begin(), piece.end());
        check = adler32_combine(check, pieceCheck, static_cast<z_off_t>(pieceSize));
    }
    data.insert(data.end(), {1, 0, 0, 0xFF, 0xFF}); // an empty final block, stored
    put32be(data, static_cast<std::uint32_t>(check));

    std::vector<std::uint8_t> out = before;
    pngChunk(out, "IDAT", data);
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

/// A baseline JPEG of width x height pixels in a pattern, as Qt writes it.
inline std::vector<std::uint8_t> baselineJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 5) & 255, (y * 9) & 255, (x + y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    if (!writer.write(image))
        return {};
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

/// The JPEG with count segments of the given marker (0xFE a comment, 0xE1 APP1, ...) and payload
/// right after its start-of-image marker, where readers meet them before the frame header.
inline std::vector<std::uint8_t> withSegments(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker,
                                              int count, const std::vector<std::uint8_t>& payload = {})
{
    std::vector<std::uint8_t> segment = {0xFF, marker};
    const std::size_t length = payload.size() + 2;
    segment.push_back(static_cast<std::uint8_t>(length >> 8));
    segment.push_back(static_cast<std::uint8_t>(length & 0xFF));
    segment.insert(segment.end(), payload.begin(), payload.end());
    if (jpeg.size() < 2)
        return {};
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.reserve(jpeg.size() + segment.size() * std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

/// Where each scan (start-of-scan segment) of a JPEG begins, walking its markers as a decoder
/// does, where the end-of-image marker stands (the size when there is none) and how many marker
/// segments (markers with a length) come before it.
inline std::vector<std::size_t> jpegScans(const std::vector<std::uint8_t>& jpeg, std::size_t* end = nullptr,
                                          int* segments = nullptr)
{
    if (segments)
        *segments = 0;
    std::vector<std::size_t> scans;
    std::size_t at = 2;
    while (at + 1 < jpeg.size()) {
        const std::uint8_t marker = jpeg[at + 1];
        if (jpeg[at] != 0xFF || marker == 0xFF) { // coded data, fill bytes
            ++at;
            continue;
        }
        // Stuffed zero, restart, start of image, and the reserved markers: no length follows.
        if (marker < 0xC0 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        if (marker == 0xDA)
            scans.push_back(at);
        if (at + 3 >= jpeg.size()) {
            at = jpeg.size();
            break;
        }
        if (segments)
            ++*segments;
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    if (end)
        *end = std::min(at, jpeg.size());
    return scans;
}

/// The JPEG with its last scan (start-of-scan segment and coded data) repeated `times` more before
/// the end of the image: a progressive decoder runs every repeat over the whole image, a few
/// hundred bytes each. Empty when the bytes hold no scan.
inline std::vector<std::uint8_t> repeatLastScan(const std::vector<std::uint8_t>& jpeg, int times)
{
    std::size_t end = 0;
    const std::vector<std::size_t> scans = jpegScans(jpeg, &end);
    if (scans.empty())
        return {};
    const auto from = jpeg.begin() + static_cast<std::ptrdiff_t>(scans.back());
    const auto to = jpeg.begin() + static_cast<std::ptrdiff_t>(end);
    std::vector<std::uint8_t> out(jpeg.begin(), to);
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), from, to);
    out.insert(out.end(), to, jpeg.end());
    return out;
}

/// A progressive JPEG of width x height pixels in a pattern, as Qt writes it (a handful of scans).
inline std::vector<std::uint8_t> progressiveJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        return {};
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace QxTest
