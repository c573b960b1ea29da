/*
 * Checks that computeNormals gives vertices unit normals while leaving positions, colours, texture
 * and matrix as they were. Small meshes built by hand have results that can be worked out on
 * paper, and a large scan read from disk adds faces that the half-edge conversion drops. When
 * faces are dropped, the index arrays must shrink together, because entry f of each describes the
 * same face. The two counting helpers describe the scan's topology before it is converted, so that
 * the later results refer to known input.
 */
#include "mesh/meshnormals.h"
#include "mesh/trimeshio.h"

#include "core/mesh.h"
#include "core/typedimage.h"
#include "deletionwatcher.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <utility>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TriMesh;
using QxTest::DeletionWatcher;

namespace {

/// A closed cube around (0.1, 0.2, 0.3) with edge 2 (coordinates float cannot hold exactly),
/// faces wound outward, one texture coordinate per face corner and one colour per vertex.
Mesh texturedCube()
{
    Mesh m;
    const Vector3d c(0.1, 0.2, 0.3);
    // The three lowest bits of i choose the sides: i = 5 is binary 101 and gives (+1, -1, +1) from
    // the centre, the point (1.1, -0.8, 1.3).
    for (int i = 0; i < 8; ++i)
        m.vertices.push_back(c + Vector3d(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
    // The order of the corners sets the direction of the normal. For (0, 2, 1) the edges are (0,
    // 2, 0) and (2, 0, 0), whose cross product (0, 0, -4) points out of the bottom.
    m.faces = {Vector3i(0, 2, 1), Vector3i(1, 2, 3), Vector3i(4, 5, 6), Vector3i(5, 7, 6),
               Vector3i(0, 1, 4), Vector3i(1, 5, 4), Vector3i(2, 6, 3), Vector3i(3, 6, 7),
               Vector3i(0, 4, 2), Vector3i(2, 4, 6), Vector3i(1, 3, 5), Vector3i(3, 7, 5)};
    for (size_t f = 0; f < m.faces.size(); ++f) {
        // Every face owns three coordinates, face 2 those at 6, 7 and 8. The texture indices
        // therefore differ from the vertex indices, and mixing the two would show.
        const int k = int(3 * f);
        m.texCoords.push_back(Vector3d(f / 12.0, 0.1, 0));
        m.texCoords.push_back(Vector3d(f / 12.0 + 0.05, 0.1, 0));
        m.texCoords.push_back(Vector3d(f / 12.0, 0.3, 0));
        m.texCoordIndices.push_back(Vector3i(k, k + 1, k + 2));
    }
    // The channels 0.3 and 0.123456789 fall between the steps of a byte (76.5 and about 31.5 of
    // 255), so a detour through byte colours would change them.
    for (int i = 0; i < 8; ++i)
        m.colors.push_back(Vector3d(i / 7.0, 0.3, 0.123456789));
    m.colorIndices = m.faces;
    // Stale normals with their own indices, replaced by the computation.
    m.normals = {Vector3d(1, 0, 0)};
    m.normalIndices.assign(m.faces.size(), Vector3i(0, 0, 0));
    return m;
}

} // namespace

TEST(MeshNormals, ClosedCubeGetsUnitVertexNormalsAndKeepsEverythingElse)
{
    // Declared before the mesh, the watcher outlives it and can still be told of a deletion when
    // the mesh goes.
    DeletionWatcher watcher;
    Mesh m = texturedCube();
    auto* texture = new Quendrix::TypedImage<unsigned char>(Quendrix::TypeCode::UnsignedByte, 8, 8, 1, 3);
    texture->fill(77);
    texture->addListener(&watcher);
    m.setTexture(texture);
    double values[16];
    // Entries 0, 5, 10 and 15 form the diagonal of an identity. The extra value at 12 makes a
    // reset to the plain identity visible.
    for (int i = 0; i < 16; ++i)
        values[i] = i % 5 == 0 ? 1.0 : 0.0;
    values[12] = 5.5;
    m.setMatrix(values);
    m.centerOffset = Vector3d(7, 8, 9);
    // The copy is taken before the call and serves as the reference for the comparisons below.
    const Mesh before(m);

    computeNormals(m);

    ASSERT_EQ(m.normals.size(), 8u);
    EXPECT_EQ(m.normalIndices, m.faces);
    // Each vertex normal is the normalised sum of the unit normals of the triangles at the vertex.
    std::vector<Vector3d> expected(8, Vector3d::Zero());
    // Triangles count equally, whatever their area or angle. Vertex 1 touches two triangles of the
    // bottom, two of the y = -1 side and one of the x = +1 side, so its sum is (1, -2, -2) and its
    // normal (1/3, -2/3, -2/3).
    for (const Vector3i& f : before.faces) {
        const Vector3d n = (before.vertices[f[1]] - before.vertices[f[0]])
                               .cross(before.vertices[f[2]] - before.vertices[f[0]])
                               .normalized();
        for (int k = 0; k < 3; ++k)
            expected[f[k]] += n;
    }
    const Vector3d center(0.1, 0.2, 0.3);
    for (int i = 0; i < 8; ++i) {
        // The tolerance leaves room for normals computed in single precision.
        EXPECT_NEAR(m.normals[i].norm(), 1.0, 1e-6) << i;
        EXPECT_NEAR((m.normals[i] - expected[i].normalized()).norm(), 0.0, 1e-6) << i;
        EXPECT_GT(m.normals[i].dot(before.vertices[i] - center), 0.0) << i; // outward
    }

    EXPECT_EQ(m.vertices, before.vertices); // not rounded through float
    EXPECT_EQ(m.faces, before.faces);
    EXPECT_EQ(m.texCoords, before.texCoords);
    EXPECT_EQ(m.texCoordIndices, before.texCoordIndices);
    EXPECT_EQ(m.colors, before.colors); // not rounded to bytes
    EXPECT_EQ(m.colorIndices, before.colorIndices);
    EXPECT_EQ(m.matrix, before.matrix);
    EXPECT_EQ(m.centerOffset, before.centerOffset);
    // Pointers are compared: the mesh must still hold the same image object, not an equal copy.
    EXPECT_EQ(m.texture, texture);
    EXPECT_TRUE(watcher.deleted.empty());
    EXPECT_TRUE(m.isValid());
}

TEST(MeshNormals, FlatPatchAndIsolatedVertex)
{
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(1, 1, 0),
                  Vector3d(9, 9, 9)};
    // Both triangles wind anticlockwise seen from +z. They share the edge between 1 and 2 in
    // opposite directions, as neighbours in a half-edge mesh must.
    m.faces = {Vector3i(0, 1, 2), Vector3i(2, 1, 3)};
    computeNormals(m);
    ASSERT_EQ(m.normals.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m.normals[i], Vector3d(0, 0, 1)) << i;
    EXPECT_EQ(m.normals[4], Vector3d::Zero()); // used by no face
    // The box takes in the isolated vertex too: from 0 to 9 on each axis.
    EXPECT_EQ(m.bboxExtent, Vector3d(9, 9, 9));
}

TEST(MeshNormals, DroppedFacesLeaveEveryIndexArrayAlike)
{
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, -1, 0),
                  Vector3d(1, 1, 0)};
    m.faces = {Vector3i(0, 1, 2), Vector3i(0, 1, 3), Vector3i(2, 1, 4), Vector3i(4, 4, 2)};
    m.texCoords.assign(12, Vector3d::Zero());
    // Each face has its own triple, so the surviving triples tell which faces were kept.
    m.texCoordIndices = {Vector3i(0, 1, 2), Vector3i(3, 4, 5), Vector3i(6, 7, 8), Vector3i(9, 10, 11)};
    // Four colours serve five vertices. They are reached through their own indices, so they cannot
    // be matched to vertices by position.
    m.colors = {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1), Vector3d(1, 1, 0)};
    m.colorIndices = {Vector3i(0, 0, 0), Vector3i(1, 1, 1), Vector3i(2, 2, 2), Vector3i(3, 3, 3)};

    computeNormals(m);

    // Face 1 repeats the edge 0->1 and face 3 uses vertex 4 twice: both go, with their triples.
    EXPECT_EQ(m.faces, (std::vector<Vector3i>{Vector3i(0, 1, 2), Vector3i(2, 1, 4)}));
    EXPECT_EQ(m.normalIndices, m.faces);
    EXPECT_EQ(m.texCoordIndices, (std::vector<Vector3i>{Vector3i(0, 1, 2), Vector3i(6, 7, 8)}));
    EXPECT_EQ(m.colorIndices, (std::vector<Vector3i>{Vector3i(0, 0, 0), Vector3i(2, 2, 2)}));
    // Dropping faces shortens only the index arrays; values that no face refers to any longer
    // stay, so the remaining indices need no renumbering.
    EXPECT_EQ(m.texCoords.size(), 12u);
    EXPECT_EQ(m.colors.size(), 4u);
    // The tolerance of zero demands an exact zero vector, not a small one.
    EXPECT_NEAR(m.normals[3].norm(), 0.0, 0.0); // vertex 3 lost its only face
    EXPECT_TRUE(m.isValid());
}

