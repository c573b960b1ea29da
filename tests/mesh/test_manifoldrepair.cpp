// Pinched places of a surface paired up again.
#include "mesh/manifoldrepair.h"

#include "core/mesh.h"

#include "meshchecks.h"
#include "meshshapes.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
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

/// The mesh with every face turned over: its solid and its empty side swapped.
Mesh turnedOver(Mesh m)
{
    for (Vector3i& f : m.faces)
        std::swap(f[1], f[2]);
    return m;
}

/// A convex wedge on the edge from u to v: its two faces on that edge run out towards a and b
/// (which lie a quarter of the way up it), faces wound outward.
Mesh wedge(const Vector3d& u, const Vector3d& v, const Vector3d& a, const Vector3d& b)
{
    const Vector3d up = (v - u) / 2;
    Mesh m;
    m.vertices = {u, v, a, b, a + up, b + up};
    m.faces = {Vector3i(0, 3, 2), Vector3i(1, 4, 5), Vector3i(0, 2, 4), Vector3i(0, 4, 1),
               Vector3i(2, 3, 5), Vector3i(2, 5, 4), Vector3i(3, 0, 1), Vector3i(3, 1, 5)};
    if ((a - u).cross(b - u).dot(v - u) < 0)
        m = turnedOver(m);
    return m;
}

/// The point at the given angle about the z axis, distance from it and height.
Vector3d aroundZ(double degrees, double radius, double z)
{
    const double a = degrees * M_PI / 180;
    return Vector3d(radius * std::cos(a), radius * std::sin(a), z);
}

/// Wedges on the z axis from 0 to 1, one in each of the first count quadrants around it, meeting
/// only on the axis.
std::vector<Mesh> wedgesOnZ(int count)
{
    std::vector<Mesh> wedges;
    for (int k = 0; k < count; ++k)
        wedges.push_back(wedge(Vector3d(0, 0, 0), Vector3d(0, 0, 1), aroundZ(90 * k + 10, 1, 0.25),
                               aroundZ(90 * k + 80, 1, 0.25)));
    return wedges;
}

/// A closed sliver on the z axis from 0 to 1, nested in the first of wedgesOnZ.
Mesh sliverOnZ()
{
    return tetrahedron(Vector3d(0, 0, 0), Vector3d(0, 0, 1), aroundZ(30, 0.5, 0.4), aroundZ(60, 0.5, 0.6));
}

/// An icosahedron of radius 1 and the same turned half a turn about its edge from vertex 0 to
/// vertex 11: two solids that share that edge and nothing else. The first twelve vertices are the
/// icosahedron's own.
Mesh icosahedraOnAnEdge()
{
    const Mesh a = QxTest::icosphere(Vector3d::Zero(), 1, 0);
    const Vector3d p = a.vertices[0], axis = (a.vertices[11] - p).normalized();
    Mesh m = a;
    std::vector<int> turned = {0};
    for (int i = 1; i < 11; ++i) {
        const Vector3d r = a.vertices[size_t(i)] - p;
        turned.push_back(int(m.vertices.size()));
        m.vertices.push_back(p + 2 * axis.dot(r) * axis - r);
    }
    turned.push_back(11);
    for (const Vector3i& f : a.faces)
        m.faces.emplace_back(turned[size_t(f[0])], turned[size_t(f[1])], turned[size_t(f[2])]);
    m.updateBoundingBox();
    return m;
}

/// The mesh with a closed tetrahedron on four of its vertices added, faces wound outward or inward.
Mesh withTetrahedron(Mesh m, int a, int b, int c, int d, bool outward)
{
    const auto at = [&](int i) { return m.vertices[size_t(i)]; };
    std::vector<Vector3i> faces = {Vector3i(a, c, b), Vector3i(a, b, d), Vector3i(a, d, c),
                                   Vector3i(b, c, d)};
    if (((at(b) - at(a)).cross(at(c) - at(a)).dot(at(d) - at(a)) > 0) != outward)
        for (Vector3i& f : faces)
            std::swap(f[1], f[2]);
    m.faces.insert(m.faces.end(), faces.begin(), faces.end());
    return m;
}

