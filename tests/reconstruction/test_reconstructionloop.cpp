// The reconstruction loop: the tracked counters and fusing, relocalisation, frames with their own
// pose, several sensors, one-shot acquisition, the keep rules of the tracked-sequence store,
// frame numbers, engine errors, the depth cut-off, the scene image, the step boundary, the frame
// waiting when a scan starts, and a run of the CPU engine fed by a capture thread against the bare
// engine loop, and the revisions of the shown images that the live views follow.
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"

#include "core/poses.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/sequenceplayer.h"
#include "sensors/syntheticscene.h"

#include "enginetesting.h"
#include "logcapture.h"
#include "looptesting.h"
#include "testing.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Quendrix;
using namespace QxLoopTest;

namespace {

Eigen::Matrix4d movedPose(double x, double degreesAboutZ = 0.0)
{
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(degreesAboutZ * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    pose.topRightCorner<3, 1>() = Eigen::Vector3d(x, 0.0, 700.0);
    return pose;
}

/// A relocaliser whose frame codes come from a script (all zero once it is used up).
class ScriptedRelocalizer : public Relocalizer
{
  public:
    void encode(const TypedImage<unsigned short>*, const TypedImage<unsigned char>*,
                unsigned char* codes) override
    {
        std::vector<unsigned char> next(FernCount, 0);
        if (!script.empty()) {
            next = script.front();
            script.pop_front();
        }
        std::copy(next.begin(), next.end(), codes);
    }
    std::deque<std::vector<unsigned char>> script;
};

/// Codes equal to 0 for the first `zeros` ferns and `rest` for the others.
std::vector<unsigned char> codes(int zeros, unsigned char rest)
{
    std::vector<unsigned char> c(Relocalizer::FernCount, rest);
    std::fill_n(c.begin(), zeros, 0);
    return c;
}

/// One scripted 160 x 120 sensor, the hand-over and a loop on a CPU engine.
struct CpuEngineLoop
{
    explicit CpuEngineLoop(ReconstructionParameters* parameters)
        : handover(parameters, &effects), loop(handover, parameters, &effects)
    {
        loop.setSensorCount(1);
        sensor.addListener(&handover);
        handover.setSources({&sensor}, nullptr);
        loop.setEngine(std::make_unique<SurfaceReconstructionCPU>());
    }
    RecordingEffects effects;
    FrameHandover handover;
    ReconstructionLoop loop;
    QxTest::ScriptedSensor sensor{160, 120, 160, 120};
};

/// Scripted sensors, the hand-over and a loop on a scripted engine; frames go through one pass
/// at a time on the test thread.
class ReconstructionLoopTest : public ::testing::Test
{
  protected:
    void setUpLoop(int sensorCount = 1, int colorWidth = 64, int colorHeight = 48,
                   std::unique_ptr<Relocalizer> relocalizer = nullptr)
    {
        loop.reset();
        handover.reset();
        sensors.clear();
        setUpSensors(parameters, sensorCount, 64, 48, colorWidth, colorHeight);
        handover = std::make_unique<FrameHandover>(&parameters, &effects);
        loop = std::make_unique<ReconstructionLoop>(*handover, &parameters, &effects, std::move(relocalizer));
        loop->setSensorCount(sensorCount);
        for (int s = 0; s < sensorCount; ++s)
            ASSERT_TRUE(loop->allocateSensorImages(s));
        sensors = connectSensors(*handover, sensorCount);
        auto e = std::make_unique<ScriptedEngine>();
        engine = e.get();
        loop->setEngine(std::move(e));
    }
    void SetUp() override { setUpLoop(); }

    /// Delivers a frame and lets the loop take it.
    void frame(int sensor = 0, unsigned short depth = 1000, const Eigen::Matrix4d* pose = nullptr)
    {
        auto d = flatDepth(depth);
        auto c = flatColor(50);
        RGBDFrame f;
        f.depthImage = d.get();
        f.colorImage = c.get();
        f.pose = pose;
        sensors[static_cast<size_t>(sensor)]->deliver(f);
        EXPECT_TRUE(loop->runPass());
    }

    ReconstructionParameters parameters;
    RecordingEffects effects;
    std::unique_ptr<FrameHandover> handover;
    std::unique_ptr<ReconstructionLoop> loop;
    std::vector<std::unique_ptr<QxTest::ScriptedSensor>> sensors;
    ScriptedEngine* engine = nullptr;
};

} // namespace

TEST_F(ReconstructionLoopTest, LossResetsTheCounterAndFusingWaitsForFiveTrackedFrames)
{
    ASSERT_TRUE(loop->start(false));
    engine->scriptResults({0, 1, 0, 0, 0, 0, 0, 0});
    engine->scriptPoses({movedPose(3.0)});
    struct Expected
    {
        int counter;
        bool integrate;
        bool relocalised;
    };
    const std::vector<Expected> expected = {
        {5, true, false}, // every sensor starts fully tracked: the first frame is fused
        {0, true, false}, // lost
        {1, false, true}, // found again through the relocaliser's key frame
        {2, false, false}, {3, false, false},
        {4, false, false}, {5, false, false}, // published, but fused only from the next frame on
        {5, true, false},
    };
    EXPECT_EQ(loop->frameNumber(0), -1);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const size_t before = engine->calls().size();
        frame();
        const std::vector<EngineCall> calls = engine->calls();
        ASSERT_EQ(calls.size(), before + (expected[i].relocalised ? 2 : 1));
        EXPECT_EQ(calls[before].isSetPose, expected[i].relocalised);
        EXPECT_EQ(calls.back().integrate, expected[i].integrate);
        EXPECT_EQ(loop->trackedCounter(0), expected[i].counter);
        // Live frames are numbered -1, 0, 1, ...
        EXPECT_EQ(loop->frameNumber(0), static_cast<int>(i));
    }
    // The relocalisation started from the key frame of the first frame, without a given pose.
    const std::vector<Eigen::Matrix4d> setPoses = engine->setPoses();
    ASSERT_EQ(setPoses.size(), 1u);
    EXPECT_TRUE(setPoses[0].isApprox(movedPose(3.0), 1e-6));
    EXPECT_FALSE(engine->steps()[2].hasPose);
    EXPECT_FALSE(engine->steps()[2].track);

