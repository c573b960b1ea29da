/*
 * Checks the mesh record and the cylinder builder against small hand-made inputs whose results can
 * be worked out on paper. The record tests cover index validation, face removal, the stored box,
 * centring, height lookup and matrix layout. The texture tests hang a DeletionWatcher on an image
 * before the step that should delete it and keep the raw pointer, because the mesh gives it up in
 * that step. The cylinder tests rely on a fixed vertex layout: the two rings first, then the two
 * cap centres. Meshes from createCylinderMesh() belong to the caller and go straight into a
 * unique_ptr.
 */
#include "core/mesh.h"
#include "core/typedimage.h"
#include "deletionwatcher.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <memory>
#include <string>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using QxTest::DeletionWatcher;

namespace {

// The image is handed over to the mesh by setTexture(), which is why it is a raw pointer that no
// test deletes. The fill value tells images apart later through pixels()[0].
Quendrix::TypedImage<unsigned char>* makeTexture(unsigned char value)
{
    auto* image = new Quendrix::TypedImage<unsigned char>(Quendrix::TypeCode::UnsignedByte, 4, 2, 1, 3);
    image->fill(int(value));
    return image;
}

/// One triangle with a colour per vertex.
Mesh coloredTriangle()
{
    Mesh m;
    m.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    m.faces = {Vector3i(0, 1, 2)};
    m.colors = {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)};
    // Sharing the face indices gives corner k the colour of vertex k. A non-empty colour array
    // needs one index triple per face to be valid.
    m.colorIndices = m.faces;
    return m;
}

} // namespace

TEST(MeshRecord, IsValidTable)
{
    struct Case
    {
        std::string name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(Mesh&);
        bool valid;
    };
    // Each edit is applied to a fresh coloredTriangle(), which is valid by itself. It has three
    // vertices and three colours, so indices 0 to 2 are allowed, and -1 and 3 probe just outside
    // both ends.
    const Case cases[] = {
        {"consistent", [](Mesh&) {}, true},
        {"no vertices", [](Mesh& m) { m.vertices.clear(); }, false},
        {"no faces",
         [](Mesh& m) {
             m.faces.clear();
             // The colours go too, so that the empty face list is the only thing left to reject,
             // not a colour index count that differs from the face count.
             m.colorIndices.clear();
             m.colors.clear();
         },
         false},
        {"face index -1", [](Mesh& m) { m.faces[0][1] = -1; }, false},
        {"face index = vertex count", [](Mesh& m) { m.faces[0][2] = 3; }, false},
        {"colours without index array", [](Mesh& m) { m.colorIndices.clear(); }, false},
        {"colour indices one triple short", [](Mesh& m) { m.faces.push_back(Vector3i(2, 1, 0)); }, false},
        {"colour index = colour count", [](Mesh& m) { m.colorIndices[0][0] = 3; }, false},
        {"colour index -1", [](Mesh& m) { m.colorIndices[0][2] = -1; }, false},
        {"index array of an empty attribute is not examined",
         [](Mesh& m) {
             // There are no normals or texture coordinates, so neither the wild values nor the two
             // triples for a single face matter.
             m.normalIndices = {Vector3i(7, 8, 9)};
             m.texCoordIndices = {Vector3i(-1, 5, 5), Vector3i(0, 0, 0)};
         },
         true},
        {"per-corner texture coordinates",
         [](Mesh& m) {
             // Four coordinates serve three vertices. Index 3 is valid because the limit is the
             // size of the attribute array, not the vertex count.
             m.texCoords = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(1, 1, 0)};
             m.texCoordIndices = {Vector3i(3, 2, 1)};
         },
         true},
        {"normal index out of range",
         [](Mesh& m) {
             m.normals = {Vector3d(0, 0, 1)};
             // With a single normal only index 0 exists, so the 1 in the last corner is out of
             // range.
             m.normalIndices = {Vector3i(0, 0, 1)};
         },
         false},
    };
    for (const Case& c : cases) {
        Mesh m = coloredTriangle();
        c.edit(m);
        EXPECT_EQ(m.isValid(), c.valid) << c.name;
    }
}

