// Sequence player on single sequence files: opening, the playback order with and without loop,
// stepping, pacing, the reconstruction rate with a slow listener, depth conversion of old
// files, the depth-to-colour mapping and the refusal of images that do not fit.
#include "sensors/sequenceplayer.h"

#include "core/datafile.h"
#include "core/logging.h"
#include "core/progress.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequencedescription.h"
#include "sensors/sequencestream.h"

#include "fifoinplace.h"
#include "logcapture.h"
#include "testing.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

using QxTest::LogCapture;

// Depth and colour share this size in the files written here. The ramp 1000 + i that frameDepth()
// writes then ends at 1000 + 3071 = 4071, well within 16 bits.
constexpr int W = 64;
constexpr int H = 48;

/// Frame f carries 100 + f in its first depth pixel and 10 f in every colour byte (JPEG keeps a
/// flat image).
std::unique_ptr<TypedImage<unsigned short>> frameDepth(int f, int width = W, int height = H)
{
    auto image = std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, width, height, 1, 1);
    for (int i = 0; i < width * height; ++i)
        image->pixels()[i] = static_cast<unsigned short>(1000 + i);
    // Set after the ramp, which would otherwise overwrite it. Frame 2 carries 102 here, and
    // Recorder subtracts the 100 again to learn which frame it was given.
    image->pixels()[0] = static_cast<unsigned short>(100 + f);
    return image;
}

std::unique_ptr<TypedImage<unsigned char>> frameColor(int f, int width = W, int height = H)
{
    auto image = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, width, height, 1, 3);
    // Steps of ten leave room for JPEG error: a value off by less than five still rounds to the
    // right frame. A byte limits the scheme to frame 25 (250); frame 26 would need 260.
    image->fill(10 * f);
    return image;
}

Eigen::Matrix3d intrinsics(double f, double cx, double cy)
{
    Eigen::Matrix3d k;
    // Eigen's comma initialiser fills row by row, so cx and cy land in the last column. One focal
    // length serves both axes.
    k << f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0;
    return k;
}

// Matrices for a sequence header, borrowed from the caller, so they must live until
// writeSequence() returns. A null pointer means the file gets no such matrix.
struct Calibration
{
    const Eigen::Matrix3d* depthK = nullptr;
    const Eigen::Matrix3d* colorK = nullptr;
    const Eigen::Matrix4d* depthToColor = nullptr;
};

/// Writes a sequence file whose frame f comes from makeDepth(f) and frameColor(f).
void writeSequence(const std::string& path, int version, int frames, const Calibration& calibration = {},
                   const std::function<std::unique_ptr<TypedImage<unsigned short>>(int)>& makeDepth = {})
{
    DataFile file(path);
    // A fatal assertion leaves only this helper, not the test that called it; the test runs on and
    // fails again when it tries to open the file.
    ASSERT_TRUE(file.open(DataFile::Write));
    TrellovanFilePlugin plugin(version);
    // The nesting matters: open the file, begin the block, write the header, write the frames, end
    // the plugin's writing, end the block, close the file. The plugin has to be attached to the
    // file before it has anywhere to put its header.
    ASSERT_TRUE(file.beginBlock(&plugin));
    ASSERT_TRUE(
        plugin.beginWrite(W, H, W, H, calibration.depthK, calibration.colorK, calibration.depthToColor));
    for (int f = 0; f < frames; ++f) {
        // An empty std::function converts to false, so callers that pass no makeDepth get the
        // standard ramp.
        auto depth = makeDepth ? makeDepth(f) : frameDepth(f);
        auto color = frameColor(f);
        // Distinct bases for the two clocks expose swapped timestamps: frame 2 has 5002 for depth
        // and 7002 for colour.
        ASSERT_TRUE(plugin.writeFrame(depth.get(), color.get(), 5000u + f, 7000u + f));
    }
    ASSERT_TRUE(plugin.endWrite());
    ASSERT_GE(file.endBlock(), 0);
    ASSERT_TRUE(file.close());
}

/// Records what the player delivers.
class Recorder : public RGBDListener
{
  public:
    // Plain values taken during the callback, so a test can examine a delivery later without
    // holding pointers into the frame.
    struct Delivery
    {
        int sensor = -1;
        int marker = -1; // first depth pixel - 100
        int colorMarker = -1;
        bool hasPose = false;
        bool hasMapping = false;
        std::uint64_t depthTimestamp = 0;
        std::uint64_t colorTimestamp = 0;
    };

