/*
 * Drives a recorder with made-up depth and colour frames, then reads the written files back and
 * compares them with the same generators that made the input. Each recording follows one path:
 * open with the parameters, add frames to a bounded queue, let a writer empty it, stop, close. The
 * checks cover both output forms, the numbering per sensor, the refusal of frames, failures at
 * open and while writing, and two threads adding at once. Image contents are derived from a small
 * seed, so a frame that is lost, swapped or stored under the wrong sensor shows up as a mismatch.
 */
#include "sensors/multiimagerecorder.h"

#include "core/datafile.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "sensors/imagefoldersensor.h"
#include "sensors/sequencestream.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

// Depth images are 64 x 48, which gives 3072 pixels. Sensor 1 doubles both sides for colour, so
// its colour image is 128 x 96.
constexpr int W = 64;
constexpr int H = 48;

// Makes a one-channel image whose contents follow from the seed alone, so a test can rebuild the
// expected frame later instead of keeping it. The caller owns the result.
std::unique_ptr<TypedImage<unsigned short>> makeDepth(unsigned short seed, int width = W, int height = H)
{
    auto image = std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, width, height, 1, 1);
    // Pixel i holds seed + 7 * i, so neighbours differ and a shifted or transposed image cannot
    // match. With seed 100 the first pixels are 100, 107, 114.
    for (int i = 0; i < width * height; ++i)
        image->pixels()[i] = static_cast<unsigned short>(seed + 7 * i);
    image->pixels()[0] = seed;
    return image;
}

/// Smooth colours so that JPEG keeps them close.
std::unique_ptr<TypedImage<unsigned char>> makeColor(int seed, int width = W, int height = H)
{
    auto image = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, width, height, 1, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixels are interleaved with three bytes each and no row padding: pixel (2, 1) of a
            // 64 wide image starts at byte 3 * (64 + 2) = 198.
            unsigned char* p = image->pixels() + 3 * (y * width + x);
            // The first channel is the same over the whole image and carries the seed. The other
            // two depend only on the position, so this channel alone tells frames of one size
            // apart.
            p[0] = static_cast<unsigned char>(seed);
            p[1] = static_cast<unsigned char>(60 + 4 * x);
            p[2] = static_cast<unsigned char>(80 + 5 * y);
        }
    return image;
}

// Builds a camera matrix with the same focal length in both directions and a fixed centre. The
// values used here, such as 20.25, 21.5, 7.5 and 5.5, are exact in binary, so the tests can
// compare matrices with == and predict the printed text.
Eigen::Matrix3d intrinsics(double f)
{
    Eigen::Matrix3d k;
    k << f, 0.0, 7.5, 0.0, f, 5.5, 0.0, 0.0, 1.0;
    return k;
}

/// Two sensors: sensor 0 fully calibrated; sensor 1 without depth intrinsics or transformation
/// and with a colour image twice the depth size.
void setUpTwoSensors(ReconstructionParameters& p)
{
    // The sensor count is set first, since the calls below address sensors 0 and 1 by index.
    p.setNumberOfSensors(2);
    for (int i = 0; i < 2; ++i) {
        p.setDepthWidth(i, W);
        p.setDepthHeight(i, H);
        // The factor i + 1 gives sensor 0 a 64 x 48 colour image and sensor 1 a 128 x 96 one. A
        // test that adds a frame for sensor 1 has to build its colour image to match, unless it
        // changes these parameters.
        p.setColorWidth(i, W * (i + 1));
        p.setColorHeight(i, H * (i + 1));
    }
    p.setDepthIntrinsics(0, intrinsics(20.25));
    // The colour focal length differs from the depth one, so a file that mixes up the two matrices
    // fails the comparison.
    p.setColorIntrinsics(0, intrinsics(21.5));
    Eigen::Matrix4d d2c = Eigen::Matrix4d::Identity();
    d2c(0, 3) = 25.0;
    p.setDepthToColorTransformation(0, d2c);
    // Zero matrices stand for missing calibration. The tests expect them to reach the written
    // description as zeros and not to be replaced by identity.
    p.setDepthIntrinsics(1, Eigen::Matrix3d::Zero());
    p.setSensorTransformation(1, Eigen::Matrix4d::Zero());
}

