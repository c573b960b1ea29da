// The half-edge mesh object: what it uploads from a TriMesh, deleted faces, vertex attributes and
// the face-label pass, drawn by a mesh view into a framebuffer.
#include "glscenetesting.h"

#include "gl/glbuffer.h"
#include "gl/glmeshview.h"
#include "gl/gltrimesh.h"

#include "mesh/trimesh.h"

#include <memory>

using namespace Quendrix;
using QxTest::isColor;

namespace {

// Builds small meshes in memory, hands them to a GlTriMesh and checks the buffers and style it
// reports as well as the pixels a view draws from it. The fixture adds one object to the view; a
// drawing test calls setMesh, then render, and samples the target where a triangle centroid
// projects. Colour and matrix may be set around setMesh in either order. The last test needs no
// mesh and works on the stored settings alone.
constexpr double kDepth = 1000.0;
// Triangles are 100 wide and 120 apart, so a gap of 20 stays between neighbours (-70 to -50) and a
// centroid sample meets one triangle.
const double kCentres[3] = {-120.0, 0.0, 120.0};

/// Three separate triangles side by side at z = 1000, facing the camera.
std::unique_ptr<TriMesh> threeTriangles()
{
    std::unique_ptr<TriMesh> mesh(new TriMesh());
    for (double x : kCentres) {
        const auto a = mesh->add_vertex(TriMesh::Point(float(x - 50.0), -50.0f, float(kDepth)));
        const auto b = mesh->add_vertex(TriMesh::Point(float(x + 50.0), -50.0f, float(kDepth)));
        const auto c = mesh->add_vertex(TriMesh::Point(float(x), 50.0f, float(kDepth)));
        // Faces are added in the order of kCentres and share no vertices, so FaceHandle(k) is the
        // triangle at kCentres[k]; the tests rely on this.
        mesh->add_face(a, b, c);
    }
    return mesh;
}

class GlTriMeshTest : public QxTest::GlMeshViewTest
{
  protected:
    void SetUp() override
    {
        // The base set-up comes first because it provides the view that the object is added to.
        QxTest::GlMeshViewTest::SetUp();
        object.reset(new GlTriMesh());
        view->addObject(object.get());
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the object goes before the base class takes down what it was
        // built on.
        object.reset();
        QxTest::GlMeshViewTest::TearDown();
    }

    /// Colour at the centroid of triangle k (shifted by dx).
    QxTest::Rgba centroid(int k, double dx = 0.0) const
    {
        // The vertices have y = -50, -50 and 50, so the centroid lies at y = -50/3, and at the
        // centre's own x.
        const Eigen::Vector2i p =
            QxTest::pixelOf(view->getTransformState(), {kCentres[k] + dx, -50.0 / 3.0, kDepth});
        return target->pixel(p.x(), p.y());
    }

    // Owned here; the view is given the bare pointer.
    std::unique_ptr<GlTriMesh> object;
};

const Eigen::Vector3f kRed(1.0f, 0.0f, 0.0f);

} // namespace

TEST_F(GlTriMeshTest, DeletedFacesAreLeftOut)
{
    std::unique_ptr<TriMesh> mesh = threeTriangles();
    // Deleting marks the face and leaves it in the mesh until garbage collection, so the upload
    // has to skip it; false keeps its vertices.
    mesh->delete_face(TriMesh::FaceHandle(1), false);
    object->setMesh(mesh.get());
    object->setColor({1.0, 0.0, 0.0});
    // Two remaining faces of three indices each.
    EXPECT_EQ(6u, object->indexBuffer()->indexCount());
    EXPECT_FALSE(object->style().lightingEnabled);
    ASSERT_EQ(1u, object->vertexBuffer()->blocks().size());
    render();
    EXPECT_TRUE(isColor(centroid(0), kRed));
    EXPECT_FALSE(isColor(centroid(1), kRed));
    EXPECT_TRUE(isColor(centroid(2), kRed));
}

