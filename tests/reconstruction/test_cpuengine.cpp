// The CPU reconstruction engine on its own: lifecycle, depth maps, ray casting, tracking limits,
// fusion, and its accelerations and threads against its plain loops, on synthetic scenes whose
// surfaces and poses are known exactly. What both engines share is in the agreement suite.
#include "enginetesting.h"
#include "logcapture.h"
#include "sensors/syntheticscene.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructionthreads.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Quendrix;
using Synthetic::Camera;
using Synthetic::Scene;

namespace {

using namespace QxEngineTest;

std::vector<float> copyVolume(const TypedImage<float>* v)
{
    return std::vector<float>(v->pixels(), v->pixels() + v->elementCount());
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

/// A single wall facing the camera at the given depth (mm, camera z).
Scene wallScene(double z)
{
    Scene scene;
    scene.planes.push_back({Eigen::Vector3d(0.0, 0.0, z), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    return scene;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Lifecycle and result codes

TEST(CpuEngineLifecycle, InitReleaseAndActiveFlag)
{
    Rig rig(32, 400.0, 700.0, true, 64, 48);
    SurfaceReconstructionCPU engine;
    int changes = 0;
    rig.params.changed.connect([&] { ++changes; });

    engine.release(); // never initialised: nothing, not even a signal
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(rig.params.active);

    ASSERT_TRUE(engine.init(&rig.params));
    EXPECT_TRUE(rig.params.active);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(engine.getPose().isApprox(rig.initialPose().cast<float>(), 0.0f));
    ASSERT_NE(engine.tsdfVolume(), nullptr);
    ASSERT_NE(engine.colorVolume(), nullptr);
    EXPECT_EQ(engine.volumeResolution(), Eigen::Vector3i(32, 32, 32));
    EXPECT_FLOAT_EQ(engine.voxelSize().x(), 12.5f);
    EXPECT_DOUBLE_EQ(engine.tsdfVolume()->spacing().x(), 12.5);
    EXPECT_TRUE(std::isnan(engine.tsdfVolume()->pixels()[0]));
    EXPECT_EQ(engine.colorVolume()->channels(), 3);

    // A second init releases first and starts again from the initial pose.
    engine.setPose(Eigen::Matrix4f::Identity());
    ASSERT_TRUE(engine.init(&rig.params));
    EXPECT_TRUE(engine.getPose().isApprox(rig.initialPose().cast<float>(), 0.0f));

    engine.release();
    EXPECT_FALSE(rig.params.active);
    EXPECT_EQ(engine.tsdfVolume(), nullptr);
    DepthImage depth(TypeCode::UnsignedShort, 64, 48, 1, 1);
    EXPECT_EQ(Step{&depth}.run(engine), ReconstructionResult::NotInitialised);

    // A failing init after a good one leaves nothing marked active.
    ASSERT_TRUE(engine.init(&rig.params));
    rig.params.volumeResolution = Eigen::Vector3i(0, 32, 32);
    EXPECT_FALSE(engine.init(&rig.params));
    EXPECT_FALSE(rig.params.active);
    EXPECT_EQ(Step{&depth}.run(engine), ReconstructionResult::NotInitialised);
}

TEST(CpuEngineLifecycle, DepthOfAnotherSizeIsRefused)
{
    // This engine works at the first sensor's image size only (the checks both engines share are
    // in the agreement suite).
    Rig rig(32, 400.0, 700.0, false, 160, 120);
    const Frame good = render(Synthetic::deskScene(400.0), rig.camera, rig.initialPose());
    DepthImage smaller(TypeCode::UnsignedShort, 80, 120, 1, 1);
    std::memset(smaller.pixels(), 0, static_cast<size_t>(smaller.byteSize()));
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    const Eigen::Matrix4d hint = translation(20.0, 0.0, 0.0) * rig.initialPose();
    Step s{&smaller};
    s.pose = &hint;
    s.track = false;
    QxTest::LogCapture log;
    EXPECT_EQ(s.run(engine), ReconstructionResult::WrongImage);
    EXPECT_TRUE(log.hasError("SurfaceReconstruction: the depth image is not of the first sensor's size"))
        << log.all();
    EXPECT_TRUE(engine.getPose().isApprox(rig.initialPose().cast<float>(), 0.0f));
    EXPECT_EQ(step(engine, good), ReconstructionResult::Tracked);
}

TEST(CpuEngineLifecycle, GivenPoseIsTakenExactlyAndSceneIsCopied)
{
    Rig rig(64, 600.0, 700.0, true, 160, 120);
    const Scene scene = Synthetic::deskScene(500.0);
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));

    Eigen::Matrix4d pose = rig.initialPose();
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.05, Eigen::Vector3d(0.2, 1.0, 0.1).normalized()).toRotationMatrix();
    pose(0, 3) = 12.25;
    const Frame frame = render(scene, rig.camera, pose);
    ColorImage sceneOut(TypeCode::UnsignedByte, 160, 120, 1, 3);
    Step s{frame.depth.get(), frame.color.get()};
    s.pose = &pose;
    s.track = false;
    s.scene = &sceneOut;
    EXPECT_EQ(s.run(engine), ReconstructionResult::Tracked);
    EXPECT_TRUE(engine.getPose().isApprox(pose.cast<float>(), 0.0f));
    EXPECT_EQ(std::memcmp(sceneOut.pixels(), engine.sceneImage()->pixels(), 160 * 120 * 3), 0);

    // Fused at exactly that pose: a second frame from there finds the surface everywhere it looks.
    EXPECT_EQ(s.run(engine), ReconstructionResult::Tracked);
    EXPECT_GT(engine.matchCount(), 160 * 120 / 3);

    // Reset: empty volume, initial pose.
    engine.resetVolume();
    EXPECT_TRUE(engine.getPose().isApprox(rig.initialPose().cast<float>(), 0.0f));
    const TypedImage<float>* tsdf = engine.tsdfVolume();
    for (std::int64_t i = 0; i < tsdf->elementCount(); ++i)
        ASSERT_TRUE(std::isnan(tsdf->pixels()[i]));
}

TEST(CpuEngineLifecycle, FirstFrameRuleAndForce)
{
    // After init the frames are fused without tracking until the prediction shows 200 pixels. The
    // force flag changes nothing: a forced frame is taken or tracked like any other and fused as
    // its integrate flag says, so a forced first frame that fuses nothing leaves the rule armed.
    Rig rig(64, 600.0, 700.0, false, 160, 120);
    const Scene scene = Synthetic::deskScene(500.0);
    const Frame frame = render(scene, rig.camera, rig.initialPose());
    DepthImage empty(TypeCode::UnsignedShort, 160, 120, 1, 1);
    std::memset(empty.pixels(), 0, empty.byteSize());
    // 3 m ahead, past the volume (it ends 1 m from the camera): the prediction finds no surface.
    const Frame farWall = render(wallScene(3000.0), rig.camera, Eigen::Matrix4d::Identity());

    struct Case
    {
        const char* name;
        const DepthImage* first;
        bool force;
    };
    for (const Case c : {Case{"empty", &empty, false}, Case{"empty, forced", &empty, true},
                         Case{"wall past the volume, forced", farWall.depth.get(), true}}) {
        SCOPED_TRACE(c.name);
        SurfaceReconstructionCPU engine;
        ASSERT_TRUE(engine.init(&rig.params));
        Step first{c.first};
        first.force = c.force;
        EXPECT_EQ(first.run(engine), ReconstructionResult::Tracked);
        EXPECT_LT(engine.matchCount(), 200);
        // Still no surface to track against: the rule fuses the frames that see the desk (the
        // wall's empty space takes a few of them to outweigh) until the model shows it.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Step{frame.depth.get()}.run(engine), ReconstructionResult::Tracked) << i;
        EXPECT_GT(engine.matchCount(), 160 * 120 / 3);
    }

    // A forced frame of a camera that moved is tracked to where it is, and not fused when its
    // integrate flag says no.
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    ASSERT_EQ(step(engine, frame), ReconstructionResult::Tracked);
    const Eigen::Matrix4d movedPose = translation(8.0, 0.0, 0.0) * rig.initialPose();
    const Frame moved = render(scene, rig.camera, movedPose);
    const std::vector<float> before = copyVolume(engine.weightVolume());
    Step forced{moved.depth.get()};
    forced.force = true;
    forced.integrate = false;
    EXPECT_EQ(forced.run(engine), ReconstructionResult::Tracked);
    double mm, degrees;
    poseError(engine.getPose().cast<double>(), movedPose, mm, degrees);
    EXPECT_LT(mm, 1.0);
    EXPECT_TRUE(sameBits(before, copyVolume(engine.weightVolume())));

    // A forced frame that brings its own pose is taken at that pose, and fused as its integrate
    // flag says.
    const Eigen::Matrix4d own = translation(4.0, 0.0, 0.0) * rig.initialPose();
    Step posed{moved.depth.get()};
    posed.pose = &own;
    posed.track = false;
    posed.integrate = false;
    posed.force = true;
    EXPECT_EQ(posed.run(engine), ReconstructionResult::Tracked);
    EXPECT_TRUE(engine.getPose().isApprox(own.cast<float>(), 0.0f));
    EXPECT_TRUE(sameBits(before, copyVolume(engine.weightVolume())));
    posed.integrate = true;
    EXPECT_EQ(posed.run(engine), ReconstructionResult::Tracked);
    EXPECT_FALSE(sameBits(before, copyVolume(engine.weightVolume())));
}

TEST(CpuEngineLifecycle, PerFrameIntrinsics)
{
    // A frame taken with other intrinsics than sensor 0's at init is back-projected and fused
    // with the frame's own.
    Rig rig(64, 600.0, 700.0, false, 160, 120);
    Camera other = rig.camera;
    other.fx = other.fy = 150.0;
    other.cx = 70.0;
    other.cy = 64.0;
    const Eigen::Matrix3d k = other.K();
    const Scene scene = wallScene(900.0);
    const Frame frame = render(scene, other, Eigen::Matrix4d::Identity());
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    Step s{frame.depth.get()};
    s.depthK = &k;
    EXPECT_EQ(s.run(engine), ReconstructionResult::Tracked);
    EXPECT_TRUE(engine.intrinsics(0).isApprox(k.cast<float>(), 0.0f));
    EXPECT_FLOAT_EQ(engine.intrinsics(1)(0, 0), 75.0f);
    const float* v = engine.vertexMap(0)->pixels() + 3 * (60 * 160 + 20);
    EXPECT_NEAR(v[0], 900.0 * (20 - 70.0) / 150.0, 0.05);
    EXPECT_NEAR(v[1], 900.0 * (60 - 64.0) / 150.0, 0.05);
}

// ------------------------------------------------------------------------------------------------
// Depth maps

TEST(CpuEngineMaps, WallGivesCameraFacingNormalsAndInvalidBorders)
{
    // Full sensor size: the tangent limits are millimetres, and coarse pixels of smaller images
    // are too wide for a wall a metre away.
    Rig rig(32, 400.0, 700.0, false, 640, 480);
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    Frame frame = render(wallScene(1000.0), rig.camera, Eigen::Matrix4d::Identity());
    // A wall 200 mm behind on the right, a spike 100 mm in front, holes: a pixel, a whole row and
    // every fifth column, as depth registered to a larger colour image has them.
    unsigned short* d = frame.depth->pixels();
    for (int y = 0; y < 480; ++y)
        for (int x = 480; x < 640; ++x)
            d[y * 640 + x] = 12000;
    d[40 * 640 + 40] = 0;
    d[300 * 640 + 200] = 9000;
    for (int x = 0; x < 640; ++x)
        d[101 * 640 + x] = 0;
    for (int y = 200; y < 260; ++y)
        for (int x = 300; x < 400; x += 5)
            d[y * 640 + x] = 0;
    ASSERT_EQ(engine.computeMaps(frame.depth.get()), 0);

    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE(l);
        const int w = 640 >> l, h = 480 >> l;
        const float* n = engine.normalMap(l)->pixels();
        const float* v = engine.vertexMap(l)->pixels();
        const float* depthNow = v;
        int checked = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float* nn = n + 3 * (y * w + x);
                const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                const bool spike = std::abs(x - (200 >> l)) <= 2 && std::abs(y - (300 >> l)) <= 2;
                const bool hole = std::isnan(depthNow[3 * (y * w + x)]);
                if (border || hole) {
                    ASSERT_TRUE(std::isnan(nn[0])) << x << "," << y;
                    continue;
                }
                if (spike)
                    continue;
                // Every other pixel, on either side of the edge and around the holes, faces the camera.
                ASSERT_NEAR(nn[0], 0.0f, 1e-4f) << x << "," << y;
                ASSERT_NEAR(nn[1], 0.0f, 1e-4f) << x << "," << y;
                ASSERT_NEAR(nn[2], -1.0f, 1e-6f) << x << "," << y;
                ASSERT_NEAR(v[3 * (y * w + x) + 2], x < (480 >> l) ? 1000.0f : 1200.0f, 0.15f);
                ++checked;
            }
        EXPECT_GT(checked, w * h * 9 / 10);
    }
    // The spike has no neighbour on its surface: no normal, and none of its neighbours uses it.
    EXPECT_TRUE(std::isnan(engine.normalMap(0)->pixels()[3 * (300 * 640 + 200)]));
    EXPECT_EQ(engine.filteredDepth(0)->pixels()[40 * 640 + 40], 0);
    EXPECT_TRUE(std::isnan(engine.vertexMap(0)->pixels()[3 * (40 * 640 + 40)]));
}

