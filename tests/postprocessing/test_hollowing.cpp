// Hollowing a closed mesh with a chosen wall, and the export mesh built from it with the socket
// and the typed size.
#include "postprocessing/exportmeshbuild.h"
#include "postprocessing/hollowing.h"

#include "core/mesh.h"
#include "core/platform.h"
#include "mesh/exportmesh.h"

#include "../mesh/meshchecks.h"
#include "logcapture.h"
#include "meshshapes.h"
#include "threadcount.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using Eigen::Vector3d;
using Quendrix::Mesh;

namespace {

constexpr double kDefaultVoxel = 1000.0 / 256; // 3.90625 mm, the default scan volume

/// Signed distance (negative inside) to an axis-aligned box.
double boxDistance(const Vector3d& p, const Vector3d& center, double half)
{
    const Vector3d q = (p - center).cwiseAbs() - Vector3d::Constant(half);
    return q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0);
}

/// Colours varying smoothly along z, with constant red and green.
void colourByHeight(Mesh& mesh)
{
    mesh.updateBoundingBox();
    mesh.colors.clear();
    for (const Vector3d& v : mesh.vertices)
        mesh.colors.push_back(Vector3d(0.2, 0.6, (v.z() - mesh.bboxMin.z()) / mesh.bboxExtent.z()));
    mesh.colorIndices = mesh.faces;
}

} // namespace

TEST(Hollowing, ShellIsClosedWithTwoSurfacesAtTheWallsDepth)
{
    const Vector3d sphereCenter(120, -40, 310); // away from the origin: the result comes back here
    const Vector3d cubeCenter(-30, 20, 5);
    struct Case
    {
        const char* what;
        Mesh mesh;
        std::function<double(const Vector3d&)> signedDistance;
        double wall, reconstructionVoxel;
        bool smoothColours; // the input's vertices are dense enough to check the blend
    };
    const Mesh sphere = QxTest::icosphere(sphereCenter, 50, 4);
    const Mesh cube =
        QxTest::boxMesh(cubeCenter - Vector3d::Constant(40), cubeCenter + Vector3d::Constant(40));
    auto sphereDistance = [&](const Vector3d& p) { return (p - sphereCenter).norm() - 50; };
    auto cubeDistance = [&](const Vector3d& p) { return boxDistance(p, cubeCenter, 40); };
    std::vector<Case> cases = {
        {"sphere, wall 4", sphere, sphereDistance, 4, kDefaultVoxel, true},
        {"sphere, wall 8", sphere, sphereDistance, 8, kDefaultVoxel, true},
        {"cube, wall 4", cube, cubeDistance, 4, kDefaultVoxel, false},
        {"cube, wall 8", cube, cubeDistance, 8, kDefaultVoxel, false},
        // A coarse scan volume: the grid takes the wall as its voxel, so the wall keeps a layer.
        {"sphere, wall 4 on 10 mm voxels", sphere, sphereDistance, 4, 10, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        colourByHeight(c.mesh);
        const double voxel = Quendrix::hollowingVoxelSize(c.reconstructionVoxel, c.wall);
        Mesh input = c.mesh;
        std::unique_ptr<Mesh> shell(Quendrix::hollowMesh(&input, c.wall, c.reconstructionVoxel));
        ASSERT_TRUE(shell);
        EXPECT_TRUE(QxTest::isClosed(*shell));
        int count = 0;
        const std::vector<int> pieces = QxTest::vertexPieces(*shell, &count);
        EXPECT_EQ(2, count);
        ASSERT_EQ(shell->normals.size(), shell->vertices.size());
        ASSERT_EQ(shell->colors.size(), shell->vertices.size());

        // The outer piece holds the vertex farthest out.
        size_t farthest = 0;
        for (size_t i = 0; i < shell->vertices.size(); ++i) {
            ASSERT_TRUE(shell->vertices[i].allFinite()) << i;
            if (c.signedDistance(shell->vertices[i]) > c.signedDistance(shell->vertices[farthest]))
                farthest = i;
        }
        double worstOuter = 0, worstInner = 0, worstColour = 0;
        size_t inner = 0;
        for (size_t i = 0; i < shell->vertices.size(); ++i) {
            const double depth = -c.signedDistance(shell->vertices[i]);
            if (pieces[i] == pieces[farthest]) {
                worstOuter = std::max(worstOuter, std::abs(depth));
            } else {
                worstInner = std::max(worstInner, std::abs(depth - c.wall));
                ++inner;
            }
            const Vector3d& colour = shell->colors[i];
            EXPECT_NEAR(0.2, colour.x(), 1e-6);
            EXPECT_NEAR(0.6, colour.y(), 1e-6);
            if (c.smoothColours) {
                const double height = (shell->vertices[i].z() - c.mesh.bboxMin.z()) / c.mesh.bboxExtent.z();
                worstColour = std::max(worstColour, std::abs(colour.z() - height));
            }
        }
        EXPECT_GT(inner, 0u);
        EXPECT_LE(worstOuter, voxel);
        EXPECT_LE(worstInner, voxel);
        // Inner vertices take the colours of the outer surface above them: at most a wall apart.
        EXPECT_LE(worstColour, 0.05 + c.wall / 100);
    }
}

TEST(Hollowing, ResultDoesNotDependOnTheThreadCount)
{
    const Mesh sphere = QxTest::icosphere(Vector3d(3, 2, 1), 40, 3);
    const int previous = omp_get_max_threads();
    const QxTest::FixedThreads fixed;
    std::vector<std::unique_ptr<Mesh>> results;
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        Mesh input = sphere;
        results.emplace_back(Quendrix::hollowMesh(&input, 6, kDefaultVoxel));
        ASSERT_TRUE(results.back());
    }
    omp_set_num_threads(previous);
    EXPECT_EQ(results[0]->vertices, results[1]->vertices);
    EXPECT_EQ(results[0]->faces, results[1]->faces);
}