TEST(MeshRecord, RemoveDegenerateFacesKeepsTriplesAndReversesOrder)
{
    Mesh m;
    m.vertices.assign(8, Vector3d::Zero());
    // Face 1 repeats vertex 3 and must go. The survivors come out last first, and the triple at
    // the same position in each kept index array has to move along, or corners would get the
    // attributes of another face.
    m.faces = {Vector3i(0, 1, 2), Vector3i(3, 3, 4), Vector3i(5, 6, 7)};
    m.normals.assign(8, Vector3d::UnitZ());
    // These values exceed the eight normals on purpose of telling triples apart; removal moves
    // them without checking their range.
    m.normalIndices = {Vector3i(10, 11, 12), Vector3i(13, 14, 15), Vector3i(16, 17, 18)};
    m.colors.assign(3, Vector3d::Ones());
    m.colorIndices = {Vector3i(0, 0, 0), Vector3i(1, 1, 1), Vector3i(2, 2, 2)};
    // An index array without its attribute array is dropped.
    m.texCoordIndices = {Vector3i(0, 1, 2), Vector3i(3, 4, 5), Vector3i(6, 7, 8)};

    m.removeDegenerateFaces();

    EXPECT_EQ(m.faces, (std::vector<Vector3i>{Vector3i(5, 6, 7), Vector3i(0, 1, 2)}));
    EXPECT_EQ(m.normalIndices, (std::vector<Vector3i>{Vector3i(16, 17, 18), Vector3i(10, 11, 12)}));
    EXPECT_EQ(m.colorIndices, (std::vector<Vector3i>{Vector3i(2, 2, 2), Vector3i(0, 0, 0)}));
    EXPECT_TRUE(m.texCoordIndices.empty());
    // Vertices 3 and 4 are no longer used by a face but stay, so the remaining indices keep their
    // meaning.
    EXPECT_EQ(m.vertices.size(), 8u);
    EXPECT_EQ(m.normals.size(), 8u);
}

TEST(MeshRecord, RemoveDegenerateFacesCatchesEveryRepeatedPair)
{
    Mesh m;
    // All vertices coincide, so every face has zero area. That (2, 0, 1) survives shows that
    // degenerate means a repeated index, not a repeated position.
    m.vertices.assign(3, Vector3d::Zero());
    // The first three faces repeat an index at corners 0 and 1, 1 and 2, and 0 and 2; the fourth
    // repeats it at all three.
    m.faces = {Vector3i(0, 0, 1), Vector3i(0, 1, 1), Vector3i(1, 0, 1), Vector3i(2, 2, 2), Vector3i(2, 0, 1)};
    m.removeDegenerateFaces();
    EXPECT_EQ(m.faces, (std::vector<Vector3i>{Vector3i(2, 0, 1)}));
}

TEST(MeshRecord, BoundingBox)
{
    Mesh m;
    // Arbitrary values that do not fit an empty mesh, so a reset by updateBoundingBox() would
    // show.
    m.bboxMin = Vector3d(1, 2, 3);
    m.bboxExtent = Vector3d(4, 5, 6);
    m.updateBoundingBox(); // no vertices: unchanged
    EXPECT_EQ(m.bboxMin, Vector3d(1, 2, 3));
    EXPECT_EQ(m.bboxExtent, Vector3d(4, 5, 6));

    // The smallest coordinates are -3, -1, 2 and the largest 5, 4, 7, so the extent is 8, 5, 5.
    // The centre is the minimum plus half the extent, 1, 1.5, 4.5.
    m.vertices = {Vector3d(5, -1, 2), Vector3d(-3, 4, 2), Vector3d(0, 0, 7)};
    m.updateBoundingBox();
    EXPECT_EQ(m.bboxMin, Vector3d(-3, -1, 2));
    EXPECT_EQ(m.bboxExtent, Vector3d(8, 5, 5));
    EXPECT_EQ(m.center(), Vector3d(1, 1.5, 4.5));

    // center() reads the stored box.
    m.vertices.push_back(Vector3d(100, 100, 100));
    EXPECT_EQ(m.center(), Vector3d(1, 1.5, 4.5));
}

