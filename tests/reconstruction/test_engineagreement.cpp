// The two reconstruction engines on the same synthetic frames: what they share runs as one test
// body per engine, and the CPU engine is the numerical reference of the OpenCL one.
//
// Both engines call the same element functions (the shared header) and the same host checks, so
// the same bad input gives the same result and message, and the colour lookup, the clipping of
// voxel columns, the gap bridging and the tracking run follow one rule. Differences by design,
// allowed for where they show:
// - the OpenCL engine stores distances as half floats (about 1e-3 relative) and ray depths in
//   tenths of a millimetre;
// - its depth filter is narrower (3 mm range sigma over 3x3, pyramid gate 9 mm; the CPU's 30 mm
//   over 5x5, gate 90 mm), so the normals and the tracking terms differ slightly, and its
//   reduction adds the terms in another order: poses agree closely, not bit for bit;
// - first frame: the OpenCL engine fuses exactly one frame without tracking after init or reset,
//   the CPU engine keeps doing so while the prediction shows fewer than the minimum matches;
// - force: the OpenCL engine fuses a forced frame at its starting pose without tracking, the CPU
//   engine ignores the flag;
// - the OpenCL engine tracks only with at least icpMinMatches predicted pixels (else: not
//   tracked, nothing fused);
// - getPose: the OpenCL engine publishes a pose only at a frame step, the CPU engine at once;
// - the CPU engine works at the first sensor's image size only; the OpenCL engine remakes its
//   frame images for another size.
#include "cltesting.h"
#include "enginetesting.h"
#include "sensors/syntheticscene.h"

#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/climage.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/surfacereconstructioncpu.h"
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
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Quendrix;
using Synthetic::Camera;
using Synthetic::Scene;

namespace {

using QxEngineTest::ColorImage;
using QxEngineTest::DepthImage;

enum class EngineKind { Cpu, OpenCL };

const char* engineName(EngineKind kind)
{
    return kind == EngineKind::Cpu ? "Cpu" : "OpenCL";
}

void PrintTo(EngineKind kind, std::ostream* out)
{
    *out << engineName(kind);
}

// ------------------------------------------------------------------------------------------------
// The scene, the rig and the camera path all tests share

constexpr int kResolution = 128;
constexpr double kVolumeSize = 600.0;
constexpr int kFrames = 20;

/// One sensor of 320 x 240 pixels, the volume centred 700 mm ahead of the initial camera.
struct Rig : QxEngineTest::Rig
{
    Rig() : QxEngineTest::Rig(kResolution, kVolumeSize, 700.0, true) {}
};

const Scene& deskScene()
{
    static const Scene scene = Synthetic::deskScene(500.0);
    return scene;
}

/// Frame i of the path: sideways, up and closer by about 3.1 mm and turning by 0.31 degrees per
/// frame.
Eigen::Matrix4d truthPose(const Rig& rig, int i)
{
    const double t = i;
    return Synthetic::rigidPose(Eigen::Vector3d(0.002 * t, 0.005 * t, -0.001 * t),
                                Eigen::Vector3d(-2.6 * t, 1.0 * t, -1.3 * t)) *
           rig.initialPose();
}

using QxEngineTest::Frame;

Frame render(const Rig& rig, const Eigen::Matrix4d& pose)
{
    return QxEngineTest::render(deskScene(), rig.camera, pose);
}

/// The frames of the path, rendered once for both engines.
const std::vector<Frame>& pathFrames()
{
    static const std::vector<Frame> frames = [] {
        Rig rig;
        std::vector<Frame> f;
        for (int i = 0; i < kFrames; ++i)
            f.push_back(render(rig, truthPose(rig, i)));
        return f;
    }();
    return frames;
}

using QxEngineTest::poseError;

// ------------------------------------------------------------------------------------------------
// The engines behind one interface

/// Host copies of an engine's volumes, distances as floats in truncation units (NaN = unobserved).
struct Volumes
{
    std::vector<float> tsdf;
    std::vector<float> weight;
    std::vector<unsigned char> color; // RGB per voxel
    std::vector<unsigned char> colorWeight;
};

class EngineUnderTest
{
  public:
    virtual ~EngineUnderTest() = default;
    virtual SurfaceReconstruction& engine() = 0;
    virtual Volumes volumes() const = 0;
    /// Marching cubes on the distance volume (no colour), vertices relative to voxel (0, 0, 0).
    virtual std::unique_ptr<Mesh> mesh() const = 0;
    virtual float truncation() const = 0;
    virtual double voxel() const = 0;
    /// Whether init made the volumes (they are gone before init and after release).
    virtual bool hasVolumes() const = 0;

    int step(const Frame& frame, bool integrate = true, bool force = false)
    {
        return engine().processFrame(frame.depth.get(), frame.color.get(), nullptr, nullptr, nullptr, true,
                                     nullptr, integrate, nullptr, force);
    }
};

class CpuUnderTest : public EngineUnderTest
{
  public:
    SurfaceReconstruction& engine() override { return m_engine; }
    Volumes volumes() const override
    {
        Volumes v;
        v.tsdf = copy(m_engine.tsdfVolume());
        v.weight = copy(m_engine.weightVolume());
        v.color = copy(m_engine.colorVolume());
        v.colorWeight = copy(m_engine.colorWeightVolume());
        return v;
    }
    std::unique_ptr<Mesh> mesh() const override
    {
        return std::unique_ptr<Mesh>(marchingCubes(m_engine.tsdfVolume(), nullptr, 0.0f, false));
    }
    float truncation() const override { return m_engine.truncationDistance(); }
    double voxel() const override { return m_engine.voxelSize().x(); }
    bool hasVolumes() const override { return m_engine.tsdfVolume() && m_engine.weightVolume(); }

