// The mesh of a scan made by the OpenCL engine: its volumes are downloaded, extracted and welded
// like the CPU engine's.
#include "../reconstruction/cltesting.h"
#include "sensors/syntheticscene.h"

#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "mesh/meshgeneration.h"
#include "reconstruction/surfacereconstructiongpu.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

using Eigen::Vector3d;
using Quendrix::Mesh;

namespace {

/// A sphere in front of a wall, seen by a 160 x 120 camera; the volume is centred 600 mm ahead.
struct SphereScan
{
    Quendrix::Synthetic::Camera camera = Quendrix::Synthetic::Camera().resized(160, 120);
    Quendrix::Synthetic::Scene scene;
    Quendrix::ReconstructionParameters parameters;
    Eigen::Matrix4d volumePose = Eigen::Matrix4d::Identity();
    const Vector3d centre{10.0, -5.0, 0.0}; // volume frame = world frame
    const double radius = 120.0;

    explicit SphereScan(bool color)
    {
        // Red 250 of 255 is about 0.98 and green 20 about 0.08; the colour checks with their
        // bounds of 0.8 and 0.2 rest on these values.
        scene.spheres.push_back(
            {centre, radius, Quendrix::Synthetic::Pattern{{250, 20, 20}, {250, 20, 20}, 0.0}});
        // The volume reaches 240 mm either side of its centre, so the wall at z = 200 lies inside
        // it, 80 mm behind the back of the sphere at z = 120.
        scene.planes.push_back({Vector3d(0, 0, 200.0), Vector3d(0, 0, -1.0), Quendrix::Synthetic::Pattern{}});
        parameters.setVolumeResolution(96, 96, 96);
        // 480 mm over 96 voxels gives 5 mm voxels, the size the tests repeat as 5.0.
        parameters.setVolumeSize(480.0, 480.0, 480.0);
        volumePose(2, 3) = 600.0;
        // The pose is passed on after its z translation is set. The same matrix later renders the
        // images, so the fused surfaces can be compared with the scene in volume coordinates.
        parameters.setVolumeTransformation(volumePose);
        parameters.setColorVolume(color);
        parameters.setNumberOfSensors(1);
        parameters.setDepthWidth(0, camera.width);
        parameters.setDepthHeight(0, camera.height);
        parameters.setColorWidth(0, camera.width);
        parameters.setColorHeight(0, camera.height);
        parameters.setDepthIntrinsics(0, camera.K());
    }

    /// Initialises engine and fuses the first frame.
    bool fuse(Quendrix::SurfaceReconstructionGPU& engine)
    {
        // The engine receives a pointer to this object's parameters, so the scan has to outlive
        // the engine's use of them.
        if (!engine.init(&parameters))
            return false;
        auto depth = scene.renderDepth(camera, volumePose);
        auto color = scene.renderColor(camera, volumePose);
        // A return value of 0 counts as success. Both images stay alive in the local variables
        // until the call is over.
        return engine.processFrame(depth.get(), color.get(), nullptr, nullptr, nullptr, true, nullptr, true,
                                   nullptr, false) == 0;
    }
};

/// Releases the engine while the parameters it keeps are still alive.
struct ReleaseAtEnd
{
    Quendrix::SurfaceReconstructionGPU* engine;
    // Locals are destroyed in reverse order, so declaring this after the scan releases the engine
    // first, also when a failed ASSERT leaves the test early.
    ~ReleaseAtEnd() { engine->release(); }
};

class GpuMeshGeneration : public ::testing::Test
{
  protected:
    // Building the engine's programs costs about a second on PoCL: once for all tests.
    static void SetUpTestSuite()
    {
        // Without a context the engine stays null, and the requirement in SetUp is evaluated
        // before the null check.
        if (!QxClTest::defaultContextOrNull())
            return;
        try {
            s_engine = new Quendrix::SurfaceReconstructionGPU();
        } catch (const std::exception& e) {
            // The message is kept because the failure is reported later, in SetUp of each test
            // that needs the engine.
            s_failure = e.what();
        }
    }
    static void TearDownTestSuite()
    {
        delete s_engine;
        s_engine = nullptr;
    }
    void SetUp() override
    {
        QX_REQUIRE_OPENCL();
        ASSERT_NE(s_engine, nullptr) << "the OpenCL engine cannot be built: " << s_failure;
    }
    static Quendrix::SurfaceReconstructionGPU* s_engine;
    static std::string s_failure;
};

Quendrix::SurfaceReconstructionGPU* GpuMeshGeneration::s_engine = nullptr;
std::string GpuMeshGeneration::s_failure;

TEST_F(GpuMeshGeneration, WithoutVolumesThereIsNoMeshAndTheOffsetStays)
{
    // The value 7 is a marker: any write to the offset by a failing call would show in the last
    // comparison.
    Eigen::Matrix4d offset = Eigen::Matrix4d::Constant(7.0);
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::generateMesh(*s_engine, &offset))); // never initialised
    {
        SphereScan scan(true);
        ReleaseAtEnd release{s_engine};
        ASSERT_TRUE(scan.fuse(*s_engine));
    }
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::generateMesh(*s_engine, &offset)));
    EXPECT_EQ(offset, Eigen::Matrix4d::Constant(7.0));
}

