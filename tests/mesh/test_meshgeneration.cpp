/*
 * Checks the meshes extracted from signed distance volumes, whether these are computed from a
 * formula or fused by the CPU reconstruction engine from a rendered frame. The helpers sample a
 * distance function at the voxel centres, the mesh functions turn the volume into triangles, and
 * the vertices are then moved by the volume offset into the centred volume frame, where they are
 * compared with the known shape. That offset step matters, because mesh vertices are not expressed
 * in the frame of the distance functions.
 */
#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "mesh/meshgeneration.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/syntheticscene.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <tuple>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TypedImage;
namespace TypeCode = Quendrix::TypeCode;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Centre of voxel (i, j, k) in the volume frame (mm, origin at the volume centre).
Vector3d voxelCentre(const Vector3i& res, double voxel, int i, int j, int k)
{
    // The half voxel moves from the corner to the centre, which makes the grid symmetric: 40
    // voxels of 5 mm run from (0 - 20 + 0.5) * 5 = -97.5 to +97.5.
    return Vector3d((i - res.x() * 0.5 + 0.5) * voxel, (j - res.y() * 0.5 + 0.5) * voxel,
                    (k - res.z() * 0.5 + 0.5) * voxel);
}

/// A fused-looking volume of a signed distance function (mm): distances in truncation units,
/// clamped to -1..1, unobserved (NaN) deeper than one truncation behind the surface.
std::unique_ptr<TypedImage<float>> fusedVolume(const Vector3i& res, double voxel, double truncation,
                                               const std::function<double(const Vector3d&)>& distance)
{
    std::unique_ptr<TypedImage<float>> v(
        new TypedImage<float>(TypeCode::Float, res.x(), res.y(), res.z(), 1));
    v->setSpacing(Vector3d(voxel, voxel, voxel));
    // x runs fastest, then y, then z. With a truncation of 15 mm, a distance of 30 mm is stored as
    // 1, -7.5 mm as -0.5, and -16 mm as NaN. Exactly -1 is still kept as observed.
    for (int k = 0; k < res.z(); ++k)
        for (int j = 0; j < res.y(); ++j)
            for (int i = 0; i < res.x(); ++i) {
                const double d = distance(voxelCentre(res, voxel, i, j, k)) / truncation;
                v->pixels()[(size_t(k) * res.y() + j) * res.x() + i] =
                    d < -1.0 ? kNaN : float(std::max(-1.0, std::min(1.0, d)));
            }
    return v;
}

Vector3d place(const Eigen::Matrix4d& offset, const Vector3d& p)
{
    // Dropping the fourth coordinate without dividing by it is valid for affine matrices such as a
    // translation.
    return (offset * p.homogeneous()).head<3>();
}

size_t distinctPositions(const Mesh& mesh)
{
    // Compares coordinates exactly, without a tolerance, so two vertices that differ in the last
    // bit count as distinct.
    std::set<std::tuple<double, double, double>> positions;
    for (const Vector3d& p : mesh.vertices)
        positions.emplace(p.x(), p.y(), p.z());
    return positions.size();
}

} // namespace

TEST(MeshGeneration, SphereVolumeGivesAWeldedSurfaceWithinAVoxel)
{
    const Vector3i res(40, 36, 44);
    const double voxel = 5.0;
    const Vector3d centre(12.0, -7.0, 9.0);
    // The volume spans 100, 90 and 110 mm to each side of its origin and the sphere reaches at
    // most 74, 69 and 71 mm, so the surface is not cut by the border.
    const double radius = 62.0;
    auto volume =
        fusedVolume(res, voxel, 15.0, [&](const Vector3d& p) { return (p - centre).norm() - radius; });
    std::unique_ptr<Mesh> mesh(Quendrix::meshFromCpuVolumes(volume.get(), nullptr));
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->faces.size(), 1000u);
    ASSERT_TRUE(mesh->isValid());
    // Equal counts mean that triangles meeting at a point share one vertex instead of each
    // bringing a copy.
    EXPECT_EQ(distinctPositions(*mesh), mesh->vertices.size());
    ASSERT_EQ(mesh->normals.size(), mesh->vertices.size());
    EXPECT_EQ(mesh->normalIndices, mesh->faces);
    EXPECT_TRUE(mesh->colors.empty());

    const Eigen::Matrix4d offset = Quendrix::meshVolumeOffset(res, Vector3d(voxel, voxel, voxel));
    double worst = 0.0;
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        const Vector3d p = place(offset, mesh->vertices[i]);
        worst = std::max(worst, std::abs((p - centre).norm() - radius));
        // The distance grows outwards, so normals must point away from the centre; 0.95 allows
        // about 18 degrees of error.
        EXPECT_GT(mesh->normals[i].dot((p - centre).normalized()), 0.95) << i;
    }
    EXPECT_LT(worst, voxel);
    // That is 0.5 mm here, which can only be met if vertices are interpolated between voxel
    // centres rather than snapped to them.
    EXPECT_LT(worst, 0.1 * voxel); // a clean distance field gives far better than one voxel
    // The bounding box is current.
    Mesh copy = *mesh;
    copy.updateBoundingBox();
    EXPECT_EQ(copy.bboxMin, mesh->bboxMin);
    EXPECT_EQ(copy.bboxExtent, mesh->bboxExtent);
}

