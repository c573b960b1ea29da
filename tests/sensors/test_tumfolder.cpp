// Folders in the TUM layout: list lines, the pairing of depth and colour entries, the PNG frame
// reader, and playback of generated and real folders.
#include "sensors/tumfolder.h"

#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/memimage.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequenceplayer.h"

#include "allocationprobe.h"
#include "deceptiveimages.h"
#include "fifoinplace.h"
#include "inflateprobe.h"
#include "logcapture.h"
#include "testing.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

using QxTest::LogCapture;

// Binary mode keeps the bytes as given, so "\r\n" and "\n" reach the list reader unchanged on
// every platform.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

/// A PNG written directly with libpng, for formats the product never writes.
void writeRawPng(const std::string& path, int width, int height, int bitDepth, int colorType,
                 const std::vector<unsigned char>& rowBytes, const std::vector<png_color>& palette = {})
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // One packed row is repeated for the whole height, so rowBytes must hold width x channels x
    // bit depth bits: 64 bytes for 16 RGBA pixels, 8 bytes for 16 four-bit samples.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the chunks that precede the
    // image data.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    std::vector<unsigned char> row(rowBytes);
    for (int r = 0; r < height; ++r)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Fills the image with a ramp from 500 to 1499 and then overwrites the first pixels with head,
// which must not be longer than the image. The ramp stays far below the conversion limit of 32500,
// so the values in head alone probe that limit, and pixel 2 remains 502 whenever head has two
// entries.
std::unique_ptr<TypedImage<unsigned short>> depthImage(int width, int height,
                                                       const std::vector<unsigned short>& head)
{
    auto image = std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, width, height, 1, 1);
    for (std::int64_t i = 0; i < image->elementCount(); ++i)
        image->pixels()[i] = static_cast<unsigned short>(500 + i % 1000);
    for (std::size_t i = 0; i < head.size(); ++i)
        image->pixels()[i] = head[i];
    return image;
}

// Every channel gets the same value, so the first byte is enough to tell which colour file a frame
// came from.
std::unique_ptr<TypedImage<unsigned char>> colorImage(int width, int height, int value)
{
    auto image = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, width, height, 1, 3);
    image->fill(value);
    return image;
}

// Keeps the first depth and colour value of each delivered frame, and whether it had a mapping
// image or a pose. The lock guards the vectors between the delivering thread and the test. Hold it
// when reading them directly, but not when calling count(), which takes the same non-recursive
// mutex.
class Recorder : public RGBDListener
{
  public:
    void onNewFrame(const RGBDFrame* frame) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Both images are read without a null check, so this listener suits sequences that deliver
        // depth and colour together.
        firstDepth.push_back(frame->depthImage->pixels()[0]);
        firstColor.push_back(frame->colorImage->pixels()[0]);
        mapping.push_back(frame->mappingImage != nullptr);
        pose.push_back(frame->pose != nullptr);
    }
    // Errors are not recorded; a broken frame shows up as a missing entry in the vectors.
    void onFrameError(int) override {}
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return firstDepth.size();
    }
    std::mutex lock;
    std::vector<int> firstDepth;
    std::vector<int> firstColor;
    std::vector<bool> mapping;
    std::vector<bool> pose;
};

using QxTest::waitUntil;

// Entry times are in microseconds, so 40 ms becomes 40000. The path stays empty because the
// pairing works on times alone.
TumEntry entryAt(std::int64_t milliseconds)
{
    TumEntry e;
    e.time = milliseconds * 1000;
    return e;
}

} // namespace

