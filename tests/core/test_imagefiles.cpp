// Image files: PNG reading and writing, Qt images, and damaged or oversized files.
#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/regularfile.h"
#include "core/typedimage.h"

#include "allocationprobe.h"
#include "damagedimages.h"
#include "deceptiveimages.h"
#include "fifoinplace.h"
#include "inflateprobe.h"
#include "logcapture.h"
#include "testing.h"
#include "typedimages.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
// libjpeg's header needs the standard types first.
#include <cstdio>
#include <jpeglib.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

using QxTest::LogCapture;
using QxTest::makeImage;

// Stream buffer iterators take the raw bytes, without skipping white space. A file that cannot be
// opened gives an empty vector, not an error.
std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the next line of a test can already read it. Earlier contents are cut off.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A PNG written directly with libpng; rows are given as the file holds them (packed, 16-bit big-endian).
struct PngFixture
{
    // The rows must match these fields: `height` rows, each of width x channels x depth bits
    // rounded up to whole bytes. libpng gets bare pointers and reads that many bytes without
    // knowing the vectors' sizes.
    int width = 0, height = 0, depth = 8, colorType = PNG_COLOR_TYPE_GRAY;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas; // tRNS of a palette
    // Rows are given from top to bottom for interlaced files too; libpng picks the pixels of each
    // pass itself.
    bool interlaced = false;

    // Goes through libpng's fixed order of header, palette, transparency, rows and end. A failed
    // assertion or a libpng error leaves only this method, with a failure recorded; the calling
    // test continues and then meets a missing or incomplete file.
    void write(const std::string& path) const
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Without error handlers of its own, libpng reports an error by jumping back here, so this
        // point has to be set before the first call that can fail.
        if (setjmp(png_jmpbuf(png))) {
            ADD_FAILURE() << "libpng could not write the fixture";
            std::fclose(f);
            return;
        }
        png_init_io(png, f);
        // The header comes first because libpng checks the palette and the transparency against
        // the colour type and depth set here.
        png_set_IHDR(png, info, width, height, depth, colorType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty())
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!alphas.empty())
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        png_write_info(png, info);
        // png_write_image wants an array of pointers to non-const rows, although it does not
        // change them. It also repeats its walk over the rows for the seven passes of an
        // interlaced file.
        std::vector<png_bytep> pointers;
        for (const auto& row : rows)
            pointers.push_back(const_cast<png_bytep>(row.data()));
        png_write_image(png, pointers.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
};

// Lists the elements in storage order, with the channels of a pixel next to each other. Doubles
// hold 8 and 16-bit samples exactly, so one kind of expected list serves both sample types.
std::vector<double> values(const MemImage& image)
{
    std::vector<double> out;
    for (int64_t i = 0; i < image.elementCount(); ++i)
        out.push_back(image.valueAt(static_cast<uint64_t>(i)));
    return out;
}

// Appends one PNG chunk with its CRC.
void appendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts the data only, not the type or the checksum. It goes out with the highest
    // byte first: 13 becomes 00 00 00 0D.
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(length >> s));
    // The checksum covers the type and the data but not the length, hence the separate buffer for
    // these two.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(crc >> s));
}

// A tiny file whose header claims the given size of 8-bit grey.
std::vector<uint8_t> claimedSizePng(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(static_cast<uint8_t>(v >> s));
    // Bit depth 8 and colour type 0, which is grey, followed by the standard compression and
    // filter methods and no interlacing. With the two sizes this makes the 13 bytes of an IHDR
    // chunk.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    appendChunk(out, "IHDR", ihdr);
    // The pixel data is 64 zeros whatever size is claimed. Even 8 x 8 would need 8 rows of 9
    // bytes, 72 in all, counting each row's filter byte. The chunks and their checksums are well
    // formed, so a reader cannot reject the file on those.
    std::vector<uint8_t> zeros(64, 0);
    std::vector<uint8_t> packed(128);
    // On entry this is the room in the buffer, on return the number of bytes used; the resize
    // below drops the unused rest.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, zeros.data(), zeros.size());
    packed.resize(packedSize);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", {});
    return out;
}

struct JpegErrorExit
{
    // This must stay the first member. libjpeg only knows the address of the manager, and the
    // error handlers cast that address back to the whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// The number of scans that libjpeg reads from a JPEG in memory, 0 when it cannot read it.
int libjpegScans(const std::vector<uint8_t>& bytes)
{
    jpeg_decompress_struct info;
    JpegErrorExit error;
    info.err = jpeg_std_error(&error.manager);
    // libjpeg's default handler ends the process on a fatal error. This one must not return
    // either, so it jumps back to the setjmp below.
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrorExit*>(common->err)->jump, 1);
    };
    error.manager.output_message = [](j_common_ptr) {};
    int scans = 0;
    jpeg_create_decompress(&info);
    if (setjmp(error.jump) == 0) {
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
            // jpeg_read_header stops at the first scan's header, so that scan is already counted;
            // the loop adds those that follow.
            scans = 1;
            // In buffered-image mode the start call does not read the whole file in advance, which
            // lets jpeg_consume_input report each further scan as it arrives.
            info.buffered_image = TRUE;
            jpeg_start_decompress(&info);
            int result = JPEG_SUSPENDED;
            do {
                result = jpeg_consume_input(&info);
                if (result == JPEG_REACHED_SOS)
                    ++scans;
            } while (result != JPEG_REACHED_EOI && result != JPEG_SUSPENDED);
        }
    } else {
        // The count may have changed between setjmp and the jump, and the language leaves such a
        // local without a defined value, so it is set anew.
        scans = 0;
    }
    // Reached on success and after an error alike, so libjpeg's memory is released on both routes.
    jpeg_destroy_decompress(&info);
    return scans;
}

// A progressive JPEG in a pattern, written by libjpeg with a restart marker after every MCU.
std::vector<uint8_t> progressiveJpegWithRestarts(int width, int height)
{
    jpeg_compress_struct info;
    JpegErrorExit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrorExit*>(common->err)->jump, 1);
    };
    // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller, hence std::free
    // at the end. Starting from null keeps that call valid when an error comes before the
    // allocation.
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> out;
    jpeg_create_compress(&info);
    if (setjmp(error.jump) == 0) {
        jpeg_mem_dest(&info, &bytes, &size);
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults are derived from the input colour space, so that is set before this call,
        // while the progression and the restart interval come after it as they would be
        // overwritten or lack their basis otherwise.
        jpeg_set_defaults(&info);
        jpeg_simple_progression(&info);
        info.restart_interval = 1;
        jpeg_start_compress(&info, TRUE);
        std::vector<JSAMPLE> row(std::size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            // The samples vary along and across the rows, so that the later scans have detail to
            // carry: sample 2 of row 1 is 2 x 7 + 3 = 17.
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<JSAMPLE>((i * 7 + std::size_t(y) * 3) & 255);
            JSAMPROW rows[] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
        // Copied only after jpeg_finish_compress, which writes out the rest and brings the pointer
        // and the size up to date. After an error the result stays empty.
        out.assign(bytes, bytes + size);
    }
    jpeg_destroy_compress(&info);
    std::free(bytes);
    return out;
}