    void onNewFrame(const RGBDFrame* frame) override
    {
        Delivery d;
        d.sensor = frame->sensor.index;
        d.marker = frame->depthImage->pixels()[0] - 100;
        // Adding five before dividing rounds to the nearest ten: both 18 and 22 give frame 2,
        // where plain division would turn 18 into 1. A frame without a colour image is recorded as
        // -1.
        d.colorMarker = frame->colorImage ? (frame->colorImage->pixels()[0] + 5) / 10 : -1;
        d.hasPose = frame->pose != nullptr;
        d.hasMapping = frame->mappingImage != nullptr;
        d.depthTimestamp = frame->depthTimestamp;
        d.colorTimestamp = frame->colorTimestamp;
        {
            // The lock covers the append alone. The hook and the delay below run without it, so
            // the hook may call count() or markers() on this non-recursive mutex, and the test
            // thread can keep polling while the listener is slow.
            std::lock_guard<std::mutex> guard(m_lock);
            m_deliveries.push_back(d);
        }
        if (onFrame)
            onFrame(d);
        // Sleeping inside the callback holds up the thread that delivers frames, which is how a
        // slow listener is simulated.
        if (delayMs > 0)
            sleepMs(delayMs);
    }
    void onFrameError(int) override {}

    std::vector<Delivery> deliveries() const
    {
        // The return value is copied before the guard is released, so callers iterate over a
        // snapshot while playback may still be appending.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_deliveries;
    }
    std::vector<int> markers() const
    {
        std::vector<int> out;
        // The lock is taken inside deliveries(). Taking it here as well would deadlock.
        for (const auto& d : deliveries())
            out.push_back(d.marker);
        return out;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_deliveries.size();
    }

    // Neither this nor onFrame is guarded by the lock; both have to be set before playback starts.
    int delayMs = 0;
    /// Runs on the playback thread after each delivery is recorded.
    std::function<void(const Delivery&)> onFrame;

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_lock;
    std::vector<Delivery> m_deliveries;
};

class ProgressRecorder : public Progress
{
  public:
    bool update(int value, int maximum) override
    {
        // Reports can arrive while the test thread is running, so whoever reads the vector must
        // take this same public lock.
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(value, maximum);
        return false;
    }
    std::mutex lock;
    std::vector<std::pair<int, int>> reports;
};

using QxTest::waitUntil;

class SequencePlayerTest : public ::testing::Test
{
  protected:
    // GoogleTest builds a new fixture object for each test, so the folder is requested and the
    // file counter restarted per test.
    void SetUp() override { m_folder = QxTest::makeTempDir(); }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }

    /// A player on a fresh n-frame version-5 file, with the recorder registered.
    std::unique_ptr<SequencePlayer> openPlayer(int frames, Recorder& recorder, double fps = 1000.0)
    {
        // The counter keeps names apart when a test opens several players in a loop: seq0.tvs,
        // then seq1.tvs, in the same folder.
        const std::string file = path("seq" + std::to_string(m_files++) + ".tvs");
        writeSequence(file, 5, frames);
        auto player = std::make_unique<SequencePlayer>();
        // The player is given a bare address, so the recorder must outlive it; tests declare the
        // recorder first, which makes it the last to be destroyed. The repeated registration must
        // have no effect, or order checks would see 0, 0, 1, 1 in place of 0, 1.
        player->addListener(&recorder);
        player->addListener(&recorder); // no duplicates
        // The default of 1000 frames per second leaves at most 1 ms of pacing per frame, which
        // keeps the tests quick.
        player->setFramesPerSecond(fps);
        // EXPECT rather than ASSERT, because fatal assertions cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(player->open(file, false));
        return player;
    }

    std::string m_folder;
    int m_files = 0;
};

} // namespace

TEST_F(SequencePlayerTest, ConstructedPlayerIsClosedWithDefaults)
{
    SequencePlayer player;
    EXPECT_EQ(player.state(), SequencePlayer::Closed);
    EXPECT_EQ(player.framesPerSecond(), 30.0);
    EXPECT_EQ(player.currentFrame(), 0);
    EXPECT_EQ(player.frameCount(), 0);
    EXPECT_EQ(player.direction(), 1);
    EXPECT_FALSE(player.loop());
    EXPECT_EQ(player.sensorCount(), 0);
    EXPECT_FALSE(player.close());
    EXPECT_FALSE(player.play());
    EXPECT_FALSE(player.step());
    EXPECT_FALSE(player.pause());
    EXPECT_FALSE(player.stop());
    // Nobody would take a command of a closed player: the waiter returns at once.
    player.postCommand(SequencePlayer::Playing);
    EXPECT_FALSE(player.waitForAcknowledge());
    EXPECT_EQ(player.state(), SequencePlayer::Closed);
}

