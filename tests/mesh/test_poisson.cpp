// Poisson re-meshing of oriented points: accuracy, watertightness and the wrapper's checks.

#include "mesh/trimeshio.h"

#include "core/mesh.h"
#include "mesh/poisson.h"
#include "mesh/trimesh.h"

#include "logcapture.h"
#include "nearestpoint.h"
#include "testing.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::PoissonReconstruction;

namespace {

const Vector3d sphereCentre(10, -20, 30);
const double sphereRadius = 50;

/// Evenly spread points on the sphere with outward unit normals.
void samplesOnSphere(int count, std::vector<Vector3d>& points, std::vector<Vector3d>& normals)
{
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        const Vector3d n(r * std::cos(golden * i), r * std::sin(golden * i), z);
        points.push_back(sphereCentre + sphereRadius * n);
        normals.push_back(n);
    }
}

PoissonReconstruction::Options smallOptions(int depth)
{
    PoissonReconstruction::Options o;
    o.depth = o.solverDivide = o.isoDivide = depth;
    o.threads = 1;
    return o;
}

/// Number of edges used by other than exactly two faces (boundary and non-manifold edges).
int openEdges(const Mesh& m)
{
    std::map<std::pair<int, int>, int> uses;
    for (const Vector3i& f : m.faces)
        for (int k = 0; k < 3; ++k)
            ++uses[std::minmax(f[k], f[(k + 1) % 3])];
    int open = 0;
    for (const auto& e : uses)
        open += e.second != 2;
    return open;
}

} // namespace

TEST(PoissonReconstruction, SphereWithinOnePercentOfItsRadius)
{
    std::vector<Vector3d> points, normals;
    samplesOnSphere(2000, points, normals);
    std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(6)));
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->isValid());
    EXPECT_TRUE(mesh->normals.empty());
    EXPECT_TRUE(mesh->colors.empty());
    double sum = 0, worst = 0;
    for (const Vector3d& v : mesh->vertices) {
        const double error = std::abs((v - sphereCentre).norm() - sphereRadius);
        sum += error;
        worst = std::max(worst, error);
    }
    EXPECT_LT(sum / mesh->vertices.size(), 0.01 * sphereRadius);
    EXPECT_LT(worst, 0.02 * sphereRadius);
    EXPECT_EQ(openEdges(*mesh), 0);
}

TEST(PoissonReconstruction, BunnyHolesClosed)
{
    QX_REQUIRE_SHARED_DATA("meshes/stanford-bunny.ply");
    Quendrix::TriMesh bunny;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(bunny, QxTest::sharedDataPath("meshes/stanford-bunny.ply")));
    bunny.request_face_normals();
    bunny.request_vertex_normals();
    bunny.update_face_normals();
    bunny.update_vertex_normals();

    std::vector<Vector3d> points, normals;
    Vector3d lo = Vector3d::Constant(1e30), hi = Vector3d::Constant(-1e30);
    // The scan holes: loops of boundary halfedges.
    int holes = 0;
    std::vector<bool> visited(bunny.n_halfedges());
    for (auto h : bunny.halfedges()) {
        if (!bunny.is_boundary(h) || visited[size_t(h.idx())])
            continue;
        ++holes;
        for (auto g = h; !visited[size_t(g.idx())]; g = bunny.next_halfedge_handle(g))
            visited[size_t(g.idx())] = true;
    }
    for (auto v : bunny.vertices()) {
        const auto& p = bunny.point(v);
        const auto& n = bunny.normal(v);
        points.push_back(Vector3d(p[0], p[1], p[2]));
        normals.push_back(Vector3d(n[0], n[1], n[2]));
        lo = lo.cwiseMin(points.back());
        hi = hi.cwiseMax(points.back());
    }
    ASSERT_EQ(holes, 5);
    const double diagonal = (hi - lo).norm();

    std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(6)));
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->isValid());
    EXPECT_EQ(openEdges(*mesh), 0);

    QxTest::NearestPoint input(points, 0.01 * diagonal);
    double sum = 0;
    for (const Vector3d& v : mesh->vertices)
        sum += input.distance(v);
    EXPECT_LT(sum / mesh->vertices.size(), 0.01 * diagonal);
}