// The JPEG with `copies` copies of its last scan, with the tables written for it, inside its first
// scan's coded data behind a reserved marker (0x02) whose would-be length covers them all. Under a
// restart interval libjpeg steps over that marker alone and reads every copy as a scan.
std::vector<uint8_t> scansBehindAReservedMarker(const std::vector<uint8_t>& jpeg, int copies)
{
    std::size_t end = 0;
    const std::vector<std::size_t> scans = QxTest::jpegScans(jpeg, &end);
    // With a single scan there is no coded data before the last one from which to start. The empty
    // result makes the calling test fail instead of checking nothing.
    if (scans.size() < 2)
        return {};
    // Takes the offset of a marker's 0xFF. The length word behind the marker is big-endian and
    // counts its own two bytes: a word of 00 0A ends the segment at offset + 12.
    const auto segmentEnd = [&jpeg](std::size_t at) {
        return at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    };
    // The first marker after the coded data of the scan before the last.
    std::size_t from = segmentEnd(scans[scans.size() - 2]);
    // Within coded data 0xFF is no proof of a marker: FF 00 is a stuffed data byte, FF FF is fill
    // and FF D0 to FF D7 are restart markers. The search has to pass over all of these, the last
    // above all because this JPEG has so many.
    const auto marker = [&jpeg](std::size_t at) {
        const uint8_t next = jpeg[at + 1];
        return jpeg[at] == 0xFF && next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7);
    };
    // Stops at the tables written between the last two scans or, if there are none, at the last
    // scan itself. The copies therefore bring along the tables that their coded data needs.
    while (from < scans.back() && !marker(from))
        ++from;
    std::vector<uint8_t> hidden;
    for (int i = 0; i < copies; ++i)
        hidden.insert(hidden.end(), jpeg.begin() + std::ptrdiff_t(from), jpeg.begin() + std::ptrdiff_t(end));
    // The length word includes its own two bytes and has 16 bits, so copies that add up to more
    // than 65533 bytes cannot be covered and give an empty result.
    const std::size_t length = hidden.size() + 2;
    if (length > 0xFFFF)
        return {};
    // The insertion point is right behind the first scan's header, where its coded data begins.
    // The original data follows the inserted bytes unchanged.
    const std::size_t firstData = segmentEnd(scans.front());
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(firstData));
    out.insert(out.end(),
               {0xFF, 0x02, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
    out.insert(out.end(), hidden.begin(), hidden.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(firstData), jpeg.end());
    return out;
}

// Shared fixture for the tests below. GoogleTest builds a new object for each test, so the
// temporary folder is requested anew each time and files are named relative to it through path().
class ImageFilesTest : public ::testing::Test
{
  protected:
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // Takes ownership of the image that loadPNG allocates. A failed load is recorded here and
    // yields null, so callers still have to assert the pointer before they use it.
    std::unique_ptr<MemImage> load(const std::string& file, bool bgr = false)
    {
        MemImage* image = nullptr;
        EXPECT_TRUE(loadPNG(file, &image, bgr));
        return std::unique_ptr<MemImage>(image);
    }

    std::string m_dir = QxTest::makeTempDir();
};

TEST_F(ImageFilesTest, PngRoundTrips)
{
    // The values are picked to expose swapped bytes: 1 and 256 would trade places, and 0x1234
    // would turn into 0x3412.
    const std::vector<uint16_t> depth = {0, 1, 255, 256, 0x1234, 0xFFFF, 40000, 7};
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 128, 129, 130, 250, 251, 252};
    const std::vector<uint16_t> rgb16 = {0, 1, 2, 0x0102, 0x8000, 0xFFFF};
    const std::vector<uint8_t> grey = {0, 17, 34, 255};

    {
        auto image = makeImage<uint16_t>(4, 2, 1, 1, depth);
        ASSERT_TRUE(savePNG(path("depth.png"), image.get(), 3));
        auto back = load(path("depth.png"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type(), TypeCode::UnsignedShort);
        EXPECT_EQ(back->channels(), 1);
        EXPECT_EQ(back->width(), 4);
        EXPECT_EQ(back->height(), 2);
        EXPECT_EQ(values(*back), std::vector<double>(depth.begin(), depth.end()));
    }
    {
        auto image = makeImage<uint8_t>(3, 2, 1, 3, rgb);
        ASSERT_TRUE(savePNG(path("rgb.png"), image.get(), 9));
        auto back = load(path("rgb.png"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type(), TypeCode::UnsignedByte);
        EXPECT_EQ(back->channels(), 3);
        EXPECT_EQ(values(*back), std::vector<double>(rgb.begin(), rgb.end()));
    }
    {
        auto image = makeImage<uint16_t>(2, 1, 1, 3, rgb16);
        ASSERT_TRUE(savePNG(path("rgb16.png"), image.get(), 0));
        auto back = load(path("rgb16.png"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type(), TypeCode::UnsignedShort);
        EXPECT_EQ(values(*back), std::vector<double>(rgb16.begin(), rgb16.end()));
    }
    {
        auto image = makeImage<uint8_t>(1, 4, 1, 1, grey);
        ASSERT_TRUE(savePNG(path("grey.png"), image.get(), 5));
        auto back = load(path("grey.png"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->channels(), 1);
        EXPECT_EQ(values(*back), std::vector<double>(grey.begin(), grey.end()));
    }
    {
        // Alpha is written but not read back.
        auto image = makeImage<uint8_t>(2, 1, 1, 4, {10, 20, 30, 40, 50, 60, 70, 80});
        ASSERT_TRUE(savePNG(path("rgba.png"), image.get(), 3));
        auto back = load(path("rgba.png"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->channels(), 3);
        EXPECT_EQ(values(*back), (std::vector<double>{10, 20, 30, 50, 60, 70}));
        auto greyAlpha = makeImage<uint8_t>(2, 1, 1, 2, {11, 0, 22, 255});
        ASSERT_TRUE(savePNG(path("ga.png"), greyAlpha.get(), 3));
        auto backGrey = load(path("ga.png"));
        ASSERT_TRUE(backGrey);
        EXPECT_EQ(backGrey->channels(), 1);
        EXPECT_EQ(values(*backGrey), (std::vector<double>{11, 22}));
    }
}

TEST_F(ImageFilesTest, SixteenBitSamplesAreBigEndianInTheFile)
{
    PngFixture fixture;
    fixture.width = 2;
    fixture.height = 1;
    fixture.depth = 16;
    // The first byte in the file is the high one, so 12 34 has to load as 0x1234 on little-endian
    // machines as well, where a plain copy would give 0x3412.
    fixture.rows = {{0x12, 0x34, 0xFF, 0x01}};
    fixture.write(path("be.png"));
    auto image = load(path("be.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(values(*image), (std::vector<double>{0x1234, 0xFF01}));
}

TEST_F(ImageFilesTest, FloatImagesAreWrittenAsSixteenBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto image = makeImage<float>(7, 1, 1, 1, {-0.5f, 0.25f, 2.0f, 0.0f, 1.0f, nan, 0.5f});
    ASSERT_TRUE(savePNG(path("float.png"), image.get(), 3));
    auto back = load(path("float.png"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), TypeCode::UnsignedShort);
    // Values are limited to 0..1, multiplied by 65535 and cut off, not rounded: 0.25 gives
    // 16383.75 and is stored as 16383, 0.5 gives 32767. NaN becomes 0.
    EXPECT_EQ(values(*back), (std::vector<double>{0, 16383, 65535, 0, 65535, 0, 32767}));
}

TEST_F(ImageFilesTest, CompressionIsClamped)
{
    std::vector<uint8_t> pattern;
    for (int i = 0; i < 64 * 64; ++i)
        pattern.push_back(static_cast<uint8_t>((i * 7) % 13 + (i / 64)));
    auto image = makeImage<uint8_t>(64, 64, 1, 1, pattern);
    ASSERT_TRUE(savePNG(path("c0.png"), image.get(), 0));
    ASSERT_TRUE(savePNG(path("c9.png"), image.get(), 9));
    // The two references have to differ; otherwise the comparisons below could not tell which
    // level was used.
    ASSERT_NE(readAll(path("c0.png")), readAll(path("c9.png")));

    // Level 12 must give the same file as 9, and -1 the same as 0. The latter matters because zlib
    // itself takes -1 as a request for its default level, so passing the number on would give
    // another file.
    for (auto [level, reference] : {std::pair<int, const char*>{12, "c9.png"}, {-1, "c0.png"}}) {
        SCOPED_TRACE(level);
        LogCapture log;
        ASSERT_TRUE(savePNG(path("clamped.png"), image.get(), level));
        EXPECT_TRUE(log.contains("Compression value outside of valid range [0;9], clamping to valid range."));
        EXPECT_EQ(readAll(path("clamped.png")), readAll(path(reference)));
    }
}

TEST_F(ImageFilesTest, SavePngRefusals)
{
    // An existing file with known bytes stands at the target, which shows that a refusal comes
    // before the file is opened for writing and truncated.
    const std::string existing = path("existing.png");
    writeAll(existing, {1, 2, 3});
    auto ints = makeImage<int>(2, 2, 1, 1, {1, 2, 3, 4});
    // The storage is the same 16 bits as for a depth image; only the type code differs. The
    // refusal must therefore look at the code and not at the element size.
    auto half = makeImage<uint16_t>(2, 2, 1, 1, {1, 2, 3, 4}, TypeCode::HalfFloat);
    auto fiveChannels = makeImage<uint8_t>(1, 1, 1, 5, {1, 2, 3, 4, 5});
    auto volume = makeImage<uint8_t>(2, 2, 2, 1, std::vector<uint8_t>(8, 1));
    struct Case
    {
        const char* name;
        const Image* image;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"int", ints.get(), "Image has unsupported format"},
        {"half float", half.get(), "Image has unsupported format"},
        {"five channels", fiveChannels.get(), "Image has unsupported number of channels"},
        {"volume", volume.get(), "slices"},
        {"none", nullptr, "no pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(savePNG(existing, c.image, 3));
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_EQ(readAll(existing), (std::vector<uint8_t>{1, 2, 3})); // untouched
    }

    auto image = makeImage<uint8_t>(2, 2, 1, 1, {1, 2, 3, 4});
    // Missing folders are not created; the save fails.
    EXPECT_FALSE(savePNG(path("no/folder/x.png"), image.get(), 3));
    // On Linux this device opens normally but fails each write for lack of space, so the error
    // appears only when data is written or flushed. Where the device does not exist the check is
    // left out.
    if (std::ifstream("/dev/full").good()) {
        EXPECT_FALSE(savePNG("/dev/full", image.get(), 3)); // a full disk is not a written file
    }
}

TEST_F(ImageFilesTest, LowBitPaletteAndAlphaFilesExpand)
{
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 8, 7}};
    struct Case
    {
        const char* name;
        PngFixture fixture;
        bool bgr;
        int type;
        int channels;
        std::vector<double> expected;
    };
    // Builds a file of one row. The row is packed as in the file, with the leftmost pixel in the
    // highest bits.
    auto fixture = [](int width, int depth, int colorType, std::vector<uint8_t> row) {
        PngFixture f;
        f.width = width;
        f.height = 1;
        f.depth = depth;
        f.colorType = colorType;
        f.rows = {row};
        return f;
    };
    PngFixture palette8 = fixture(4, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 3});
    palette8.palette = palette;
    // The byte splits into 00, 01, 10 and 11, the indices 0 to 3, so the colours are the same as
    // in the 8-bit palette file.
    PngFixture palette2 = fixture(4, 2, PNG_COLOR_TYPE_PALETTE, {0b00011011});
    palette2.palette = palette;
    PngFixture paletteAlpha = palette8;
    paletteAlpha.alphas = {0, 128, 255, 7};
    PngFixture interlaced = fixture(3, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    interlaced.height = 3;
    interlaced.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9},
                       {10, 11, 12, 13, 14, 15, 16, 17, 18},
                       {19, 20, 21, 22, 23, 24, 25, 26, 27}};
    interlaced.interlaced = true;
    // The samples count from 1 to 27 across the three rows, so a pixel put in the wrong place by
    // the interlace passes changes the list.
    std::vector<double> counting;
    for (int i = 1; i <= 27; ++i)
        counting.push_back(i);

    // Low-bit grey is stretched to the full 8-bit range: two bits step by 85 and four bits by 17,
    // so 0, 15 and 8 become 0, 255 and 136. The 1-bit row has ten pixels in two bytes, and the six
    // bits left over must not show up as pixels. Alpha is dropped for palettes and direct colours
    // alike, and 16-bit files keep their 16 bits.
    const std::vector<Case> cases = {
        {"palette", palette8, false, TypeCode::UnsignedByte, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7}},
        {"2-bit palette",
         palette2,
         false,
         TypeCode::UnsignedByte,
         3,
         {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7}},
        {"palette with alpha",
         paletteAlpha,
         false,
         TypeCode::UnsignedByte,
         3,
         {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7}},
        {"1-bit grey",
         fixture(10, 1, PNG_COLOR_TYPE_GRAY, {0b10110000, 0b01000000}),
         false,
         TypeCode::UnsignedByte,
         1,
         {255, 0, 255, 255, 0, 0, 0, 0, 0, 255}},
        {"2-bit grey",
         fixture(4, 2, PNG_COLOR_TYPE_GRAY, {0b00011011}),
         false,
         TypeCode::UnsignedByte,
         1,
         {0, 85, 170, 255}},
        {"4-bit grey",
         fixture(3, 4, PNG_COLOR_TYPE_GRAY, {0x0F, 0x80}),
         false,
         TypeCode::UnsignedByte,
         1,
         {0, 255, 136}},
        {"grey with alpha",
         fixture(2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {5, 0, 6, 255}),
         false,
         TypeCode::UnsignedByte,
         1,
         {5, 6}},
        {"16-bit grey with alpha",
         fixture(1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {0xAB, 0xCD, 0, 1}),
         false,
         TypeCode::UnsignedShort,
         1,
         {0xABCD}},
        {"16-bit RGBA",
         fixture(1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {0, 1, 0, 2, 0, 3, 0xFF, 0xFF}),
         false,
         TypeCode::UnsignedShort,
         3,
         {1, 2, 3}},
        {"bgr",
         fixture(2, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}),
         true,
         TypeCode::UnsignedByte,
         3,
         {3, 2, 1, 6, 5, 4}},
        {"interlaced", interlaced, false, TypeCode::UnsignedByte, 3, counting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fixture.write(path("fixture.png"));
        auto image = load(path("fixture.png"), c.bgr);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->type(), c.type);
        EXPECT_EQ(image->channels(), c.channels);
        EXPECT_EQ(image->width(), c.fixture.width);
        EXPECT_EQ(image->height(), c.fixture.height);
        EXPECT_EQ(values(*image), c.expected);
    }
}

TEST_F(ImageFilesTest, BrokenAndOversizedPngsFailCleanly)
{
    auto image = makeImage<uint16_t>(64, 64, 1, 1, std::vector<uint16_t>(64 * 64, 1234));
    // Scattered values compress badly, so the pixel data makes up nearly the whole file. Both the
    // cut at half the length and the byte changed in the middle then fall within it.
    for (int i = 0; i < 64 * 64; ++i)
        image->pixels()[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    ASSERT_TRUE(savePNG(path("good.png"), image.get(), 6));
    const std::vector<uint8_t> good = readAll(path("good.png"));

    std::vector<uint8_t> badCrc = good;
    // The signature takes 8 bytes, the chunk's length and type 8 more and the IHDR data 13, which
    // puts the checksum at offset 29.
    badCrc[29] ^= 0xFF; // the IHDR checksum
    std::vector<uint8_t> badData = good;
    badData[good.size() / 2] ^= 0x5A; // inside the compressed pixels

    // A stored block inflates whatever its bytes hold, and its Adler-32 comes after the rows: only
    // the chunk's checksum tells that a sample changed.
    const std::vector<uint8_t> flipped = QxTest::storedGreyPng(16, 8, 48, true);
    ASSERT_EQ(flipped.size(), 216u);
    // The unflipped twin has to load in both readers with 128 samples of 48. This shows that the
    // flipped sample alone makes the other file fail.
    writeAll(path("stored.png"), QxTest::storedGreyPng(16, 8, 48, false));
    const std::unique_ptr<MemImage> stored = load(path("stored.png"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(values(*stored), std::vector<double>(16 * 8, 48));
    TypedImage<unsigned char>* storedQt = nullptr;
    ASSERT_TRUE(loadImageQt(path("stored.png"), &storedQt));
    const std::unique_ptr<TypedImage<unsigned char>> storedQtImage(storedQt);
    // The expected length follows the channel count, since this check does not depend on how many
    // channels the Qt route delivers.
    EXPECT_EQ(values(*storedQtImage),
              std::vector<double>(std::size_t(16 * 8 * storedQtImage->channels()), 48));

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
        const char* reason = nullptr; // why every reader refuses it after its header
    };
    // The two oversized files fail for different reasons: 100000 x 100000 is 10^10 elements and
    // beyond the limit, while 40000 x 40000 is 1.6 x 10^9, below 2^31, and is refused because so
    // small a file cannot hold it. The cut at 20 bytes lies within the IHDR chunk, which ends at
    // 33.
    const std::vector<Case> cases = {
        {"empty", {}, "is not a PNG file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'n', 'g', '\n'}, "is not a PNG file"},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8), "Could not read PNG file"},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20),
         "Could not read PNG file"},
        {"cut in the pixels", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)),
         "Could not read PNG file", "Read Error"},
        {"header checksum", badCrc, "Could not read PNG file"},
        {"damaged pixels", badData, "Could not read PNG file"},
        {"zero width", claimedSizePng(0, 10), "Could not read PNG file"},
        {"beyond 2^31 elements", claimedSizePng(100000, 100000), "too large"},
        {"more than the file holds", claimedSizePng(40000, 40000), "does not fit"},
        {"a stored sample flipped under its chunk's old checksum", flipped, "IDAT: CRC error",
         "IDAT: CRC error"},
    };
    const std::string file = path("broken.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file, c.bytes);
        LogCapture log;
        // A recognizable non-null address that is never dereferenced. loadPNG has to leave the
        // caller's pointer as it was on failure, whereas loadImageQt further down has to set it to
        // null.
        MemImage* untouched = reinterpret_cast<MemImage*>(0x1);
        EXPECT_FALSE(loadPNG(file, &untouched));
        EXPECT_EQ(untouched, reinterpret_cast<MemImage*>(0x1));
        EXPECT_TRUE(log.contains(c.message));
        if (!c.reason)
            continue;
        // Every other route: a decode that fails part way gives no image and tells why.
        std::string reason;
        std::vector<uint8_t> pixels;
        // readPNG asks the callback for memory once it knows the layout, here 64 x 64 x 1 x 2 =
        // 8192 bytes for the 16-bit file. The buffer exists by the time the decode fails, so the
        // result code is what tells the caller not to use it.
        EXPECT_EQ(readPNG(
                      file, false,
                      [&pixels](const PngLayout& layout) -> void* {
                          pixels.resize(std::size_t(layout.width) * layout.height * layout.channels *
                                        layout.bytesPerSample);
                          return pixels.data();
                      },
                      reason),
                  PngReadResult::Corrupt);
        EXPECT_EQ(reason, c.reason);
        // Emptied so that the final check sees the messages of the two loadImageQt calls and
        // nothing else.
        log.clear();
        TypedImage<unsigned char>* none = reinterpret_cast<TypedImage<unsigned char>*>(0x1);
        EXPECT_FALSE(loadImageQt(file, &none));
        EXPECT_EQ(none, nullptr);
        int width = 0, height = 0;
        ImageFormat format = ImageFormat::Unknown;
        RegularFile open(file);
        // The header of these files is intact, so the size is still read. The same open file is
        // then passed on to the decoder, which therefore has to cope with a file that was already
        // read from.
        ASSERT_TRUE(readImageSize(open, width, height, &format));
        none = reinterpret_cast<TypedImage<unsigned char>*>(0x1);
        EXPECT_FALSE(loadImageQt(open, format, width, height, &none));
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>(2, "Could not load image " + file + ": " + c.reason));
    }
    MemImage* untouched = nullptr;
    EXPECT_FALSE(loadPNG(path("missing.png"), &untouched));
    EXPECT_EQ(untouched, nullptr);
}