/// The faces as the positions they run through, each from its least corner on so that the winding
/// stays, sorted: equal when the same faces stand at the same places facing the same way.
std::vector<std::array<double, 9>> placedFaces(const Mesh& m)
{
    std::vector<std::array<double, 9>> placed;
    for (const Vector3i& f : m.faces) {
        std::array<Vector3d, 3> corners;
        for (int k = 0; k < 3; ++k)
            corners[size_t(k)] = m.vertices[size_t(f[k])];
        const auto less = [](const Vector3d& x, const Vector3d& y) {
            return std::lexicographical_compare(x.data(), x.data() + 3, y.data(), y.data() + 3);
        };
        std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end(), less), corners.end());
        std::array<double, 9> p;
        for (int k = 0; k < 9; ++k)
            p[size_t(k)] = corners[size_t(k / 3)][k % 3];
        placed.push_back(p);
    }
    std::sort(placed.begin(), placed.end());
    return placed;
}

/// The same surface with its vertices renumbered, its faces reordered and each face's corners
/// turned round, as the seed picks.
Mesh shuffled(const Mesh& m, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> number(m.vertices.size());
    std::iota(number.begin(), number.end(), 0);
    std::shuffle(number.begin(), number.end(), random);
    Mesh out;
    out.vertices.resize(m.vertices.size());
    for (size_t i = 0; i < number.size(); ++i)
        out.vertices[size_t(number[i])] = m.vertices[i];
    for (const Vector3i& f : m.faces) {
        const int k = int(random() % 3);
        out.faces.emplace_back(number[size_t(f[k])], number[size_t(f[(k + 1) % 3])],
                               number[size_t(f[(k + 2) % 3])]);
    }
    std::shuffle(out.faces.begin(), out.faces.end(), random);
    return out;
}

/// The piece of every vertex, pieces being faces joined at shared vertices (as good as at shared
/// edges once every vertex is one fan); count receives their number.
std::vector<int> piecesOf(const Mesh& m, int* count = nullptr)
{
    std::vector<int> parent(m.vertices.size());
    std::iota(parent.begin(), parent.end(), 0);
    const std::function<int(int)> root = [&](int x) {
        return parent[size_t(x)] == x ? x : parent[size_t(x)] = root(parent[size_t(x)]);
    };
    for (const Vector3i& f : m.faces)
        for (int k = 1; k < 3; ++k)
            parent[size_t(root(f[k]))] = root(f[0]);
    std::set<int> roots;
    std::vector<int> piece(m.vertices.size());
    for (size_t i = 0; i < piece.size(); ++i)
        roots.insert(piece[i] = root(int(i)));
    if (count)
        *count = int(roots.size());
    return piece;
}

/// How many faces the half-edge form takes.
int facesTaken(const Mesh& m)
{
    std::vector<int> triangleOfFace;
    std::unique_ptr<Quendrix::TriMesh> tri(Quendrix::meshToTriMesh(&m, &triangleOfFace));
    return tri ? int(std::count_if(triangleOfFace.begin(), triangleOfFace.end(),
                                   [](int t) { return t >= 0; }))
               : 0;
}

int usedVertices(const Mesh& m)
{
    std::set<int> used;
    for (const Vector3i& f : m.faces)
        used.insert({f[0], f[1], f[2]});
    return int(used.size());
}

} // namespace

