/*
 * Flattens small hand-made charts and compares the texture coordinates with what their geometry
 * demands: angles kept, and a result that fits the unit square. Each mesh comes from chartMesh,
 * which puts all faces in chart 0 and builds the chart lists that the flattening needs; one test
 * leaves these out to provoke the failure. LscmChart writes its result into the mesh it was given,
 * so uvOf reads it back from there, and angles and lift turn it into something comparable with the
 * 3-D input. Where messages matter, a log capture is set up before the chart runs.
 */
#include "logcapture.h"
#include "mesh/chartsegmentation.h"
#include "mesh/lscm.h"
#include "mesh/trimesh.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

using Eigen::Vector2d;
using Eigen::Vector3d;
using Quendrix::LscmChart;
using Quendrix::TriMesh;

namespace {

/// A mesh of the given points and triangles, every face in chart 0, with the chart lists built.
std::unique_ptr<TriMesh> chartMesh(const std::vector<Vector3d>& points,
                                   const std::vector<std::array<int, 3>>& faces,
                                   bool withChartProperties = true)
{
    auto mesh = std::make_unique<TriMesh>();
    // OpenMesh numbers vertices in the order they are added, so vertex k is points[k]. The tests
    // rely on this when they look up results by point index.
    std::vector<TriMesh::VertexHandle> v;
    for (const Vector3d& p : points)
        v.push_back(mesh->add_vertex(TriMesh::Point(float(p.x()), float(p.y()), float(p.z()))));
    for (const auto& f : faces)
        EXPECT_TRUE(mesh->add_face(v[f[0]], v[f[1]], v[f[2]]).is_valid());
    if (withChartProperties) {
        // The handle is local and is lost on return, but the property stays in the mesh under its
        // name.
        OpenMesh::FPropHandleT<int> chart;
        mesh->add_property(chart, "faceSubMeshIndex");
        for (TriMesh::FaceHandle fh : mesh->faces())
            mesh->property(chart, fh) = 0;
        // Runs last, once every face has its chart index.
        Quendrix::buildVertexChartLists(*mesh);
    }
    return mesh;
}

Vector2d uvOf(const TriMesh& mesh, int vertex)
{
    // Texture coordinates are stored on half-edges, not on vertices, so one half-edge of the
    // vertex in chart 0 has to be found first.
    const TriMesh::HalfedgeHandle h = Quendrix::chartHalfedge(mesh, TriMesh::VertexHandle(vertex), 0);
    const TriMesh::TexCoord2D& t = mesh.texcoord2D(h);
    return Vector2d(t[0], t[1]);
}

/// Interior angles of a triangle at its three corners, in radians.
std::array<double, 3> angles(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c)
{
    // The angle at p between the directions to q and r. Rounding can push the dot product of two
    // nearly parallel unit vectors just past 1, where acos would return NaN, hence the clamp.
    auto at = [](const Vector3d& p, const Vector3d& q, const Vector3d& r) {
        return std::acos(std::clamp((q - p).normalized().dot((r - p).normalized()), -1.0, 1.0));
    };
    return {at(a, b, c), at(b, c, a), at(c, a, b)};
}

// Puts a texture coordinate in the plane z = 0 so that angles can measure it like a triangle in
// space.
Vector3d lift(const Vector2d& p)
{
    return Vector3d(p.x(), p.y(), 0.0);
}

/// Checks that the chart's coordinates fill the unit square as normalisation promises.
void expectNormalised(const TriMesh& mesh)
{
    double minU = 1e30, minV = 1e30, maxU = -1e30, maxV = -1e30;
    for (int k = 0; k < int(mesh.n_vertices()); ++k) {
        const Vector2d t = uvOf(mesh, k);
        // A failed assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(t.allFinite());
        EXPECT_GE(t.x(), 0.0);
        EXPECT_GE(t.y(), 0.0);
        EXPECT_LE(t.x(), 1.0);
        EXPECT_LE(t.y(), 1.0);
        minU = std::min(minU, t.x());
        minV = std::min(minV, t.y());
        maxU = std::max(maxU, t.x());
        maxV = std::max(maxV, t.y());
    }
    // The minima must be exactly zero, while the longer side below is allowed a rounding error.
    EXPECT_EQ(minU, 0.0);
    EXPECT_EQ(minV, 0.0);
    // Only the longer side has to reach 1, since both are scaled by the same factor: a 2 x 1 chart
    // ends up 1 x 0.5.
    EXPECT_NEAR(std::max(maxU - minU, maxV - minV), 1.0, 1e-6);
}

} // namespace