TEST_F(ImageFilesTest, KitchenDepthFramesLoad)
{
    QX_REQUIRE_SHARED_DATA("rgbd/redkitchen50/depth");
    for (const char* name : {"depth_0000.png", "depth_0049.png"}) {
        SCOPED_TRACE(name);
        auto image = load(QxTest::sharedDataPath(std::string("rgbd/redkitchen50/depth/") + name));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 640);
        EXPECT_EQ(image->height(), 480);
        EXPECT_EQ(image->channels(), 1);
        EXPECT_EQ(image->type(), TypeCode::UnsignedShort);
        double min = 0, max = 0;
        image->minMax(min, max);
        // Samples above 5000 also show that the depth was not reduced to 8 bits, where 255 is the
        // highest value.
        EXPECT_GT(max, 5000); // a room: metres in tenths of a millimetre
        EXPECT_LT(max, 65535);
    }
}

TEST_F(ImageFilesTest, KitchenColourFramesAgreeBetweenReaders)
{
    QX_REQUIRE_SHARED_DATA("rgbd/redkitchen50/color/color_0000.png");
    const std::string file = QxTest::sharedDataPath("rgbd/redkitchen50/color/color_0000.png");
    auto viaPng = load(file);
    ASSERT_TRUE(viaPng);
    TypedImage<unsigned char>* viaQtRaw = nullptr;
    ASSERT_TRUE(loadImageQt(file, &viaQtRaw));
    std::unique_ptr<TypedImage<unsigned char>> viaQt(viaQtRaw);
    EXPECT_EQ(viaPng->channels(), 3);
    ASSERT_EQ(viaQt->channels(), 3);
    // memcmp below reads the size of one image from both buffers, so the sizes have to agree
    // before it runs.
    ASSERT_EQ(viaQt->byteSize(), viaPng->byteSize());
    EXPECT_EQ(0, std::memcmp(viaQt->data(), viaPng->data(), static_cast<size_t>(viaPng->byteSize())));
}

