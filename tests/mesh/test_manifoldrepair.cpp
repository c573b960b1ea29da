// Pinched places of a surface paired up again, and a surface run out of its box closed by the box.
#include "mesh/boxclosure.h"
#include "mesh/manifoldrepair.h"

#include "core/mesh.h"

#include "meshchecks.h"
#include "meshshapes.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

/// A closed tetrahedron, faces wound outward.
Mesh tetrahedron(const Vector3d& a, const Vector3d& b, const Vector3d& c, const Vector3d& d)
{
    Mesh m;
    m.vertices = {a, b, c, d};
    m.faces = {Vector3i(0, 2, 1), Vector3i(0, 1, 3), Vector3i(0, 3, 2), Vector3i(1, 2, 3)};
    if ((b - a).cross(c - a).dot(d - a) < 0)
        for (Vector3i& f : m.faces)
            std::swap(f[1], f[2]);
    return m;
}

/// The meshes one after the other, welded where their vertices meet.
Mesh joined(const std::vector<Mesh>& parts)
{
    Mesh m;
    for (const Mesh& part : parts) {
        const int offset = int(m.vertices.size());
        m.vertices.insert(m.vertices.end(), part.vertices.begin(), part.vertices.end());
        for (const Vector3i& f : part.faces)
            m.faces.push_back(f + Vector3i::Constant(offset));
    }
    m.mergeDuplicateVertices();
    m.updateBoundingBox();
    return m;
}

/// Enclosed volume by the divergence theorem: positive when the faces are wound outward.
double signedVolume(const Mesh& m)
{
    double sum = 0;
    for (const Vector3i& f : m.faces)
        sum += m.vertices[size_t(f[0])].dot(m.vertices[size_t(f[1])].cross(m.vertices[size_t(f[2])]));
    return sum / 6;
}

/// A sheet of quads, two triangles each, through at(i, j) for i < columns (closed around when
/// wrapped, else up to columns) and j up to rows; faces wound one way or the other.
Mesh sheet(int columns, int rows, bool wrapped, bool flipped, const std::function<Vector3d(int, int)>& at)
{
    const int across = wrapped ? columns : columns + 1;
    Mesh m;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i < across; ++i)
            m.vertices.push_back(at(i, j));
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const int a = j * across + i, b = j * across + (i + 1) % across, c = a + across, d = b + across;
            m.faces.emplace_back(a, b, d);
            m.faces.emplace_back(a, d, c);
        }
    if (flipped)
        for (Vector3i& f : m.faces)
            std::swap(f[1], f[2]);
    m.updateBoundingBox();
    return m;
}

/// An open surface over [-50, 50]² given by height(x, y), n cells a side; faces turned up or down.
Mesh heightField(int n, const std::function<double(double, double)>& height, bool up)
{
    return sheet(n, n, false, !up, [&](int i, int j) {
        const double x = -50 + 100.0 * i / n, y = -50 + 100.0 * j / n;
        return Vector3d(x, y, height(x, y));
    });
}

/// An open tube of radius r along x from -50 to 50, faces turned out of it or into it.
Mesh tube(double r, bool outward)
{
    return sheet(48, 20, true, !outward, [&](int i, int j) {
        const double a = 2 * M_PI * i / 48;
        return Vector3d(-50 + 100.0 * j / 20, r * std::cos(a), r * std::sin(a));
    });
}

} // namespace

