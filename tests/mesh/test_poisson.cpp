// Poisson re-meshing of oriented points: accuracy, watertightness and the wrapper's checks.

#include "mesh/trimeshio.h"

#include "core/mesh.h"
#include "mesh/poisson.h"
#include "mesh/poissonprocess.h"
#include "mesh/poissonsolver.h"
#include "mesh/trimesh.h"

#include "allocationprobe.h"
#include "logcapture.h"
#include "nearestpoint.h"
#include "solverstandin.h"
#include "testing.h"
#include "threadcount.h"

#include <sys/socket.h>
#include <unistd.h>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The solver runs in a program of its own, which the solver library's crashes on several threads end
// instead of the caller: such a crash costs one more try on one thread.
TEST(PoissonReconstruction, ASolverProgramThatDiesCostsATryNotTheCaller)
{
    using Then = QxTest::SolverStandIn::Then;
    std::vector<Vector3d> points, normals;
    samplesOnSphere(2000, points, normals);
    struct Case
    {
        const char* what;
        int crashes;
        Then then;
        int threads;
        bool solved;
        int starts;
        const char* logged;
    };
    const Case cases[] = {
        {"dies on two threads, then solves on one", 1, Then::Solve, 2, true, 2, "killed by signal 11"},
        {"dies on its one thread", 1, Then::Solve, 1, false, 1, "killed by signal 11"},
        {"dies on every try", -1, Then::Solve, 2, false, 2, "killed by signal 11"},
        {"ends without a word", 0, Then::Nothing, 2, false, 2, "ended with status 0 without a surface"},
    };
    const QxTest::FixedThreads fixed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxTest::SolverStandIn standIn(c.crashes, c.then);
        ASSERT_TRUE(standIn.ready());
        PoissonReconstruction::Options o = smallOptions(6);
        o.threads = c.threads;
        QxTest::LogCapture log;
        std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, o));
        EXPECT_EQ(standIn.starts(), c.starts);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        if (!c.solved) {
            EXPECT_FALSE(mesh);
            EXPECT_TRUE(log.hasError("Error in Poisson Reconstruction")) << log.all();
            continue;
        }
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(log.contains("on 2 threads; solving again on one thread")) << log.all();
        EXPECT_FALSE(log.hasError("Error in Poisson Reconstruction")) << log.all();
        for (const Vector3d& v : mesh->vertices)
            EXPECT_NEAR((v - sphereCentre).norm(), sphereRadius, 0.02 * sphereRadius);
        EXPECT_EQ(openEdges(*mesh), 0);
    }

    // Without its program the solver runs here, on one thread, with a word in the log.
    const QxTest::SolverStandIn absent;
    QxTest::LogCapture log;
    std::unique_ptr<Mesh> mesh(PoissonReconstruction::run(points, normals, smallOptions(6)));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(openEdges(*mesh), 0);
    EXPECT_TRUE(log.contains("could not be started")) << log.all();
}

