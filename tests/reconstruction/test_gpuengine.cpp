// The OpenCL reconstruction engine on its own: device memory, lifecycle, result codes, the launch
// sequence of a frame step, the tracking host side and tracking accuracy on a synthetic desk.
#include "cltesting.h"
#include "enginetesting.h"
#include "syntheticscene.h"

#include "core/image.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/climage.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/surfacereconstructiongpu.h"
#include "reconstruction/surfacereconstructionsolve.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;
using QxClTest::LogCapture;
using QxSynthetic::Camera;
using QxSynthetic::Scene;
using namespace QxEngineTest;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

bool sameMatrix(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b)
{
    return std::memcmp(a.data(), b.data(), sizeof(float) * 16) == 0;
}

std::vector<unsigned char> bytesOf(const ClImage* image)
{
    if (!image)
        return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(image->byteSize()));
    EXPECT_TRUE(image->read(bytes.data(), 0, 0, true));
    return bytes;
}

/// The whole content of the engine's volumes, for bit-exact comparisons.
struct Volumes
{
    std::vector<unsigned char> tsdf, weight, color, colorWeight;

    bool operator==(const Volumes& o) const
    {
        return tsdf == o.tsdf && weight == o.weight && color == o.color && colorWeight == o.colorWeight;
    }
};

Volumes volumesOf(const SurfaceReconstructionGPU& engine)
{
    return {bytesOf(engine.tsdfVolume()), bytesOf(engine.weightVolume()), bytesOf(engine.colorVolume()),
            bytesOf(engine.colorWeightVolume())};
}

/// Voxels whose distance is not NaN (observed at least once).
int observedVoxels(const SurfaceReconstructionGPU& engine)
{
    const std::vector<unsigned char> bytes = bytesOf(engine.tsdfVolume());
    std::vector<std::uint16_t> halves(bytes.size() / 2);
    std::memcpy(halves.data(), bytes.data(), halves.size() * 2);
    int count = 0;
    for (std::uint16_t h : halves)
        count += !std::isnan(halfToFloat(h));
    return count;
}

int countOf(const std::vector<const char*>& launches, const std::string& name)
{
    return static_cast<int>(
        std::count_if(launches.begin(), launches.end(), [&](const char* n) { return n && name == n; }));
}

std::vector<std::string> namesOf(const std::vector<const char*>& launches)
{
    std::vector<std::string> names;
    for (const char* n : launches)
        names.push_back(n ? n : "(null)");
    return names;
}

// ------------------------------------------------------------------------------------------------
// One engine for the whole binary: building the two programs costs about a second on PoCL. Every
// test initialises it with its own parameters and releases it at the end.

std::unique_ptr<SurfaceReconstructionGPU>& sharedEngine()
{
    static std::unique_ptr<SurfaceReconstructionGPU> engine;
    return engine;
}

class SharedEngineEnvironment : public ::testing::Environment
{
  public:
    // Gone before the default context is released at exit.
    void TearDown() override { sharedEngine().reset(); }
};

[[maybe_unused]] ::testing::Environment* const sharedEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedEngineEnvironment);

class GpuEngineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        QX_REQUIRE_OPENCL();
        if (!sharedEngine())
            sharedEngine() = std::make_unique<SurfaceReconstructionGPU>();
    }
    void TearDown() override
    {
        // While the parameters still live: release clears their active flag.
        if (sharedEngine())
            sharedEngine()->release();
    }

    SurfaceReconstructionGPU& engine() { return *sharedEngine(); }
    Rig& makeRig(int resolution, double size, double distance, bool color, int width, int height)
    {
        m_rigs.push_back(std::make_unique<Rig>(resolution, size, distance, color, width, height));
        return *m_rigs.back();
    }

  private:
    std::vector<std::unique_ptr<Rig>> m_rigs;
};

using GpuEngineLifecycle = GpuEngineTest;
using GpuEngineFrame = GpuEngineTest;
using GpuEngineTracking = GpuEngineTest;

} // namespace

// ------------------------------------------------------------------------------------------------
// Lifecycle

TEST_F(GpuEngineLifecycle, DefaultContextMemorySizesAndActiveFlag)
{
    // Its own engine: it must never have been initialised.
    SurfaceReconstructionGPU fresh;
    EXPECT_EQ(fresh.context(), ClContext::defaultContext());

    Rig& rig = makeRig(256, 1000.0, 700.0, true, 160, 120);
    int changes = 0;
    rig.params.changed.connect([&] { ++changes; });

    // Release before any init: nothing at all happens.
    fresh.release();
    EXPECT_FALSE(fresh.isInitialised());
    EXPECT_FALSE(rig.params.active);
    EXPECT_EQ(changes, 0);
    const Frame frame = render(QxSynthetic::deskScene(500.0), rig.camera, rig.initialPose());
    EXPECT_EQ(step(fresh, frame), ReconstructionResult::NotInitialised);

    ASSERT_TRUE(fresh.init(&rig.params));
    EXPECT_TRUE(fresh.isInitialised());
    EXPECT_TRUE(rig.params.active);
    EXPECT_EQ(changes, 1);

    struct Volume
    {
        const char* name;
        const ClImage* image;
        int channels;
        std::int64_t bytes;
    };
    const Volume volumes[] = {
        {"distance", fresh.tsdfVolume(), 1, 32 * MiB},
        {"weight", fresh.weightVolume(), 1, 64 * MiB},
        {"colour", fresh.colorVolume(), 3, 48 * MiB},
        {"colour weight", fresh.colorWeightVolume(), 1, 16 * MiB},
    };
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        ASSERT_NE(v.image, nullptr);
        EXPECT_EQ(v.image->byteSize(), v.bytes);
        EXPECT_EQ(v.image->channels(), v.channels);
        EXPECT_EQ(v.image->width() * static_cast<std::int64_t>(v.image->height()) * v.image->slices(),
                  256 * 256 * 256);
        EXPECT_EQ(v.image->spacing(), Eigen::Vector3d::Constant(1000.0 / 256.0));
    }
    EXPECT_EQ(fresh.voxelSize(), Eigen::Vector3f::Constant(3.90625f));
    EXPECT_EQ(fresh.volumeResolution(), Eigen::Vector3i(256, 256, 256));

    // Cleared volumes: nothing observed, no weight.
    EXPECT_EQ(observedVoxels(fresh), 0);
    const std::vector<unsigned char> weights = bytesOf(fresh.weightVolume());
    EXPECT_TRUE(std::all_of(weights.begin(), weights.end(), [](unsigned char b) { return b == 0; }));

    fresh.release();
    EXPECT_FALSE(fresh.isInitialised());
    EXPECT_FALSE(rig.params.active);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(fresh.tsdfVolume(), nullptr);
    EXPECT_EQ(fresh.colorVolume(), nullptr);
    EXPECT_EQ(step(fresh, frame), ReconstructionResult::NotInitialised);

    // Released once more while another engine has marked the same parameters active: untouched.
    rig.params.active = true;
    fresh.release();
    EXPECT_TRUE(rig.params.active);
    EXPECT_EQ(changes, 2);
    rig.params.active = false;
}