TEST_F(ImageFilesTest, ToQImageKeepsChannelOrder)
{
    auto grey = makeImage<uint8_t>(2, 2, 1, 1, {0, 100, 200, 255});
    auto rgb = makeImage<uint8_t>(2, 1, 1, 3, {10, 20, 30, 40, 50, 60});
    auto bgra = makeImage<uint8_t>(1, 1, 1, 4, {30, 20, 10, 128});
    auto signedRgb = makeImage<char>(1, 1, 1, 3, {1, 2, 3});

    QImage* out = nullptr;
    ASSERT_TRUE(toQImage(*grey, &out));
    // The caller owns the image that toQImage allocates. The pointer `out` is reused for the next
    // conversion, and each reset frees the previous image.
    std::unique_ptr<QImage> q(out);
    // Single-channel images become indexed ones with a table of 256 entries. Reading a pixel goes
    // through that table, so the checks cover the table as well as the copied bytes.
    EXPECT_EQ(q->format(), QImage::Format_Indexed8);
    EXPECT_EQ(q->colorCount(), 256);
    EXPECT_EQ(q->pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(q->pixel(0, 1), qRgb(200, 200, 200));

    ASSERT_TRUE(toQImage(*rgb, &out));
    q.reset(out);
    EXPECT_EQ(q->format(), QImage::Format_RGB888);
    EXPECT_EQ(q->pixel(1, 0), qRgb(40, 50, 60));

    // Four-channel images are taken as B, G, R, A, unlike three-channel ones, which are R, G, B:
    // the bytes 30, 20, 10, 128 mean red 10, green 20 and blue 30.
    ASSERT_TRUE(toQImage(*bgra, &out));
    q.reset(out);
    EXPECT_EQ(q->format(), QImage::Format_ARGB32);
    EXPECT_EQ(q->pixel(0, 0), qRgba(10, 20, 30, 128));

    ASSERT_TRUE(toQImage(*signedRgb, &out));
    q.reset(out);
    EXPECT_EQ(q->pixel(0, 0), qRgb(1, 2, 3));

    auto twoChannels = makeImage<uint8_t>(1, 1, 1, 2, {1, 2});
    auto depth = makeImage<uint16_t>(1, 1, 1, 1, {1});
    auto floats = makeImage<float>(1, 1, 1, 3, {1, 2, 3});
    {
        LogCapture log;
        EXPECT_FALSE(toQImage(*twoChannels, &out));
        EXPECT_FALSE(toQImage(*floats, &out));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>(2, "Cannot convert image to Qt for writing, unsupported format"));
    }
    {
        // Single-channel 16-bit images get a message of their own that suggests other formats,
        // instead of the general one that the two-channel and float images get.
        LogCapture log;
        EXPECT_FALSE(toQImage(*depth, &out));
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{
                      "Chosen exporter does not support grayscale images with more than 8bit depth.",
                      "Please try again with .png, .tif or .jp2"}));
    }
}