// The solver's program waits briefly before its threads sleep and takes huge pages, unless the
// environment says otherwise; the rest of the environment is handed on as it is.
TEST(PoissonReconstruction, TheSolverProgramsEnvironment)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> given, expected;
    };
    const std::string spin = "GOMP_SPINCOUNT=10000", huge = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    const Case cases[] = {
        {"nothing chosen", {"HOME=/home/a", "LANG=C"}, {"HOME=/home/a", "LANG=C", spin, huge}},
        {"a wait policy chosen", {"OMP_WAIT_POLICY=active"}, {"OMP_WAIT_POLICY=active", huge}},
        {"a spin count chosen", {"GOMP_SPINCOUNT=5"}, {"GOMP_SPINCOUNT=5", huge}},
        {"names that only end alike",
         {"MY_OMP_WAIT_POLICY=x", "XGLIBC_TUNABLES=y"},
         {"MY_OMP_WAIT_POLICY=x", "XGLIBC_TUNABLES=y", spin, huge}},
        {"other tunables",
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=2"},
         {"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", spin}},
        {"no tunables", {"GLIBC_TUNABLES="}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", spin}},
        {"huge pages chosen",
         {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
         {"GLIBC_TUNABLES=glibc.malloc.hugetlb=0", spin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> made = Quendrix::poissonSolverEnvironment(c.given), expected = c.expected;
        std::sort(made.begin(), made.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
    }
}

// What crosses to the solver's program and back arrives whole, and what arrives cut short is
// refused without making room for the counts it announced.
TEST(PoissonReconstruction, TheSolverExchangeRefusesWhatIsCutShort)
{
    using namespace Quendrix;
    auto exchange = [](const std::function<void(int)>& write, const std::function<void(int)>& read) {
        int sockets[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        std::thread writer([&] {
            write(sockets[0]);
            ::close(sockets[0]);
        });
        read(sockets[1]);
        ::close(sockets[1]);
        writer.join();
    };

    PoissonRequest request;
    request.depth = 7;
    request.scale = 1.25f;
    request.threads = 3;
    samplesOnSphere(300000, request.points, request.normals); // more than one piece
    exchange([&](int s) { EXPECT_TRUE(PoissonWire::writeRequest(s, request)); },
             [&](int s) {
                 PoissonRequest seen;
                 ASSERT_TRUE(PoissonWire::readRequest(s, seen));
                 EXPECT_EQ(seen.depth, 7);
                 EXPECT_EQ(seen.scale, 1.25f);
                 EXPECT_EQ(seen.threads, 3);
                 EXPECT_EQ(seen.points, request.points);
                 EXPECT_EQ(seen.normals, request.normals);
             });

    PoissonSurface surface;
    surface.vertices = {Vector3d(1, 2, 3), Vector3d(4, 5, 6), Vector3d(7, 8, 9)};
    surface.triangles = {Vector3i(0, 1, 2), Vector3i(2, 1, 0)};
    exchange([&](int s) { EXPECT_TRUE(PoissonWire::writeSurface(s, surface)); },
             [&](int s) {
                 PoissonSurface seen;
                 std::string message;
                 ASSERT_EQ(PoissonWire::readReply(s, seen, message), PoissonWire::Reply::Surface);
                 EXPECT_EQ(seen.vertices, surface.vertices);
                 EXPECT_EQ(seen.triangles, surface.triangles);
             });
    exchange([&](int s) { EXPECT_TRUE(PoissonWire::writeFailure(s, "out of memory")); },
             [&](int s) {
                 PoissonSurface seen;
                 std::string message;
                 ASSERT_EQ(PoissonWire::readReply(s, seen, message), PoissonWire::Reply::Failure);
                 EXPECT_EQ(message, "out of memory");
             });

    // Every cut of a whole reply, and a reply that announces far more than it holds.
    std::string whole;
    exchange([&](int s) { PoissonWire::writeSurface(s, surface); },
             [&](int s) {
                 char c;
                 while (::read(s, &c, 1) == 1)
                     whole += c;
             });
    std::string boastful = whole.substr(0, 9);
    const std::uint64_t huge = std::uint64_t(1) << 40;
    boastful.append(reinterpret_cast<const char*>(&huge), sizeof huge);
    std::vector<std::pair<std::string, std::string>> cuts;
    for (size_t length = 0; length < whole.size(); ++length)
        cuts.emplace_back("the first " + std::to_string(length) + " bytes", whole.substr(0, length));
    cuts.emplace_back("2^40 vertices announced, none sent", boastful);
    std::string foreign = whole;
    foreign[0] = 'X';
    cuts.emplace_back("another program's answer", foreign);
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.first);
        QxTest::AllocationProbe::resetLargest();
        exchange(
            [&](int s) {
                ASSERT_EQ(::write(s, cut.second.data(), cut.second.size()), ssize_t(cut.second.size()));
            },
            [&](int s) {
                PoissonSurface seen;
                std::string message;
                EXPECT_EQ(PoissonWire::readReply(s, seen, message), PoissonWire::Reply::Broken);
                EXPECT_TRUE(seen.vertices.empty() && seen.triangles.empty());
            });
        EXPECT_LT(QxTest::AllocationProbe::largest(), size_t(16) << 20);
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
