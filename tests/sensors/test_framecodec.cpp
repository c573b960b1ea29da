// Frame codec: zlib round trips, the planar colour layout, refusals and the in-memory PNG.
#include "core/logging.h"
#include "core/typedimage.h"
#include "logcapture.h"
#include "sensors/framecodec.h"
#include "sensors/imagesetsource.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::LogCapture;

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;

// Builds the same image on each run, because the generator starts from a fixed state and its
// unsigned arithmetic wraps by definition. Noise takes the upper 16 bits of the state. The smooth
// form depends on the column only, apart from the holes: at width 64, pixel 65 lies in column 1
// and holds 5003, while pixel 97 is 0.
std::unique_ptr<DepthImage> makeDepth(int width, int height, bool noisy)
{
    auto image = std::make_unique<DepthImage>(TypeCode::UnsignedShort, width, height, 1, 1);
    std::uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        // Smooth surfaces with holes, like a real depth map; or plain noise.
        image->pixels()[i] = noisy ? static_cast<unsigned short>(state >> 16)
                                   : static_cast<unsigned short>((i % 97 == 0) ? 0 : 5000 + (i % width) * 3);
    }
    return image;
}

// Here i counts samples, not pixels, so neighbouring channels differ and a swapped channel shows
// up. The cast keeps the low byte: sample 40 gives 280 ^ 1 = 281, stored as 25.
std::unique_ptr<ColorImage> makeColor(int width, int height)
{
    auto image = std::make_unique<ColorImage>(TypeCode::UnsignedByte, width, height, 1, 3);
    for (int i = 0; i < width * height * 3; ++i)
        image->pixels()[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
    return image;
}

// Unpacks with zlib directly, so the coded layout is checked without relying on
// FrameCodec::decode. The 16 spare bytes let a stream that is slightly too long unpack as well;
// the caller then sees the wrong length in its comparison instead of a bare zlib error.
std::vector<unsigned char> inflateAll(const unsigned char* data, std::int64_t size, std::size_t expected)
{
    std::vector<unsigned char> out(expected + 16);
    uLongf outSize = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &outSize, data, static_cast<uLong>(size)), Z_OK);
    out.resize(outSize);
    return out;
}

