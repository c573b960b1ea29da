/*
 * Builds small recordings on disk, plays them through FileSensor and checks what comes out, by
 * direct grab and through the capture thread. The frame number is written into the pixels,
 * timestamps and poses, so each delivered part shows which file it came from. Tests for damaged
 * input first make a complete folder and then overwrite single files. Direct tests open the sensor
 * and grab, which moves the frame index on; threaded ones add a listener, open, start, wait for
 * frames and stop before they read what the listener collected.
 */
#include "sensors/imagefoldersensor.h"

#include "core/imagefiles.h"
#include "core/timer.h"
#include "testing.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

constexpr int W = 8;
constexpr int H = 6;

// Focal length 10 with the principal point in the middle of the 8 x 6 image: (8 - 1) / 2 = 3.5 and
// (6 - 1) / 2 = 2.5.
Eigen::Matrix3d testIntrinsics()
{
    Eigen::Matrix3d k;
    k << 10.0, 0.0, 3.5, 0.0, 10.0, 2.5, 0.0, 0.0, 1.0;
    return k;
}

// Replaces a file that already exists, which is how tests damage one file of a finished folder.
// The stream is a temporary, so the text is flushed and closed before the function returns.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

/// Colour image whose red channel carries the frame number.
void writeColor(const fs::path& path, int frame, int channels = 3, int width = W, int height = H)
{
    fs::create_directories(path.parent_path());
    // With three channels a pixel is (frame, 41, 42), so reading the channels in the wrong order
    // would not give the frame number.
    TypedImage<unsigned char> image(TypeCode::UnsignedByte, width, height, 1, channels);
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < channels; ++c)
            image.pixels()[i * channels + c] = static_cast<unsigned char>(c == 0 ? frame : 40 + c);
    // A fatal assertion leaves only this helper, not the test that called it, and it compiles only
    // in functions that return void.
    ASSERT_TRUE(savePNG(path.string(), &image, 1));
}

/// Depth image whose every pixel holds `value`.
void writeDepth(const fs::path& path, unsigned short value, int width = W, int height = H)
{
    fs::create_directories(path.parent_path());
    TypedImage<unsigned short> image(TypeCode::UnsignedShort, width, height, 1, 1);
    for (int i = 0; i < width * height; ++i)
        image.pixels()[i] = value;
    ASSERT_TRUE(savePNG(path.string(), &image, 1));
}

// Pads the number to four digits, as in color_0002.png, so that the byte order of the names equals
// the order of the frames.
std::string numbered(const char* prefix, int n, const char* ending)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%s", prefix, n, ending);
    return name;
}

// Number of files of each kind. The folders are created along with their first file, so a kind
// with no files leaves no folder behind: {3, 0, 0, 0, 0} has no "depth" at all.
struct FolderSpec
{
    int colors = 0;
    int depths = 0;
    int colorTimes = 0;
    int depthTimes = 0;
    int poses = 0;
};