TEST_F(GpuEngineLifecycle, UnusableParametersFailInitCleanly)
{
    struct Case
    {
        const char* name;
        void (*spoil)(ReconstructionParameters&);
    };
    const Case cases[] = {
        {"no sensor", [](ReconstructionParameters& p) { p.setNumberOfSensors(0); }},
        {"zero intrinsics", [](ReconstructionParameters& p) { p.setDepthIntrinsics(0, Eigen::Matrix3d::Zero()); }},
        {"zero resolution", [](ReconstructionParameters& p) { p.volumeResolution = Eigen::Vector3i(0, 32, 32); }},
        {"more voxels than a buffer may hold",
         [](ReconstructionParameters& p) { p.setVolumeResolution(2048, 2048, 2048); }},
        {"image too small for the levels",
         [](ReconstructionParameters& p) {
             p.setDepthWidth(0, 3);
             p.setDepthHeight(0, 3);
         }},
    };
    Rig& good = makeRig(32, 600.0, 700.0, false, 160, 120);
    const Frame frame = render(QxSynthetic::deskScene(500.0), good.camera, good.initialPose());
    for (const Case& c : cases) {
        // Once on a released engine, once replacing a good initialisation: either way nothing stays
        // allocated and the parameters are not left marked active.
        for (const bool afterGoodInit : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (afterGoodInit ? ", after a good init" : ""));
            Rig& rig = makeRig(32, 600.0, 700.0, false, 160, 120);
            if (afterGoodInit) {
                ASSERT_TRUE(engine().init(&rig.params));
                ASSERT_TRUE(rig.params.active);
            }
            c.spoil(rig.params);
            LogCapture log;
            EXPECT_FALSE(engine().init(&rig.params));
            EXPECT_TRUE(log.hasError("SurfaceReconstruction")) << log.all();
            EXPECT_FALSE(engine().isInitialised());
            EXPECT_FALSE(rig.params.active);
            EXPECT_EQ(engine().tsdfVolume(), nullptr);
            EXPECT_EQ(engine().weightVolume(), nullptr);
            EXPECT_EQ(step(engine(), frame), ReconstructionResult::NotInitialised);
            engine().release();
        }
    }

    // The engine stays usable for a set-up that fits.
    ASSERT_TRUE(engine().init(&good.params));
    EXPECT_EQ(step(engine(), frame), ReconstructionResult::Tracked);
    EXPECT_GT(observedVoxels(engine()), 0);
}

TEST_F(GpuEngineLifecycle, InitTwiceStartsOverWithTheFirstFrameRule)
{
    Rig& rig = makeRig(64, 600.0, 700.0, false, 320, 240);
    const Scene scene = QxSynthetic::deskScene(500.0);
    const Eigen::Matrix4d moved = translation(5.0, -2.0, 3.0) * rig.initialPose();
    const Frame first = render(scene, rig.camera, rig.initialPose());
    const Frame second = render(scene, rig.camera, moved);

    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), first), ReconstructionResult::Tracked);
    ASSERT_EQ(step(engine(), second), ReconstructionResult::Tracked);
    double mm, deg;
    poseError(engine().getPose().cast<double>(), moved, mm, deg);
    ASSERT_LT(mm, 1.0); // tracked: the pose has left the initial one
    engine().setPose(Eigen::Matrix4f::Identity());

    ASSERT_TRUE(engine().init(&rig.params));
    EXPECT_TRUE(rig.params.active);
    EXPECT_EQ(observedVoxels(engine()), 0);
    // The next frame is fused without tracking at the initial pose, although it was taken elsewhere
    // and the caller does not ask for fusion.
    Step s = stepOf(second);
    s.integrate = false;
    EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameMatrix(engine().getPose(), rig.initialPose().cast<float>()));
    EXPECT_GT(observedVoxels(engine()), 5000);
}