struct RoundTripCase
{
    // Also becomes part of the test name through the generator in the instantiation, so it must be
    // unique and consist of letters, digits and underscores.
    const char* name;
    int width;
    int height;
    int channels;
    int method;
    int level;
    // Read for one-channel cases only; makeColor has a single pattern.
    bool noisy;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the struct. Without it a failure would print the raw bytes of the case.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameCodecRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(FrameCodecRoundTrip, DecodesToTheSameSamples)
{
    const RoundTripCase& c = GetParam();
    std::unique_ptr<MemImage> image;
    if (c.channels == 1)
        image = makeDepth(c.width, c.height, c.noisy);
    else
        image = makeColor(c.width, c.height);

    // Twice the image leaves room for noise that does not shrink, and the fixed 1024 bytes cover
    // the stream overhead of tiny images: the 1 x 1 colour case has only 3 bytes of pixels.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(image->byteSize() * 2 + 1024));
    // Goes in as the capacity of the buffer and comes back as the coded length, so it must be set
    // again before each encode.
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    ASSERT_TRUE(FrameCodec::encode(image.get(), c.method, c.level, buffer.data(), size));
    ASSERT_GT(size, 0);
    ASSERT_LT(size, static_cast<std::int64_t>(buffer.size()));

    std::unique_ptr<Image> decoded(image->createCompatible());
    ASSERT_TRUE(decoded);
    // Gives the target a content unlike the source, so the first decode has to write the samples
    // itself for the comparison to hold.
    std::memset(decoded->dataMutable(), 0xAB, static_cast<std::size_t>(decoded->byteSize()));
    // zlib streams carry their own settings: any of the three methods decodes them.
    for (int method = 0; method < 3; ++method) {
        ASSERT_TRUE(FrameCodec::decode(buffer.data(), size, method, decoded.get()));
        EXPECT_EQ(0,
                  std::memcmp(decoded->data(), image->data(), static_cast<std::size_t>(image->byteSize())));
    }
}

// The cases mix smooth and noisy depth with colour, use widths and heights that are not powers of
// two, and go down to a single pixel. Levels 0 and 9 are the two ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameCodecRoundTrip,
    ::testing::Values(RoundTripCase{"DepthVgaRle1", 640, 480, 1, FrameCodec::ZlibRle, 1, false},
                      RoundTripCase{"DepthNoisyRle1", 64, 48, 1, FrameCodec::ZlibRle, 1, true},
                      RoundTripCase{"DepthDefault9", 33, 17, 1, FrameCodec::ZlibDefault, 9, false},
                      RoundTripCase{"DepthHuffman0", 33, 17, 1, FrameCodec::ZlibHuffman, 0, true},
                      RoundTripCase{"ColorRle1", 37, 23, 3, FrameCodec::ZlibRle, 1, false},
                      RoundTripCase{"ColorDefault6", 1, 1, 3, FrameCodec::ZlibDefault, 6, false}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(FrameCodec, ColourIsCodedPlaneByPlane)
{
    ColorImage image(TypeCode::UnsignedByte, 2, 1, 1, 3);
    // Two pixels, (1, 2, 3) and (4, 5, 6). Coded by planes they become the reds 1 4, the greens 2
    // 5 and the blues 3 6.
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(image.pixels(), pixels, sizeof(pixels));

    std::vector<unsigned char> buffer(256);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    ASSERT_TRUE(FrameCodec::encode(&image, FrameCodec::ZlibRle, 1, buffer.data(), size));
    EXPECT_EQ(inflateAll(buffer.data(), size, 6), (std::vector<unsigned char>{1, 4, 2, 5, 3, 6}));
    // The image itself stays interleaved.
    EXPECT_EQ(0, std::memcmp(image.pixels(), pixels, sizeof(pixels)));
}

TEST(FrameCodec, DepthIsCodedAsLittleEndianRows)
{
    DepthImage image(TypeCode::UnsignedShort, 2, 2, 1, 1);
    // The two bytes of each of the first three values differ, so a swapped order cannot go
    // unnoticed: 0x0102 must appear as 02 01.
    const unsigned short values[] = {0x0102, 0x0304, 0xA0B0, 0xFFFF};
    std::memcpy(image.pixels(), values, sizeof(values));
    std::vector<unsigned char> buffer(256);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    ASSERT_TRUE(FrameCodec::encode(&image, FrameCodec::ZlibRle, 1, buffer.data(), size));
    EXPECT_EQ(inflateAll(buffer.data(), size, 8),
              (std::vector<unsigned char>{0x02, 0x01, 0x04, 0x03, 0xB0, 0xA0, 0xFF, 0xFF}));
}

TEST(FrameCodec, DecodingToAnotherByteCountFails)
{
    // Streams made by zlib itself, one byte longer and one shorter than the image.
    DepthImage image(TypeCode::UnsignedShort, 4, 4, 1, 1);
    // The image takes 4 * 4 * 2 = 32 bytes, so the streams unpack to 31 and 33. Both are intact
    // for zlib, which leaves the byte count as the only reason to refuse them.
    for (int delta : {-1, 1}) {
        SCOPED_TRACE(delta);
        std::vector<unsigned char> raw(static_cast<std::size_t>(image.byteSize() + delta), 7);
        // compressBound is the worst case for this input length, so compress2 cannot fail for lack
        // of room.
        std::vector<unsigned char> coded(compressBound(static_cast<uLong>(raw.size())));
        uLongf codedSize = static_cast<uLongf>(coded.size());
        ASSERT_EQ(compress2(coded.data(), &codedSize, raw.data(), static_cast<uLong>(raw.size()), 1), Z_OK);

        LogCapture log;
        EXPECT_FALSE(FrameCodec::decode(coded.data(), static_cast<std::int64_t>(codedSize), 2, &image));
        EXPECT_EQ(log.count("Error decompressing data"), 1);
    }
}

TEST(FrameCodec, GarbageAndCutStreamsFailToDecode)
{
    auto depth = makeDepth(16, 16, false);
    std::vector<unsigned char> buffer(4096);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    ASSERT_TRUE(FrameCodec::encode(depth.get(), FrameCodec::ZlibRle, 1, buffer.data(), size));

    DepthImage target(TypeCode::UnsignedShort, 16, 16, 1, 1);
    LogCapture log;
    // The first half has a valid zlib header but lacks the end of the stream, so the failure comes
    // while unpacking.
    EXPECT_FALSE(FrameCodec::decode(buffer.data(), size / 2, 2, &target));
    // Fails at the header already: the low four bits of the first byte name the method, and 0xA is
    // not deflate, which is 8.
    std::vector<unsigned char> garbage(64, 0x5A);
    EXPECT_FALSE(FrameCodec::decode(garbage.data(), static_cast<std::int64_t>(garbage.size()), 2, &target));
    EXPECT_EQ(log.count("Error decompressing data"), 2);
}

TEST(FrameCodec, TooSmallCapacityFailsAndKeepsTheSize)
{
    auto depth = makeDepth(64, 48, true);
    // The noise takes 64 * 48 * 2 = 6144 bytes and cannot be packed into 100.
    std::vector<unsigned char> buffer(100);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    LogCapture log;
    EXPECT_FALSE(FrameCodec::encode(depth.get(), FrameCodec::ZlibRle, 1, buffer.data(), size));
    // The size parameter is both input and output, so a failed call must not leave a partial
    // length in it.
    EXPECT_EQ(size, 100);
    EXPECT_EQ(log.count("Error compressing data"), 1);
}

TEST(FrameCodec, InvalidArgumentsFailWithoutMessage)
{
    auto depth = makeDepth(8, 8, false);
    std::vector<unsigned char> buffer(1024);
    std::int64_t coded = static_cast<std::int64_t>(buffer.size());
    // Leaves a real stream and its length behind, so that each refused decode further down fails
    // because of the one argument that is wrong.
    ASSERT_TRUE(FrameCodec::encode(depth.get(), FrameCodec::ZlibRle, 1, buffer.data(), coded));

    struct EncodeCase
    {
        const char* name;
        const Image* image;
        unsigned char* buffer;
        std::int64_t capacity;
        int method;
        int level;
    };
    // Each row breaks a single argument and keeps the others valid, so a check that is dropped
    // from encode shows up under its own name.
    const EncodeCase encodes[] = {
        {"level 10", depth.get(), buffer.data(), 1024, 2, 10},
        {"level -1", depth.get(), buffer.data(), 1024, 2, -1},
        {"method 4", depth.get(), buffer.data(), 1024, 4, 1},
        {"no image", nullptr, buffer.data(), 1024, 2, 1},
        {"no buffer", depth.get(), nullptr, 1024, 2, 1},
        {"capacity 0", depth.get(), buffer.data(), 0, 2, 1},
    };
    LogCapture log;
    for (const auto& c : encodes) {
        // A copy, because encode takes the size by reference and the table is const.
        std::int64_t size = c.capacity;
        EXPECT_FALSE(FrameCodec::encode(c.image, c.method, c.level, c.buffer, size)) << c.name;
        EXPECT_EQ(size, c.capacity) << c.name;
    }

    DepthImage target(TypeCode::UnsignedShort, 8, 8, 1, 1);
    // Decoding takes methods 0 to 2 and refuses 3 already, whereas the table for encoding uses 4
    // as its unknown method.
    EXPECT_FALSE(FrameCodec::decode(buffer.data(), coded, 3, &target));
    EXPECT_FALSE(FrameCodec::decode(buffer.data(), coded, -1, &target));
    EXPECT_FALSE(FrameCodec::decode(buffer.data(), 0, 2, &target));
    EXPECT_FALSE(FrameCodec::decode(buffer.data(), -5, 2, &target));
    EXPECT_FALSE(FrameCodec::decode(nullptr, coded, 2, &target));
    EXPECT_FALSE(FrameCodec::decode(buffer.data(), coded, 2, nullptr));
    // Bad arguments are refused silently, unlike a corrupt stream or a full buffer, which log one
    // error each.
    EXPECT_TRUE(log.messages().empty());
}

// Reads a PNG from memory without transformations: rows as the file holds them.
struct PngReadResult
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    std::vector<std::vector<unsigned char>> rows;
};

// A cursor over bytes that it does not own; they must stay alive until readPng returns. The
// position never passes size, because readFromMemory checks before it advances.
struct MemoryReader
{
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

// Called by libpng whenever it needs more bytes. png_error does not return but jumps back to the
// setjmp in readPng, so the copy below is never reached with a length beyond the end.
void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->position + length > reader->size)
        png_error(png, "read past end");
    std::memcpy(out, reader->data + reader->position, length);
    reader->position += length;
}