// ------------------------------------------------------------------------------------------------
// Ray casting

namespace {

/// Fills the distance volume with the truncated distance of the plane n . p = offset (volume
/// frame, mm, positive in front), unobserved beyond the truncation behind it.
void fillPlane(SurfaceReconstructionCPU& engine, const Eigen::Vector3d& n, double offset)
{
    TypedImage<float>* tsdf = engine.tsdfVolume();
    const Eigen::Vector3i res = engine.volumeResolution();
    const Eigen::Vector3f voxel = engine.voxelSize();
    const double mu = engine.truncationDistance();
    for (int z = 0; z < res.z(); ++z)
        for (int y = 0; y < res.y(); ++y)
            for (int x = 0; x < res.x(); ++x) {
                const Eigen::Vector3d p((x - res.x() / 2 + 0.5) * voxel.x(),
                                        (y - res.y() / 2 + 0.5) * voxel.y(),
                                        (z - res.z() / 2 + 0.5) * voxel.z());
                const double dist = n.dot(p) - offset;
                float& f = tsdf->pixels()[(static_cast<std::int64_t>(z) * res.y() + y) * res.x() + x];
                f = dist < -mu ? std::numeric_limits<float>::quiet_NaN()
                               : static_cast<float>(std::min(1.0, dist / mu));
            }
    engine.volumeModified();
}

} // namespace