/// A folder in the recorder's naming; depth of frame k is 1000 + k.
std::string makeFolder(const FolderSpec& spec)
{
    const fs::path root = QxTest::makeTempDir();
    for (int k = 0; k < spec.colors; ++k)
        writeColor(root / "color" / numbered("color_", k, ".png"), k);
    for (int k = 0; k < spec.depths; ++k)
        writeDepth(root / "depth" / numbered("depth_", k, ".png"), static_cast<unsigned short>(1000 + k));
    for (int k = 0; k < spec.colorTimes; ++k)
        writeText(root / "color" / numbered("timestamp_", k, ".txt"), std::to_string(500 + k) + "\n");
    for (int k = 0; k < spec.depthTimes; ++k)
        writeText(root / "depth" / numbered("timestamp_", k, ".txt"), std::to_string(700 + k) + "\n");
    for (int k = 0; k < spec.poses; ++k)
        writeText(root / "pose" / numbered("pose_", k, ".txt"),
                  "1 0 0 " + std::to_string(k) + "\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
    return root.string();
}

// Both cameras get the same intrinsics, so the transform alone decides where a depth pixel lands
// in the colour image. The scale is a percentage, and 100 leaves depth unchanged. The sensor is
// returned unopened.
std::unique_ptr<FileSensor> makeSensor(const std::string& folder, int scale = 100,
                                       const Eigen::Matrix4d& transform = Eigen::Matrix4d::Identity())
{
    return std::make_unique<FileSensor>(folder, testIntrinsics(), testIntrinsics(), transform, scale);
}

// Target buffers for one full grab, preset to values that the tests do not expect back. A time of
// 0 or a zero pose therefore proves that grab wrote it, and a mapping that is still -1 proves that
// grab left it alone.
struct Grabbed
{
    std::vector<unsigned short> depth = std::vector<unsigned short>(W * H);
    std::vector<unsigned char> color = std::vector<unsigned char>(W * H * 3);
    std::vector<float> mapping = std::vector<float>(W * H * 2, -1.0f);
    std::uint64_t depthTime = 99;
    std::uint64_t colorTime = 99;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Constant(9.0);

    bool from(FileSensor& sensor)
    {
        return sensor.grab(depth.data(), color.data(), mapping.data(), &depthTime, &colorTime, &pose);
    }
};

/// Copies what it needs: the frame is only valid during the call.
struct RecordingListener : RGBDListener
{
    // Guards the vectors, because onNewFrame runs on the capture thread while the test polls
    // count(). Tests read the vectors without the lock only after the sensor has stopped.
    std::mutex mutex;
    std::vector<unsigned short> firstDepth;
    std::vector<int> red;
    std::vector<bool> hadPose;
    std::vector<double> poseX;
    std::vector<std::uint64_t> times;
    std::vector<RGBDSensor*> senders;

    void onNewFrame(const RGBDFrame* frame) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        firstDepth.push_back(frame->depthImage->pixels()[0]);
        // Marks a missing colour image with -1, which no pixel can hold.
        red.push_back(frame->colorImage ? frame->colorImage->pixels()[0] : -1);
        hadPose.push_back(frame->pose != nullptr);
        poseX.push_back(frame->pose ? (*frame->pose)(0, 3) : -1.0);
        times.push_back(frame->colorTimestamp + frame->depthTimestamp);
        senders.push_back(frame->sensor.device);
    }
    void onFrameError(int) override {}
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Any of the vectors would do: all are extended under the same lock, so none is seen
        // longer than another.
        return red.size();
    }
};

/// Waits (bounded) until the capture thread has sent `frames` frames.
void waitForFrames(RecordingListener& listener, size_t frames)
{
    // Gives up after 1000 waits of 10 ms, about ten seconds, and reports nothing. Callers have to
    // check the count themselves.
    for (int i = 0; i < 1000 && listener.count() < frames; ++i)
        sleepMs(10);
}

} // namespace