TEST_F(GpuEngineLifecycle, PublishedPoseChangesOnlyAtAFrameStep)
{
    Rig& rig = makeRig(64, 600.0, 700.0, false, 160, 120);
    const Scene scene = QxSynthetic::deskScene(500.0);
    const Eigen::Matrix4f initial = rig.initialPose().cast<float>();
    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), render(scene, rig.camera, rig.initialPose())), ReconstructionResult::Tracked);
    ASSERT_TRUE(sameMatrix(engine().getPose(), initial));

    const Eigen::Matrix4d other =
        QxSynthetic::rigidPose(Eigen::Vector3d(0.0, 0.03, 0.0), Eigen::Vector3d(12.0, -4.0, 6.0)) *
        rig.initialPose();
    engine().setPose(other.cast<float>());
    EXPECT_TRUE(sameMatrix(engine().getPose(), initial)); // not yet

    // The force flag fuses at the starting pose without tracking, which is then published.
    const Frame keep = render(scene, rig.camera, other);
    Step forced = stepOf(keep);
    forced.force = true;
    EXPECT_EQ(forced.run(engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameMatrix(engine().getPose(), other.cast<float>()));

    // Reset: empty volumes at once, the initial pose only with the next frame.
    engine().resetVolume();
    EXPECT_TRUE(sameMatrix(engine().getPose(), other.cast<float>()));
    EXPECT_EQ(observedVoxels(engine()), 0);
    const std::vector<unsigned char> weights = bytesOf(engine().weightVolume());
    EXPECT_TRUE(std::all_of(weights.begin(), weights.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(step(engine(), keep), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameMatrix(engine().getPose(), initial));
}

// ------------------------------------------------------------------------------------------------
// Frame step

TEST_F(GpuEngineFrame, FirstFrameAfterInitOrResetIsFusedWithoutTracking)
{
    Rig& rig = makeRig(64, 600.0, 700.0, false, 320, 240);
    const Scene scene = QxSynthetic::deskScene(500.0);
    const Frame start = render(scene, rig.camera, rig.initialPose());
    // Taken 8 mm away: a tracked frame would move the pose.
    const Frame moved = render(scene, rig.camera, translation(8.0, 0.0, -3.0) * rig.initialPose());

    for (const bool afterReset : {false, true}) {
        SCOPED_TRACE(afterReset ? "after reset" : "after init");
        ASSERT_TRUE(engine().init(&rig.params));
        if (afterReset) {
            ASSERT_EQ(step(engine(), start), ReconstructionResult::Tracked);
            ASSERT_EQ(step(engine(), moved), ReconstructionResult::Tracked);
            engine().resetVolume();
            ASSERT_EQ(observedVoxels(engine()), 0);
        }
        Step s = stepOf(moved);
        s.integrate = false;
        EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
        EXPECT_TRUE(sameMatrix(engine().getPose(), rig.initialPose().cast<float>()));
        EXPECT_GT(observedVoxels(engine()), 5000);
        EXPECT_EQ(countOf(engine().launches(), "computeICP"), 0);
        EXPECT_EQ(countOf(engine().launches(), "integrate"), 1);

        // The rule is spent: the same frame without fusion now leaves the volumes alone.
        const Volumes before = volumesOf(engine());
        EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
        EXPECT_EQ(countOf(engine().launches(), "integrate"), 0);
        EXPECT_TRUE(volumesOf(engine()) == before);
    }
}

TEST_F(GpuEngineFrame, ResultCodesOfBadInput)
{
    Rig& rig = makeRig(64, 600.0, 700.0, true, 320, 240);
    const Frame good = render(QxSynthetic::deskScene(500.0), rig.camera, rig.initialPose());
    DepthImage threeChannels(TypeCode::UnsignedShort, 160, 120, 1, 3); // also another size
    DepthImage twoSlices(TypeCode::UnsignedShort, 320, 240, 2, 1);
    ColorImage twoChannels(TypeCode::UnsignedByte, 160, 120, 1, 2);
    ColorImage grey(TypeCode::UnsignedByte, 320, 240, 1, 1);
    std::memset(threeChannels.pixels(), 0, static_cast<size_t>(threeChannels.byteSize()));
    std::memset(twoSlices.pixels(), 0, static_cast<size_t>(twoSlices.byteSize()));
    std::memset(twoChannels.pixels(), 0, static_cast<size_t>(twoChannels.byteSize()));
    std::memset(grey.pixels(), 0, static_cast<size_t>(grey.byteSize()));

    struct Case
    {
        const char* name;
        Step step;
        int expected;
    };
    const Case cases[] = {
        {"no depth", Step{nullptr, good.color.get()}, ReconstructionResult::NotInitialised},
        {"no colour with a colour volume", Step{good.depth.get(), nullptr}, ReconstructionResult::NotInitialised},
        {"three-channel depth of another size", Step{&threeChannels, good.color.get()},
         ReconstructionResult::WrongImage},
        {"two depth slices", Step{&twoSlices, good.color.get()}, ReconstructionResult::WrongImage},
        {"two-channel colour of another size", Step{good.depth.get(), &twoChannels},
         ReconstructionResult::WrongImage},
        {"grey colour", Step{good.depth.get(), &grey}, ReconstructionResult::WrongImage},
    };

    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), good), ReconstructionResult::Tracked);
    const Eigen::Matrix4f pose = engine().getPose();
    const Volumes before = volumesOf(engine());
    const ClImage* vertices = engine().vertexMap(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.step.run(engine()), c.expected);
        // Refused before anything was uploaded, remade or fused.
        EXPECT_TRUE(volumesOf(engine()) == before);
        EXPECT_TRUE(sameMatrix(engine().getPose(), pose));
        EXPECT_EQ(engine().depthWidth(), 320);
        EXPECT_EQ(engine().depthHeight(), 240);
        EXPECT_EQ(engine().colorWidth(), 320);
        EXPECT_EQ(engine().colorHeight(), 240);
        EXPECT_TRUE(engine().hasFrameImages());
        EXPECT_EQ(engine().vertexMap(0), vertices);
    }
    // And the engine goes on with good frames.
    EXPECT_EQ(step(engine(), good), ReconstructionResult::Tracked);

    // Frame images that cannot be made for a new size: -2 with a message, the volumes kept, and
    // the next frame of a usable size makes them again.
    DepthImage tiny(TypeCode::UnsignedShort, 3, 3, 1, 1);
    std::memset(tiny.pixels(), 0, static_cast<size_t>(tiny.byteSize()));
    const Volumes fused = volumesOf(engine());
    {
        LogCapture log;
        EXPECT_EQ((Step{&tiny, good.color.get()}).run(engine()), ReconstructionResult::WrongImage);
        EXPECT_TRUE(log.hasError("pyramid levels")) << log.all();
    }
    EXPECT_FALSE(engine().hasFrameImages());
    EXPECT_EQ(engine().vertexMap(0), nullptr);
    EXPECT_TRUE(volumesOf(engine()) == fused);
    EXPECT_EQ(step(engine(), good), ReconstructionResult::Tracked);
    EXPECT_TRUE(engine().hasFrameImages());
    EXPECT_EQ(engine().depthWidth(), 320);
}

