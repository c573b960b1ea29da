// Block data file: byte layout, reading back, and the refusal of broken files.
#include "core/datafile.h"
#include "core/logging.h"

#include "fifoinplace.h"
#include "logcapture.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::LogCapture;

// Writes a fixed payload; reads one back into a buffer.
class BytesPlugin : public QuendrixFilePlugin
{
  public:
    // Readers pass just the id: the payload stays empty and readBack receives the block's bytes.
    explicit BytesPlugin(int32_t id, std::string data = {}) : payload(std::move(data)), m_id(id) {}

    int32_t typeId() override { return m_id; }
    bool attachOutputStream(std::iostream* stream) override
    {
        // Writes at the position the data file has set, without seeking or closing the stream,
        // which belongs to the data file.
        stream->write(payload.data(), static_cast<std::streamsize>(payload.size()));
        return stream->good();
    }
    // The size that endBlock returns and the file records; derived plug-ins override it to report
    // something other than what was written.
    int64_t finishBlock() override { return static_cast<int64_t>(payload.size()); }
    bool attachInputStream(std::iostream* stream, int64_t size) override
    {
        // The buffer takes the size stored in the file. A read that comes up short sets the
        // stream's fail bit, so good() reports it.
        readBack.assign(static_cast<size_t>(size), '\0');
        stream->read(readBack.data(), size);
        return stream->good();
    }
    // Lets a test choose the outcome: true makes endReadBlock give 1, false makes it give 0.
    bool endRead() override { return endReadResult; }

    std::string payload;
    std::string readBack;
    bool endReadResult = true;

  private:
    int32_t m_id;
};

// Yields an empty vector when the file cannot be opened, which the size and content checks then
// catch.
std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so a DataFile opened afterwards sees all the bytes.
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Three blocks of type 7 ("ab"), 11004 (empty) and -2 ("xyz"), byte for byte.
// clang-format off
const std::vector<uint8_t> kGoldenFile = {
    'Q', 'u', 'e', 'n', 'd', 'r', 'i', 'x',  // magic
    0x01, 0x00, 0x00, 0x00,                  // version 1, reserved
    0x03, 0x00, 0x00, 0x00,                  // 3 blocks
    0, 0, 0, 0, 0, 0, 0, 0,                  // reserved
    0x07, 0x00, 0x00, 0x00, 0, 0, 0, 0,      // type 7, reserved
    0x02, 0, 0, 0, 0, 0, 0, 0,               // payload size 2
    'a', 'b',                                //
    0xFC, 0x2A, 0x00, 0x00, 0, 0, 0, 0,      // type 11004
    0, 0, 0, 0, 0, 0, 0, 0,                  // payload size 0
    0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,      // type -2
    0x03, 0, 0, 0, 0, 0, 0, 0,               // payload size 3
    'x', 'y', 'z',
};
// clang-format on

class DataFileTest : public ::testing::Test
{
  protected:
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // Built anew for each test, so equal file names in different tests do not meet.
    std::string m_dir = QxTest::makeTempDir();
};

TEST_F(DataFileTest, WritesGoldenBytesForSeveralBlocks)
{
    const std::string file = path("golden.tvs");
    DataFile df(file);
    ASSERT_TRUE(df.open(DataFile::Write));
    BytesPlugin a(7, "ab"), b(11004, ""), c(-2, "xyz");
    // One beginBlock and endBlock pair per plug-in, in file order; endBlock returns the payload
    // size without the 16-byte block header.
    for (BytesPlugin* p : {&a, &b, &c}) {
        ASSERT_TRUE(df.beginBlock(p));
        EXPECT_EQ(df.endBlock(), static_cast<int64_t>(p->payload.size()));
    }
    EXPECT_EQ(df.blocksWritten(), 3);
    ASSERT_TRUE(df.close());
    // Compared after close(), because the block count in the file header is not valid before it.
    // The expected size is 24 for the file header, then 18, 16 and 19 for the blocks: 77 bytes.
    EXPECT_EQ(readAll(file), kGoldenFile);
}