TEST(FileSensor, FrameCountsFollowTheListRules)
{
    struct Case
    {
        const char* name;
        FolderSpec spec;
        int frames;
        bool colorTimes;
        bool depthTimes;
        bool poses;
    };
    // Timestamps are compared with their own image list at its full length. In the first case 5
    // colour times match 5 colour images and stay in use although only 4 frames play; in the
    // third, 3 times for 4 images are dropped altogether instead of serving the first 3 frames.
    const Case cases[] = {
        {"more colour than depth", {5, 4, 5, 4, 4}, 4, true, true, true},
        {"more depth than colour", {4, 5, 4, 5, 5}, 4, true, true, true},
        {"colour timestamps short by one", {4, 4, 3, 4, 4}, 4, false, true, true},
        {"depth timestamps short by one", {4, 4, 4, 3, 4}, 4, true, false, true},
        // Poses are compared with the depth list before it is cut to the colour count.
        {"poses matched before the cut", {4, 5, 0, 0, 4}, 4, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sensor = makeSensor(makeFolder(c.spec));
        ASSERT_TRUE(sensor->open());
        EXPECT_TRUE(sensor->isOpen());
        EXPECT_EQ(sensor->frameCount(), c.frames);
        EXPECT_EQ(sensor->getDepthWidth(), W);
        EXPECT_EQ(sensor->getDepthHeight(), H);
        EXPECT_EQ(sensor->getColorWidth(), W);
        EXPECT_EQ(sensor->getColorHeight(), H);
        // Each successful grab moves to the next frame, so the k-th call must deliver frame k in
        // all its parts.
        for (int k = 0; k < c.frames; ++k) {
            Grabbed g;
            ASSERT_TRUE(g.from(*sensor)) << k;
            EXPECT_EQ(g.depth[0], 1000 + k);
            EXPECT_EQ(g.color[0], k);
            EXPECT_EQ(g.colorTime, c.colorTimes ? 500u + k : 0u);
            EXPECT_EQ(g.depthTime, c.depthTimes ? 700u + k : 0u);
            if (c.poses)
                EXPECT_EQ(g.pose(0, 3), k);
            else
                EXPECT_TRUE(g.pose.isZero(0.0));
        }
        // Grabbing past the end fails and leaves the index at the frame count.
        Grabbed past;
        EXPECT_FALSE(past.from(*sensor));
        EXPECT_EQ(sensor->frameIndex(), c.frames);
    }
}

TEST(FileSensor, FoldersThatDoNotOpen)
{
    struct Case
    {
        const char* name;
        FolderSpec spec;
    };
    const Case cases[] = {
        {"no depth folder", {3, 0, 0, 0, 0}},
        {"no colour images", {0, 3, 0, 0, 0}},
        {"empty folder", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto sensor = makeSensor(makeFolder(c.spec));
        EXPECT_FALSE(sensor->open()) << c.name;
        EXPECT_FALSE(sensor->isOpen()) << c.name;
        // A sensor that failed to open must refuse to start as well.
        EXPECT_FALSE(sensor->start()) << c.name;
    }
    auto missing = makeSensor(QxTest::makeTempDir() + "/does-not-exist");
    EXPECT_FALSE(missing->open());

    // "color" as a plain file instead of a folder.
    const fs::path root = makeFolder({0, 2, 0, 0, 0});
    writeText(root / "color", "not a folder");
    EXPECT_FALSE(makeSensor(root.string())->open());

    // A first depth image that is not a PNG.
    const fs::path broken = makeFolder({2, 2, 0, 0, 0});
    // Colour images and the second depth image stay intact. The failure must come from open
    // itself, before a frame is grabbed.
    writeText(broken / "depth" / numbered("depth_", 0, ".png"), "garbage");
    EXPECT_FALSE(makeSensor(broken.string())->open());
}

TEST(FileSensor, EndingsAndEntriesThatCount)
{
    // Two colour images for three depth images: the third frame exists only if the JPG below is
    // counted.
    const fs::path root = makeFolder({2, 3, 0, 0, 0});
    // Upper-case JPG counts as a colour image and sorts after the PNGs.
    QImage jpeg(W, H, QImage::Format_RGB888);
    jpeg.fill(QColor(200, 10, 10));
    ASSERT_TRUE(jpeg.save(QString::fromStdString((root / "color" / "color_0002.JPG").string()), "JPG"));
    writeText(root / "color" / "notes.bmpx", "ignored");
    writeDepth(root / "color" / "sub" / "color_0003.png", 1);  // a folder inside "color" is ignored
    fs::create_directories(root / "color" / "color_0009.png"); // a folder with an image ending

    auto sensor = makeSensor(root.string());
    ASSERT_TRUE(sensor->open());
    EXPECT_EQ(sensor->frameCount(), 3);
    sensor->setFrameIndex(2);
    Grabbed g;
    ASSERT_TRUE(g.from(*sensor));
    // JPEG is lossy, so the red of 200 is only matched approximately.
    EXPECT_NEAR(g.color[0], 200, 8);
    EXPECT_EQ(g.depth[0], 1002);
    EXPECT_EQ(sensor->getUuid(), root.string());
    EXPECT_EQ(sensor->getName(), "File");
    EXPECT_TRUE(sensor->hasColor());
    std::vector<SensorFormat> formats;
    // A recorded folder has no depth formats to offer or to switch to, so both calls are refused
    // even with the size of the images.
    EXPECT_FALSE(sensor->getDepthFormats(formats));
    EXPECT_FALSE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, W, H, 30)));
}