TEST(MeshRecord, CenterAtOriginStoresOffsetOnce)
{
    Mesh m;
    // x runs from 10 to 20, so the box centre is 15, while the mean of the vertices would be 14.
    // The expected -5, 5, -3 show that the box decides.
    m.vertices = {Vector3d(10, 0, 0), Vector3d(20, 0, 0), Vector3d(12, 0, 0)};
    m.normals = {Vector3d(1, 0, 0)};
    m.matrix(0, 3) = 7.0;

    // No box was computed before, so the call has to work it out from the vertices, and it leaves
    // the box matching the moved ones. Normals are directions and stay, as does the matrix.
    m.centerAtOrigin(true);
    EXPECT_EQ(m.vertices, (std::vector<Vector3d>{Vector3d(-5, 0, 0), Vector3d(5, 0, 0), Vector3d(-3, 0, 0)}));
    EXPECT_EQ(m.centerOffset, Vector3d(15, 0, 0));
    EXPECT_EQ(m.bboxMin, Vector3d(-5, 0, 0));
    EXPECT_EQ(m.normals[0], Vector3d(1, 0, 0));
    EXPECT_EQ(m.matrix(0, 3), 7.0);

    // The centre is now zero. Storing that would wipe out the 15 needed to get back to the first
    // position, so the offset must survive a repeated call.
    m.centerAtOrigin(true); // already centred
    EXPECT_EQ(m.vertices[0], Vector3d(-5, 0, 0));
    EXPECT_EQ(m.centerOffset, Vector3d(15, 0, 0));

    // A new offset replaces the old one; without storeOffset it is left alone.
    for (Vector3d& v : m.vertices)
        v.y() += 4.0;
    // The new offset is 0, 4, 0 and not the sum 15, 4, 0.
    m.centerAtOrigin(true);
    EXPECT_EQ(m.centerOffset, Vector3d(0, 4, 0));
    for (Vector3d& v : m.vertices)
        v.z() -= 2.0;
    // The vertices are still moved back by 2 along z; just the record of the move is skipped.
    m.centerAtOrigin(false);
    EXPECT_EQ(m.centerOffset, Vector3d(0, 4, 0));
    EXPECT_EQ(m.center(), Vector3d::Zero());
}