TEST_F(GpuEngineFrame, ImagesOfAnotherSizeRemakeTheFrameImages)
{
    Rig& rig = makeRig(64, 600.0, 700.0, true, 160, 120);
    const Scene scene = QxSynthetic::deskScene(500.0);
    const Frame frame = render(scene, rig.camera, rig.initialPose());
    const std::unique_ptr<ColorImage> bigColor = scene.renderColor(rig.camera.resized(320, 240), rig.initialPose());
    ASSERT_TRUE(engine().init(&rig.params));
    EXPECT_EQ(engine().colorWidth(), 160);

    Step s = stepOf(frame);
    s.color = bigColor.get();
    EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
    EXPECT_EQ(engine().colorWidth(), 320);
    EXPECT_EQ(engine().colorHeight(), 240);
    EXPECT_EQ(engine().depthWidth(), 160);
    ASSERT_TRUE(engine().hasFrameImages());
    ASSERT_NE(engine().vertexMap(0), nullptr);
    EXPECT_EQ(engine().vertexMap(0)->width(), 160);
    // Fused with colour read from the larger image.
    const std::vector<unsigned char> colorWeights = bytesOf(engine().colorWeightVolume());
    EXPECT_GT(std::count_if(colorWeights.begin(), colorWeights.end(), [](unsigned char w) { return w > 0; }), 1000);

    // The same sizes again keep every frame image.
    const ClImage* vertices = engine().vertexMap(0);
    const ClImage* predicted = engine().predictedVertexMap(2);
    const ClImage* filtered = engine().filteredDepth(1);
    const cl_mem verticesMemory = vertices->memObject();
    s.force = true;
    EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
    EXPECT_EQ(engine().vertexMap(0), vertices);
    EXPECT_EQ(engine().vertexMap(0)->memObject(), verticesMemory);
    EXPECT_EQ(engine().predictedVertexMap(2), predicted);
    EXPECT_EQ(engine().filteredDepth(1), filtered);

    // Another depth size makes the per-level images for it.
    const Camera larger = rig.camera.resized(320, 240);
    const Frame big = render(scene, larger, rig.initialPose());
    const Eigen::Matrix3d k = larger.K();
    Step b = stepOf(big);
    b.depthK = &k;
    b.force = true;
    EXPECT_EQ(b.run(engine()), ReconstructionResult::Tracked);
    EXPECT_EQ(engine().depthWidth(), 320);
    EXPECT_EQ(engine().depthHeight(), 240);
    ASSERT_NE(engine().vertexMap(2), nullptr);
    EXPECT_EQ(engine().vertexMap(0)->width(), 320);
    EXPECT_EQ(engine().vertexMap(2)->width(), 80);
    EXPECT_EQ(engine().vertexMap(2)->height(), 60);
    EXPECT_EQ(engine().intrinsics(1)(0, 0), static_cast<float>(k(0, 0)) / 2.0f);
}