TEST_F(GlTriMeshTest, FaceLabelsAreColouredOverTheSurface)
{
    std::unique_ptr<TriMesh> mesh = threeTriangles();
    OpenMesh::FPropHandleT<int> labels;
    // The label pass needs this property on the mesh; the surface is drawn without it in the other
    // tests.
    mesh->add_property(labels, "label_property");
    struct Case
    {
        int labels[3];
        Eigen::Vector3f colors[3];
    };
    // A label's colour depends on the range present: 1 in 0..2 and 2 in 0..4 both give middle.
    // Equal labels give low.
    const Eigen::Vector3f low(0.0f, 0.0f, 0.5f), middle(0.5f, 1.0f, 0.5f), high(0.5f, 0.0f, 0.0f);
    const Case cases[] = {
        {{0, 1, 2}, {low, middle, high}}, {{0, 0, 0}, {low, low, low}}, {{4, 2, 0}, {high, middle, low}}};
    object->setColor({1.0, 1.0, 1.0});
    object->setMesh(mesh.get());
    for (const Case& test : cases) {
        for (int k = 0; k < 3; ++k)
            mesh->property(labels, TriMesh::FaceHandle(k)) = test.labels[k];
        // Labels are rewritten without another setMesh, so the pass must pick up the new values at
        // render time.
        render();
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(isColor(centroid(k), test.colors[k], 0.005f))
                << "labels " << test.labels[0] << test.labels[1] << test.labels[2] << ", face " << k;
    }
    // The labels follow the object matrix like the surface.
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    // The labels of the last case, 4 2 0, are still in place, hence middle for face 1 and high for
    // face 0.
    shift(0, 3) = 30.0;
    object->setMatrix(shift);
    render();
    EXPECT_TRUE(isColor(centroid(1, 30.0), middle, 0.005f));
    EXPECT_TRUE(isColor(centroid(0, 30.0), high, 0.005f));
}

TEST_F(GlTriMeshTest, VertexAttributesChooseLightingAndColours)
{
    std::unique_ptr<TriMesh> mesh = threeTriangles();
    mesh->request_vertex_normals();
    mesh->request_face_normals();
    // Both kinds of normals must be requested beforehand, since vertex normals are averaged from
    // face normals.
    mesh->update_normals();
    mesh->request_vertex_colors();
    for (auto v : mesh->vertices())
        mesh->set_color(v, TriMesh::Color(0, 255, 0));
    object->setMesh(mesh.get());
    EXPECT_TRUE(object->style().lightingEnabled);
    EXPECT_EQ(1, object->getMaterialModeFront());
    EXPECT_EQ(1, object->getMaterialModeBack());
    // Normals and colours each add a block to the single one of a bare mesh, with colours last.
    ASSERT_EQ(3u, object->vertexBuffer()->blocks().size());
    EXPECT_EQ(GlAttribute::Color, object->vertexBuffer()->blocks()[2].location);
    // Without lighting the vertex colour reaches the target unchanged.
    object->setLightingEnabled(false);
    render();
    EXPECT_TRUE(isColor(centroid(1), {0.0f, 1.0f, 0.0f}));
    // Lit from the eye: the face looks straight at it.
    object->setLightingEnabled(true);
    render();
    EXPECT_GT(centroid(1)[1], 0.75f);
    // Lighting may add some red to the green, but red must not overtake it.
    EXPECT_LT(centroid(1)[0], 0.01f + 0.0f + centroid(1)[1]);

    EXPECT_EQ("TriMesh", object->typeName());
    EXPECT_EQ(Eigen::Vector3d::Zero(), object->getCenter());
    // Centre and extent stay fixed whatever the mesh: this one spans x from -170 to 170.
    EXPECT_EQ(Eigen::Vector3d::Ones(), object->getExtent());
    object->setMesh(nullptr);
    EXPECT_EQ(Eigen::Vector3d::Ones(), object->getExtent());
}

TEST_F(GlTriMeshTest, EmptiedMeshDrawsNothing)
{
    std::unique_ptr<TriMesh> mesh = threeTriangles();
    object->setColor({1.0, 0.0, 0.0});
    object->setMesh(mesh.get());
    render();
    // Proves that red was on screen before, so the zero count below means something.
    EXPECT_TRUE(isColor(centroid(1), kRed));
    TriMesh empty;
    object->setMesh(&empty);
    EXPECT_EQ(0u, object->indexBuffer()->indexCount());
    render();
    EXPECT_EQ(0, target->count([](const QxTest::Rgba& p) { return isColor(p, kRed); }));
}

TEST_F(GlTriMeshTest, DefaultsDifferFromTheMeshOnlyInSpecular)
{
    Properties written;
    object->configuration(&written);
    written.resetToDefaults();
    // Overwrites the material with other values first, so that what is checked afterwards must
    // come from configure.
    object->setMaterial(Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), 1.0f);
    object->configure(&written);
    EXPECT_EQ(Eigen::Vector3f::Ones(), object->style().front.specular);
    EXPECT_EQ(Eigen::Vector3f::Ones(), object->style().back.specular);
    EXPECT_FLOAT_EQ(50.0f, object->style().front.shininess);
    // Front and back are separate: the back keeps 50.
    object->setShininessFront(20.0f);
    EXPECT_FLOAT_EQ(20.0f, object->style().front.shininess);
    EXPECT_FLOAT_EQ(50.0f, object->style().back.shininess);
    EXPECT_FLOAT_EQ(1.0f, object->style().alpha);
}