TEST(MeshRecord, FaceHeightAt)
{
    Mesh m;
    // Face 0 lies in the plane z = 1 + x + 2y and face 1 is the same triangle wound the other way;
    // face 2 (z = 0) has an edge parallel to y at x = 0; face 3 is vertical, without projected area.
    m.vertices = {Vector3d(0, 0, 1), Vector3d(4, 0, 5), Vector3d(0, 4, 9), Vector3d(0, 0, 0),
                  Vector3d(0, 0, 5), Vector3d(4, 0, 0), Vector3d(0, 4, 0)};
    // At (1, 1) the plane of face 0 gives 1 + 1 + 2 = 4, and at (0.5, 0.25) it gives 1 + 0.5 + 0.5
    // = 2. Face 1 must give the same height, so the winding does not matter.
    m.faces = {Vector3i(0, 1, 2), Vector3i(0, 2, 1), Vector3i(3, 6, 5), Vector3i(3, 4, 5)};

    struct Case
    {
        int face;
        double x, y;
        bool inside;
        double z;
    };
    // Points on an edge or corner count as outside. The pair at x = -0.001 and 0.001 brackets the
    // edge at x = 0, and the point tried on face 3 lies on the line to which that face projects.
    const Case cases[] = {
        {0, 1, 1, true, 4.0},     {1, 1, 1, true, 4.0},     {0, 0.5, 0.25, true, 2.0},
        {0, 2, 2, false, 0},                                                     // on the hypotenuse
        {0, 2, 0, false, 0},                                                     // on the edge along x
        {0, 0, 0, false, 0},                                                     // a corner
        {0, 3, 3, false, 0},      {0, -1, 1, false, 0},     {2, 0, 1, false, 0}, // on the edge parallel to y
        {2, -0.001, 1, false, 0}, {2, 0.001, 1, true, 0.0}, {3, 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        // A marker value: when the point is outside, z must be left as it was.
        double z = -123.0;
        EXPECT_EQ(m.faceHeightAt(c.face, c.x, c.y, z), c.inside) << c.face << " " << c.x << " " << c.y;
        if (c.inside)
            EXPECT_NEAR(z, c.z, 1e-12) << c.face << " " << c.x << " " << c.y;
        else
            EXPECT_EQ(z, -123.0);
    }
}

TEST(MeshRecord, SetMatrixIsColumnMajor)
{
    Mesh m;
    EXPECT_TRUE(m.matrix.isIdentity());
    double values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = i;
    // Entry (row, column) comes from values[row + 4 * column], so (0, 1) is 4 and (2, 3) is 2 + 12
    // = 14. Row-major reading would give 1 for (0, 1).
    m.setMatrix(values);
    EXPECT_EQ(m.matrix(1, 0), 1.0);
    EXPECT_EQ(m.matrix(0, 1), 4.0);
    EXPECT_EQ(m.matrix(2, 3), 14.0);
}

TEST(MeshTexture, CopiesOwnIndependentImages)
{
    // Declared before the meshes and so destroyed after them. A failing ASSERT can leave the test
    // while a watched texture is alive, and the watcher must still be there when that texture
    // goes.
    DeletionWatcher watcher;
    auto original = std::make_unique<Mesh>(coloredTriangle());
    original->setTexture(makeTexture(10));
    original->texture->addListener(&watcher);
    original->matrix(0, 3) = 3.0;
    original->centerOffset = Vector3d(1, 2, 3);
    original->updateBoundingBox();

    // The copy must get an image of its own with the same pixels. Sharing the pointer would leave
    // it dangling once the original is destroyed below.
    auto copy = std::make_unique<Mesh>(*original);
    ASSERT_NE(copy->texture, nullptr);
    EXPECT_NE(copy->texture, original->texture);
    EXPECT_EQ(copy->texture->pixels()[0], 10);
    EXPECT_EQ(copy->texture->width(), 4);
    EXPECT_EQ(copy->vertices, original->vertices);
    EXPECT_EQ(copy->colorIndices, original->colorIndices);
    EXPECT_EQ(copy->matrix, original->matrix);
    EXPECT_EQ(copy->centerOffset, original->centerOffset);
    EXPECT_EQ(copy->bboxExtent, original->bboxExtent);

    // Kept because the mesh holding it is about to go; afterwards the pointer serves for
    // comparison and is not dereferenced.
    Quendrix::Data* originalTexture = original->texture;
    original.reset();
    EXPECT_TRUE(watcher.saw(originalTexture));
    EXPECT_EQ(copy->texture->pixels()[0], 10); // still intact
}

TEST(MeshTexture, AssignmentReleasesTheTextureHeldBefore)
{
    DeletionWatcher watcher;
    Mesh source = coloredTriangle();
    source.setTexture(makeTexture(20));
    Mesh target;
    target.setTexture(makeTexture(30));
    Quendrix::Data* old = target.texture;
    old->addListener(&watcher);

    // The target holds image 30 and has to delete it, then take a copy of image 20 and not the
    // source's pointer.
    target = source;
    EXPECT_TRUE(watcher.saw(old));
    ASSERT_NE(target.texture, nullptr);
    EXPECT_NE(target.texture, source.texture);
    EXPECT_EQ(target.texture->pixels()[0], 20);

    // Self-assignment keeps the texture alive.
    target.texture->addListener(&watcher);
    Mesh& alias = target;
    // The count stays at 1, from image 30. Releasing the old texture before copying would destroy
    // the very image to be copied.
    target = alias;
    EXPECT_EQ(watcher.deleted.size(), 1u);

    // Assigning a mesh without texture drops it.
    target = Mesh();
    // The watcher was attached to this texture before the self-assignment, so its deletion is the
    // second one recorded.
    EXPECT_EQ(target.texture, nullptr);
    EXPECT_EQ(watcher.deleted.size(), 2u);
}

TEST(MeshTexture, ClearAndSetTextureDeleteTheOldImage)
{
    DeletionWatcher watcher;
    Mesh m = coloredTriangle();
    m.setTexture(makeTexture(1));
    Quendrix::Data* first = m.texture;
    first->addListener(&watcher);

    // Deleting the old image without comparing pointers first would leave the mesh holding a
    // deleted one.
    m.setTexture(m.texture); // the same image stays
    EXPECT_TRUE(watcher.deleted.empty());

    m.setTexture(makeTexture(2));
    EXPECT_TRUE(watcher.saw(first));
    Quendrix::Data* second = m.texture;
    second->addListener(&watcher);

    m.matrix(1, 3) = 5.0;
    m.centerOffset = Vector3d(1, 1, 1);
    // Resets the arrays, texture, offset and box, but keeps the matrix.
    m.clear();
    EXPECT_TRUE(watcher.saw(second));
    EXPECT_EQ(m.texture, nullptr);
    EXPECT_TRUE(m.vertices.empty() && m.faces.empty() && m.colors.empty() && m.colorIndices.empty());
    EXPECT_EQ(m.centerOffset, Vector3d::Zero());
    EXPECT_EQ(m.bboxExtent, Vector3d::Zero());
    EXPECT_EQ(m.matrix(1, 3), 5.0);
}

namespace {

/// Every face is wound counter-clockwise seen from outside the convex cylinder around center.
void expectOutwardFaces(const Mesh& m, const Vector3d& center)
{
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const Vector3d a = m.vertices[m.faces[f][0]], b = m.vertices[m.faces[f][1]],
                       c = m.vertices[m.faces[f][2]];
        // This cross product points to the side from which a, b, c run counter-clockwise. In a
        // convex body the vector from the centre to a face's centroid has a positive product with
        // the outward normal.
        const Vector3d n = (b - a).cross(c - a);
        const Vector3d centroid = (a + b + c) / 3.0;
        // A failing ASSERT leaves just this helper, not the calling test. The check on the stored
        // normals lets a perpendicular one pass, with a small allowance for rounding.
        ASSERT_GT(n.dot(centroid - center), 0.0) << "face " << f;
        // The stored normals point the same way.
        for (int k = 0; k < 3; ++k)
            ASSERT_GE(m.normals[m.normalIndices[f][k]].dot(n), -1e-12) << "face " << f;
    }
}

} // namespace