TEST(TumLists, ParsesLines)
{
    struct Case
    {
        const char* line;
        bool entry;
        std::int64_t time;
        const char* path;
        const char* timeText;
        bool warns;
    };
    // Times are whole microseconds: "1.5" is 1500000, and the seventh decimal of "1.1234567" is
    // dropped. The path starts after the first blank, so "a b.png" stays in one piece.
    // 9999999999999.0 seconds would be about 1e19 microseconds, above the 64-bit limit of about
    // 9.2e18.
    const Case cases[] = {
        {"12.345678 depth/a.png", true, 12345678, "/f/depth/a.png", "12.345678", false},
        {"1305031102.175304 rgb/1305031102.175304.png", true, 1305031102175304,
         "/f/rgb/1305031102.175304.png", "1305031102.175304", false},
        {"12.345678 depth/a.png\r", true, 12345678, "/f/depth/a.png", "12.345678", false},
        {"1.5 a b.png", true, 1500000, "/f/a b.png", "1.5", false},         // a decimal fraction
        {"1.1234567 a.png", true, 1123456, "/f/a.png", "1.1234567", false}, // below a microsecond: cut
        {"# timestamp filename", false, 0, "", "", false},
        {"", false, 0, "", "", false},
        {"\r", false, 0, "", "", false},
        {"12 depth/a.png", false, 0, "", "", true}, // blank but no full stop before it
        {"12.345678", false, 0, "", "", true},      // no blank
        {"12.34x depth/a.png", false, 0, "", "", true},
        {"-1.5 a.png", false, 0, "", "", true},
        {".5 a.png", false, 0, "", "", true},
        {"12. a.png", false, 0, "", "", true},
        {"12.5 ", false, 0, "", "", true},                 // no file
        {"9999999999999.0 a.png", false, 0, "", "", true}, // beyond 64-bit microseconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh capture for each line keeps an earlier warning from satisfying or spoiling this
        // case.
        LogCapture log;
        TumEntry entry;
        EXPECT_EQ(parseTumLine(c.line, "/f", true, entry), c.entry);
        if (c.entry) {
            EXPECT_EQ(entry.time, c.time);
            EXPECT_EQ(entry.path, c.path);
            EXPECT_EQ(entry.timeText, c.timeText);
        }
        // The warning quotes the line without its carriage return, so the expected text drops it
        // as well.
        std::string shown = c.line;
        if (!shown.empty() && shown.back() == '\r')
            shown.pop_back();
        EXPECT_EQ(log.contains("Could not parse line " + shown), c.warns);
        // Comments and blank lines must be skipped in silence, while a malformed line is skipped
        // with a warning. Both return false, so the log is what tells them apart.
        if (!c.warns) {
            EXPECT_TRUE(log.empty());
        }
    }
    // With the third argument false the time is still parsed, but its text is not kept.
    TumEntry colourEntry;
    ASSERT_TRUE(parseTumLine("3.000001 rgb/x.png", "/f", false, colourEntry));
    EXPECT_TRUE(colourEntry.timeText.empty());
}

TEST(TumLists, PairsEachDepthEntryWithTheNearestColourEntry)
{
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> colour;
        std::vector<std::int64_t> depth;
        std::vector<int> pairing;
        int warnings;
    };
    // In the first case depth 19 is nearer to 0 than to 40, while 20 and 60 are ties and move on
    // to the later entry. Depth 240 stays with 80, a gap of 160 ms and the one warning. In the
    // cursor case 190 moves on to 200, and 10 then keeps that entry although 0 is nearer, with a
    // gap of 190 ms.
    const Case cases[] = {
        {"equal distance takes the later entry", {0, 40, 80}, {19, 20, 60, 240}, {0, 1, 2, 2}, 1},
        {"120 ms is quiet", {0}, {120}, {0}, 0},
        {"150 ms is quiet, 151 ms is not", {0}, {150, 151}, {0, 0}, 1},
        {"the cursor never moves back", {0, 100, 200}, {190, 10}, {2, 2}, 1},
        {"depth before all colour", {500, 600}, {0, 550}, {0, 1}, 1},
        {"no depth", {1, 2}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TumEntry> colour;
        std::vector<TumEntry> depth;
        for (auto t : c.colour)
            colour.push_back(entryAt(t));
        for (auto t : c.depth)
            depth.push_back(entryAt(t));
        LogCapture log;
        EXPECT_EQ(pairTumLists(colour, depth), c.pairing);
        // The message appears once for each depth entry whose gap exceeds 150 ms.
        EXPECT_EQ(log.count("Distance larger than 15 ms"), c.warnings);
    }
    // Without colour entries nothing can be paired.
    EXPECT_EQ(pairTumLists({}, {entryAt(1)}), std::vector<int>{-1});
}