TEST(Lscm, RectangleFlattensToItsScaledCopy)
{
    // 2 x 1 rectangle in z = 0: u follows x, the pins are the first vertices of smallest and largest x.
    const std::vector<Vector3d> points = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    auto mesh = chartMesh(points, {{0, 1, 2}, {0, 2, 3}});
    LscmChart chart(mesh.get(), 0);
    ASSERT_TRUE(chart.computeLSCM());
    // Vertices 0 and 3 share the smallest x, and 1 and 2 the largest. The lower index wins both
    // times, giving pins 0 and 1.
    EXPECT_EQ(chart.firstPin(), 0);
    EXPECT_EQ(chart.secondPin(), 1);
    for (int k = 0; k < 4; ++k) {
        // Both coordinates are divided by the longer side, 2, so corner (2, 1) is expected at (1,
        // 0.5).
        const Vector2d expected(points[k].x() / 2, points[k].y() / 2);
        EXPECT_NEAR((uvOf(*mesh, k) - expected).norm(), 0.0, 1e-6) << "vertex " << k;
    }
}

TEST(Lscm, ProjectionDropsTheFlattestAxis)
{
    struct Case
    {
        const char* name;
        Vector3d e1, e2; // sides of the quad
        int uAxis, vAxis;
    };
    // The widest axis becomes u, the next v, and the flattest is dropped. In the first row the
    // extents are 0, 3 and 4, so u is z and v is y. The second row fixes a tie: with y and z both
    // 2 wide, u is z.
    const Case cases[] = {
        {"plane x = 5, dy 3, dz 4", {0, 3, 0}, {0, 0, 4}, 2, 1},
        {"equal y and z, flat in x", {0.5, 2, 0}, {0, 0, 2}, 2, 1},
        {"plane z, wider in y", {1, 0, 0}, {0, 3, 0}, 1, 0},
        {"plane y, wider in x", {5, 0, 0}, {0, 0, 2}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offset shows that the projection alone neither moves nor scales: in the first row
        // vertex 0 must land on (2, -1), its own z and y.
        const Vector3d o(5, -1, 2);
        const std::vector<Vector3d> points = {o, o + c.e1, o + c.e1 + c.e2, o + c.e2};
        auto mesh = chartMesh(points, {{0, 1, 2}, {0, 2, 3}});
        LscmChart chart(mesh.get(), 0);
        chart.initialProjection();
        for (int k = 0; k < 4; ++k) {
            const Vector2d t = uvOf(*mesh, k);
            EXPECT_FLOAT_EQ(float(t.x()), float(points[k][c.uAxis])) << "vertex " << k;
            EXPECT_FLOAT_EQ(float(t.y()), float(points[k][c.vAxis])) << "vertex " << k;
        }
    }
}

TEST(Lscm, SingleTriangleKeepsItsAngles)
{
    // A rotation about skew axes, so the triangle does not lie in a coordinate plane. Turning and
    // shifting it leaves its angles as they were.
    const Eigen::Matrix3d turn =
        (Eigen::AngleAxisd(0.7, Vector3d(1, 2, 3).normalized()) * Eigen::AngleAxisd(0.3, Vector3d::UnitX()))
            .toRotationMatrix();
    const std::vector<Vector3d> flat = {{0, 0, 0}, {4, 0.5, 0}, {1.2, 2.5, 0}};
    std::vector<Vector3d> points;
    for (const Vector3d& p : flat)
        points.push_back(turn * p + Vector3d(10, -3, 7));
    auto mesh = chartMesh(points, {{0, 1, 2}});
    LscmChart chart(mesh.get(), 0);
    ASSERT_TRUE(chart.computeLSCM());
    // Two pins at different vertices are needed to fix the scale and rotation of the map as well
    // as its place.
    EXPECT_NE(chart.firstPin(), chart.secondPin());

    const auto expected = angles(points[0], points[1], points[2]);
    // With two corners pinned, the third has two free coordinates, enough to match the triangle's
    // shape exactly. That is why the tolerance can be tight.
    const auto got = angles(lift(uvOf(*mesh, 0)), lift(uvOf(*mesh, 1)), lift(uvOf(*mesh, 2)));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5) << "corner " << i;
    expectNormalised(*mesh);
}