    const ReconstructionLoop::Counters counters = loop->counters();
    EXPECT_EQ(counters.processed, 8);
    EXPECT_EQ(counters.tracked, 7);
    EXPECT_EQ(counters.lost, 1);
    EXPECT_EQ(effects.trackingStates(), (std::vector<bool>{true, false, true, true, true, true, true, true}));
}

TEST_F(ReconstructionLoopTest, RelocalisationTriesGoodCandidatesBestFirstThenTheLastTrackedPose)
{
    const Eigen::Matrix4d a = movedPose(10.0), b = movedPose(20.0), c = movedPose(30.0);
    struct Case
    {
        const char* name;
        bool initialised;
        std::vector<int> tries;             ///< results of the relocalisation steps
        std::vector<Eigen::Matrix4d> poses; ///< poses tried, in order
        int counter;
        bool error;
    };
    const std::vector<Case> cases = {
        {"second candidate and fallback fail, the last tracked pose holds",
         true,
         {1, 1, 0},
         {a, b, c},
         1,
         false},
        {"best candidate holds", true, {0}, {a}, 1, false},
        {"nothing holds", true, {1, 1, 1}, {a, b, c}, 0, false},
        {"an engine error stops the search", true, {1, -5}, {a, b}, 0, true},
        {"without an initialised relocaliser only the last tracked pose", false, {0}, {c}, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto relocalizer = std::make_unique<ScriptedRelocalizer>();
        // Key frames A, B, C of frames 1 to 3 share 400, 300 and 200 codes with the lost frame
        // (scores 0.8, 0.6 and 0.4) and differ enough from each other to be admitted.
        relocalizer->script = {codes(400, 3), codes(300, 4), codes(200, 5), codes(500, 0)};
        ScriptedRelocalizer* scripted = relocalizer.get();
        if (k.initialised)
            setUpLoop(1, 64, 48, std::move(relocalizer));
        else
            setUpLoop(1, 0, 0, std::move(relocalizer)); // no colour size: the relocaliser cannot start
        QxTest::LogCapture log;
        ASSERT_TRUE(loop->start(false));
        ASSERT_EQ(loop->relocalizer().isInitialised(), k.initialised);
        engine->scriptPoses({a, b, c});
        engine->scriptResults({0, 0, 0, 1});
        for (int i = 0; i < 4; ++i)
            frame();
        if (k.initialised) {
            EXPECT_EQ(scripted->keyframeCount(), 3);
        }
        EXPECT_TRUE(loop->lastTrackedPose().isApprox(c, 1e-6));
        EXPECT_EQ(loop->trackedCounter(0), 0);

        for (int result : k.tries)
            engine->scriptResults({result});
        frame();
        const std::vector<Eigen::Matrix4d> tried = engine->setPoses();
        ASSERT_EQ(tried.size(), k.poses.size());
        for (size_t i = 0; i < tried.size(); ++i)
            EXPECT_TRUE(tried[i].isApprox(k.poses[i], 1e-6)) << i;
        for (const EngineCall& step : engine->steps()) {
            if (!step.hasPose) {
                EXPECT_FALSE(step.integrate);
            }
        }
        EXPECT_EQ(loop->trackedCounter(0), k.counter);
        EXPECT_EQ(log.hasError("Error occurred during reconstruction. Aborting."), k.error);
        EXPECT_EQ(effects.stops.load(), k.error ? 1 : 0);
        // An engine error drops the frame: its number is not used up.
        EXPECT_EQ(loop->frameNumber(0), k.error ? 3 : 4);
        effects.stops = 0;
    }
}

TEST_F(ReconstructionLoopTest, FrameWithItsOwnPoseIsFusedThereWithoutTracking)
{
    ASSERT_TRUE(loop->start(false));
    const Eigen::Matrix4d pose = movedPose(42.0, 3.0);
    frame(0, 1000, &pose);
    const EngineCall step = engine->steps().at(0);
    EXPECT_TRUE(step.hasPose);
    EXPECT_EQ(step.pose, pose);
    EXPECT_FALSE(step.track);
    EXPECT_TRUE(step.integrate);
    EXPECT_TRUE(loop->sensorPose(0).isApprox(pose, 1e-6));
    // The next frame without a pose is tracked from there.
    frame();
    EXPECT_TRUE(engine->steps().at(1).track);
    EXPECT_TRUE(engine->steps().at(1).pose.isApprox(pose, 1e-6));
}

TEST_F(ReconstructionLoopTest, LostSensorTracksOnWithoutRelocalisingWhileAnotherIsTracked)
{
    setUpLoop(2);
    ASSERT_TRUE(loop->start(false));
    const Eigen::Matrix4d p0 = movedPose(5.0), p1 = movedPose(8.0), p1b = movedPose(9.0);
    engine->scriptPoses({p0, p1, p1b});
    engine->scriptResults({0, 0, 1, 0, 0});
    frame(0);
    frame(1);
    frame(0); // lost
    EXPECT_FALSE(loop->isTracked(0));
    EXPECT_TRUE(loop->isTracked(1));
    frame(1);
    frame(0); // sensor 1 is tracked: no relocalisation
    EXPECT_TRUE(engine->setPoses().empty());
    const std::vector<EngineCall> steps = engine->steps();
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_TRUE(steps[4].hasPose);
    EXPECT_TRUE(steps[4].track);
    EXPECT_TRUE(steps[4].pose.isApprox(p0, 1e-6));
    EXPECT_FALSE(steps[4].integrate);
    // Only sensor 0 renders the scene.
    EXPECT_TRUE(steps[0].scene);
    EXPECT_FALSE(steps[1].scene);
    EXPECT_EQ(loop->trackedCounter(0), 1);

    // Both lost: sensor 1's frames are not tracked without a frame step; sensor 0 relocalises.
    engine->scriptResults({1, 1});
    frame(1);
    frame(0);
    frame(1);
    EXPECT_EQ(engine->steps().size(), 7u);
    EXPECT_FALSE(loop->isTracked(0));
    EXPECT_FALSE(loop->isTracked(1));
    const size_t before = engine->steps().size();
    frame(1);
    EXPECT_EQ(engine->steps().size(), before);
    EXPECT_EQ(loop->frameNumber(1), 4);
}

TEST_F(ReconstructionLoopTest, OneShotWithTwoSensorsStopsAtTheFirstFrameAfterBoth)
{
    setUpLoop(2);
    ASSERT_TRUE(loop->start(true));
    QxTest::LogCapture log;
    frame(0);
    frame(0); // sensor 1 is still pending: skipped
    EXPECT_EQ(effects.stops.load(), 0);
    frame(1);
    EXPECT_EQ(effects.stops.load(), 0);
    frame(0);
    EXPECT_EQ(effects.stops.load(), 1);
    frame(1);
    EXPECT_EQ(effects.stops.load(), 1); // asked once
    const std::vector<EngineCall> steps = engine->steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(steps[0].force && steps[1].force);
    EXPECT_EQ(log.count("Skipping frame"), 3);
    EXPECT_EQ(log.count("Received frame from sensor 0"), 3);
    EXPECT_EQ(loop->counters().skipped, 3);
    loop->stopAndWait();
    EXPECT_FALSE(loop->isOneShotAcquisition());
}

TEST(KeepTrackedFrame, MotionEveryTenthFramePlaybackAndKeepNext)
{
    struct Case
    {
        bool keepNext, playback;
        double translation, angle;
        int frameNumber;
        bool kept;
    };
    const std::vector<Case> cases = {
        {false, false, 6.0, 0.5, 3, false}, // moved but hardly turned
        {false, false, 6.0, 0.5, 10, true}, // a tenth frame
        {false, false, 4.9, 3.0, 3, false}, // turned but hardly moved
        {false, false, 5.0, 1.0, 3, true},  // both at their bounds
        {false, false, 0.0, 0.0, -1, false}, {false, false, 0.0, 0.0, 0, true},
        {false, true, 0.0, 0.0, 7, true},    {true, false, 0.0, 0.0, 7, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepTrackedFrame(c.keepNext, c.playback, c.translation, c.angle, c.frameNumber), c.kept)
            << c.translation << " mm, " << c.angle << " deg, frame " << c.frameNumber;
}

TEST_F(ReconstructionLoopTest, LiveStoreKeepsTheFirstFrameEveryTenthAndRealMoves)
{
    auto store = std::make_unique<TrackedSequence>(QxTest::makeTempDir() + "/tmp.tvs", &parameters);
    ASSERT_NE(store->recorder(), nullptr);
    store->recorder()->startWriter();
    TrackedSequence* kept = store.get();
    loop->setTrackedSequence(std::move(store));
    ASSERT_TRUE(loop->start(false));

    // Poses alternate between A and B, 6 mm and 0.5 degrees apart; frame 12 moves 10 mm and 2 degrees.
    const Eigen::Matrix4d a = movedPose(0.0), b = movedPose(6.0, 0.5), far = movedPose(16.0, 2.5);
    double translation, angle;
    poseDifference(a, b, translation, angle);
    ASSERT_NEAR(translation, 6.0, 1e-9);
    ASSERT_NEAR(angle, 0.5, 1e-9);
    std::vector<Eigen::Matrix4d> poses;
    for (int n = -1; n <= 11; ++n)
        poses.push_back(n % 2 ? a : b);
    poses.push_back(far);
    engine->scriptPoses(poses);
    for (size_t i = 0; i < poses.size(); ++i)
        frame();
    EXPECT_FALSE(loop->keepNextFrame());

    std::vector<Eigen::Matrix4d> cameras;
    for (const auto& entry : kept->frames(0))
        cameras.push_back(entry.second.camera);
    // Frames -1 (the first), 0 and 10 (tenth frames) and 12 (moved and turned).
    ASSERT_EQ(cameras.size(), 4u);
    EXPECT_TRUE(cameras[0].isApprox(a, 1e-6));
    EXPECT_TRUE(cameras[1].isApprox(b, 1e-6));
    EXPECT_TRUE(cameras[2].isApprox(b, 1e-6));
    EXPECT_TRUE(cameras[3].isApprox(far, 1e-6));
    // The projection is the depth intrinsics times the camera.
    TrackedFrame first;
    ASSERT_TRUE(kept->getFrameInfo(0, kept->frames(0).begin()->first, first));
    Eigen::Matrix3d k;
    ASSERT_TRUE(parameters.depthIntrinsics(0, k));
    EXPECT_TRUE(first.projection.isApprox(k * a.topRows<3>(), 1e-9));
    EXPECT_TRUE(first.marked); // sensor 0's first key frame

    // Stopped: the recorded frames read back.
    loop->stopAndWait();
    ASSERT_TRUE(kept->finishRecording());
    DepthImage depth(TypeCode::UnsignedShort, 64, 48, 1, 1);
    for (const auto& entry : kept->frames(0))
        EXPECT_TRUE(kept->readFrame(0, entry.first, &depth, nullptr, nullptr));
}

TEST_F(ReconstructionLoopTest, EngineErrorsLogAndAskForOneStop)
{
    ASSERT_TRUE(loop->start(false));
    QxTest::LogCapture log;
    engine->scriptResults(
        {ReconstructionResult::DepthStageFailed, ReconstructionResult::IntegrationFailed, 0});
    frame();
    EXPECT_TRUE(log.hasError("Error occurred during reconstruction. Aborting."));
    EXPECT_EQ(effects.stops.load(), 1);
    EXPECT_EQ(loop->trackedCounter(0), 0);
    EXPECT_EQ(loop->frameNumber(0), -1);
    EXPECT_TRUE(loop->isReconstructing()); // the queued stop clears it
    frame();
    EXPECT_EQ(effects.stops.load(), 1);
    EXPECT_EQ(log.count("Error occurred during reconstruction. Aborting."), 2);
    frame();
    EXPECT_EQ(loop->trackedCounter(0), 1);
    EXPECT_EQ(loop->frameNumber(0), 0);
    EXPECT_EQ(loop->counters().failed, 2);
    EXPECT_EQ(loop->counters().processed, 1);
    EXPECT_EQ(effects.trackingStates(), std::vector<bool>{true});
    // A new start may ask again.
    ASSERT_TRUE(loop->start(false));
    engine->scriptResults({ReconstructionResult::TrackingFailed});
    frame();
    EXPECT_EQ(effects.stops.load(), 2);
}

TEST_F(ReconstructionLoopTest, DepthCutOffReachesTheEngineOnly)
{
    ASSERT_TRUE(loop->start(false));
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "cut-off on" : "cut-off off");
        handover->setDepthCutOff(0, enabled, 100);
        auto depth = flatDepth(900);
        depth->pixels()[1] = 1000; // exactly the cut-off
        depth->pixels()[2] = 1001;
        depth->pixels()[3] = 40000;
        RGBDFrame f;
        f.depthImage = depth.get();
        sensors[0]->deliver(f);
        loop->runPass();
        const std::vector<unsigned short> seen = engine->steps().back().depth;
        EXPECT_EQ(seen[0], 900);
        EXPECT_EQ(seen[1], 1000);
        EXPECT_EQ(seen[2], enabled ? 0 : 1001);
        EXPECT_EQ(seen[3], enabled ? 0 : 40000);
        // The views keep the depth as delivered.
        EXPECT_EQ(handover->channel(0)->depth->pixels()[3], 40000);
    }
}