TEST(FileSensor, UnpaddedNumbersPlayInByteOrder)
{
    const fs::path root = QxTest::makeTempDir();
    // As bytes, "color_10" sorts before "color_9" because '1' is less than '9'. Both lists are
    // sorted alike, so colour and depth still belong together even though frame 10 plays first.
    for (int k : {9, 10}) {
        writeColor(root / "color" / ("color_" + std::to_string(k) + ".png"), k);
        writeDepth(root / "depth" / ("depth_" + std::to_string(k) + ".png"), static_cast<unsigned short>(k));
    }
    auto sensor = makeSensor(root.string());
    ASSERT_TRUE(sensor->open());
    std::vector<int> order;
    for (int k = 0; k < 2; ++k) {
        Grabbed g;
        ASSERT_TRUE(g.from(*sensor));
        order.push_back(g.depth[0]);
        EXPECT_EQ(g.color[0], g.depth[0]);
    }
    EXPECT_EQ(order, (std::vector<int>{10, 9}));
}

TEST(FileSensor, DepthScale)
{
    struct Case
    {
        int scale;
        unsigned short in;
        unsigned short out;
    };
    // The result is in * scale / 100 with the fraction cut off, held within 16 bits: 1001 at 50
    // gives 500, 3 at 150 gives 4, and 40000 at 200 would be 80000 and stops at 65535. A scale of
    // zero or less gives 0 rather than a wrapped value.
    const Case cases[] = {{50, 1001, 500}, {200, 40000, 65535}, {100, 1001, 1001}, {100, 65535, 65535},
                          {150, 3, 4},     {0, 1234, 0},        {-50, 1234, 0}};
    for (const Case& c : cases) {
        const fs::path root = makeFolder({1, 0, 0, 0, 0});
        writeDepth(root / "depth" / "depth_0000.png", c.in);
        auto sensor = makeSensor(root.string(), c.scale);
        ASSERT_TRUE(sensor->open());
        Grabbed g;
        ASSERT_TRUE(g.from(*sensor));
        // Checks the last pixel, so scaling has to reach the end of the image.
        EXPECT_EQ(g.depth[W * H - 1], c.out) << "scale " << c.scale << " of " << c.in;
    }
}