  private:
    template <typename T> static std::vector<T> copy(const TypedImage<T>* image)
    {
        if (!image)
            return {};
        return std::vector<T>(image->pixels(), image->pixels() + image->elementCount());
    }
    SurfaceReconstructionCPU m_engine;
};

/// The OpenCL engine is built once per test binary (its programs take about a second on PoCL),
/// initialised anew by every test and destroyed before the OpenCL context goes away.
std::unique_ptr<SurfaceReconstructionGPU>& gpuEngineSlot()
{
    static std::unique_ptr<SurfaceReconstructionGPU> engine;
    return engine;
}

class GpuEngineEnvironment : public ::testing::Environment
{
  public:
    void TearDown() override { gpuEngineSlot().reset(); }
};

::testing::Environment* const gpuEnvironment = ::testing::AddGlobalTestEnvironment(new GpuEngineEnvironment);

SurfaceReconstructionGPU* sharedGpuEngine()
{
    static std::string failure;
    std::unique_ptr<SurfaceReconstructionGPU>& engine = gpuEngineSlot();
    if (!engine && failure.empty()) {
        try {
            engine.reset(new SurfaceReconstructionGPU());
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!engine)
        ADD_FAILURE() << "the OpenCL engine cannot be built: " << failure;
    return engine.get();
}

class GpuUnderTest : public EngineUnderTest
{
  public:
    explicit GpuUnderTest(SurfaceReconstructionGPU& engine) : m_engine(engine) {}
    ~GpuUnderTest() override { m_engine.release(); }

    SurfaceReconstruction& engine() override { return m_engine; }
    Volumes volumes() const override
    {
        Volumes v;
        const std::vector<std::uint16_t> half = download<std::uint16_t>(m_engine.tsdfVolume());
        v.tsdf.resize(half.size());
        std::transform(half.begin(), half.end(), v.tsdf.begin(), halfToFloat);
        v.weight = download<float>(m_engine.weightVolume());
        v.color = download<unsigned char>(m_engine.colorVolume());
        v.colorWeight = download<unsigned char>(m_engine.colorWeightVolume());
        return v;
    }
    std::unique_ptr<Mesh> mesh() const override
    {
        std::unique_ptr<Image> host(m_engine.tsdfVolume() ? m_engine.tsdfVolume()->download(true) : nullptr);
        const auto* half = dynamic_cast<const TypedImage<unsigned short>*>(host.get());
        if (!half)
            return nullptr;
        return std::unique_ptr<Mesh>(marchingCubesParallel(half, nullptr, 0.0f, false));
    }
    float truncation() const override { return m_engine.truncationDistance(); }
    double voxel() const override { return m_engine.voxelSize().x(); }
    bool hasVolumes() const override { return m_engine.tsdfVolume() && m_engine.weightVolume(); }

  private:
    template <typename T> static std::vector<T> download(const ClImage* image)
    {
        if (!image)
            return {};
        std::unique_ptr<Image> host(image->download(true));
        if (!host || host->byteSize() != image->byteSize() ||
            host->elementSize() != static_cast<int>(sizeof(T))) {
            ADD_FAILURE() << "a volume does not download";
            return {};
        }
        const T* p = static_cast<const T*>(host->data());
        return std::vector<T>(p, p + host->elementCount());
    }
    SurfaceReconstructionGPU& m_engine;
};

/// An engine of that kind that is not initialised, or null (with a failure) when it cannot be made.
std::unique_ptr<EngineUnderTest> makeUninitialised(EngineKind kind)
{
    if (kind == EngineKind::Cpu)
        return std::unique_ptr<EngineUnderTest>(new CpuUnderTest);
    SurfaceReconstructionGPU* gpu = sharedGpuEngine();
    if (!gpu)
        return nullptr;
    gpu->release();
    return std::unique_ptr<EngineUnderTest>(new GpuUnderTest(*gpu));
}

/// A freshly initialised engine of that kind, or null (with a failure) when it cannot be made.
std::unique_ptr<EngineUnderTest> makeEngine(EngineKind kind, ReconstructionParameters& params)
{
    std::unique_ptr<EngineUnderTest> e = makeUninitialised(kind);
    if (!e)
        return nullptr;
    if (!e->engine().init(&params)) {
        ADD_FAILURE() << engineName(kind) << " engine does not initialise";
        return nullptr;
    }
    return e;
}

// ------------------------------------------------------------------------------------------------
// The path, run once per engine and kept for all tests

struct PathRun
{
    bool complete = false;
    std::vector<int> results;
    std::vector<Eigen::Matrix4d> poses; // getPose after each frame
    Volumes firstFrame;                 // after frame 0
    std::vector<unsigned char> scene;   // rendering of the prediction of the last frame
    std::unique_ptr<Mesh> mesh;         // of the final volume
    float truncation = 0.0f;
    double voxel = 0.0;
};

PathRun runPath(EngineKind kind)
{
    PathRun run;
    Rig rig;
    std::unique_ptr<EngineUnderTest> e = makeEngine(kind, rig.params);
    if (!e)
        return run;
    const std::vector<Frame>& frames = pathFrames();
    ColorImage scene(TypeCode::UnsignedByte, rig.camera.width, rig.camera.height, 1, 3);
    for (int i = 0; i < kFrames; ++i) {
        const Frame& frame = frames[static_cast<size_t>(i)];
        if (i + 1 < kFrames) {
            run.results.push_back(e->step(frame));
        } else {
            // Shaded geometry alone: voxel colours at the pattern's cell borders may come from
            // either cell, as the colour weights follow the normals the filters shape differently.
            rig.params.edit([](ReconstructionParameters& p) {
                p.showColor = false;
                return true;
            });
            run.results.push_back(e->engine().processFrame(frame.depth.get(), frame.color.get(), nullptr,
                                                           nullptr, nullptr, true, &scene, true, nullptr,
                                                           false));
            run.scene.assign(scene.pixels(), scene.pixels() + scene.byteSize());
        }
        if (run.results.back() < 0) {
            ADD_FAILURE() << engineName(kind) << ": frame " << i << " failed with " << run.results.back();
            return run;
        }
        run.poses.push_back(e->engine().getPose().cast<double>());
        if (i == 0)
            run.firstFrame = e->volumes();
    }
    run.mesh = e->mesh();
    run.truncation = e->truncation();
    run.voxel = e->voxel();
    run.complete = run.mesh != nullptr && !run.firstFrame.tsdf.empty();
    return run;
}

const PathRun& pathRun(EngineKind kind)
{
    static PathRun runs[2];
    static bool ran[2] = {false, false};
    const int k = kind == EngineKind::Cpu ? 0 : 1;
    if (!ran[k]) {
        ran[k] = true;
        runs[k] = runPath(kind);
    }
    return runs[k];
}

#define REQUIRE_PATH_RUN(run, kind)                                                                          \
    const PathRun& run = pathRun(kind);                                                                      \
    ASSERT_TRUE(run.complete) << engineName(kind) << " did not run the path"

std::int64_t voxelIndex(int x, int y, int z)
{
    return (static_cast<std::int64_t>(z) * kResolution + y) * kResolution + x;
}

Eigen::Vector3d voxelCentre(double x, double y, double z, double voxel)
{
    return Eigen::Vector3d((x - kResolution / 2 + 0.5) * voxel, (y - kResolution / 2 + 0.5) * voxel,
                           (z - kResolution / 2 + 0.5) * voxel);
}

// ------------------------------------------------------------------------------------------------
// Distance from a point to a mesh surface, with the triangles bucketed in cells of one voxel

Eigen::Vector3d closestOnTriangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                  const Eigen::Vector3d& b, const Eigen::Vector3d& c)
{
    const Eigen::Vector3d ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return a;
    const Eigen::Vector3d bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0.0 && d4 <= d3)
        return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return a + d1 / (d1 - d3) * ab;
    const Eigen::Vector3d cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0.0 && d5 <= d6)
        return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return a + d2 / (d2 - d6) * ac;
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
        return b + (d4 - d3) / ((d4 - d3) + (d5 - d6)) * (c - b);
    const double denominator = 1.0 / (va + vb + vc);
    return a + ab * (vb * denominator) + ac * (vc * denominator);
}

class SurfaceDistance
{
  public:
    SurfaceDistance(const Mesh& mesh, double cell) : m_mesh(mesh), m_cell(cell)
    {
        for (size_t f = 0; f < mesh.faces.size(); ++f) {
            Eigen::Vector3d lo = mesh.vertices[static_cast<size_t>(mesh.faces[f].x())], hi = lo;
            for (int k = 1; k < 3; ++k) {
                lo = lo.cwiseMin(mesh.vertices[static_cast<size_t>(mesh.faces[f](k))]);
                hi = hi.cwiseMax(mesh.vertices[static_cast<size_t>(mesh.faces[f](k))]);
            }
            const Eigen::Vector3i a = cellOf(lo), b = cellOf(hi);
            for (int z = a.z(); z <= b.z(); ++z)
                for (int y = a.y(); y <= b.y(); ++y)
                    for (int x = a.x(); x <= b.x(); ++x)
                        m_cells[key(Eigen::Vector3i(x, y, z))].push_back(f);
        }
    }