TEST_F(ReconstructionLoopTest, OnlyASensorWithADepthToColourTransformationHandsItsMappingToTheEngine)
{
    // Without the transformation the mapping image maps no pixel: an engine reading it would
    // fuse no colour at all.
    for (const bool transformed : {false, true}) {
        SCOPED_TRACE(transformed ? "with a depth-to-colour transformation" : "without one");
        setUpLoop();
        if (transformed)
            parameters.setDepthToColorTransformation(0, movedPose(25.0));
        ASSERT_TRUE(loop->start(false));
        frame();                    // tracked
        engine->scriptResults({1}); // lost
        frame();
        frame(); // relocalised
        const std::vector<EngineCall> steps = engine->steps();
        ASSERT_GE(steps.size(), 3u);
        for (const EngineCall& call : steps)
            EXPECT_EQ(call.hasMapping, transformed);
    }
}

TEST_F(ReconstructionLoopTest, SceneImageIsUpdatedAfterTrackedFramesOnly)
{
    ASSERT_TRUE(loop->start(false));
    const ColorImage* scene = handover->channel(0)->scene.get();
    engine->sceneValue = 77;
    frame();
    EXPECT_EQ(scene->pixels()[0], 77);
    engine->sceneValue = 88;
    engine->scriptResults({1});
    frame();
    EXPECT_EQ(scene->pixels()[0], 77);
}