TEST(MeshGeneration, ColouredPlaneAndTheHalfFloatPath)
{
    const Vector3i res(24, 24, 24);
    const double voxel = 4.0;
    const Vector3d normal = Vector3d(0.2, -0.3, 1.0).normalized();
    const double height = 7.0;
    // Quarter-voxel steps keep every distance exact in half precision.
    auto exactDistance = [&](const Vector3d& p) { return std::round((normal.dot(p) - height) * 4.0) / 4.0; };
    // Distances are multiples of 0.25 mm, and dividing by the 16 mm truncation gives multiples of
    // 1/64. Half precision holds these exactly within -1..1, so both volumes contain the same
    // numbers and the two meshes can be compared for equality.
    auto volume = fusedVolume(res, voxel, 16.0, exactDistance);
    std::unique_ptr<TypedImage<unsigned char>> colors(
        new TypedImage<unsigned char>(TypeCode::UnsignedByte, res.x(), res.y(), res.z(), 3));
    for (int i = 0; i < res.x() * res.y() * res.z(); ++i) {
        // Red is the same in every voxel, so interpolation must return it unchanged, while green
        // varies and makes the later comparison of the two colour arrays meaningful.
        colors->pixels()[3 * i] = 255;
        colors->pixels()[3 * i + 1] = static_cast<unsigned char>(i % 200);
        colors->pixels()[3 * i + 2] = 10;
    }
    std::unique_ptr<Mesh> mesh(Quendrix::meshFromCpuVolumes(volume.get(), colors.get()));
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->faces.size(), 500u);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    EXPECT_EQ(mesh->colorIndices, mesh->faces);
    // Mesh colours run from 0 to 1, so a byte of 255 has to become 1.0.
    for (const Vector3d& c : mesh->colors)
        EXPECT_DOUBLE_EQ(c.x(), 1.0);
    const Eigen::Matrix4d offset = Quendrix::meshVolumeOffset(res, Vector3d(voxel, voxel, voxel));
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        EXPECT_LT(std::abs(normal.dot(place(offset, mesh->vertices[i])) - height), voxel);
        EXPECT_GT(mesh->normals[i].dot(normal), 0.9);
    }

    TypedImage<unsigned short> half(TypeCode::HalfFloat, res.x(), res.y(), res.z(), 1);
    half.setSpacing(volume->spacing());
    for (int i = 0; i < res.x() * res.y() * res.z(); ++i) {
        const float v = volume->pixels()[i];
        // Values are multiples of 1/64 within -1..1, or NaN.
        std::uint16_t bits = 0x7e00;
        // A NaN voxel keeps the preset pattern 0x7e00, a quiet NaN in half precision. Zero has no
        // leading one bit to normalise, so it skips the exponent step and leaves the bits at 0.
        if (!std::isnan(v)) {
            bits = v < 0 ? 0x8000 : 0;
            const float m = std::fabs(v);
            if (m > 0.0f) {
                int e;
                // frexp returns f in [0.5, 1), while the half format stores 1.x with an exponent
                // biased by 15, hence 2f - 1 and e - 1. For 0.75, f = 0.75 and e = 0 give exponent
                // field 14 and fraction 512, so 0x3a00. The smallest magnitude, 1/64, gives field
                // 9, so subnormals never arise.
                const float f = std::frexp(m, &e);
                bits |= std::uint16_t(((e - 1 + 15) << 10) | int(std::ldexp(f * 2.0f - 1.0f, 10)));
            }
        }
        half.pixels()[i] = bits;
        // Checks the encoding above before it is used, so that a later mismatch points to the mesh
        // code.
        ASSERT_TRUE(std::isnan(v) || Quendrix::halfToFloat(bits) == v) << v;
    }
    std::unique_ptr<Mesh> fromHalf(Quendrix::meshFromHalfVolumes(&half, colors.get()));
    ASSERT_TRUE(fromHalf);
    // Exact equality, order included: the half path has to visit cells and number vertices just
    // like the float path.
    EXPECT_EQ(fromHalf->vertices, mesh->vertices);
    EXPECT_EQ(fromHalf->faces, mesh->faces);
    EXPECT_EQ(fromHalf->colors, mesh->colors);
    EXPECT_EQ(fromHalf->normals, mesh->normals);
}