TEST(MeshNormals, EmptyMeshStaysEmpty)
{
    Mesh m;
    computeNormals(m);
    EXPECT_TRUE(m.normals.empty());
    EXPECT_TRUE(m.normalIndices.empty());
}

namespace {

/// Connected components of faces that share an edge.
int countEdgeComponents(const Mesh& m)
{
    // A union-find over faces: each starts as its own root, and faces meeting at an edge are
    // merged.
    std::vector<int> parent(m.faces.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int f) {
        // Each step also hangs the face onto its grandparent, which keeps the chains short on a
        // scan of 250,000 faces.
        while (parent[f] != f)
            f = parent[f] = parent[parent[f]];
        return f;
    };
    std::map<std::pair<int, int>, int> firstFaceOfEdge;
    for (size_t f = 0; f < m.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            const int a = m.faces[f][k], b = m.faces[f][(k + 1) % 3];
            // The smaller vertex comes first in the key, so 2->1 and 1->2 are the same edge. A
            // third face on an edge is merged with the first one as well.
            auto [it, added] =
                firstFaceOfEdge.emplace(std::make_pair(std::min(a, b), std::max(a, b)), int(f));
            if (!added)
                parent[find(int(f))] = find(it->second);
        }
    }
    int count = 0;
    // One root is left per component, so counting roots counts components.
    for (size_t f = 0; f < parent.size(); ++f)
        count += find(int(f)) == int(f);
    return count;
}