// The views upload an image again only when its revision moved: a write without a count leaves a
// stale texture, a count without a write an upload too many.
TEST_F(ReconstructionLoopTest, EveryWriteOfAShownImageAndNoOtherCountsItsRevision)
{
    SensorChannel& channel = *handover->channel(0);
    auto revisions = [&] {
        std::lock_guard<std::mutex> lock(channel.frameMutex);
        return channel.revisions;
    };
    using Counts = std::array<unsigned, ShownImageCount>;
    auto moved = [](const Counts& before, const Counts& after) {
        std::vector<ShownImage> images;
        for (int i = 0; i < ShownImageCount; ++i)
            if (after[static_cast<size_t>(i)] != before[static_cast<size_t>(i)])
                images.push_back(static_cast<ShownImage>(i));
        return images;
    };
    const std::vector<ShownImage> all = {ShownImage::Depth, ShownImage::Color, ShownImage::DisplayColor,
                                         ShownImage::Mapping, ShownImage::Scene};
    const std::vector<ShownImage> frameImages = {ShownImage::Depth, ShownImage::Color, ShownImage::Mapping};
    for (int i = 0; i < ShownImageCount; ++i)
        EXPECT_NE(channel.shownImage(static_cast<ShownImage>(i)), nullptr);

    Counts before = revisions();
    ASSERT_TRUE(loop->allocateSensorImages(0));
    EXPECT_EQ(moved(before, revisions()), all) << "allocated";

    before = revisions();
    frame();
    EXPECT_EQ(moved(before, revisions()), frameImages) << "taken without a reconstruction";

    ASSERT_TRUE(loop->start(false));
    before = revisions();
    frame();
    std::vector<ShownImage> tracked = frameImages;
    tracked.push_back(ShownImage::Scene);
    EXPECT_EQ(moved(before, revisions()), tracked) << "tracked";

    engine->scriptResults({1});
    before = revisions();
    frame();
    EXPECT_EQ(moved(before, revisions()), frameImages) << "lost: the model picture stays";

    // Back to the background, as a continued scan starts.
    before = revisions();
    handover->showBackgroundAsScene(0);
    EXPECT_EQ(moved(before, revisions()), std::vector<ShownImage>{ShownImage::Scene});
    const ColorImage& background = *channel.background;
    EXPECT_TRUE(std::equal(background.pixels(), background.pixels() + background.elementCount(),
                           channel.scene->pixels()));
    before = revisions();
    handover->showBackgroundAsScene(7); // no such sensor
    EXPECT_EQ(revisions(), before);
}

