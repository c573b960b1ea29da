#pragma once
// Small image files damaged where a single check of their readers tells: a PNG whose pixel bytes
// changed under their chunk's checksum, and JPEGs that put a segment of a bogus length ahead of
// the rest.

#include "deceptiveimages.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QxTest {

/// A grey PNG of width x height 8-bit samples, every one `value`, whose image data is a zlib stream
/// of one stored (uncompressed) deflate block in one IDAT chunk and its Adler-32 in a second one, as
/// an encoder may split it; every checksum right (216 bytes for 16 x 8). With flipped, the middle
/// sample's byte is inverted after the checksums were made: the stream still inflates, and a reader
/// has every row before it reaches the Adler-32, so the first chunk's CRC tells at once.
inline std::vector<std::uint8_t> storedGreyPng(int width, int height, std::uint8_t value, bool flipped)
{
    using namespace DeceptiveImagesDetail;
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(0); // no filter
        rows.insert(rows.end(), std::size_t(width), value);
    }
    if (rows.size() > 0xFFFF)
        return {};
    const auto length = static_cast<unsigned>(rows.size()), complement = ~length & 0xFFFFu;
    // The zlib header, then the final block, stored.
    std::vector<std::uint8_t> block = {0x78,
                                       0x01,
                                       1,
                                       static_cast<std::uint8_t>(length & 0xFF),
                                       static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(complement & 0xFF),
                                       static_cast<std::uint8_t>(complement >> 8)};
    const std::size_t rowsAt = block.size();
    block.insert(block.end(), rows.begin(), rows.end());
    std::vector<std::uint8_t> check;
    put32be(check, static_cast<std::uint32_t>(
                       adler32(adler32(0L, Z_NULL, 0), rows.data(), static_cast<uInt>(rows.size()))));

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32be(header, static_cast<std::uint32_t>(width));
    put32be(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey, not interlaced
    pngChunk(png, "IHDR", header);
    const std::size_t blockAt = png.size() + 8;
    pngChunk(png, "IDAT", block);
    pngChunk(png, "IDAT", check);
    pngChunk(png, "IEND", {});
    if (flipped)
        png[blockAt + rowsAt + std::size_t(height / 2) * (std::size_t(width) + 1) + 1 +
            std::size_t(width / 2)] ^= 0xFF;
    return png;
}

/// The JPEG with bytes (a segment of any length word, say) right after its start-of-image marker,
/// where decoders meet them before anything else.
inline std::vector<std::uint8_t> afterStartOfImage(const std::vector<std::uint8_t>& jpeg,
                                                   const std::vector<std::uint8_t>& bytes)
{
    if (jpeg.size() < 2)
        return {};
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace QxTest