// Reads the file with libpng alone, so the encoder is checked against an independent reader. It
// returns false for a wrong signature or an error raised by libpng; result may then be partly
// filled.
bool readPng(const unsigned char* data, std::size_t size, PngReadResult& result)
{
    // Looks at the first 8 bytes, so data must hold at least that many. It runs before anything is
    // allocated, which lets the early return leave without cleaning up.
    if (png_sig_cmp(data, 0, 8) != 0)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{data, size, 0};
    // Returns 0 when it is first passed. An error in one of the png calls below lands here again
    // with another value, and both structures are then freed. It must therefore come before the
    // first call that reads.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
    result.colorType = png_get_color_type(png, info);
    // Bytes per row as stored: 3 grey pixels of 16 bits take 6, and 5 RGB pixels take 15.
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    result.rows.assign(result.height, std::vector<unsigned char>(rowBytes));
    for (auto& row : result.rows)
        png_read_row(png, row.data(), nullptr);
    // Reads on to the closing chunk, so a file cut off after its last row is refused too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

TEST(FrameCodecPng, SixteenBitGreyIsStoredBigEndian)
{
    DepthImage image(TypeCode::UnsignedShort, 3, 2, 1, 1);
    // PNG stores the high byte first, so 0x0102 must appear as 01 02, the reverse of the zlib
    // streams above. Each row takes three of the values.
    const unsigned short values[] = {0x0102, 0xA0B0, 0x00FF, 0x1234, 0x0000, 0xFFFE};
    std::memcpy(image.pixels(), values, sizeof(values));
    std::vector<unsigned char> buffer(4096);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    ASSERT_TRUE(FrameCodec::encode(&image, FrameCodec::Png, 6, buffer.data(), size));

    PngReadResult png;
    ASSERT_TRUE(readPng(buffer.data(), static_cast<std::size_t>(size), png));
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.bitDepth, 16);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.rows[0], (std::vector<unsigned char>{0x01, 0x02, 0xA0, 0xB0, 0x00, 0xFF}));
    EXPECT_EQ(png.rows[1], (std::vector<unsigned char>{0x12, 0x34, 0x00, 0x00, 0xFF, 0xFE}));
}