// Holds the whole contents of one sequence file. The four vectors run in parallel: entry k of each
// belongs to frame k, in file order.
struct SequenceFile
{
    int depthWidth = 0, depthHeight = 0, colorWidth = 0, colorHeight = 0, frames = 0;
    Eigen::Matrix3d depthK, colorK;
    Eigen::Matrix4d depthToColor;
    std::vector<std::vector<unsigned short>> depth;
    std::vector<std::vector<unsigned char>> color;
    std::vector<std::uint64_t> depthTimes, colorTimes;
};

/// Reads every frame of a version-5 sequence file.
::testing::AssertionResult readSequence(const std::string& path, SequenceFile& out)
{
    // Fills the output step by step, so after a failure it may hold the header and some of the
    // frames. The result type carries the reason, which an ASSERT_TRUE around the call then
    // prints.
    DataFile file(path);
    if (!file.open(DataFile::Read))
        return ::testing::AssertionFailure() << "cannot open " << path;
    std::vector<std::int32_t> types;
    std::vector<std::int64_t> sizes;
    // The count is tested first, so types[0] is read only when the table has exactly one entry.
    if (file.blockTable(types, sizes) != 1 || types[0] != 11004)
        return ::testing::AssertionFailure() << "expected one version-5 block in " << path;
    // The block must be loaded into the plugin before the header can be read, and the header
    // supplies the image sizes and the frame count that the loop below depends on.
    TrellovanFilePlugin plugin(5);
    if (!file.readBlock(0, &plugin) ||
        !plugin.beginRead(out.depthWidth, out.depthHeight, out.colorWidth, out.colorHeight, out.depthK,
                          out.colorK, out.depthToColor, out.frames))
        return ::testing::AssertionFailure() << "cannot read the header of " << path;
    for (int k = 0; k < out.frames; ++k) {
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, out.depthWidth, out.depthHeight, 1, 1);
        TypedImage<unsigned char> color(TypeCode::UnsignedByte, out.colorWidth, out.colorHeight, 1, 3);
        std::uint64_t dt = 0, ct = 0;
        if (!plugin.readFrame(k, &depth, &color, &dt, &ct))
            return ::testing::AssertionFailure() << "cannot read frame " << k << " of " << path;
        // The two images live for one pass only, so their pixels are copied into the result before
        // the next frame is read.
        out.depth.emplace_back(depth.pixels(), depth.pixels() + depth.elementCount());
        out.color.emplace_back(color.pixels(), color.pixels() + color.elementCount());
        out.depthTimes.push_back(dt);
        out.colorTimes.push_back(ct);
    }
    return ::testing::AssertionSuccess();
}