    /// The distance to the nearest triangle, exact up to one cell; beyond that: infinity.
    double operator()(const Eigen::Vector3d& p) const
    {
        double best = std::numeric_limits<double>::infinity();
        const Eigen::Vector3i c = cellOf(p);
        for (int z = -1; z <= 1; ++z)
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x) {
                    const auto it = m_cells.find(key(c + Eigen::Vector3i(x, y, z)));
                    if (it == m_cells.end())
                        continue;
                    for (size_t f : it->second) {
                        const Eigen::Vector3i& t = m_mesh.faces[f];
                        const Eigen::Vector3d q =
                            closestOnTriangle(p, m_mesh.vertices[static_cast<size_t>(t.x())],
                                              m_mesh.vertices[static_cast<size_t>(t.y())],
                                              m_mesh.vertices[static_cast<size_t>(t.z())]);
                        best = std::min(best, (q - p).norm());
                    }
                }
        return best;
    }

  private:
    Eigen::Vector3i cellOf(const Eigen::Vector3d& p) const
    {
        return Eigen::Vector3i(static_cast<int>(std::floor(p.x() / m_cell)),
                               static_cast<int>(std::floor(p.y() / m_cell)),
                               static_cast<int>(std::floor(p.z() / m_cell)));
    }
    static std::int64_t key(const Eigen::Vector3i& c)
    {
        return ((static_cast<std::int64_t>(c.z()) + 4096) * 8192 + (c.y() + 4096)) * 8192 + (c.x() + 4096);
    }

    const Mesh& m_mesh;
    double m_cell;
    std::unordered_map<std::int64_t, std::vector<size_t>> m_cells;
};

// ------------------------------------------------------------------------------------------------
// Shared behaviour, one body per engine

class EngineAgreement : public ::testing::TestWithParam<EngineKind>
{
  protected:
    void SetUp() override
    {
        if (GetParam() == EngineKind::OpenCL)
            QX_REQUIRE_OPENCL();
    }
};

TEST_P(EngineAgreement, CameraPathIsTrackedWithinAMillimetreOfTheTruth)
{
    Rig rig;
    for (int i = 1; i < kFrames; ++i) {
        double mm, deg;
        poseError(truthPose(rig, i), truthPose(rig, i - 1), mm, deg);
        ASSERT_GE(mm, 3.0) << "the path should move at least 3 mm per frame";
    }
    REQUIRE_PATH_RUN(run, GetParam());
    double worstMm = 0.0, worstDeg = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(run.results[static_cast<size_t>(i)], ReconstructionResult::Tracked) << "frame " << i;
        double mm, deg;
        poseError(run.poses[static_cast<size_t>(i)], truthPose(rig, i), mm, deg);
        worstMm = std::max(worstMm, mm);
        worstDeg = std::max(worstDeg, deg);
    }
    EXPECT_LT(worstMm, 1.0);
    EXPECT_LT(worstDeg, 0.2);
}

TEST_P(EngineAgreement, FirstFrameIsFusedOnTheSceneSurface)
{
    REQUIRE_PATH_RUN(run, GetParam());
    const std::vector<float>& tsdf = run.firstFrame.tsdf;
    ASSERT_EQ(tsdf.size(), static_cast<size_t>(kResolution) * kResolution * kResolution);
    int crossings = 0;
    double worst = 0.0;
    for (int z = 0; z + 1 < kResolution; ++z)
        for (int y = 0; y < kResolution; ++y)
            for (int x = 0; x < kResolution; ++x) {
                const float f0 = tsdf[static_cast<size_t>(voxelIndex(x, y, z))];
                const float f1 = tsdf[static_cast<size_t>(voxelIndex(x, y, z + 1))];
                if (std::isnan(f0) || std::isnan(f1) || !(f0 > 0.0f && f1 <= 0.0f))
                    continue;
                // The initial camera looks along +z: a crossing from outside to inside.
                const double t = f0 / (f0 - f1);
                const Eigen::Vector3d p = voxelCentre(x, y, z + t, run.voxel);
                worst = std::max(worst, deskScene().distanceTo(p));
                ++crossings;
            }
    EXPECT_GT(crossings, 3000);
    EXPECT_LT(worst, run.voxel);
}

TEST_P(EngineAgreement, FusedPathGivesAMeshOnTheScene)
{
    REQUIRE_PATH_RUN(run, GetParam());
    const Mesh& mesh = *run.mesh;
    ASSERT_GT(mesh.faces.size(), 10000u);
    const Eigen::Vector3d offset = voxelCentre(0, 0, 0, run.voxel);
    double worst = 0.0;
    for (const Eigen::Vector3d& v : mesh.vertices)
        worst = std::max(worst, deskScene().distanceTo(v + offset));
    EXPECT_LT(worst, run.voxel);
}

TEST_P(EngineAgreement, FirstFrameRules)
{
    // Both fuse the first frame after init without tracking, even when the caller does not allow
    // fusion. They differ in what follows an empty first frame, forced or not: the CPU engine
    // keeps fusing without tracking while the model shows fewer than icpMinMatches pixels; the
    // OpenCL engine has used its first frame and, with fewer predicted pixels than icpMinMatches,
    // neither tracks nor fuses.
    const bool cpu = GetParam() == EngineKind::Cpu;
    Rig rig;
    const Frame scene = render(rig, rig.initialPose());
    Frame empty;
    empty.depth.reset(new DepthImage(TypeCode::UnsignedShort, rig.camera.width, rig.camera.height, 1, 1));
    std::memset(empty.depth->pixels(), 0, static_cast<size_t>(empty.depth->byteSize()));
    empty.color = deskScene().renderColor(rig.camera, rig.initialPose());

    struct Case
    {
        const char* name;
        const Frame* first;
        bool firstIntegrate, firstForce;
        int secondResult;  // result of the scene frame that follows
        bool sceneIsFused; // whether the scene ends up in the volume
    };
    const Case cases[] = {
        {"scene first, fusion not allowed", &scene, false, false, ReconstructionResult::Tracked, true},
        {"empty first frame", &empty, true, false,
         cpu ? ReconstructionResult::Tracked : ReconstructionResult::NotTracked, cpu},
        // The CPU engine ignores force: as without it. The OpenCL engine has used its first frame
        // and stops at its match gate.
        {"forced empty first frame", &empty, true, true,
         cpu ? ReconstructionResult::Tracked : ReconstructionResult::NotTracked, cpu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->step(*c.first, c.firstIntegrate, c.firstForce), ReconstructionResult::Tracked);
        if (c.first != &scene) {
            EXPECT_EQ(e->step(scene), c.secondResult);
        }
        const Volumes v = e->volumes();
        const auto observed =
            std::count_if(v.tsdf.begin(), v.tsdf.end(), [](float d) { return !std::isnan(d); });
        if (c.sceneIsFused) {
            EXPECT_GT(observed, 50000);
        } else {
            EXPECT_EQ(observed, 0);
        }
        EXPECT_TRUE(e->engine().getPose().isApprox(rig.initialPose().cast<float>(), 0.0f));
    }
}

