// The OpenCL reconstruction engine on its own: device memory, lifecycle, frame images for new
// sizes, the depth range of its scaled depth, the launch sequence of a frame step and the tracking
// host side. What both engines share is in the agreement suite.
#include "cltesting.h"
#include "enginetesting.h"
#include "sensors/syntheticscene.h"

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
using Synthetic::Camera;
using Synthetic::Scene;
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
    const Frame frame = render(Synthetic::deskScene(500.0), rig.camera, rig.initialPose());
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

TEST_F(GpuEngineLifecycle, InitTwiceStartsOverWithTheFirstFrameRule)
{
    Rig& rig = makeRig(64, 600.0, 700.0, false, 320, 240);
    const Scene scene = Synthetic::deskScene(500.0);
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
    const Scene scene = Synthetic::deskScene(500.0);
    const Eigen::Matrix4f initial = rig.initialPose().cast<float>();
    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), render(scene, rig.camera, rig.initialPose())), ReconstructionResult::Tracked);
    ASSERT_TRUE(sameMatrix(engine().getPose(), initial));

    const Eigen::Matrix4d other =
        Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.03, 0.0), Eigen::Vector3d(12.0, -4.0, 6.0)) *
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
    const Scene scene = Synthetic::deskScene(500.0);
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

TEST_F(GpuEngineFrame, FrameImagesThatCannotBeMadeForANewSize)
{
    // -2 with a message, the volumes kept, and the next frame of a usable size makes them again (the
    // input checks both engines share are in the agreement suite).
    Rig& rig = makeRig(64, 600.0, 700.0, true, 320, 240);
    const Frame good = render(Synthetic::deskScene(500.0), rig.camera, rig.initialPose());
    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), good), ReconstructionResult::Tracked);
    DepthImage tiny(TypeCode::UnsignedShort, 3, 3, 1, 1);
    std::memset(tiny.pixels(), 0, static_cast<size_t>(tiny.byteSize()));
    const Volumes fused = volumesOf(engine());
    {
        LogCapture log;
        EXPECT_EQ((Step{&tiny, good.color.get()}).run(engine()), ReconstructionResult::WrongImage);
        EXPECT_TRUE(log.hasError("SurfaceReconstruction: depth image too small for 3 pyramid levels"))
            << log.all();
    }
    EXPECT_FALSE(engine().hasFrameImages());
    EXPECT_EQ(engine().vertexMap(0), nullptr);
    EXPECT_TRUE(volumesOf(engine()) == fused);
    EXPECT_EQ(step(engine(), good), ReconstructionResult::Tracked);
    EXPECT_TRUE(engine().hasFrameImages());
    EXPECT_EQ(engine().depthWidth(), 320);
}