TEST(FileSensor, MappingWithIdentityTransformHitsOwnPixel)
{
    const fs::path root = makeFolder({1, 0, 0, 0, 0});
    fs::create_directories(root / "depth");
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
    // Every fifth pixel is a hole, and the others all have different depths. With equal cameras
    // and no shift the depth cancels out: column 6 gives (6 - 3.5) * z / 10, which projects back
    // to 6 for any z.
    for (int i = 0; i < W * H; ++i)
        depth.pixels()[i] = static_cast<unsigned short>(i % 5 == 0 ? 0 : 3000 + 37 * i);
    ASSERT_TRUE(savePNG((root / "depth" / "depth_0000.png").string(), &depth, 1));

    auto sensor = makeSensor(root.string());
    ASSERT_TRUE(sensor->open());
    Grabbed g;
    ASSERT_TRUE(g.from(*sensor));
    // Infinity marks a depth pixel without a partner in the colour image, whether it has no depth
    // or projects outside.
    const float inf = std::numeric_limits<float>::infinity();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int i = y * W + x;
            if (depth.pixels()[i] == 0) {
                EXPECT_EQ(g.mapping[2 * i], inf);
                EXPECT_EQ(g.mapping[2 * i + 1], inf);
            } else {
                EXPECT_NEAR(g.mapping[2 * i], x, 1e-4);
                EXPECT_NEAR(g.mapping[2 * i + 1], y, 1e-4);
            }
        }

    // A shift of 1000 mm along x at 300 mm depth sends every point out of the colour image.
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // Depth is in tenths of a millimetre, so 3000 is 300 mm and the shift moves a point by 10 *
    // 1000 / 300, about 33 pixels. Even the farthest pixel, 4739, moves by 21, still more than the
    // width of 8.
    shifted(0, 3) = 1000.0;
    auto outside = makeSensor(root.string(), 100, shifted);
    ASSERT_TRUE(outside->open());
    Grabbed o;
    ASSERT_TRUE(o.from(*outside));
    for (int i = 0; i < W * H; ++i)
        EXPECT_EQ(o.mapping[2 * i], inf);

    // With a zero matrix the mapping buffer is left as it was.
    auto uncalibrated = makeSensor(root.string(), 100, Eigen::Matrix4d::Zero());
    ASSERT_TRUE(uncalibrated->open());
    Grabbed u;
    ASSERT_TRUE(u.from(*uncalibrated));
    // The value is the preset from Grabbed; the first and the last element stand for the whole
    // buffer.
    EXPECT_EQ(u.mapping[0], -1.0f);
    EXPECT_EQ(u.mapping[2 * W * H - 1], -1.0f);
}

TEST(FileSensor, TimestampsAndPoseFiles)
{
    const fs::path root = makeFolder({3, 3, 3, 3, 3});
    // Leading white space and trailing text are accepted, and the number needs more than 32 bits.
    writeText(root / "depth" / "timestamp_0001.txt", "  \n 5000000000123 trailing text");
    writeText(root / "depth" / "timestamp_0002.txt", "not a number");
    writeText(root / "color" / "timestamp_0001.txt", "18446744073709551616");    // one above 2^64 - 1
    writeText(root / "pose" / "pose_0001.txt", "1 0 0 5 0 1 0 0 0 0 1 0 0 0 0"); // 15 numbers

    auto sensor = makeSensor(root.string());
    ASSERT_TRUE(sensor->open());
    std::uint64_t t = 0;
    // readTimestamp reports the depth times, which start at 700, and refuses an index outside the
    // list as well as a file without a number.
    EXPECT_TRUE(sensor->readTimestamp(0, t));
    EXPECT_EQ(t, 700u);
    EXPECT_TRUE(sensor->readTimestamp(1, t));
    EXPECT_EQ(t, 5000000000123ull);
    EXPECT_FALSE(sensor->readTimestamp(2, t));
    EXPECT_FALSE(sensor->readTimestamp(3, t));
    EXPECT_FALSE(sensor->readTimestamp(-1, t));

    Grabbed g0, g1, g2;
    ASSERT_TRUE(g0.from(*sensor));
    EXPECT_EQ(g0.pose(0, 3), 0.0);
    EXPECT_EQ(g0.pose(3, 3), 1.0);
    // A damaged timestamp or pose does not stop playback. The grab succeeds, and the part that
    // could not be read comes back as zero, which includes the colour time that is too large for
    // 64 bits.
    ASSERT_TRUE(g1.from(*sensor));
    EXPECT_EQ(g1.depthTime, 5000000000123ull);
    EXPECT_EQ(g1.colorTime, 0u);
    EXPECT_TRUE(g1.pose.isZero(0.0));
    ASSERT_TRUE(g2.from(*sensor));
    EXPECT_EQ(g2.depthTime, 0u);
    EXPECT_EQ(g2.colorTime, 502u);

    // The short grab delivers images only.
    sensor->setFrameIndex(0);
    std::vector<unsigned short> depth(W * H);
    // A null colour buffer is allowed, and the call still moves the index on.
    EXPECT_TRUE(sensor->grab(depth.data(), nullptr));
    EXPECT_EQ(depth[0], 1000);
    EXPECT_EQ(sensor->frameIndex(), 1);
}