TEST_F(ReconstructionLoopTest, FramesAreTakenForTheViewsWithoutAReconstruction)
{
    frame(0, 1234);
    EXPECT_EQ(handover->channel(0)->depth->pixels()[0], 1234);
    EXPECT_FALSE(handover->channel(0)->newFrame.load());
    EXPECT_EQ(engine->stepCount(), 0);
    EXPECT_EQ(loop->counters().taken, 0);
    EXPECT_FALSE(loop->runPass()); // nothing new
}

TEST_F(ReconstructionLoopTest, StartFailsWithoutAnEngineOrWhenItDoesNotInitialise)
{
    QxTest::LogCapture log;
    engine->initResult = false;
    EXPECT_FALSE(loop->start(false));
    EXPECT_TRUE(log.hasError("Couldn't create SurfaceReconstruction object. Check log for details."));
    EXPECT_FALSE(loop->isReconstructing());
    loop->takeEngine();
    EXPECT_FALSE(loop->start(false));
    EXPECT_FALSE(loop->isReconstructing());
}

TEST_F(ReconstructionLoopTest, StopWaitsForTheFrameStepInProgress)
{
    ASSERT_TRUE(loop->start(false));
    engine->stepDelayMs = 300;
    loop->startThread();
    auto depth = flatDepth(1000);
    RGBDFrame f;
    f.depthImage = depth.get();
    sensors[0]->deliver(f);
    ASSERT_TRUE(waitFor([&] { return engine->inStep.load(); }));
    loop->stopAndWait();
    EXPECT_FALSE(engine->inStep.load());
    EXPECT_EQ(engine->stepCount(), 1);
    EXPECT_FALSE(loop->isReconstructing());

    // Further frames are taken for the views but no longer reach the engine.
    sensors[0]->deliver(f);
    ASSERT_TRUE(waitFor([&] { return !handover->channel(0)->newFrame.load(); }));
    EXPECT_EQ(engine->stepCount(), 1);

    // Continuing relocalises against the existing volume without a new init.
    engine->stepDelayMs = 0;
    loop->continueReconstruction();
    EXPECT_EQ(loop->trackedCounter(0), 0);
    sensors[0]->deliver(f);
    ASSERT_TRUE(waitFor([&] { return engine->stepCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return loop->trackedCounter(0) == 1; }));
    EXPECT_EQ(engine->setPoses().size(), 1u);
    loop->stopAndWait();
    loop->joinThread();
    EXPECT_FALSE(loop->isThreadRunning());
}