TEST_F(GpuMeshGeneration, EmptyVolumeGivesAnEmptyMesh)
{
    SphereScan scan(false);
    ReleaseAtEnd release{s_engine};
    // Initialised but given no frame, the engine has volumes without any surface in them.
    ASSERT_TRUE(s_engine->init(&scan.parameters));
    Eigen::Matrix4d offset = Eigen::Matrix4d::Zero();
    std::unique_ptr<Mesh> mesh(Quendrix::generateMesh(*s_engine, &offset));
    ASSERT_TRUE(mesh); // no surface is not a failure
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(mesh->vertices.empty());
    EXPECT_EQ(offset, Quendrix::meshVolumeOffset(Eigen::Vector3i(96, 96, 96), Vector3d(5.0, 5.0, 5.0)));
}

TEST_F(GpuMeshGeneration, OneFusedFrameOfASphereIsWithinAVoxelOfTheSphere)
{
    for (const bool color : {true, false}) {
        SCOPED_TRACE(color ? "colour volume" : "no colour volume");
        SphereScan scan(color);
        ReleaseAtEnd release{s_engine};
        ASSERT_TRUE(scan.fuse(*s_engine));

        Eigen::Matrix4d offset;
        std::unique_ptr<Mesh> mesh(Quendrix::generateMesh(*s_engine, &offset));
        ASSERT_TRUE(mesh);
        ASSERT_GT(mesh->faces.size(), 200u);
        ASSERT_TRUE(mesh->isValid());
        EXPECT_EQ(offset, Quendrix::meshVolumeOffset(Eigen::Vector3i(96, 96, 96), Vector3d(5.0, 5.0, 5.0)));
        // Welded before the normals, one normal per vertex.
        std::set<std::tuple<double, double, double>> positions;
        // Equal positions collapse in the set, so equal sizes prove that no two vertices share a
        // place.
        for (const Vector3d& p : mesh->vertices)
            positions.emplace(p.x(), p.y(), p.z());
        EXPECT_EQ(positions.size(), mesh->vertices.size());
        ASSERT_EQ(mesh->normals.size(), mesh->vertices.size());
        ASSERT_EQ(mesh->colors.size(), color ? mesh->vertices.size() : 0u);

        const double voxel = 5.0;
        int onSphere = 0;
        for (size_t i = 0; i < mesh->vertices.size(); ++i) {
            // The offset takes mesh coordinates into the volume frame, in which sphere and wall
            // are defined.
            const Vector3d p = (offset * mesh->vertices[i].homogeneous()).head<3>();
            const double toSphere = std::abs((p - scan.centre).norm() - scan.radius);
            const double toWall = std::abs(p.z() - 200.0);
            ASSERT_LT(std::min(toSphere, toWall), voxel) << p.transpose();
            // Only the cap more than 60 mm in front of the centre is checked, within 60 degrees of
            // the axis towards the camera. Grazing parts near the outline are left out.
            if (toSphere < toWall && (p - scan.centre).z() < -0.5 * scan.radius) {
                ++onSphere;
                // Outward normals; the front of the sphere carries its colour.
                EXPECT_GT(mesh->normals[i].dot((p - scan.centre).normalized()), 0.8) << i;
                if (color) {
                    EXPECT_GT(mesh->colors[i].x(), 0.8);
                    EXPECT_LT(mesh->colors[i].y(), 0.2);
                }
            }
        }
        // Without this count the checks inside the condition could pass by never running.
        EXPECT_GT(onSphere, 100);
    }
}

} // namespace