TEST_F(DataFileTest, ReadsFileOfAnotherInstallation)
{
    const std::string file = path("foreign.tvs");
    // The bytes come from the table above, not from DataFile, so an error made alike in writing
    // and reading cannot hide.
    writeAll(file, kGoldenFile);
    DataFile df(file);
    ASSERT_TRUE(df.open(DataFile::Read));
    EXPECT_EQ(df.blocksInFile(), 3);

    std::vector<int32_t> ids;
    std::vector<int64_t> sizes;
    // The return value is the number of blocks, and both vectors are filled in file order.
    EXPECT_EQ(df.blockTable(ids, sizes), 3);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 11004, -2}));
    EXPECT_EQ(sizes, (std::vector<int64_t>{2, 0, 3}));

    // Blocks are found by index in any order.
    BytesPlugin last(-2), first(7);
    // Starts with the last block, whose header lies at 24 + 18 + 16 = 58, then goes back to the
    // first at 24, so reading cannot depend on moving forward.
    ASSERT_TRUE(df.readBlock(2, &last));
    EXPECT_EQ(last.readBack, "xyz");
    EXPECT_EQ(df.endReadBlock(), 1);
    ASSERT_TRUE(df.readBlock(0, &first));
    EXPECT_EQ(first.readBack, "ab");
    // A plug-in that rejects its data gives 0, distinct from the -1 returned when no block is
    // open.
    first.endReadResult = false;
    EXPECT_EQ(df.endReadBlock(), 0);
    EXPECT_TRUE(df.close());
}

TEST_F(DataFileTest, SingleBlockFileLayout)
{
    const std::string file = path("one.tvs");
    const std::string payload(1000, 'p');
    {
        DataFile df(file);
        ASSERT_TRUE(df.open(DataFile::Write));
        BytesPlugin p(11003, payload);
        ASSERT_TRUE(df.beginBlock(&p));
        ASSERT_EQ(df.endBlock(), 1000);
        ASSERT_TRUE(df.close());
    }
    const auto bytes = readAll(file);
    // File header, block header and payload: 1040 bytes.
    ASSERT_EQ(bytes.size(), 24u + 16u + 1000u);
    // Offset 12 is the low byte of the block count.
    EXPECT_EQ(bytes[12], 1);
    // The block's size field starts at 24 + 8 = 32, low byte first: 1000 is 0xE8 then 0x03, so 232
    // + 3 * 256. A one-byte payload size could not show the byte order.
    EXPECT_EQ(bytes[32] | (bytes[33] << 8), 1000);
}

TEST_F(DataFileTest, PayloadSizeFollowsThePluginNotTheWrittenBytes)
{
    // The next block starts after the size the plug-in reports, wherever its writing stopped.
    class ShortPlugin : public BytesPlugin
    {
      public:
        ShortPlugin() : BytesPlugin(5, "12") {}
        // Two bytes are written but 4 are claimed, so the next block header belongs at 24 + 16 + 4
        // = 44, not at 42 where writing stopped.
        int64_t finishBlock() override { return 4; }
    };
    const std::string file = path("short.tvs");
    DataFile df(file);
    ASSERT_TRUE(df.open(DataFile::Write));
    ShortPlugin s;
    BytesPlugin next(6, "n");
    ASSERT_TRUE(df.beginBlock(&s));
    EXPECT_EQ(df.endBlock(), 4);
    ASSERT_TRUE(df.beginBlock(&next));
    EXPECT_EQ(df.endBlock(), 1);
    ASSERT_TRUE(df.close());

    DataFile in(file);
    ASSERT_TRUE(in.open(DataFile::Read));
    BytesPlugin reader(6);
    // Reaching block 1 means stepping over block 0 by its recorded size; a header placed at 42
    // would be misread here.
    ASSERT_TRUE(in.readBlock(1, &reader));
    EXPECT_EQ(reader.readBack, "n");
}