TEST_F(ReconstructionLoopTest, ResetAndFinishClearTheRelocaliserAndFrameNumbers)
{
    ASSERT_TRUE(loop->start(false));
    frame();
    frame();
    EXPECT_EQ(loop->relocalizer().keyframeCount(), 1);
    loop->resetReconstruction();
    EXPECT_EQ(engine->resetCount(), 1);
    EXPECT_EQ(loop->relocalizer().keyframeCount(), 0);
    frame();
    loop->stopAndWait();
    loop->finish();
    EXPECT_EQ(loop->frameNumber(0), -1);
    EXPECT_EQ(loop->relocalizer().keyframeCount(), 0);
}

TEST_F(ReconstructionLoopTest, AFrameWaitingAtTheStartIsFusedLiveButOnlyShownFromASequence)
{
    // A live camera's waiting frame is as new as the scan. A played one was shown before the
    // start, with the player resting on it or past it: the scan fuses it only when it is played
    // for the scan, else it goes in twice or ahead of the frame the scan starts at.
    const std::string path = QxTest::makeTempDir() + "/shown.tvs";
    ASSERT_TRUE(writeSequence(path, 3, 64, 48, intrinsics(51.2, 32.0, 24.0), [](int i) {
        return std::make_pair(flatDepth(static_cast<unsigned short>(1000 + i)), flatColor(10));
    }));
    for (const bool played : {false, true}) {
        SCOPED_TRACE(played ? "played" : "live");
        setUpLoop();
        SequencePlayer player;
        if (played) {
            player.addListener(handover.get());
            ASSERT_TRUE(player.open(path, false));
            handover->setSources({}, &player);
            // Frame 0 shown, and not taken yet when the scan starts.
            ASSERT_TRUE(player.step());
            ASSERT_TRUE(waitFor([&] { return player.state() == SequencePlayer::Paused; }))
                << "the player never finished its step";
        } else {
            auto depth = flatDepth(1000);
            RGBDFrame f;
            f.depthImage = depth.get();
            sensors[0]->deliver(f);
        }
        ASSERT_TRUE(handover->channel(0)->newFrame.load());
        const unsigned completed = handover->channel(0)->completedFrames.load();

        ASSERT_TRUE(loop->start(false));
        loop->runPass();
        EXPECT_FALSE(handover->channel(0)->newFrame.load());
        EXPECT_EQ(handover->channel(0)->depth->pixels()[0], 1000) << "the views show the frame";
        EXPECT_EQ(handover->channel(0)->completedFrames.load(), completed + 1) << "the views were not told";
        EXPECT_EQ(engine->stepCount(), played ? 0 : 1);
        if (!played)
            continue;

        // Played again for the scan, it is fused, by its number in the sequence.
        player.setCurrentFrame(0);
        ASSERT_TRUE(player.step());
        ASSERT_TRUE(waitFor([&] { return player.state() == SequencePlayer::Paused; }))
            << "the player never finished its step";
        EXPECT_TRUE(loop->runPass());
        const std::vector<EngineCall> steps = engine->steps();
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].depth[0], 1000);
        EXPECT_EQ(loop->frameNumber(0), 1);
        EXPECT_EQ(loop->counters().processed, 1);
        handover->setSources({}, nullptr);
    }
}