TEST_F(GpuEngineFrame, RaysBeyondTheDepthRangeAreNotFused)
{
    // The scaled depth holds tenths of a millimetre in 16 bits: a wall 6.3 m away is fused where
    // its rays are shorter than 6553.5 mm (the middle of the image) and not where they are longer
    // (the corners), rather than at a wrapped-around distance.
    Rig& rig = makeRig(64, 6400.0, 6300.0, false, 160, 120);
    Scene wall;
    wall.planes.push_back({Eigen::Vector3d(0.0, 0.0, 0.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    const Frame frame = render(wall, rig.camera, rig.initialPose());
    ASSERT_TRUE(engine().init(&rig.params));
    ASSERT_EQ(step(engine(), frame), ReconstructionResult::Tracked);
    const std::vector<unsigned char> bytes = bytesOf(engine().tsdfVolume());
    std::vector<std::uint16_t> halves(bytes.size() / 2);
    std::memcpy(halves.data(), bytes.data(), bytes.size());
    const double voxel = 6400.0 / 64;
    const Eigen::Matrix3d k = rig.camera.K();
    int shortSeen = 0, shortRays = 0, longSeen = 0, longRays = 0;
    // The voxel just in front of the wall in every column.
    const int z = 31;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Eigen::Vector3d p((x - 31.5) * voxel, (y - 31.5) * voxel, (z - 31.5) * voxel + 6300.0);
            const double u = k(0, 0) * p.x() / p.z() + k(0, 2), v = k(1, 1) * p.y() / p.z() + k(1, 2);
            if (u < 2.0 || v < 2.0 || u > 157.0 || v > 117.0)
                continue; // near the image border
            const double ray =
                6300.0 * std::sqrt(1.0 + std::pow(p.x() / p.z(), 2) + std::pow(p.y() / p.z(), 2));
            if (std::abs(ray - 6553.5) < 30.0)
                continue;
            const bool seen = !std::isnan(halfToFloat(halves[static_cast<size_t>((z * 64 + y) * 64 + x)]));
            (ray < 6553.5 ? shortRays : longRays) += 1;
            (ray < 6553.5 ? shortSeen : longSeen) += seen;
        }
    ASSERT_GT(shortRays, 100);
    ASSERT_GT(longRays, 100);
    EXPECT_EQ(shortSeen, shortRays);
    EXPECT_EQ(longSeen, 0);
}

TEST_F(GpuEngineFrame, ImagesOfAnotherSizeRemakeTheFrameImages)
{
    Rig& rig = makeRig(64, 600.0, 700.0, true, 160, 120);
    const Scene scene = Synthetic::deskScene(500.0);
    const Frame frame = render(scene, rig.camera, rig.initialPose());
    const std::unique_ptr<ColorImage> bigColor =
        scene.renderColor(rig.camera.resized(320, 240), rig.initialPose());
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
    EXPECT_GT(std::count_if(colorWeights.begin(), colorWeights.end(), [](unsigned char w) { return w > 0; }),
              1000);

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
    const Case cases[] = {
        {3, false, true}, {3, true, false}, {1, false, false}, {1, true, true}, {2, false, true}};
    const Scene scene = Synthetic::deskScene(500.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "levels " << c.levels << ", curvature " << c.curvature << ", colour " << c.color);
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
    const Scene scene = Synthetic::deskScene(500.0);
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
    const Scene scene = Synthetic::deskScene(500.0);
    Eigen::Matrix4d hint =
        Synthetic::rigidPose(Eigen::Vector3d(0.01, 0.04, 0.0), Eigen::Vector3d(12.25, -3.0, 4.0)) *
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

// ------------------------------------------------------------------------------------------------
// Tracking

TEST_F(GpuEngineTracking, IterationsPerLevel)
{
    struct Case
    {
        std::vector<int> iterations; // finest level first
    };
    const Case cases[] = {{{8, 4, 3}}, {{8, 0, 3}}, {{8, 4, 0}}, {{6, 2, 1}}};
    const Scene scene = Synthetic::deskScene(500.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.iterations[0] << "/" << c.iterations[1] << "/" << c.iterations[2]);
        Rig& rig = makeRig(64, 600.0, 700.0, false, 320, 240);
        rig.params.setIcpIterations(c.iterations);
        ASSERT_TRUE(engine().init(&rig.params));
        ASSERT_EQ(step(engine(), render(scene, rig.camera, rig.initialPose())),
                  ReconstructionResult::Tracked);
        const Eigen::Matrix4d truth =
            Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.008, 0.003), Eigen::Vector3d(6.0, -2.0, 3.0)) *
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
        {"determinant 1e-15", (Vector6() << 1e-3f, 1e-3f, 1e-3f, 1e-2f, 1e-2f, 1e-2f).finished(), false,
         false},
        {"negative determinant", (Vector6() << 1, 2, 3, 4, 5, -6).finished(), false, false},
        {"NaN", (Vector6() << 1, 2, 3, nan, 5, 6).finished(), false, false},
        // One direction almost free, as a single plane gives: only the conditioning test refuses it.
        {"degenerate but regular", (Vector6() << 1e6f, 1e6f, 1e6f, 1e6f, 1e6f, 1e-2f).finished(), true,
         false},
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