TEST_F(GpuEngineFrame, LaunchSequenceFollowsLevelsCurvatureAndColour)
{
    struct Case
    {
        int levels;
        bool curvature;
        bool color;
    };
    const Case cases[] = {{3, false, true}, {3, true, false}, {1, false, false}, {1, true, true}, {2, false, true}};
    const Scene scene = QxSynthetic::deskScene(500.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << c.levels << ", curvature " << c.curvature << ", colour "
                                        << c.color);
        Rig& rig = makeRig(64, 600.0, 700.0, c.color, 320, 240);
        rig.params.icpLevels = c.levels;
        rig.params.icpUseCurvature = c.curvature;
        ASSERT_TRUE(engine().init(&rig.params));
        EXPECT_EQ(engine().levelCount(), c.levels);
        EXPECT_EQ(engine().colorEnabled(), c.color);
        EXPECT_EQ(engine().colorVolume() != nullptr, c.color);
        EXPECT_EQ(engine().colorWeightVolume() != nullptr, c.color);
        for (int l = 0; l < 3; ++l)
            EXPECT_EQ(engine().vertexMap(l) != nullptr, l < c.levels) << l;

        // First frame: filtering and pyramid, maps per level, prediction, then fusion.
        const Frame first = render(scene, rig.camera, rig.initialPose());
        ASSERT_EQ(step(engine(), first), ReconstructionResult::Tracked);
        std::vector<std::string> expected{"bilateralFilter"};
        for (int l = 1; l < c.levels; ++l)
            expected.push_back("downsample");
        for (int l = 0; l < c.levels; ++l) {
            for (const char* name : {"computeVertexMap", "computeTangentMap", "computeNormalMap"})
                expected.push_back(name);
            if (c.curvature)
                expected.push_back("computeCurvatureMap");
        }
        expected.push_back("predictSurface");
        for (int l = 1; l < c.levels; ++l) {
            expected.push_back("downsampleVertexMap");
            expected.push_back("downsampleNormalMap");
        }
        for (const char* name : {"scaleDepthMap", "computeDepthDiscontinuityMap", "integrate"})
            expected.push_back(name);
        EXPECT_EQ(namesOf(engine().launches()), expected);

        // A tracked frame adds one ICP launch per iteration; the curvature flag is read every frame.
        rig.params.icpUseCurvature = !c.curvature;
        const Eigen::Matrix4d moved = translation(4.0, 1.0, -2.0) * rig.initialPose();
        ASSERT_EQ(step(engine(), render(scene, rig.camera, moved)), ReconstructionResult::Tracked);
        const auto& launches = engine().launches();
        int iterations = 0;
        for (int l = 0; l < c.levels; ++l)
            iterations += engine().iterationsRun(l);
        EXPECT_GT(iterations, 0);
        EXPECT_EQ(countOf(launches, "computeICP"), iterations);
        EXPECT_EQ(countOf(launches, "computeCurvatureMap"), c.curvature ? 0 : c.levels);
        EXPECT_EQ(countOf(launches, "downsample"), c.levels - 1);
        EXPECT_EQ(countOf(launches, "downsampleVertexMap"), c.levels - 1);
        EXPECT_EQ(countOf(launches, "downsampleNormalMap"), c.levels - 1);
        EXPECT_EQ(countOf(launches, "integrate"), 1);
        double mm, deg;
        poseError(engine().getPose().cast<double>(), moved, mm, deg);
        EXPECT_LT(mm, 1.0);
        engine().release();
    }
}

TEST_F(GpuEngineFrame, TooFewMatchesNeitherTracksNorFuses)
{
    Rig& rig = makeRig(64, 600.0, 700.0, true, 320, 240);
    const Scene scene = QxSynthetic::deskScene(500.0);
    const Frame start = render(scene, rig.camera, rig.initialPose());
    const Frame moved = render(scene, rig.camera, translation(6.0, -2.0, 2.0) * rig.initialPose());
    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), start), ReconstructionResult::Tracked);

    // The same view again: tracked, too small a motion to update, so the pose and the volumes stay
    // and the next prediction is the same.
    const Eigen::Matrix4f pose = engine().getPose();
    ASSERT_EQ(step(engine(), start), ReconstructionResult::Tracked);
    ASSERT_TRUE(sameMatrix(engine().getPose(), pose));
    const int matches = engine().matchCount();
    ASSERT_GT(matches, 200);

    rig.params.icpMinMatches = matches + 1;
    const Volumes before = volumesOf(engine());
    EXPECT_EQ(step(engine(), moved), ReconstructionResult::NotTracked);
    EXPECT_EQ(engine().matchCount(), matches);
    EXPECT_EQ(countOf(engine().launches(), "computeICP"), 0);
    EXPECT_TRUE(sameMatrix(engine().getPose(), pose));
    EXPECT_TRUE(volumesOf(engine()) == before);

    // Exactly the minimum is enough.
    rig.params.icpMinMatches = matches;
    EXPECT_EQ(step(engine(), moved), ReconstructionResult::Tracked);
    EXPECT_FALSE(volumesOf(engine()) == before);
}

TEST_F(GpuEngineFrame, PoseHintWithoutTracking)
{
    Rig& rig = makeRig(64, 600.0, 700.0, false, 160, 120);
    const Scene scene = QxSynthetic::deskScene(500.0);
    Eigen::Matrix4d hint =
        QxSynthetic::rigidPose(Eigen::Vector3d(0.01, 0.04, 0.0), Eigen::Vector3d(12.25, -3.0, 4.0)) *
        rig.initialPose();
    const Frame atHint = render(scene, rig.camera, hint);
    ASSERT_TRUE(engine().init(&rig.params));

    Step s = stepOf(atHint);
    s.pose = &hint;
    s.track = false;
    EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameMatrix(engine().getPose(), hint.cast<float>()));
    EXPECT_EQ(countOf(engine().launches(), "computeICP"), 0);
    EXPECT_GT(observedVoxels(engine()), 5000);

    // That path leaves the first-frame rule armed: the next frame is fused at the hint without
    // tracking, although it was taken elsewhere and fusion is not asked for.
    const Volumes before = volumesOf(engine());
    const Frame elsewhere = render(scene, rig.camera, translation(7.0, 0.0, 0.0) * hint);
    Step next = stepOf(elsewhere);
    next.integrate = false;
    EXPECT_EQ(next.run(engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameMatrix(engine().getPose(), hint.cast<float>()));
    EXPECT_EQ(countOf(engine().launches(), "computeICP"), 0);
    EXPECT_FALSE(volumesOf(engine()) == before);
}