/// Vertices whose faces form more than one fan (groups joined through edges at the vertex).
int countNonManifoldVertices(const Mesh& m)
{
    // Faces are listed per vertex first, because fans are judged around one vertex at a time.
    std::vector<std::vector<int>> facesOfVertex(m.vertices.size());
    for (size_t f = 0; f < m.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k)
            facesOfVertex[m.faces[f][k]].push_back(int(f));
    }
    int count = 0;
    for (size_t v = 0; v < facesOfVertex.size(); ++v) {
        const std::vector<int>& around = facesOfVertex[v];
        std::vector<int> group(around.size());
        std::iota(group.begin(), group.end(), 0);
        auto find = [&](int g) {
            while (group[g] != g)
                g = group[g];
            return g;
        };
        // Two faces around v that share another vertex w share the edge v-w and join one fan.
        // Faces (0, 1, 2) and (0, 3, 4) share nothing but vertex 0, so they form two fans there
        // and vertex 0 is counted.
        std::map<int, int> firstAtNeighbour;
        for (size_t i = 0; i < around.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                const int w = m.faces[around[i]][k];
                if (w == int(v))
                    continue;
                auto [it, added] = firstAtNeighbour.emplace(w, int(i));
                if (!added)
                    group[find(int(i))] = find(it->second);
            }
        }
        int fans = 0;
        for (size_t i = 0; i < around.size(); ++i)
            fans += find(int(i)) == int(i);
        // A vertex without faces has no fan and is not counted.
        count += fans > 1;
    }
    return count;
}

} // namespace

TEST(MeshNormals, RealScanWithNonManifoldVertices)
{
    QX_REQUIRE_SHARED_DATA("meshes/room-scan-1cm.ply");
    TriMesh file;
    // OpenMesh stores vertex colours only if they are requested, so this has to come before
    // reading.
    file.request_vertex_colors();
    OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexColor;
    ASSERT_TRUE(OpenMesh::IO::read_mesh(file, QxTest::sharedDataPath("meshes/room-scan-1cm.ply"), options));
    std::unique_ptr<Mesh> scan(Quendrix::triMeshToMesh(&file));
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(scan->isValid());
    ASSERT_EQ(scan->colors.size(), scan->vertices.size());
    EXPECT_EQ(scan->vertices.size(), 136791u);
    EXPECT_EQ(scan->faces.size(), 250982u);
    EXPECT_EQ(countEdgeComponents(*scan), 1029);
    EXPECT_EQ(countNonManifoldVertices(*scan), 57);

    std::vector<int> triangleOfFace;
    // The second result has one entry per face of the scan, negative where no triangle was made
    // from it.
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(scan.get(), &triangleOfFace));
    ASSERT_NE(tri, nullptr);
    const size_t kept =
        size_t(std::count_if(triangleOfFace.begin(), triangleOfFace.end(), [](int t) { return t >= 0; }));
    EXPECT_EQ(tri->n_faces(), kept);
    // Fewer than 1000 of the 250,982 faces may be dropped.
    EXPECT_GT(kept, scan->faces.size() - 1000);

    std::unique_ptr<Mesh> back(Quendrix::triMeshToMesh(tri.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isValid());
    EXPECT_EQ(back->vertices, scan->vertices); // already single precision
    EXPECT_EQ(back->colors, scan->colors);     // byte colours survive exactly
    EXPECT_EQ(back->faces.size(), kept);

    // Works on a copy, as the scan is still needed for comparison.
    Mesh withNormals(*scan);
    computeNormals(withNormals);
    EXPECT_TRUE(withNormals.isValid());
    // The computation must drop as many faces as the conversion did above.
    EXPECT_EQ(withNormals.faces.size(), kept);
    EXPECT_EQ(withNormals.normalIndices, withNormals.faces);
    EXPECT_EQ(withNormals.colorIndices, withNormals.faces);
    EXPECT_EQ(withNormals.vertices, scan->vertices);
    EXPECT_EQ(withNormals.colors, scan->colors);
    // Unit length everywhere also shows that each vertex kept at least one face; one without faces
    // would have a zero normal.
    for (const Vector3d& n : withNormals.normals)
        ASSERT_NEAR(n.norm(), 1.0, 1e-5);
}