TEST(ReconstructionLoopCpuEngine, CaptureThreadRunMatchesTheBareEngineLoop)
{
    using namespace QxEngineTest;
    Rig rig(64, 600.0, 700.0, false, 160, 120);
    const Quendrix::Synthetic::Scene scene = Quendrix::Synthetic::deskScene(500.0);
    const int frameCount = 16;
    std::vector<Frame> frames;
    for (int i = 0; i < frameCount; ++i)
        frames.push_back(render(scene, rig.camera,
                                Quendrix::Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.004 * i, 0.0),
                                                               Eigen::Vector3d(1.5 * i, 0.0, 0.0)) *
                                    rig.initialPose()));

    // The bare loop: the engine driven with the reconstruction loop's rules.
    SurfaceReconstructionCPU bare;
    ASSERT_TRUE(bare.init(&rig.params));
    std::vector<std::pair<const DepthImage*, const ColorImage*>> bareFrames;
    for (const Frame& f : frames)
        bareFrames.emplace_back(f.depth.get(), f.color.get());
    const int bareTracked = bareEngineLoop(bare, bareFrames, rig.camera.K());
    ASSERT_GE(bareTracked, 0);

    // The same frames from a capture thread through the hand-over into the loop's thread.
    CpuEngineLoop run(&rig.params);
    ReconstructionLoop& loop = run.loop;
    QxTest::ScriptedSensor& sensor = run.sensor;
    const RecordingEffects& effects = run.effects;
    ASSERT_TRUE(loop.allocateSensorImages(0));
    auto store = std::make_unique<TrackedSequence>(QxTest::makeTempDir() + "/tmp.tvs", &rig.params);
    store->recorder()->startWriter();
    TrackedSequence* kept = store.get();
    loop.setTrackedSequence(std::move(store));
    loop.startThread();
    ASSERT_TRUE(loop.start(false));

    std::thread capture([&] {
        for (int i = 0; i < frameCount; ++i) {
            RGBDFrame f;
            f.depthImage = frames[static_cast<size_t>(i)].depth.get();
            f.colorImage = frames[static_cast<size_t>(i)].color.get();
            sensor.deliver(f);
            // A live camera does not wait; this one paces itself so that no frame is replaced.
            if (!waitFor([&] { return loop.counters().processed + loop.counters().failed > i; }))
                return;
        }
    });
    capture.join();
    loop.stopAndWait();
    loop.joinThread();

    const ReconstructionLoop::Counters counters = loop.counters();
    EXPECT_EQ(counters.failed, 0);
    EXPECT_EQ(counters.processed, frameCount);
    EXPECT_EQ(counters.tracked, bareTracked);
    EXPECT_EQ(bareTracked, frameCount);
    const Eigen::Matrix4f windowPose = loop.engine()->getPose();
    const Eigen::Matrix4f barePose = bare.getPose();
    double mm, degrees;
    poseError(windowPose.cast<double>(), barePose.cast<double>(), mm, degrees);
    EXPECT_LT(mm, 0.01);
    EXPECT_LT(degrees, 0.001);
    EXPECT_EQ(effects.trackingStates().size(), static_cast<size_t>(frameCount));

    // Frames -1 and every tenth (0, 10) at least were kept and read back.
    ASSERT_TRUE(kept->finishRecording());
    EXPECT_GE(kept->frames(0).size(), 3u);
    DepthImage depth(TypeCode::UnsignedShort, 160, 120, 1, 1);
    for (const auto& entry : kept->frames(0))
        EXPECT_TRUE(kept->readFrame(0, entry.first, &depth, nullptr, nullptr));
}

