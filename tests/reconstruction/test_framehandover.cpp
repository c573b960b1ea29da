// The frame hand-over: replacing and waiting, colour-less frames and the recorders, read
// failures, the video frame rate, the one-shot pre-filter, the per-sensor images and the
// calibration captures.
#include "reconstruction/framehandover.h"
#include "reconstruction/ratemeter.h"
#include "reconstruction/reconstructionloop.h"

#include "core/timer.h"
#include "sensors/imagerecorder.h"
#include "sensors/sequenceplayer.h"

#include "logcapture.h"
#include "looptesting.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace Quendrix;
using namespace QxLoopTest;

namespace {

/// A hand-over for `sensors` live scripted sensors of 64 × 48 pixels, images allocated.
class FrameHandoverTest : public ::testing::Test
{
  protected:
    // A test may call this again to get a fresh hand-over or another sensor count. The ASSERT
    // inside leaves only this helper, not the calling test.
    void setUpHandover(int sensorCount = 1)
    {
        // The old sensors still deliver to the old hand-over, so they go first; the assignment
        // below destroys that hand-over.
        sensors.clear();
        setUpSensors(parameters, sensorCount);
        // The parameters and effects outlive each hand-over that gets their addresses. The effects
        // are not cleared here, so their counters carry on when a test sets up a second time.
        handover = std::make_unique<FrameHandover>(&parameters, &effects);
        sensors = attachSensors(*handover, sensorCount);
        ASSERT_EQ(sensors.size(), size_t(sensorCount));
    }
    void SetUp() override { setUpHandover(); }

    // Builds a flat depth image that dies when this call returns, so whatever a test reads
    // afterwards must have been copied during the delivery. A null `color` makes a colour-less
    // frame, a null `pose` one without a pose.
    void deliver(int sensor, unsigned short depth, const ColorImage* color,
                 const Eigen::Matrix4d* pose = nullptr)
    {
        auto d = flatDepth(depth);
        RGBDFrame frame;
        frame.depthImage = d.get();
        frame.colorImage = color;
        frame.pose = pose;
        sensors[static_cast<size_t>(sensor)]->deliver(frame);
    }
    // One pixel identifies a delivered frame because the images are flat. This reads the input
    // side, before a pass of the loop has taken the frame over.
    unsigned short inputDepth(int sensor) { return handover->channel(sensor)->inputDepth->pixels()[0]; }
    unsigned char inputColor(int sensor) { return handover->channel(sensor)->inputColor->pixels()[0]; }

    ReconstructionParameters parameters;
    RecordingEffects effects;
    // Members are destroyed in reverse order: the sensors first, then the hand-over they deliver
    // to, and last the effects and parameters it points to. Keep this order when adding members.
    std::unique_ptr<FrameHandover> handover;
    std::vector<std::unique_ptr<QxTest::ScriptedSensor>> sensors;
};

/// A recorder on a fresh file with the test frames' sizes.
std::unique_ptr<ImageRecorder> openRecorder(const std::string& path, bool startWriter = true)
{
    // Returns null when the file cannot be opened, so callers that need a recorder assert on the
    // result. With `startWriter` false nothing drains the queue, which lets a test fill it
    // exactly.
    auto recorder = std::make_unique<ImageRecorder>(path);
    const Eigen::Matrix3d k = intrinsics(51.2, 32.0, 24.0);
    if (!recorder->open(64, 48, 64, 48, &k, nullptr, nullptr))
        return nullptr;
    if (startWriter)
        recorder->startWriter();
    return recorder;
}

/// First depth value and first colour byte of every frame of a recorded file.
std::vector<std::pair<int, int>> readBack(const std::string& path)
{
    SequencePlayer player;
    std::vector<std::pair<int, int>> frames;
    // A file that cannot be opened gives an empty list and an unreadable frame is skipped, so
    // callers check the size before they index.
    if (!player.open(path, false))
        return frames;
    DepthImage depth(TypeCode::UnsignedShort, 64, 48, 1, 1);
    ColorImage color(TypeCode::UnsignedByte, 64, 48, 1, 3);
    for (int f = 0; f < player.frameCount(); ++f)
        if (player.getFrame(f, 0, &depth, &color, nullptr))
            frames.emplace_back(depth.pixels()[0], color.pixels()[0]);
    return frames;
}

} // namespace