TEST_F(DataFileTest, UnclosedFileOffersNoBlocks)
{
    const std::string file = path("unclosed.tvs");
    {
        DataFile df(file);
        ASSERT_TRUE(df.open(DataFile::Write));
        BytesPlugin p(1, "data");
        ASSERT_TRUE(df.beginBlock(&p));
        ASSERT_EQ(df.endBlock(), 4);
    } // destroyed without close
    DataFile in(file);
    // The header written at opening is already valid, so the file opens, but its count still says
    // 0 although a finished block follows.
    ASSERT_TRUE(in.open(DataFile::Read));
    std::vector<int32_t> ids;
    std::vector<int64_t> sizes;
    EXPECT_EQ(in.blockTable(ids, sizes), 0);
    BytesPlugin reader(1);
    EXPECT_FALSE(in.readBlock(0, &reader));
}

TEST_F(DataFileTest, RefusesBrokenHeaders)
{
    // Takes the bytes by value and returns the patched copy, so the shared golden file stays as it
    // is. The patch must fit within the bytes, as nothing is checked.
    auto withHeader = [](std::vector<uint8_t> bytes, size_t offset, std::vector<uint8_t> patch) {
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<long>(offset));
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message; // nullptr: no message expected
    };
    // Offsets follow the file header: magic at 0, version at 8, count at 12. The patch {0, 1} at 8
    // reads as 0 + 1 * 256 = 256, and four 0xFF bytes at 12 read as -1. The cut header keeps 23 of
    // its 24 bytes. Cases with a null message are refused without a log entry.
    const std::vector<Case> cases = {
        {"empty", {}, " is not an Quendrix file"},
        {"other magic", withHeader(kGoldenFile, 0, {'q'}), " is not an Quendrix file"},
        {"magic with zero", withHeader(kGoldenFile, 7, {0}), " is not an Quendrix file"},
        {"magic only", std::vector<uint8_t>(kGoldenFile.begin(), kGoldenFile.begin() + 8), nullptr},
        {"header cut", std::vector<uint8_t>(kGoldenFile.begin(), kGoldenFile.begin() + 23), nullptr},
        {"version 2", withHeader(kGoldenFile, 8, {2}), " has unsupported version"},
        {"version 256", withHeader(kGoldenFile, 8, {0, 1}), " has unsupported version"},
        {"negative count", withHeader(kGoldenFile, 12, {0xFF, 0xFF, 0xFF, 0xFF}),
         " has a corrupt block count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("broken.tvs");
        // The same path serves all cases, since writing truncates what the previous one left.
        writeAll(file, c.bytes);
        // Starts a capture for this case before the opening, so messages of earlier cases cannot
        // satisfy the check.
        LogCapture log;
        DataFile df(file);
        EXPECT_FALSE(df.open(DataFile::Read));
        if (c.message) {
            EXPECT_TRUE(log.contains("File " + file + c.message));
        } else {
            EXPECT_TRUE(log.messages().empty());
        }
        // Nothing may be read from a refused file.
        std::vector<int32_t> ids;
        std::vector<int64_t> sizes;
        // -1 means the table could not be read, unlike the 0 of a valid file without blocks.
        EXPECT_EQ(df.blockTable(ids, sizes), -1);
        BytesPlugin p(7);
        EXPECT_FALSE(df.readBlock(0, &p));
    }
}