TEST(Hollowing, VolumesLargerThanTheAvailableMemoryAreRefused)
{
    // A closed 1 m box on the default voxels: 266³ voxels of 9 bytes, about 170 MB.
    const Mesh box = QxTest::boxMesh(Vector3d::Constant(-500), Vector3d::Constant(500));
    const std::uint64_t needed = Quendrix::hollowingMemory(box.bboxExtent, kDefaultVoxel);
    EXPECT_EQ(std::uint64_t(266) * 266 * 266 * 9, needed);

    Quendrix::ScopedAvailableMemoryOverride memory(100u * 1024 * 1024);
    QxTest::LogCapture log;
    Mesh input = box;
    EXPECT_FALSE(Quendrix::hollowMesh(&input, 4, kDefaultVoxel));
    EXPECT_TRUE(log.hasError("Out-of-memory when adding wall")) << log.all();

    // The export then has no mesh to save; as it is (no hollowing) it still does.
    Quendrix::ExportMeshSettings settings;
    settings.hollow = true;
    EXPECT_FALSE(std::unique_ptr<Mesh>(Quendrix::buildExportMesh(box, settings, false)));
    std::unique_ptr<Mesh> asIs(Quendrix::buildExportMesh(box, settings, true));
    ASSERT_TRUE(asIs);
    EXPECT_EQ(box.vertices, asIs->vertices);
}

TEST(Hollowing, RefusesWhatCannotBeHollowed)
{
    Mesh empty;
    EXPECT_FALSE(Quendrix::hollowMesh(nullptr, 4, kDefaultVoxel));
    EXPECT_FALSE(Quendrix::hollowMesh(&empty, 4, kDefaultVoxel));
    Mesh sphere = QxTest::icosphere(Vector3d::Zero(), 20, 2);
    QxTest::LogCapture log;
    EXPECT_FALSE(Quendrix::hollowMesh(&sphere, 0, kDefaultVoxel));
    EXPECT_FALSE(Quendrix::hollowMesh(&sphere, 4, std::nan("")));
    EXPECT_EQ(2, log.count("Cannot add a wall")) << log.all();
}

TEST(ExportMeshBuild, SocketAlwaysHollowingAndSizeOnlyForFiles)
{
    const Mesh model = QxTest::icosphere(Vector3d(10, 20, 30), 50, 4);
    std::unique_ptr<Mesh> socket(
        Quendrix::createCylinderMesh(Vector3d(10, -35, 30), Vector3d(0, 1, 0), 30, 10, 40));
    socket->updateBoundingBox();

    Quendrix::ExportMeshSettings settings;
    settings.hollow = true;
    settings.wall = 4;
    settings.reconstructionVoxel = kDefaultVoxel;
    settings.socket = socket.get();
    settings.socketMatrix = Eigen::Affine3d(Eigen::Translation3d(0, -2, 0)).matrix();
    settings.sizeEdited = true;
    // Model and moved socket together; typed twice that.
    const Vector3d joint = Quendrix::exportExtent(model, socket.get(), Vector3d(0, -2, 0));
    ASSERT_NEAR(50 + 20 + 30 + 2 + 10, joint.y(), 1e-9);
    settings.sizeCm = 2 * joint / 10;

    std::unique_ptr<Mesh> forFile(Quendrix::buildExportMesh(model, settings, false));
    ASSERT_TRUE(forFile);
    EXPECT_TRUE(QxTest::isClosed(*forFile));
    EXPECT_EQ(3, QxTest::pieceCount(*forFile)); // outer and inner surface, socket
    // Twice the size; the re-meshed outer surface may differ from the model by a voxel.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(2 * joint[axis], forFile->bboxExtent[axis], 2 * 2 * kDefaultVoxel) << axis;

    std::unique_ptr<Mesh> asIs(Quendrix::buildExportMesh(model, settings, true));
    ASSERT_TRUE(asIs);
    EXPECT_TRUE(QxTest::isClosed(*asIs));
    EXPECT_EQ(2, QxTest::pieceCount(*asIs)); // model and socket
    ASSERT_EQ(model.vertices.size() + socket->vertices.size(), asIs->vertices.size());
    EXPECT_TRUE(std::equal(model.vertices.begin(), model.vertices.end(), asIs->vertices.begin()));
    EXPECT_TRUE(asIs->bboxExtent.isApprox(joint, 1e-9));
}