TEST_F(FrameHandoverTest, LiveFrameNotTakenIsReplacedAndCountedOnlyWhileRecording)
{
    for (bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        // A new hand-over per round starts with no pending frame and a drop count of zero, so the
        // second round does not see what the first left behind.
        setUpHandover();
        const std::string path = QxTest::makeTempDir() + "/replaced.tvs";
        std::unique_ptr<ImageRecorder> recorder = recording ? openRecorder(path) : nullptr;
        handover->attachRecorders(recorder.get(), nullptr, false);
        auto color = flatColor(10);
        // No pass of the loop runs between the two deliveries, so the frame of depth 1000 is still
        // pending when 2000 arrives and takes its place.
        deliver(0, 1000, color.get());
        deliver(0, 2000, color.get());
        EXPECT_TRUE(handover->channel(0)->newFrame.load());
        EXPECT_EQ(inputDepth(0), 2000);
        EXPECT_EQ(handover->droppedRecordingFrames(), recording ? 1 : 0);
        handover->detachRecorders();
        if (recorder) {
            // The recorder still got both frames: only the reconstruction lost one.
            recorder->stop();
            ASSERT_TRUE(recorder->finish());
            EXPECT_EQ(readBack(path).size(), 2u);
        }
    }
}

TEST_F(FrameHandoverTest, FrameWithoutColourKeepsColourInputAndRecordsTheLastColour)
{
    // No engine is set: a pass here just takes the pending frame over from the input images to the
    // channel's working images.
    ReconstructionLoop loop(*handover, &parameters, &effects);
    const std::string path = QxTest::makeTempDir() + "/colourless.tvs";
    std::unique_ptr<ImageRecorder> recorder = openRecorder(path);
    ASSERT_TRUE(recorder);
    handover->attachRecorders(recorder.get(), nullptr, false);

    auto color = flatColor(120);
    deliver(0, 1000, color.get());
    ASSERT_TRUE(loop.runPass());
    deliver(0, 2000, nullptr);
    EXPECT_EQ(inputDepth(0), 2000);
    // The pass has already taken the first frame, yet its colour must still be in the input image,
    // because a colour-less frame is completed from there.
    EXPECT_EQ(inputColor(0), 120);
    ASSERT_TRUE(loop.runPass());
    EXPECT_EQ(handover->channel(0)->color->pixels()[0], 120);

    handover->detachRecorders();
    // Detached: no further frame reaches the recorder.
    deliver(0, 3000, color.get());
    recorder->stop();
    ASSERT_TRUE(recorder->finish());
    const auto frames = readBack(path);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].first, 2000);
    // The depth must come back exactly, while the recorded colour may differ by up to 2 levels.
    EXPECT_NEAR(frames[1].second, 120, 2);
    EXPECT_EQ(handover->droppedRecordingFrames(), 0);
}

