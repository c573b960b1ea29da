/*
 * Checks how a triangle mesh is split into edge-connected pieces, how pieces are measured and
 * filtered by area, whether a surface is closed, and how a matrix moves positions and normals.
 * Small indexed meshes are built by hand or from a seed, and the labelling and closedness tests
 * first convert them to half-edge form, owned by a unique_ptr. Labels count from 1 with slot 0
 * reserved, and a parent table leads from each label to the one it was merged into. On irregular
 * grids the labelling is compared with a slow reference, elsewhere with values worked out by hand.
 * The transform tests change a mesh in place, so they compare it with a copy taken beforehand.
 */
#include "core/mesh.h"
#include "logcapture.h"
#include "mesh/components.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"
#include "mesh/rigidtransform.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TriMesh;

namespace {

// Appends three new vertices even where some already exist at the same position, so the triangle
// shares no index with earlier pieces and stays separate from them.
void addTriangle(Mesh& mesh, const Vector3d& a, const Vector3d& b, const Vector3d& c)
{
    // Must be read before the insert, while the size is still the index a will get.
    const int first = int(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
    mesh.faces.push_back(Vector3i(first, first + 1, first + 2));
}

/// A w x h rectangle of two triangles at offset.
void addRectangle(Mesh& mesh, const Vector3d& offset, double w, double h)
{
    const int first = int(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), {offset, offset + Vector3d(w, 0, 0), offset + Vector3d(w, h, 0),
                                               offset + Vector3d(0, h, 0)});
    // Both triangles use the diagonal from first to first + 2, which makes the rectangle one
    // connected piece. With first = 7 the faces are (7, 8, 9) and (7, 9, 10).
    mesh.faces.push_back(Vector3i(first, first + 1, first + 2));
    mesh.faces.push_back(Vector3i(first, first + 2, first + 3));
}

/// Pieces of 100 (square of 10), 5 (one triangle) and 20 (4 x 5 rectangle) mm².
Mesh threePieces()
{
    // The square takes vertices 0 to 3, the triangle 4 to 6 and the rectangle 7 to 10: 11 vertices
    // and 5 faces in all. Later tests rely on this order.
    Mesh mesh;
    addRectangle(mesh, Vector3d(0, 0, 0), 10, 10);
    addTriangle(mesh, Vector3d(20, 0, 0), Vector3d(22, 0, 0), Vector3d(20, 5, 0));
    addRectangle(mesh, Vector3d(30, 0, 0), 4, 5);
    return mesh;
}

/// Twelve triangles of a unit cube, wound outwards.
Mesh cube()
{
    Mesh mesh;
    // The bits of the index are the coordinates, x lowest: vertex 5 is binary 101, so (1, 0, 1).
    for (int i = 0; i < 8; ++i)
        mesh.vertices.push_back(Vector3d(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    // Neighbouring faces run along their shared edge in opposite directions, as a half-edge mesh
    // needs: the first face goes from 2 to 1, the second from 1 to 2.
    mesh.faces = {Vector3i(0, 2, 1), Vector3i(1, 2, 3), Vector3i(4, 5, 6), Vector3i(5, 7, 6),
                  Vector3i(0, 1, 4), Vector3i(1, 5, 4), Vector3i(2, 6, 3), Vector3i(3, 6, 7),
                  Vector3i(0, 4, 2), Vector3i(2, 4, 6), Vector3i(1, 3, 5), Vector3i(3, 7, 5)};
    return mesh;
}

/// The one-pass labelling with a flat table rewritten at every merge: the slow form whose
/// results the fast one must reproduce exactly.
void referenceLabels(const TriMesh& mesh, std::vector<int>& parent, std::vector<int>& counts,
                     std::vector<float>& areas, std::vector<int>& labels)
{
    // Slot 0 is reserved because label 0 means "not visited yet"; real labels start at 1.
    parent.assign(1, 0);
    counts.assign(1, 0);
    areas.assign(1, 0.0f);
    labels.assign(mesh.n_faces(), 0);
    for (size_t f = 0; f < mesh.n_faces(); ++f) {
        const TriMesh::FaceHandle fh{int(f)};
        int h = 0;
        TriMesh::HalfedgeHandle heh = mesh.halfedge_handle(fh);
        for (int e = 0; e < 3; ++e, heh = mesh.next_halfedge_handle(heh)) {
            const TriMesh::FaceHandle n = mesh.opposite_face_handle(heh);
            // Skips boundary edges and faces not reached yet. The later of two neighbours makes
            // the connection when its turn comes.
            if (!n.is_valid() || labels[size_t(n.idx())] == 0)
                continue;
            // A stored label may have been merged since, so it is looked up in the table. The
            // table is flat, so one step reaches the surviving label.
            const int t = parent[size_t(labels[size_t(n.idx())])];
            if (h == 0) {
                h = t;
            } else if (t != h) {
                // The smaller label survives, so an entry never points to a higher one.
                const int u = std::min(h, t);
                const int v = std::max(h, t);
                // Every entry naming v is redirected, not just v's own, or labels merged into v
                // earlier would need a second step. If 3 already points to 2 and 2 now joins 1,
                // both end up pointing to 1.
                for (size_t k = 1; k < parent.size(); ++k)
                    if (parent[k] == v)
                        parent[k] = u;
                h = u;
            }
        }
        // No labelled neighbour: open a new label whose value is its own position in the table.
        if (h == 0) {
            h = int(parent.size());
            parent.push_back(h);
            counts.push_back(0);
            areas.push_back(0.0f);
        }
        heh = mesh.halfedge_handle(fh);
        const OpenMesh::Vec3f p0 = mesh.point(mesh.to_vertex_handle(heh));
        heh = mesh.next_halfedge_handle(heh);
        const OpenMesh::Vec3f p1 = mesh.point(mesh.to_vertex_handle(heh));
        heh = mesh.next_halfedge_handle(heh);
        const OpenMesh::Vec3f p2 = mesh.point(mesh.to_vertex_handle(heh));
        counts[size_t(h)] += 1;
        // The area is half the length of the cross product of two edges. It goes to the label
        // current at this moment; shares held by merged labels are gathered at the end.
        areas[size_t(h)] += 0.5f * OpenMesh::cross(p1 - p0, p2 - p0).norm();
        // Not rewritten by later merges, so a face may keep a label that no longer survives;
        // parent gives the current one.
        labels[f] = h;
    }
    // Moves the totals of merged labels to their survivors. One pass is enough because the table
    // is flat. Going downwards also fixes the order of the float additions: with 2 and 3 both
    // merged into 1, the area of 3 is added before that of 2. Slot 0 is its own parent and stays
    // untouched.
    for (size_t k = parent.size(); k-- > 0;) {
        const size_t r = size_t(parent[k]);
        if (r != k) {
            counts[r] += counts[k];
            areas[r] += areas[k];
            counts[k] = 0;
            areas[k] = 0.0f;
        }
    }
}

/// A grid of quads with random holes, its faces in shuffled order so labels meet out of order.
Mesh shuffledGrid(unsigned seed)
{
    std::mt19937 random(seed);
    const int n = 24;
    Mesh mesh;
    // Vertices are stored row by row, 25 to a row, and the uneven heights give the triangles
    // differing areas.
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            mesh.vertices.push_back(Vector3d(x * 1.1, y * 0.9, 0.05 * ((x * y) % 7)));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The quad's corner with the smallest x and y. For x = 2 and y = 1 it is 27, and the
            // two triangles are (27, 28, 53) and (27, 53, 52).
            const int a = y * (n + 1) + x;
            // Each of the 1152 possible triangles is left out with a chance of about one in five,
            // independently of its partner in the quad.
            if (random() % 5 != 0)
                mesh.faces.push_back(Vector3i(a, a + 1, a + n + 2));
            if (random() % 5 != 0)
                mesh.faces.push_back(Vector3i(a, a + n + 2, a + n + 1));
        }
    }
    // Neighbours now come up far apart, so many labels are opened before the faces joining them
    // arrive. The order depends on the standard library, which is why results are compared with
    // the reference and not with fixed numbers.
    std::shuffle(mesh.faces.begin(), mesh.faces.end(), random);
    return mesh;
}

} // namespace