TEST(Lscm, CurvedChartFillsTheUnitSquareAndStaysNearlyConformal)
{
    // A quarter of a cylinder, 8 x 6 quads: developable, so the map is close to an isometry.
    std::vector<Vector3d> points;
    std::vector<std::array<int, 3>> faces;
    const int nx = 8, ny = 6;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            // Runs from 0 to 90 degrees in nx steps. With radius 10 the arc is about 15.7 long,
            // against a height of 12.
            const double a = 0.5 * M_PI * i / nx;
            points.push_back(Vector3d(10 * std::cos(a), 10 * std::sin(a), 2.0 * j));
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Each row holds nx + 1 = 9 vertices. For i = 0 and j = 1, p is 9 and the quad's
            // corners are 9, 10, 19 and 18.
            const int p = j * (nx + 1) + i;
            faces.push_back({p, p + 1, p + nx + 2});
            faces.push_back({p, p + nx + 2, p + nx + 1});
        }
    auto mesh = chartMesh(points, faces);
    LscmChart chart(mesh.get(), 0);
    ASSERT_TRUE(chart.computeLSCM());
    expectNormalised(*mesh);
    for (const auto& f : faces) {
        const auto expected = angles(points[f[0]], points[f[1]], points[f[2]]);
        const auto got = angles(lift(uvOf(*mesh, f[0])), lift(uvOf(*mesh, f[1])), lift(uvOf(*mesh, f[2])));
        // The limit is in radians, about 0.6 degrees, looser than for the single triangle.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], expected[i], 0.01);
    }
}

TEST(Lscm, SliverTriangleDoesNotSpoilTheChart)
{
    // Face (0, 2, 1) has three corners on one line: no plane of its own, yet the chart must flatten.
    const std::vector<Vector3d> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // The sliver runs edges 0-1 and 1-2 against its neighbours' direction, so the half-edge mesh
    // accepts it as an ordinary face.
    auto mesh = chartMesh(points, {{0, 1, 4}, {1, 3, 4}, {1, 2, 3}, {0, 2, 1}});
    QxTest::LogCapture log;
    LscmChart chart(mesh.get(), 0);
    ASSERT_TRUE(chart.computeLSCM());
    EXPECT_FALSE(log.contains("NaN")) << log.all();
    expectNormalised(*mesh);
    // The outline is a 2 x 2 square, so coordinates are halved: vertex 3 goes to (1, 1), and
    // vertex 1, midway along the lower side, must stay midway.
    EXPECT_NEAR((uvOf(*mesh, 3) - Vector2d(1, 1)).norm(), 0.0, 1e-5);
    EXPECT_NEAR((uvOf(*mesh, 1) - Vector2d(0.5, 0)).norm(), 0.0, 1e-5);
}

TEST(Lscm, MissingChartPropertiesFailSilently)
{
    auto mesh = chartMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, false);
    // Storage for the coordinates has to be requested before they can be set.
    mesh->request_halfedge_texcoords2D();
    // The value 7 lies outside the unit square, so a write by the failing call would show.
    for (TriMesh::HalfedgeHandle h : mesh->halfedges())
        mesh->set_texcoord2D(h, TriMesh::TexCoord2D(7, 7));
    QxTest::LogCapture log;
    LscmChart chart(mesh.get(), 0);
    EXPECT_FALSE(chart.computeLSCM());
    EXPECT_TRUE(log.empty()) << log.all();
    for (TriMesh::HalfedgeHandle h : mesh->halfedges())
        EXPECT_EQ(mesh->texcoord2D(h), TriMesh::TexCoord2D(7, 7));
}

TEST(Lscm, TinyChartIsWidenedAndItsWarningCanBeDeferred)
{
    // Extents far below the widening threshold: the box is widened and reported for chart 0.
    auto mesh = chartMesh({{0, 0, 0}, {1e-7, 0, 0}, {0, 1e-7, 0}}, {{0, 1, 2}});
    QxTest::LogCapture log;
    LscmChart chart(mesh.get(), 0);
    // Has to be set before the computation so that the warning is held back until flushLog; the
    // log is checked on both sides of that call.
    chart.setDeferredLogging(true);
    ASSERT_TRUE(chart.computeLSCM());
    EXPECT_TRUE(log.empty()) << log.all();
    chart.flushLog();
    const auto line =
        log.find("LSCM encountered degenerate texture coords, trying to adapt result for component 0");
    // Stops the test if the message is absent, since the next check dereferences it.
    ASSERT_TRUE(line.has_value()) << log.all();
    EXPECT_EQ(line->level, log4cxx::Level::WARN_INT);
    // A widened box need not be filled by its chart, so the coordinates are checked only for being
    // finite and within 0 to 1, not with expectNormalised.
    for (int k = 0; k < 3; ++k) {
        const Vector2d t = uvOf(*mesh, k);
        EXPECT_TRUE(t.allFinite());
        EXPECT_GE(t.minCoeff(), 0.0);
        EXPECT_LE(t.maxCoeff(), 1.0);
    }
}