TEST_F(FrameHandoverTest, FullRecorderQueueDropsOrEndsTheRecording)
{
    ReconstructionLoop loop(*handover, &parameters, &effects);
    auto color = flatColor(10);
    // The file round has to come first: the request counter in `effects` is shared by both rounds,
    // and the in-memory round leaves it at 1.
    for (bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "to file");
        // Without a writer thread the queue fills after its capacity.
        std::unique_ptr<ImageRecorder> recorder = openRecorder(QxTest::makeTempDir() + "/full.tvs", false);
        ASSERT_TRUE(recorder);
        // The file round ends with 3 dropped frames, which would otherwise still be counted in the
        // in-memory round.
        handover->resetDroppedRecordingFrames();
        handover->attachRecorders(recorder.get(), nullptr, inMemory);
        QxTest::LogCapture log;
        const int extra = 3;
        // The first DefaultCapacity frames fill the queue and the last 3 find it full. Recording
        // to file, each of the 3 is logged and counted; recording in memory, the 3 together lead
        // to a single request to end the recording.
        for (int i = 0; i < ImageRecorder::DefaultCapacity + extra; ++i) {
            deliver(0, 1000, color.get());
            // Taking each frame at once keeps it from being replaced by the next one, which would
            // also raise the drop count and hide what the full queue adds.
            loop.runPass();
        }
        handover->detachRecorders();
        EXPECT_EQ(log.count("Dropped frame due to buffer overflow"), inMemory ? 0 : extra);
        EXPECT_EQ(handover->droppedRecordingFrames(), inMemory ? 0 : extra);
        EXPECT_EQ(effects.endRecordingRequests.load(), inMemory ? 1 : 0);
    }
}