TEST_F(ImageFilesTest, LoadImageQtChannels)
{
    // Colour JPEG: 3 channels R, G, B.
    QImage photo(16, 8, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 90));
    ASSERT_TRUE(photo.save(QString::fromStdString(path("photo.jpg")), "JPG", 95));
    // Transparent PNG: 4 channels B, G, R, A.
    QImage transparent(2, 1, QImage::Format_ARGB32);
    transparent.setPixel(0, 0, qRgba(10, 20, 30, 40));
    transparent.setPixel(1, 0, qRgba(50, 60, 70, 255));
    ASSERT_TRUE(transparent.save(QString::fromStdString(path("transparent.png"))));
    // Indexed files go through their colour table.
    PngFixture palette;
    palette.width = 2;
    palette.height = 1;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {{1, 2, 3}, {4, 5, 6}};
    // The indices are in reverse order, so the second palette entry must come out first. A reader
    // that returned raw indices or ignored them would fail.
    palette.rows = {{1, 0}};
    palette.write(path("palette.png"));
    PngFixture greyPalette = palette;
    greyPalette.palette = {{7, 7, 7}, {9, 9, 9}};
    greyPalette.write(path("greypalette.png"));
    PngFixture alphaPalette = palette;
    alphaPalette.alphas = {100, 200};
    alphaPalette.write(path("alphapalette.png"));

    auto loadQt = [](const std::string& file) {
        TypedImage<unsigned char>* image = nullptr;
        EXPECT_TRUE(loadImageQt(file, &image));
        return std::unique_ptr<TypedImage<unsigned char>>(image);
    };
    auto jpeg = loadQt(path("photo.jpg"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->channels(), 3);
    EXPECT_EQ(jpeg->width(), 16);
    // JPEG is lossy, so the filled colour comes back only approximately, hence the tolerance of 6.
    EXPECT_NEAR(jpeg->value(3, 3, 0, 0), 200, 6);
    EXPECT_NEAR(jpeg->value(3, 3, 0, 1), 30, 6);
    EXPECT_NEAR(jpeg->value(3, 3, 0, 2), 90, 6);

    struct Case
    {
        const char* file;
        int channels;
        std::vector<double> expected;
    };
    // The channel count follows the content: a palette of greys gives one channel, a coloured one
    // three in R, G, B order, and transparency gives four in B, G, R, A order. Entry {4, 5, 6}
    // with alpha 200 thus reads 6, 5, 4, 200.
    for (const Case& c : std::vector<Case>{{"transparent.png", 4, {30, 20, 10, 40, 70, 60, 50, 255}},
                                           {"palette.png", 3, {4, 5, 6, 1, 2, 3}},
                                           {"greypalette.png", 1, {9, 7}},
                                           {"alphapalette.png", 4, {6, 5, 4, 200, 3, 2, 1, 100}}}) {
        SCOPED_TRACE(c.file);
        auto image = loadQt(path(c.file));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->channels(), c.channels);
        EXPECT_EQ(values(*image), c.expected);
    }

    TypedImage<unsigned char>* none = reinterpret_cast<TypedImage<unsigned char>*>(0x1);
    EXPECT_FALSE(loadImageQt(path("missing.png"), &none));
    EXPECT_EQ(none, nullptr);

    // Qt makes the image before it decodes the scans: one that fails at its last scan's header, of
    // no length, leaves pixels that were never set.
    std::vector<uint8_t> damaged = QxTest::progressiveJpeg(96, 64);
    const std::vector<std::size_t> scans = QxTest::jpegScans(damaged);
    // With a single scan, the damage would hit the first scan's header and the failure would come
    // before the image is made.
    ASSERT_GT(scans.size(), 1u);
    // The two bytes after the marker are the segment's length word. A valid one is at least 2, as
    // it counts itself, so 0 makes the decoder give up at this scan.
    damaged[scans.back() + 2] = damaged[scans.back() + 3] = 0;
    writeAll(path("damaged.jpg"), damaged);
    LogCapture log;
    none = reinterpret_cast<TypedImage<unsigned char>*>(0x1);
    EXPECT_FALSE(loadImageQt(path("damaged.jpg"), &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not load image " + path("damaged.jpg")});
}

TEST_F(ImageFilesTest, SizesComeFromTheHeaderAlone)
{
    // Files far too small for the pixels their headers claim: only a header-only read gives the size.
    writeAll(path("claims.png"), claimedSizePng(20000, 30000));
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 90));
    ASSERT_TRUE(photo.save(QString::fromStdString(path("photo.jpg")), "JPG", 95));
    std::vector<uint8_t> jpeg = readAll(path("photo.jpg"));
    bool patched = false;
    // Behind the two marker bytes come two of length and one of precision, so the height starts at
    // i + 5 and the width at i + 7. The bytes 75 30 and 4E 20 are 30000 and 20000. The bound i + 9
    // keeps the copy within the file.
    for (size_t i = 0; i + 9 < jpeg.size() && !patched; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { // start of frame: length, precision, height, width
            const uint8_t claimed[4] = {0x75, 0x30, 0x4E, 0x20}; // 30000, 20000
            std::memcpy(&jpeg[i + 5], claimed, 4);
            patched = true;
        }
    ASSERT_TRUE(patched);
    writeAll(path("claims.jpg"), jpeg);
    writeAll(path("jpeg.png"), jpeg); // Qt goes by the content
    std::vector<uint8_t> notIhdr = claimedSizePng(8, 8);
    // Offset 12 is the type of the first chunk, after the 8-byte signature and the 4-byte length.
    // The size fields behind it still look plausible, so the reader has to check the type.
    std::memcpy(&notIhdr[12], "IDAT", 4);
    writeAll(path("notihdr.png"), notIhdr);
    writeAll(path("signature.png"), std::vector<uint8_t>(notIhdr.begin(), notIhdr.begin() + 8));
    writeAll(path("text.png"), {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'});
    writeAll(path("zero.png"), claimedSizePng(0, 10));
    // Stated 8 x 6, decoded 16000 x 16000 and 20000 x 20000 by Qt: not measured at all.
    writeAll(path("gif.png"), QxTest::gifAroundFrame(16000, 16000, 8, 6));
    writeAll(path("icon.png"), QxTest::icoAround(QxTest::blackPng(20000, 20000), 8, 6));

    struct Case
    {
        const char* name;
        std::string file;
        bool read;
        int width, height;
        ImageFormat format;
    };
    // The format is told from the content and is reported even if no size can be read: the three
    // broken PNG files give Png with a failed read. GIF and icon content gives Unknown despite the
    // .png name.
    const Case cases[] = {
        {"PNG", path("claims.png"), true, 20000, 30000, ImageFormat::Png},
        {"JPEG through Qt", path("claims.jpg"), true, 20000, 30000, ImageFormat::Jpeg},
        {"JPEG named .png", path("jpeg.png"), true, 20000, 30000, ImageFormat::Jpeg},
        {"missing", path("missing.png"), false, 0, 0, ImageFormat::Unknown},
        {"no image", path("text.png"), false, 0, 0, ImageFormat::Unknown},
        {"PNG signature only", path("signature.png"), false, 0, 0, ImageFormat::Png},
        {"PNG without IHDR first", path("notihdr.png"), false, 0, 0, ImageFormat::Png},
        {"PNG of zero width", path("zero.png"), false, 0, 0, ImageFormat::Png},
        {"GIF named .png", path("gif.png"), false, 0, 0, ImageFormat::Unknown},
        {"icon named .png", path("icon.png"), false, 0, 0, ImageFormat::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int width = -1, height = -1;
        EXPECT_EQ(readImageSize(c.file, width, height), c.read);
        // Starts at a value that an Unknown result has to overwrite, so a format left unset does
        // not pass.
        ImageFormat format = ImageFormat::Png;
        EXPECT_EQ(readImageSize(c.file, width, height, &format), c.read);
        EXPECT_EQ(format, c.format);
        if (c.read) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
    }
}

TEST_F(ImageFilesTest, ImagesLoadedAsAFormatAreDecodedOnlyByItsDecoderAtTheStatedSize)
{
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(QColor(200, 30, 90));
    ASSERT_TRUE(photo.save(QString::fromStdString(path("jpeg.png")), "JPG", 95)); // JPEG content
    auto png = makeImage<uint8_t>(2, 1, 1, 3, {10, 20, 30, 40, 50, 60});
    ASSERT_TRUE(savePNG(path("rgb.jpg"), png.get(), 6)); // PNG content
    writeAll(path("gif.png"), QxTest::gifAroundFrame(8, 6, 8, 6));

    struct Case
    {
        const char* name;
        std::string file;
        ImageFormat format;
        int width, height;
        bool loads;
    };
    // The file name never decides. A file loads when its content matches the stated format and its
    // dimensions match the stated size exactly; being off by one pixel in one direction is enough
    // for a refusal.
    const Case cases[] = {
        {"JPEG named .png", path("jpeg.png"), ImageFormat::Jpeg, 40, 30, true},
        {"PNG named .jpg", path("rgb.jpg"), ImageFormat::Png, 2, 1, true},
        {"JPEG as PNG", path("jpeg.png"), ImageFormat::Png, 40, 30, false},
        {"PNG as JPEG", path("rgb.jpg"), ImageFormat::Jpeg, 2, 1, false},
        {"GIF as PNG", path("gif.png"), ImageFormat::Png, 8, 6, false},
        {"GIF of no stated format", path("gif.png"), ImageFormat::Unknown, 8, 6, false},
        {"PNG of another size", path("rgb.jpg"), ImageFormat::Png, 3, 1, false},
        {"JPEG of another size", path("jpeg.png"), ImageFormat::Jpeg, 40, 31, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TypedImage<unsigned char>* loaded = reinterpret_cast<TypedImage<unsigned char>*>(0x1);
        EXPECT_EQ(loadImageQt(c.file, c.format, c.width, c.height, &loaded), c.loads);
        // Ownership is taken only in the cases meant to load, so that the marker address, if it
        // were left in place, would not be deleted.
        std::unique_ptr<TypedImage<unsigned char>> image(c.loads ? loaded : nullptr);
        if (!c.loads) {
            EXPECT_EQ(loaded, nullptr);
            // One message per refusal and no reason in it. A successful load has to stay silent,
            // as checked at the end of the loop.
            EXPECT_EQ(log.messages(), std::vector<std::string>{"Could not load image " + c.file});
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_EQ(image->channels(), 3);
        EXPECT_TRUE(log.empty()) << log.all();
    }
}

TEST_F(ImageFilesTest, WriteImageToStream)
{
    auto rgb = makeImage<uint8_t>(2, 1, 1, 3, {10, 20, 30, 40, 50, 60});
    std::ostringstream stream;
    stream << "prefix";
    ASSERT_TRUE(writeImageToStream(stream, "png", rgb.get()));
    const std::string bytes = stream.str();
    ASSERT_EQ(bytes.compare(0, 6, "prefix"), 0); // appended
    // Decoding starts behind the six bytes of the prefix. It works only if the image was appended
    // as one complete file.
    QImage decoded =
        QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()) + 6, int(bytes.size()) - 6, "PNG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.pixel(1, 0), qRgb(40, 50, 60));

    {
        LogCapture log;
        std::ostringstream failed;
        // A stream that has already failed, or a missing image, is refused without a message,
        // unlike the conversion errors below.
        failed.setstate(std::ios::badbit);
        EXPECT_FALSE(writeImageToStream(failed, "png", rgb.get()));
        EXPECT_FALSE(writeImageToStream(stream, "png", nullptr));
        EXPECT_TRUE(log.messages().empty());
    }
    {
        LogCapture log;
        std::ostringstream out;
        EXPECT_FALSE(writeImageToStream(out, "nosuchformat", rgb.get()));
        EXPECT_TRUE(log.contains("Failed to convert image to nosuchformat"));
        // An image that cannot be encoded must not leave a partial output in the stream.
        EXPECT_TRUE(out.str().empty());
    }
    {
        LogCapture log;
        auto twoChannels = makeImage<uint8_t>(1, 1, 1, 2, {1, 2});
        std::ostringstream out;
        EXPECT_FALSE(writeImageToStream(out, "png", twoChannels.get()));
        // Two messages are expected, one for the unsupported pixel layout and one that names the
        // target format.
        EXPECT_TRUE(log.contains("Cannot convert image to Qt for writing, unsupported format"));
        EXPECT_TRUE(log.contains("Failed to convert image to png"));
    }
}

TEST_F(ImageFilesTest, Utf8Paths)
{
    // The bytes are written as escapes so that the test does not depend on the encoding of the
    // source file. A hex escape takes as many hex digits as follow it, so the next letter must not
    // be one of a to f: `s`, `p` and the space are fine.
    EXPECT_EQ(toWidePath("r\xC3\xA9sum\xC3\xA9 \xE6\xB7\xB1\xE5\xBA\xA6.png"),
              L"r\u00E9sum\u00E9 \u6DF1\u5EA6.png");
    EXPECT_EQ(toWidePath(""), L"");

    // The same kind of name is then used for real files, once through savePNG and loadPNG and once
    // through the Qt route, as each has to open the path in its own way.
    const std::string file = path("d\xC3\xA9pth \xE6\xB7\xB1.png");
    auto image = makeImage<uint16_t>(2, 1, 1, 1, {1, 2});
    ASSERT_TRUE(savePNG(file, image.get(), 3));
    auto back = load(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(values(*back), (std::vector<double>{1, 2}));
    TypedImage<unsigned char>* viaQt = nullptr;
    EXPECT_TRUE(loadImageQt(file, &viaQt));
    delete viaQt;
}

TEST_F(ImageFilesTest, TextChunksAndDataPastTheRowsAreNeverInflated)
{
    // A colour and a depth frame as the recorder writes them, each with three compressed text
    // chunks that inflate to nearly 8 MB apiece, or with a gigabyte of zeros after its rows in the
    // same compressed stream (a megabyte in the file): every reader decodes the same pixels as
    // without them, makes no buffer of the text's size and inflates no more than a few times the
    // rows.
    const std::size_t inflated = 7900000;
    const std::uint64_t pastRows = std::uint64_t(1) << 30;
    // One compressed chunk is built once and inserted three times into each file. It holds little
    // in the file but would need a buffer of 7,900,000 bytes when inflated.
    const std::vector<uint8_t> text = QxTest::zTxtChunk(inflated);
    auto color = makeImage<uint8_t>(64, 48, 1, 3, std::vector<uint8_t>(64 * 48 * 3, 0));
    auto depth = makeImage<uint16_t>(64, 48, 1, 1, std::vector<uint16_t>(64 * 48, 0));
    for (int i = 0; i < 64 * 48 * 3; ++i)
        color->pixels()[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < 64 * 48; ++i)
        depth->pixels()[i] = static_cast<uint16_t>(i * 13);
    ASSERT_TRUE(savePNG(path("color.png"), color.get(), 6));
    ASSERT_TRUE(savePNG(path("depth.png"), depth.get(), 6));
    for (const char* name : {"color", "depth"}) {
        const std::vector<uint8_t> clean = readAll(path(std::string(name) + ".png"));
        writeAll(path(std::string(name) + "-text.png"), QxTest::withChunks(clean, text, 3));
        const std::vector<uint8_t> past = QxTest::withDataPastRows(clean, pastRows);
        ASSERT_FALSE(past.empty());
        // The file itself has to stay below 2 MiB. Otherwise the gigabyte would not come from
        // inflating, and merely reading the file could upset the limits measured below.
        ASSERT_LT(past.size(), std::size_t(2) << 20);
        writeAll(path(std::string(name) + "-past.png"), past);
    }

    struct Reader
    {
        const char* name;
        // An empty list stands for a failed read. The loop asserts that the unmodified frame gives
        // a non-empty one, so two failures cannot pass as equal results.
        std::function<std::vector<double>(const std::string& file)> read; // empty when it fails
    };
    const auto qtValues = [](TypedImage<unsigned char>* image) {
        std::unique_ptr<TypedImage<unsigned char>> owned(image);
        return owned ? values(*owned) : std::vector<double>();
    };
    const Reader readers[] = {
        {"loadPNG",
         [](const std::string& file) {
             MemImage* image = nullptr;
             std::unique_ptr<MemImage> owned(loadPNG(file, &image) ? image : nullptr);
             return owned ? values(*owned) : std::vector<double>();
         }},
        {"loadImageQt",
         [&](const std::string& file) {
             TypedImage<unsigned char>* image = nullptr;
             return qtValues(loadImageQt(file, &image) ? image : nullptr);
         }},
        {"loadImageQt at the size read",
         [&](const std::string& file) {
             int width = 0, height = 0;
             ImageFormat format = ImageFormat::Unknown;
             TypedImage<unsigned char>* image = nullptr;
             // The size step has to succeed before the load is tried, and the image is passed on
             // only when both did. qtValues then owns and frees it.
             return qtValues(readImageSize(file, width, height, &format) &&
                                     loadImageQt(file, format, width, height, &image)
                                 ? image
                                 : nullptr);
         }},
    };
    // Three readers, two frames and two variants make 12 runs. Each run first reads the unmodified
    // frame with the same reader, so no reader is compared with another, which may deliver other
    // channels or depths.
    for (const Reader& reader : readers)
        for (const char* name : {"color", "depth"})
            for (const char* variant : {"-text", "-past"}) {
                SCOPED_TRACE(std::string(reader.name) + " of the " + name + variant + " frame");
                const std::vector<double> clean = reader.read(path(std::string(name) + ".png"));
                ASSERT_FALSE(clean.empty());
                LogCapture log;
                // Both probes are reset after the unmodified frame was read, so that they measure
                // the modified file alone.
                QxTest::AllocationProbe::resetLargest();
                QxTest::InflateProbe::reset();
                EXPECT_EQ(reader.read(path(std::string(name) + variant + ".png")), clean);
                // The colour rows need 64 x 48 x 3 = 9216 bytes, so an allocation near the text's
                // size can only come from the text.
                EXPECT_LT(QxTest::AllocationProbe::largest(), inflated) << "a text chunk was inflated";
                // The limit of 1 MiB lies far above the 48 x 193 = 9264 bytes that the colour rows
                // take with their filter bytes, and far below both the text and the gigabyte of
                // zeros.
                EXPECT_LT(QxTest::InflateProbe::inflated(), std::uint64_t(1) << 20)
                    << "data past the rows was inflated";
                EXPECT_TRUE(log.empty()) << log.all();
            }
}

TEST_F(ImageFilesTest, InterlacedPngsDecodeAsTheirPlainTwins)
{
    // Every layout of PNG at sizes where some of the seven interlace passes are empty or a byte
    // holds pixels of two rows: written interlaced and plain with libpng, each reader gives the
    // same pixels for both, and the plain 8 and 16-bit files give the rows as written.
    struct Layout
    {
        const char* name;
        int colorType;
        int depth;
    };
    const Layout layouts[] = {
        {"1-bit grey", PNG_COLOR_TYPE_GRAY, 1},
        {"2-bit grey", PNG_COLOR_TYPE_GRAY, 2},
        {"4-bit grey", PNG_COLOR_TYPE_GRAY, 4},
        {"grey", PNG_COLOR_TYPE_GRAY, 8},
        {"16-bit grey", PNG_COLOR_TYPE_GRAY, 16},
        {"RGB", PNG_COLOR_TYPE_RGB, 8},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16},
        {"1-bit palette", PNG_COLOR_TYPE_PALETTE, 1},
        {"2-bit palette", PNG_COLOR_TYPE_PALETTE, 2},
        {"4-bit palette", PNG_COLOR_TYPE_PALETTE, 4},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8},
        {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"16-bit grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    // Interlacing works on blocks of 8 x 8 pixels, so the sizes lie below, at and just above 8.
    // The second pass starts at column 4, for instance, and is empty for images up to four pixels
    // wide. With 15 layouts this makes 180 pairs of files.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {3, 2},   {4, 5},
                                         {5, 4}, {7, 7}, {8, 8}, {9, 9}, {17, 13}, {33, 2}};
    for (const Layout& layout : layouts)
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(width) + " x " +
                         std::to_string(height));
            const int channels = layout.colorType == PNG_COLOR_TYPE_RGB          ? 3
                                 : layout.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                 : layout.colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                                 : 1;
            PngFixture fixture;
            fixture.width = width;
            fixture.height = height;
            fixture.depth = layout.depth;
            fixture.colorType = layout.colorType;
            // Rows are rounded up to whole bytes: nine pixels of one bit take two bytes, and the
            // seven spare bits hold arbitrary values that must not affect the result.
            const std::size_t rowBytes = (std::size_t(width) * channels * layout.depth + 7) / 8;
            for (int y = 0; y < height; ++y) {
                std::vector<uint8_t> row(rowBytes);
                for (std::size_t i = 0; i < rowBytes; ++i)
                    row[i] = static_cast<uint8_t>((y * 31 + int(i) * 57 + 11) * 2654435761u >> 13);
                // Indices beyond a palette would not decode.
                if (layout.colorType == PNG_COLOR_TYPE_PALETTE && layout.depth == 8)
                    for (uint8_t& index : row)
                        index &= 15;
                fixture.rows.push_back(row);
            }
            if (layout.colorType == PNG_COLOR_TYPE_PALETTE)
                for (int i = 0; i < std::min(16, 1 << layout.depth); ++i)
                    fixture.palette.push_back({static_cast<png_byte>(16 * i),
                                               static_cast<png_byte>(255 - 9 * i),
                                               static_cast<png_byte>(i * i)});
            // The same rows are written twice and only the interlace flag changes in between, so a
            // difference after loading can only stem from the interlacing.
            fixture.write(path("plain.png"));
            fixture.interlaced = true;
            fixture.write(path("interlaced.png"));

            const std::unique_ptr<MemImage> plain = load(path("plain.png"));
            const std::unique_ptr<MemImage> interlaced = load(path("interlaced.png"));
            ASSERT_TRUE(plain && interlaced);
            EXPECT_EQ(values(*interlaced), values(*plain));
            // These layouts come back sample for sample. The others are changed while loading, as
            // palettes are expanded, low-bit grey is scaled and alpha is dropped, so for them only
            // the comparison of the two files applies.
            if (layout.depth >= 8 &&
                (layout.colorType == PNG_COLOR_TYPE_GRAY || layout.colorType == PNG_COLOR_TYPE_RGB)) {
                std::vector<double> written;
                // Joins the samples as the file holds them: two bytes make one 16-bit value with
                // the high byte first, so 12 34 counts as 0x12 x 256 + 0x34.
                for (const auto& row : fixture.rows)
                    for (std::size_t i = 0; i < row.size(); i += layout.depth / 8)
                        written.push_back(layout.depth == 16 ? row[i] * 256.0 + row[i + 1] : row[i]);
                EXPECT_EQ(values(*plain), written);
            }
            TypedImage<unsigned char>* plainQt = nullptr;
            TypedImage<unsigned char>* interlacedQt = nullptr;
            EXPECT_TRUE(loadImageQt(path("plain.png"), &plainQt));
            EXPECT_TRUE(loadImageQt(path("interlaced.png"), &interlacedQt));
            // The pointers are handed to their owners before the assertion, so that an image that
            // did load is freed even if the other did not and the test ends here.
            const std::unique_ptr<TypedImage<unsigned char>> ownedPlain(plainQt),
                ownedInterlaced(interlacedQt);
            ASSERT_TRUE(plainQt && interlacedQt);
            EXPECT_EQ(values(*interlacedQt), values(*plainQt));
            EXPECT_EQ(interlacedQt->channels(), plainQt->channels());
        }
}

TEST_F(ImageFilesTest, JpegsOfMoreScansOrSegmentsThanTheLimitsAreRefusedUndecoded)
{
    // A progressive 1024 x 1024 JPEG whose last scan is repeated up to 100 scans decodes; one scan
    // more, or a thousand, and it is refused with a warning before any decoding, at its stated size
    // or by any format: no buffer of its pixels is made. Its header still states its size. So for a
    // baseline JPEG with empty comments or APP1 segments: up to 5000 segments in all it decodes,
    // beyond that it is refused before Qt's reader keeps any, already when its size is asked for.
    // Scan markers inside a segment's payload are no scans. A first segment whose length word is 0
    // or 1 hides neither the scans nor the segments after it.
    const int side = 1024;
    const std::vector<uint8_t> jpeg = QxTest::progressiveJpeg(side, side);
    const int scans = static_cast<int>(QxTest::jpegScans(jpeg).size());
    // The scan count has to lie between 1 and 100, as the cases below add 100 - scans copies to
    // land exactly on the limit.
    ASSERT_GT(scans, 1);
    ASSERT_LT(scans, 100);
    const std::vector<uint8_t> small = QxTest::baselineJpeg(64, 48);
    int ownSegments = 0;
    QxTest::jpegScans(small, nullptr, &ownSegments);
    ASSERT_GT(ownSegments, 4);
    // A start-of-scan segment of one component, ten bytes, 150 times within one APP1 segment.
    std::vector<uint8_t> fakeScans;
    for (int i = 0; i < 150; ++i)
        fakeScans.insert(fakeScans.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    enum class Refusal { None, Scans, Segments };
    struct Case
    {
        std::string name;
        std::vector<uint8_t> bytes;
        int width;
        Refusal refusal;
    };
    // The limits are tested on both sides, with 100 and 101 scans and with 5000 and 5001 segments,
    // counting those that the image has of its own. A segment with a length word of 0 counts as
    // one too: in the last case it is added to 4999 others and gives exactly 5000.
    std::vector<Case> cases = {
        {"as written", jpeg, side, Refusal::None},
        {"exactly 100 scans", QxTest::repeatLastScan(jpeg, 100 - scans), side, Refusal::None},
        {"101 scans", QxTest::repeatLastScan(jpeg, 101 - scans), side, Refusal::Scans},
        {"a thousand scans more", QxTest::repeatLastScan(jpeg, 1000), side, Refusal::Scans},
        {"scan markers inside a metadata segment", QxTest::withSegments(small, 0xE1, 1, fakeScans), 64,
         Refusal::None},
        {"exactly 5000 segments", QxTest::withSegments(small, 0xFE, 5000 - ownSegments), 64, Refusal::None},
        {"5001 segments", QxTest::withSegments(small, 0xFE, 5001 - ownSegments), 64, Refusal::Segments},
        {"100,000 empty comments", QxTest::withSegments(small, 0xFE, 100000), 64, Refusal::Segments},
        {"40,000 empty APP1 segments", QxTest::withSegments(small, 0xE1, 40000), 64, Refusal::Segments},
        {"exactly 5000 segments, the first a comment of length word 0",
         QxTest::afterStartOfImage(QxTest::withSegments(small, 0xFE, 4999 - ownSegments), {0xFF, 0xFE, 0, 0}),
         64, Refusal::None},
    };
    // A segment whose length word is below 2 covers nothing: the decoder reads on right after it.
    const std::pair<uint8_t, const char*> bogus[] = {
        {0xFE, "a comment"}, {0xE3, "an APP3 segment"}, {0xDC, "a DNL segment"}};
    // Each marker is tried with both length words. The leading segment counts itself, so 5000
    // others bring the total to 5001. It adds no scan, so the 101 scans have to be there already.
    for (const auto& [marker, what] : bogus)
        for (const uint8_t length : {0, 1}) {
            const std::vector<uint8_t> segment = {0xFF, marker, 0, length};
            const std::string behind =
                std::string(" behind ") + what + " of length word " + std::to_string(length);
            cases.push_back(
                {"5001 segments" + behind,
                 QxTest::afterStartOfImage(QxTest::withSegments(small, 0xFE, 5000 - ownSegments), segment),
                 64, Refusal::Segments});
            cases.push_back({"101 scans" + behind,
                             QxTest::afterStartOfImage(QxTest::repeatLastScan(jpeg, 101 - scans), segment),
                             side, Refusal::Scans});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string file = path("limits.jpg");
        writeAll(file, c.bytes);
        LogCapture log;
        QxTest::AllocationProbe::resetLargest();
        int width = 0, height = 0;
        ImageFormat format = ImageFormat::Unknown;
        std::string refusal;
        RegularFile open(file);
        // Too many segments already stop the size from being read, because the check comes before
        // the header is parsed. Too many scans do not: the size is still delivered, and the
        // refusal comes with the load.
        EXPECT_EQ(readImageSize(open, width, height, &format, &refusal), c.refusal != Refusal::Segments);
        EXPECT_EQ(format, ImageFormat::Jpeg);
        const std::string reason = c.refusal == Refusal::Scans ? "holds more than 100 JPEG scans"
                                   : c.refusal == Refusal::Segments
                                       ? "holds more than 5000 JPEG marker segments"
                                       : "";
        if (c.refusal == Refusal::Segments) {
            EXPECT_EQ(refusal, reason);
            // No size was delivered here, so the true one is filled in: 64 wide and 64 x 3 / 4 =
            // 48 high. The load is then refused for its segments and not for a wrong size.
            width = c.width; // as stated
            height = c.width * 3 / 4;
        } else {
            EXPECT_EQ(width, c.width);
        }
        TypedImage<unsigned char>* loaded = reinterpret_cast<TypedImage<unsigned char>*>(0x1);
        const bool loads = c.refusal == Refusal::None;
        EXPECT_EQ(loadImageQt(file, format, width, height, &loaded), loads);
        std::unique_ptr<TypedImage<unsigned char>> image(loads ? loaded : nullptr);
        if (loads) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), c.width);
            EXPECT_TRUE(log.empty()) << log.all();
            continue;
        }
        EXPECT_EQ(loaded, nullptr);
        EXPECT_FALSE(loadImageQt(file, &loaded));
        // Decoding the 1024 x 1024 image would need several bytes per pixel, so a largest
        // allocation below 1,048,576 bytes shows that no pixel buffer was made. The probe was
        // reset after the file was written and so covers the size read and both loads.
        EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(side) * side) << "the JPEG was decoded";
        // One message from the load at the stated size and one from the load by file name, with
        // the same wording.
        EXPECT_EQ(log.messages(), std::vector<std::string>(2, "Image " + file + " " + reason + ": not read"));
    }
}