TEST(TumLists, ReadsListFilesAndRefusesEmptyOnes)
{
    const std::string folder = QxTest::makeTempDir();
    writeText(folder + "/crlf.txt",
              "# depth maps\r\n\r\n1.000000 depth/1.png\r\n2.000000 depth/2.png\r\nbad line\r\n");
    writeText(folder + "/lf.txt", "1.000000 depth/1.png\n2.000000 depth/2.png"); // no final line end
    writeText(folder + "/empty.txt", "");
    writeText(folder + "/comments.txt", "# only\n# comments\n\n");
    // A directory with a list's name: it exists, but cannot be read as a file.
    fs::create_directory(folder + "/folder.txt");

    for (const char* name : {"crlf.txt", "lf.txt"}) {
        SCOPED_TRACE(name);
        std::vector<TumEntry> entries;
        ASSERT_TRUE(readTumList(folder + "/" + name, folder, true, entries));
        // The comment, the blank line and the malformed line are passed over without failing the
        // list, and the last entry counts even without a line end.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].time, 2000000);
        EXPECT_EQ(entries[1].path, folder + "/depth/2.png");
        EXPECT_EQ(entries[1].timeText, "2.000000");
    }
    struct Case
    {
        const char* name;
        const char* message;
    };
    const Case failures[] = {
        {"missing.txt", "Could not open the list"},
        {"empty.txt", "names no image"},
        {"comments.txt", "names no image"},
        {"folder.txt", "the list"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Starts with one entry to show that a failed read clears the vector instead of leaving
        // old entries behind.
        std::vector<TumEntry> entries{TumEntry()};
        EXPECT_FALSE(readTumList(folder + "/" + c.name, folder, false, entries));
        EXPECT_TRUE(entries.empty());
        EXPECT_TRUE(log.contains(c.message) || log.contains("The list")) << c.message;
    }
}

TEST(PngFrames, ReadsIntoImagesOfTheSameShapeOnly)
{
    const std::string folder = QxTest::makeTempDir();
    // 1 and 256 are each other's byte-swapped form, so a mistake in the byte order of 16-bit
    // samples changes the result. 0 and 65535 cover both ends of the range.
    auto depth = depthImage(16, 8, {0, 1, 65535, 256});
    ASSERT_TRUE(savePNG(folder + "/depth.png", depth.get(), 3));
    auto color = colorImage(16, 8, 77);
    // Three different values in the first pixel expose swapped colour channels, which the uniform
    // fill would hide.
    color->pixels()[0] = 1;
    color->pixels()[1] = 2;
    color->pixels()[2] = 3;
    ASSERT_TRUE(savePNG(folder + "/color.png", color.get(), 3));
    // RGBA: the alpha channel is dropped.
    writeRawPng(folder + "/rgba.png", 16, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                std::vector<unsigned char>(64, 200));
    // Each byte 0x12 packs the samples 1 and 2, so 8 bytes make a row of 16 pixels.
    writeRawPng(folder + "/grey4.png", 16, 8, 4, PNG_COLOR_TYPE_GRAY, std::vector<unsigned char>(8, 0x12));
    writeRawPng(folder + "/grey8.png", 16, 8, 8, PNG_COLOR_TYPE_GRAY, std::vector<unsigned char>(16, 9));
    // Four-bit palette indices 1 and 2 alternating.
    writeRawPng(folder + "/palette4.png", 16, 8, 4, PNG_COLOR_TYPE_PALETTE,
                std::vector<unsigned char>(8, 0x12), {{0, 0, 0}, {10, 20, 30}, {40, 50, 60}});
    writeText(folder + "/text.png", "this is no PNG file");
    {
        std::ifstream in(folder + "/depth.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Half of the file keeps the header intact but loses part of the data, so the size can be
        // checked before the rows fail.
        writeText(folder + "/cut.png", bytes.substr(0, bytes.size() / 2));
    }

    {
        TypedImage<unsigned short> target(TypeCode::UnsignedShort, 16, 8, 1, 1);
        ASSERT_TRUE(loadPNGFrame(folder + "/depth.png", &target));
        EXPECT_EQ(0,
                  std::memcmp(target.pixels(), depth->pixels(), static_cast<std::size_t>(depth->byteSize())));
    }
    {
        TypedImage<unsigned char> target(TypeCode::UnsignedByte, 16, 8, 1, 3);
        ASSERT_TRUE(loadPNGFrame(folder + "/color.png", &target));
        EXPECT_EQ(0,
                  std::memcmp(target.pixels(), color->pixels(), static_cast<std::size_t>(color->byteSize())));
        ASSERT_TRUE(loadPNGFrame(folder + "/rgba.png", &target));
        EXPECT_EQ(target.pixels()[0], 200);
        EXPECT_EQ(target.pixels()[3 * 16 * 8 - 1], 200);
        // Frames read what loadPNG reads: a palette becomes RGB, whatever its bit depth.
        ASSERT_TRUE(loadPNGFrame(folder + "/palette4.png", &target));
        // Indices 1 and 2 select the second and third palette entries, which become the first two
        // RGB pixels.
        EXPECT_EQ(std::vector<int>(target.pixels(), target.pixels() + 6),
                  std::vector<int>({10, 20, 30, 40, 50, 60}));
    }
    {
        // Grey below 8 bits is expanded to bytes, as loadPNG does.
        TypedImage<unsigned char> target(TypeCode::UnsignedByte, 16, 8, 1, 1);
        ASSERT_TRUE(loadPNGFrame(folder + "/grey4.png", &target));
        // A four-bit sample is scaled by 17 so that 15 maps to 255: 1 becomes 0x11 and 2 becomes
        // 0x22.
        EXPECT_EQ(target.pixels()[0], 0x11);
        EXPECT_EQ(target.pixels()[1], 0x22);
    }

    // Most of these differ from the 16 x 8 single-channel 16-bit depth file in one respect, such
    // as width, height, channels, slices or sample type, so a shape check that forgets one of them
    // is caught.
    TypedImage<unsigned short> wide(TypeCode::UnsignedShort, 17, 8, 1, 1);
    TypedImage<unsigned short> low(TypeCode::UnsignedShort, 16, 7, 1, 1);
    TypedImage<unsigned short> twoChannels(TypeCode::UnsignedShort, 16, 8, 1, 2);
    TypedImage<unsigned short> twoSlices(TypeCode::UnsignedShort, 16, 8, 2, 1);
    TypedImage<unsigned char> bytes(TypeCode::UnsignedByte, 16, 8, 1, 1);
    TypedImage<unsigned char> rgb(TypeCode::UnsignedByte, 16, 8, 1, 3);
    TypedImage<float> floats(TypeCode::Float, 16, 8, 1, 1);
    struct Case
    {
        const char* file;
        Image* image;
        const char* message;
    };
    const Case cases[] = {
        {"depth.png", &wide, "does not fit the image"},
        {"depth.png", &low, "does not fit the image"},
        {"depth.png", &twoChannels, "does not fit the image"},
        {"depth.png", &twoSlices, "does not fit the image"},
        {"depth.png", &bytes, "does not fit the image"}, // 16-bit samples into bytes
        {"depth.png", &floats, "does not fit the image"},
        {"grey8.png", &low, "does not fit the image"}, // bytes into 16-bit samples
        {"grey8.png", &rgb, "does not fit the image"},
        {"color.png", &bytes, "does not fit the image"},
        {"grey4.png", &low, "Bit depth not supported yet"}, // no frame image takes it
        {"text.png", &bytes, "is not a PNG file"},
        {"cut.png", &wide, "does not fit the image"}, // the header is still whole
        {"missing.png", &bytes, "Could not open PNG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        // The fill pattern makes any write to the target visible in the byte check below.
        std::memset(c.image->dataMutable(), 0xAB, static_cast<std::size_t>(c.image->byteSize()));
        EXPECT_FALSE(loadPNGFrame(folder + "/" + c.file, c.image));
        EXPECT_TRUE(log.contains(c.message));
        // Refused before a single row was read.
        const auto* data = static_cast<const unsigned char*>(c.image->data());
        for (std::int64_t k = 0; k < c.image->byteSize(); ++k)
            ASSERT_EQ(data[k], 0xAB) << k;
    }
    {
        LogCapture log;
        TypedImage<unsigned short> target(TypeCode::UnsignedShort, 16, 8, 1, 1);
        // Here the shape fits, so reading starts and fails midway. The pixels are not checked,
        // since some rows may already have been written.
        EXPECT_FALSE(loadPNGFrame(folder + "/cut.png", &target));
        EXPECT_TRUE(log.contains("Could not read PNG file"));
        EXPECT_FALSE(loadPNGFrame(folder + "/depth.png", nullptr));
    }
}

namespace {

/// A TUM folder of three 640 x 480 frames whose first depth values test the conversion.
class GeneratedTumFolder : public ::testing::Test
{
  protected:
    // Runs anew before each test, so a test may overwrite files in its folder without affecting
    // the others.
    void SetUp() override
    {
        m_folder = QxTest::makeTempDir();
        fs::create_directories(m_folder + "/rgb");
        fs::create_directories(m_folder + "/depth");
        // These values surround the limit of the depth conversion, which doubles up to 32500 and
        // gives 0 above it. Frame 0 becomes 200 and 65000, frame 1 becomes 0 and 0, frame 2
        // becomes 0 and 2.
        const std::vector<std::vector<unsigned short>> heads = {{100, 32500}, {32501, 65535}, {0, 1}};
        for (int f = 0; f < 3; ++f) {
            auto depth = depthImage(Tum::Width, Tum::Height, heads[static_cast<std::size_t>(f)]);
            ASSERT_TRUE(savePNG(m_folder + "/depth/" + std::to_string(f) + ".png", depth.get(), 1));
            auto color = colorImage(Tum::Width, Tum::Height, 10 * (f + 1));
            ASSERT_TRUE(savePNG(m_folder + "/rgb/" + std::to_string(f) + ".png", color.get(), 1));
        }
        // Colour at 0, 40, 80 ms; depth at 19, 20 and 240 ms.
        writeText(m_folder + "/rgb.txt", "# color images\r\n# timestamp filename\r\n"
                                         "100.000000 rgb/0.png\r\n100.040000 rgb/1.png\r\n"
                                         "100.080000 rgb/2.png\r\n");
        // The entry "100 depth/x.png" has no decimal fraction and must be skipped without shifting
        // the frames after it. This list ends its lines with "\n", the colour list with "\r\n", so
        // both forms are read in one folder.
        writeText(m_folder + "/depth.txt", "# depth maps\n100.019000 depth/0.png\n100 depth/x.png\n"
                                           "100.020000 depth/1.png\n\n100.240000 depth/2.png\n");
    }

    std::string m_folder;
};

} // namespace

TEST_F(GeneratedTumFolder, OpensPairsAndConvertsDepth)
{
    LogCapture log;
    SequencePlayer player;
    Recorder recorder;
    player.addListener(&recorder);
    ASSERT_TRUE(player.open(m_folder, true));
    EXPECT_TRUE(log.contains("Could not parse line 100 depth/x.png"));
    EXPECT_EQ(log.count("Distance larger than 15 ms"), 1); // 240 ms against 80 ms
    EXPECT_EQ(player.sensorCount(), 1);
    EXPECT_EQ(player.frameCount(), 3);
    EXPECT_EQ(player.depthWidth(0), 640);
    EXPECT_EQ(player.colorHeight(0), 480);
    Eigen::Matrix3d k;
    ASSERT_TRUE(player.depthIntrinsics(0, k));
    Eigen::Matrix3d expected;
    expected << 535.4, 0.0, 320.1, 0.0, 539.2, 247.6, 0.0, 0.0, 1.0;
    // An exact comparison works because the values are fixed constants, not the result of a
    // calculation.
    EXPECT_EQ(k, expected);
    // The folder has no calibration of its own: colour intrinsics and the depth-to-colour
    // transform are reported as absent, while the sensor pose is given as the identity.
    EXPECT_FALSE(player.colorIntrinsics(0, k));
    Eigen::Matrix4d t;
    EXPECT_FALSE(player.depthToColorTransform(0, t));
    ASSERT_TRUE(player.sensorTransform(0, t));
    EXPECT_EQ(t, Eigen::Matrix4d::Identity());

    // A high rate keeps the test short; playback goes to Paused after the last frame, which is
    // what the wait looks for.
    player.setFramesPerSecond(1000.0);
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(waitUntil([&] { return player.state() == SequencePlayer::Paused; }));
    std::lock_guard<std::mutex> guard(recorder.lock);
    // The first depth values 100, 32501 and 0 turn into 200, 0 and 0.
    EXPECT_EQ(recorder.firstDepth, (std::vector<int>{200, 0, 0}));
    EXPECT_EQ(recorder.firstColor, (std::vector<int>{10, 20, 30})); // paired with colour 0, 1, 2
    EXPECT_EQ(recorder.mapping, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(recorder.pose, (std::vector<bool>{false, false, false}));

    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 640, 480, 1, 1);
    ASSERT_TRUE(player.getFrame(0, 0, &depth, nullptr, nullptr));
    EXPECT_EQ(depth.pixels()[1], 65000); // 32500 is the largest value kept
    // Pixel 2 comes from the ramp, so it shows that ordinary values are doubled too.
    EXPECT_EQ(depth.pixels()[2], 2 * (500 + 2));
    ASSERT_TRUE(player.getFrame(1, 0, &depth, nullptr, nullptr));
    EXPECT_EQ(depth.pixels()[1], 0);
    // Fetching a single frame also moves the position that the player reports.
    EXPECT_EQ(player.lastFrameIndex(0), 1);
    EXPECT_FALSE(player.getFrame(3, 0, &depth, nullptr, nullptr));
    EXPECT_FALSE(player.getFrame(-1, 0, &depth, nullptr, nullptr));
}

TEST_F(GeneratedTumFolder, FramesOfAnotherSizeFailCleanly)
{
    // Overwrites the depth of frame 1 with a quarter-size image and the colour of frame 2 with a
    // grey one, so each of the two frames has one good and one bad file.
    auto small = depthImage(320, 240, {});
    ASSERT_TRUE(savePNG(m_folder + "/depth/1.png", small.get(), 1));
    auto grey = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, 640, 480, 1, 1);
    grey->fill(5);
    ASSERT_TRUE(savePNG(m_folder + "/rgb/2.png", grey.get(), 1));

    LogCapture log;
    SequencePlayer player;
    Recorder recorder;
    player.addListener(&recorder);
    // Opening succeeds despite the bad images; they come to light when their frame is read.
    ASSERT_TRUE(player.open(m_folder, true));
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 640, 480, 1, 1);
    TypedImage<unsigned char> color(TypeCode::UnsignedByte, 640, 480, 1, 3);
    EXPECT_TRUE(player.getFrame(0, 0, &depth, &color, nullptr));
    EXPECT_FALSE(player.getFrame(1, 0, &depth, &color, nullptr));
    EXPECT_FALSE(player.getFrame(2, 0, &depth, &color, nullptr));
    EXPECT_TRUE(log.contains("does not fit the image"));
    // Images of the wrong size are refused before any file is read.
    TypedImage<unsigned short> smallTarget(TypeCode::UnsignedShort, 320, 240, 1, 1);
    // The target has the same size as the damaged file of frame 1, so the file would fit. The
    // refusal comes from the sequence's fixed 640 x 480 size.
    EXPECT_FALSE(player.getFrame(1, 0, &smallTarget, nullptr, nullptr));

    // Playback skips the broken frames and goes on.
    player.setFramesPerSecond(1000.0);
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(waitUntil([&] { return player.state() == SequencePlayer::Paused; }));
    std::lock_guard<std::mutex> guard(recorder.lock);
    // Frame 0 is the one delivered frame. The wait for Paused above shows that the two failures
    // did not stall the playback.
    EXPECT_EQ(recorder.firstDepth, std::vector<int>{200});
}

TEST_F(GeneratedTumFolder, FramesCostNoMoreThanTheirPixelsAndNeverBlock)
{
    // Frame 1's depth or colour PNG carries text chunks that inflate to megabytes each, or a
    // gigabyte of zeros after its rows: it plays, neither inflated. Or its depth file became a FIFO
    // once the folder was open: refused, never waited on.
    const std::size_t textInflated = 7900000;
    const std::vector<std::uint8_t> text = QxTest::zTxtChunk(textInflated);
    // One gigabyte, far beyond the roughly 1.5 MB of pixels in a depth and colour pair.
    const std::uint64_t pastRows = std::uint64_t(1) << 30;
    enum class Change { Text, PastRows, Fifo };
    struct Case
    {
        const char* name;
        const char* file;
        Change change;
    };
    const Case cases[] = {
        {"depth frame with text chunks", "depth/1.png", Change::Text},
        {"colour frame with text chunks", "rgb/1.png", Change::Text},
        {"depth frame with data past its rows", "depth/1.png", Change::PastRows},
        {"colour frame with data past its rows", "rgb/1.png", Change::PastRows},
        {"depth frame a FIFO", "depth/1.png", Change::Fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = QxTest::makeTempDir();
        // Each case works on its own copy, so the change made for one does not carry over to the
        // next.
        fs::copy(m_folder, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const std::string file = folder + "/" + c.file;
        if (c.change != Change::Fifo) {
            const std::string clean = QxTest::readFile(file);
            const std::vector<std::uint8_t> cleanBytes(clean.begin(), clean.end());
            const std::vector<std::uint8_t> bytes = c.change == Change::Text
                                                        ? QxTest::withChunks(cleanBytes, text, 3)
                                                        : QxTest::withDataPastRows(cleanBytes, pastRows);
            ASSERT_FALSE(bytes.empty());
            ASSERT_TRUE(QxTest::writeFile(file, std::string(bytes.begin(), bytes.end())));
        }
        LogCapture log;
        // Lives longer than the player: a reader that blocks on the FIFO is released at last.
        std::optional<QxTest::FifoInPlace> fifo;
        SequencePlayer player;
        ASSERT_TRUE(player.open(folder, true));
        // The swap happens after the opening, so it is the frame read that meets the FIFO.
        if (c.change == Change::Fifo) {
            fifo.emplace(file);
            ASSERT_TRUE(fifo->made());
        }
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, Tum::Width, Tum::Height, 1, 1);
        TypedImage<unsigned char> color(TypeCode::UnsignedByte, Tum::Width, Tum::Height, 1, 3);
        // Opening logs the malformed line and the distant pair of the generated lists. Clearing
        // them lets the check for an empty log speak for the frame read alone.
        log.clear();
        // Both probes are reset after the target images are made, so they measure just the read
        // that follows.
        QxTest::AllocationProbe::resetLargest();
        QxTest::InflateProbe::reset();
        const bool read = player.getFrame(1, 0, &depth, &color, nullptr);
        EXPECT_LT(QxTest::AllocationProbe::largest(), textInflated) << "a text chunk was inflated";
        // Two frames of 640 x 480 pixels, each inflated once by the reader and once by libpng.
        EXPECT_LT(QxTest::InflateProbe::inflated(), std::uint64_t(8) << 20)
            << "data past the rows was inflated";
        if (c.change != Change::Fifo) {
            EXPECT_TRUE(read) << log.all();
            EXPECT_EQ(depth.pixels()[2], 2 * (500 + 2));
            EXPECT_EQ(color.pixels()[0], 20);
            EXPECT_TRUE(log.empty()) << log.all();
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(log.count(file + " is not a regular file"), 1) << log.all();
        }
        // Closing first means that the question about a blocked reader covers everything the
        // player did with the file.
        player.close();
        EXPECT_FALSE(fifo && fifo->readerBlocked()) << "a read waited for a writer on the FIFO " << file;
    }
}

TEST_F(GeneratedTumFolder, EmptyOrMissingListsFailTheOpen)
{
    // Lists that are not regular files are refused before they are read: a FIFO held the opening
    // until a writer came, a link to /dev/zero was read until the memory ran out.
    enum class Replace { Content, Remove, Fifo, EndlessDevice, TooLarge };
    // The content is set for Replace::Content alone and is null otherwise. The message is a
    // std::string because one of them is built from the size limit at run time.
    struct Case
    {
        const char* name;
        const char* list;
        Replace replace;
        const char* content;
        std::string message;
    };
    const std::string tooLarge = " is larger than " + std::to_string(Tum::MaxListBytes) + " bytes: not read";
    const Case cases[] = {
        {"empty depth list", "depth.txt", Replace::Content, "", "names no image"},
        {"comments only", "rgb.txt", Replace::Content, "# color images\r\n", "names no image"},
        {"missing colour list", "rgb.txt", Replace::Remove, nullptr, "Could not open the list"},
        {"missing depth list", "depth.txt", Replace::Remove, nullptr, "Could not open the list"},
        {"depth list a FIFO", "depth.txt", Replace::Fifo, nullptr,
         "depth.txt is not a regular file: not read"},
        {"colour list a link to /dev/zero", "rgb.txt", Replace::EndlessDevice, nullptr,
         "rgb.txt is not a regular file: not read"},
        {"depth list too large", "depth.txt", Replace::TooLarge, nullptr, "depth.txt" + tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = QxTest::makeTempDir();
        fs::copy(m_folder, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const std::string list = folder + "/" + c.list;
        // Declared before the player so that it is destroyed after it and can still release a
        // waiting reader.
        std::optional<QxTest::NotRegularInPlace> inPlace;
        switch (c.replace) {
        case Replace::Content:
            writeText(list, c.content);
            break;
        case Replace::Remove:
            fs::remove(list);
            break;
        case Replace::Fifo:
        case Replace::EndlessDevice:
            inPlace.emplace(list, c.replace == Replace::Fifo ? QxTest::NotRegularInPlace::Fifo
                                                             : QxTest::NotRegularInPlace::EndlessDevice);
            ASSERT_TRUE(inPlace->made());
            break;
        case Replace::TooLarge:
            // One byte over the limit is the smallest size to be refused. Growing the file keeps
            // its valid lines at the front, so the size is the sole reason for the failure.
            fs::resize_file(list, Tum::MaxListBytes + 1);
            break;
        }
        LogCapture log;
        SequencePlayer player;
        QxTest::AllocationProbe::resetLargest();
        // A reader that does not stop meets a failing allocation rather than the machine's end.
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(256) << 20);
        EXPECT_FALSE(player.open(folder, true));
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        // Less than 1 MiB in one piece shows that a refused list was not loaded into memory first.
        EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(1) << 20);
        // A failed opening must leave the player closed and without frames, not half open with the
        // one list that could be read.
        EXPECT_EQ(player.state(), SequencePlayer::Closed);
        EXPECT_EQ(player.frameCount(), 0);
        EXPECT_TRUE(log.contains(c.message)) << log.all();
        EXPECT_FALSE(inPlace && inPlace->readerBlocked()) << "the opening waited for a writer on the FIFO";
    }
    // Without folder layout the same folder is not a sequence.
    SequencePlayer player;
    // The second argument allows a folder as input; with false even this complete folder is
    // refused.
    EXPECT_FALSE(player.open(m_folder, false));
}

TEST(RealTumFolder, RedKitchenOpensWithFiftyFrames)
{
    QX_REQUIRE_SHARED_DATA("rgbd/redkitchen50_tum");
    const std::string folder = QxTest::sharedDataPath("rgbd/redkitchen50_tum");
    LogCapture log;
    SequencePlayer player;
    ASSERT_TRUE(player.open(folder, true));
    EXPECT_FALSE(log.contains("Distance larger than 15 ms"));
    EXPECT_EQ(player.frameCount(), 50);
    EXPECT_EQ(player.sensorCount(), 1);
    Eigen::Matrix3d k;
    ASSERT_TRUE(player.depthIntrinsics(0, k));
    EXPECT_EQ(k(0, 0), 535.4); // the fixed TUM values, not the 585 these frames were taken with
    EXPECT_EQ(k(1, 1), 539.2);
    EXPECT_EQ(k(0, 2), 320.1);
    EXPECT_EQ(k(1, 2), 247.6);

    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 640, 480, 1, 1);
    TypedImage<unsigned char> color(TypeCode::UnsignedByte, 640, 480, 1, 3);
    // The first and the last frame, so an error in the index that builds up along the lists would
    // show.
    for (int f : {0, 49}) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(player.getFrame(f, 0, &depth, &color, nullptr));
        std::vector<std::string> depthNames;
        std::vector<std::string> colorNames;
        for (const auto& entry : fs::directory_iterator(folder + "/depth"))
            depthNames.push_back(entry.path().string());
        for (const auto& entry : fs::directory_iterator(folder + "/rgb"))
            colorNames.push_back(entry.path().string());
        // A directory is listed in no particular order. Sorting by name puts the timestamps in
        // sequence, so position f is the file of frame f as long as the lists follow the same
        // order.
        std::sort(depthNames.begin(), depthNames.end());
        std::sort(colorNames.begin(), colorNames.end());
        MemImage* raw = nullptr;
        ASSERT_TRUE(loadPNG(depthNames[static_cast<std::size_t>(f)], &raw));
        // loadPNG hands over an image that the caller must delete, so it goes straight into a
        // unique_ptr. That also frees raw to be used again for the colour image.
        std::unique_ptr<MemImage> rawDepth(raw);
        const auto* values = static_cast<const unsigned short*>(rawDepth->data());
        int measured = 0;
        for (int i = 0; i < 640 * 480; ++i) {
            // Recomputes the conversion from the file for each pixel: 32500 gives 65000, and 32501
            // or more gives 0.
            const unsigned short expected =
                values[i] <= 32500 ? static_cast<unsigned short>(2 * values[i]) : 0;
            ASSERT_EQ(depth.pixels()[i], expected) << i;
            measured += expected > 0;
        }
        // More than half of the pixels must hold a depth; otherwise two images full of zeros would
        // pass the comparison.
        EXPECT_GT(measured, 640 * 480 / 2);
        ASSERT_TRUE(loadPNG(colorNames[static_cast<std::size_t>(f)], &raw));
        std::unique_ptr<MemImage> rawColor(raw);
        // Colour is passed through unchanged, so all 921600 bytes must match the file. This also
        // confirms that depth frame f was paired with colour file f.
        EXPECT_EQ(0,
                  std::memcmp(rawColor->data(), color.pixels(), static_cast<std::size_t>(color.byteSize())));
    }
}