TEST(ManifoldRepair, PinchedSurfacesComeApartClosedWithoutLosingAFace)
{
    struct Case
    {
        std::string name;
        Mesh mesh;
        Mesh kept; // the faces that stay; none given: all
        int pieces;
        int splitEdges;
        int addedVertices;
        bool sameInEveryOrder = true; // else the pieces and counts are those of the given order
    };
    const Mesh cube = QxTest::boxMesh(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
    const Mesh twoCubes = joined({cube, QxTest::boxMesh(Vector3d(1, 1, 0), Vector3d(2, 2, 1))});
    Mesh cubeWithSheet = cube;
    // A sheet of no volume, both sides of one triangle, hinged on the cube's edge 0-3.
    cubeWithSheet.faces.emplace_back(0, 3, 5);
    cubeWithSheet.faces.emplace_back(0, 5, 3);
    Mesh cubeFaceTwice = cube;
    cubeFaceTwice.faces.push_back(cube.faces[4]);
    const Mesh hung =
        joined({tetrahedron(Vector3d(-1, 0, 0), Vector3d(1, 0, 0), Vector3d(0, -1, -1), Vector3d(0, 1, -1)),
                tetrahedron(Vector3d(-1, 0, 0), Vector3d(1, 0, 0), Vector3d(0, -1, 1), Vector3d(0, 1, 1)),
                tetrahedron(Vector3d(0, -1, 1), Vector3d(0, 1, 1), Vector3d(-1, 0, 2), Vector3d(1, 0, 2))});
    // Cubes that touch only at edges and corners, all at the block's centre.
    const Mesh checkerboard =
        QxTest::voxelUnion({Vector3i(0, 0, 0), Vector3i(1, 1, 0), Vector3i(1, 0, 1), Vector3i(0, 1, 1)});

    // Wedges around the z axis, a solid nested in the first. Faces that run the axis the same way
    // lie side by side there: only a pairing by direction parts them.
    const Mesh nestedInCube = joined({cube, wedge(Vector3d(0, 0, 0), Vector3d(0, 0, 1),
                                                  Vector3d(0.5, 0.2, 0.25), Vector3d(0.2, 0.5, 0.25))});
    std::vector<Mesh> parts = wedgesOnZ(3);
    parts.push_back(
        wedge(Vector3d(0, 0, 0), Vector3d(0, 0, 1), aroundZ(30, 0.5, 0.25), aroundZ(60, 0.5, 0.25)));
    const Mesh nestedInThree = joined(parts);
    // Four wedges and a sliver nested in the first (five faces each way on the axis, more than any
    // pairing tried takes), and a cube under them that touches the axis's end.
    parts = wedgesOnZ(4);
    parts.insert(parts.begin(), QxTest::boxMesh(Vector3d(-1, -1, -1), Vector3d(0, 0, 0)));
    const Mesh fourWedges = joined(parts);
    parts.push_back(sliverOnZ());
    const Mesh sliver = joined(parts);

    const Mesh icosahedra = icosahedraOnAnEdge();
    // A hollow that touches the outer surface along three edges in a row, the last ending where the
    // icosahedra meet. There are pairings that part every sheet without dropping a face: in some
    // orders of the faces the hollow opens into the outer surface, in others it stays a piece.
    const Mesh cavity = withTetrahedron(icosahedra, 1, 5, 7, 11, false);

    const std::vector<Case> cases = {
        {"two cubes sharing an edge", twoCubes, {}, 2, 1, 2},
        {"a tetrahedron hung on two opposite edges", hung, {}, 3, 2, 4},
        {"a cube with a two-sided sheet", cubeWithSheet, cube, 1, 0, 0},
        {"a cube with a face given twice", cubeFaceTwice, cube, 1, 0, 0},
        // Pairing across the wedges the normals turn away from (the solid between the cavities)
        // joins the cavities at both ends of the edge: only the other pairing parts them.
        {"two cavities sharing an edge", turnedOver(twoCubes), {}, 2, 1, 2},
        {"a wedge nested in a cube on one of its edges", nestedInCube, {}, 2, 1, 2},
        {"a wedge nested in one of three around an edge", nestedInThree, {}, 4, 1, 6},
        {"a sliver nested in one of four wedges around an edge", sliver, fourWedges, 5, 1, 7},
        {"a 3-D checkerboard of cubes", checkerboard, {}, 4, 6, 9},
        {"a 3-D checkerboard of cavities", turnedOver(checkerboard), {}, 1, 6, 3},
        {"two icosahedra sharing an edge", icosahedra, {}, 2, 1, 2},
        {"a tetrahedral cavity in one of two icosahedra sharing an edge", cavity, {}, 2, 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh& kept = c.kept.faces.empty() ? c.mesh : c.kept;
        ASSERT_FALSE(QxTest::isClosed(c.mesh)); // the half-edge form refuses faces
        // Whatever the order of the faces and vertices, the repair may not fail.
        for (unsigned order = 0; order < 8; ++order) {
            SCOPED_TRACE(order);
            Mesh mesh = order ? shuffled(c.mesh, order) : c.mesh;
            const Quendrix::ManifoldRepair report = Quendrix::repairNonManifold(mesh);
            EXPECT_EQ(report.removedFaces, int(c.mesh.faces.size() - kept.faces.size()));
            EXPECT_EQ(report.remainingEdges, 0);
            EXPECT_EQ(int(mesh.vertices.size()), usedVertices(kept) + report.addedVertices);
            EXPECT_TRUE(QxTest::isClosed(mesh));
            if (order == 0 || c.sameInEveryOrder) {
                EXPECT_EQ(report.splitEdges, c.splitEdges);
                EXPECT_EQ(report.addedVertices, c.addedVertices);
                int pieces = 0;
                piecesOf(mesh, &pieces);
                EXPECT_EQ(pieces, c.pieces);
            }
            // Nothing moved and no face turned over: the solid stays on its side.
            EXPECT_TRUE(placedFaces(mesh) == placedFaces(kept));
            EXPECT_NEAR(QxTest::signedVolume(mesh), QxTest::signedVolume(kept), 1e-12);
        }
    }

    // A closed mesh stays as it is.
    Mesh sphere = QxTest::icosphere(Vector3d::Zero(), 10, 2);
    const Mesh before = sphere;
    const Quendrix::ManifoldRepair report = Quendrix::repairNonManifold(sphere);
    EXPECT_EQ(report.removedFaces + report.splitEdges + report.addedVertices, 0);
    EXPECT_EQ(sphere.faces, before.faces);
    EXPECT_EQ(sphere.vertices, before.vertices);
}

TEST(ManifoldRepair, WhatNoPairingMendsIsLeftWholeAndReported)
{
    struct Case
    {
        std::string name;
        Mesh mesh;
        int remainingEdges;
        int addedVertices;
        bool everyFaceTaken; // by the half-edge form
    };
    const Mesh cube = QxTest::boxMesh(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
    // A fin on one of the cube's edges: three faces there.
    Mesh fin = cube;
    fin.vertices.emplace_back(0.5, -1, -1);
    fin.faces.emplace_back(0, 1, 8);
    // Two fins on it, running it the same way: four faces, three of them one way.
    Mesh fins = fin;
    fins.vertices.emplace_back(0.5, -1, 0.5);
    fins.faces.emplace_back(0, 1, 9);
    // One face turned against its neighbours: it comes loose, leaving a hole where it was.
    Mesh turnedFace = cube;
    std::swap(turnedFace.faces[4][1], turnedFace.faces[4][2]);
    // The sliver of the table above with a face turned: not closed, so it stays.
    std::vector<Mesh> parts = wedgesOnZ(4);
    parts.push_back(sliverOnZ());
    std::swap(parts.back().faces[3][1], parts.back().faces[3][2]); // the face away from the origin
    const std::vector<Case> cases = {
        {"a fin on a cube's edge", fin, 1, 0, false},
        {"two fins on a cube's edge, the same way round", fins, 1, 0, false},
        {"a face turned against its neighbours", turnedFace, 0, 3, true},
        {"a sliver with a face turned, nested in one of four wedges", joined(parts), 1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned order = 0; order < 8; ++order) {
            SCOPED_TRACE(order);
            Mesh mesh = order ? shuffled(c.mesh, order) : c.mesh;
            const Quendrix::ManifoldRepair report = Quendrix::repairNonManifold(mesh);
            EXPECT_EQ(report.remainingEdges, c.remainingEdges);
            EXPECT_EQ(report.removedFaces + report.splitEdges, 0);
            EXPECT_EQ(report.addedVertices, c.addedVertices);
            EXPECT_EQ(facesTaken(mesh) == int(mesh.faces.size()), c.everyFaceTaken);
            EXPECT_TRUE(placedFaces(mesh) == placedFaces(c.mesh));
        }
    }
}

TEST(ManifoldRepair, VoxelUnionsComeApartIntoTheirSolids)
{
    // Unions of cubes pinch their surface at every kind of edge and corner. Repaired, each comes
    // out closed with every face in place, and solids that touch only at edges or corners apart:
    // no piece bounds cells of two solids (face-connected cells). Turned over, the empty cells
    // (with everything around the grid) are the solid.
    int checked = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const int n = 2 + int(seed % 4);
        std::bernoulli_distribution fill(0.3 + 0.1 * (seed % 5));
        const bool turned = seed % 2;
        std::set<std::array<int, 3>> cells;
        std::vector<Vector3i> filled;
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    if (fill(random)) {
                        cells.insert({i, j, k});
                        filled.emplace_back(i, j, k);
                    }
        const Mesh surface =
            turned ? turnedOver(QxTest::voxelUnion(filled, seed)) : QxTest::voxelUnion(filled, seed);
        if (surface.faces.empty())
            continue;
        Mesh mesh = surface;
        const Quendrix::ManifoldRepair report = Quendrix::repairNonManifold(mesh);
        ASSERT_TRUE(QxTest::isClosed(mesh));
        ASSERT_EQ(report.removedFaces + report.remainingEdges, 0);
        ASSERT_EQ(int(mesh.vertices.size()), int(surface.vertices.size()) + report.addedVertices);
        ASSERT_TRUE(placedFaces(mesh) == placedFaces(surface));

        // The solids: face-connected solid cells of the grid and one cell around it.
        const auto solid = [&](const std::array<int, 3>& c) { return (cells.count(c) > 0) != turned; };
        std::map<std::array<int, 3>, int> solidOf;
        for (int k = -1; k <= n; ++k)
            for (int j = -1; j <= n; ++j)
                for (int i = -1; i <= n; ++i) {
                    if (!solid({i, j, k}) || solidOf.count({i, j, k}))
                        continue;
                    const int label = int(solidOf.size());
                    std::vector<std::array<int, 3>> open = {{i, j, k}};
                    solidOf[open[0]] = label;
                    while (!open.empty()) {
                        const std::array<int, 3> c = open.back();
                        open.pop_back();
                        for (int axis = 0; axis < 3; ++axis)
                            for (int step : {-1, 1}) {
                                std::array<int, 3> next = c;
                                next[size_t(axis)] += step;
                                if (next[size_t(axis)] >= -1 && next[size_t(axis)] <= n && solid(next) &&
                                    solidOf.emplace(next, label).second)
                                    open.push_back(next);
                            }
                    }
                }
        const std::vector<int> pieces = piecesOf(mesh);
        std::map<int, int> solidOfPiece;
        for (const Vector3i& f : mesh.faces) {
            const Vector3d a = mesh.vertices[size_t(f[0])], b = mesh.vertices[size_t(f[1])],
                           c = mesh.vertices[size_t(f[2])];
            const Vector3d behind = (a + b + c) / 3 - 0.5 * (b - a).cross(c - a).normalized();
            const std::array<int, 3> cell = {int(std::floor(behind.x())), int(std::floor(behind.y())),
                                             int(std::floor(behind.z()))};
            ASSERT_TRUE(solid(cell));
            const int label = solidOf.at(cell);
            EXPECT_EQ(solidOfPiece.emplace(pieces[size_t(f[0])], label).first->second, label);
        }
        ++checked;
    }
    EXPECT_GT(checked, 250);
}