TEST_F(GpuEngineFrame, SensorTransformation)
{
    Rig& rig = makeRig(96, 600.0, 700.0, false, 320, 240);
    const Scene scene = QxSynthetic::deskScene(500.0);
    const Eigen::Matrix4d rigPose = rig.initialPose();
    const Eigen::Matrix4d motion = translation(4.0, -2.0, 1.5);

    // Within 1e-12 of the identity: the same as none, bit for bit.
    Eigen::Matrix4d almostIdentity = Eigen::Matrix4d::Identity();
    almostIdentity(0, 0) += 5e-13;
    almostIdentity(1, 0) = -5e-13;
    almostIdentity(0, 3) = 8e-13;
    almostIdentity(2, 3) = -9e-13;
    const Frame f0 = render(scene, rig.camera, rigPose);
    const Frame f1 = render(scene, rig.camera, motion * rigPose);
    Volumes volumes[2];
    Eigen::Matrix4f poses[2];
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(engine().init(&rig.params));
        for (const Frame* f : {&f0, &f1}) {
            Step s = stepOf(*f);
            s.sensorT = run == 0 ? &almostIdentity : nullptr;
            ASSERT_EQ(s.run(engine()), ReconstructionResult::Tracked);
        }
        volumes[run] = volumesOf(engine());
        poses[run] = engine().getPose();
    }
    EXPECT_TRUE(sameMatrix(poses[0], poses[1]));
    EXPECT_TRUE(volumes[0] == volumes[1]);

    // A second sensor: fused and tracked in its own camera, published as the rig's pose.
    Eigen::Matrix4d sensor = Eigen::Matrix4d::Identity();
    sensor.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY()).toRotationMatrix();
    sensor.topRightCorner<3, 1>() = Eigen::Vector3d(60.0, -10.0, 5.0);
    const Eigen::Matrix4d sensorInverse = sensor.inverse();
    ASSERT_TRUE(engine().init(&rig.params));
    const Frame first = render(scene, rig.camera, sensorInverse * rigPose);
    Step s = stepOf(first);
    s.sensorT = &sensor;
    EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
    // Fused where it stands: the rig pose comes back exactly, not through the sensor's camera.
    EXPECT_TRUE(sameMatrix(engine().getPose(), rigPose.cast<float>())) << engine().getPose();
    const Frame next = render(scene, rig.camera, sensorInverse * motion * rigPose);
    Step t = stepOf(next);
    t.sensorT = &sensor;
    EXPECT_EQ(t.run(engine()), ReconstructionResult::Tracked);
    double mm, deg;
    poseError(engine().getPose().cast<double>(), motion * rigPose, mm, deg);
    EXPECT_LT(mm, 1.0);
    EXPECT_LT(deg, 0.2);
    // The same view again: too small a motion to update, and the rig pose stays bit for bit.
    const Eigen::Matrix4f tracked = engine().getPose();
    EXPECT_EQ(t.run(engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameMatrix(engine().getPose(), tracked));
}

TEST_F(GpuEngineFrame, MappingImageIsUploadedOnlyForFusedFrames)
{
    Rig& rig = makeRig(64, 600.0, 700.0, true, 320, 240);
    const Frame frame = render(QxSynthetic::deskScene(500.0), rig.camera, rig.initialPose());
    TypedImage<float> mapping(TypeCode::Float, 320, 240, 1, 2);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            mapping.pixels()[2 * (y * 320 + x)] = static_cast<float>(x);
            mapping.pixels()[2 * (y * 320 + x) + 1] = static_cast<float>(y);
        }
    TypedImage<float> threeChannels(TypeCode::Float, 320, 240, 1, 3);
    TypedImage<float> smaller(TypeCode::Float, 160, 120, 1, 2);
    std::memset(threeChannels.pixels(), 0, static_cast<size_t>(threeChannels.byteSize()));
    std::memset(smaller.pixels(), 0, static_cast<size_t>(smaller.byteSize()));

    struct Case
    {
        const char* name;
        const TypedImage<float>* mapping;
        int expected;
    };
    const Case cases[] = {
        {"two channels of the depth size", &mapping, ReconstructionResult::Tracked},
        {"three channels", &threeChannels, ReconstructionResult::MappingRefused},
        {"another size", &smaller, ReconstructionResult::MappingRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine().init(&rig.params));
        LogCapture log;
        Step s = stepOf(frame); // the first frame is always fused
        s.mapping = c.mapping;
        EXPECT_EQ(s.run(engine()), c.expected);
        EXPECT_EQ(log.hasError("SurfaceReconstruction: Couldn't update image mapping"),
                  c.expected == ReconstructionResult::MappingRefused)
            << log.all();
        if (c.expected == ReconstructionResult::MappingRefused) {
            EXPECT_EQ(observedVoxels(engine()), 0); // refused before the integration stage
        }
    }

    // A frame that is not fused never looks at the mapping image.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("not fused: ") + c.name);
        ASSERT_TRUE(engine().init(&rig.params));
        ASSERT_EQ(step(engine(), frame), ReconstructionResult::Tracked);
        const Volumes before = volumesOf(engine());
        LogCapture log;
        Step s = stepOf(frame);
        s.mapping = c.mapping;
        s.integrate = false;
        EXPECT_EQ(s.run(engine()), ReconstructionResult::Tracked);
        EXPECT_FALSE(log.contains("mapping")) << log.all();
        EXPECT_TRUE(volumesOf(engine()) == before);
    }
}