TEST_F(FrameHandoverTest, ReadFailuresAskForLowResolutionAfterFifteenInARow)
{
    struct Case
    {
        const char* name;
        // The attempt numbers passed to onFrameError one after another; a jump in them means that
        // a read succeeded or the sequence was broken in between.
        std::vector<int> attempts;
        bool lowResolutionStart;
        int requests;
    };
    // Both ends are included, so range(12, 26) holds 15 numbers.
    auto range = [](int from, int to) {
        std::vector<int> r;
        for (int i = from; i <= to; ++i)
            r.push_back(i);
        return r;
    };
    auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A request comes with the 15th consecutive failure and the count then restarts: 1 to 29
    // leaves 14 after the first request, 1 to 30 completes a second 15. After a gap the first
    // failure only restarts the count without adding to it, so 12 to 26, although 15 failures,
    // asks for nothing and 27 brings the request.
    const std::vector<Case> cases = {
        {"1 to 14", range(1, 14), false, 0},
        {"1 to 15", range(1, 15), false, 1},
        {"1 to 29 (the count starts again)", range(1, 29), false, 1},
        {"1 to 30", range(1, 30), false, 2},
        {"gap after 10", join(range(1, 10), range(12, 26)), false, 0},
        {"gap after 10, then 16 in a row", join(range(1, 10), range(12, 27)), false, 1},
        {"started with low-resolution colour", range(1, 15), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own effects and hand-over, because the running failure count lives in
        // the hand-over and would leak into the next case.
        RecordingEffects own;
        FrameHandover h(&parameters, &own);
        h.setLowResolutionColor(c.lowResolutionStart);
        for (int attempt : c.attempts)
            h.onFrameError(attempt);
        EXPECT_EQ(own.lowResolutionRequests.load(), c.requests);
    }
}

TEST(RateMeter, FirstRateAfterTheWindowUnsmoothedThenBlended)
{
    RateMeter meter(500.0);
    // The first frame has no interval; six intervals of 100 ms pass the 500 ms window.
    EXPECT_FALSE(meter.addFrame(-1.0));
    // Five intervals add up to exactly 500 ms. The window has to be exceeded, not just reached, so
    // there is still no rate and rate() stays at -1.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(meter.addFrame(100.0)) << i;
    EXPECT_DOUBLE_EQ(meter.rate(), -1.0);
    ASSERT_TRUE(meter.addFrame(100.0));
    // The frame without an interval counts as a frame: 7 frames over 600 ms give about 11.67 fps,
    // not the 10 fps that the intervals alone suggest.
    const double first = 7 * 1000.0 / 600.0;
    EXPECT_DOUBLE_EQ(meter.rate(), first);
    // The next window: eleven intervals of 50 ms; 20 fps blended with the first rate.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(meter.addFrame(50.0));
    ASSERT_TRUE(meter.addFrame(50.0));
    // Eleven frames over 550 ms are 20 fps, the new value weighing 0.4 and the old one 0.6: 8 + 7
    // = 15 fps.
    EXPECT_NEAR(meter.rate(), 0.4 * 20.0 + 0.6 * first, 1e-9);
    meter.reset();
    EXPECT_DOUBLE_EQ(meter.rate(), -1.0);
}

TEST_F(FrameHandoverTest, VideoRateAppearsOnceHalfASecondOfFramesPassed)
{
    // Sensor 0 delivers every 40 ms from a capture thread. The stopwatch runs from the end of the
    // first delivery to inside the last one, so its total lies between the times taken around
    // the deliveries; nothing is shown before it exceeds 500 ms, and the first value is plain.
    auto color = flatColor(10);
    Timer clock;
    // Filled by the capture thread and read here after join(), so they need no lock.
    std::vector<double> before, after;
    std::thread capture([&] {
        // At 40 ms per frame the 500 ms are passed after roughly 14 deliveries. The limit of 30
        // ends the thread even if no rate is ever published.
        for (int i = 0; i < 30; ++i) {
            before.push_back(clock.elapsed());
            deliver(0, 1000, color.get());
            after.push_back(clock.elapsed());
            if (!effects.videoRateValues().empty())
                break;
            sleepMs(40);
        }
    });
    capture.join();
    const std::vector<double> rates = effects.videoRateValues();
    ASSERT_EQ(rates.size(), 1u);
    const size_t n = after.size();
    // Guarantees that index n - 2 below is a delivery after the first one, so that its time
    // difference to after[0] means something.
    ASSERT_GE(n, 3u);
    EXPECT_GT(after[n - 1] - before[0], 500.0);
    // The delivery before the last published nothing, so its stopwatch total was at most 500 ms;
    // this difference is a lower bound of that total.
    EXPECT_LE(before[n - 2] - after[0], 500.0);
    // The rate is n frames divided by the stopwatch total. The longest possible total gives the
    // lower bound here, the shortest one the upper bound in the next line, so the test holds
    // however unevenly the thread is scheduled.
    EXPECT_GE(rates[0], n * 1000.0 / (after[n - 1] - before[0]));
    EXPECT_LE(rates[0], n * 1000.0 / (before[n - 1] - after[0]));
    EXPECT_DOUBLE_EQ(handover->videoFps(), rates[0]);
    handover->resetVideoRate();
    EXPECT_DOUBLE_EQ(handover->videoFps(), -1.0);
}

TEST(FrameHandoverPrefilter, MatchesTheHandComputedFiveByFiveCase)
{
    // 1000 everywhere, 1300 in the centre, no depth in the lower right corner. Weights are
    // exp(-(dx² + dy²) / 32 - (d_q - d)² / 180000); the window is clipped to the image and the
    // zero neighbour takes part with its tiny weight.
    DepthImage input(TypeCode::UnsignedShort, 5, 5, 1, 1), output(TypeCode::UnsignedShort, 5, 5, 1, 1);
    std::fill_n(input.pixels(), 25, static_cast<unsigned short>(1000));
    input.pixels()[2 * 5 + 2] = 1300;
    input.pixels()[4 * 5 + 4] = 0;
    FrameHandover::prefilterDepth(input, output);
    struct Expected
    {
        int x, y;
        unsigned short value;
    };
    // For the centre, the 23 neighbours at 1000 weigh about 12.34 together against 1 for itself,
    // so the result is 1000 + 300 / 13.34 = 1022.5, stored as 1022. Results are cut off, not
    // rounded: at (3, 3) the mean is about 1012.6 and 1012 is expected. A pixel without depth
    // stays 0 and is not filled from its neighbours.
    for (const Expected& e : {Expected{2, 2, 1022}, Expected{0, 0, 1018}, Expected{4, 0, 1018},
                              Expected{3, 3, 1012}, Expected{3, 4, 1015}, Expected{4, 4, 0}}) {
        SCOPED_TRACE(std::to_string(e.x) + ", " + std::to_string(e.y));
        EXPECT_EQ(output.pixels()[e.y * 5 + e.x], e.value);
    }
}

TEST_F(FrameHandoverTest, OneShotAcquisitionPrefiltersTheInputButRecordsTheDeliveredDepth)
{
    ReconstructionLoop loop(*handover, &parameters, &effects);
    loop.setEngine(std::make_unique<ScriptedEngine>());
    // The argument selects the one-shot acquisition, and it must be running before the delivery,
    // since the filter is applied while the frame is handed over. No pass of the loop is needed
    // for that.
    ASSERT_TRUE(loop.start(true));
    const std::string path = QxTest::makeTempDir() + "/oneshot.tvs";
    std::unique_ptr<ImageRecorder> recorder = openRecorder(path);
    handover->attachRecorders(recorder.get(), nullptr, false);

    auto depth = flatDepth(1000);
    // A completely flat image would come through the filter unchanged. The raised corner tells the
    // two apart: it falls to about 1056 in the filtered image, and it is also the pixel that
    // readBack() returns.
    depth->pixels()[0] = 1300;
    auto color = flatColor(10);
    RGBDFrame frame;
    frame.depthImage = depth.get();
    frame.colorImage = color.get();
    sensors[0]->deliver(frame);

    DepthImage expected(TypeCode::UnsignedShort, 64, 48, 1, 1);
    FrameHandover::prefilterDepth(*depth, expected);
    const DepthImage* input = handover->channel(0)->inputDepth.get();
    EXPECT_TRUE(std::equal(expected.pixels(), expected.pixels() + expected.elementCount(), input->pixels()));
    EXPECT_NE(input->pixels()[0], 1300);

    handover->detachRecorders();
    recorder->stop();
    ASSERT_TRUE(recorder->finish());
    const auto frames = readBack(path);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 1300);
}