TEST(Cylinder, CountsAndValidity)
{
    const Vector3d color(0.25, 0.5, 1.0);
    std::unique_ptr<Mesh> m(
        Quendrix::createCylinderMesh(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 10, 20, 80, &color));
    // Two rings of 80 vertices and two cap centres make 162. Each segment has two triangles on the
    // side and one on each cap, so 80 segments give 320 faces.
    EXPECT_EQ(m->vertices.size(), 162u);
    EXPECT_EQ(m->normals.size(), 162u);
    EXPECT_EQ(m->faces.size(), 320u);
    EXPECT_EQ(m->normalIndices.size(), 320u);
    EXPECT_EQ(m->colors, std::vector<Vector3d>(162, color));
    EXPECT_EQ(m->colorIndices, m->faces);
    EXPECT_TRUE(m->texCoords.empty());
    EXPECT_EQ(m->texture, nullptr);
    EXPECT_TRUE(m->matrix.isIdentity());
    EXPECT_TRUE(m->isValid());

    // Without a colour argument both colour arrays stay empty. Six segments give 4 * 6 = 24 faces.
    std::unique_ptr<Mesh> plain(Quendrix::createCylinderMesh(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 1, 1, 6));
    EXPECT_TRUE(plain->colors.empty());
    EXPECT_TRUE(plain->colorIndices.empty());
    EXPECT_EQ(plain->faces.size(), 24u);
}