TEST(PoissonReconstruction, AnOpenSurfaceIsClosedWithinItsCubeWhenTheBoundaryIsZeroThere)
{
    // The upper half of the sphere encloses nothing: the solver runs it on to the walls of its cube.
    std::vector<Vector3d> all, allNormals, points, normals;
    samplesOnSphere(3000, all, allNormals);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].z() > sphereCentre.z()) {
            points.push_back(all[i]);
            normals.push_back(allNormals[i]);
        }
    for (int boundary : {-1, 0, 1}) {
        SCOPED_TRACE(boundary);
        PoissonReconstruction::Options o = smallOptions(6);
        o.boundary = boundary;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, o));
        ASSERT_TRUE(mesh);
        if (boundary >= 0) {
            EXPECT_GT(openEdges(*mesh), 0);
            continue;
        }
        EXPECT_EQ(openEdges(*mesh), 0);
        // The dome, with the solid beneath it: the cube's walls close it below the cap.
        mesh->updateBoundingBox();
        EXPECT_LT(mesh->bboxMin.z(), sphereCentre.z());
        double volume = 0;
        for (const Vector3i& f : mesh->faces)
            volume += mesh->vertices[size_t(f[0])].dot(
                          mesh->vertices[size_t(f[1])].cross(mesh->vertices[size_t(f[2])])) /
                      6;
        EXPECT_GT(volume, 0);
    }
}

TEST(PoissonReconstruction, RefusedInputs)
{
    std::vector<Vector3d> points, normals;
    samplesOnSphere(500, points, normals);
    struct Case
    {
        const char* what;
        int depth, kernelDepth;
        bool empty;
        const char* message;
    };
    const Case cases[] = {
        {"kernel depth above depth", 8, 9, false, "kernelDepth can't be greater than depth"},
        {"no points", 6, -1, true, "Error in Poisson Reconstruction"},
        {"depth the solver cannot hold", 40, -1, false, "Error in Poisson Reconstruction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PoissonReconstruction::Options o = smallOptions(c.depth);
        o.kernelDepth = c.kernelDepth;
        QxTest::LogCapture log;
        const std::vector<Vector3d> none;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(c.empty ? none : points, normals, o));
        EXPECT_FALSE(mesh);
        EXPECT_TRUE(log.hasError(c.message)) << log.all();
    }
}

// Points that outline no surface give no mesh, as no points do, never a mesh without faces.
TEST(PoissonReconstruction, PointsThatOutlineNoSurfaceGiveNoMesh)
{
    struct Case
    {
        const char* what;
        std::vector<Vector3d> points, normals;
    };
    std::vector<Case> cases(2);
    cases[0].what = "the corners of a face of no area";
    cases[0].points = {Vector3d(0, 0, 0), Vector3d(10, 0, 0), Vector3d(20, 0, 0)};
    cases[0].normals.assign(3, Vector3d::Zero());
    cases[1].what = "points without normals";
    samplesOnSphere(300, cases[1].points, cases[1].normals);
    for (Vector3d& n : cases[1].normals)
        n.setZero();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxTest::LogCapture log;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(c.points, c.normals, smallOptions(6)));
        EXPECT_FALSE(mesh && !mesh->faces.empty()) << mesh->faces.size() << " faces";
        EXPECT_FALSE(mesh);
        EXPECT_TRUE(log.hasError("Error in Poisson Reconstruction")) << log.all();
    }
}

// Mismatched inputs end at the shorter vector; points without a usable position are left out.
TEST(PoissonReconstruction, MismatchedAndInvalidPoints)
{
    std::vector<Vector3d> points, normals;
    samplesOnSphere(1000, points, normals);
    for (int i = 0; i < 50; ++i)
        points.push_back(Vector3d(1000, 1000, 1000 + i)); // no normals for these
    normals[7] = Vector3d(std::nan(""), 0, 0);
    points[9] = Vector3d(std::numeric_limits<double>::infinity(), 0, 0);

    for (bool density : {false, true}) {
        SCOPED_TRACE(density ? "density pipeline" : "plain pipeline");
        PoissonReconstruction::Options o = smallOptions(5);
        o.density = density;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, o));
        ASSERT_TRUE(mesh);
        EXPECT_FALSE(mesh->faces.empty());
        for (const Vector3d& v : mesh->vertices)
            EXPECT_LT((v - sphereCentre).norm(), 1.2 * sphereRadius);
    }
}

TEST(PoissonReconstruction, PointStream)
{
    const std::vector<Vector3d> points = {Vector3d(1, 2, 3), Vector3d(4, 5, 6), Vector3d(7, 8, 9)};
    const std::vector<Vector3d> normals = {Vector3d(0, 0, 1), Vector3d(0.1, 0.2, 0.3)};
    PoissonReconstruction::MyPointStream stream(&points, &normals);
    float p[3], n[3];
    for (int pass = 0; pass < 2; ++pass) {
        stream.reset();
        ASSERT_TRUE(stream.nextPoint(p, n));
        EXPECT_EQ(p[2], 3.0f);
        EXPECT_EQ(n[2], 1.0f);
        ASSERT_TRUE(stream.nextPoint(p, n));
        EXPECT_EQ(p[0], 4.0f);
        EXPECT_EQ(n[1], 0.2f);
        EXPECT_FALSE(stream.nextPoint(p, n));
    }
}