TEST(ReconstructionLoopCpuEngine, ScanStartsAfterAFirstFrameThatFusesNothing)
{
    // The loop forces a scan's first frame. When that frame puts no surface into the volume (no
    // depth yet, or a camera looking past the volume), the frames that then see the volume must
    // still build the model and be tracked against it, not be lost against an empty one.
    using namespace QxEngineTest;
    Rig rig(64, 600.0, 700.0, false, 160, 120);
    const Synthetic::Scene desk = Synthetic::deskScene(500.0);
    Synthetic::Scene farWall; // 3 m from the camera; the volume ends 1 m from it
    farWall.planes.push_back({Eigen::Vector3d(0.0, 0.0, 2300.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    Frame noDepth = render(desk, rig.camera, rig.initialPose());
    std::fill_n(noDepth.depth->pixels(), noDepth.depth->elementCount(), 0);
    const Frame wall = render(farWall, rig.camera, rig.initialPose());
    ASSERT_EQ(wall.depth->pixels()[60 * 160 + 80], 30000);

    // The camera rests on the desk while the first frames are fused, then moves. The wall's
    // empty space, fused too, takes a few frames to outweigh and leaves the model a little
    // farther than the desk: the camera's motion is what the tracking must follow.
    const int resting = 5, following = 12;
    std::vector<Eigen::Matrix4d> truth;
    std::vector<Frame> frames;
    for (int i = 0; i < following; ++i) {
        const double t = std::max(0, i - resting);
        truth.push_back(
            Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.004 * t, 0.0), Eigen::Vector3d(1.5 * t, 0.0, 0.0)) *
            rig.initialPose());
        frames.push_back(render(desk, rig.camera, truth.back()));
    }

    struct Case
    {
        const char* name;
        const Frame* first;
    };
    for (const Case& c : {Case{"no valid depth", &noDepth}, Case{"a wall past the volume", &wall}}) {
        SCOPED_TRACE(c.name);
        CpuEngineLoop run(&rig.params);
        ReconstructionLoop& loop = run.loop;
        QxTest::ScriptedSensor& sensor = run.sensor;
        ASSERT_TRUE(loop.allocateSensorImages(0));
        ASSERT_TRUE(loop.start(false));
        auto deliver = [&](const Frame& f) {
            RGBDFrame frame;
            frame.depthImage = f.depth.get();
            frame.colorImage = f.color.get();
            sensor.deliver(frame);
            EXPECT_TRUE(loop.runPass());
        };

        deliver(*c.first);
        Eigen::Matrix4d rested = Eigen::Matrix4d::Identity();
        for (int i = 0; i < following; ++i) {
            deliver(frames[static_cast<size_t>(i)]);
            if (i == resting)
                rested = loop.engine()->getPose().cast<double>();
        }

        const ReconstructionLoop::Counters counters = loop.counters();
        EXPECT_EQ(counters.failed, 0);
        EXPECT_EQ(counters.processed, 1 + following);
        EXPECT_EQ(counters.lost, 0) << "of the " << following << " frames that followed";
        const auto* engine = dynamic_cast<const SurfaceReconstructionCPU*>(loop.engine());
        ASSERT_NE(engine, nullptr);
        EXPECT_GT(engine->matchCount(), 160 * 120 / 3) << "the model shows the desk";
        // The motion since the rest, 9 mm and 1.4 degrees, as the camera made it.
        double mm, degrees;
        poseError(engine->getPose().cast<double>() * rested.inverse(),
                  truth.back() * truth[static_cast<size_t>(resting)].inverse(), mm, degrees);
        EXPECT_LT(mm, 1.5);
        EXPECT_LT(degrees, 0.2);
        loop.stopAndWait();
    }
}