TEST(Cylinder, PlacementAndOrientation)
{
    struct Case
    {
        Vector3d axis;
        Vector3d center;
    };
    // The axes need not have unit length. For (1e-6, 0, 1) the normalized z is about 1 - 5e-13,
    // above the limit used below, so the cylinder is expected exactly upright. Following the tilt
    // would shift the cap centres by about 4e-6, far beyond the tolerance of 1e-9.
    const Case cases[] = {
        {Vector3d(0, 0, 1), Vector3d(1, 2, 3)},   {Vector3d(0, 0, -2), Vector3d(0, 0, 0)},
        {Vector3d(0, 1, 0), Vector3d(5, -7, 1)},  {Vector3d(1, 0, 0), Vector3d(0, 0, 0)},
        {Vector3d(1, 2, -3), Vector3d(-4, 0, 9)}, {Vector3d(1e-6, 0, 1), Vector3d(0, 0, 0)},
    };
    const double r = 3.0, h = 8.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis.transpose());
        std::unique_ptr<Mesh> m(Quendrix::createCylinderMesh(c.center, c.axis, r, h, 16));
        const int n = 16;
        // An axis along -z is not turned: the top cap stays on the +z side.
        const Vector3d a = std::abs(c.axis.normalized().z()) >= 0.9999999999 ? Vector3d::UnitZ()
                                                                             : Vector3d(c.axis.normalized());
        // Indices 2n and 2n + 1, here 32 and 33, are the bottom and top cap centres, half the
        // height from the centre along the axis.
        EXPECT_NEAR((m->vertices[2 * n] - (c.center - h / 2 * a)).norm(), 0.0, 1e-9);
        EXPECT_NEAR((m->vertices[2 * n + 1] - (c.center + h / 2 * a)).norm(), 0.0, 1e-9);
        EXPECT_NEAR((m->normals[2 * n + 1] - a).norm(), 0.0, 1e-9);
        // Splits each ring vertex into a part along the axis, which must be 4 either way, and a
        // remainder, which must have the radius 3 as its length. Ring normals are unit vectors at
        // right angles to the axis.
        for (int i = 0; i < 2 * n; ++i) {
            const Vector3d d = m->vertices[i] - c.center;
            const double along = d.dot(a);
            EXPECT_NEAR(std::abs(along), h / 2, 1e-9);
            EXPECT_NEAR((d - along * a).norm(), r, 1e-9);
            EXPECT_NEAR(m->normals[i].norm(), 1.0, 1e-12);
            EXPECT_NEAR(m->normals[i].dot(a), 0.0, 1e-12);
        }
        expectOutwardFaces(*m, c.center);
        // center() reads the stored box, so the builder must have updated it. With an even number
        // of segments each ring vertex has an opposite one, which puts the box centre on the
        // cylinder's centre.
        EXPECT_NEAR((m->center() - c.center).norm(), 0.0, 1e-9);
    }
}

TEST(Cylinder, AxisYCapsLieAtCenterPlusMinusHalfHeight)
{
    std::unique_ptr<Mesh> m(Quendrix::createCylinderMesh(Vector3d(1, 2, 3), Vector3d(0, 1, 0), 5, 10, 80));
    // The first 80 vertices are the bottom ring at y = 2 - 5 = -3, the next 80 the top ring at y =
    // 7.
    for (int i = 0; i < 80; ++i) {
        EXPECT_NEAR(m->vertices[i].y(), 2 - 5, 1e-9);
        EXPECT_NEAR(m->vertices[80 + i].y(), 2 + 5, 1e-9);
    }
    EXPECT_NEAR(m->bboxMin.y(), -3, 1e-9);
    EXPECT_NEAR(m->bboxExtent.y(), 10, 1e-9);
    // Twice the radius, which the box reaches because ring vertices lie at both extremes along x.
    EXPECT_NEAR(m->bboxExtent.x(), 10, 1e-9);
}

TEST(Cylinder, DegenerateArgumentsGiveAUsableMesh)
{
    // Too few segments for a closed cylinder, and an axis without direction.
    for (int segments : {0, 1, 2, -5}) {
        std::unique_ptr<Mesh> m(
            Quendrix::createCylinderMesh(Vector3d::Zero(), Vector3d::UnitZ(), 1, 1, segments));
        EXPECT_TRUE(m->isValid()) << segments;
        // Twelve faces are four for each of three segments, so smaller and negative counts are
        // raised to three.
        EXPECT_EQ(m->faces.size(), 12u) << segments;
    }
    std::unique_ptr<Mesh> m(Quendrix::createCylinderMesh(Vector3d(0, 0, 1), Vector3d::Zero(), 1, 2, 8));
    EXPECT_TRUE(m->isValid());
    // With 8 segments vertex 17 is the top cap centre. Its z is 1 plus half the height of 2, so a
    // zero axis is treated as +z.
    EXPECT_NEAR(m->vertices[17].z(), 2.0, 1e-12);
}