TEST_F(SequencePlayerTest, OpensSequenceFileWithItsHeader)
{
    const Eigen::Matrix3d depthK = intrinsics(20.0, 3.5, 2.5);
    // The focal lengths 20 and 21 differ so that returning one stream's matrix for the other would
    // be noticed.
    const Eigen::Matrix3d colorK = intrinsics(21.0, 3.5, 2.5);
    Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Identity();
    // An offset makes the transform differ from the identity, so a default matrix cannot pass for
    // the stored one.
    depthToColor(0, 3) = 25.0;
    writeSequence(path("a.tvs"), 5, 4, {&depthK, &colorK, &depthToColor});

    SequencePlayer player;
    ASSERT_TRUE(player.open(path("a.tvs"), false));
    // Opening does not start playback; the player waits at frame 0.
    EXPECT_EQ(player.state(), SequencePlayer::Stopped);
    EXPECT_EQ(player.sensorCount(), 1);
    EXPECT_EQ(player.frameCount(), 4);
    EXPECT_EQ(player.depthWidth(0), W);
    EXPECT_EQ(player.depthHeight(0), H);
    EXPECT_EQ(player.colorWidth(0), W);
    EXPECT_EQ(player.colorHeight(0), H);
    Eigen::Matrix3d k;
    ASSERT_TRUE(player.depthIntrinsics(0, k));
    // Exact comparison is possible because 20, 3.5 and 2.5 have exact binary representations, even
    // in single precision.
    EXPECT_EQ(k, depthK);
    ASSERT_TRUE(player.colorIntrinsics(0, k));
    EXPECT_EQ(k, colorK);
    Eigen::Matrix4d t;
    ASSERT_TRUE(player.depthToColorTransform(0, t));
    EXPECT_EQ(t, depthToColor);
    ASSERT_TRUE(player.sensorTransform(0, t));
    // A sequence file opened on its own places its one sensor at the identity.
    EXPECT_EQ(t, Eigen::Matrix4d::Identity());
    EXPECT_EQ(player.lastFrameIndex(0), -1);

    // A second open changes nothing.
    writeSequence(path("b.tvs"), 5, 9);
    // The second file has nine frames against four, so a wrongly accepted open would show up in
    // frameCount().
    EXPECT_FALSE(player.open(path("b.tvs"), false));
    EXPECT_EQ(player.frameCount(), 4);
    EXPECT_EQ(player.state(), SequencePlayer::Stopped);

    // Out of range: sizes 0, no matrices, caller's matrix untouched.
    for (int sensor : {-1, 1}) {
        EXPECT_EQ(player.depthWidth(sensor), 0);
        EXPECT_EQ(player.colorHeight(sensor), 0);
        EXPECT_EQ(player.lastFrameIndex(sensor), -1);
        // The constant 7 acts as a sentinel: a getter that wrote before checking the index would
        // disturb it. With one sensor open, index 1 is the first one past the end.
        Eigen::Matrix3d untouched = Eigen::Matrix3d::Constant(7.0);
        EXPECT_FALSE(player.depthIntrinsics(sensor, untouched));
        EXPECT_EQ(untouched, Eigen::Matrix3d::Constant(7.0));
        EXPECT_FALSE(player.sensorTransform(sensor, t));
    }

    EXPECT_TRUE(player.close());
    EXPECT_EQ(player.state(), SequencePlayer::Closed);
    EXPECT_EQ(player.sensorCount(), 0);
    EXPECT_FALSE(player.close());
    // Open again after a close.
    ASSERT_TRUE(player.open(path("b.tvs"), false));
    EXPECT_EQ(player.frameCount(), 9);
    EXPECT_FALSE(player.depthIntrinsics(0, k)); // that file has none
}

namespace {

/// A block of another kind.
class OtherPlugin : public QuendrixFilePlugin
{
  public:
    // Differs from the type that the sequence player looks for, which leaves a well-formed file
    // without any sequence block in it.
    std::int32_t typeId() override { return 42; }
    bool attachOutputStream(std::iostream* stream) override
    {
        m_stream = stream;
        // The whole payload is written as soon as the stream is attached; finishBlock() then
        // reports the same four bytes.
        stream->write("abcd", 4);
        return true;
    }
    std::int64_t finishBlock() override { return 4; }
    bool attachInputStream(std::iostream*, std::int64_t) override { return true; }
    bool endRead() override { return true; }

  private:
    std::iostream* m_stream = nullptr;
};

} // namespace

