// Sequence files: layout check values, round trips of every version, hand-built files, and the
// refusal of broken, truncated and mutated files and of hostile frames.
#include "core/datafile.h"
#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/typedimage.h"
#include "sensors/sequencestream.h"

#include "allocationprobe.h"
#include "deceptiveimages.h"
#include "logcapture.h"
#include "sequencefile.h"
#include "testing.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::LogCapture;

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;
using Bytes = std::vector<unsigned char>;

// The first block's payload begins at byte 24 + 16 = 40, which is the origin of the header offsets
// used in the tests. Within the file header the block count stands at 12; within the block header
// the type stands at 24 and the payload size at 32.
constexpr std::int64_t FileHeaderBytes = 24;
constexpr std::int64_t BlockHeaderBytes = 16;
constexpr std::int64_t StreamStart = FileHeaderBytes + BlockHeaderBytes;

// ---------------------------------------------------------------- bytes and files

template <typename T> void put(Bytes& bytes, std::size_t offset, T value)
{
    using U = std::make_unsigned_t<T>;
    // Going through the unsigned type makes the right shift below well defined for negative
    // values. Bytes go out lowest first whatever the host's byte order, so 11004 (0x2AFC) becomes
    // FC 2A 00 00. The range-checked at() throws when a test computes an offset outside the
    // buffer.
    const U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes.at(offset + i) = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

template <typename T> T get(const Bytes& bytes, std::size_t offset)
{
    using U = std::make_unsigned_t<T>;
    // The inverse of put. Each byte is widened to U before it is shifted, otherwise the upper
    // bytes of a 64-bit value would be shifted out of an int. Reading past the end throws through
    // at().
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<U>(bytes.at(offset + i)) << (8 * i);
    return static_cast<T>(v);
}

template <typename T> void append(Bytes& bytes, T value)
{
    // The buffer has to grow first, because put writes through at() and does not extend it. T
    // decides how many bytes are added, hence the explicit template arguments where a literal is
    // appended.
    bytes.resize(bytes.size() + sizeof(T));
    put(bytes, bytes.size() - sizeof(T), value);
}

void appendDouble(Bytes& bytes, double value)
{
    // The bit pattern is copied with memcpy and appended as an integer. Doubles thus get the same
    // byte order as the other fields and read back bit for bit, which lets the tests compare
    // matrices with plain equality.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    append(bytes, bits);
}

void appendBytes(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

Bytes readFile(const std::string& path)
{
    // Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that
    // cannot be opened yields an empty vector rather than an error, so callers check the size or
    // fail on the first get.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    // Truncation matters because several tests write one path repeatedly with different lengths. A
    // tail left from a longer file would move the end of the file, and the frame table is found
    // from there.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A zlib stream built by hand: stored (uncompressed) deflate blocks and the Adler-32 checksum.
// Empty stored blocks in front pad the stream without changing what it decodes to.
Bytes storedZlib(const Bytes& data, int paddingBlocks = 0)
{
    // The two-byte zlib header: deflate with a 32 KB window, and a second byte that makes 0x7801 =
    // 30721 a multiple of 31, as the format requires. The whole stream takes 11 + 5 ×
    // paddingBlocks + data.size() bytes.
    Bytes out = {0x78, 0x01};
    for (int i = 0; i < paddingBlocks; ++i) {
        // One byte says "not final, stored", followed by the length 0 and its complement 0xFFFF.
        // Each block therefore adds exactly 5 bytes and no output.
        const Bytes empty = {0x00, 0x00, 0x00, 0xFF, 0xFF};
        appendBytes(out, empty);
    }
    // A stored block has a 16-bit length and the data goes into a single block, so larger input
    // would have its length cut off. The small hand-built images stay far below this.
    EXPECT_LE(data.size(), 65535u);
    out.push_back(0x01); // final block, stored
    const auto length = static_cast<std::uint16_t>(data.size());
    // The length is followed by its bitwise complement, both lowest byte first. An inflater
    // compares the two and rejects the block when they disagree.
    append(out, length);
    append(out, static_cast<std::uint16_t>(~length));
    appendBytes(out, data);
    // Adler-32 keeps two running sums modulo 65521: a starts at 1 and adds the bytes, b adds up
    // the values of a. For the single byte 5 this gives a = 6 and b = 6, so the checksum is
    // 0x00060006.
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const std::uint32_t adler = (b << 16) | a;
    // The checksum goes out highest byte first, unlike the other numbers in these files, so append
    // cannot be used here.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((adler >> shift) & 0xFF));
    return out;
}

// ---------------------------------------------------------------- images

std::unique_ptr<DepthImage> makeDepth(int width, int height, int seed)
{
    // The pattern depends on column, row and seed, so swapped axes, shifted rows or a mixed-up
    // frame index all show in a byte comparison. The same arguments give the same image again.
    auto image = std::make_unique<DepthImage>(TypeCode::UnsignedShort, width, height, 1, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            // Columns where x + seed is a multiple of 53 are zero, which puts holes into the image
            // that move with the seed. The other values stay within 16 bits: the last pixel of a
            // 640 × 480 image with seed 2 is at most 4000 + 74 + 3195 + 5269 + 6 = 12544.
            image->pixels()[i] =
                (x + seed) % 53 == 0
                    ? 0
                    : static_cast<unsigned short>(4000 + seed * 37 + x * 5 + y * 11 + (i % 7));
        }
    return image;
}

std::unique_ptr<ColorImage> makeColor(int width, int height, int seed)
{
    // Red rises along x, green along y, and blue is constant per frame (60, 100, 140 for seeds 0
    // to 2). The smooth ramps keep JPEG losses small while blue tells neighbouring frames apart.
    auto image = std::make_unique<ColorImage>(TypeCode::UnsignedByte, width, height, 1, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = image->pixels() + 3 * (y * width + x);
            // The ramp reaches 255 in the last column. The max with 1 avoids a division by zero
            // for an image one pixel wide; the next line does the same for one row.
            p[0] = static_cast<unsigned char>((x * 255) / std::max(1, width - 1));
            p[1] = static_cast<unsigned char>((y * 255) / std::max(1, height - 1));
            p[2] = static_cast<unsigned char>((seed * 40 + 60) % 256);
        }
    return image;
}

bool sameDepth(const DepthImage& a, const DepthImage& b)
{
    // The sizes are compared first, so memcmp does not read past the shorter image. Only the byte
    // count is compared, not width and height separately.
    return a.byteSize() == b.byteSize() &&
           std::memcmp(a.pixels(), b.pixels(), static_cast<std::size_t>(a.byteSize())) == 0;
}

// Largest channel difference; JPEG colour is compared with a tolerance.
int maxColorDifference(const ColorImage& a, const ColorImage& b)
{
    // The loop runs over the bytes of a, so b must hold at least as many. Callers pass two images
    // of the same size.
    int worst = 0;
    for (std::int64_t i = 0; i < a.byteSize(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels()[i]) - int(b.pixels()[i])));
    return worst;
}

// Largest channel difference accepted between a source image and its decoded JPEG. It applies to
// colour from version 3 on; versions 1 and 2 store colour without loss and are held to a
// difference of 0.
constexpr int JpegTolerance = 12;

Eigen::Matrix3d intrinsics(double f, double cx, double cy)
{
    // The vertical focal length is 1.5 above the horizontal one and the centre differs in x and y,
    // so swapped entries show. Eigen's comma initializer fills row by row, whereas the files store
    // columns, so a transposed matrix would fail the equality checks.
    Eigen::Matrix3d k;
    k << f, 0, cx, 0, f + 1.5, cy, 0, 0, 1;
    return k;
}

Eigen::Matrix4d transform()
{
    // Not an exact rotation, just values that are easy to tell apart. The translation sits in the
    // last column and the two small entries have opposite signs, so reading the matrix transposed
    // gives a different result.
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t(0, 3) = 25.0;
    t(1, 3) = -3.25;
    t(0, 1) = 0.01;
    t(1, 0) = -0.01;
    return t;
}

// ---------------------------------------------------------------- writing and reading

struct Frame
{
    // The frame owns its images, which makes it movable but not copyable. The source images stay
    // in memory so that tests can compare what the reader returns with them.
    std::unique_ptr<DepthImage> depth;
    std::unique_ptr<ColorImage> color;
    std::uint64_t depthTimestamp = 0;
    std::uint64_t colorTimestamp = 0;
};

std::vector<Frame> makeFrames(int count, int dw, int dh, int cw, int ch)
{
    // Index i doubles as the seed of both images and as the base of both timestamps, so every
    // frame of a sequence is distinct. Depth and colour may have different sizes.
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        Frame f;
        f.depth = makeDepth(dw, dh, i);
        f.color = makeColor(cw, ch, i);
        // Above 2^32, so that a 32-bit truncation shows.
        f.depthTimestamp = 0x100000000ull * (i + 1) + 1000u * i + 7u;
        // Colour timestamps start near the upper end of the signed 64-bit range and far from the
        // depth ones, so that two swapped fields cannot go unnoticed.
        f.colorTimestamp = 0x7FFFFFFF00000000ull + 33u * i;
        // The images are held by unique_ptr, so the frame has to be moved into the vector.
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Matrices
{
    // A null pointer means the matrix is not handed to the writer. Nothing is owned here: the
    // matrices must outlive the writeSequence call.
    const Eigen::Matrix3d* depthK = nullptr;
    const Eigen::Matrix3d* colorK = nullptr;
    const Eigen::Matrix4d* depthToColor = nullptr;
};

bool writeSequence(const std::string& path, int version, int dw, int dh, int cw, int ch, const Matrices& m,
                   const std::vector<Frame>& frames)
{
    // Runs a complete recording in the order the file needs: open, begin the block, write the
    // stream header, the frames, the table, then close the block and the file. The first failing
    // step returns false and leaves the rest undone, so the file is then unfinished.
    DataFile file(path);
    if (!file.open(DataFile::Write))
        return false;
    TrellovanFilePlugin plugin(version);
    // The block is begun first, as the stream header written by beginWrite is the start of that
    // block's payload. Both calls share one condition, so beginWrite does not run when the block
    // could not be begun.
    if (!file.beginBlock(&plugin) || !plugin.beginWrite(dw, dh, cw, ch, m.depthK, m.colorK, m.depthToColor))
        return false;
    for (const auto& f : frames)
        if (!plugin.writeFrame(f.depth.get(), f.color.get(), f.depthTimestamp, f.colorTimestamp))
            return false;
    // endWrite appends the frame table and completes the frame count, so it has to come before
    // endBlock, which closes the payload.
    if (!plugin.endWrite())
        return false;
    // A negative value from endBlock is a failure. The file is closed here only when the block was
    // finished; otherwise that is left to the end of the object's life.
    return file.endBlock() >= 0 && file.close();
}

struct Sequence
{
    // The plug-in reads frames from this file long after openSequence has returned, so both are
    // kept together. Members are destroyed in reverse order, which takes the plug-in down before
    // the file.
    std::unique_ptr<DataFile> file;
    std::unique_ptr<TrellovanFilePlugin> plugin;
    int dw = 0, dh = 0, cw = 0, ch = 0, count = 0;
    // The matrices are preset to -7, a value none of the test matrices consists of. A test can
    // then tell an output that beginRead left alone from one that it set to zero.
    Eigen::Matrix3d depthK = Eigen::Matrix3d::Constant(-7.0);
    Eigen::Matrix3d colorK = Eigen::Matrix3d::Constant(-7.0);
    Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Constant(-7.0);
    // Tells two failures of openSequence apart: no sequence block was offered at all, or one was
    // found and then refused.
    bool blockFound = false;

    std::unique_ptr<DepthImage> depthImage() const
    {
        // Makes an image of exactly the size the header gave, since readFrame refuses others. The
        // sizes are 0 until openSequence has succeeded, so call it after that.
        return std::make_unique<DepthImage>(TypeCode::UnsignedShort, dw, dh, 1, 1);
    }
    std::unique_ptr<ColorImage> colorImage() const
    {
        return std::make_unique<ColorImage>(TypeCode::UnsignedByte, cw, ch, 1, 3);
    }
};

// Opens the first sequence block of a file as the player does; false when there is none or
// its header is refused.
bool openSequence(const std::string& path, Sequence& s)
{
    // The steps are open, list the blocks, pick the first of a known type, let the plug-in take it
    // and read the stream header. Blocks after the first sequence are not looked at, even when
    // that one is refused.
    s.file = std::make_unique<DataFile>(path);
    if (!s.file->open(DataFile::Read))
        return false;
    std::vector<std::int32_t> ids;
    std::vector<std::int64_t> sizes;
    if (s.file->blockTable(ids, sizes) < 0)
        return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // versionOfTypeId gives 0 for types that are no sequence, and those blocks are passed
        // over. The version has to be known before the plug-in is made, since a plug-in takes only
        // blocks of its own version.
        const int version = TrellovanFilePlugin::versionOfTypeId(ids[i]);
        if (!version)
            continue;
        // Set before anything is read from the block, so that it stays true when readBlock or
        // beginRead refuses it.
        s.blockFound = true;
        s.plugin = std::make_unique<TrellovanFilePlugin>(version);
        if (!s.file->readBlock(static_cast<int>(i), s.plugin.get()))
            return false;
        // Sizes, matrices and frame count go straight into s. After a false return these fields
        // are not to be relied on.
        return s.plugin->beginRead(s.dw, s.dh, s.cw, s.ch, s.depthK, s.colorK, s.depthToColor, s.count);
    }
    return false;
}

class SequenceFileTest : public ::testing::Test
{
  protected:
    // Tests use fixed file names. GoogleTest builds a new fixture object for each test, and each
    // object asks for its own directory.
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir = QxTest::makeTempDir();
};

// ---------------------------------------------------------------- block types and layout

TEST(SequenceBlockType, VersionsMapToTheirTypeIds)
{
    // The relation checked is type id = 10999 + version, in both directions.
    const struct
    {
        int version;
        std::int32_t typeId;
    } cases[] = {{1, 11000}, {2, 11001}, {3, 11002}, {4, 11003}, {5, 11004}};
    for (const auto& c : cases) {
        TrellovanFilePlugin plugin(c.version);
        EXPECT_EQ(plugin.typeId(), c.typeId);
        EXPECT_EQ(TrellovanFilePlugin::versionOfTypeId(c.typeId), c.version);
    }
    // The direct neighbours of the valid range must map to 0, and so must the smallest 32-bit
    // integer, where subtracting 10999 in 32 bits would overflow. It is written as -2147483647 - 1
    // because 2147483648 does not fit an int literal.
    EXPECT_EQ(TrellovanFilePlugin::versionOfTypeId(10999), 0);
    EXPECT_EQ(TrellovanFilePlugin::versionOfTypeId(11005), 0);
    EXPECT_EQ(TrellovanFilePlugin::versionOfTypeId(-2147483647 - 1), 0);
}

struct LayoutCase
{
    const char* name;
    int version;
    bool depthK;
    bool colorK;
    bool depthToColor;
    // Absolute position of the first frame record. With versions 4 and 5 it is 40 + 4 (flags) + 16
    // (four sizes) + 4 (count) = 64, plus 72 per 3 × 3 matrix and 128 for the transform: 64 + 72 +
    // 72 + 128 = 336. Versions 1 to 3 give 40 + 8 + 72 + 4 = 124.
    std::int64_t firstFrame;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class SequenceLayout : public SequenceFileTest, public ::testing::WithParamInterface<LayoutCase>
{
};

// Reads the written file back as plain bytes, without the plug-in's reader, so that an error made
// alike in writer and reader cannot cancel out.
TEST_P(SequenceLayout, FirstFrameAndTableMatchTheCheckValues)
{
    const LayoutCase& c = GetParam();
    const Eigen::Matrix3d dK = intrinsics(570.3, 319.5, 239.5), cK = intrinsics(525.0, 320.0, 240.0);
    const Eigen::Matrix4d t = transform();
    Matrices m;
    // The null pointers chosen here have to show up as cleared flag bits and as matrices missing
    // from the header, which moves the first frame.
    m.depthK = c.depthK ? &dK : nullptr;
    m.colorK = c.colorK ? &cK : nullptr;
    m.depthToColor = c.depthToColor ? &t : nullptr;
    const auto frames = makeFrames(3, 64, 48, 64, 48);
    const std::string file = path("layout.tvs");
    ASSERT_TRUE(writeSequence(file, c.version, 64, 48, 64, 48, m, frames));

    const Bytes bytes = readFile(file);
    // Guards the fixed offsets below: the file must reach past the first frame's start by more
    // than the 24 bytes of a three-entry table.
    ASSERT_GT(bytes.size(), static_cast<std::size_t>(c.firstFrame + 24));
    EXPECT_EQ(get<std::int32_t>(bytes, 12), 1);                                        // one block
    EXPECT_EQ(get<std::int32_t>(bytes, 24), 10999 + c.version);                        // its type
    EXPECT_EQ(get<std::int64_t>(bytes, 32), std::int64_t(bytes.size()) - StreamStart); // its size
    // The frame count sits right before the first frame.
    EXPECT_EQ(get<std::int32_t>(bytes, static_cast<std::size_t>(c.firstFrame - 4)), 3);
    if (c.version >= 4) {
        // Bit 1 stands for the depth intrinsics, 2 for the colour intrinsics, 4 for the transform.
        // Colour intrinsics alone give 2. In these versions the flags come first and push the
        // sizes back by four bytes; the colour size follows the depth size, at 52 and 56.
        const std::uint32_t flags = (c.depthK ? 1u : 0u) | (c.colorK ? 2u : 0u) | (c.depthToColor ? 4u : 0u);
        EXPECT_EQ(get<std::uint32_t>(bytes, 40), flags);
        EXPECT_EQ(get<std::int32_t>(bytes, 52), 64);
        EXPECT_EQ(get<std::int32_t>(bytes, 56), 48);
    } else {
        // The older header starts directly with one width and height, which serve for both images.
        EXPECT_EQ(get<std::int32_t>(bytes, 40), 64);
        EXPECT_EQ(get<std::int32_t>(bytes, 44), 48);
    }

    // The table is the last 8 bytes per frame; each entry is a record's absolute position and
    // records follow one another without gaps.
    const std::size_t table = bytes.size() - 3 * 8;
    EXPECT_EQ(get<std::int64_t>(bytes, table), c.firstFrame);
    // Bytes per record besides the image data: two 4-byte size fields make 8, and version 5 adds
    // two 8-byte timestamps for 24.
    const std::int64_t overhead = c.version == 5 ? 24 : 8;
    std::int64_t expected = c.firstFrame;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(get<std::int64_t>(bytes, table + 8 * i), expected) << "frame " << i;
        const auto at = static_cast<std::size_t>(expected);
        const std::int32_t depthSize = get<std::int32_t>(bytes, at);
        // The colour size field follows the depth data, which itself starts after the depth size
        // and, in version 5, the timestamp: 4 + 8 = 12 bytes into the record.
        const std::size_t colorField = at + (c.version == 5 ? 12 : 4) + depthSize;
        const std::int32_t colorSize = get<std::int32_t>(bytes, colorField);
        if (c.version == 5) {
            EXPECT_EQ(get<std::uint64_t>(bytes, at + 4), frames[i].depthTimestamp);
            EXPECT_EQ(get<std::uint64_t>(bytes, colorField + 4), frames[i].colorTimestamp);
        }
        // Colour from version 3 on is a JPEG: it starts with the SOI marker.
        if (c.version >= 3) {
            const std::size_t jpeg = colorField + (c.version == 5 ? 12 : 4);
            EXPECT_EQ(bytes[jpeg], 0xFF);
            EXPECT_EQ(bytes[jpeg + 1], 0xD8);
        }
        expected += overhead + depthSize + colorSize;
    }
    // The walk over all three records must end exactly where the table begins, so no bytes lie
    // between them.
    EXPECT_EQ(static_cast<std::size_t>(expected), table);
}

INSTANTIATE_TEST_SUITE_P(Versions, SequenceLayout,
                         ::testing::Values(LayoutCase{"V4AllMatrices", 4, true, true, true, 336},
                                           LayoutCase{"V5AllMatrices", 5, true, true, true, 336},
                                           LayoutCase{"V4NoMatrices", 4, false, false, false, 64},
                                           LayoutCase{"V5NoMatrices", 5, false, false, false, 64},
                                           LayoutCase{"V5ColorIntrinsicsOnly", 5, false, true, false, 136},
                                           LayoutCase{"V1", 1, true, false, false, 124},
                                           LayoutCase{"V2", 2, true, false, false, 124},
                                           LayoutCase{"V3", 3, true, false, false, 124}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in such
                             // suffixes, which is why the case names have no spaces.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- round trips

class SequenceRoundTrip : public SequenceFileTest, public ::testing::WithParamInterface<int>
{
};

// Writes with the plug-in calls spelled out rather than through writeSequence, so that buffer size
// and frame count can be checked while the recording is still open.
TEST_P(SequenceRoundTrip, VgaFramesReadBackInAnyOrder)
{
    const int version = GetParam();
    const Eigen::Matrix3d dK = intrinsics(570.3, 319.5, 239.5), cK = intrinsics(525.0, 320.0, 240.0);
    const Eigen::Matrix4d t = transform();
    const auto frames = makeFrames(3, 640, 480, 640, 480);
    const std::string file = path("vga.tvs");

    {
        DataFile data(file);
        ASSERT_TRUE(data.open(DataFile::Write));
        TrellovanFilePlugin plugin(version);
        ASSERT_TRUE(data.beginBlock(&plugin));
        ASSERT_TRUE(plugin.beginWrite(640, 480, 640, 480, &dK, &cK, &t));
        // The write buffer is 10 bytes per pixel plus 8: 10 × 640 × 480 + 8 = 3072008.
        EXPECT_EQ(plugin.frameBufferSize(), 3072008);
        for (const auto& f : frames)
            ASSERT_TRUE(plugin.writeFrame(f.depth.get(), f.color.get(), f.depthTimestamp, f.colorTimestamp));
        EXPECT_EQ(plugin.frameCount(), 3);
        ASSERT_GT(data.endBlock(), 0);
        ASSERT_TRUE(data.close());
    }

    Sequence s;
    ASSERT_TRUE(openSequence(file, s));
    EXPECT_EQ(s.plugin->version(), version);
    EXPECT_EQ(s.dw, 640);
    EXPECT_EQ(s.dh, 480);
    EXPECT_EQ(s.cw, 640);
    EXPECT_EQ(s.ch, 480);
    EXPECT_EQ(s.count, 3);
    // Exact comparison is intended: the doubles are stored as they are, so no rounding can come
    // in.
    EXPECT_EQ(s.depthK, dK);
    EXPECT_EQ(s.colorK, cK);
    EXPECT_EQ(s.depthToColor, t);
    // The reader takes every part the writer can produce.
    EXPECT_EQ(s.plugin->frameBufferLimit(), 3072008);

    auto depth = s.depthImage();
    auto color = s.colorImage();
    // The order jumps backwards, forwards and to a frame already read, so each read must find its
    // record through the table and not rely on where the previous read stopped.
    for (int i : {2, 0, 1, 2}) {
        SCOPED_TRACE(i);
        // The value 1 occurs in none of the stored timestamps, so it shows whether readFrame wrote
        // to the outputs.
        std::uint64_t depthTs = 1, colorTs = 1;
        ASSERT_TRUE(s.plugin->readFrame(i, depth.get(), color.get(), &depthTs, &colorTs));
        EXPECT_TRUE(sameDepth(*depth, *frames[i].depth));
        EXPECT_LE(maxColorDifference(*color, *frames[i].color), JpegTolerance);
        if (version == 5) {
            EXPECT_EQ(depthTs, frames[i].depthTimestamp);
            EXPECT_EQ(colorTs, frames[i].colorTimestamp);
        } else {
            // Version 4 stores no timestamps; the outputs are left alone.
            EXPECT_EQ(depthTs, 1u);
            EXPECT_EQ(colorTs, 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, SequenceRoundTrip, ::testing::Values(4, 5));

// Only the depth intrinsics are handed over, since the headers of versions 1 to 3 have room for no
// other matrix.
TEST_F(SequenceFileTest, OlderVersionsWrittenByThePluginReadBack)
{
    const Eigen::Matrix3d dK = intrinsics(575.8, 314.5, 235.5);
    const auto frames = makeFrames(2, 64, 48, 64, 48);
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const std::string file = path("old" + std::to_string(version) + ".tvs");
        Matrices m;
        m.depthK = &dK;
        ASSERT_TRUE(writeSequence(file, version, 64, 48, 64, 48, m, frames));

        Sequence s;
        ASSERT_TRUE(openSequence(file, s));
        EXPECT_EQ(s.count, 2);
        EXPECT_EQ(s.cw, 64);
        EXPECT_EQ(s.ch, 48);
        EXPECT_EQ(s.depthK, dK);
        // Not part of these headers: the outputs stay as they were.
        EXPECT_EQ(s.colorK, Eigen::Matrix3d::Constant(-7.0));
        EXPECT_EQ(s.depthToColor, Eigen::Matrix4d::Constant(-7.0));
        auto depth = s.depthImage();
        auto color = s.colorImage();
        for (int i = 0; i < 2; ++i) {
            // Null timestamp pointers are allowed; these versions have none to return.
            ASSERT_TRUE(s.plugin->readFrame(i, depth.get(), color.get(), nullptr, nullptr));
            // Samples come back exactly as stored (version 1 files hold millimetres).
            EXPECT_TRUE(sameDepth(*depth, *frames[i].depth));
            if (version < 3)
                EXPECT_EQ(maxColorDifference(*color, *frames[i].color), 0);
            else
                EXPECT_LE(maxColorDifference(*color, *frames[i].color), JpegTolerance);
        }
        // These headers give the depth size for colour as well.
        ColorImage otherSize(TypeCode::UnsignedByte, 32, 24, 1, 3);
        EXPECT_FALSE(s.plugin->readFrame(0, depth.get(), &otherSize, nullptr, nullptr));
    }
}

TEST_F(SequenceFileTest, AbsentMatricesReadBackAsZeros)
{
    // Versions 4 and 5 overwrite the preset -7 with zeros when a matrix is absent. The older
    // versions differ: there the outputs keep their old values.
    const auto frames = makeFrames(1, 64, 48, 64, 48);
    for (int version : {4, 5}) {
        const std::string file = path("nomatrices.tvs");
        ASSERT_TRUE(writeSequence(file, version, 64, 48, 64, 48, Matrices(), frames));
        Sequence s;
        ASSERT_TRUE(openSequence(file, s));
        EXPECT_TRUE(s.depthK.isZero());
        EXPECT_TRUE(s.colorK.isZero());
        EXPECT_TRUE(s.depthToColor.isZero());
    }
}

TEST_F(SequenceFileTest, DifferentDepthAndColourSizes)
{
    // Depth has half the width and height of colour here. A reader that used one size for both, or
    // returned them in swapped order, would fail.
    const Eigen::Matrix3d dK = intrinsics(285.0, 159.5, 119.5);
    auto frames = makeFrames(2, 32, 24, 64, 48);
    const std::string file = path("sizes.tvs");
    Matrices m;
    m.depthK = &dK;
    ASSERT_TRUE(writeSequence(file, 5, 32, 24, 64, 48, m, frames));

    Sequence s;
    ASSERT_TRUE(openSequence(file, s));
    EXPECT_EQ(s.dw, 32);
    EXPECT_EQ(s.dh, 24);
    EXPECT_EQ(s.cw, 64);
    EXPECT_EQ(s.ch, 48);
    auto depth = s.depthImage();
    auto color = s.colorImage();
    ASSERT_TRUE(s.plugin->readFrame(1, depth.get(), color.get(), nullptr, nullptr));
    EXPECT_TRUE(sameDepth(*depth, *frames[1].depth));
    EXPECT_LE(maxColorDifference(*color, *frames[1].color), JpegTolerance);
}

TEST_F(SequenceFileTest, PartsOfAFrameCanBeSkipped)
{
    const auto frames = makeFrames(3, 64, 48, 64, 48);
    const std::string file = path("skip.tvs");
    ASSERT_TRUE(writeSequence(file, 5, 64, 48, 64, 48, Matrices(), frames));
    Sequence s;
    ASSERT_TRUE(openSequence(file, s));
    auto depth = s.depthImage();
    auto color = s.colorImage();

    std::uint64_t depthTs = 0, colorTs = 0;
    // Without a colour image the colour data is skipped and its timestamp still returned.
    ASSERT_TRUE(s.plugin->readFrame(1, depth.get(), nullptr, &depthTs, &colorTs));
    EXPECT_TRUE(sameDepth(*depth, *frames[1].depth));
    EXPECT_EQ(depthTs, frames[1].depthTimestamp);
    EXPECT_EQ(colorTs, frames[1].colorTimestamp);

    // The other way round: depth is skipped and colour decoded. The reader still has to step over
    // the depth data, because the colour field's position depends on its size.
    ASSERT_TRUE(s.plugin->readFrame(2, nullptr, color.get(), nullptr, &colorTs));
    EXPECT_LE(maxColorDifference(*color, *frames[2].color), JpegTolerance);
    EXPECT_EQ(colorTs, frames[2].colorTimestamp);
    // With both images skipped a read still succeeds and delivers the timestamp asked for.
    ASSERT_TRUE(s.plugin->readFrame(0, nullptr, nullptr, &depthTs, nullptr));
    EXPECT_EQ(depthTs, frames[0].depthTimestamp);

    // Reading can begin anew wherever the last frame left the stream.
    int count = 0;
    // The header is parsed a second time by the same plug-in. This works only if beginRead returns
    // to the start of the stream, since the last readFrame left it inside the data.
    ASSERT_TRUE(s.plugin->beginRead(s.dw, s.dh, s.cw, s.ch, s.depthK, s.colorK, s.depthToColor, count));
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(s.plugin->readFrame(1, depth.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(sameDepth(*depth, *frames[1].depth));
}

TEST_F(SequenceFileTest, ReadingRefusesWithoutMessage)
{
    const auto frames = makeFrames(2, 64, 48, 64, 48);
    const std::string file = path("refuse.tvs");
    ASSERT_TRUE(writeSequence(file, 4, 64, 48, 64, 48, Matrices(), frames));
    Sequence s;
    ASSERT_TRUE(openSequence(file, s));
    auto depth = s.depthImage();
    auto color = s.colorImage();
    // One row or one column short of the recorded 64 × 48 is enough to be refused.
    DepthImage wrongDepth(TypeCode::UnsignedShort, 64, 47, 1, 1);
    ColorImage wrongColor(TypeCode::UnsignedByte, 63, 48, 1, 3);
    // Right size, but the decoders would write three times the pixels of a grey image.
    ColorImage greyColor(TypeCode::UnsignedByte, 64, 48, 1, 1);

    LogCapture log;
    // Two frames are stored, so index 2 is the first one past the end.
    EXPECT_FALSE(s.plugin->readFrame(2, depth.get(), color.get(), nullptr, nullptr));
    EXPECT_FALSE(s.plugin->readFrame(-1, depth.get(), color.get(), nullptr, nullptr));
    EXPECT_FALSE(s.plugin->readFrame(0, &wrongDepth, color.get(), nullptr, nullptr));
    EXPECT_FALSE(s.plugin->readFrame(0, depth.get(), &wrongColor, nullptr, nullptr));
    EXPECT_FALSE(s.plugin->readFrame(0, depth.get(), &greyColor, nullptr, nullptr));
    EXPECT_TRUE(log.messages().empty()) << log.all();
    // The refusals above leave the reader usable: a valid request afterwards succeeds.
    EXPECT_TRUE(s.plugin->readFrame(1, depth.get(), color.get(), nullptr, nullptr));

    // This plug-in was given no stream and no header, so reading has to fail before anything is
    // touched.
    TrellovanFilePlugin neverOpened(4);
    EXPECT_FALSE(neverOpened.readFrame(0, depth.get(), color.get(), nullptr, nullptr));
}

// ---------------------------------------------------------------- writing refusals and stream errors

// An in-memory stream that takes at most `limit` bytes, like a disk that fills up.
class LimitedBuffer : public std::streambuf
{
  public:
    // The limit applies to the write position, not to the number of bytes passed in. Bytes already
    // stored can therefore be overwritten when the buffer is full, as a header field completed at
    // the end needs.
    explicit LimitedBuffer(std::size_t limit) : m_limit(limit) {}
    Bytes data;

  protected:
    // Returns how many bytes were taken. A count below n makes the ostream set its bad bit, which
    // is how the writer learns of the full disk. The bytes before the limit stay in data, like a
    // partly written file.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::streamsize written = 0;
        while (written < n && m_position < m_limit) {
            // After a seek the position may lie behind the end; resize then fills the gap with
            // zeros.
            if (m_position >= data.size())
                data.resize(m_position + 1);
            data[m_position++] = static_cast<unsigned char>(s[written++]);
        }
        return written;
    }
    // No put area is set up, so single characters arrive here and are passed on to xsputn. A call
    // with end-of-file asks for no character and must return something other than end-of-file to
    // count as success.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    // The streambuf default refuses seeking, so this is needed to ask for the position and to
    // return to the header. Reading and writing share one position, and the open mode is ignored.
    pos_type seekoff(off_type offset, std::ios::seekdir dir, std::ios::openmode) override
    {
        const off_type base = dir == std::ios::beg   ? 0
                              : dir == std::ios::cur ? static_cast<off_type>(m_position)
                                                     : static_cast<off_type>(data.size());
        // A position before the start is an error and leaves the old position in place. Positions
        // behind the limit are accepted; writes there then take no bytes.
        if (base + offset < 0)
            return pos_type(off_type(-1));
        m_position = static_cast<std::size_t>(base + offset);
        return pos_type(base + offset);
    }
    pos_type seekpos(pos_type position, std::ios::openmode mode) override
    {
        // An absolute position is a seek relative to the beginning, so both ways of seeking share
        // one check.
        return seekoff(off_type(position), std::ios::beg, mode);
    }

  private:
    std::size_t m_limit;
    std::size_t m_position = 0;
};

TEST(SequenceWriting, RefusesBadStartsAndFrames)
{
    const Eigen::Matrix3d dK = intrinsics(570.0, 31.5, 23.5);
    auto depth = makeDepth(64, 48, 0);
    auto color = makeColor(64, 48, 0);

    {
        // Versions 1 to 3 need depth intrinsics; nothing is written without them.
        LimitedBuffer buffer(1 << 20);
        // The 1 MB limit is far more than these writes need, so a failure here comes from the
        // arguments and not from a full stream.
        std::iostream stream(&buffer);
        TrellovanFilePlugin plugin(2);
        ASSERT_TRUE(plugin.attachOutputStream(&stream));
        EXPECT_FALSE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
        EXPECT_TRUE(buffer.data.empty());
        // Their header has one size for both images.
        EXPECT_FALSE(plugin.beginWrite(64, 48, 32, 24, &dK, nullptr, nullptr));
        EXPECT_TRUE(buffer.data.empty());
    }

    const struct
    {
        // Each row breaks one rule: a zero width, a negative height, a width just above 16384, and
        // a zero height for colour. The other three numbers are valid.
        int dw, dh, cw, ch;
    } badSizes[] = {{0, 48, 64, 48}, {64, -1, 64, 48}, {64, 48, 16385, 48}, {64, 48, 64, 0}};
    for (const auto& size : badSizes) {
        LimitedBuffer buffer(1 << 20);
        std::iostream stream(&buffer);
        TrellovanFilePlugin plugin(5);
        ASSERT_TRUE(plugin.attachOutputStream(&stream));
        EXPECT_FALSE(plugin.beginWrite(size.dw, size.dh, size.cw, size.ch, nullptr, nullptr, nullptr));
        // A refused beginWrite must not leave the plug-in half open, or later frames would be
        // written without a header.
        EXPECT_FALSE(plugin.isOpen());
    }

    LimitedBuffer buffer(1 << 20);
    std::iostream stream(&buffer);
    TrellovanFilePlugin plugin(5);
    ASSERT_TRUE(plugin.attachOutputStream(&stream));
    // Frames and the end of the stream are refused until beginWrite has succeeded.
    EXPECT_FALSE(plugin.writeFrame(depth.get(), color.get(), 0, 0)); // not open
    EXPECT_FALSE(plugin.endWrite());
    ASSERT_TRUE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
    EXPECT_FALSE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr)); // already open

    auto smallDepth = makeDepth(32, 48, 0);
    auto smallColor = makeColor(64, 24, 0);
    {
        // A wrong image size is refused silently, whereas a missing image below is reported as a
        // failed compression. The two kinds of refusal are checked apart.
        LogCapture log;
        EXPECT_FALSE(plugin.writeFrame(smallDepth.get(), color.get(), 0, 0));
        EXPECT_FALSE(plugin.writeFrame(depth.get(), smallColor.get(), 0, 0));
        EXPECT_TRUE(log.messages().empty());
    }
    {
        LogCapture log;
        EXPECT_FALSE(plugin.writeFrame(nullptr, color.get(), 0, 0));
        EXPECT_TRUE(log.contains("Could not compress depth image"));
    }
    {
        LogCapture log;
        EXPECT_FALSE(plugin.writeFrame(depth.get(), nullptr, 0, 0));
        EXPECT_TRUE(log.contains("Could not compress color image"));
    }
    // None of the refused frames was counted. The next call shows that the recording can go on
    // after them.
    EXPECT_EQ(plugin.frameCount(), 0);
    ASSERT_TRUE(plugin.writeFrame(depth.get(), color.get(), 5, 6));
    EXPECT_EQ(plugin.frameCount(), 1);
    EXPECT_TRUE(plugin.endWrite());
    // The first endWrite closed the recording, so a second one is refused and cannot append
    // another table.
    EXPECT_FALSE(plugin.endWrite());
}

TEST(SequenceWriting, TinyImagesLeaveNoRoomForTheJpeg)
{
    // 10 bytes per pixel cannot hold the JPEG worst case of a very small image.
    LimitedBuffer buffer(1 << 20);
    // For 8 × 8 pixels the buffer has 10 × 64 + 8 = 648 bytes. Depth still fits, so the message is
    // about colour.
    std::iostream stream(&buffer);
    TrellovanFilePlugin plugin(4);
    ASSERT_TRUE(plugin.attachOutputStream(&stream));
    ASSERT_TRUE(plugin.beginWrite(8, 8, 8, 8, nullptr, nullptr, nullptr));
    auto depth = makeDepth(8, 8, 0);
    auto color = makeColor(8, 8, 0);
    LogCapture log;
    EXPECT_FALSE(plugin.writeFrame(depth.get(), color.get(), 0, 0));
    EXPECT_TRUE(log.contains("Could not compress color image"));
}

TEST(SequenceWriting, StreamFailuresAreReported)
{
    auto depth = makeDepth(64, 48, 0);
    auto color = makeColor(64, 48, 0);
    // Where the bytes go: 24 header bytes (version 5, no matrices), then two records.
    std::int64_t afterFrames = 0;
    {
        // A first run with ample room measures where the frames end; the last case below uses that
        // position to fill the stream up inside the table.
        LimitedBuffer buffer(1 << 20);
        std::iostream stream(&buffer);
        TrellovanFilePlugin plugin(5);
        ASSERT_TRUE(plugin.attachOutputStream(&stream));
        ASSERT_TRUE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
        EXPECT_EQ(plugin.bytesWritten(), 24);
        ASSERT_TRUE(plugin.writeFrame(depth.get(), color.get(), 0, 0));
        ASSERT_TRUE(plugin.writeFrame(depth.get(), color.get(), 0, 0));
        afterFrames = plugin.bytesWritten();
        ASSERT_TRUE(plugin.endWrite());
        // The table has 8 bytes for each of the two frames. The stream's size in the next check
        // grows by the same 16, so completing the frame count overwrites bytes in place.
        EXPECT_EQ(plugin.bytesWritten(), afterFrames + 16);
        EXPECT_EQ(static_cast<std::int64_t>(buffer.data.size()), afterFrames + 16);
    }
    {
        // Ten bytes end in the middle of the 24-byte header, so beginWrite itself must fail.
        LimitedBuffer buffer(10);
        std::iostream stream(&buffer);
        TrellovanFilePlugin plugin(5);
        ASSERT_TRUE(plugin.attachOutputStream(&stream));
        LogCapture log;
        EXPECT_FALSE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
        EXPECT_TRUE(log.contains("Stream error"));
    }
    {
        // The header fits and leaves 76 bytes, too few for a whole record. The frame must not be
        // counted, and endWrite has to fail as well, since the stream is already broken.
        LimitedBuffer buffer(100);
        std::iostream stream(&buffer);
        TrellovanFilePlugin plugin(5);
        ASSERT_TRUE(plugin.attachOutputStream(&stream));
        ASSERT_TRUE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
        LogCapture log;
        EXPECT_FALSE(plugin.writeFrame(depth.get(), color.get(), 0, 0));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Stream error"});
        EXPECT_EQ(plugin.frameCount(), 0);
        EXPECT_FALSE(plugin.endWrite());
        EXPECT_EQ(log.messages().back(), "Stream error");
    }
    {
        // Both records fit but only half of the first table entry does. This is the one case where
        // the message names the table.
        LimitedBuffer buffer(static_cast<std::size_t>(afterFrames + 4));
        std::iostream stream(&buffer);
        TrellovanFilePlugin plugin(5);
        ASSERT_TRUE(plugin.attachOutputStream(&stream));
        ASSERT_TRUE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
        ASSERT_TRUE(plugin.writeFrame(depth.get(), color.get(), 0, 0));
        ASSERT_TRUE(plugin.writeFrame(depth.get(), color.get(), 0, 0));
        LogCapture log;
        EXPECT_FALSE(plugin.endWrite());
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Couldn't write frame table: Stream error"});
    }
}

// ---------------------------------------------------------------- hand-built files

struct GoldenFrame
{
    // The uncompressed content that a hand-built file is expected to decode to, next to the
    // timestamps that only version 5 stores.
    std::vector<unsigned short> depth;
    Bytes rgb; // interleaved
    std::uint64_t depthTimestamp;
    std::uint64_t colorTimestamp;
};

Bytes depthBytes(const std::vector<unsigned short>& depth)
{
    // Two bytes per sample, low byte first, row after row: the content of a depth stream before
    // compression.
    Bytes bytes;
    for (unsigned short v : depth)
        append(bytes, v);
    return bytes;
}

Bytes planar(const Bytes& rgb)
{
    // Versions 1 and 2 store colour as three planes. With two pixels R0 G0 B0 R1 G1 B1 the result
    // is R0 R1 G0 G1 B0 B1, so pixel i of channel c goes to c × 2 + i.
    const std::size_t n = rgb.size() / 3;
    Bytes out(rgb.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            out[c * n + i] = rgb[3 * i + c];
    return out;
}

// A JPEG from the library directly, with other settings than the recorder's.
Bytes foreignJpeg(const Bytes& rgb, int width, int height)
{
    tjhandle handle = tjInitCompress();
    // A null buffer and size 0 let TurboJPEG allocate the output itself, so it has to be released
    // with tjFree and is copied into a vector first.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(
        tjCompress2(handle, rgb.data(), width, width * 3, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 75, 0),
        0);
    Bytes out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

struct GoldenLayout
{
    // The defaults describe a small version-5 file without matrices: 16 × 8 pixels, hence a part
    // limit of 10 × 128 + 8 = 1288 bytes. The flags use the header's bits (1 depth intrinsics, 2
    // colour intrinsics, 4 transform) and have no effect before version 4.
    int version = 5;
    int dw = 16, dh = 8, cw = 16, ch = 8;
    std::uint32_t flags = 0;
    int depthPadding = 0; // empty stored blocks in front of each depth stream
    std::vector<GoldenFrame> frames;
};

const Eigen::Matrix3d GoldenDepthK = intrinsics(100.5, 7.5, 3.5);
const Eigen::Matrix3d GoldenColorK = intrinsics(110.25, 8.0, 4.0);
const Eigen::Matrix4d GoldenTransform = transform();

// Builds a whole sequence file byte by byte from the documented layout.
Bytes buildGolden(const GoldenLayout& layout)
{
    // Together with the next four fields this makes up the 24-byte file header: 8 + 2 + 2 + 4 + 8.
    // The 4-byte field among them is the block count at offset 12.
    Bytes file = {'Q', 'u', 'e', 'n', 'd', 'r', 'i', 'x'};
    append<std::uint16_t>(file, 1);
    append<std::uint16_t>(file, 0);
    append<std::int32_t>(file, 1);
    append<std::int64_t>(file, 0);
    append<std::int32_t>(file, 10999 + layout.version);
    append<std::int32_t>(file, 0);
    append<std::int64_t>(file, 0); // payload size, set below

    // Matrices are stored column by column, so the outer loop runs over the columns. The generic
    // parameter lets one lambda serve the 3 × 3 and the 4 × 4 case.
    auto appendMatrix = [&file](const auto& m) {
        for (int c = 0; c < m.cols(); ++c)
            for (int r = 0; r < m.rows(); ++r)
                appendDouble(file, m(r, c));
    };
    // Up to version 3 there are no flags and the depth intrinsics are always present. From version
    // 4 on a matrix is written only when its bit is set, and the ones that are present close up.
    if (layout.version <= 3) {
        append<std::int32_t>(file, layout.dw);
        append<std::int32_t>(file, layout.dh);
        appendMatrix(GoldenDepthK);
    } else {
        append<std::uint32_t>(file, layout.flags);
        append<std::int32_t>(file, layout.dw);
        append<std::int32_t>(file, layout.dh);
        append<std::int32_t>(file, layout.cw);
        append<std::int32_t>(file, layout.ch);
        if (layout.flags & 1)
            appendMatrix(GoldenDepthK);
        if (layout.flags & 2)
            appendMatrix(GoldenColorK);
        if (layout.flags & 4)
            appendMatrix(GoldenTransform);
    }
    append<std::int32_t>(file, static_cast<std::int32_t>(layout.frames.size()));

    // Record positions are collected while the file grows, as they depend on compressed sizes that
    // are not known beforehand. They count from the start of the file, not of the block.
    std::vector<std::int64_t> positions;
    for (const auto& f : layout.frames) {
        positions.push_back(static_cast<std::int64_t>(file.size()));
        const Bytes depth = storedZlib(depthBytes(f.depth), layout.depthPadding);
        // Versions 1 and 2 hold colour as zlib-packed planes, the later ones a JPEG.
        const Bytes color =
            layout.version <= 2 ? storedZlib(planar(f.rgb)) : foreignJpeg(f.rgb, layout.cw, layout.ch);
        // A part is its size, then in version 5 its timestamp, then the data. The size counts the
        // data alone, without the timestamp.
        append<std::int32_t>(file, static_cast<std::int32_t>(depth.size()));
        if (layout.version == 5)
            append<std::uint64_t>(file, f.depthTimestamp);
        appendBytes(file, depth);
        append<std::int32_t>(file, static_cast<std::int32_t>(color.size()));
        if (layout.version == 5)
            append<std::uint64_t>(file, f.colorTimestamp);
        appendBytes(file, color);
    }
    for (std::int64_t p : positions)
        append<std::int64_t>(file, p);
    // The payload size covers everything after the first 40 bytes including the table, so it can
    // be filled in only when the file is complete.
    put<std::int64_t>(file, 32, static_cast<std::int64_t>(file.size()) - StreamStart);
    return file;
}

GoldenFrame goldenFrame(int dw, int dh, int cw, int ch, int seed)
{
    GoldenFrame f;
    // Sample 5 is raised by 60000, to 60015 for seed 0 and 62015 for seed 2. These values do not
    // fit a signed 16-bit number, so a signed reading would show.
    for (int i = 0; i < dw * dh; ++i)
        f.depth.push_back(static_cast<unsigned short>(seed * 1000 + i * 3 + (i == 5 ? 60000 : 0)));
    // Flat colour, so that any JPEG decoder returns it almost exactly.
    for (int i = 0; i < cw * ch; ++i) {
        f.rgb.push_back(static_cast<unsigned char>(200 - seed * 20));
        f.rgb.push_back(static_cast<unsigned char>(100 + seed * 10));
        f.rgb.push_back(static_cast<unsigned char>(50));
    }
    // Depth timestamps count up and colour ones count down with the seed. The colour values have
    // their top bit set, so signed or 32-bit handling would change them.
    f.depthTimestamp = 0x123456789ull + seed;
    f.colorTimestamp = 0xFEDCBA9876543210ull - seed;
    return f;
}

GoldenLayout goldenLayout(int version)
{
    GoldenLayout layout;
    layout.version = version;
    // The flags differ by version so that different matrix combinations are covered. Version 4
    // also gets a colour size of its own, 24 × 16 against 16 × 8 for depth.
    if (version == 4) {
        layout.flags = 1 | 4; // depth intrinsics and transform: the matrices follow without gap
        layout.cw = 24;
        layout.ch = 16;
    } else if (version == 5) {
        layout.flags = 2;
    }
    // The frames are generated last because they need the final sizes, including the colour size
    // changed above.
    for (int i = 0; i < 3; ++i)
        layout.frames.push_back(goldenFrame(layout.dw, layout.dh, layout.cw, layout.ch, i));
    return layout;
}

class GoldenFile : public SequenceFileTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(GoldenFile, HandBuiltFileReadsBack)
{
    // The expected values come from the layout and the file from buildGolden, so the reader is
    // checked without the plug-in's writer taking part.
    const GoldenLayout layout = goldenLayout(GetParam());
    const std::string file = path("golden.tvs");
    writeFile(file, buildGolden(layout));

    Sequence s;
    ASSERT_TRUE(openSequence(file, s));
    EXPECT_EQ(s.plugin->version(), layout.version);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.dw, layout.dw);
    EXPECT_EQ(s.dh, layout.dh);
    EXPECT_EQ(s.cw, layout.cw);
    EXPECT_EQ(s.ch, layout.ch);
    if (layout.version <= 3) {
        EXPECT_EQ(s.depthK, GoldenDepthK);
    } else {
        // The eval() turns Eigen's zero expression into a plain matrix, because both sides of the
        // conditional operator need a common type.
        EXPECT_EQ(s.depthK, (layout.flags & 1) ? GoldenDepthK : Eigen::Matrix3d::Zero().eval());
        EXPECT_EQ(s.colorK, (layout.flags & 2) ? GoldenColorK : Eigen::Matrix3d::Zero().eval());
        EXPECT_EQ(s.depthToColor, (layout.flags & 4) ? GoldenTransform : Eigen::Matrix4d::Zero().eval());
    }

    auto depth = s.depthImage();
    auto color = s.colorImage();
    for (int i : {1, 2, 0}) {
        SCOPED_TRACE(i);
        std::uint64_t depthTs = 0, colorTs = 0;
        ASSERT_TRUE(s.plugin->readFrame(i, depth.get(), color.get(), &depthTs, &colorTs));
        const GoldenFrame& f = layout.frames[static_cast<std::size_t>(i)];
        EXPECT_EQ(std::vector<unsigned short>(depth->pixels(), depth->pixels() + f.depth.size()), f.depth);
        int worst = 0;
        for (std::size_t k = 0; k < f.rgb.size(); ++k)
            worst = std::max(worst, std::abs(int(color->pixels()[k]) - int(f.rgb[k])));
        // Versions 1 and 2 must give the exact colours back. For the JPEGs a difference of 3
        // suffices, less than the general tolerance, because the frames are flat.
        EXPECT_LE(worst, layout.version <= 2 ? 0 : 3);
        if (layout.version == 5) {
            EXPECT_EQ(depthTs, f.depthTimestamp);
            EXPECT_EQ(colorTs, f.colorTimestamp);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, GoldenFile, ::testing::Values(1, 2, 3, 4, 5));

TEST_F(SequenceFileTest, ReaderTakesPartsUpToTheWritersBound)
{
    // 16 × 8 pixels: the bound is 10 × 128 + 8 = 1288 bytes. Padding makes the depth stream
    // larger than half of that without changing what it decodes to.
    GoldenLayout layout = goldenLayout(5);
    // The stream takes 11 + 5 × 150 + 256 = 1017 bytes: above the 640 that half the buffer would
    // allow and below the limit of 1288.
    layout.depthPadding = 150;
    ASSERT_GT(storedZlib(depthBytes(layout.frames[0].depth), layout.depthPadding).size(), 5u * 128u);
    writeFile(path("large.tvs"), buildGolden(layout));
    Sequence s;
    ASSERT_TRUE(openSequence(path("large.tvs"), s));
    EXPECT_EQ(s.plugin->frameBufferLimit(), 1288);
    auto depth = s.depthImage();
    ASSERT_TRUE(s.plugin->readFrame(0, depth.get(), nullptr, nullptr, nullptr));
    // Sample 5 is the raised one, so this also shows that the padding did not shift the decoded
    // data.
    EXPECT_EQ(depth->pixels()[5], layout.frames[0].depth[5]);

    // Now 11 + 5 × 210 + 256 = 1317 bytes, just past the limit. The header is still valid, so
    // opening succeeds and the refusal comes with the frame. The message must name the size found
    // and the size available.
    layout.depthPadding = 210;
    const std::int64_t depthSize =
        static_cast<std::int64_t>(storedZlib(depthBytes(layout.frames[0].depth), layout.depthPadding).size());
    ASSERT_GT(depthSize, 1288);
    writeFile(path("toolarge.tvs"), buildGolden(layout));
    Sequence t;
    ASSERT_TRUE(openSequence(path("toolarge.tvs"), t));
    LogCapture log;
    EXPECT_FALSE(t.plugin->readFrame(0, depth.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("Buffer too small (depth): " + std::to_string(depthSize) +
                             " bytes needed / 1288 bytes available"))
        << log.all();
}

// ---------------------------------------------------------------- broken files

// Offsets in a golden version-5 file without matrices, 16 × 8, three frames.
constexpr std::size_t CountOffset = 60;
// 40 bytes up to the stream, then flags, four sizes and the count, 4 bytes each. With a matrix in
// the header this would be wrong, which is why the tests clear the flags first.
constexpr std::size_t FirstFrame = 64;

struct BrokenCase
{
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing. The
    // function changes a valid file in place and may shorten it.
    void (*mutate)(Bytes&);
    bool opens;          // beginRead succeeds, the failure shows when frame 0 is read
    const char* message; // expected part of the logged message
};

std::size_t firstColorField(const Bytes& b)
{
    // Skips the 4-byte size, the 8-byte timestamp and the depth data of frame 0. The depth size is
    // read from the file, so call this before changing that field.
    return FirstFrame + 12 + static_cast<std::size_t>(get<std::int32_t>(b, FirstFrame));
}

void setTableEntry(Bytes& b, int index, std::int64_t value)
{
    // The table is the last 3 × 8 = 24 bytes, so this holds for files of three frames and index 0
    // to 2.
    put<std::int64_t>(b, b.size() - 24 + 8 * static_cast<std::size_t>(index), value);
}

// Each entry makes one change to a valid three-frame file. Header offsets are 44 and 48 for depth
// width and height, 52 and 56 for colour. Entries marked false must be refused when opening, the
// others when frame 0 is read.
const BrokenCase brokenCases[] = {
    {"ZeroWidth", [](Bytes& b) { put<std::int32_t>(b, 44, 0); }, false, "Invalid file format"},
    {"NegativeColourHeight", [](Bytes& b) { put<std::int32_t>(b, 56, -8); }, false, "Invalid file format"},
    {"HugeWidth", [](Bytes& b) { put<std::int32_t>(b, 44, 16385); }, false, "Invalid file format"},
    {"HugeSizes",
     [](Bytes& b) {
         // The product of the two sizes wraps to 1 in 32-bit arithmetic, so a check made on such a
         // product would let them pass.
         put<std::int32_t>(b, 52, 0x7FFFFFFF);
         put<std::int32_t>(b, 56, 0x7FFFFFFF);
     },
     false, "Invalid file format"},
    // Sizes no RGB-D sensor has: refused before gigabytes of images are made for them.
    {"SizesAboveAnySensor",
     [](Bytes& b) {
         // The loop sets all four sizes. 16384 passes the limit that 16385 breaks above, so a
         // different check, with a different message, has to catch it.
         for (std::size_t offset = 44; offset <= 56; offset += 4)
             put<std::int32_t>(b, offset, 16384);
     },
     false, "above 4096"},
    // A depth image whose zlib data could not be this small, whatever it holds.
    {"DepthTheFileCannotHold",
     [](Bytes& b) {
         // 4096 is the largest size still accepted, so this gets past the size check. Such an
         // image has 32 MB of samples, and deflate shrinks data at most about 1032 times, so over
         // 30 KB would be needed for one frame.
         put<std::int32_t>(b, 44, 4096);
         put<std::int32_t>(b, 48, 4096);
     },
     false, "cannot fit into the file"},
    {"UnfinishedCountZero", [](Bytes& b) { put<std::int32_t>(b, CountOffset, 0); }, false,
     "Invalid file format"},
    {"NegativeCount", [](Bytes& b) { put<std::int32_t>(b, CountOffset, -3); }, false, "Invalid file format"},
    {"CountLargerThanFile", [](Bytes& b) { put<std::int32_t>(b, CountOffset, 0x7FFFFFFF); }, false,
     "Cannot build frame offset table"},
    {"HeaderCut",
     [](Bytes& b) {
         // Keeps 10 bytes of the stream header, which ends inside the depth height. The block size
         // is set to match, otherwise the block would be rejected before its header is read.
         b.resize(50);
         put<std::int64_t>(b, 32, 10);
     },
     false, "Invalid file format"},
    {"DepthSizeZero", [](Bytes& b) { put<std::int32_t>(b, FirstFrame, 0); }, true,
     "Buffer too small (depth): 0 bytes needed / 1288 bytes available"},
    {"DepthSizeAboveBound", [](Bytes& b) { put<std::int32_t>(b, FirstFrame, 5000); }, true,
     "Buffer too small (depth): 5000 bytes needed / 1288 bytes available"},
    {"DepthSizeNegative", [](Bytes& b) { put<std::int32_t>(b, FirstFrame, -1); }, true,
     "Buffer too small (depth): -1 bytes needed"},
    {"ColourSizeZero", [](Bytes& b) { put<std::int32_t>(b, firstColorField(b), 0); }, true,
     "Buffer too small (color): 0 bytes needed / 1288 bytes available"},
    {"DepthDataCorrupt", [](Bytes& b) { b[FirstFrame + 12] ^= 0xFF; }, true, "Cannot uncompress depth data"},
    {"DepthChecksumWrong", [](Bytes& b) { b[firstColorField(b) - 1] ^= 0x01; }, true,
     "Cannot uncompress depth data"},
    {"ColourDataCorrupt",
     [](Bytes& b) {
         // Clears the first four bytes of the JPEG, including its start marker. The size field
         // stays valid, so the failure comes from the decoder and not from the size check.
         const std::size_t jpeg = firstColorField(b) + 12;
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(jpeg),
                   b.begin() + static_cast<std::ptrdiff_t>(jpeg + 4), 0x00);
     },
     true, "Cannot uncompress color data"},
    {"TableEntryBeforeData", [](Bytes& b) { setTableEntry(b, 0, 10); }, true, "Invalid frame offset"},
    {"TableEntryPastEnd", [](Bytes& b) { setTableEntry(b, 0, std::int64_t(1) << 40); }, true,
     "Invalid frame offset"},
    {"TableEntryNegative", [](Bytes& b) { setTableEntry(b, 0, -64); }, true, "Invalid frame offset"},
};

void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenFile : public SequenceFileTest, public ::testing::WithParamInterface<BrokenCase>
{
};

TEST_P(BrokenFile, FailsWithItsMessage)
{
    const BrokenCase& c = GetParam();
    // Version 5 normally gets colour intrinsics in these layouts. Clearing the flags removes them
    // and puts the count and the first frame at the offsets the mutations use; the check of the
    // count confirms it.
    GoldenLayout layout = goldenLayout(5);
    layout.flags = 0;
    Bytes bytes = buildGolden(layout);
    ASSERT_EQ(get<std::int32_t>(bytes, CountOffset), 3);
    c.mutate(bytes);
    const std::string file = path("broken.tvs");
    writeFile(file, bytes);

    // Capturing starts before opening, because some of the expected messages are logged there and
    // others only with the frame.
    LogCapture log;
    Sequence s;
    const bool opened = openSequence(file, s);
    // Even a file with a refused header must have offered its block, so that the failure is known
    // to come from the stream.
    ASSERT_TRUE(s.blockFound);
    ASSERT_EQ(opened, c.opens) << log.all();
    if (c.opens) {
        auto depth = s.depthImage();
        auto color = s.colorImage();
        EXPECT_FALSE(s.plugin->readFrame(0, depth.get(), color.get(), nullptr, nullptr));
        // One bad frame does not spoil the others.
        EXPECT_TRUE(s.plugin->readFrame(1, depth.get(), color.get(), nullptr, nullptr));
    }
    EXPECT_TRUE(log.contains(c.message)) << log.all();
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenFile, ::testing::ValuesIn(brokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SequenceFileTest, DepthDataRunningIntoTheTableFails)
{
    // The last frame's colour size claims more bytes than lie before the table.
    Bytes bytes = buildGolden(goldenLayout(5));
    // The last table entry is the position of the last frame. Going through the table makes this
    // work with the matrix that this layout has in its header.
    const std::int64_t last = get<std::int64_t>(bytes, bytes.size() - 8);
    const auto colorField =
        static_cast<std::size_t>(last + 12 + get<std::int32_t>(bytes, static_cast<std::size_t>(last)));
    // 1000 is below the part limit of 1288, so the size check lets it pass and only the check
    // against the end of the frame data can catch it.
    put<std::int32_t>(bytes, colorField, 1000);
    writeFile(path("overrun.tvs"), bytes);
    Sequence s;
    ASSERT_TRUE(openSequence(path("overrun.tvs"), s));
    auto color = s.colorImage();
    LogCapture log;
    EXPECT_FALSE(s.plugin->readFrame(2, nullptr, color.get(), nullptr, nullptr));
    EXPECT_TRUE(log.contains("Stream error (color)(trying to read 1000 bytes)")) << log.all();
    // Skipping the colour runs into the same check.
    EXPECT_FALSE(s.plugin->readFrame(2, nullptr, nullptr, nullptr, nullptr));
}

// Where frame `frame`'s colour size field stands. For version-5 files without matrices.
std::size_t colorFieldOf(const Bytes& file, int frame)
{
    // The position is looked up through the table at the end of the file, so it holds for every
    // frame and not just the first.
    const std::int32_t count = get<std::int32_t>(file, CountOffset);
    const std::size_t table = file.size() - 8 * static_cast<std::size_t>(count);
    const auto position = static_cast<std::size_t>(get<std::int64_t>(file, table + 8 * std::size_t(frame)));
    return position + 12 + static_cast<std::size_t>(get<std::int32_t>(file, position));
}

// Frame `frame`'s colour data.
std::vector<std::uint8_t> colorDataOf(const Bytes& file, int frame)
{
    const std::size_t colorField = colorFieldOf(file, frame);
    // The data starts 12 bytes after the start of the field, behind the 4-byte size and the 8-byte
    // timestamp.
    const auto start = file.begin() + static_cast<std::ptrdiff_t>(colorField + 12);
    return std::vector<std::uint8_t>(start, start + get<std::int32_t>(file, colorField));
}

// The file with frame `frame`'s colour data replaced by data: its size field, the block's size and
// the table entries of the frames after it follow. For version-5 files without matrices.
Bytes withColorData(const Bytes& file, int frame, const Bytes& data)
{
    const std::int32_t count = get<std::int32_t>(file, CountOffset);
    const std::size_t colorField = colorFieldOf(file, frame);
    const std::size_t colorStart = colorField + 12;
    const auto colorSize = static_cast<std::size_t>(get<std::int32_t>(file, colorField));
    // The result is put together from three pieces: everything up to the old data, the new data,
    // and the rest of the file with the later frames and the table. The stored numbers are
    // corrected afterwards.
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(colorStart));
    appendBytes(out, data);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(colorStart + colorSize), file.end());
    // Signed, because the new data may be shorter. Replacing 500 bytes by 300 gives -200, and the
    // later frames move towards the start by that much.
    const auto shift = static_cast<std::int64_t>(data.size()) - static_cast<std::int64_t>(colorSize);
    put<std::int32_t>(out, colorField, static_cast<std::int32_t>(data.size()));
    const std::size_t newTable = out.size() - 8 * static_cast<std::size_t>(count);
    // The entries up to and including the changed frame stay as they are, since that record still
    // starts at the same place.
    for (int i = frame + 1; i < count; ++i)
        put<std::int64_t>(out, newTable + 8 * std::size_t(i),
                          get<std::int64_t>(out, newTable + 8 * std::size_t(i)) + shift);
    put<std::int64_t>(out, 32, static_cast<std::int64_t>(out.size()) - StreamStart);
    return out;
}

TEST_F(SequenceFileTest, ColourFramesOfMoreJpegScansOrSegmentsThanTheLimitsAreRefusedUndecoded)
{
    // A recording of three 1024 x 1024 frames whose first colour frame is replaced by a
    // progressive JPEG that repeats its last scan. Up to 100 scans the frame is decoded (TurboJPEG
    // then reports the repeated scan, so the frame fails only after all its work); one scan more,
    // or hundreds, and it is refused before any decoding: its colour image is kept and no buffer
    // of its pixels is made. So for comments added to the recorder's own frame: up to 5000 segments
    // in all it is decoded, beyond that refused; scan markers inside a comment are no scans. The
    // recorder's frames after it decode, and the player reads on.
    const int side = 1024;
    const auto frames = makeFrames(3, side, side, side, side);
    ASSERT_TRUE(writeSequence(path("recorded.tvs"), 5, side, side, side, side, Matrices(), frames));
    const Bytes recorded = readFile(path("recorded.tvs"));
    const std::vector<std::uint8_t> jpeg = QxTest::progressiveJpeg(side, side);
    const int scans = static_cast<int>(QxTest::jpegScans(jpeg).size());
    // The cases below repeat the last scan 100 - scans and 101 - scans times, which needs a
    // pattern with fewer than 100 scans of its own.
    ASSERT_GT(scans, 1);
    ASSERT_LT(scans, 100);
    const std::vector<std::uint8_t> own = colorDataOf(recorded, 0);
    int ownSegments = 0;
    // The recorder's JPEG has marker segments of its own. They count towards the limit, so the
    // cases add 5000 or 5001 minus this number to land exactly on either side.
    QxTest::jpegScans(own, nullptr, &ownSegments);
    ASSERT_GT(ownSegments, 4);
    // 150 complete scan headers of 10 bytes each, to be placed inside a comment. A counter that
    // searched for the marker bytes without honouring segment lengths would find more than 100
    // scans and refuse the frame.
    std::vector<std::uint8_t> fakeScans;
    for (int i = 0; i < 150; ++i)
        fakeScans.insert(fakeScans.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    // FailedAfterDecoding and Refused both make readFrame return false. They are told apart by
    // whether the colour image was written to and by the message.
    enum class Outcome { Decoded, FailedAfterDecoding, Refused };
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Outcome outcome;
        std::string refusal;
    };
    const std::string manyScans = "holds more than 100 JPEG scans";
    const std::string manySegments = "holds more than 5000 JPEG marker segments";
    // Hundreds of the pattern's last scans are as many as fit into a frame of this size.
    const Case cases[] = {
        {"as written", jpeg, Outcome::Decoded, ""},
        {"exactly 100 scans", QxTest::repeatLastScan(jpeg, 100 - scans), Outcome::FailedAfterDecoding, ""},
        {"101 scans", QxTest::repeatLastScan(jpeg, 101 - scans), Outcome::Refused, manyScans},
        {"three hundred scans more", QxTest::repeatLastScan(jpeg, 300), Outcome::Refused, manyScans},
        {"the recorder's frame with scan markers inside a comment",
         QxTest::withSegments(own, 0xFE, 1, fakeScans), Outcome::Decoded, ""},
        {"the recorder's frame of exactly 5000 segments", QxTest::withSegments(own, 0xFE, 5000 - ownSegments),
         Outcome::Decoded, ""},
        {"the recorder's frame of 5001 segments", QxTest::withSegments(own, 0xFE, 5001 - ownSegments),
         Outcome::Refused, manySegments},
        {"the recorder's frame with 100,000 empty comments", QxTest::withSegments(own, 0xFE, 100000),
         Outcome::Refused, manySegments},
    };
    // The fill value for the colour image. If every byte still has it after the call, the decoder
    // did not write to the image.
    const unsigned char untouched = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string file = path("scans.tvs");
        writeFile(file, withColorData(recorded, 0, Bytes(c.bytes.begin(), c.bytes.end())));
        Sequence s;
        ASSERT_TRUE(openSequence(file, s));
        auto depth = s.depthImage();
        auto color = s.colorImage();
        color->fill(untouched);

        LogCapture log;
        // Reset directly before the read, so that the images made above do not count towards the
        // largest allocation.
        QxTest::AllocationProbe::resetLargest();
        EXPECT_EQ(s.plugin->readFrame(0, depth.get(), color.get(), nullptr, nullptr),
                  c.outcome == Outcome::Decoded);
        const bool kept = std::all_of(color->pixels(), color->pixels() + color->byteSize(),
                                      [=](unsigned char v) { return v == untouched; });
        switch (c.outcome) {
        case Outcome::Decoded:
            EXPECT_FALSE(kept) << "the frame was not decoded";
            EXPECT_TRUE(log.empty()) << log.all();
            break;
        case Outcome::FailedAfterDecoding:
            EXPECT_FALSE(kept) << "the frame was not decoded";
            EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot uncompress color data"});
            break;
        case Outcome::Refused:
            EXPECT_TRUE(kept) << "the frame was decoded";
            // The bound of 1024 × 1024 bytes is a third of the decoded colour image, so a buffer
            // for the pixels could not stay below it.
            EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(side) * side)
                << "the frame was decoded";
            EXPECT_EQ(log.messages(),
                      std::vector<std::string>{"Cannot uncompress color data: frame 0 " + c.refusal});
            break;
        }
        // Cleared so that the check after the loop covers the two following frames only.
        log.clear();
        for (int i : {1, 2}) {
            ASSERT_TRUE(s.plugin->readFrame(i, depth.get(), color.get(), nullptr, nullptr)) << i;
            EXPECT_LE(maxColorDifference(*color, *frames[std::size_t(i)].color), JpegTolerance) << i;
        }
        EXPECT_TRUE(log.empty()) << log.all();
        const std::vector<int> read = QxTest::recordedFirstDepths(file).at(0);
        // Playing the whole file drops a frame that fails and goes on: three frames arrive when
        // the first one decodes, otherwise two.
        EXPECT_EQ(read.size(), c.outcome == Outcome::Decoded ? 3u : 2u);
        // The first sample of frame 2 is 4000 + 2 × 37 = 4074, so the last frame delivered is
        // known to be the right one.
        EXPECT_EQ(read.back(), frames[2].depth->pixels()[0]);
    }
}

TEST_F(SequenceFileTest, TruncatedFilesAreRefused)
{
    const auto frames = makeFrames(3, 64, 48, 64, 48);
    const std::string file = path("whole.tvs");
    ASSERT_TRUE(writeSequence(file, 5, 64, 48, 64, 48, Matrices(), frames));
    const Bytes whole = readFile(file);

    // The cuts fall at different places: one byte into the table, past the table into the last
    // record, the middle of the file, 6 bytes into the first record (64 + 6), and inside the block
    // header (24 to 40).
    for (std::size_t keep :
         {whole.size() - 1, whole.size() - 30, whole.size() / 2, std::size_t(70), std::size_t(30)}) {
        SCOPED_TRACE(keep);
        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
        writeFile(path("cut.tvs"), cut);
        // The block's size no longer fits the file: no block is offered.
        Sequence s;
        EXPECT_FALSE(openSequence(path("cut.tvs"), s));

        // Also when the block size is made to match, the frames cannot be read.
        if (keep > 48) {
            put<std::int64_t>(cut, 32, static_cast<std::int64_t>(keep) - StreamStart);
            writeFile(path("cut.tvs"), cut);
            LogCapture log;
            Sequence t;
            // Opening may succeed or fail, depending on what the last bytes happen to say when
            // they are taken for the table. In the first case at least one frame must fail, and in
            // both cases something must be logged.
            if (openSequence(path("cut.tvs"), t)) {
                auto depth = t.depthImage();
                auto color = t.colorImage();
                int good = 0;
                for (int i = 0; i < t.count; ++i)
                    good += t.plugin->readFrame(i, depth.get(), color.get(), nullptr, nullptr) ? 1 : 0;
                EXPECT_LT(good, 3);
            }
            EXPECT_FALSE(log.messages().empty());
        }
    }
}

TEST_F(SequenceFileTest, UnfinishedRecordingsAreRefused)
{
    const auto frames = makeFrames(2, 64, 48, 64, 48);
    const std::string file = path("unfinished.tvs");
    {
        // The writer stops before the table and the counts are written.
        DataFile data(file);
        // Leaving this scope without endWrite and endBlock imitates a recorder that was
        // interrupted after two frames.
        ASSERT_TRUE(data.open(DataFile::Write));
        TrellovanFilePlugin plugin(5);
        ASSERT_TRUE(data.beginBlock(&plugin));
        ASSERT_TRUE(plugin.beginWrite(64, 48, 64, 48, nullptr, nullptr, nullptr));
        for (const auto& f : frames)
            ASSERT_TRUE(plugin.writeFrame(f.depth.get(), f.color.get(), 0, 0));
    }
    Sequence s;
    EXPECT_FALSE(openSequence(file, s));
    EXPECT_FALSE(s.blockFound);

    // A block whose size was recorded but whose stream was never finished.
    Bytes bytes = readFile(file);
    // Sets the block count and the payload size by hand, as a finished block would have them. The
    // block is then offered, but its stream header still lacks a valid frame count.
    put<std::int32_t>(bytes, 12, 1);
    put<std::int64_t>(bytes, 32, static_cast<std::int64_t>(bytes.size()) - StreamStart);
    writeFile(file, bytes);
    LogCapture log;
    Sequence t;
    EXPECT_FALSE(openSequence(file, t));
    EXPECT_TRUE(t.blockFound);
    EXPECT_TRUE(log.contains("Invalid file format")) << log.all();
}

TEST_F(SequenceFileTest, StreamWithoutFramesIsRefused)
{
    const std::string file = path("empty.tvs");
    // Writing no frames is allowed and gives a well-formed file; it is the reader that refuses a
    // count of 0. The size is 40 + 24 = 64 bytes.
    ASSERT_TRUE(writeSequence(file, 4, 64, 48, 64, 48, Matrices(), {}));
    const Bytes bytes = readFile(file);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(StreamStart + 24)); // header only, empty table
    EXPECT_EQ(get<std::int32_t>(bytes, CountOffset), 0);
    LogCapture log;
    Sequence s;
    EXPECT_FALSE(openSequence(file, s));
    EXPECT_TRUE(log.contains("Invalid file format"));
}

TEST_F(SequenceFileTest, OtherBlockTypesAreNotSequences)
{
    Bytes bytes = buildGolden(goldenLayout(5));
    // The type field at offset 24 gets the first id after version 5. The content is unchanged, so
    // the type alone decides that no sequence is found.
    put<std::int32_t>(bytes, 24, 11005);
    writeFile(path("other.tvs"), bytes);
    Sequence s;
    EXPECT_FALSE(openSequence(path("other.tvs"), s));
    EXPECT_FALSE(s.blockFound);

    // A plug-in of another version does not take the block.
    writeFile(path("v5.tvs"), buildGolden(goldenLayout(5)));
    DataFile data(path("v5.tvs"));
    ASSERT_TRUE(data.open(DataFile::Read));
    TrellovanFilePlugin v4(4);
    EXPECT_FALSE(data.readBlock(0, &v4));
}

// ---------------------------------------------------------------- mutated files

// Small deterministic generator, so that a failing case can be reproduced.
class Random
{
  public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t next()
    {
        // A 64-bit linear congruential step. The low bits of such a generator repeat after short
        // periods, so the upper 31 bits are returned. The sequence depends on the seed alone and
        // is the same on each platform, and the result is not negative when cast to a signed
        // 32-bit integer.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    // n must not be 0. The slight preference of the remainder for small values does not matter for
    // choosing mutations.
    std::uint32_t below(std::uint32_t n) { return next() % n; }

  private:
    std::uint64_t m_state;
};

std::int32_t interestingInt(Random& random)
{
    // Values next to the limits the reader checks: 1288 and 1289 around the part limit of a 16 × 8
    // image, 16384 and 16385 around the size limit, plus the extremes of the integer type. One
    // draw in three takes a random number instead.
    const std::int32_t values[] = {
        0, -1, 1, 2, 7, 8, 16, 255, 1288, 1289, 16384, 16385, 65535, 0x7FFFFFFF, -2147483647 - 1, 0x40000000};
    return random.below(3) == 0 ? static_cast<std::int32_t>(random.next())
                                : values[random.below(sizeof(values) / sizeof(values[0]))];
}

TEST_F(SequenceFileTest, MutatedHeadersAndTablesNeverCrash)
{
    // The bound for the largest size a header may name: 2684354568 bytes. The first factor is 64
    // bits wide, so the product does not overflow an int.
    const std::int64_t largestBound = std::int64_t(10) * 16384 * 16384 + 8;
    std::vector<Bytes> bases;
    // One hand-built file per version, and below one from the plug-in's own writer with real
    // compressed data. The loop takes these six in turn.
    for (int version = 1; version <= 5; ++version)
        bases.push_back(buildGolden(goldenLayout(version)));
    {
        const auto frames = makeFrames(2, 64, 48, 64, 48);
        const Eigen::Matrix3d k = intrinsics(570.0, 31.5, 23.5);
        Matrices m;
        m.depthK = &k;
        ASSERT_TRUE(writeSequence(path("base.tvs"), 5, 64, 48, 64, 48, m, frames));
        bases.push_back(readFile(path("base.tvs")));
    }

    Random random(20240601);
    const std::string file = path("mutated.tvs");
    int opened = 0;
    int framesRead = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        Bytes bytes = bases[iteration % bases.size()];
        // Mutate the stream header, the frame records' size fields or the table.
        const int mutations = 1 + static_cast<int>(random.below(3));
        for (int k = 0; k < mutations; ++k) {
            // Region 0 covers the 100 bytes from the stream header on, region 1 the last 24 bytes
            // with the table. Region 2 aims at the first 16 bytes of a record; its position comes
            // from the unchanged base, so an earlier change to the table does not lead it astray.
            const std::uint32_t region = random.below(3);
            const std::size_t tableStart = bytes.size() - 8 * 3;
            std::size_t offset = 0;
            if (region == 0)
                offset = 40 + random.below(100);
            else if (region == 1)
                offset = tableStart + random.below(24);
            else
                offset = static_cast<std::size_t>(get<std::int64_t>(bases[iteration % bases.size()],
                                                                    tableStart + 8 * random.below(3))) +
                         random.below(16);
            if (offset + 4 > bytes.size())
                continue;
            if (random.below(2))
                bytes[offset] = static_cast<unsigned char>(random.next());
            else
                put<std::int32_t>(bytes, offset, interestingInt(random));
        }
        writeFile(file, bytes);

        Sequence s;
        // A refusal is a valid outcome here. What counts is that opening returns, and that files
        // which do open keep to the bounds checked below.
        if (!openSequence(file, s))
            continue;
        ++opened;
        // Whatever the header says, the reader holds no more than the frame data in the file.
        EXPECT_LE(s.plugin->frameBufferSize(), static_cast<std::int64_t>(bytes.size()));
        EXPECT_LE(s.plugin->frameBufferSize(), s.plugin->frameBufferLimit());
        EXPECT_LE(s.plugin->frameBufferLimit(), largestBound);
        // Each frame needs an 8-byte table entry, so a count that passed the reader cannot exceed
        // an eighth of the file size.
        EXPECT_LE(std::int64_t(s.count) * 8, static_cast<std::int64_t>(bytes.size()));
        // Images only for sizes a test can afford; the sizes checks are exercised either way.
        const bool smallImages =
            std::int64_t(s.dw) * s.dh <= 128 * 128 && std::int64_t(s.cw) * s.ch <= 128 * 128;
        // Without images readFrame still looks up the record, checks the sizes and skips over the
        // data, so files that claim large images are exercised too.
        std::unique_ptr<DepthImage> depth = smallImages ? s.depthImage() : nullptr;
        std::unique_ptr<ColorImage> color = smallImages ? s.colorImage() : nullptr;
        // Starts one before the first frame and, for up to four frames, ends one past the last, so
        // invalid indices are tried on mutated files as well. The cap of 4 keeps the run short
        // when a header claims many frames.
        for (int i = -1; i <= std::min(s.count, 4); ++i) {
            std::uint64_t ts = 0;
            framesRead += s.plugin->readFrame(i, depth.get(), color.get(), &ts, &ts) ? 1 : 0;
        }
    }
    // The mutations leave enough files readable for the frame checks to be exercised.
    EXPECT_GT(opened, 50);
    EXPECT_GT(framesRead, 50);
}

} // namespace