TEST_P(EngineAgreement, SinglePlaneIsLost)
{
    // A wall alone fixes only the motion along its normal and two rotations: a camera sliding
    // along it must be reported lost, with pose and volumes as they were, rather than tracked at a
    // pose the sums merely allow.
    Rig rig;
    rig.params.setVolumeResolution(64, 64, 64);
    Scene wall;
    wall.planes.push_back({Eigen::Vector3d(0.0, 0.0, 100.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    auto frameAt = [&](const Eigen::Matrix4d& pose) {
        Frame f;
        f.depth = wall.renderDepth(rig.camera, pose);
        f.color = wall.renderColor(rig.camera, pose);
        return f;
    };
    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->step(frameAt(rig.initialPose())), ReconstructionResult::Tracked);
    const Volumes before = e->volumes();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        Eigen::Matrix4d slide = Eigen::Matrix4d::Identity();
        slide.topRightCorner<3, 1>() = Eigen::Vector3d(4.0 * i, 3.0 * i, -5.0 * i);
        EXPECT_EQ(e->step(frameAt(slide * rig.initialPose())), ReconstructionResult::NotTracked);
        EXPECT_TRUE(e->engine().getPose().isApprox(rig.initialPose().cast<float>(), 0.0f));
    }
    const Volumes after = e->volumes();
    EXPECT_EQ(std::memcmp(before.tsdf.data(), after.tsdf.data(), before.tsdf.size() * sizeof(float)), 0);
}

TEST_P(EngineAgreement, WhenThePoseIsPublished)
{
    // The CPU engine answers a set pose, and the initial pose after init or reset, at once; the
    // OpenCL engine keeps answering with the pose it published at its last frame step (the
    // identity when new) until the next step.
    const bool cpu = GetParam() == EngineKind::Cpu;
    Rig rig;
    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(e);
    SurfaceReconstruction& engine = e->engine();
    const Eigen::Matrix4f initial = rig.initialPose().cast<float>();
    const Eigen::Matrix4f moved =
        (Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.03, 0.01), Eigen::Vector3d(15.0, -5.0, 10.0)) *
         rig.initialPose())
            .cast<float>();
    const Frame atInitial = render(rig, initial.cast<double>());
    const Frame atMoved = render(rig, moved.cast<double>());
    if (cpu) {
        EXPECT_TRUE(engine.getPose().isApprox(initial, 0.0f));
    }

    const Eigen::Matrix4f published = engine.getPose();
    engine.setPose(moved);
    EXPECT_TRUE(engine.getPose().isApprox(cpu ? moved : published, 0.0f));
    // The first frame is fused at the pose it starts from: both then answer with exactly that.
    ASSERT_EQ(e->step(atMoved), ReconstructionResult::Tracked);
    EXPECT_TRUE(engine.getPose().isApprox(moved, 0.0f));

    struct Case
    {
        const char* name;
        void (*restart)(SurfaceReconstruction&, ReconstructionParameters&);
    };
    const Case cases[] = {
        {"init", [](SurfaceReconstruction& en, ReconstructionParameters& p) { ASSERT_TRUE(en.init(&p)); }},
        {"reset", [](SurfaceReconstruction& en, ReconstructionParameters&) { en.resetVolume(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A given pose without tracking is published by the step on both engines.
        const Eigen::Matrix4d hint = moved.cast<double>();
        ASSERT_EQ(engine.processFrame(atMoved.depth.get(), atMoved.color.get(), nullptr, nullptr, &hint,
                                      false, nullptr, true, nullptr, false),
                  ReconstructionResult::Tracked);
        EXPECT_TRUE(engine.getPose().isApprox(moved, 0.0f));

        c.restart(engine, rig.params);
        EXPECT_TRUE(engine.getPose().isApprox(cpu ? initial : moved, 0.0f));
        // The first frame after it starts from the initial pose and is fused there.
        ASSERT_EQ(e->step(atInitial), ReconstructionResult::Tracked);
        EXPECT_TRUE(engine.getPose().isApprox(initial, 0.0f));
    }
}

namespace {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool sameVolumes(const Volumes& a, const Volumes& b)
{
    return sameBits(a.tsdf, b.tsdf) && sameBits(a.weight, b.weight) && a.color == b.color &&
           a.colorWeight == b.colorWeight;
}

std::int64_t observed(const Volumes& v)
{
    return std::count_if(v.tsdf.begin(), v.tsdf.end(), [](float d) { return !std::isnan(d); });
}

bool samePose(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b)
{
    return std::memcmp(a.data(), b.data(), sizeof(float) * 16) == 0;
}

using QxClTest::LogCapture;
using QxEngineTest::Step;
using QxEngineTest::stepOf;
using QxEngineTest::translation;

/// A sensor 60 mm beside the first one, turned by 0.1 rad about y.
Eigen::Matrix4d secondSensor()
{
    Eigen::Matrix4d sensor = Eigen::Matrix4d::Identity();
    sensor.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY()).toRotationMatrix();
    sensor.topRightCorner<3, 1>() = Eigen::Vector3d(60.0, -10.0, 5.0);
    return sensor;
}

} // namespace

TEST_P(EngineAgreement, InitRefusesUnusableParametersAlike)
{
    struct Case
    {
        const char* name;
        void (*spoil)(ReconstructionParameters&);
        const char* message;
    };
    const Case cases[] = {
        {"no sensor", [](ReconstructionParameters& p) { p.setNumberOfSensors(0); },
         "SurfaceReconstruction: the first sensor has no depth image size"},
        {"zero intrinsics",
         [](ReconstructionParameters& p) { p.setDepthIntrinsics(0, Eigen::Matrix3d::Zero()); },
         "SurfaceReconstruction: the first sensor has no usable depth intrinsics"},
        {"zero resolution",
         [](ReconstructionParameters& p) { p.volumeResolution = Eigen::Vector3i(0, 32, 32); },
         "SurfaceReconstruction: invalid volume resolution or size"},
        // Refused before any allocation, not reported as running out of memory.
        {"more voxels than a volume may hold",
         [](ReconstructionParameters& p) { p.setVolumeResolution(2048, 2048, 2048); },
         "SurfaceReconstruction: invalid volume resolution or size"},
        {"image too small for the levels",
         [](ReconstructionParameters& p) {
             p.setDepthWidth(0, 12);
             p.setDepthHeight(0, 12);
         },
         "SurfaceReconstruction: depth image too small for 3 pyramid levels"},
    };
    Rig good;
    good.params.setVolumeResolution(32, 32, 32);
    const Frame frame = render(good, good.initialPose());
    for (const Case& c : cases) {
        // Once on an engine never initialised, once replacing a good initialisation: either way
        // nothing stays allocated and the parameters are not left marked active.
        for (const bool afterGoodInit : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (afterGoodInit ? ", after a good init" : ""));
            Rig rig;
            rig.params.setVolumeResolution(32, 32, 32);
            std::unique_ptr<EngineUnderTest> e = makeUninitialised(GetParam());
            ASSERT_TRUE(e);
            if (afterGoodInit) {
                ASSERT_TRUE(e->engine().init(&rig.params));
                ASSERT_TRUE(rig.params.active);
            }
            c.spoil(rig.params);
            LogCapture log;
            EXPECT_FALSE(e->engine().init(&rig.params));
            EXPECT_TRUE(log.hasError(c.message)) << log.all();
            EXPECT_FALSE(rig.params.active);
            EXPECT_FALSE(e->hasVolumes());
            EXPECT_EQ(e->step(frame), ReconstructionResult::NotInitialised);
            EXPECT_TRUE(log.hasError("SurfaceReconstruction: not initialised")) << log.all();
        }
    }
    // The engine stays usable for a set-up that fits.
    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), good.params);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->step(frame), ReconstructionResult::Tracked);
    EXPECT_GT(observed(e->volumes()), 0);
}