TEST(Components, LabellingMatchesTheOnePassFlatTableExactly)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const Mesh mesh = shuffledGrid(seed);
        std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
        std::vector<int> parent, counts, refParent, refCounts, refLabels;
        std::vector<float> areas, refAreas;
        OpenMesh::FPropHandleT<int> labels = Quendrix::labelComponents(tri.get(), parent, counts, areas);
        referenceLabels(*tri, refParent, refCounts, refAreas, refLabels);
        EXPECT_EQ(refParent, parent) << seed;
        EXPECT_EQ(refCounts, counts) << seed;
        EXPECT_EQ(refAreas, areas) << seed; // the same float sums in the same order
        // Compares the label stored on each face, not the one it leads to, so stale labels must
        // match as well.
        for (size_t f = 0; f < tri->n_faces(); ++f)
            ASSERT_EQ(refLabels[f], tri->property(labels, TriMesh::FaceHandle(int(f)))) << seed;
        // The table includes slot 0, so this asks for at least two opened labels.
        EXPECT_GT(parent.size(), 2u) << "the fixture should make labels meet";
    }
}

TEST(Components, BridgingFaceMergesIntoTheSmallerLabel)
{
    // Faces 0 and 1 start pieces 1 and 2; face 2 joins both.
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(2, 0, 0), Vector3d(1, 1, 0), Vector3d(3, 1, 0),
                     Vector3d(0, 3, 0)};
    mesh.faces = {Vector3i(0, 1, 4), Vector3i(1, 3, 2), Vector3i(1, 2, 4)};
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    // A face dropped in the conversion would shift the face numbers used below.
    ASSERT_EQ(3u, tri->n_faces());
    std::vector<int> parent, counts;
    std::vector<float> areas;
    OpenMesh::FPropHandleT<int> labels = Quendrix::labelComponents(tri.get(), parent, counts, areas);
    // Face 2 shares edge 1-4 with face 0 and edge 1-2 with face 1. It meets labels 1 and 2, keeps
    // 1 and redirects 2, whose count and area then move over and leave zeros behind.
    EXPECT_EQ(std::vector<int>({0, 1, 1}), parent);
    EXPECT_EQ(std::vector<int>({0, 3, 0}), counts);
    EXPECT_FLOAT_EQ(3.0f + 1.0f + 0.5f, areas[1]);
    EXPECT_EQ(0.0f, areas[2]);
    EXPECT_EQ(1, tri->property(labels, TriMesh::FaceHandle(2)));
}