TEST_F(DataFileTest, OnlyRegularFilesAreOpenedForReading)
{
    // A FIFO held the opening until a writer came; a device was read as if it were a file; a socket
    // was taken for a file that is not there.
    struct Case
    {
        const char* name;
        std::optional<QxTest::NotRegularInPlace::Kind> kind; ///< none: a folder
    };
    const Case cases[] = {
        {"fifo.tvs", QxTest::NotRegularInPlace::Fifo},
        {"zero.tvs", QxTest::NotRegularInPlace::EndlessDevice},
        {"socket.tvs", QxTest::NotRegularInPlace::Socket},
        {"folder.tvs", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        // Empty for the folder case. Declared inside the loop and before df, so the special file
        // outlasts the DataFile that tries it and is gone before the next case.
        std::optional<QxTest::NotRegularInPlace> inPlace;
        if (c.kind) {
            inPlace.emplace(file, *c.kind);
            // Stops here if the special file could not be set up; the refusal below would
            // otherwise prove nothing about its kind.
            ASSERT_TRUE(inPlace->made());
        } else {
            ASSERT_TRUE(std::filesystem::create_directory(file));
        }
        LogCapture log;
        DataFile df(file);
        EXPECT_FALSE(df.open(DataFile::Read));
        // Compares the whole log, so a second message would fail the test as well.
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Could not open file " + file + ": not a regular file"});
        std::vector<int32_t> ids;
        std::vector<int64_t> sizes;
        EXPECT_EQ(df.blockTable(ids, sizes), -1);
        // A file that was refused is not open, so closing it fails too.
        EXPECT_FALSE(df.close());
        // The folder case has no inPlace object, so the left side of && keeps it from being
        // dereferenced.
        EXPECT_FALSE(inPlace && inPlace->readerBlocked()) << "the opening waited for a writer";
    }
}

TEST_F(DataFileTest, ReservedFieldsAreIgnoredWhenRead)
{
    std::vector<uint8_t> bytes = kGoldenFile;
    bytes[10] = 0x55;     // reserved after the version
    bytes[16] = 0x66;     // reserved after the count
    // Offset 28 is the upper half of the first eight header bytes. A reader taking the type as 64
    // bits would see a huge number instead of 7.
    bytes[24 + 4] = 0x77; // reserved in the first block header
    const std::string file = path("reserved.tvs");
    writeAll(file, bytes);
    DataFile df(file);
    ASSERT_TRUE(df.open(DataFile::Read));
    std::vector<int32_t> ids;
    std::vector<int64_t> sizes;
    EXPECT_EQ(df.blockTable(ids, sizes), 3);
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 11004, -2}));
}

TEST_F(DataFileTest, TruncatedBlocksAreReported)
{
    // Cut inside the last payload, inside the last block header, and right after the file header.
    for (size_t cut : {kGoldenFile.size() - 1, kGoldenFile.size() - 5, size_t(24)}) {
        // The whole file has 77 bytes and its last block starts at 58 with the payload at 74. The
        // cuts leave 76 bytes (two of three payload bytes), 72 (inside that block's header) and 24
        // (no block at all).
        SCOPED_TRACE(cut);
        const std::string file = path("cut.tvs");
        writeAll(file,
                 std::vector<uint8_t>(kGoldenFile.begin(), kGoldenFile.begin() + static_cast<long>(cut)));
        DataFile df(file);
        // Opening succeeds because the 24-byte file header is intact and still promises three
        // blocks; the damage shows when the blocks are walked.
        ASSERT_TRUE(df.open(DataFile::Read));
        std::vector<int32_t> ids;
        std::vector<int64_t> sizes;
        EXPECT_EQ(df.blockTable(ids, sizes), -1);
        // A fresh object, so that readBlock meets the damage itself and does not just repeat the
        // failure of blockTable.
        DataFile again(file);
        ASSERT_TRUE(again.open(DataFile::Read));
        BytesPlugin p(-2);
        EXPECT_FALSE(again.readBlock(2, &p));
    }
    // A payload size beyond the end of the file, and a negative one.
    for (uint8_t high : {0x01, 0x80}) {
        std::vector<uint8_t> bytes = kGoldenFile;
        // Offset 39 is the highest byte of the first block's 64-bit size. With 0x01 the size
        // becomes 2^56 + 2, far beyond the file; with 0x80 the sign bit is set and it is negative.
        bytes[24 + 8 + 7] = high;
        const std::string file = path("size.tvs");
        writeAll(file, bytes);
        DataFile df(file);
        ASSERT_TRUE(df.open(DataFile::Read));
        BytesPlugin p(7), q(-2);
        EXPECT_FALSE(df.readBlock(0, &p));
        DataFile again(file);
        ASSERT_TRUE(again.open(DataFile::Read));
        // Block 2 is itself intact, but it is found by stepping over block 0, whose size cannot be
        // used.
        EXPECT_FALSE(again.readBlock(2, &q));
    }
}