TEST_P(EngineAgreement, BadInputIsRefusedAlikeAndChangesNothing)
{
    Rig rig;
    const Frame good = render(rig, rig.initialPose());
    DepthImage twoSlices(TypeCode::UnsignedShort, 320, 240, 2, 1);
    DepthImage threeChannels(TypeCode::UnsignedShort, 320, 240, 1, 3);
    ColorImage grey(TypeCode::UnsignedByte, 320, 240, 1, 1);
    ColorImage twoChannels(TypeCode::UnsignedByte, 160, 120, 1, 2);
    for (Image* image : std::initializer_list<Image*>{&twoSlices, &threeChannels, &grey, &twoChannels})
        std::memset(image->dataMutable(), 0, static_cast<size_t>(image->byteSize()));
    const Eigen::Matrix3d noK = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d nanK = rig.camera.K();
    nanK(0, 2) = std::numeric_limits<double>::quiet_NaN();
    Eigen::Matrix4d nanPose = rig.initialPose();
    nanPose(1, 3) = std::numeric_limits<double>::quiet_NaN();
    const Eigen::Matrix4d singular = Eigen::Matrix4d::Zero();
    // Every refused frame also carries a pose hint: a refused frame publishes none.
    const Eigen::Matrix4d hint = translation(30.0, 0.0, 0.0) * rig.initialPose();

    struct Case
    {
        const char* name;
        Step step;
        int expected;
        const char* message;
    };
    auto with = [&](const DepthImage* depth, const ColorImage* color) {
        Step s;
        s.depth = depth;
        s.color = color;
        s.pose = &hint;
        s.track = false;
        return s;
    };
    Step zeroK = with(good.depth.get(), good.color.get()), badK = zeroK, badPose = zeroK, badSensor = zeroK;
    zeroK.depthK = &noK;
    badK.depthK = &nanK;
    badPose.pose = &nanPose;
    badSensor.sensorT = &singular;
    const Case cases[] = {
        {"no depth", with(nullptr, good.color.get()), ReconstructionResult::NotInitialised,
         "SurfaceReconstruction: no depth image"},
        {"no colour with a colour volume", with(good.depth.get(), nullptr),
         ReconstructionResult::NotInitialised,
         "SurfaceReconstruction: no colour image for the colour volume"},
        {"two depth slices", with(&twoSlices, good.color.get()), ReconstructionResult::WrongImage,
         "SurfaceReconstruction: the depth image needs one channel and one slice"},
        {"three depth channels", with(&threeChannels, good.color.get()), ReconstructionResult::WrongImage,
         "SurfaceReconstruction: the depth image needs one channel and one slice"},
        {"grey colour", with(good.depth.get(), &grey), ReconstructionResult::WrongImage,
         "SurfaceReconstruction: the colour image needs three channels and one slice"},
        {"two-channel colour of another size", with(good.depth.get(), &twoChannels),
         ReconstructionResult::WrongImage,
         "SurfaceReconstruction: the colour image needs three channels and one slice"},
        {"zero intrinsics", zeroK, ReconstructionResult::DepthStageFailed,
         "SurfaceReconstruction: unusable depth intrinsics"},
        {"NaN intrinsics", badK, ReconstructionResult::DepthStageFailed,
         "SurfaceReconstruction: unusable depth intrinsics"},
        {"NaN pose", badPose, ReconstructionResult::DepthStageFailed,
         "SurfaceReconstruction: unusable pose or sensor transformation"},
        {"singular sensor transformation", badSensor, ReconstructionResult::DepthStageFailed,
         "SurfaceReconstruction: unusable pose or sensor transformation"},
    };
    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->step(good), ReconstructionResult::Tracked);
    const Eigen::Matrix4f pose = e->engine().getPose();
    const Volumes before = e->volumes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.step.run(e->engine()), c.expected);
        EXPECT_TRUE(log.hasError(c.message)) << log.all();
        EXPECT_TRUE(samePose(e->engine().getPose(), pose));
    }
    EXPECT_TRUE(sameVolumes(e->volumes(), before));
    // The next frame starts from the pose the engine had: the same view moves nothing.
    EXPECT_EQ(e->step(good), ReconstructionResult::Tracked);
    EXPECT_TRUE(samePose(e->engine().getPose(), pose));
}

TEST_P(EngineAgreement, MappingImageIsCheckedOnlyForFusedFrames)
{
    Rig rig;
    const Frame frame = render(rig, rig.initialPose());
    TypedImage<float> fits(TypeCode::Float, 320, 240, 1, 2);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            fits.pixels()[2 * (y * 320 + x)] = static_cast<float>(x);
            fits.pixels()[2 * (y * 320 + x) + 1] = static_cast<float>(y);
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
        {"two channels of the depth size", &fits, ReconstructionResult::Tracked},
        {"three channels", &threeChannels, ReconstructionResult::MappingRefused},
        {"another size", &smaller, ReconstructionResult::MappingRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
        ASSERT_TRUE(e);
        LogCapture log;
        Step s = stepOf(frame); // the first frame is always fused
        s.mapping = c.mapping;
        EXPECT_EQ(s.run(e->engine()), c.expected);
        const bool refused = c.expected == ReconstructionResult::MappingRefused;
        EXPECT_EQ(log.hasError("SurfaceReconstruction: Couldn't update image mapping"), refused) << log.all();
        if (refused) {
            EXPECT_EQ(observed(e->volumes()), 0); // refused before anything was fused
        }

        // A frame that is not fused never looks at the mapping image (a failed step ends the
        // reconstruction: the next one starts with init).
        e.reset(); // releases the shared OpenCL engine
        e = makeEngine(GetParam(), rig.params);
        ASSERT_TRUE(e);
        ASSERT_EQ(e->step(frame), ReconstructionResult::Tracked);
        const Volumes before = e->volumes();
        log.clear();
        Step notFused = stepOf(frame);
        notFused.mapping = c.mapping;
        notFused.integrate = false;
        EXPECT_EQ(notFused.run(e->engine()), ReconstructionResult::Tracked);
        EXPECT_FALSE(log.contains("mapping")) << log.all();
        EXPECT_TRUE(sameVolumes(e->volumes(), before));
    }
}

