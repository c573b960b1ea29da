/*
 * Exercises the plane clip of a single triangle, the box containment test and the cropping of a
 * whole mesh by an oriented box. Clipped pieces are judged by count, area, winding and by an
 * attribute mix computed here independently of the clip. The mesh tests build small flat meshes,
 * crop them in place and compare counts, total area and positions, so they do not depend on the
 * order of the resulting vertices or faces. A box is given by its centre, its full edge lengths
 * and a matrix that takes box coordinates to mesh coordinates.
 */
#include "core/mesh.h"
#include "core/typedimage.h"
#include "mesh/coloredtriangle.h"
#include "mesh/cropping.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::ColoredTriangle;
using Quendrix::Mesh;

namespace {

// Corner i carries the unit vector i as normal and as colour, so an interpolated attribute equals
// the three barycentric weights and a mix of the wrong corners shows at once.
ColoredTriangle coloredTriangle(const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    ColoredTriangle t(a, b, c);
    for (int i = 0; i < 3; ++i) {
        t.normals[i] = Vector3d::Unit(i);
        t.colors[i] = Vector3d::Unit(i);
    }
    return t;
}

// Not normalised: the length is twice the area and the direction tells the winding. Callers use
// both.
Vector3d triangleNormal(const ColoredTriangle& t)
{
    return (t.B - t.A).cross(t.C - t.A);
}

/// Colour or normal that the linear mix over the source triangle gives at point (barycentric).
Vector3d expectedAttribute(const ColoredTriangle& source, const Vector3d& point, bool color)
{
    // Each weight is the signed area of the triangle opposite a corner over the whole area, so the
    // source must not be degenerate. For corners (0,0), (4,0), (0,4) and the point (1,0), n is
    // (0,0,16) and total 256; wa = 16 * 12 / 256 = 0.75, wb = 16 * 4 / 256 = 0.25 and wc = 0.
    const Vector3d n = triangleNormal(source);
    const double total = n.squaredNorm();
    const double wa = n.dot((source.B - point).cross(source.C - point)) / total;
    const double wb = n.dot((source.C - point).cross(source.A - point)) / total;
    const double wc = 1.0 - wa - wb;
    const Vector3d* values = color ? source.colors : source.normals;
    return wa * values[0] + wb * values[1] + wc * values[2];
}

/// A flat grid of (n + 1)^2 vertices spanning 0..n in x and y with per-vertex normals and colours.
Mesh grid(int n)
{
    Mesh mesh;
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            mesh.vertices.push_back(Vector3d(x, y, 0));
            mesh.normals.push_back(Vector3d(0, 0, 1));
            mesh.colors.push_back(Vector3d(double(x) / n, double(y) / n, 0.5));
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Rows hold n + 1 vertices, so a + n + 1 lies above a and a + n + 2 diagonally across.
            // With n = 3 the cell (1, 1) has a = 5 and the corners 5, 6, 10, 9. Both triangles run
            // counterclockwise seen from +z, matching the normals.
            const int a = y * (n + 1) + x;
            mesh.faces.push_back(Vector3i(a, a + 1, a + n + 2));
            mesh.faces.push_back(Vector3i(a, a + n + 2, a + n + 1));
        }
    }
    // Normals and colours were pushed in vertex order, so the face triples index them as well.
    mesh.normalIndices = mesh.faces;
    mesh.colorIndices = mesh.faces;
    return mesh;
}

// The sum does not depend on how a region is split into triangles, which lets a cropped mesh be
// compared with the exact area of the region.
double area(const Mesh& mesh)
{
    double total = 0.0;
    for (const Vector3i& f : mesh.faces)
        total += 0.5 * (mesh.vertices[f[1]] - mesh.vertices[f[0]])
                           .cross(mesh.vertices[f[2]] - mesh.vertices[f[0]])
                           .norm();
    return total;
}

} // namespace