TEST(CpuEngineRaycast, HandFilledSlabIsFoundWithinATenthOfAVoxel)
{
    Rig rig(128, 256.0, 400.0, false, 160, 120);
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    const double voxel = engine.voxelSize().x();

    struct Case
    {
        Eigen::Vector3d normal; // pointing toward the camera side (volume frame)
        double offset;          // mm
    };
    const Case cases[] = {
        {Eigen::Vector3d(0.0, 0.0, -1.0), -10.3},
        {Eigen::Vector3d(0.3, -0.2, -1.0).normalized(), 21.7},
        {Eigen::Vector3d(-0.5, 0.4, -1.0).normalized(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normal.transpose());
        fillPlane(engine, c.normal, c.offset);
        ASSERT_EQ(engine.raycastSurface(rig.initialPose().cast<float>()), 0);
        const float* pv = engine.predictedVertexMap(0)->pixels();
        const float* pn = engine.predictedNormalMap(0)->pixels();
        int hits = 0;
        for (int i = 0; i < 160 * 120; ++i) {
            if (std::isnan(pv[3 * i]))
                continue;
            ++hits;
            const Eigen::Vector3d p(pv[3 * i], pv[3 * i + 1], pv[3 * i + 2]);
            const Eigen::Vector3d n(pn[3 * i], pn[3 * i + 1], pn[3 * i + 2]);
            ASSERT_LT(std::abs(c.normal.dot(p) - c.offset), 0.1 * voxel) << i;
            // The gradient is clamped at the volume's faces.
            if ((p.cwiseAbs().array() < 128.0 - 2.0 * voxel).all()) {
                ASSERT_GT(n.dot(c.normal), 0.9999) << i;
            }
        }
        EXPECT_EQ(hits, engine.matchCount());
        EXPECT_GT(hits, 160 * 120 / 4); // the slab fills the volume's part of the view
    }
}

TEST(CpuEngineRaycast, EmptyVolumeAndShading)
{
    Rig rig(32, 256.0, 400.0, true, 64, 48);
    rig.params.showColor = false;
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    ASSERT_EQ(engine.raycastSurface(rig.initialPose().cast<float>()), 0);
    EXPECT_EQ(engine.matchCount(), 0);
    const unsigned char* s = engine.sceneImage()->pixels();
    EXPECT_EQ(s[0], 55);
    EXPECT_EQ(s[3 * 64 * 47], 95);
    EXPECT_TRUE(std::isnan(engine.predictedVertexMap(2)->pixels()[0]));

    // A wall seen head-on with the show-colour flag off is yellow, fully lit.
    fillPlane(engine, Eigen::Vector3d(0.0, 0.0, -1.0), 0.0);
    std::memset(engine.colorVolume()->pixels(), 90, engine.colorVolume()->byteSize());
    ASSERT_EQ(engine.raycastSurface(rig.initialPose().cast<float>()), 0);
    const unsigned char* centre = engine.sceneImage()->pixels() + 3 * (24 * 64 + 32);
    EXPECT_GE(centre[0], 253);
    EXPECT_GE(centre[1], 253);
    EXPECT_EQ(centre[2], 0);
}

// ------------------------------------------------------------------------------------------------
// Tracking

TEST(CpuEngineTracking, MotionLimits)
{
    struct Case
    {
        const char* name;
        double maxTranslation, maxRotation;
        Eigen::Vector3d rotation, translation;
        int expected;
        bool poseMoves;
    };
    const Case cases[] = {
        {"ordinary motion", 200.0, 45.0, Eigen::Vector3d(0.0, 0.01, 0.0), Eigen::Vector3d(6.0, 0.0, 2.0),
         ReconstructionResult::Tracked, true},
        {"beyond the translation limit", 5.0, 45.0, Eigen::Vector3d::Zero(), Eigen::Vector3d(6.0, 0.0, 2.0),
         ReconstructionResult::NotTracked, false},
        {"beyond the rotation limit", 200.0, 1.0, Eigen::Vector3d(0.0, 0.03, 0.0), Eigen::Vector3d::Zero(),
         ReconstructionResult::NotTracked, false},
        {"too small to update", 200.0, 45.0, Eigen::Vector3d(0.0, 0.005, 0.0), Eigen::Vector3d(0.5, 0.0, 0.0),
         ReconstructionResult::Tracked, false},
    };
    const Scene scene = Synthetic::deskScene(500.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(96, 600.0, 700.0, false);
        rig.params.icpTranslationThreshold = c.maxTranslation;
        rig.params.icpRotationThreshold = c.maxRotation;
        SurfaceReconstructionCPU engine;
        ASSERT_TRUE(engine.init(&rig.params));
        ASSERT_EQ(step(engine, render(scene, rig.camera, rig.initialPose())), ReconstructionResult::Tracked);
        const std::vector<float> before = copyVolume(engine.tsdfVolume());
        const Eigen::Matrix4d truth = Synthetic::rigidPose(c.rotation, c.translation) * rig.initialPose();
        EXPECT_EQ(step(engine, render(scene, rig.camera, truth)), c.expected);
        const Eigen::Matrix4d pose = engine.getPose().cast<double>();
        if (c.poseMoves) {
            double mm, deg;
            poseError(pose, truth, mm, deg);
            EXPECT_LT(mm, 1.0);
            EXPECT_FALSE(sameBits(before, copyVolume(engine.tsdfVolume())));
        } else {
            EXPECT_TRUE(pose.isApprox(rig.initialPose(), 0.0));
            EXPECT_TRUE(sameBits(before, copyVolume(engine.tsdfVolume())));
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Accelerations and threads

namespace {

/// Everything a frame step leaves in the engine, for bit-for-bit comparisons.
struct Snapshot
{
    int result = 0;
    Eigen::Matrix4f pose;
    std::vector<std::vector<unsigned char>> bytes; // maps of every level, scene, hits, volumes

    template <typename T> void add(const TypedImage<T>* image)
    {
        ASSERT_NE(image, nullptr);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(image->pixels());
        bytes.emplace_back(p, p + image->byteSize());
    }
};

Snapshot snapshotOf(const SurfaceReconstructionCPU& engine, int result, bool volumes)
{
    Snapshot s;
    s.result = result;
    s.pose = engine.getPose();
    for (int l = 0; l < engine.levelCount(); ++l) {
        s.add(engine.filteredDepth(l));
        s.add(engine.vertexMap(l));
        s.add(engine.normalMap(l));
        s.add(engine.predictedVertexMap(l));
        s.add(engine.predictedNormalMap(l));
    }
    s.add(engine.sceneImage());
    s.add(engine.hitMask());
    if (volumes) {
        s.add(engine.tsdfVolume());
        s.add(engine.weightVolume());
        if (engine.colorVolume()) {
            s.add(engine.colorVolume());
            s.add(engine.colorWeightVolume());
        }
    }
    return s;
}

} // namespace

TEST(CpuEngineAccelerations, SameResultsAsThePlainLoopsForAnyThreadCount)
{
    // The accelerated stages (culled voxel blocks and rows, rays started late and jumping over
    // empty blocks, the weight table, SIMD sampling) against the plain loops over the element
    // functions, at other thread counts, more threads than cores among them, and with a count that
    // changes from frame to frame: every map, the pose and the volumes bit for bit after every
    // frame, so the chunks free threads take and the order of the sums do not depend on the count.
    const Scene scene = Synthetic::deskScene(500.0);
    struct Case
    {
        const char* name;
        double distance; // of the volume centre ahead of the first camera, mm
        bool holes;      // depth with missing rows and columns, and a colour image of another size
    };
    const Case cases[] = {
        {"desk path", 700.0, false},
        {"camera inside the volume, holes in the depth", 150.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(96, 600.0, c.distance, true);
        std::vector<Frame> frames;
        for (int i = 0; i < 5; ++i) {
            const Eigen::Matrix4d truth = Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.006 * i, 0.002 * i),
                                                               Eigen::Vector3d(4.0 * i, -1.5 * i, 2.0 * i)) *
                                          rig.initialPose();
            Frame f = render(scene, rig.camera, truth);
            if (c.holes) {
                unsigned short* d = f.depth->pixels();
                for (int y = 0; y < 240; ++y)
                    for (int x = 0; x < 320; ++x)
                        if (y % 7 == 3 || x % 5 == 1)
                            d[y * 320 + x] = 0;
                f.color = scene.renderColor(rig.camera.resized(480, 360), truth);
            }
            frames.push_back(std::move(f));
        }
        struct Run
        {
            bool accelerated;
            std::vector<int> threads; // per frame, the last one for the rest; 0: automatic
        };
        const Run runs[] = {{false, {1}},
                            {true, {1}},
                            {true, {2}},
                            {true, {3}},
                            {true, {5}},
                            {true, {8}},
                            {true, {8, 1, 5, 2, 3}},
                            {false, {3, 8, 2, 5, 1}},
                            {true, {0}}};
        std::vector<Snapshot> reference;
        for (const Run& r : runs) {
            testing::Message threads;
            for (int t : r.threads)
                threads << " " << t;
            SCOPED_TRACE(testing::Message()
                         << (r.accelerated ? "accelerated" : "plain") << ", threads" << threads);
            SurfaceReconstructionCPU engine;
            engine.setAccelerated(r.accelerated);
            engine.setThreadCount(r.threads[0]);
            ASSERT_TRUE(engine.init(&rig.params));
            for (size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(i);
                const int count = r.threads[std::min(i, r.threads.size() - 1)];
                engine.setThreadCount(count); // changes between frames of one run
                const int result = step(engine, frames[i]);
                ASSERT_GE(result, 0);
                if (count > 0) {
                    EXPECT_EQ(engine.threadCount(), count);
                }
                const Snapshot now = snapshotOf(engine, result, i + 1 == frames.size());
                if (reference.size() <= i) {
                    reference.push_back(now);
                    continue;
                }
                const Snapshot& ref = reference[i];
                EXPECT_EQ(now.result, ref.result);
                EXPECT_EQ(std::memcmp(now.pose.data(), ref.pose.data(), sizeof(float) * 16), 0);
                ASSERT_EQ(now.bytes.size(), ref.bytes.size());
                for (size_t b = 0; b < now.bytes.size(); ++b)
                    EXPECT_TRUE(now.bytes[b] == ref.bytes[b]) << "image " << b;
            }
        }
        // The path was tracked and the prediction found the surface.
        for (const Snapshot& s : reference)
            EXPECT_EQ(s.result, ReconstructionResult::Tracked);
    }
}

TEST(CpuEngineAccelerations, AutomaticThreadCountStaysWithinTheOpenMpLimit)
{
    // Tracking needs usable normals on the coarsest level: 320 x 240 is the smallest size that has them.
    Rig rig(32, 400.0, 700.0, false, 320, 240);
    const Frame frame = render(Synthetic::deskScene(400.0), rig.camera, rig.initialPose());
    SurfaceReconstructionCPU engine;
    EXPECT_EQ(engine.threads().fixed(), 0); // automatic by default
    ASSERT_TRUE(engine.init(&rig.params));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(step(engine, frame), ReconstructionResult::Tracked);
        EXPECT_GE(engine.threadCount(), 1);
        EXPECT_LE(engine.threadCount(), omp_get_max_threads());
    }
    engine.setThreadCount(3);
    ASSERT_EQ(step(engine, frame), ReconstructionResult::Tracked);
    EXPECT_EQ(engine.threadCount(), 3);
}

TEST(EngineThreadChunks, EveryChunkRunsOnceForAnyCount)
{
    EngineThreads threads;
    for (int count : {1, 2, 3, 5, 8}) {
        threads.setFixed(count);
        ASSERT_EQ(threads.update(), count);
        for (int chunks : {0, 1, 2, 7, 1000}) {
            SCOPED_TRACE(testing::Message() << count << " threads, " << chunks << " chunks");
            std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
            for (auto& r : runs)
                r.store(0);
            threads.forEachChunk(chunks, [&](int c) { runs[static_cast<size_t>(c)].fetch_add(1); });
            int wrong = 0;
            for (const auto& r : runs)
                wrong += r.load() != 1;
            EXPECT_EQ(wrong, 0);
        }
        std::vector<int> items(1001, 0);
        threads.forEach(1001, 8, [&](int i) { items[static_cast<size_t>(i)] += 1; });
        EXPECT_EQ(std::count(items.begin(), items.end(), 1), 1001);
    }
}

TEST(EngineThreadChunks, FreeThreadsTakeTheChunksOfAThreadThatIsHeldUp)
{
    // One chunk does not finish before all the others are done: with shares owned by threads, the
    // chunks after it in its thread's share would never run. With 2 threads the other one takes
    // them all, with more any free one does, and a count below the number of cores or above it
    // makes no difference.
    EngineThreads threads;
    for (int count : {2, 3, 8}) {
        threads.setFixed(count);
        threads.update();
        for (int held : {0, 5, 99}) {
            SCOPED_TRACE(testing::Message() << count << " threads, chunk " << held << " held up");
            const int chunks = 100;
            std::atomic<int> done(0);
            std::atomic<bool> gaveUp(false);
            threads.forEachChunk(chunks, [&](int c) {
                if (c == held) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (done.load() < chunks - 1 && !gaveUp.load()) {
                        if (std::chrono::steady_clock::now() > until)
                            gaveUp = true;
                        std::this_thread::yield();
                    }
                }
                done.fetch_add(1);
            });
            EXPECT_FALSE(gaveUp.load())
                << "the other chunks were not done within 30 s of the held one starting";
            EXPECT_EQ(done.load(), chunks);
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Fusion

TEST(CpuEngineFusion, OneFrameGivesTheAnalyticSurfaceWithItsColours)
{
    Rig rig(96, 600.0, 700.0, true, 160, 120);
    Scene scene = Synthetic::deskScene(500.0);
    for (auto& plane : scene.planes) // one colour per surface: voxels away from surface edges are exact
        plane.pattern.cellSize = 0.0;
    scene.planes[2].pattern.colorA = Eigen::Vector3d(30.0, 30.0, 230.0);
    scene.boxes[0].pattern.cellSize = 0.0;
    scene.spheres[0].pattern.cellSize = 0.0;
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    ASSERT_EQ(step(engine, render(scene, rig.camera, rig.initialPose())), ReconstructionResult::Tracked);

    const TypedImage<float>* tsdf = engine.tsdfVolume();
    const unsigned char* colors = engine.colorVolume()->pixels();
    const int n = 96;
    const double voxel = engine.voxelSize().x();
    int crossings = 0, colourChecks = 0, colourMatches = 0;
    for (int z = 0; z < n - 1; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::int64_t i = (static_cast<std::int64_t>(z) * n + y) * n + x;
                const float f0 = tsdf->pixels()[i], f1 = tsdf->pixels()[i + n * n];
                if (std::isnan(f0) || std::isnan(f1) || !(f0 > 0.0f && f1 <= 0.0f))
                    continue;
                // Zero crossing along z, interpolated between the voxel centres.
                const double t = f0 / (f0 - f1);
                const Eigen::Vector3d p((x - n / 2 + 0.5) * voxel, (y - n / 2 + 0.5) * voxel,
                                        (z + t - n / 2 + 0.5) * voxel);
                ASSERT_LT(scene.distanceTo(p), voxel) << p.transpose();
                ++crossings;
                // Colours are compared away from the edges between surfaces.
                const Eigen::Vector3d expected = scene.colorNear(p);
                bool interior = true;
                for (int a = 0; a < 3 && interior; ++a)
                    for (double sgn : {-1.0, 1.0})
                        interior = interior &&
                                   scene.colorNear(p + sgn * voxel * Eigen::Vector3d::Unit(a)) == expected;
                if (!interior)
                    continue;
                const unsigned char* c = colors + 3 * i;
                ++colourChecks;
                if (std::abs(c[0] - expected.x()) <= 1 && std::abs(c[1] - expected.y()) <= 1 &&
                    std::abs(c[2] - expected.z()) <= 1)
                    ++colourMatches;
            }
    EXPECT_GT(crossings, 1000);
    EXPECT_GT(colourChecks, 200);
    EXPECT_GT(colourMatches, colourChecks * 95 / 100);
}

TEST(CpuEngineFusion, ScatteredHolesInTheDepthLeaveNoHolesInTheVolume)
{
    // Depth registered to a larger colour image misses single rows and columns all over; the
    // voxels behind them are still fused, as from complete depth.
    Rig rig(64, 600.0, 700.0, false);
    const Scene scene = Synthetic::deskScene(500.0);
    const Frame full = render(scene, rig.camera, rig.initialPose());
    Frame holey = render(scene, rig.camera, rig.initialPose());
    unsigned short* d = holey.depth->pixels();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (y % 5 == 2 || x % 4 == 1)
                d[y * 320 + x] = 0;
    auto observed = [&](const Frame& f) {
        SurfaceReconstructionCPU engine;
        EXPECT_TRUE(engine.init(&rig.params));
        EXPECT_EQ(step(engine, f), ReconstructionResult::Tracked);
        int count = 0;
        for (std::int64_t i = 0; i < engine.tsdfVolume()->elementCount(); ++i)
            count += !std::isnan(engine.tsdfVolume()->pixels()[i]);
        return count;
    };
    const int complete = observed(full);
    EXPECT_GT(complete, 10000);
    EXPECT_GT(observed(holey), complete * 98 / 100);
}

TEST(CpuEngineFusion, WeightCapsHold)
{
    Rig rig(32, 400.0, 600.0, true, 80, 60);
    rig.params.maxWeight = 20;
    Scene scene = wallScene(610.0);
    scene.planes[0].pattern = {{200.0, 100.0, 50.0}, {200.0, 100.0, 50.0}, 0.0};
    SurfaceReconstructionCPU engine;
    ASSERT_TRUE(engine.init(&rig.params));
    const Eigen::Matrix4d pose = rig.initialPose();
    const Frame frame = render(scene, rig.camera, Eigen::Matrix4d::Identity());
    for (int i = 0; i < 40; ++i) {
        Step s{frame.depth.get(), frame.color.get()};
        s.pose = &pose;
        s.track = false;
        ASSERT_EQ(s.run(engine), ReconstructionResult::Tracked);
    }
    const float* w = engine.weightVolume()->pixels();
    const unsigned char* cw = engine.colorWeightVolume()->pixels();
    float maxW = 0.0f;
    int maxCw = 0;
    for (std::int64_t i = 0; i < engine.weightVolume()->elementCount(); ++i) {
        maxW = std::max(maxW, w[i]);
        maxCw = std::max(maxCw, static_cast<int>(cw[i]));
    }
    EXPECT_EQ(maxW, 20.0f);
    EXPECT_EQ(maxCw, 32);
    // Blending a colour with itself keeps it, frame after frame.
    int coloured = 0;
    for (std::int64_t i = 0; i < engine.weightVolume()->elementCount(); ++i) {
        if (cw[i] == 0)
            continue;
        ++coloured;
        const unsigned char* c = engine.colorVolume()->pixels() + 3 * i;
        ASSERT_EQ(c[0], 200) << i;
        ASSERT_EQ(c[1], 100) << i;
        ASSERT_EQ(c[2], 50) << i;
    }
    EXPECT_GT(coloured, 1000);

    // At the cap a new sample still moves the average: a wall 6 mm farther shifts the distances.
    const int centre = (16 * 32 + 16) * 32 + 16;
    const float before = engine.tsdfVolume()->pixels()[centre];
    const Frame farther = render(wallScene(616.0), rig.camera, Eigen::Matrix4d::Identity());
    Step s{farther.depth.get(), farther.color.get()};
    s.pose = &pose;
    s.track = false;
    ASSERT_EQ(s.run(engine), ReconstructionResult::Tracked);
    const float mu = engine.truncationDistance();
    const float sample = std::min(1.0f, (616.0f - (600.0f + 6.25f)) / mu); // voxel 16 centre at z = 6.25
    EXPECT_NEAR(engine.tsdfVolume()->pixels()[centre], (20.0f * before + sample) / 21.0f, 3e-4f);
    EXPECT_EQ(engine.weightVolume()->pixels()[centre], 20.0f);
}
