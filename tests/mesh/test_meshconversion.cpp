/*
 * Checks the conversion between the indexed Mesh and the half-edge TriMesh in both directions:
 * what survives a round trip, what is rounded or dropped, and what becomes of input the half-edge
 * form cannot take. A hand-built Mesh goes through meshToTriMesh and, where the way back matters,
 * on to triMeshToMesh; the last two tests start from a TriMesh instead, to reach half-edge texture
 * coordinates. Both functions hand out raw pointers, which the tests own through unique_ptr.
 */
#include "core/mesh.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TriMesh;

namespace {

/// Vertices that float cannot hold exactly, two triangles sharing the edge 1-2.
Mesh quadWithVertexAttributes()
{
    Mesh m;
    m.vertices = {Vector3d(0.1, 0.2, 0.3), Vector3d(10.1, 0.2, 0.3), Vector3d(0.1, 10.2, 0.3),
                  Vector3d(10.1, 10.2, 0.7)};
    m.faces = {Vector3i(0, 1, 2), Vector3i(2, 1, 3)};
    m.normals = {Vector3d(0, 0, 1), Vector3d(0, 0.6, 0.8), Vector3d(0.6, 0, 0.8), Vector3d(0, 0, -1)};
    // Sharing the face indices ties attribute i to vertex i, which is what lets the round trip
    // test compare the arrays entry by entry.
    m.normalIndices = m.faces;
    // The third component is non-zero on purpose: the 2D coordinates of TriMesh have no room for
    // it, so it has to come back as 0.
    m.texCoords = {Vector3d(0, 0, 0.5), Vector3d(1, 0, 0.5), Vector3d(0, 1, 0.5), Vector3d(0.25, 0.75, 0.5)};
    m.texCoordIndices = m.faces;
    m.colors = {Vector3d(1, 0, 0.5), Vector3d(0, 1, 0), Vector3d(0.2, 0.4, 0.6), Vector3d(-1, -1, -1)};
    m.colorIndices = m.faces;
    // A matrix other than identity shows that the conversion neither carries it over nor applies
    // it to the vertices.
    m.matrix(0, 3) = 42.0;
    return m;
}

/// True when b holds the same corners as a in the same cyclic order.
bool sameCyclicFace(const Vector3i& a, const Vector3i& b)
{
    // Tries the three rotations of b. With a = (0, 1, 2) and b = (2, 0, 1), shift 1 matches; the
    // reversed (0, 2, 1) matches at no shift, so a flipped winding counts as a different face.
    for (int shift = 0; shift < 3; ++shift) {
        if (a[0] == b[shift] && a[1] == b[(shift + 1) % 3] && a[2] == b[(shift + 2) % 3])
            return true;
    }
    return false;
}

} // namespace

TEST(MeshConversion, NullInGivesNullOut)
{
    EXPECT_EQ(Quendrix::meshToTriMesh(nullptr), nullptr);
    EXPECT_EQ(Quendrix::triMeshToMesh(nullptr), nullptr);
}