TEST(Cropping, ClipKeepsThePartOnTheInnerSideWithTheSameWinding)
{
    // The area is 8 and every plane that isolates a corner cuts a triangle with legs of 1, hence
    // 0.5. Cutting one corner off leaves a quadrilateral, that is two pieces; keeping only one
    // corner leaves a single piece.
    const ColoredTriangle source = coloredTriangle(Vector3d(0, 0, 0), Vector3d(4, 0, 0), Vector3d(0, 4, 0));
    const Vector3d up = triangleNormal(source);
    struct Case
    {
        const char* name;
        Vector3d point;
        // Points outward: the kept side is where normal.dot(x - point) <= 0. It need not have unit
        // length. The first case keeps x + y >= 1 and so loses corner 0.
        Vector3d normal;
        size_t pieces;
        double area;
    };
    // Every corner alone on either side of a plane, in each of the three positions.
    const std::vector<Case> cases = {
        {"corner 0 cut off", Vector3d(1, 0, 0), Vector3d(-1, -1, 0), 2, 8.0 - 0.5},
        {"only corner 0 kept", Vector3d(1, 0, 0), Vector3d(1, 1, 0), 1, 0.5},
        {"corner 1 cut off", Vector3d(3, 0, 0), Vector3d(1, 0, 0), 2, 8.0 - 0.5},
        {"only corner 1 kept", Vector3d(3, 0, 0), Vector3d(-1, 0, 0), 1, 0.5},
        {"corner 2 cut off", Vector3d(0, 3, 0), Vector3d(0, 1, 0), 2, 8.0 - 0.5},
        {"only corner 2 kept", Vector3d(0, 3, 0), Vector3d(0, -1, 0), 1, 0.5},
        {"all kept", Vector3d(5, 0, 0), Vector3d(1, 0, 0), 1, 8.0},
        {"nothing kept", Vector3d(5, 0, 0), Vector3d(-1, 0, 0), 0, 0.0},
        // The plane passes through corner 1 and cuts edge 2 -> 0 in the middle: one triangle each.
        {"through corner 1", Vector3d(4, 0, 0), Vector3d(1, 2, 0), 1, 4.0},
        {"through corner 1, other side", Vector3d(4, 0, 0), Vector3d(-1, -2, 0), 1, 4.0},
        {"edge 1 -> 2 in the plane, rest inside", Vector3d(4, 0, 0), Vector3d(1, 1, 0), 1, 8.0},
        {"only corner 1 on the plane", Vector3d(4, 0, 0), Vector3d(-1, 1, 0), 0, 0.0},
        {"edge 0 -> 1 in the plane, rest outside", Vector3d(0, 0, 0), Vector3d(0, 1, 0), 0, 0.0},
    };
    for (const Case& c : cases) {
        const std::vector<ColoredTriangle> pieces = Quendrix::clipTriangleByPlane(source, c.point, c.normal);
        EXPECT_EQ(c.pieces, pieces.size()) << c.name;
        double total = 0.0;
        for (const ColoredTriangle& p : pieces) {
            const Vector3d n = triangleNormal(p);
            total += 0.5 * n.norm();
            // Strictly positive, so a piece without area fails just as a flipped one does.
            EXPECT_GT(n.dot(up), 0.0) << c.name;
            for (int i = 0; i < 3; ++i) {
                // The tolerance covers the rounding of the computed cut points.
                EXPECT_LE(c.normal.dot(p.corner(i) - c.point), 1e-12) << c.name;
                EXPECT_TRUE(p.colors[i].isApprox(expectedAttribute(source, p.corner(i), true), 1e-12))
                    << c.name;
                EXPECT_TRUE(p.normals[i].isApprox(expectedAttribute(source, p.corner(i), false), 1e-12))
                    << c.name;
            }
        }
        EXPECT_NEAR(c.area, total, 1e-12) << c.name;
    }
}