TEST_F(DataFileTest, ReadBlockRefusals)
{
    const std::string file = path("refuse.tvs");
    writeAll(file, kGoldenFile);
    DataFile df(file);
    ASSERT_TRUE(df.open(DataFile::Read));
    BytesPlugin right(7), wrongType(8);
    // Three blocks have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(df.readBlock(3, &right));
    EXPECT_FALSE(df.readBlock(-1, &right));
    EXPECT_FALSE(df.readBlock(0, nullptr));
    // Block 0 has type 7; a plug-in with another id must not be given its payload.
    EXPECT_FALSE(df.readBlock(0, &wrongType));
    // None of the refused calls may leave a block open.
    EXPECT_EQ(df.endReadBlock(), -1);
    EXPECT_FALSE(df.beginBlock(&right)); // read mode
    EXPECT_EQ(df.endBlock(), -1);

    ASSERT_TRUE(df.readBlock(0, &right));
    BytesPlugin other(-2);
    EXPECT_FALSE(df.readBlock(2, &other)); // a block is still open
    // Ending the open block frees the file for the next one, so the read refused above now works;
    // the refusal did not spoil the state.
    EXPECT_EQ(df.endReadBlock(), 1);
    EXPECT_TRUE(df.readBlock(2, &other));
}

TEST_F(DataFileTest, WriteRefusals)
{
    const std::string file = path("write.tvs");
    DataFile df(file);
    // Neither value is a mode. The refusals must leave the object closed, since it is opened
    // properly further down.
    EXPECT_FALSE(df.open(2));
    EXPECT_FALSE(df.open(-1));
    BytesPlugin a(1, "a"), b(2, "b");
    EXPECT_FALSE(df.beginBlock(&a)); // not open
    ASSERT_TRUE(df.open(DataFile::Write));
    EXPECT_FALSE(df.open(DataFile::Write)); // already open

    EXPECT_EQ(df.endBlock(), -1); // no block open, nothing written
    EXPECT_FALSE(df.beginBlock(nullptr));
    ASSERT_TRUE(df.beginBlock(&a));
    // Blocks do not nest: b is refused while a is open, and a can still be finished with its size
    // of 1.
    EXPECT_FALSE(df.beginBlock(&b));
    EXPECT_EQ(df.endBlock(), 1);
    std::vector<int32_t> ids;
    std::vector<int64_t> sizes;
    EXPECT_EQ(df.blockTable(ids, sizes), -1); // write mode
    ASSERT_TRUE(df.close());
    // 41 bytes are exactly one block with a one-byte payload, so the refused calls left nothing in
    // the file.
    EXPECT_EQ(readAll(file).size(), 24u + 16u + 1u);
}