TEST_F(SequencePlayerTest, FailedOpensLeaveThePlayerClosed)
{
    // Serves as raw material for the truncated file and the crowded description, and as the file
    // that each failed player has to open afterwards.
    writeSequence(path("good.tvs"), 5, 3);
    {
        DataFile file(path("other.tvs"));
        ASSERT_TRUE(file.open(DataFile::Write));
        OtherPlugin plugin;
        ASSERT_TRUE(file.beginBlock(&plugin));
        ASSERT_GE(file.endBlock(), 0);
        ASSERT_TRUE(file.close());
    }
    {
        // The header survives, the frame table does not.
        const auto size = fs::file_size(path("good.tvs"));
        fs::copy_file(path("good.tvs"), path("truncated.tvs"));
        fs::resize_file(path("truncated.tvs"), size - 20);
    }
    {
        // Headers declaring images beyond any sensor, or beyond what the file's depth data can
        // hold, with a depth-to-colour transform (so a mapping image too): they once made the
        // player reserve gigabytes before reading a frame.
        const Eigen::Matrix3d k = intrinsics(20.0, 3.5, 2.5);
        const Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
        writeSequence(path("mapped.tvs"), 5, 1, {&k, &k, &t});
        std::string bytes = QxTest::readFile(path("mapped.tvs"));
        auto setSizes = [&bytes](std::int32_t dw, std::int32_t dh, std::int32_t cw, std::int32_t ch) {
            // Each call patches its own copy, so the two oversized files start from the same valid
            // bytes and differ from them in the sizes only.
            std::string b = bytes;
            const std::int32_t sizes[] = {dw, dh, cw, ch};
            // The four sizes are adjacent 32-bit integers, 16 bytes at offsets 44 to 59, in the
            // order depth width, depth height, colour width, colour height. The offset depends on
            // the header layout of version 5 and has to follow any change to it.
            std::memcpy(&b[44], sizes, sizeof sizes); // after the flags, little-endian like the host
            return b;
        };
        QxTest::writeFile(path("huge.tvs"), setSizes(16384, 16384, 16384, 16384));
        // Sides of exactly 4096 pass the per-side limit, so this file reaches the second check:
        // 16,777,216 depth pixels are claimed by a file that holds one frame of 64 by 48.
        QxTest::writeFile(path("deep.tvs"), setSizes(4096, 4096, W, H));
    }
    {
        // More sensors than a description may name, all on one good file.
        std::string description = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                  "<propertyfile version=\"1.1\"><param name=\"format\">1</param>";
        // The inclusive bound is deliberate: it yields one sensor more than the limit, 65 entries
        // when the limit is 64.
        for (int s = 0; s <= MaxSequenceSensors; ++s)
            description += "<property name=\"Sensor\"><param name=\"index\">0</param></property>";
        fs::copy_file(path("good.tvs"), path("0.tvs"));
        QxTest::writeFile(path("crowd.tvms"), description + "</propertyfile>\n");
    }
    // Where a sequence file was expected, a FIFO held the opening until a writer came.
    QxTest::NotRegularInPlace fifo(path("fifo.tvs"), QxTest::NotRegularInPlace::Fifo);
    QxTest::NotRegularInPlace zero(path("zero.tvs"), QxTest::NotRegularInPlace::EndlessDevice);
    // If either special file could not be created, its case would no longer test the refusal of
    // something that is not a regular file.
    ASSERT_TRUE(fifo.made() && zero.made());
    struct Case
    {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"missing.tvs", "Couldn't open file"},
        {"fifo.tvs", "fifo.tvs: not a regular file"},
        {"zero.tvs", "zero.tvs: not a regular file"},
        {"other.tvs", "Block type not found in file"},
        {"truncated.tvs", "Couldn't read the block table"},
        {"missing.tvms", "Could not load the sequence description"},
        {"huge.tvs", "above 4096"},
        {"deep.tvs", "cannot fit into the file"},
        {"crowd.tvms", "more than 64 sensors"},
    };
    // Each case gets its own log and player, so a message or state left by the previous case
    // cannot satisfy the checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        SequencePlayer player;
        EXPECT_FALSE(player.open(path(c.file), false));
        EXPECT_EQ(player.state(), SequencePlayer::Closed);
        EXPECT_EQ(player.sensorCount(), 0);
        EXPECT_EQ(player.frameCount(), 0);
        EXPECT_TRUE(log.contains(c.message));
        // The failed player opens a good file afterwards.
        EXPECT_TRUE(player.open(path("good.tvs"), false));
        EXPECT_EQ(player.frameCount(), 3);
    }
    // Checked once the cases have run, since a blocked reader would belong to the opening of
    // fifo.tvs.
    EXPECT_FALSE(fifo.readerBlocked()) << "the opening waited for a writer on the FIFO";
}