TEST(Cropping, InsideBoxIsInclusive)
{
    // The extent is the full edge length: the box spans 0..2, 0..4 and 0..6, and the first two
    // points are opposite corners of it.
    const Vector3d centre(1, 2, 3);
    const Vector3d extent(2, 4, 6);
    EXPECT_TRUE(Quendrix::isInsideBox(Vector3d(2, 4, 6), centre, extent));
    EXPECT_TRUE(Quendrix::isInsideBox(Vector3d(0, 0, 0), centre, extent));
    EXPECT_FALSE(Quendrix::isInsideBox(Vector3d(2.000001, 2, 3), centre, extent));
    EXPECT_FALSE(Quendrix::isInsideBox(Vector3d(1, 2, -0.1), centre, extent));
}

TEST(Cropping, BoxAroundEverythingGivesTheWeldedMeshWithoutTexture)
{
    Mesh mesh = grid(3);
    mesh.texCoords.assign(mesh.vertices.size(), Vector3d(0.5, 0.5, 0));
    mesh.texCoordIndices = mesh.faces;
    mesh.setTexture(new Quendrix::TypedImage<unsigned char>(5121, 2, 2, 1, 3));
    const Mesh before = mesh;
    // The box spans 0..3 in x and y, so the outer grid vertices lie exactly on its faces and must
    // survive. The mesh is changed in place and the same pointer comes back.
    ASSERT_EQ(&mesh, Quendrix::cropMeshTask(&mesh, Vector3d(1.5, 1.5, 0), Vector3d(3, 3, 1),
                                            Eigen::Matrix4d::Identity()));
    EXPECT_EQ(before.vertices.size(), mesh.vertices.size());
    EXPECT_EQ(before.faces.size(), mesh.faces.size());
    EXPECT_NEAR(9.0, area(mesh), 1e-12);
    EXPECT_EQ(nullptr, mesh.texture);
    EXPECT_TRUE(mesh.texCoords.empty());
    EXPECT_TRUE(mesh.texCoordIndices.empty());
    // Must hold before the loop below, which follows the index triples without range checks.
    ASSERT_TRUE(mesh.isValid());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const Vector3d& p = mesh.vertices[mesh.faces[f][k]];
            // Colours are looked up through their own triples, and the position alone predicts the
            // value grid(3) gave.
            EXPECT_TRUE(mesh.colors[mesh.colorIndices[f][k]].isApprox(Vector3d(p.x() / 3, p.y() / 3, 0.5)));
        }
    }
}

TEST(Cropping, BoxAroundNothingGivesAnEmptyMesh)
{
    Mesh mesh = grid(2);
    // The box starts at 9.5 while the grid ends at 2.
    Quendrix::cropMeshTask(&mesh, Vector3d(10, 10, 10), Vector3d(1, 1, 1), Eigen::Matrix4d::Identity());
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.faces.empty());
}

TEST(Cropping, CrossingTrianglesEndOnTheBoxFaceWithMixedColours)
{
    // One triangle with corner 1 beyond the face x = 1 of the box.
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(3, 0, 0), Vector3d(0, 2, 0)};
    mesh.faces = {Vector3i(0, 1, 2)};
    mesh.colors = {Vector3d(0, 0, 0), Vector3d(1, 0.5, 0), Vector3d(0, 0, 1)};
    mesh.colorIndices = mesh.faces;
    mesh.normals = {Vector3d(0, 0, 1), Vector3d(1, 0, 0), Vector3d(0, 0, 1)};
    mesh.normalIndices = mesh.faces;
    // An extent of 2 puts the x faces at -1 and 1; the other faces are out of reach. Corners 0 and
    // 2 stay and two cut points replace corner 1, which gives a quadrilateral of two triangles
    // sharing four vertices.
    Quendrix::cropMeshTask(&mesh, Vector3d(0, 0, 0), Vector3d(2, 10, 10), Eigen::Matrix4d::Identity());
    ASSERT_EQ(2u, mesh.faces.size());
    ASSERT_EQ(4u, mesh.vertices.size());
    // The tip beyond x = 1 is the triangle (1, 0), (3, 0), (1, 4/3).
    EXPECT_NEAR(3.0 - 4.0 / 3.0, area(mesh), 1e-12);
    // Without this flag the loop would also pass if the expected cut point were missing.
    bool onEdge01 = false;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vector3d& p = mesh.vertices[i];
        EXPECT_LE(p.x(), 1.0 + 1e-12);
        if (std::abs(p.x() - 1.0) < 1e-12 && std::abs(p.y()) < 1e-12) {
            onEdge01 = true;
            EXPECT_TRUE(mesh.colors[i].isApprox(Vector3d(1.0 / 3, 0.5 / 3, 0)));  // a third of the way
            EXPECT_TRUE(mesh.normals[i].isApprox(Vector3d(1.0 / 3, 0, 2.0 / 3))); // not renormalised
        }
    }
    EXPECT_TRUE(onEdge01);
}