TEST(FrameCodecPng, RgbImageKeepsItsPixels)
{
    auto image = makeColor(5, 4);
    std::vector<unsigned char> buffer(8192);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    ASSERT_TRUE(FrameCodec::encode(image.get(), FrameCodec::Png, 1, buffer.data(), size));
    PngReadResult png;
    ASSERT_TRUE(readPng(buffer.data(), static_cast<std::size_t>(size), png));
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bitDepth, 8);
    ASSERT_EQ(png.rows.size(), 4u);
    // A row is 5 pixels * 3 channels = 15 bytes. The rows are compared one by one because the
    // reader keeps each in a vector of its own.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(0, std::memcmp(png.rows[y].data(), image->pixels() + y * 15, 15)) << y;
}

TEST(FrameCodecPng, TooSmallBufferLogsOverflowOnce)
{
    auto depth = makeDepth(64, 48, true);
    // The 6144 bytes of noise cannot fit into 200, so the writer runs out of room partway through
    // the file.
    std::vector<unsigned char> buffer(200);
    std::int64_t size = static_cast<std::int64_t>(buffer.size());
    LogCapture log;
    EXPECT_FALSE(FrameCodec::encode(depth.get(), FrameCodec::Png, 1, buffer.data(), size));
    EXPECT_EQ(log.count("Overflow"), 1);
    EXPECT_EQ(size, 200);
}