TEST_F(SequencePlayerTest, LoopingPlaybackGoesBackAndForth)
{
    // The end frames are played once at each turn, not twice. Three frames therefore repeat with a
    // period of four (0, 1, 2, 1), two frames simply alternate, and a single frame repeats itself.
    struct Case
    {
        int frames;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {3, {0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1}},
        {2, {0, 1, 0, 1, 0, 1, 0, 1}},
        {1, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        Recorder recorder;
        auto player = openPlayer(c.frames, recorder);
        player->setLoop(true);
        ASSERT_TRUE(player->play());
        EXPECT_EQ(player->state(), SequencePlayer::Playing);
        // At least, not exactly: looping playback continues until the pause, so further frames may
        // arrive in the meantime.
        ASSERT_TRUE(waitUntil([&] { return recorder.count() >= c.expected.size(); }));
        EXPECT_TRUE(player->pause());
        // Read without waiting, because pause() is expected to have taken effect by the time it
        // returns.
        EXPECT_EQ(player->state(), SequencePlayer::Paused);
        std::vector<int> markers = recorder.markers();
        // Drops the surplus frames from the copy. The wait above guarantees enough entries, so
        // this never pads with zeros.
        markers.resize(c.expected.size());
        EXPECT_EQ(markers, c.expected);
        for (const auto& d : recorder.deliveries()) {
            EXPECT_EQ(d.sensor, 0);
            // Both images must come from the same stored frame. This loop also covers the surplus
            // deliveries that were cut from the order check.
            EXPECT_EQ(d.colorMarker, d.marker);
            EXPECT_EQ(d.depthTimestamp, 5000u + d.marker);
            EXPECT_EQ(d.colorTimestamp, 7000u + d.marker);
            EXPECT_FALSE(d.hasPose); // sequence files carry no pose
            EXPECT_FALSE(d.hasMapping);
        }
    }
}

TEST_F(SequencePlayerTest, WithoutLoopPlaybackPausesAtTheEndAndRestarts)
{
    Recorder recorder;
    auto player = openPlayer(3, recorder);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(waitUntil([&] { return player->state() == SequencePlayer::Paused; }));
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0, 1, 2}));
    // currentFrame() names the next frame to play, here one past the last, whereas
    // lastFrameIndex() names the frame last read.
    EXPECT_EQ(player->currentFrame(), 3);
    EXPECT_EQ(player->lastFrameIndex(0), 2);
    EXPECT_FALSE(player->pause()); // not playing

    // Play from the end starts over.
    ASSERT_TRUE(player->play());
    // Both conditions are needed: the sixth frame is recorded before the player has gone on to
    // pause itself.
    ASSERT_TRUE(
        waitUntil([&] { return recorder.count() == 6 && player->state() == SequencePlayer::Paused; }));
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0, 1, 2, 0, 1, 2}));

    // Stop rewinds.
    ASSERT_TRUE(player->stop());
    EXPECT_EQ(player->state(), SequencePlayer::Stopped);
    EXPECT_EQ(player->currentFrame(), 0);
    // Stopping a stopped player is refused, as pausing a paused one is above.
    EXPECT_FALSE(player->stop());
}

TEST_F(SequencePlayerTest, BackwardPlayOffTheStartWithoutLoopStops)
{
    Recorder recorder;
    auto player = openPlayer(3, recorder);
    // Without looping, playback would pause at the end and never turn round.
    player->setLoop(true);
    int previous = -1;
    // On the way back, switch the loop off: playback runs off the start and stops.
    recorder.onFrame = [&](const Recorder::Delivery& d) {
        // Marker 1 also occurs on the way up, so the preceding 2 is what identifies the way back.
        // The trace is 0, 1, 2, then 1, where the loop goes off, then 0, and the next step runs
        // off the start.
        if (previous == 2 && d.marker == 1)
            player->setLoop(false);
        previous = d.marker;
    };
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(waitUntil([&] { return player->state() == SequencePlayer::Stopped; }));
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0, 1, 2, 1, 0}));
    // The direction is waited for separately, as seeing the stopped state does not prove that it
    // has been reset yet.
    EXPECT_TRUE(waitUntil([&] { return player->direction() == 1; }));
}