TEST_F(ImageFilesTest, JpegScansAndSegmentsAreCountedAsLibjpegReadsThem)
{
    // The walk that the limits rest on counts what libjpeg meets: every scan of a progressive JPEG,
    // and no scan or segment inside another segment's payload; every segment after one whose length
    // word is 0 or 1, and every scan after a reserved marker that libjpeg steps over in coded data.
    const std::vector<uint8_t> progressive = QxTest::progressiveJpeg(96, 64);
    const std::vector<uint8_t> small = QxTest::baselineJpeg(64, 48);
    std::vector<uint8_t> fakeScans;
    for (int i = 0; i < 150; ++i)
        fakeScans.insert(fakeScans.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    const std::vector<uint8_t> restarts = progressiveJpegWithRestarts(96, 64);
    struct Case
    {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"progressive", progressive},
        {"progressive with repeated scans", QxTest::repeatLastScan(progressive, 40)},
        {"baseline", small},
        {"scan markers inside an APP1 segment", QxTest::withSegments(small, 0xE1, 1, fakeScans)},
        {"scan markers inside comments", QxTest::withSegments(progressive, 0xFE, 3, fakeScans)},
        {"progressive with restarts", restarts},
        {"scans behind a reserved marker in coded data with restarts",
         scansBehindAReservedMarker(restarts, 10)},
    };
    // A segment whose length word is below 2 covers nothing: the decoder reads on right after it.
    const std::pair<uint8_t, const char*> bogus[] = {{0xFE, "a comment"},        {0xE0, "an APP0 segment"},
                                                     {0xE1, "an APP1 segment"},  {0xE3, "an APP3 segment"},
                                                     {0xEE, "an APP14 segment"}, {0xDC, "a DNL segment"}};
    // Each of the six markers is tried with the length words 0 and 1, which adds twelve cases.
    // APP0, APP1 and APP14 are included beside the plain ones as libjpeg has reading code of its
    // own for APP0 and APP14.
    for (const auto& [marker, what] : bogus)
        for (const uint8_t length : {0, 1})
            cases.push_back(
                {std::string("progressive behind ") + what + " of length word " + std::to_string(length),
                 QxTest::afterStartOfImage(progressive, {0xFF, marker, 0, length})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // libjpeg itself supplies the expected number of scans. More than n - 1 must be true and
        // more than n false, and the two together pin the count to exactly n.
        const int scans = libjpegScans(c.bytes);
        ASSERT_GT(scans, 0);
        EXPECT_TRUE(hasMoreJpegScansThan(c.bytes.data(), c.bytes.size(), scans - 1));
        EXPECT_FALSE(hasMoreJpegScansThan(c.bytes.data(), c.bytes.size(), scans));
        // For the segments the expected number comes from the test helper's own walk, not from
        // libjpeg, so a change in what counts as a segment has to be made in both places.
        int segments = 0;
        QxTest::jpegScans(c.bytes, nullptr, &segments);
        EXPECT_TRUE(hasMoreJpegSegmentsThan(c.bytes.data(), c.bytes.size(), segments - 1));
        EXPECT_FALSE(hasMoreJpegSegmentsThan(c.bytes.data(), c.bytes.size(), segments));
        // The cases stay below both limits, so unusual structure alone must not give a reason for
        // refusal.
        EXPECT_EQ(jpegRefusal(c.bytes.data(), c.bytes.size()), "");
    }
}

TEST_F(ImageFilesTest, OnlyRegularFilesAreReadAndNeverWaitedOn)
{
    // A FIFO where an image was expected: no reader waits for a writer, each refuses it.
    const std::string fifoPath = path("frame.png");
    // Opening a FIFO for reading normally blocks until something opens it for writing. Without a
    // check of the file type, a reader would hang here instead of failing.
    QxTest::FifoInPlace fifo(fifoPath);
    ASSERT_TRUE(fifo.made());
    // A folder is the second kind of path that is no regular file. It carries an image's name, so
    // the extension gives no hint.
    fs::create_directories(path("folder.png"));
    for (const std::string& file : {fifoPath, path("folder.png")}) {
        SCOPED_TRACE(file);
        LogCapture log;
        int width = 0, height = 0;
        EXPECT_FALSE(readImageSize(file, width, height));
        MemImage* image = nullptr;
        EXPECT_FALSE(loadPNG(file, &image));
        // The size read and the PNG load together log exactly one message. The Qt calls below come
        // after this check, so only their return values are tested.
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"File " + file + " is not a regular file: not read"});
        TypedImage<unsigned char>* qtImage = nullptr;
        EXPECT_FALSE(loadImageQt(file, &qtImage));
        EXPECT_FALSE(loadImageQt(file, ImageFormat::Png, 8, 6, &qtImage));
        EXPECT_FALSE(loadImageQt(file, ImageFormat::Jpeg, 8, 6, &qtImage));
    }
    // Asked after all readers have run, so that one answer covers each of the calls made on the
    // FIFO above.
    EXPECT_FALSE(fifo.readerBlocked()) << "a read waited for a writer on the FIFO " << fifoPath;
}

} // namespace