TEST(MeshConversion, RoundTripKeepsPositionsFacesAndVertexAttributes)
{
    const Mesh source = quadWithVertexAttributes();
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&source));
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->n_vertices(), 4u);
    EXPECT_EQ(tri->n_faces(), 2u);
    EXPECT_TRUE(tri->has_vertex_normals());
    EXPECT_TRUE(tri->has_vertex_texcoords2D());
    EXPECT_TRUE(tri->has_vertex_colors());
    EXPECT_FALSE(tri->has_face_normals());
    // OpenMesh marks elements as deleted through their status, so editing code that deletes faces
    // or vertices depends on all three being present.
    EXPECT_TRUE(tri->has_vertex_status() && tri->has_edge_status() && tri->has_face_status());
    // -1 * 255 = -255, which wraps in a byte to 256 - 255 = 1. Clamping the channel to 0 would
    // fail here.
    EXPECT_EQ(tri->color(TriMesh::VertexHandle(3)), TriMesh::Color(1, 1, 1)); // the unset colour -1

    std::unique_ptr<Mesh> back(Quendrix::triMeshToMesh(tri.get()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->vertices.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) {
            // The expected value takes the same double to float to double path, so exact equality
            // is right although 0.1 itself is not preserved.
            EXPECT_EQ(back->vertices[i][k], double(float(source.vertices[i][k])));
            EXPECT_EQ(back->normals[i][k], double(float(source.normals[i][k])));
        }
        EXPECT_EQ(back->texCoords[i],
                  Vector3d(float(source.texCoords[i].x()), float(source.texCoords[i].y()), 0));
    }
    ASSERT_EQ(back->faces.size(), 2u);
    // The half-edge form may start a face at another corner, so only the cyclic order is compared,
    // while the order of the faces must hold.
    for (size_t f = 0; f < 2; ++f)
        EXPECT_TRUE(sameCyclicFace(source.faces[f], back->faces[f])) << f;
    // After the way back there is one attribute per vertex, so the index arrays must equal the new
    // faces, including any rotation of their corners.
    EXPECT_EQ(back->normalIndices, back->faces);
    EXPECT_EQ(back->texCoordIndices, back->faces);
    EXPECT_EQ(back->colorIndices, back->faces);
    // Channels are cut, not rounded: 0.5 * 255 = 127.5 becomes 127, and the byte is then divided
    // by 255 again.
    EXPECT_EQ(back->colors[0], Vector3d(1, 0, 127 / 255.0));
    EXPECT_EQ(back->colors[2], Vector3d(51 / 255.0, 102 / 255.0, 153 / 255.0));
    EXPECT_EQ(back->colors[3], Vector3d(1 / 255.0, 1 / 255.0, 1 / 255.0));

    // No texture, identity matrix, zero offset, a fresh box.
    EXPECT_EQ(back->texture, nullptr);
    EXPECT_TRUE(back->matrix.isIdentity());
    EXPECT_EQ(back->centerOffset, Vector3d::Zero());
    EXPECT_EQ(back->bboxMin, Vector3d(float(0.1), float(0.2), float(0.3)));
    // Each bound is rounded to float before the subtraction in double; float(10.1 - 0.1) would be
    // a different number.
    EXPECT_EQ(back->bboxExtent.x(), double(float(10.1)) - double(float(0.1)));
    EXPECT_TRUE(back->isValid());
}

TEST(MeshConversion, ColourBytes)
{
    struct Case
    {
        double channel;
        int byte;
    };
    // Expected bytes are channel * 255 cut to an integer, keeping the low eight bits: 0.999 gives
    // 254.745 and so 254, 2.0 gives 510 - 256 = 254, and -1.0 gives 1. NaN and 1e300 fit no
    // integer type and must give 0.
    const Case cases[] = {{1.0, 255},
                          {0.5, 127},
                          {0.999, 254},
                          {0.0, 0},
                          {-1.0, 1},
                          {2.0, 254},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {1e300, 0}};
    for (const Case& c : cases) {
        Mesh m;
        m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
        m.faces = {Vector3i(0, 1, 2)};
        // All three vertices get the same colour, so reading vertex 0 is enough.
        m.colors.assign(3, Vector3d(c.channel, 0, 0));
        m.colorIndices = m.faces;
        std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&m));
        EXPECT_EQ(int(tri->color(TriMesh::VertexHandle(0))[0]), c.byte) << c.channel;
    }

    // Every byte survives the way back and forth.
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    m.faces = {Vector3i(0, 1, 2)};
    m.colorIndices = m.faces;
    for (int b = 0; b < 256; ++b) {
        m.colors.assign(3, Vector3d(b / 255.0, b / 255.0, b / 255.0));
        std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&m));
        std::unique_ptr<Mesh> back(Quendrix::triMeshToMesh(tri.get()));
        // Because channels are cut, a product b / 255.0 * 255 landing just below b would come back
        // as b - 1. Trying all 256 values with exact equality rules that out.
        ASSERT_EQ(back->colors[1], m.colors[1]) << b;
    }
}