TEST_F(SequencePlayerTest, StepDeliversOneFrameAndReplayRepeatsIt)
{
    Recorder recorder;
    ProgressRecorder progress;
    const std::string file = path("step.tvs");
    writeSequence(file, 5, 3);
    SequencePlayer player;
    player.addListener(&recorder);
    player.addProgressListener(&progress);
    player.addProgressListener(&progress);
    ASSERT_TRUE(player.open(file, false));

    ASSERT_TRUE(player.step());
    // The frame is delivered after step() returns. Waiting for the state alone is enough here,
    // since the player was stopped before.
    ASSERT_TRUE(waitUntil([&] { return player.state() == SequencePlayer::Paused; }));
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0}));
    EXPECT_EQ(player.currentFrame(), 1);

    player.replayLastFrame();
    // The player was already paused before the replay, so the state alone could be true too early;
    // the count proves that the new frame has arrived. The later steps wait the same way.
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 2 && player.state() == SequencePlayer::Paused; }));
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0, 0}));
    // A replay leaves the position alone, so the next step delivers frame 1 and skips nothing.
    EXPECT_EQ(player.currentFrame(), 1);

    ASSERT_TRUE(player.step());
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 3 && player.state() == SequencePlayer::Paused; }));
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(player.currentFrame(), 2);

    // A jump, then a step from there.
    player.setCurrentFrame(0);
    // The position may reach 3 by playing to the end, but it cannot be set there: valid targets
    // are 0 to 2.
    player.setCurrentFrame(3); // out of range: ignored
    player.setCurrentFrame(-1);
    EXPECT_EQ(player.currentFrame(), 0);
    ASSERT_TRUE(player.step());
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 4 && player.state() == SequencePlayer::Paused; }));
    EXPECT_EQ(recorder.markers().back(), 0);

    // Closed before the lock is taken, because update() needs the same lock and a report made
    // during closing would block on it.
    ASSERT_TRUE(player.close());
    std::lock_guard<std::mutex> guard(progress.lock);
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.front(), std::make_pair(0, 3));
    for (const auto& report : progress.reports) {
        // Both ends are allowed: 0 before the first frame and 3 once the last has been passed.
        EXPECT_GE(report.first, 0);
        EXPECT_LE(report.first, 3);
        EXPECT_EQ(report.second, 3);
    }
}

TEST(SequencePlayerPacing, SleepsTheRestOfTheFrameInterval)
{
    // The delay is 1000 / fps minus the elapsed time, cut to whole milliseconds and never below
    // zero. At 25 fps with 15.5 ms gone, 40 - 15.5 = 24.5 gives 24. A rate of zero or less gives
    // no delay, and 1e-9 fps, an interval of 1e12 ms, is clamped to the largest int.
    struct Case
    {
        double fps;
        double elapsed;
        int sleep;
    };
    const Case cases[] = {
        {30.0, 40.0, 0},                                          // too slow already: no sleep
        {30.0, 10.0, 23},                                         // 33.3 - 10, truncated
        {30.0, 33.0, 0},                                          // 0.33 truncates to 0
        {30.0, 0.0, 33},  {25.0, 15.5, 24},     {1000.0, 0.0, 1}, // the reconstruction rate: at most 1 ms
        {1000.0, 0.4, 0}, {1000.0, 5.0, 0},     {0.0, 0.0, 0},    // no rate, no pacing
        {-30.0, 0.0, 0},  {1e-9, 0.0, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequencePlayer::pacingDelay(c.fps, c.elapsed), c.sleep)
            << c.fps << " fps, " << c.elapsed << " ms";
}

TEST_F(SequencePlayerTest, ReconstructionRateDropsNoFrameForASlowListener)
{
    Recorder recorder;
    // Three milliseconds per frame against an interval of one keep the player permanently late. If
    // it skipped frames to catch up, the list of markers would have gaps.
    recorder.delayMs = 3;
    auto player = openPlayer(25, recorder, 1000.0);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(waitUntil([&] { return player->state() == SequencePlayer::Paused; }));
    std::vector<int> expected;
    for (int f = 0; f < 25; ++f)
        expected.push_back(f);
    EXPECT_EQ(recorder.markers(), expected);
}

TEST_F(SequencePlayerTest, VersionOneDepthIsConvertedToTenthsOfAMillimetre)
{
    const Eigen::Matrix3d depthK = intrinsics(20.0, 3.5, 2.5);
    const std::vector<unsigned short> stored = {650, 6501, 0, 6500, 1, 65535, 6499};
    // Paired with stored by index. Version 1 values are multiplied by ten, and anything above 6500
    // becomes 0: 6500 gives 65000, but 6501 is dropped although 65010 would still fit 16 bits.
    const std::vector<unsigned short> expected = {6500, 0, 0, 65000, 10, 0, 64990};
    auto makeDepth = [&](int) {
        auto image = frameDepth(0);
        for (std::size_t i = 0; i < stored.size(); ++i)
            image->pixels()[i] = stored[i];
        return image;
    };
    // Version 2 stores the same numbers and must return them untouched, which shows that the
    // conversion depends on the version.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const std::string file = path("v" + std::to_string(version) + ".tvs");
        writeSequence(file, version, 2, {&depthK, nullptr, nullptr}, makeDepth);
        SequencePlayer player;
        ASSERT_TRUE(player.open(file, false));
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
        // Frames can be read directly without starting playback. A null image means that the
        // caller does not want that part.
        ASSERT_TRUE(player.getFrame(1, 0, &depth, nullptr, nullptr));
        EXPECT_EQ(player.lastFrameIndex(0), 1);
        for (std::size_t i = 0; i < stored.size(); ++i)
            EXPECT_EQ(depth.pixels()[i], version == 1 ? expected[i] : stored[i]) << i;
    }
}