// Pieces are connected across edges only. Both faces use vertex 0 but have no edge in common, so
// each opens its own label.
TEST(Components, TrianglesSharingOnlyAVertexAreSeparatePieces)
{
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(-1, 0, 0),
                     Vector3d(0, -1, 0)};
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(0, 3, 4)};
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    std::vector<int> parent, counts;
    std::vector<float> areas;
    Quendrix::labelComponents(tri.get(), parent, counts, areas);
    EXPECT_EQ(std::vector<int>({0, 1, 2}), parent);
    EXPECT_EQ(std::vector<int>({0, 1, 1}), counts);
}

TEST(Components, SizesAndPreviewValuesOfThreePieces)
{
    const Mesh mesh = threePieces();
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    std::vector<float> sizes;
    // Returns the mesh it was given, so the unique_ptr remains the only owner.
    ASSERT_EQ(tri.get(), Quendrix::computeComponentSizes(tri.get(), sizes));
    // Sizes come sorted by area, not in order of creation, with the reserved zero in front.
    EXPECT_EQ(std::vector<float>({0.0f, 5.0f, 20.0f, 100.0f}), sizes);
    ASSERT_TRUE(tri->has_vertex_texcoords2D());
    // The first and last vertex of each piece. The value is the piece's area divided by the
    // largest one: 100 / 100 = 1, 5 / 100 = 0.05 and 20 / 100 = 0.2.
    const std::vector<std::pair<int, float>> expected = {{0, 1.0f},  {3, 1.0f}, {4, 0.05f},
                                                         {6, 0.05f}, {7, 0.2f}, {10, 0.2f}};
    for (const auto& e : expected) {
        const TriMesh::TexCoord2D t = tri->texcoord2D(TriMesh::VertexHandle(e.first));
        EXPECT_FLOAT_EQ(e.second, t[0]) << e.first;
        EXPECT_FLOAT_EQ(e.second, t[1]) << e.first;
    }
}

TEST(Components, CleaningKeepsPiecesAboveTheLowerAndUpToTheUpperBound)
{
    const Mesh mesh = threePieces();
    struct Case
    {
        float minArea;
        float maxArea;
        size_t faces;
        size_t vertices;
    };
    // The lower bound is exclusive and the upper inclusive: 5 to 100 drops the piece of exactly 5
    // and keeps that of exactly 100. With 20 to 99 nothing qualifies, and the result is an empty
    // mesh, not null.
    const std::vector<Case> cases = {{5, 100, 4, 8},   // 20 and 100
                                     {0, 100, 5, 11},  // everything
                                     {0, 20, 3, 7},    // 5 and 20
                                     {20, 99, 0, 0},   // nothing
                                     {4.9f, 5, 1, 3}}; // only the triangle
    for (const Case& c : cases) {
        std::unique_ptr<Mesh> cleaned(Quendrix::cleanMeshTask(&mesh, c.minArea, c.maxArea));
        ASSERT_TRUE(cleaned);
        EXPECT_EQ(c.faces, cleaned->faces.size()) << c.minArea << " " << c.maxArea;
        EXPECT_EQ(c.vertices, cleaned->vertices.size()) << c.minArea << " " << c.maxArea;
    }
    EXPECT_EQ(5u, mesh.faces.size());
    EXPECT_EQ(nullptr, Quendrix::cleanMeshTask(nullptr, 0, 1));
    EXPECT_EQ(nullptr, Quendrix::cleanTriMesh(nullptr, 0, 1));
}