// Binary mode keeps line ends as they are on disk, which matters because the tests compare whole
// files. A file that cannot be opened gives an empty string, so the comparison fails instead of
// the read.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(MultiImageRecorder, TwoSensorsWriteSequenceFilesAndDescription)
{
    const std::string folder = QxTest::makeTempDir();
    ReconstructionParameters params;
    setUpTwoSensors(params);

    // A queue of 50 is far more than the five frames added, so no refusal can come from a full
    // queue, however slow the writer is.
    MultiImageRecorder recorder(folder, 50);
    EXPECT_FALSE(recorder.imageFolderForm());
    ASSERT_TRUE(recorder.open(&params));
    EXPECT_EQ(recorder.sensorCount(), 2);
    recorder.startWriter();

    // This is 4294979641, which does not fit in 32 bits. A timestamp cut to 32 bits anywhere on
    // its way through the file would come back as 12345 plus the seed.
    const std::uint64_t big = (1ull << 32) + 12345;
    // Sensor 0 adds three frames, sensor 1 two, interleaved: numbers count per sensor.
    struct Add
    {
        int sensor;
        unsigned short seed;
        int expected;
    };
    // The third column is the number addFrame must return. Sensor 1 starts again at 0 although
    // sensor 0 already has a frame, and its second frame is number 1 although four frames came
    // before it.
    const Add adds[] = {{0, 100, 0}, {1, 200, 0}, {0, 101, 1}, {0, 102, 2}, {1, 201, 1}};
    for (const Add& a : adds) {
        // The images are destroyed at the end of each pass, possibly before the writer has reached
        // the frame. The comparison of contents further down therefore needs a recorder that does
        // not rely on them once addFrame has returned.
        auto depth = makeDepth(a.seed);
        auto color = makeColor(a.seed % 256, W * (a.sensor + 1), H * (a.sensor + 1));
        EXPECT_EQ(recorder.addFrame(a.sensor, depth.get(), color.get(), big + a.seed, a.seed), a.expected);
    }
    // This count runs over both sensors, unlike the numbers returned by addFrame: three frames
    // plus two.
    EXPECT_EQ(recorder.framesAccepted(), 5);
    // The files are read only after stop and close, when the queued frames have been written and
    // the files finished.
    recorder.stop();
    EXPECT_TRUE(recorder.close());
    EXPECT_FALSE(recorder.hasFailed());

    EXPECT_TRUE(fs::exists(fs::path(folder) / "0.tvs"));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "1.tvs"));
    std::unique_ptr<Properties> description(Properties::loadFromFile(folder + "/sequence.tvms"));
    ASSERT_TRUE(description);
    // Starting from -1 makes sure that the 1 checked below was really read.
    int format = -1;
    EXPECT_TRUE(description->param("format", format));
    EXPECT_EQ(format, 1);
    const Properties::List* sensors = description->subPropertiesList("Sensor");
    ASSERT_TRUE(sensors);
    ASSERT_EQ(sensors->size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Properties* s = (*sensors)[static_cast<size_t>(i)];
        int index = -1;
        // Both matrices start filled with 3.0, a value neither sensor uses, so an entry that the
        // lookup leaves untouched cannot pass for a stored identity or zero matrix.
        Eigen::Matrix4d t = Eigen::Matrix4d::Constant(3.0);
        Eigen::Matrix3d k = Eigen::Matrix3d::Constant(3.0);
        EXPECT_TRUE(s->param("index", index));
        EXPECT_EQ(index, i);
        ASSERT_TRUE(s->param("T", t));
        ASSERT_TRUE(s->param("K", k));
        // Sensor 0 never had its transformation set, and identity is expected for it. Both
        // branches are converted to Matrix4d because Identity() and Zero() yield different
        // expression types, which the conditional operator cannot combine.
        EXPECT_EQ(t, i == 0 ? Eigen::Matrix4d(Eigen::Matrix4d::Identity())
                            : Eigen::Matrix4d(Eigen::Matrix4d::Zero()))
            << i;
        EXPECT_EQ(k, i == 0 ? intrinsics(20.25) : Eigen::Matrix3d::Zero()) << i;
        // Nothing beyond the three keys.
        EXPECT_EQ(s->paramNames().size(), 3u);
    }

    // The seeds are listed per sensor in the order of adding, so the check also proves that the
    // interleaved calls were sorted into the right files.
    const std::vector<std::vector<unsigned short>> seeds = {{100, 101, 102}, {200, 201}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        SequenceFile seq;
        ASSERT_TRUE(readSequence(folder + "/" + std::to_string(i) + ".tvs", seq));
        EXPECT_EQ(seq.depthWidth, W);
        EXPECT_EQ(seq.depthHeight, H);
        EXPECT_EQ(seq.colorWidth, W * (i + 1));
        EXPECT_EQ(seq.colorHeight, H * (i + 1));
        ASSERT_EQ(seq.frames, static_cast<int>(seeds[static_cast<size_t>(i)].size()));
        for (int f = 0; f < seq.frames; ++f) {
            const unsigned short seed = seeds[static_cast<size_t>(i)][static_cast<size_t>(f)];
            auto depth = makeDepth(seed);
            auto color = makeColor(seed % 256, W * (i + 1), H * (i + 1));
            // Depth must survive bit for bit, while colour is only compared within a tolerance
            // further down.
            EXPECT_EQ(seq.depth[static_cast<size_t>(f)],
                      std::vector<unsigned short>(depth->pixels(), depth->pixels() + W * H));
            // Depth and colour times were given different values, so a swap of the two is noticed.
            EXPECT_EQ(seq.depthTimes[static_cast<size_t>(f)], big + seed);
            EXPECT_EQ(seq.colorTimes[static_cast<size_t>(f)], seed);
            int worst = 0;
            // Finds the largest difference of any byte in the frame. The subtraction is done in
            // int, so a stored 10 against an expected 14 gives -4 and abs makes it 4, with no
            // wrap-around.
            for (size_t b = 0; b < seq.color[static_cast<size_t>(f)].size(); ++b)
                worst = std::max(worst, std::abs(seq.color[static_cast<size_t>(f)][b] - color->pixels()[b]));
            EXPECT_LE(worst, 20); // JPEG at quality 90
        }
    }
    // Sensor 0 is the one with full calibration, so its file is read again to check that both
    // camera matrices and the shift of 25 from depth to colour are in the header.
    SequenceFile first;
    ASSERT_TRUE(readSequence(folder + "/0.tvs", first));
    EXPECT_EQ(first.depthK, intrinsics(20.25));
    EXPECT_EQ(first.colorK, intrinsics(21.5));
    EXPECT_EQ(first.depthToColor(0, 3), 25.0);
}