TEST_F(SequencePlayerTest, MappingFollowsTheDepthToColourCalibration)
{
    // With equal intrinsics and an identity transform, projecting a pixel out and back gives the
    // same pixel whatever its depth, so the expected mapping is known without computing it.
    const Eigen::Matrix3d k = intrinsics(10.0, 3.5, 2.5);
    const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
    auto makeDepth = [](int) {
        auto image = frameDepth(0);
        // Zero means no depth. This is column 5 of the first row, and it must map to infinity.
        image->pixels()[5] = 0;
        return image;
    };
    writeSequence(path("mapped.tvs"), 5, 1, {&k, &k, &identity}, makeDepth);
    writeSequence(path("plain.tvs"), 5, 1, {&k, &k, nullptr});

    {
        // Same intrinsics, no offset: every pixel with a value lands on itself.
        SequencePlayer player;
        ASSERT_TRUE(player.open(path("mapped.tvs"), false));
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
        TypedImage<float> mapping(TypeCode::Float, W, H, 1, 2);
        // No pixel has a negative coordinate, so an entry left unwritten fails the checks below.
        mapping.fill(-1.0f);
        ASSERT_TRUE(player.getFrame(0, 0, &depth, nullptr, &mapping));
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j) {
                // Two floats per pixel, column first and then row.
                const float* m = mapping.pixels() + 2 * (i * W + j);
                const bool border = i == 0 || j == 0 || i == H - 1 || j == W - 1;
                // Tested before the border case: pixel 5 lies on the top border, and only this
                // branch insists that it is infinite.
                if (i * W + j == 5) {
                    EXPECT_TRUE(std::isinf(m[0]) && std::isinf(m[1]));
                } else if (border && std::isinf(m[0])) {
                    // Rounding may put a border pixel just outside the colour image.
                    EXPECT_TRUE(std::isinf(m[1]));
                } else {
                    EXPECT_NEAR(m[0], j, 1e-4);
                    EXPECT_NEAR(m[1], i, 1e-4);
                }
            }

        // The first player was read through getFrame(); this one checks that playback also
        // supplies listeners with the mapping image.
        Recorder recorder;
        SequencePlayer playing;
        playing.addListener(&recorder);
        ASSERT_TRUE(playing.open(path("mapped.tvs"), false));
        ASSERT_TRUE(playing.step());
        ASSERT_TRUE(waitUntil([&] { return recorder.count() == 1; }));
        EXPECT_TRUE(recorder.deliveries()[0].hasMapping);
    }
    {
        // Without the transform there is nothing to map: all +infinity, never stale values.
        SequencePlayer player;
        ASSERT_TRUE(player.open(path("plain.tvs"), false));
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
        TypedImage<float> mapping(TypeCode::Float, W, H, 1, 2);
        mapping.fill(3.0f);
        ASSERT_TRUE(player.getFrame(0, 0, &depth, nullptr, &mapping));
        // ASSERT stops at the first finite entry instead of reporting up to 6144 of them.
        for (int k = 0; k < W * H * 2; ++k)
            ASSERT_TRUE(std::isinf(mapping.pixels()[k])) << k;
    }
}