TEST(FileSensor, UnusableColourFrameStopsGrabAndCaptureThread)
{
    const fs::path root = makeFolder({3, 3, 0, 0, 3});
    // Replaces frame 1 only, so frame 0 can still be sent before playback reaches the image with
    // four channels.
    writeColor(root / "color" / "color_0001.png", 1, 4); // alpha channel
    writeText(root / "pose" / "pose_0000.txt", "1 0 0 5 0 1 0 0 0 0 1 0 0 0 0");

    auto sensor = makeSensor(root.string());
    ASSERT_TRUE(sensor->open());
    sensor->setFrameIndex(1);
    Grabbed g;
    EXPECT_FALSE(g.from(*sensor));
    // A failed grab stays on its frame, so repeating it would meet the same image again.
    EXPECT_EQ(sensor->frameIndex(), 1);

    sensor->setFrameIndex(0);
    RecordingListener listener;
    // Added before start, so that the first frame cannot be missed.
    sensor->addListener(&listener);
    ASSERT_TRUE(sensor->start());
    EXPECT_FALSE(sensor->start());
    waitForFrames(listener, 1);
    sleepMs(300); // room for a wrong second frame to show up
    // The thread ended by itself; the sensor stays running until stop.
    EXPECT_FALSE(sensor->start());
    EXPECT_TRUE(sensor->stop());
    EXPECT_FALSE(sensor->stop());
    ASSERT_EQ(listener.count(), 1u);
    EXPECT_FALSE(listener.hadPose[0]); // 15 numbers: no pose
    EXPECT_EQ(listener.senders[0], sensor.get());
    // Frame 0 was sent and frame 1 failed, so the thread leaves the index where a direct grab
    // would.
    EXPECT_EQ(sensor->frameIndex(), 1);
}