TEST(MultiImageRecorder, ImageFolderFormNamesAndPlaysBack)
{
    // None of these nested folders exist yet. In the image-folder form open has to create them,
    // whereas the sequence form fails on a missing folder, as a later test checks.
    const std::string folder = QxTest::makeTempDir() + "/not/yet/there";
    ReconstructionParameters params;
    setUpTwoSensors(params);
    Eigen::Matrix4d t1 = Eigen::Matrix4d::Identity();
    t1(0, 3) = -150.5;
    // Has more digits than the text file keeps: it is expected there as 0.123457, rounded to six
    // significant digits.
    t1(1, 1) = 0.123456789;
    params.setSensorTransformation(1, t1);

    {
        MultiImageRecorder recorder(folder, 100);
        recorder.setImageFolderForm(true);
        ASSERT_TRUE(recorder.open(&params));
        recorder.setImageFolderForm(false); // too late: stays in the image-folder form
        EXPECT_TRUE(recorder.imageFolderForm());
        recorder.startWriter();
        // Eight frames go to sensor 1 before sensor 0 gets its first, which must still be number
        // 0.
        for (int f = 0; f < 8; ++f) {
            auto depth = makeDepth(static_cast<unsigned short>(1000 + f));
            auto color = makeColor(f, W * 2, H * 2);
            // Sensor 1: colour timestamps only on even frames, depth timestamps on every frame.
            EXPECT_EQ(recorder.addFrame(1, depth.get(), color.get(), 5000000000ull + f, f % 2 ? 0 : 700 + f),
                      f);
        }
        auto depth = makeDepth(1);
        auto color = makeColor(1);
        // Two zero timestamps mean that neither timestamp file is written for this frame, as the
        // list of absent files below checks.
        EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 0, 0), 0);
        recorder.stop();
        EXPECT_TRUE(recorder.close());
        EXPECT_FALSE(recorder.hasFailed());
    }

    // File names carry the frame number padded to four digits. Frame 7 is the last of sensor 1,
    // and being odd it has a depth timestamp but no colour one, so the last colour timestamp
    // belongs to frame 6.
    const fs::path root(folder);
    for (const char* name :
         {"1/color/color_0007.png", "1/depth/depth_0007.png", "1/depth/timestamp_0007.txt",
          "1/color/timestamp_0006.txt", "0/color/color_0000.png", "0/depth/depth_0000.png", "0/sensorK.txt",
          "0/sensorT.txt", "1/sensorK.txt", "1/sensorT.txt", "sequence.tvms"})
        EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
    for (const char* name : {"1/color/timestamp_0007.txt", "0/color/timestamp_0000.txt",
                             "0/depth/timestamp_0000.txt", "1/color/color_0008.png", "0.tvs", "1.tvs"})
        EXPECT_FALSE(fs::exists(root / name)) << name;
    // 5000000007 exceeds the 32-bit range, so this also shows that the time is written in full.
    EXPECT_EQ(readText(root / "1/depth/timestamp_0007.txt"), "5000000007\n");
    // The file holds the depth matrix, 20.25, and not the colour one, 21.5. Every entry is padded
    // to the widest one, here the five characters of 20.25, and there is no line end after the
    // last row.
    EXPECT_EQ(readText(root / "0/sensorK.txt"), "20.25     0   7.5\n    0 20.25   5.5\n    0     0     1");
    // The widest entry is 0.123457 with eight characters, so each column is eight wide.
    EXPECT_EQ(readText(root / "1/sensorT.txt"),
              "       1        0        0   -150.5\n       0 0.123457        0        0\n"
              "       0        0        1        0\n       0        0        0        1");
    EXPECT_EQ(readText(root / "1/sensorK.txt"), "0 0 0\n0 0 0\n0 0 0");

    std::unique_ptr<Properties> description(Properties::loadFromFile(folder + "/sequence.tvms"));
    ASSERT_TRUE(description);
    int format = -1;
    EXPECT_TRUE(description->param("format", format));
    // Format 0 marks the image-folder form. The sequence files in the test above are described
    // with format 1.
    EXPECT_EQ(format, 0);
    ASSERT_TRUE(description->subPropertiesList("Sensor"));
    EXPECT_EQ(description->subPropertiesList("Sensor")->size(), 2u);

    // The image-folder sensor plays what was written: every frame, no poses; colour
    // timestamps are dropped because not every frame has one.
    FileSensor sensor(folder + "/1", intrinsics(20.25), intrinsics(20.25), Eigen::Matrix4d::Identity(), 100);
    ASSERT_TRUE(sensor.open());
    EXPECT_EQ(sensor.frameCount(), 8);
    EXPECT_EQ(sensor.getDepthWidth(), W);
    EXPECT_EQ(sensor.getColorWidth(), W * 2);
    std::vector<unsigned short> depth(W * H);
    // Colour has twice the width and twice the height of depth and three bytes per pixel, which
    // makes 2 * 2 * 3 = 12 bytes for each depth pixel.
    std::vector<unsigned char> color(W * H * 12);
    for (int f = 0; f < 8; ++f) {
        // The colour time starts at 1 so that the zero expected below must have been written by
        // grab.
        std::uint64_t dt = 0, ct = 1;
        Eigen::Matrix4d pose;
        ASSERT_TRUE(sensor.grab(depth.data(), color.data(), nullptr, &dt, &ct, &pose)) << f;
        auto expectedDepth = makeDepth(static_cast<unsigned short>(1000 + f));
        auto expectedColor = makeColor(f, W * 2, H * 2);
        EXPECT_EQ(depth,
                  std::vector<unsigned short>(expectedDepth->pixels(), expectedDepth->pixels() + W * H));
        // Unlike in the sequence form, colour is compared exactly here, because PNG loses nothing.
        EXPECT_EQ(color,
                  std::vector<unsigned char>(expectedColor->pixels(), expectedColor->pixels() + W * H * 12));
        EXPECT_EQ(dt, 5000000000ull + f);
        EXPECT_EQ(ct, 0u);
        EXPECT_TRUE(pose.isZero(0.0));
    }
    // After the eighth frame the sensor reports the end and does not start again from the first.
    EXPECT_FALSE(sensor.grab(depth.data(), color.data()));
}