TEST(Cropping, RotatedBoxCutsAlongItsOwnFacesInMeshCoordinates)
{
    Mesh mesh = grid(10);
    // A 4 x 4 box turned 45 degrees about z around (5, 5).
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 4, Vector3d::UnitZ()).toRotationMatrix();
    m.block<3, 1>(0, 3) = Vector3d(5, 5, 0);
    Quendrix::cropMeshTask(&mesh, Vector3d(0, 0, 0), Vector3d(4, 4, 2), m);
    // The half diagonal of the box, about 2.83, is less than the 5 to the grid's border, so the
    // whole 4 x 4 square is covered.
    EXPECT_NEAR(16.0, area(mesh), 1e-9);
    // Back in box coordinates the faces are axis-aligned again, at 2 from the centre in x and y.
    const Eigen::Matrix4d inverse = m.inverse();
    for (const Vector3d& p : mesh.vertices) {
        const Vector3d local = (inverse * p.homogeneous()).head<3>();
        EXPECT_LE(local.cwiseAbs().maxCoeff(), 2.0 + 1e-9);
    }
    // The leftmost box corner, at about 2.17. The grid helper does not update the bounding box, so
    // this value stems from the crop.
    EXPECT_NEAR(5.0 - 2.0 * std::sqrt(2.0), mesh.bboxMin.x(), 1e-9);
}

// The box also has no height in z, yet the grid lying in its plane counts as inside.
TEST(Cropping, CornersOnTheBoxFaceCountAsInside)
{
    Mesh mesh = grid(4);
    // The box faces run along grid lines: nothing is cut, the four middle cells stay.
    Quendrix::cropMeshTask(&mesh, Vector3d(2, 2, 0), Vector3d(2, 2, 0), Eigen::Matrix4d::Identity());
    EXPECT_EQ(8u, mesh.faces.size());
    EXPECT_EQ(9u, mesh.vertices.size());
    EXPECT_NEAR(4.0, area(mesh), 1e-12);
}

TEST(Cropping, BoxMatrixThatCannotBeInvertedLeavesTheMeshUnchanged)
{
    // A flattened box (a zero scale) or a matrix with a NaN has no inverse: the mesh comes back as
    // it was, not emptied or cut by planes of infinite coordinates.
    Eigen::Matrix4d flat = Eigen::Matrix4d::Identity();
    flat(2, 2) = 0.0;
    Eigen::Matrix4d notANumber = Eigen::Matrix4d::Identity();
    notANumber(0, 3) = std::nan("");
    for (const Eigen::Matrix4d& matrix : {flat, notANumber}) {
        // A fresh mesh for each matrix, because the crop works in place.
        Mesh mesh = grid(3);
        const Mesh before = mesh;
        // With an invertible matrix this box, 0.5..1.5 in x and y, would cut the grid, so an
        // unchanged mesh shows that the matrix was refused.
        ASSERT_EQ(&mesh, Quendrix::cropMeshTask(&mesh, Vector3d(1.0, 1.0, 0), Vector3d(1, 1, 1), matrix));
        EXPECT_EQ(mesh.vertices, before.vertices);
        EXPECT_EQ(mesh.faces, before.faces);
        EXPECT_EQ(mesh.colors, before.colors);
        EXPECT_EQ(mesh.colorIndices, before.colorIndices);
    }
}