TEST_P(EngineAgreement, SensorTransformation)
{
    // A frame of a second sensor is fused and tracked in that sensor's camera, while the pose the
    // engine reports stays the rig's; within 1e-12 of the identity a transformation is none.
    Rig rig;
    rig.params.setColorVolume(false);
    const Eigen::Matrix4d sensor = secondSensor();
    const Eigen::Matrix4d rigPose = rig.initialPose();
    const Eigen::Matrix4d sensorPose = sensor.inverse() * rigPose.cast<float>().cast<double>();
    const Eigen::Matrix4d motion = translation(3.0, -2.0, 1.5);
    const Frame atSensor = render(rig, sensorPose);

    // Fused through the rig pose exactly as at the sensor's own pose.
    std::unique_ptr<EngineUnderTest> viaRig = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(viaRig);
    Step s = stepOf(atSensor);
    s.pose = &rigPose;
    s.track = false;
    s.sensorT = &sensor;
    ASSERT_EQ(s.run(viaRig->engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(
        samePose(viaRig->engine().getPose(), rigPose.cast<float>())); // not moved: exactly the rig pose
    const Volumes fusedViaRig = viaRig->volumes();
    viaRig.reset();
    std::unique_ptr<EngineUnderTest> direct = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(direct);
    Step d = stepOf(atSensor);
    d.pose = &sensorPose;
    d.track = false;
    ASSERT_EQ(d.run(direct->engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(sameVolumes(direct->volumes(), fusedViaRig));
    direct.reset();

    // Tracking the second sensor reports the rig's pose; the same view again is too small a
    // motion and leaves it bit for bit.
    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(e);
    Step first = stepOf(atSensor);
    first.sensorT = &sensor;
    ASSERT_EQ(first.run(e->engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(samePose(e->engine().getPose(), rigPose.cast<float>()));
    const Frame next = render(rig, sensor.inverse() * motion * rigPose);
    Step t = stepOf(next);
    t.sensorT = &sensor;
    EXPECT_EQ(t.run(e->engine()), ReconstructionResult::Tracked);
    double mm, deg;
    poseError(e->engine().getPose().cast<double>(), motion * rigPose, mm, deg);
    EXPECT_LT(mm, 1.0);
    EXPECT_LT(deg, 0.2);
    const Eigen::Matrix4f tracked = e->engine().getPose();
    EXPECT_EQ(t.run(e->engine()), ReconstructionResult::Tracked);
    EXPECT_TRUE(samePose(e->engine().getPose(), tracked));
    e.reset();

    // Within 1e-12 of the identity: the same as none, bit for bit.
    Eigen::Matrix4d almostIdentity = Eigen::Matrix4d::Identity();
    almostIdentity(0, 0) += 5e-13;
    almostIdentity(1, 0) = -5e-13;
    almostIdentity(0, 3) = 8e-13;
    almostIdentity(2, 3) = -9e-13;
    const Frame f0 = render(rig, rigPose);
    const Frame f1 = render(rig, motion * rigPose);
    Volumes volumes[2];
    Eigen::Matrix4f poses[2];
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<EngineUnderTest> r = makeEngine(GetParam(), rig.params);
        ASSERT_TRUE(r);
        for (const Frame* f : {&f0, &f1}) {
            Step step = stepOf(*f);
            step.sensorT = run == 0 ? &almostIdentity : nullptr;
            ASSERT_EQ(step.run(r->engine()), ReconstructionResult::Tracked);
        }
        volumes[run] = r->volumes();
        poses[run] = r->engine().getPose();
    }
    EXPECT_TRUE(samePose(poses[0], poses[1]));
    EXPECT_TRUE(sameVolumes(volumes[0], volumes[1]));
}

TEST_P(EngineAgreement, RigPoseSurvivesAFailedStep)
{
    // A second sensor's frame that fails after the engine moved into that sensor's camera leaves
    // the rig pose: the first sensor's next frame starts from it.
    Rig rig;
    const Eigen::Matrix4d sensor = secondSensor();
    const Eigen::Matrix4d rigPose = rig.initialPose();
    const Frame atRig = render(rig, rigPose);
    const Frame atSensor = render(rig, sensor.inverse() * rigPose);
    TypedImage<float> badMapping(TypeCode::Float, 320, 240, 1, 3);
    std::memset(badMapping.pixels(), 0, static_cast<size_t>(badMapping.byteSize()));

    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->step(atRig), ReconstructionResult::Tracked);
    Step failing = stepOf(atSensor);
    failing.sensorT = &sensor;
    // Taken at the rig pose, so fused by both engines and the mapping image is looked at.
    failing.pose = &rigPose;
    failing.track = false;
    failing.mapping = &badMapping;
    ASSERT_EQ(failing.run(e->engine()), ReconstructionResult::MappingRefused);
    EXPECT_TRUE(samePose(e->engine().getPose(), rigPose.cast<float>()));
    EXPECT_EQ(e->step(atRig), ReconstructionResult::Tracked);
    EXPECT_TRUE(samePose(e->engine().getPose(), rigPose.cast<float>()));
}

TEST_P(EngineAgreement, ColourImageOfAnotherSize)
{
    // The colour image may differ in size from the depth image: it is read through the mapping
    // image, a projection with the colour camera, or the centre-scaled pixel, never past its end.
    Scene scene = Synthetic::deskScene(500.0);
    for (auto& plane : scene.planes) // one colour per surface, so that the share of right colours is exact
        plane.pattern.cellSize = 0.0;
    scene.boxes[0].pattern.cellSize = 0.0;
    scene.spheres[0].pattern.cellSize = 0.0;
    const int w = 96, h = 72;
    QxEngineTest::Rig base(48, 480.0, 700.0, true, w, h);
    const Eigen::Matrix4d pose = base.initialPose();
    const Frame frame = QxEngineTest::render(scene, base.camera, pose);

    const Eigen::Matrix4d depthToColor = translation(-25.0, 0.0, 0.0);
    const Camera colorCamera = base.camera.resized(192, 144);
    const std::unique_ptr<ColorImage> registeredBig = scene.renderColor(colorCamera, pose);
    const std::unique_ptr<ColorImage> shiftedBig = scene.renderColor(colorCamera, depthToColor * pose);
    const std::unique_ptr<ColorImage> tiny = scene.renderColor(base.camera.resized(5, 4), pose);
    TypedImage<float> mapping(TypeCode::Float, w, h, 1, 2);
    TypedImage<float> noMapping(TypeCode::Float, w, h, 1, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            mapping.pixels()[2 * (y * w + x)] = 2.0f * x + 0.5f;
            mapping.pixels()[2 * (y * w + x) + 1] = 2.0f * y + 0.5f;
            noMapping.pixels()[2 * (y * w + x)] = std::numeric_limits<float>::infinity();
            noMapping.pixels()[2 * (y * w + x) + 1] = std::numeric_limits<float>::infinity();
        }
    struct Case
    {
        const char* name;
        const ColorImage* color;
        const TypedImage<float>* mapping;
        bool projection;
        double minMatching; // share of surface voxels with the scene's colour
        bool anyColour;
    };
    const Case cases[] = {
        {"mapping image", registeredBig.get(), &mapping, false, 0.9, true},
        {"mapping without colour", registeredBig.get(), &noMapping, false, 0.0, false},
        {"projection through the colour camera", shiftedBig.get(), nullptr, true, 0.9, true},
        {"centre-scaled pixel", registeredBig.get(), nullptr, false, 0.9, true},
        {"tiny colour image", tiny.get(), nullptr, false, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxEngineTest::Rig rig(48, 480.0, 700.0, true, w, h);
        if (c.projection) {
            rig.params.setColorIntrinsics(0, colorCamera.K());
            rig.params.setDepthToColorTransformation(0, depthToColor);
        }
        std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
        ASSERT_TRUE(e);
        Step s = stepOf(frame);
        s.color = c.color;
        s.mapping = c.mapping;
        ASSERT_EQ(s.run(e->engine()), ReconstructionResult::Tracked);

        const Volumes v = e->volumes();
        const double voxel = e->voxel();
        int surface = 0, coloured = 0, matching = 0;
        for (int z = 0; z < 48; ++z)
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) {
                    const size_t i = static_cast<size_t>((z * 48 + y) * 48 + x);
                    if (std::isnan(v.tsdf[i]) || std::abs(v.tsdf[i]) > 0.1f)
                        continue;
                    ++surface;
                    if (v.colorWeight[i] == 0)
                        continue;
                    ++coloured;
                    const Eigen::Vector3d p((x - 23.5) * voxel, (y - 23.5) * voxel, (z - 23.5) * voxel);
                    const Eigen::Vector3d expected = scene.colorNear(p);
                    bool same = true;
                    for (size_t ch = 0; ch < 3; ++ch)
                        same = same && std::abs(v.color[3 * i + ch] - expected(static_cast<int>(ch))) <= 1;
                    matching += same;
                }
        ASSERT_GT(surface, 100);
        EXPECT_EQ(coloured > 0, c.anyColour);
        EXPECT_GE(matching, c.minMatching * surface) << matching << " of " << surface;
    }
}

TEST_P(EngineAgreement, MappingImageOfOneFrameOnly)
{
    // A wall whose colour image is red except one green pixel: a frame with a mapping image that
    // sends every depth pixel to the green one colours the wall green; the next frame of the same
    // size without a mapping image reads its own pixels (red), not the previous frame's mapping.
    QxEngineTest::Rig rig(64, 600.0, 700.0, true, 160, 120);
    rig.params.setDepthToColorTransformation(0, translation(25.0, 0.0, 0.0));
    rig.params.setColorIntrinsics(0, rig.camera.K());
    Scene wall;
    wall.planes.push_back({Eigen::Vector3d(0.0, 0.0, 100.0), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    const std::unique_ptr<DepthImage> depth = wall.renderDepth(rig.camera, rig.initialPose());
    ColorImage red(TypeCode::UnsignedByte, 160, 120, 1, 3);
    for (int i = 0; i < 160 * 120; ++i) {
        red.pixels()[3 * i] = 200;
        red.pixels()[3 * i + 1] = 10;
        red.pixels()[3 * i + 2] = 10;
    }
    unsigned char* green = red.pixels() + 3 * (5 * 160 + 5);
    green[0] = 10;
    green[1] = 200;
    TypedImage<float> toGreen(TypeCode::Float, 160, 120, 1, 2);
    for (int i = 0; i < 160 * 120; ++i) {
        toGreen.pixels()[2 * i] = 5.2f;
        toGreen.pixels()[2 * i + 1] = 4.8f;
    }
    std::unique_ptr<EngineUnderTest> e = makeEngine(GetParam(), rig.params);
    ASSERT_TRUE(e);
    const Eigen::Matrix4d pose = rig.initialPose();
    Step s;
    s.depth = depth.get();
    s.color = &red;
    s.pose = &pose;
    s.track = false;
    auto brightest = [](const Volumes& v, int channel) {
        int count = 0;
        for (size_t i = 0; i < v.colorWeight.size(); ++i) {
            const unsigned char* rgb = &v.color[3 * i];
            count += v.colorWeight[i] > 0 && std::max_element(rgb, rgb + 3) - rgb == channel;
        }
        return count;
    };
    s.mapping = &toGreen;
    ASSERT_EQ(s.run(e->engine()), ReconstructionResult::Tracked);
    const Volumes afterGreen = e->volumes();
    const auto coloured = std::count_if(afterGreen.colorWeight.begin(), afterGreen.colorWeight.end(),
                                        [](unsigned char c) { return c > 0; });
    ASSERT_GT(coloured, 1000);
    EXPECT_GE(brightest(afterGreen, 1), coloured * 99 / 100);
    // Voxels far behind the wall take a new colour only slowly (their samples weigh little).
    s.mapping = nullptr;
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(s.run(e->engine()), ReconstructionResult::Tracked);
    EXPECT_GE(brightest(e->volumes(), 0), coloured * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineAgreement, ::testing::Values(EngineKind::Cpu, EngineKind::OpenCL),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                             return engineName(info.param);
                         });

// ------------------------------------------------------------------------------------------------
// The OpenCL engine against the CPU engine on the same frames

TEST(EngineComparison, FirstFrameVolumesAgree)
{
    QX_REQUIRE_OPENCL();
    REQUIRE_PATH_RUN(cpu, EngineKind::Cpu);
    REQUIRE_PATH_RUN(gpu, EngineKind::OpenCL);
    EXPECT_FLOAT_EQ(cpu.truncation, gpu.truncation);
    const Volumes& a = cpu.firstFrame;
    const Volumes& b = gpu.firstFrame;
    ASSERT_EQ(a.tsdf.size(), b.tsdf.size());

    // Both fuse the same raw depth at the same pose; the OpenCL distances are half floats, so they
    // agree to about 1e-3 where both engines observed the voxel.
    std::int64_t both = 0, onlyCpu = 0, onlyGpu = 0, close = 0;
    double sum = 0.0;
    for (size_t i = 0; i < a.tsdf.size(); ++i) {
        const bool seenA = !std::isnan(a.tsdf[i]), seenB = !std::isnan(b.tsdf[i]);
        onlyCpu += seenA && !seenB;
        onlyGpu += seenB && !seenA;
        if (!seenA || !seenB)
            continue;
        ++both;
        const double d = std::abs(static_cast<double>(a.tsdf[i]) - b.tsdf[i]);
        sum += d;
        close += d <= 0.06;
    }
    ASSERT_GT(both, 50000);
    EXPECT_GE(close, both * 0.999) << close << " of " << both << " within 0.06 truncation units";
    EXPECT_LT(sum / both, 0.01);
    // Both look at the same voxels: the depth-jump map and the gap filling are shared.
    EXPECT_LT(onlyCpu + onlyGpu, both / 200)
        << onlyCpu << " only on the CPU, " << onlyGpu << " only on OpenCL";

    // One frame fused into an empty volume: behind the surface the weight falls with the distance
    // sample (1 + s), so it carries the same small differences; and the pixel's colour wherever
    // both engines gave the voxel a colour (the colour weights follow the normals, which the
    // filters shape differently).
    ASSERT_EQ(a.weight.size(), b.weight.size());
    ASSERT_EQ(a.color.size(), 3 * a.tsdf.size());
    ASSERT_EQ(b.color.size(), a.color.size());
    ASSERT_EQ(b.colorWeight.size(), a.colorWeight.size());
    std::int64_t sameWeight = 0, coloured = 0, sameColour = 0;
    for (size_t i = 0; i < a.tsdf.size(); ++i) {
        if (std::isnan(a.tsdf[i]) || std::isnan(b.tsdf[i]))
            continue;
        sameWeight += std::abs(a.weight[i] - b.weight[i]) <= 0.06f;
        if (a.colorWeight[i] == 0 || b.colorWeight[i] == 0)
            continue;
        ++coloured;
        bool same = true;
        for (size_t c = 0; c < 3; ++c)
            same = same && std::abs(a.color[3 * i + c] - b.color[3 * i + c]) <= 1;
        sameColour += same;
    }
    EXPECT_GE(sameWeight, both * 0.999);
    EXPECT_GT(coloured, 10000);
    EXPECT_GE(sameColour, coloured * 0.99) << sameColour << " of " << coloured;
}

TEST(EngineComparison, PosesAgreeFrameByFrame)
{
    QX_REQUIRE_OPENCL();
    REQUIRE_PATH_RUN(cpu, EngineKind::Cpu);
    REQUIRE_PATH_RUN(gpu, EngineKind::OpenCL);
    // Filters and summation order differ by design, so the poses agree closely, not exactly.
    double worstMm = 0.0, worstDeg = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(cpu.results[static_cast<size_t>(i)], gpu.results[static_cast<size_t>(i)]) << "frame " << i;
        double mm, deg;
        poseError(cpu.poses[static_cast<size_t>(i)], gpu.poses[static_cast<size_t>(i)], mm, deg);
        worstMm = std::max(worstMm, mm);
        worstDeg = std::max(worstDeg, deg);
    }
    EXPECT_LT(worstMm, 0.5);
    EXPECT_LT(worstDeg, 0.1);
}

TEST(EngineComparison, SceneImagesAgree)
{
    QX_REQUIRE_OPENCL();
    REQUIRE_PATH_RUN(cpu, EngineKind::Cpu);
    REQUIRE_PATH_RUN(gpu, EngineKind::OpenCL);
    // Same background, same shading of the same prediction (without voxel colours). The normals
    // come from distances that differ by half-float rounding and the filters, which moves the
    // shading by a few levels; only pixels at silhouettes, where a ray just grazes the surface,
    // may differ more.
    ASSERT_EQ(cpu.scene.size(), gpu.scene.size());
    ASSERT_FALSE(cpu.scene.empty());
    const size_t pixels = cpu.scene.size() / 3;
    size_t same = 0, lit = 0;
    for (size_t i = 0; i < pixels; ++i) {
        bool close = true;
        for (size_t c = 0; c < 3; ++c)
            close = close && std::abs(cpu.scene[3 * i + c] - gpu.scene[3 * i + c]) <= 5;
        same += close;
        // The background is grey; the predicted surface is shaded yellow.
        lit += cpu.scene[3 * i] != cpu.scene[3 * i + 2];
    }
    EXPECT_GT(lit, pixels / 2);
    EXPECT_GE(same, pixels * 99 / 100) << same << " of " << pixels;
}

TEST(EngineComparison, MeshesAgreeWithinAVoxel)
{
    QX_REQUIRE_OPENCL();
    REQUIRE_PATH_RUN(cpu, EngineKind::Cpu);
    REQUIRE_PATH_RUN(gpu, EngineKind::OpenCL);
    ASSERT_EQ(cpu.voxel, gpu.voxel);
    const Mesh& a = *cpu.mesh;
    const Mesh& b = *gpu.mesh;
    ASSERT_GT(a.faces.size(), 10000u);
    ASSERT_GT(b.faces.size(), 10000u);
    // Not more than a few per cent apart in size, and every vertex of each within one voxel edge
    // of the other's surface. Where a surface was seen by a single frame, its edge follows which
    // voxels project onto that frame's usable pixels: the engines' poses differ by a fraction of a
    // pixel, so one of them may keep one more cell there. The vertices on the meshes' open edges
    // therefore count in the mean only, and lie within one and a half voxel edges.
    EXPECT_NEAR(static_cast<double>(b.faces.size()) / a.faces.size(), 1.0, 0.03);
    const struct
    {
        const char* name;
        const Mesh& from;
        const Mesh& to;
    } directions[] = {{"CPU vertices to the OpenCL surface", a, b},
                      {"OpenCL vertices to the CPU surface", b, a}};
    for (const auto& d : directions) {
        SCOPED_TRACE(d.name);
        // Vertices of edges that only one triangle has.
        std::unordered_map<std::int64_t, int> edgeUse;
        for (const Eigen::Vector3i& f : d.from.faces)
            for (int k = 0; k < 3; ++k) {
                const std::int64_t u = f(k), v = f((k + 1) % 3);
                ++edgeUse[std::min(u, v) * (std::int64_t(1) << 32) + std::max(u, v)];
            }
        std::unordered_set<std::int64_t> border;
        for (const auto& [edge, uses] : edgeUse)
            if (uses == 1) {
                border.insert(edge >> 32);
                border.insert(edge & 0xffffffff);
            }
        const SurfaceDistance distance(d.to, cpu.voxel);
        double worst = 0.0, worstBorder = 0.0, sum = 0.0;
        for (size_t i = 0; i < d.from.vertices.size(); ++i) {
            const double e = distance(d.from.vertices[i]);
            (border.count(static_cast<std::int64_t>(i)) ? worstBorder : worst) =
                std::max(border.count(static_cast<std::int64_t>(i)) ? worstBorder : worst, e);
            sum += e;
        }
        EXPECT_LT(border.size(), d.from.vertices.size() / 10);
        EXPECT_LT(worst, cpu.voxel);
        EXPECT_LT(worstBorder, 1.5 * cpu.voxel);
        EXPECT_LT(sum / d.from.vertices.size(), 0.1 * cpu.voxel);
    }
}

// ------------------------------------------------------------------------------------------------
// The tracking run both engines share

TEST(TrackingRun, SingularSystemsSkipACoarseLevelAndLoseTheFrameOnTheFinest)
{
    // Scripted sums instead of images: a well-conditioned system that moves the camera 0.5 mm
    // along x per iteration, or a singular one (no pairs), per level.
    auto goodSums = [](float* sums) {
        const float diagonal[6] = {2e6f, 3e6f, 2.5e6f, 4000.0f, 5000.0f, 6000.0f};
        int k = 0;
        for (int i = 0; i < 6; ++i)
            for (int j = i; j < 6; ++j)
                sums[k++] = i == j ? diagonal[i] : 0.0f;
        for (int i = 0; i < 6; ++i)
            sums[21 + i] = i == 3 ? 0.5f * diagonal[3] : 0.0f;
    };
    struct Case
    {
        const char* name;
        bool singular[3]; // per level, finest first
        int error;        // level whose sums fail with -5, or -1
        bool tracked, fused;
        int calls[3]; // sums computed per level
    };
    const Case cases[] = {
        {"all levels solvable", {false, false, false}, -1, true, true, {8, 4, 3}},
        {"coarsest level singular: skipped", {false, false, true}, -1, true, true, {8, 4, 1}},
        {"middle level singular: skipped", {false, true, false}, -1, true, true, {8, 1, 3}},
        {"finest level singular: lost", {true, false, false}, -1, false, false, {1, 4, 3}},
        {"an error ends the run at once", {false, false, false}, 1, false, false, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcpSolve::Settings settings;
        settings.updateThreshold = 0.0f; // every iteration runs
        const Eigen::Matrix4f start = translation(0.0, 0.0, 700.0).cast<float>();
        Eigen::Matrix4f pose = start;
        bool fuse = true, tracked = true;
        int calls[3] = {0, 0, 0}, run[3] = {0, 0, 0};
        const int result = IcpSolve::track(
            settings, start,
            [&](int level, const Eigen::Matrix4f&, float* sums) {
                ++calls[level];
                if (level == c.error)
                    return -5;
                if (c.singular[level])
                    std::fill(sums, sums + 27, 0.0f);
                else
                    goodSums(sums);
                return 0;
            },
            pose, fuse, tracked, run);
        EXPECT_EQ(result, c.error >= 0 ? -5 : 0);
        EXPECT_EQ(tracked, c.tracked);
        EXPECT_EQ(fuse, c.fused);
        for (int l = 0; l < 3; ++l) {
            EXPECT_EQ(calls[l], c.calls[l]) << "level " << l;
            EXPECT_EQ(run[l], c.calls[l]) << "level " << l;
        }
        if (c.fused) {
            // The estimate moved the camera along x by 0.5 mm per solved iteration.
            const int solved =
                c.calls[0] + (c.singular[1] ? 0 : c.calls[1]) + (c.singular[2] ? 0 : c.calls[2]);
            const Eigen::Vector3f centre =
                -pose.topLeftCorner<3, 3>().transpose() * pose.topRightCorner<3, 1>();
            EXPECT_NEAR(std::abs(centre.x()), 0.5f * solved, 1e-3f);
        } else {
            EXPECT_TRUE(samePose(pose, start));
        }
    }
}

} // namespace