TEST(MultiImageRecorder, QueueCapacityAndStopWriteEveryAcceptedFrame)
{
    struct Case
    {
        const char* name;
        bool imageFolder;
        bool startWriter; // in-memory recording starts the writer only at the end
    };
    const Case cases[] = {{"sequence files, started", false, true},
                          {"sequence files, never started", false, false},
                          {"image folders, started", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = QxTest::makeTempDir();
        ReconstructionParameters params;
        setUpTwoSensors(params);
        MultiImageRecorder recorder(folder, 4);
        recorder.setImageFolderForm(c.imageFolder);
        ASSERT_TRUE(recorder.open(&params));
        auto depth = makeDepth(5);
        auto color = makeColor(5);
        // The queue of four is filled before any writer runs. With a writer already emptying it,
        // the fifth frame might find room and the refusal below would depend on timing.
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 1, 1), f);
        // A full queue refuses the frame at once with -1, and the count of accepted frames stays
        // at four.
        EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 1, 1), -1);
        EXPECT_EQ(recorder.framesAccepted(), 4);
        if (c.startWriter)
            recorder.startWriter();
        // In the case without startWriter nothing has been written so far, so stop itself has to
        // see to it that the four queued frames reach the file.
        recorder.stop();
        // Once stop has begun nothing more is accepted.
        EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 1, 1), -1);
        EXPECT_TRUE(recorder.close());
        EXPECT_FALSE(recorder.hasFailed());
        if (c.imageFolder) {
            // Numbers 0 to 3 exist and 4 does not, so neither the frame refused by the full queue
            // nor the one added after stop was written.
            EXPECT_TRUE(fs::exists(fs::path(folder) / "0/depth/depth_0003.png"));
            EXPECT_FALSE(fs::exists(fs::path(folder) / "0/depth/depth_0004.png"));
        } else {
            SequenceFile seq;
            ASSERT_TRUE(readSequence(folder + "/0.tvs", seq));
            EXPECT_EQ(seq.frames, 4);
        }
    }
}