TEST(FileSensor, CaptureThreadSendsEveryFrameWithPoseAndNoTime)
{
    const fs::path root = makeFolder({3, 3, 3, 3, 3});
    auto sensor = makeSensor(root.string(), 50);
    RecordingListener listener;
    sensor->addListener(&listener);
    ASSERT_TRUE(sensor->open());
    ASSERT_TRUE(sensor->start());
    waitForFrames(listener, 3);
    // Ends the capture thread before the vectors are read without the lock.
    EXPECT_TRUE(sensor->stop());
    ASSERT_EQ(listener.count(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(listener.red[k], k);
        // Scale 50 halves the depth in integers: frame 1 holds 1001 and arrives as 500.
        EXPECT_EQ(listener.firstDepth[k], (1000 + k) / 2);
        EXPECT_TRUE(listener.hadPose[k]);
        EXPECT_EQ(listener.poseX[k], k);
        // The folder does have timestamp files, but frames from the capture thread carry 0 for
        // both times; direct grabs are the way to read them.
        EXPECT_EQ(listener.times[k], 0u);
    }
    // A new run continues at the current index: nothing left to send.
    ASSERT_TRUE(sensor->start());
    sleepMs(50);
    EXPECT_TRUE(sensor->stop());
    EXPECT_EQ(listener.count(), 3u);
    EXPECT_TRUE(sensor->close());
    EXPECT_FALSE(sensor->isOpen());
    // Closing goes back to the first frame and forgets the lists, whereas stop keeps the index at
    // 3.
    EXPECT_EQ(sensor->frameIndex(), 0);
    EXPECT_EQ(sensor->frameCount(), 0);
}

TEST(FileSensor, DestroyingARunningSensorEndsItsThread)
{
    const fs::path root = makeFolder({40, 40, 0, 0, 0});
    // Declared outside the block, so it outlives the sensor that calls it.
    RecordingListener listener;
    {
        auto sensor = makeSensor(root.string());
        sensor->addListener(&listener);
        ASSERT_TRUE(sensor->open());
        ASSERT_TRUE(sensor->start());
        // One frame proves that the thread is running. With 40 in the folder, plenty remain to be
        // sent when the block destroys the sensor without a stop.
        waitForFrames(listener, 1);
    }
    // Taken after the sensor is gone: a thread that survived it would raise the count during the
    // sleep below. Fewer than 40 shows that it was stopped midway and did not simply run out of
    // frames.
    const size_t sent = listener.count();
    sleepMs(150);
    EXPECT_EQ(listener.count(), sent);
    EXPECT_LT(sent, 40u);
}

TEST(FileSensor, SharedBoxFolder)
{
    QX_REQUIRE_SHARED_DATA("rgbd/box50/depth");
    const std::string folder = QxTest::sharedDataPath("rgbd/box50");
    Eigen::Matrix3d k;
    {
        std::ifstream in(folder + "/intrinsics.K.txt");
        // Keeps the decimal point as separator even if the global locale uses a comma.
        in.imbue(std::locale::classic());
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                ASSERT_TRUE(in >> k(r, c));
    }
    FileSensor sensor(folder, k, k, Eigen::Matrix4d::Identity(), 100);
    ASSERT_TRUE(sensor.open());
    EXPECT_EQ(sensor.frameCount(), 50);
    ASSERT_EQ(sensor.getDepthWidth(), 640);
    ASSERT_EQ(sensor.getDepthHeight(), 480);
    EXPECT_EQ(sensor.getColorWidth(), 640);
    EXPECT_EQ(sensor.getColorHeight(), 480);
    Eigen::Matrix3d given;
    ASSERT_TRUE(sensor.getDepthIntrinsics(given));
    EXPECT_EQ(given, k);

    std::vector<unsigned short> depth(640 * 480);
    std::vector<unsigned char> color(640 * 480 * 3);
    std::vector<float> mapping(640 * 480 * 2);
    Eigen::Matrix4d pose;
    // Preset to 1, so the expected 0 must have been written by grab. The first frame leaves them
    // at 0 for the second.
    std::uint64_t dt = 1, ct = 1;
    // The first and the last of the 50 frames.
    for (int frame : {0, 49}) {
        sensor.setFrameIndex(frame);
        ASSERT_TRUE(sensor.grab(depth.data(), color.data(), mapping.data(), &dt, &ct, &pose)) << frame;
        EXPECT_EQ(dt, 0u);
        EXPECT_EQ(ct, 0u);
        EXPECT_DOUBLE_EQ(pose(3, 3), 1.0);
        // A proper rotation has determinant 1. A mirrored one would give -1 and a scaled one
        // another size.
        const double det = pose.topLeftCorner<3, 3>().determinant();
        EXPECT_NEAR(det, 1.0, 1e-3);
        if (frame == 0) {
            EXPECT_TRUE(pose.isIdentity(1e-12));
        }
        // Desk at 0.3 to 0.5 m: in tenths of a millimetre the median valid depth lies in the thousands.
        std::vector<unsigned short> valid;
        for (unsigned short v : depth)
            if (v)
                valid.push_back(v);
        // At least a fifth of the 307200 pixels, 61440, must have depth, so that the median does
        // not rest on a few stray values.
        ASSERT_GT(valid.size(), depth.size() / 5);
        // Puts the median in its place without sorting everything. Holes were left out above,
        // since their zeros would pull it down.
        std::nth_element(valid.begin(), valid.begin() + valid.size() / 2, valid.end());
        EXPECT_GT(valid[valid.size() / 2], 2000);
        EXPECT_LT(valid[valid.size() / 2], 10000);
    }
    // The grab of frame 49 moved the index to the frame count, so nothing is left for the call
    // below.
    EXPECT_EQ(sensor.frameIndex(), 50);
    EXPECT_FALSE(sensor.grab(depth.data(), color.data()));
}