TEST_F(FrameHandoverTest, ImagesAreAllocatedWithTheSensorSizesAndABackgroundRamp)
{
    parameters.setDepthWidth(0, 32);
    parameters.setDepthHeight(0, 24);
    parameters.setColorWidth(0, 48);
    parameters.setColorHeight(0, 40);
    auto color = flatColor(99);
    // Delivered while the images still have their old size, so that there is a pending frame and
    // non-zero input content for the reallocation to clear.
    deliver(0, 1234, color.get());
    // Reallocating for the new sizes reuses the buffers, empties the inputs and drops the frame.
    ASSERT_TRUE(handover->allocateSensorImages(0));
    SensorChannel& c = *handover->channel(0);
    EXPECT_FALSE(c.newFrame.load());
    // The scene and background images follow the depth size; the display colour image below
    // follows the colour size.
    for (const MemImage* image : std::initializer_list<const MemImage*>{
             c.inputDepth.get(), c.depth.get(), c.cutOffDepth.get(), c.inputMapping.get(), c.mapping.get(),
             c.scene.get(), c.background.get()}) {
        EXPECT_EQ(image->width(), 32);
        EXPECT_EQ(image->height(), 24);
    }
    for (const MemImage* image : {c.inputColor.get(), c.color.get(), c.displayColor.get()}) {
        EXPECT_EQ(image->width(), 48);
        EXPECT_EQ(image->height(), 40);
    }
    const DepthImage* inputDepth = c.inputDepth.get();
    EXPECT_TRUE(std::all_of(inputDepth->pixels(), inputDepth->pixels() + inputDepth->elementCount(),
                            [](unsigned short v) { return v == 0; }));
    const ColorImage* inputColor = c.inputColor.get();
    EXPECT_TRUE(std::all_of(inputColor->pixels(), inputColor->pixels() + inputColor->elementCount(),
                            [](unsigned char v) { return v == 0; }));
    // Unlike the depth and colour inputs, an empty mapping is marked by infinity and not by zero.
    // The first and last elements stand for the whole image.
    const auto* mapping = c.inputMapping.get();
    EXPECT_TRUE(std::isinf(mapping->pixels()[0]) &&
                std::isinf(mapping->pixels()[mapping->elementCount() - 1]));

    // The background runs from 55 in the top row to 95 in the bottom row, the same in every
    // channel and column.
    const ColorImage* background = c.background.get();
    auto grey = [&](int row, int column, int channel) {
        // Rows of 32 pixels with three interleaved bytes each.
        return background->pixels()[(row * 32 + column) * 3 + channel];
    };
    EXPECT_EQ(grey(0, 0, 0), 55);
    EXPECT_EQ(grey(23, 31, 2), 95);
    // Row 12 of 0 to 23: 55 + 40 * 12 / 23 = 75.87, cut off to 75.
    EXPECT_EQ(grey(12, 5, 1), static_cast<int>((1.0 - 12.0 / 23.0) * 55.0 + 12.0 / 23.0 * 95.0));
    for (int row = 1; row < 24; ++row) {
        EXPECT_GE(grey(row, 0, 0), grey(row - 1, 0, 0));
        EXPECT_EQ(grey(row, 7, 0), grey(row, 7, 2));
    }
}