TEST(MeshConversion, MissingAttributesStayMissing)
{
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    m.faces = {Vector3i(0, 1, 2)};
    // Attribute arrays without index arrays are not taken.
    m.colors.assign(3, Vector3d(1, 1, 1));
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&m));
    EXPECT_FALSE(tri->has_vertex_colors());
    EXPECT_FALSE(tri->has_vertex_normals());
    EXPECT_FALSE(tri->has_vertex_texcoords2D());
    std::unique_ptr<Mesh> back(Quendrix::triMeshToMesh(tri.get()));
    // An attribute that was absent must leave both its value array and its index array empty on
    // the way back.
    EXPECT_TRUE(back->colors.empty() && back->colorIndices.empty());
    EXPECT_TRUE(back->normals.empty() && back->normalIndices.empty());
    EXPECT_TRUE(back->texCoords.empty() && back->texCoordIndices.empty());
}

TEST(MeshConversion, FacesTheHalfEdgeFormRejectsAreDropped)
{
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, -1, 0),
                  Vector3d(0, 0, 1), Vector3d(1, 1, 1), Vector3d(5, 5, 5)};
    m.faces = {
        Vector3i(0, 1, 2),  // kept
        Vector3i(0, 1, 3),  // shares the edge 0->1 in the same direction: rejected
        Vector3i(1, 0, 4),  // the proper neighbour across 0-1: kept
        Vector3i(0, 1, 5),  // a third face on the edge 0-1: rejected
        Vector3i(2, 2, 5),  // uses a vertex twice
        Vector3i(2, 5, 7),  // names a vertex that does not exist
        Vector3i(-1, 2, 5), // likewise
        Vector3i(1, 5, 2),  // kept
    };
    // Receives one entry per source face: the index of the triangle made from it, or -1 if the
    // face was dropped.
    std::vector<int> triangleOfFace;
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&m, &triangleOfFace));
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->n_vertices(), 7u); // vertex 6 stays isolated
    EXPECT_EQ(tri->n_faces(), 3u);
    // Kept faces are numbered without gaps in source order, so source faces 0, 2 and 7 become
    // triangles 0, 1 and 2. Face 7 fits because its edge 2->1 runs opposite to the 1->2 of face 0.
    EXPECT_EQ(triangleOfFace, (std::vector<int>{0, -1, 1, -1, -1, -1, -1, 2}));

    std::unique_ptr<Mesh> back(Quendrix::triMeshToMesh(tri.get()));
    ASSERT_EQ(back->faces.size(), 3u);
    EXPECT_TRUE(sameCyclicFace(m.faces[0], back->faces[0]));
    EXPECT_TRUE(sameCyclicFace(m.faces[2], back->faces[1]));
    EXPECT_TRUE(sameCyclicFace(m.faces[7], back->faces[2]));
    EXPECT_EQ(back->vertices.size(), 7u);
}

TEST(MeshConversion, AttributeIndicesBeyondTheVerticesAreSkipped)
{
    // A textured mesh: one texture coordinate per face corner, more than there are vertices.
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(1, 1, 0)};
    m.faces = {Vector3i(0, 1, 2), Vector3i(2, 1, 3)};
    // Coordinate i is (i / 10, 1 - i / 10), so the value found on a vertex tells which entry was
    // copied there.
    for (int i = 0; i < 6; ++i)
        m.texCoords.push_back(Vector3d(i / 10.0, 1 - i / 10.0, 0));
    m.texCoordIndices = {Vector3i(0, 1, 2), Vector3i(3, 4, 5)};
    // Normal and colour indices pointing past their own (short) arrays or below zero.
    m.normals = {Vector3d(0, 0, 1)};
    m.normalIndices = {Vector3i(0, 1, 2), Vector3i(-3, 0, 0)};
    m.colors = {Vector3d(1, 1, 1)};
    m.colorIndices = {Vector3i(0, 0, 0), Vector3i(0, 9, 0)};

    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&m));
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->n_faces(), 2u);
    // The attribute index also names the vertex that receives the value: index 3 puts texCoords[3]
    // = (0.3, 0.7) on vertex 3, although that vertex is the corner using coordinate 5 in the
    // second face. Indices 4 and 5 name no vertex and are skipped.
    EXPECT_EQ(tri->texcoord2D(TriMesh::VertexHandle(3)), TriMesh::TexCoord2D(0.3f, 0.7f));
    // Index 0 is the one normal and colour index that lies inside its array, so vertex 0 is the
    // one to look at.
    EXPECT_EQ(tri->normal(TriMesh::VertexHandle(0)), TriMesh::Normal(0, 0, 1));
    EXPECT_EQ(tri->color(TriMesh::VertexHandle(0)), TriMesh::Color(255, 255, 255));
}