TEST(MultiImageRecorder, FramesOutsideASuccessfulOpenAreRefused)
{
    ReconstructionParameters params;
    setUpTwoSensors(params);
    auto depth = makeDepth(1);
    auto color = makeColor(1);

    MultiImageRecorder notOpened(QxTest::makeTempDir(), 10);
    EXPECT_EQ(notOpened.addFrame(0, depth.get(), color.get(), 0, 0), -1);

    MultiImageRecorder recorder(QxTest::makeTempDir(), 10);
    // A null parameter set is refused without spoiling the recorder: the open that follows
    // succeeds.
    EXPECT_FALSE(recorder.open(nullptr));
    ASSERT_TRUE(recorder.open(&params));
    EXPECT_FALSE(recorder.open(&params)); // a second open leaves the first recording alone
    struct Case
    {
        int sensor;
        bool withDepth;
        bool withColor;
    };
    // With two sensors the valid indices are 0 and 1, so -1 and 2 lie just outside on either side.
    // The last two cases lack the depth or the colour image.
    const Case refused[] = {{-1, true, true}, {2, true, true}, {0, false, true}, {1, true, false}};
    for (const Case& c : refused)
        EXPECT_EQ(recorder.addFrame(c.sensor, c.withDepth ? depth.get() : nullptr,
                                    c.withColor ? color.get() : nullptr, 0, 0),
                  -1)
            << c.sensor;
    // A refused frame uses up no number: sensor 1 was refused above for its missing colour and
    // still starts at 0 here.
    EXPECT_EQ(recorder.addFrame(1, depth.get(), makeColor(1, W * 2, H * 2).get(), 0, 0), 0);
    EXPECT_EQ(recorder.framesAccepted(), 1);
    // Refusing bad arguments is not a failure of the recording, so the flag stays clear.
    EXPECT_FALSE(recorder.hasFailed());
}