TEST_F(FrameHandoverTest, AllocationThatCannotBeMadeIsReported)
{
    // 70000 * 70000 is 4.9e9 pixels, more than a 32-bit count can hold.
    parameters.setDepthWidth(0, 70000);
    parameters.setDepthHeight(0, 70000);
    QxTest::LogCapture log;
    EXPECT_FALSE(handover->allocateSensorImages(0));
    EXPECT_TRUE(log.hasError("Couldn't allocate memory for images"));
    // The fixture has a single sensor, so index 5 names no channel; this too returns false.
    EXPECT_FALSE(handover->allocateSensorImages(5));
}

TEST_F(FrameHandoverTest, FramesOfUnknownSendersOrWithoutDepthAreIgnored)
{
    QxTest::ScriptedSensor stranger;
    // The hand-over listens to this sensor, but it is not among the sensors it was set up with, so
    // the frame belongs to no channel.
    stranger.addListener(handover.get());
    auto depth = flatDepth(500);
    RGBDFrame frame;
    frame.depthImage = depth.get();
    stranger.deliver(frame);
    EXPECT_FALSE(handover->channel(0)->newFrame.load());

    RGBDFrame noDepth;
    sensors[0]->deliver(noDepth);
    EXPECT_FALSE(handover->channel(0)->newFrame.load());
    // Ignored frames must not hide the busy display either; the first accepted frame at the end of
    // the test does.
    EXPECT_EQ(effects.busyHides.load(), 0);

    // A played frame names its sensor by index, which must be one of the hand-over's.
    RGBDFrame played;
    played.depthImage = depth.get();
    played.sensor = FrameSender::playback(3);
    handover->onNewFrame(&played);
    EXPECT_FALSE(handover->channel(0)->newFrame.load());

    // The counterpart to the checks above: the same hand-over does accept a depth-only frame from
    // its own sensor.
    deliver(0, 700, nullptr);
    EXPECT_TRUE(handover->channel(0)->newFrame.load());
    EXPECT_EQ(effects.busyHides.load(), 1);
}

TEST_F(FrameHandoverTest, IncomingPoseIsKeptPerSensor)
{
    setUpHandover(2);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 42.0;
    deliver(0, 1000, nullptr, &pose);
    deliver(1, 1000, nullptr);
    EXPECT_EQ(handover->channel(0)->incomingPose, pose);
    // A frame without a pose is marked by an all-zero matrix, which no rigid pose can equal;
    // identity would be a valid pose. The tolerance of 0.0 makes the test exact.
    EXPECT_TRUE(handover->channel(1)->incomingPose.isZero(0.0));
    // The second frame of sensor 0 has no pose and must clear the stored one, or the old pose
    // would be taken for that of the new frame.
    deliver(0, 1000, nullptr);
    EXPECT_TRUE(handover->channel(0)->incomingPose.isZero(0.0));
}