TEST(ManifoldRepair, PinchedSurfacesComeApartClosedWithoutLosingAFace)
{
    struct Case
    {
        std::string name;
        Mesh mesh;
        int pieces;
        int facesRemoved;
    };
    const Mesh cube = QxTest::boxMesh(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
    Mesh cubeWithSheet = cube;
    // A sheet of no volume, both sides of one triangle, hinged on the cube's edge 0-3.
    cubeWithSheet.faces.emplace_back(0, 3, 5);
    cubeWithSheet.faces.emplace_back(0, 5, 3);
    const std::vector<Case> cases = {
        {"two cubes sharing an edge", joined({cube, QxTest::boxMesh(Vector3d(1, 1, 0), Vector3d(2, 2, 1))}),
         2, 0},
        {"a tetrahedron hung on two opposite edges",
         joined({tetrahedron(Vector3d(-1, 0, 0), Vector3d(1, 0, 0), Vector3d(0, -1, -1), Vector3d(0, 1, -1)),
                 tetrahedron(Vector3d(-1, 0, 0), Vector3d(1, 0, 0), Vector3d(0, -1, 1), Vector3d(0, 1, 1)),
                 tetrahedron(Vector3d(0, -1, 1), Vector3d(0, 1, 1), Vector3d(-1, 0, 2), Vector3d(1, 0, 2))}),
         3, 0},
        {"a cube with a two-sided sheet", cubeWithSheet, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = c.mesh;
        ASSERT_FALSE(QxTest::isClosed(mesh)); // the half-edge form refuses faces
        const double volume = signedVolume(mesh);
        const Quendrix::ManifoldRepair report = Quendrix::repairNonManifold(mesh);
        EXPECT_EQ(report.removedFaces, c.facesRemoved);
        EXPECT_EQ(report.remainingEdges, 0);
        EXPECT_EQ(mesh.faces.size(), c.mesh.faces.size() - size_t(c.facesRemoved));
        EXPECT_TRUE(QxTest::isClosed(mesh));
        EXPECT_EQ(QxTest::pieceCount(mesh), c.pieces);
        EXPECT_NEAR(signedVolume(mesh), volume, 1e-12); // nothing moved
    }

    // A closed mesh stays as it is.
    Mesh sphere = QxTest::icosphere(Vector3d::Zero(), 10, 2);
    const Mesh before = sphere;
    const Quendrix::ManifoldRepair report = Quendrix::repairNonManifold(sphere);
    EXPECT_EQ(report.removedFaces + report.splitEdges + report.addedVertices, 0);
    EXPECT_EQ(sphere.faces, before.faces);
    EXPECT_EQ(sphere.vertices, before.vertices);
}

TEST(BoxClosure, ASurfaceRunOutOfItsBoxIsClosedByTheBoxOnItsInnerSide)
{
    const auto hills = [](double x, double y) { return 10 * std::sin(x / 15) * std::cos(y / 20) + 0.1 * x; };
    const double section = 0.5 * 48 * 20 * 20 * std::sin(2 * M_PI / 48); // the tube's polygon
    struct Case
    {
        std::string name;
        Mesh mesh;
        std::function<void(const Mesh& open, const Mesh& closed)> check;
    };
    const std::vector<Case> cases = {
        {"hills facing up: the solid beneath", heightField(40, hills, true),
         [](const Mesh& open, const Mesh& closed) {
             EXPECT_LT(closed.bboxMin.z(), open.bboxMin.z());
             EXPECT_LE(closed.bboxMin.z() + closed.bboxExtent.z(), open.bboxMin.z() + open.bboxExtent.z());
         }},
        {"hills facing down: the solid above", heightField(40, hills, false),
         [](const Mesh& open, const Mesh& closed) {
             EXPECT_GT(closed.bboxMin.z() + closed.bboxExtent.z(), open.bboxMin.z() + open.bboxExtent.z());
             EXPECT_GE(closed.bboxMin.z(), open.bboxMin.z());
         }},
        {"a tube facing out: its inside", tube(20, true),
         [&](const Mesh&, const Mesh& closed) {
             EXPECT_NEAR(signedVolume(closed), closed.bboxExtent.x() * section, 1e-6 * section);
         }},
        {"a tube facing in: the box around it", tube(20, false),
         [&](const Mesh&, const Mesh& closed) {
             const Vector3d& e = closed.bboxExtent;
             EXPECT_GT(e.y(), 40); // the box's faces beyond the tube
             EXPECT_NEAR(signedVolume(closed), e.x() * (e.y() * e.z() - section), 1e-6 * section);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = c.mesh;
        ASSERT_FALSE(QxTest::isClosed(mesh));
        ASSERT_TRUE(Quendrix::closeAtBoundingBox(mesh));
        EXPECT_TRUE(QxTest::isClosed(mesh));
        EXPECT_EQ(QxTest::pieceCount(mesh), 1);
        EXPECT_GT(signedVolume(mesh), 0); // wound outward
        mesh.updateBoundingBox();
        c.check(c.mesh, mesh);
    }

    // A closed surface is left alone; one open away from its box is left alone and refused.
    Mesh sphere = QxTest::icosphere(Vector3d::Zero(), 10, 2);
    const Mesh closed = sphere;
    EXPECT_TRUE(Quendrix::closeAtBoundingBox(sphere));
    EXPECT_EQ(sphere.faces, closed.faces);
    Mesh holed = closed;
    holed.faces.pop_back();
    EXPECT_FALSE(Quendrix::closeAtBoundingBox(holed));
    EXPECT_EQ(holed.faces.size(), closed.faces.size() - 1);
}