TEST(MultiImageRecorder, FailedOpenRefusesFramesAndSaysSo)
{
    ReconstructionParameters params;
    setUpTwoSensors(params);
    auto depth = makeDepth(1);
    auto color = makeColor(1);

    struct Case
    {
        const char* name;
        bool imageFolder;
        // A function and not a finished path, so that each folder is prepared only when its case
        // runs.
        std::function<std::string()> makeFolder;
    };
    const Case cases[] = {
        {"sequence files in a missing folder", false, [] { return QxTest::makeTempDir() + "/missing"; }},
        {"description cannot be saved", false,
         [] {
             const std::string f = QxTest::makeTempDir();
             // A folder already occupies the name of the description, so no file can be created
             // there even though the recording folder itself is fine.
             fs::create_directories(fs::path(f) / "sequence.tvms");
             return f;
         }},
        {"sensor folder blocked by a file", true,
         [] {
             const std::string f = QxTest::makeTempDir();
             // The unnamed stream is closed at the end of this statement, so the file is in place
             // before open runs. It blocks sensor 1 and not sensor 0, so open must also fail when
             // only a later sensor cannot be set up.
             std::ofstream(fs::path(f) / "1") << "x";
             return f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultiImageRecorder recorder(c.makeFolder(), 10);
        recorder.setImageFolderForm(c.imageFolder);
        EXPECT_FALSE(recorder.open(&params));
        EXPECT_TRUE(recorder.hasFailed());
        // A failed open leaves no sensors behind, which is why even index 0 is refused below.
        EXPECT_EQ(recorder.sensorCount(), 0);
        recorder.startWriter(); // the recording control starts it whatever the result
        EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 0, 0), -1);
        recorder.stop();
        recorder.close();
    }
}

TEST(MultiImageRecorder, WriteFailureIsVisibleAndStopsTheRecording)
{
    struct Case
    {
        const char* name;
        bool imageFolder;
    };
    for (const Case& c :
         {Case{"sequence file, frame of another size", false}, Case{"image folder blocked", true}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = QxTest::makeTempDir();
        ReconstructionParameters params;
        setUpTwoSensors(params);
        MultiImageRecorder recorder(folder, 10);
        recorder.setImageFolderForm(c.imageFolder);
        ASSERT_TRUE(recorder.open(&params));
        auto depth = makeDepth(1);
        auto color = makeColor(1);
        EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 0, 0), 0);
        // Both obstacles are put in place before the writer starts, so it is certain to run into
        // them. The first frame alone is valid in either case.
        if (c.imageFolder) {
            // A file where the colour folder of sensor 0 should be.
            std::ofstream(fs::path(folder) / "0" / "color") << "x";
        } else {
            auto wrong = makeDepth(1, W + 1, H);
            // The frame is one pixel too wide, yet addFrame accepts it as number 1. The mismatch
            // only comes out when the writer handles the frame, so a valid return value does not
            // promise that the frame gets written.
            EXPECT_EQ(recorder.addFrame(0, wrong.get(), color.get(), 0, 0), 1);
        }
        recorder.startWriter();
        // The failure happens on the writer's side, so it is polled for: at most 500 waits of 5
        // ms, about 2.5 seconds, ending as soon as the flag is set.
        for (int i = 0; i < 500 && !recorder.hasFailed(); ++i)
            QThread::msleep(5);
        EXPECT_TRUE(recorder.hasFailed());
        EXPECT_EQ(recorder.addFrame(0, depth.get(), color.get(), 0, 0), -1);
        recorder.stop();
        recorder.close();
        // Neither stop nor close clears the flag, so a caller may still ask for it after the
        // recording has ended.
        EXPECT_TRUE(recorder.hasFailed());
    }
}