TEST(Components, CubeIsClosedUntilAFaceIsMissing)
{
    Mesh mesh = cube();
    {
        std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
        QxTest::LogCapture log;
        EXPECT_TRUE(Quendrix::isClosedMesh(tri.get()));
        EXPECT_TRUE(log.empty());
    }
    // Leaves the three edges of the removed face with a face on one side only. The half-edge mesh
    // is then built anew from the changed faces.
    mesh.faces.pop_back();
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    QxTest::LogCapture log;
    EXPECT_FALSE(Quendrix::isClosedMesh(tri.get()));
    EXPECT_TRUE(log.contains("Boundary edge"));
}

TEST(Components, VertexJoiningTwoFansIsNotManifold)
{
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(-1, 0, 0),
                     Vector3d(0, -1, 0)};
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(0, 3, 4)};
    std::unique_ptr<TriMesh> tri(Quendrix::meshToTriMesh(&mesh));
    QxTest::LogCapture log;
    EXPECT_FALSE(Quendrix::isClosedMesh(tri.get()));
    // All edges here are boundary edges too, yet only one message is expected, so the check must
    // end at the shared vertex without reporting them.
    EXPECT_EQ(std::vector<std::string>({"Non-manifold"}), log.messages());
}

TEST(RigidTransform, PositionsMoveAndNormalsStayUnitLength)
{
    const Eigen::Matrix3d rotation =
        Eigen::AngleAxisd(0.7, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    struct Case
    {
        const char* name;
        Eigen::Matrix3d linear;
    };
    // The stretch tells the right normal rule from the wrong one: its inverse transpose is diag(1,
    // 1/3, 2), which turns slanted normals differently from the matrix itself. For a rotation the
    // two are equal, and for a uniform scale they differ only in length.
    const std::vector<Case> cases = {{"rotation", rotation},
                                     {"scale 2", 2.0 * Eigen::Matrix3d::Identity()},
                                     {"stretch", Vector3d(1, 3, 0.5).asDiagonal()}};
    for (const Case& c : cases) {
        Mesh mesh = cube();
        computeNormals(mesh);
        const Mesh before = mesh;
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m.topLeftCorner<3, 3>() = c.linear;
        m.block<3, 1>(0, 3) = Vector3d(10, -5, 2);
        ASSERT_EQ(&mesh, Quendrix::transformMesh(&mesh, m));
        for (size_t i = 0; i < mesh.vertices.size(); ++i) {
            EXPECT_TRUE(mesh.vertices[i].isApprox(c.linear * before.vertices[i] + Vector3d(10, -5, 2)))
                << c.name;
            EXPECT_NEAR(1.0, mesh.normals[i].norm(), 1e-12) << c.name;
            const Vector3d expected = (c.linear.inverse().transpose() * before.normals[i]).normalized();
            EXPECT_TRUE(mesh.normals[i].isApprox(expected)) << c.name;
        }
        // The lower corner is found afresh from the moved vertices, because after a rotation the
        // old corner's image is in general no longer the minimum.
        Vector3d low = mesh.vertices[0];
        for (const Vector3d& v : mesh.vertices)
            low = low.cwiseMin(v);
        EXPECT_TRUE(mesh.bboxMin.isApprox(low)) << c.name;
    }
}

TEST(RigidTransform, MissingNormalsAreComputedAndASingularMatrixGivesFiniteNormals)
{
    Mesh mesh = cube();
    Eigen::Matrix4d flatten = Eigen::Matrix4d::Identity();
    // Flattening z makes the determinant zero, so the matrix has no inverse to derive normals
    // from.
    flatten(2, 2) = 0.0;
    Quendrix::transformMesh(&mesh, flatten);
    // cube() sets no normals, so these must have been created by the transform, one for each
    // vertex.
    ASSERT_EQ(mesh.vertices.size(), mesh.normals.size());
    for (const Vector3d& n : mesh.normals) {
        EXPECT_TRUE(n.allFinite());
        EXPECT_EQ(0.0, mesh.vertices[0].z());
    }
    EXPECT_EQ(nullptr, Quendrix::transformMesh(nullptr, flatten));
}