TEST_F(SequencePlayerTest, GetFrameRefusesImagesThatDoNotFit)
{
    writeSequence(path("a.tvs"), 5, 2);
    SequencePlayer player;
    ASSERT_TRUE(player.open(path("a.tvs"), false));

    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, W, H, 1, 1);
    TypedImage<unsigned char> color(TypeCode::UnsignedByte, W, H, 1, 3);
    // Each of these images departs from a fitting one in a single property, so a refusal can be
    // traced to that property.
    TypedImage<unsigned short> smallDepth(TypeCode::UnsignedShort, W - 1, H, 1, 1);
    TypedImage<unsigned short> twoChannelDepth(TypeCode::UnsignedShort, W, H, 1, 2);
    TypedImage<float> floatDepth(TypeCode::Float, W, H, 1, 1);
    TypedImage<unsigned char> greyColor(TypeCode::UnsignedByte, W, H, 1, 1);
    TypedImage<unsigned char> bigColor(TypeCode::UnsignedByte, W, H + 1, 1, 3);
    TypedImage<float> oneChannelMapping(TypeCode::Float, W, H, 1, 1);
    struct Case
    {
        const char* name;
        Image* depth;
        Image* color;
        Image* mapping;
        int frame;
        bool ok;
    };
    // The case that reads both images comes first and takes frame 1. The refused cases after it
    // reuse the same images, and the checks below the loop show that they left the contents alone.
    const Case cases[] = {
        {"both", &depth, &color, nullptr, 1, true},
        {"timestamps only", nullptr, nullptr, nullptr, 0, true},
        {"narrow depth", &smallDepth, &color, nullptr, 0, false},
        {"two-channel depth", &twoChannelDepth, nullptr, nullptr, 0, false},
        {"float depth", &floatDepth, nullptr, nullptr, 0, false},
        {"grey colour", nullptr, &greyColor, nullptr, 0, false},
        {"tall colour", &depth, &bigColor, nullptr, 0, false},
        {"one-channel mapping", &depth, nullptr, &oneChannelMapping, 0, false},
        {"frame past the end", &depth, &color, nullptr, 2, false},
        {"negative frame", &depth, &color, nullptr, -1, false},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a timestamp from an earlier read cannot pass for a new one.
        std::uint64_t depthTime = 0;
        std::uint64_t colorTime = 0;
        EXPECT_EQ(player.getFrame(c.frame, 0, c.depth, c.color, c.mapping, &depthTime, &colorTime), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(depthTime, 5000u + c.frame) << c.name;
            EXPECT_EQ(colorTime, 7000u + c.frame) << c.name;
        }
    }
    // 101 is the marker of frame 1. A refused request for frame 0 that had written before checking
    // would have left 100 here.
    EXPECT_EQ(depth.pixels()[0], 101);
    // Colour passes through JPEG, so a small deviation from 10 is accepted.
    EXPECT_NEAR(color.pixels()[0], 10, 2);
}

TEST_F(SequencePlayerTest, DestroyingAPlayingPlayerEndsItsThread)
{
    for (int state : {SequencePlayer::Playing, SequencePlayer::Paused, SequencePlayer::Stopped}) {
        SCOPED_TRACE(state);
        Recorder recorder;
        recorder.delayMs = 1;
        auto player = openPlayer(3, recorder, 200.0);
        // Three frames would soon run out; looping keeps the thread busy until the command or the
        // destruction.
        player->setLoop(true);
        ASSERT_TRUE(player->play());
        ASSERT_TRUE(waitUntil([&] { return recorder.count() >= 2; }));
        // The playing case takes neither branch, so that player is destroyed in the middle of
        // playback.
        if (state == SequencePlayer::Paused) {
            ASSERT_TRUE(player->pause());
        }
        if (state == SequencePlayer::Stopped) {
            ASSERT_TRUE(player->stop());
        }
        player.reset();
        const std::size_t delivered = recorder.count();
        // At 200 frames per second the interval is 5 ms, so 20 ms would be enough for a surviving
        // thread to deliver again.
        sleepMs(20);
        EXPECT_EQ(recorder.count(), delivered);
    }
}

TEST_F(SequencePlayerTest, CommandsFromAListenerDoNotWaitForThemselves)
{
    Recorder recorder;
    auto player = openPlayer(5, recorder);
    // Atomic because the playback thread writes these flags and the test thread reads them.
    std::atomic<bool> paused{false};
    std::atomic<bool> closeRefused{false};
    recorder.onFrame = [&](const Recorder::Delivery& d) {
        if (d.marker == 1) {
            // This runs on the playback thread, the one that would have to acknowledge the
            // command. pause() must therefore succeed without waiting, and close() is refused
            // here.
            paused = player->pause();
            closeRefused = !player->close();
        }
    };
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(waitUntil([&] { return player->state() == SequencePlayer::Paused; }));
    EXPECT_TRUE(paused);
    EXPECT_TRUE(closeRefused);
    // The pause takes effect right after the current delivery: frame 2 is not sent, and it remains
    // the next to play.
    EXPECT_EQ(recorder.markers(), (std::vector<int>{0, 1}));
    EXPECT_EQ(player->currentFrame(), 2);
}