TEST_F(DataFileTest, FailedAttachLeavesNoOrphanHeader)
{
    class RefusingPlugin : public BytesPlugin
    {
      public:
        RefusingPlugin() : BytesPlugin(9) {}
        // Refuses after beginBlock has accepted the plug-in, the point at which a block header may
        // already have been written.
        bool attachOutputStream(std::iostream*) override { return false; }
    };
    const std::string file = path("orphan.tvs");
    DataFile df(file);
    ASSERT_TRUE(df.open(DataFile::Write));
    RefusingPlugin refusing;
    BytesPlugin good(3, "ok");
    EXPECT_FALSE(df.beginBlock(&refusing));
    // A refusing plug-in does not fail the file: the next block is accepted and takes the place of
    // the refused one.
    ASSERT_TRUE(df.beginBlock(&good));
    EXPECT_EQ(df.endBlock(), 2);
    ASSERT_TRUE(df.close());

    DataFile in(file);
    ASSERT_TRUE(in.open(DataFile::Read));
    std::vector<int32_t> ids;
    std::vector<int64_t> sizes;
    // A leftover header of type 9 would show up here as the first id or as a wrong count.
    EXPECT_EQ(in.blockTable(ids, sizes), 1);
    EXPECT_EQ(ids, std::vector<int32_t>{3});
}

TEST_F(DataFileTest, NegativePluginSizeFailsTheFile)
{
    class FailingPlugin : public BytesPlugin
    {
      public:
        FailingPlugin() : BytesPlugin(4, "zz") {}
        // A negative size is how a plug-in reports that its block failed.
        int64_t finishBlock() override { return -1; }
    };
    DataFile df(path("failing.tvs"));
    ASSERT_TRUE(df.open(DataFile::Write));
    FailingPlugin failing;
    ASSERT_TRUE(df.beginBlock(&failing));
    EXPECT_EQ(df.endBlock(), -1);
    BytesPlugin next(5, "x");
    // The failure stays with the file: a sound plug-in is refused afterwards, and close() reports
    // it again, so a caller checking just close() still learns of it.
    EXPECT_FALSE(df.beginBlock(&next));
    EXPECT_FALSE(df.close());
}

TEST_F(DataFileTest, FullDiskIsReportedByClose)
{
    // This device accepts opening but fails writes as if no space were left; systems without it
    // skip the test.
    if (!std::ifstream("/dev/full").good())
        GTEST_SKIP() << "/dev/full not available";
    {
        DataFile df("/dev/full");
        ASSERT_TRUE(df.open(DataFile::Write)); // the header is still buffered
        // Closing flushes the header, which is where the error first appears.
        EXPECT_FALSE(df.close());
    }
    {
        DataFile df("/dev/full");
        ASSERT_TRUE(df.open(DataFile::Write));
        // 1 << 20 is 1 MiB, more than a stream usually buffers, so here writing can fail before
        // close().
        BytesPlugin big(1, std::string(1 << 20, 'b'));
        // The results of these two calls are ignored, because which of them notices the error
        // depends on buffering; close() must report it either way.
        df.beginBlock(&big);
        df.endBlock();
        EXPECT_FALSE(df.close());
    }
}

TEST_F(DataFileTest, MissingFileAndUtf8Names)
{
    {
        LogCapture log;
        // The folder "none" does not exist, so the file cannot either.
        const std::string missing = path("none/missing.tvs");
        DataFile df(missing);
        EXPECT_FALSE(df.open(DataFile::Read));
        EXPECT_TRUE(log.contains("Could not open file " + missing));
        EXPECT_FALSE(df.close());
    }
    // The UTF-8 name reaches the file system unchanged.
    const std::string name = "r\xC3\xA9sum\xC3\xA9 \xE6\xB7\xB1\xE5\xBA\xA6.tvs";
    {
        DataFile df(path(name));
        ASSERT_TRUE(df.open(DataFile::Write));
        BytesPlugin p(1, "u");
        ASSERT_TRUE(df.beginBlock(&p));
        ASSERT_EQ(df.endBlock(), 1);
        ASSERT_TRUE(df.close());
    }
    // Reads through std::ifstream with the same bytes as name, so a DataFile that converted the
    // name would have put the file elsewhere and the size would be 0.
    EXPECT_EQ(readAll(path(name)).size(), 24u + 16u + 1u);
    DataFile df(path(name));
    EXPECT_TRUE(df.open(DataFile::Read));
    EXPECT_EQ(df.blocksInFile(), 1);
}

} // namespace