TEST(MultiImageRecorder, ProducerThreadsHandOverWhileTheWriterRuns)
{
    const std::string folder = QxTest::makeTempDir();
    ReconstructionParameters params;
    setUpTwoSensors(params);
    // Sensor 1 gets the small colour size here, so both producers can use makeColor with its
    // default size.
    params.setColorWidth(1, W);
    params.setColorHeight(1, H);
    constexpr int framesPerProducer = 40;

    // Attempt numbers of the frames taken, per sensor.
    std::vector<int> accepted[2];
    // The numbers returned by addFrame, in step with the accepted attempts. If attempt 2 is
    // refused, the attempts read 0, 1, 3 while the numbers must read 0, 1, 2.
    std::vector<int> numbers[2];
    // Each producer touches only the entries of its own sensor and the main thread reads them
    // after joining both, so these arrays need no lock.
    int refused[2] = {0, 0};
    bool gaveUp[2] = {false, false};
    {
        // The queue of 8 is small against the 80 frames of both producers, so refusals are likely
        // and the retry below gets used.
        MultiImageRecorder recorder(folder, 8);
        ASSERT_TRUE(recorder.open(&params));
        recorder.startWriter();
        auto produce = [&](int sensor) {
            int attempt = 0;
            // Like a camera, a producer goes on with its next frame when one is refused.
            auto offer = [&] {
                // The attempt counts up even when the frame is refused, so a retry offers a new
                // frame and not the old one again.
                const int f = attempt++;
                // The depth and the timestamps carry the attempt so the file shows which frames arrived.
                auto depth = makeDepth(static_cast<unsigned short>(sensor * 1000 + f % 1000));
                auto color = makeColor(f);
                // One is added so that the first attempt does not carry a zero timestamp, which
                // elsewhere stands for none.
                const std::uint64_t time = static_cast<std::uint64_t>(f) + 1;
                const int n = recorder.addFrame(sensor, depth.get(), color.get(), time, time);
                if (n < 0) {
                    ++refused[sensor];
                    return false;
                }
                accepted[sensor].push_back(f);
                numbers[sensor].push_back(n);
                return true;
            };
            // Both share one queue and the writer may fall behind for a while, so a producer can
            // be refused many times in a row: each waits until its frames are taken.
            for (int k = 0; k < framesPerProducer; ++k)
                if (!QxTest::waitUntil(offer)) {
                    // Giving up is only noted here and reported by the main thread after the join,
                    // together with the counts that explain it.
                    gaveUp[sensor] = true;
                    return;
                }
        };
        // The closure refers to the recorder and to the arrays outside, so both threads must be
        // joined before this block ends.
        std::thread a(produce, 0), b(produce, 1);
        a.join();
        b.join();
        EXPECT_EQ(recorder.framesAccepted(), static_cast<int>(accepted[0].size() + accepted[1].size()));
        recorder.stop();
        EXPECT_TRUE(recorder.close());
        EXPECT_FALSE(recorder.hasFailed());
    }

    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(gaveUp[s]) << "the queue refused every frame of the sensor for about ten seconds after "
                                << accepted[s].size() << " frames and " << refused[s] << " refusals";
        ASSERT_EQ(static_cast<int>(accepted[s].size()), framesPerProducer);
        for (size_t i = 0; i < numbers[s].size(); ++i)
            EXPECT_EQ(numbers[s][i], static_cast<int>(i));
        SequenceFile seq;
        ASSERT_TRUE(readSequence(folder + "/" + std::to_string(s) + ".tvs", seq));
        ASSERT_EQ(seq.frames, framesPerProducer);
        for (size_t i = 0; i < accepted[s].size(); ++i) {
            // Frame i of the file must hold the i-th accepted attempt. Attempt 5 of sensor 1, for
            // example, has 1005 in its first pixel, so a frame in the wrong file or out of order
            // is detected.
            EXPECT_EQ(seq.depth[i][0], s * 1000 + accepted[s][i] % 1000) << i;
            EXPECT_EQ(seq.depthTimes[i], static_cast<std::uint64_t>(accepted[s][i] + 1));
        }
    }
}

TEST(MultiImageRecorder, DestroyingWithoutStopWritesQueuedFramesAndFinishes)
{
    const std::string folder = QxTest::makeTempDir();
    ReconstructionParameters params;
    setUpTwoSensors(params);
    {
        // The block ends without stop or close, which leaves it to the destructor to write the
        // queue and finish both files before they are read below.
        MultiImageRecorder recorder(folder, 10);
        ASSERT_TRUE(recorder.open(&params));
        recorder.startWriter();
        auto depth = makeDepth(3);
        auto color = makeColor(3);
        for (int f = 0; f < 5; ++f)
            ASSERT_EQ(recorder.addFrame(0, depth.get(), color.get(), 0, 0), f);
    }
    SequenceFile seq;
    ASSERT_TRUE(readSequence(folder + "/0.tvs", seq));
    EXPECT_EQ(seq.frames, 5);
    // Sensor 1 got no frame: its finished file has no frames, which the reader refuses.
    SequenceFile empty;
    EXPECT_FALSE(readSequence(folder + "/1.tvs", empty));
}