TEST(FrameCodecPng, UnsupportedImagesFailWithoutMessage)
{
    // Each of the three images differs from the accepted ones in one respect: the sample type, the
    // channel count or the number of slices.
    TypedImage<float> floats(TypeCode::Float, 4, 4, 1, 1);
    ColorImage twoChannels(TypeCode::UnsignedByte, 4, 4, 1, 2);
    ColorImage volume(TypeCode::UnsignedByte, 4, 4, 2, 1);
    std::vector<unsigned char> buffer(4096);
    LogCapture log;
    // The casts give the list one element type; without them the three pointers would not deduce a
    // common one.
    for (const Image* image : {static_cast<const Image*>(&floats), static_cast<const Image*>(&twoChannels),
                               static_cast<const Image*>(&volume)}) {
        std::int64_t size = static_cast<std::int64_t>(buffer.size());
        EXPECT_FALSE(FrameCodec::encode(image, FrameCodec::Png, 6, buffer.data(), size));
    }
    EXPECT_TRUE(log.messages().empty());
}

// The smallest image set that the codec constructor can be given. It borrows the focus image, so
// the pointer is valid only while the owner keeps that image.
class FixedImageSet : public ImageSetSource
{
  public:
    FixedImageSet(const Image* focus, int count) : m_focus(focus), m_count(count) {}
    const Image* focusImage() const override { return m_focus; }
    int size() const override { return m_count; }

  private:
    const Image* m_focus;
    int m_count;
};

TEST(FrameCodec, KeepsTheGeometryOfTheImageSet)
{
    FrameCodec plain;
    EXPECT_EQ(plain.geometry(), nullptr);
    EXPECT_EQ(plain.imageCount(), 0);

    auto focus = std::make_unique<DepthImage>(TypeCode::UnsignedShort, 12, 9, 1, 1);
    // The spacing differs on each axis, so a copy that mixes up the axes is noticed.
    focus->setSpacing(Eigen::Vector3d(0.5, 0.25, 2.0));
    FixedImageSet set(focus.get(), 7);
    FrameCodec codec(&set);
    // The copy outlives the set's image.
    focus.reset();
    // From here on the set holds a dangling pointer. The checks may use only the codec, which must
    // have taken what it needs during construction.
    ASSERT_NE(codec.geometry(), nullptr);
    EXPECT_EQ(codec.geometry()->width(), 12);
    EXPECT_EQ(codec.geometry()->height(), 9);
    EXPECT_EQ(codec.geometry()->type(), TypeCode::UnsignedShort);
    EXPECT_EQ(codec.geometry()->spacing(), Eigen::Vector3d(0.5, 0.25, 2.0));
    EXPECT_EQ(codec.imageCount(), 7);

    // A set without a focus image is accepted and gives a codec without geometry, the same state
    // as a default-constructed one.
    FixedImageSet empty(nullptr, 0);
    FrameCodec fromEmpty(&empty);
    EXPECT_EQ(fromEmpty.geometry(), nullptr);
}

} // namespace