TEST_F(GpuEngineFrame, ColourPixelOfAVoxel)
{
    // A wall whose colour image is red except one green pixel (5, 5), and a colour image of half
    // the depth size, red on the left and blue on the right. With a depth-to-colour transformation the engine
    // reads the uploaded mapping (here: every depth pixel to the green one; none before the first
    // mapping image), without one the same pixel or the centre-scaled one.
    const int w = 160, h = 120;
    const Scene wall = [] {
        Scene s;
        s.planes.push_back({Eigen::Vector3d(0.0, 0.0, 100.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
        return s;
    }();
    ColorImage sameSize(TypeCode::UnsignedByte, w, h, 1, 3);
    for (int i = 0; i < w * h; ++i) {
        sameSize.pixels()[3 * i] = 200;
        sameSize.pixels()[3 * i + 1] = 10;
        sameSize.pixels()[3 * i + 2] = 10;
    }
    unsigned char* green = sameSize.pixels() + 3 * (5 * w + 5);
    green[0] = 10;
    green[1] = 200;
    green[2] = 10;
    ColorImage halfSize(TypeCode::UnsignedByte, w / 2, h / 2, 1, 3);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            unsigned char* p = halfSize.pixels() + 3 * (y * (w / 2) + x);
            p[0] = x < w / 4 ? 200 : 10;
            p[1] = 10;
            p[2] = x < w / 4 ? 10 : 200;
        }
    TypedImage<float> toGreen(TypeCode::Float, w, h, 1, 2);
    for (int i = 0; i < w * h; ++i) {
        toGreen.pixels()[2 * i] = 5.2f;
        toGreen.pixels()[2 * i + 1] = 4.8f;
    }

    struct Case
    {
        const char* name;
        bool transformation;
        const ColorImage* color;
        const TypedImage<float>* mapping;
        int coloured;    // -1: no voxel gets a colour; else the colour of (nearly) all (0 red, 1 green, 2 blue)
        bool twoColours; // the scaled lookup gives both halves their own colour
    };
    const Case cases[] = {
        {"transformation and mapping", true, &sameSize, &toGreen, 1, false},
        {"transformation, no mapping yet", true, &sameSize, nullptr, -1, false},
        {"no transformation: same pixel", false, &sameSize, &toGreen, 0, false},
        {"no transformation: centre-scaled pixel", false, &halfSize, nullptr, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig& rig = makeRig(64, 600.0, 700.0, true, w, h);
        if (c.transformation)
            rig.params.setDepthToColorTransformation(0, translation(25.0, 0.0, 0.0));
        ASSERT_TRUE(engine().init(&rig.params));
        const std::unique_ptr<DepthImage> depth = wall.renderDepth(rig.camera, rig.initialPose());
        Step s;
        s.depth = depth.get();
        s.color = c.color;
        s.mapping = c.mapping;
        ASSERT_EQ(s.run(engine()), ReconstructionResult::Tracked);

        const std::vector<unsigned char> colors = bytesOf(engine().colorVolume());
        const std::vector<unsigned char> weights = bytesOf(engine().colorWeightVolume());
        int perColour[3] = {0, 0, 0}, coloured = 0;
        for (size_t v = 0; v < weights.size(); ++v) {
            if (weights[v] == 0)
                continue;
            ++coloured;
            const unsigned char* rgb = &colors[3 * v];
            const int brightest = static_cast<int>(std::max_element(rgb, rgb + 3) - rgb);
            EXPECT_EQ(rgb[brightest], 200);
            ++perColour[brightest];
        }
        if (c.coloured < 0) {
            EXPECT_EQ(coloured, 0);
            continue;
        }
        ASSERT_GT(coloured, 1000);
        if (c.twoColours) {
            EXPECT_GT(perColour[0], coloured / 3);
            EXPECT_GT(perColour[2], coloured / 3);
        } else {
            // Voxels in front of depth pixel (5, 5) itself take its green.
            EXPECT_GE(perColour[c.coloured], coloured * 99 / 100)
                << perColour[0] << " " << perColour[1] << " " << perColour[2];
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Tracking

TEST_F(GpuEngineTracking, IterationsPerLevel)
{
    struct Case
    {
        std::vector<int> iterations; // finest level first
    };
    const Case cases[] = {{{8, 4, 3}}, {{8, 0, 3}}, {{8, 4, 0}}, {{6, 2, 1}}};
    const Scene scene = QxSynthetic::deskScene(500.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iterations[0] << "/" << c.iterations[1] << "/" << c.iterations[2]);
        Rig& rig = makeRig(64, 600.0, 700.0, false, 320, 240);
        rig.params.setIcpIterations(c.iterations);
        ASSERT_TRUE(engine().init(&rig.params));
        ASSERT_EQ(step(engine(), render(scene, rig.camera, rig.initialPose())), ReconstructionResult::Tracked);
        const Eigen::Matrix4d truth =
            QxSynthetic::rigidPose(Eigen::Vector3d(0.0, 0.008, 0.003), Eigen::Vector3d(6.0, -2.0, 3.0)) *
            rig.initialPose();
        ASSERT_EQ(step(engine(), render(scene, rig.camera, truth)), ReconstructionResult::Tracked);
        int total = 0;
        for (int l = 0; l < 3; ++l) {
            SCOPED_TRACE(l);
            const int run = engine().iterationsRun(l);
            EXPECT_LE(run, c.iterations[static_cast<size_t>(l)]);
            if (c.iterations[static_cast<size_t>(l)] == 0) {
                EXPECT_EQ(run, 0);
            } else {
                EXPECT_GE(run, 1);
            }
            total += run;
        }
        EXPECT_EQ(countOf(engine().launches(), "computeICP"), total);
        double mm, deg;
        poseError(engine().getPose().cast<double>(), truth, mm, deg);
        EXPECT_LT(mm, 1.0);
        EXPECT_LT(deg, 0.2);
        engine().release();
    }
}

TEST(GpuEngineTrackingHost, SumSlotsAddsEachSlotInIndexOrder)
{
    // Slot k holds 1e8 + k first and then 63 ones: added in index order from 0 in single precision
    // the ones vanish (the float spacing at 1e8 is 8); any other order keeps some of them.
    for (const std::uint32_t stride : {256u, 1024u}) {
        SCOPED_TRACE(stride);
        const size_t floatsPerSlot = stride / sizeof(float);
        std::vector<float> download(floatsPerSlot * SurfaceReconstructionGPU::TermCount,
                                    std::numeric_limits<float>::quiet_NaN()); // gaps must not be read
        for (size_t k = 0; k < SurfaceReconstructionGPU::TermCount; ++k) {
            float* slot = download.data() + k * floatsPerSlot;
            slot[0] = 1e8f + 8.0f * static_cast<float>(k);
            for (int i = 1; i < SurfaceReconstructionGPU::SlotFloats; ++i)
                slot[i] = 1.0f;
        }
        // Slot 5 instead holds small values whose float sum is exactly known.
        float* five = download.data() + 5 * floatsPerSlot;
        for (int i = 0; i < SurfaceReconstructionGPU::SlotFloats; ++i)
            five[i] = 0.25f * static_cast<float>(i);
        float sums[SurfaceReconstructionGPU::TermCount];
        std::fill(std::begin(sums), std::end(sums), -1.0f);
        SurfaceReconstructionGPU::sumSlots(download.data(), stride, sums);
        for (int k = 0; k < SurfaceReconstructionGPU::TermCount; ++k) {
            if (k == 5)
                EXPECT_EQ(sums[k], 0.25f * 63.0f * 64.0f / 2.0f);
            else
                EXPECT_EQ(sums[k], 1e8f + 8.0f * static_cast<float>(k)) << k;
        }
    }
}

TEST(GpuEngineTrackingHost, SolveWithoutConditioningTestsOnlyTheDeterminant)
{
    using Vector6 = Eigen::Matrix<float, 6, 1>;
    // Sums of a diagonal normal matrix: the upper triangle row by row, then the right-hand side.
    auto sumsOf = [](const Vector6& d, const Vector6& b) {
        std::vector<float> sums(27, 0.0f);
        size_t k = 0;
        for (int i = 0; i < 6; ++i)
            for (int j = i; j < 6; ++j, ++k)
                sums[k] = i == j ? d(i) : 0.0f;
        for (int i = 0; i < 6; ++i)
            sums[21 + static_cast<size_t>(i)] = b(i);
        return sums;
    };
    Vector6 b;
    b << 1e-4f, -2e-4f, 3e-4f, 0.02f, -0.01f, 0.03f;
    struct Case
    {
        const char* name;
        Vector6 diagonal;
        bool solvedWithout, solvedWith;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"well conditioned", (Vector6() << 2e6f, 3e6f, 2.5e6f, 4.0f, 5.0f, 6.0f).finished(), true, true},
        // det = 1e-15: refused with or without the conditioning test.
        {"determinant 1e-15", (Vector6() << 1e-3f, 1e-3f, 1e-3f, 1e-2f, 1e-2f, 1e-2f).finished(), false, false},
        {"negative determinant", (Vector6() << 1, 2, 3, 4, 5, -6).finished(), false, false},
        {"NaN", (Vector6() << 1, 2, 3, nan, 5, 6).finished(), false, false},
        // One direction almost free, as a single plane gives: only the conditioning test refuses it.
        {"degenerate but regular", (Vector6() << 1e6f, 1e6f, 1e6f, 1e6f, 1e6f, 1e-2f).finished(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> sums = sumsOf(c.diagonal, b);
        const IcpSolve::Step without = IcpSolve::solve(sums.data(), false);
        EXPECT_EQ(without.solved, c.solvedWithout);
        EXPECT_EQ(IcpSolve::solve(sums.data(), true).solved, c.solvedWith);
        if (!without.solved)
            continue;
        for (int i = 0; i < 6; ++i) {
            const float expected = b(i) / c.diagonal(i);
            EXPECT_NEAR(without.x(i), expected, 1e-5f * std::abs(expected)) << i;
        }
        // The increment is a rigid transform.
        const Eigen::Matrix3f r = without.increment.topLeftCorner<3, 3>();
        EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3f::Identity(), 1e-5f));
        EXPECT_NEAR(r.determinant(), 1.0f, 1e-5f);
    }
}

TEST_F(GpuEngineTracking, DeskPathIsTrackedWithinAMillimetre)
{
    Rig& rig = makeRig(128, 600.0, 700.0, true, 320, 240);
    const Scene scene = QxSynthetic::deskScene(500.0);
    ASSERT_TRUE(engine().init(&rig.params));
    const Eigen::Matrix4d start = rig.initialPose();
    double worstMm = 0.0, worstDeg = 0.0;
    Eigen::Matrix4d previous = start;
    for (int i = 0; i < 20; ++i) {
        // About 3.1 mm and 0.3 degrees per frame, turning while it moves sideways and closer.
        const double t = i;
        const Eigen::Matrix4d truth =
            QxSynthetic::rigidPose(Eigen::Vector3d(0.002 * t, 0.005 * t, -0.001 * t),
                                   Eigen::Vector3d(-2.5 * t, 0.8 * t, -1.6 * t)) *
            start;
        if (i > 0) {
            double stepMm, stepDeg;
            poseError(truth, previous, stepMm, stepDeg);
            ASSERT_GE(stepMm, 3.0);
        }
        previous = truth;
        ASSERT_EQ(step(engine(), render(scene, rig.camera, truth)), ReconstructionResult::Tracked) << "frame " << i;
        double mm, deg;
        poseError(engine().getPose().cast<double>(), truth, mm, deg);
        worstMm = std::max(worstMm, mm);
        worstDeg = std::max(worstDeg, deg);
    }
    EXPECT_LT(worstMm, 1.0);
    EXPECT_LT(worstDeg, 0.2);
}