TEST(MeshConversion, HalfedgeTextureCoordinatesBecomeOnePerCorner)
{
    TriMesh tri;
    // OpenMesh properties have to be requested before a value can be set on them.
    tri.request_halfedge_texcoords2D();
    TriMesh::VertexHandle v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = tri.add_vertex(TriMesh::Point(float(i % 2), float(i / 2), 0.f));
    tri.add_face(v[0], v[1], v[2]);
    tri.add_face(v[2], v[1], v[3]);
    // Numbers the six face corners 0 to 5 in face order, walking each face from its own first
    // halfedge. The expected indices below depend on triMeshToMesh walking the same way.
    int counter = 0;
    for (TriMesh::FaceHandle f : tri.faces()) {
        TriMesh::HalfedgeHandle h = tri.halfedge_handle(f);
        for (int k = 0; k < 3; ++k, h = tri.next_halfedge_handle(h))
            tri.set_texcoord2D(h, TriMesh::TexCoord2D(float(counter++), 0.5f));
    }

    std::unique_ptr<Mesh> m(Quendrix::triMeshToMesh(&tri));
    // Six coordinates for four vertices: the corners on the shared edge 1-2 keep separate values
    // for each face.
    ASSERT_EQ(m->texCoords.size(), 6u);
    EXPECT_EQ(m->texCoordIndices, (std::vector<Vector3i>{Vector3i(0, 1, 2), Vector3i(3, 4, 5)}));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m->texCoords[i], Vector3d(i, 0.5, 0)) << i;
    // Corner k of face f lies on the to-vertex of its k-th halfedge.
    for (int f = 0; f < 2; ++f) {
        // OpenMesh stores a halfedge coordinate for the vertex the halfedge points to. Taking the
        // from-vertex would shift the texture by one corner in each face.
        TriMesh::HalfedgeHandle h = tri.halfedge_handle(TriMesh::FaceHandle(f));
        for (int k = 0; k < 3; ++k, h = tri.next_halfedge_handle(h))
            EXPECT_EQ(m->faces[f][k], tri.to_vertex_handle(h).idx());
    }
    EXPECT_TRUE(m->isValid());
}

TEST(MeshConversion, VertexTextureCoordinatesWinOverHalfedgeOnes)
{
    TriMesh tri;
    tri.request_vertex_texcoords2D();
    tri.request_halfedge_texcoords2D();
    TriMesh::VertexHandle a = tri.add_vertex(TriMesh::Point(0, 0, 0));
    TriMesh::VertexHandle b = tri.add_vertex(TriMesh::Point(1, 0, 0));
    TriMesh::VertexHandle c = tri.add_vertex(TriMesh::Point(0, 1, 0));
    tri.add_face(a, b, c);
    tri.set_texcoord2D(b, TriMesh::TexCoord2D(0.25f, 0.5f));
    std::unique_ptr<Mesh> m(Quendrix::triMeshToMesh(&tri));
    // One triangle has three corners and three vertices, so the count cannot tell the two sources
    // apart; the value set on b, expected at its vertex index 1, does.
    ASSERT_EQ(m->texCoords.size(), 3u);
    EXPECT_EQ(m->texCoords[1], Vector3d(0.25, 0.5, 0));
    EXPECT_EQ(m->texCoordIndices, m->faces);
}