TEST(MeshGeneration, EmptyAndMissingVolumes)
{
    // -5 divided by the truncation of 1 lies below -1, so every voxel becomes unobserved.
    auto empty = fusedVolume(Vector3i(8, 8, 8), 1.0, 1.0, [](const Vector3d&) { return -5.0; }); // all NaN
    std::unique_ptr<Mesh> mesh(Quendrix::meshFromCpuVolumes(empty.get(), nullptr));
    ASSERT_TRUE(mesh); // no surface: an empty mesh, not a failure
    EXPECT_TRUE(mesh->faces.empty());
    EXPECT_TRUE(mesh->vertices.empty());
    // A missing volume gives null, unlike an empty one. Wrapping the result frees it should a mesh
    // come back after all.
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::meshFromCpuVolumes(nullptr, nullptr)));
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::meshFromHalfVolumes(nullptr, nullptr)));

    Quendrix::SurfaceReconstructionCPU engine; // not initialised: no volumes
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::generateMesh(engine)));
}

TEST(MeshGeneration, VolumeOffsetIsTheCentreOfTheFirstVoxel)
{
    const Eigen::Matrix4d offset =
        Quendrix::meshVolumeOffset(Vector3i(256, 128, 5), Vector3d(2.0, 4.0, 10.0));
    EXPECT_TRUE((offset.topLeftCorner<3, 3>().isIdentity()));
    // The same formula as voxelCentre for voxel (0, 0, 0), with a different spacing on each axis:
    // (0 - 128 + 0.5) * 2 = -255, (0 - 64 + 0.5) * 4 = -254 and (0 - 2.5 + 0.5) * 10 = -20.
    EXPECT_EQ((offset.topRightCorner<3, 1>()), Vector3d(-255.0, -254.0, -20.0));
}

TEST(MeshGeneration, OneFusedFrameOfASphereIsWithinAVoxelOfTheSphere)
{
    // The engine sees a sphere in front of a wall from its initial pose and fuses the first frame.
    Quendrix::Synthetic::Camera camera;
    camera = camera.resized(160, 120);
    Quendrix::Synthetic::Scene scene;
    const Vector3d centre(10.0, -5.0, 0.0); // volume frame = world frame
    const double radius = 120.0;
    // Both colours of the pattern are equal, so the sphere is plain red wherever it is sampled.
    scene.spheres.push_back(
        {centre, radius, Quendrix::Synthetic::Pattern{{250, 20, 20}, {250, 20, 20}, 0.0}});
    scene.planes.push_back({Vector3d(0, 0, 200.0), Vector3d(0, 0, -1.0), Quendrix::Synthetic::Pattern{}});

    Quendrix::ReconstructionParameters parameters;
    parameters.setVolumeResolution(96, 96, 96);
    parameters.setVolumeSize(480.0, 480.0, 480.0);
    Eigen::Matrix4d volumePose = Eigen::Matrix4d::Identity();
    // The same pose goes to the engine and to both renderings, so the fused surface should land at
    // the scene's own coordinates.
    volumePose(2, 3) = 600.0;
    parameters.setVolumeTransformation(volumePose);
    parameters.setNumberOfSensors(1);
    parameters.setDepthWidth(0, camera.width);
    parameters.setDepthHeight(0, camera.height);
    parameters.setDepthIntrinsics(0, camera.K());

    Quendrix::SurfaceReconstructionCPU engine;
    // init gets a pointer to the parameters, which are declared before the engine and therefore
    // destroyed after it.
    ASSERT_TRUE(engine.init(&parameters));
    auto depth = scene.renderDepth(camera, volumePose);
    auto color = scene.renderColor(camera, volumePose);
    ASSERT_EQ(engine.processFrame(depth.get(), color.get(), nullptr, nullptr, nullptr, true, nullptr, true,
                                  nullptr, false),
              0);

    Eigen::Matrix4d offset;
    std::unique_ptr<Mesh> mesh(Quendrix::generateMesh(engine, &offset));
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->faces.size(), 200u);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    // 480 mm divided into 96 voxels.
    const double voxel = 5.0;
    int onSphere = 0;
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        const Vector3d p = place(offset, mesh->vertices[i]);
        const double toSphere = std::abs((p - centre).norm() - radius);
        const double toWall = std::abs(p.z() - 200.0);
        // The wall at z = 200 lies inside the volume, which ends at 240, so a vertex may belong to
        // either surface and is measured against the nearer one.
        ASSERT_LT(std::min(toSphere, toWall), voxel) << p.transpose();
        // Keeps the cap within 60 degrees of the negative z axis, as cos 60 = 0.5, and so stays
        // clear of the sphere's outline.
        if (toSphere < toWall && (p - centre).z() < -0.5 * radius) {
            ++onSphere;
            // The front of the sphere carries its colour.
            EXPECT_GT(mesh->colors[i].x(), 0.8);
            // Red 250 / 255 is about 0.98 and green 20 / 255 about 0.08, so both limits leave room
            // for blending.
            EXPECT_LT(mesh->colors[i].y(), 0.2);
        }
    }
    // Without this count the colour checks could pass by never running.
    EXPECT_GT(onSphere, 100);
    engine.release();
}