TEST_F(FrameHandoverTest, CalibrationCapturesCollectClonesPerSensorWhileActive)
{
    setUpHandover(2);
    auto color = flatColor(33);
    // Delivered before the capture is switched on, like the frame of depth 500 after it is
    // switched off; neither may show up in the lists.
    deliver(0, 100, color.get());
    handover->setCalibrationCaptureActive(true);
    deliver(0, 200, color.get());
    deliver(1, 300, color.get());
    deliver(1, 400, nullptr);
    handover->setCalibrationCaptureActive(false);
    deliver(1, 500, color.get());

    std::vector<std::vector<CalibrationCapture>> captures = handover->takeCalibrationCaptures();
    ASSERT_EQ(captures.size(), 2u);
    ASSERT_EQ(captures[0].size(), 1u);
    ASSERT_EQ(captures[1].size(), 2u);
    // The depth images built by deliver() no longer exist here, so the captures must own their
    // copies.
    EXPECT_EQ(captures[0][0].depth->pixels()[0], 200);
    EXPECT_EQ(captures[0][0].color->pixels()[0], 33);
    EXPECT_EQ(captures[1][1].depth->pixels()[0], 400);
    // A capture keeps exactly what was delivered: no colour here, although the recorders get the
    // last colour in the same situation.
    EXPECT_EQ(captures[1][1].color, nullptr);
    // Taken out: the lists start empty again.
    captures = handover->takeCalibrationCaptures();
    // Taking the captures empties the lists but keeps one list per sensor.
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_TRUE(captures[0].empty() && captures[1].empty());
}

TEST_F(FrameHandoverTest, PlaybackWaitsForTheLoopAndLosesNoFrame)
{
    const std::string path = QxTest::makeTempDir() + "/played.tvs";
    const int frames = 12;
    // The depth value 1000 + i identifies each frame, so the checks can tell a lost frame from a
    // repeated or swapped one.
    ASSERT_TRUE(writeSequence(path, frames, 64, 48, intrinsics(51.2, 32.0, 24.0), [](int i) {
        return std::make_pair(flatDepth(static_cast<unsigned short>(1000 + i)), flatColor(10));
    }));
    SequencePlayer player;
    player.addListener(handover.get());
    ASSERT_TRUE(player.open(path, false));
    // No live sensors here: the player is the source, and its frames go to channel 0.
    handover->setSources({}, &player);

    // Without the reconstruction thread nothing waits: only the last frame is left.
    player.setFramesPerSecond(1000.0);
    ASSERT_TRUE(player.play());
    // The player pauses by itself after the last frame, which marks the end of the playback.
    ASSERT_TRUE(waitFor([&] { return player.state() == SequencePlayer::Paused; }));
    EXPECT_EQ(inputDepth(0), 1000 + frames - 1);

    // With the thread and a slow engine every frame goes through, numbered as in the sequence.
    ReconstructionLoop loop(*handover, &parameters, &effects);
    auto engine = std::make_unique<ScriptedEngine>();
    // Ten times the 1 ms between frames at 1000 frames per second, so the player is bound to run
    // ahead unless it waits for the loop.
    engine->stepDelayMs = 10;
    // The loop takes ownership of the engine, so this pointer is valid only as long as the loop
    // keeps it.
    ScriptedEngine* scripted = engine.get();
    loop.setEngine(std::move(engine));
    // Done before start(), so the frame of depth 1011 does not become an extra step in front of
    // the twelve.
    EXPECT_TRUE(loop.runPass()); // takes the frame left over
    loop.startThread();
    ASSERT_TRUE(loop.start(false));
    player.setCurrentFrame(0);
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(waitFor([&] { return player.state() == SequencePlayer::Paused; }));
    // The steps are written on the reconstruction thread, so they are read after the acquisition
    // has come to a stop. Pausing of the player alone is not enough, as the engine may still be
    // working on the last frame.
    loop.stopAndWait(true);
    const std::vector<EngineCall> steps = scripted->steps();
    ASSERT_EQ(steps.size(), static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(steps[static_cast<size_t>(i)].depth[0], 1000 + i) << i;
    EXPECT_EQ(loop.frameNumber(0), frames);
    EXPECT_EQ(loop.counters().processed, frames);
    loop.joinThread();
    player.close();
}
