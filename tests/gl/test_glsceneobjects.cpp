// The small scene objects: the box edges, the ground grid under a mesh, the camera-path pyramids
// and the image object's set ownership.
#include "deletionwatcher.h"
#include "glscenetesting.h"

#include "gl/glboundingbox.h"
#include "gl/glimageobject.h"
#include "gl/glmesh.h"
#include "gl/glmeshgroundplane.h"
#include "gl/glposegraph.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"

#include "core/mesh.h"
#include "core/typedimage.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <memory>

using namespace Quendrix;
using QxTest::isColor;

namespace {

constexpr int kSize = 200;

class GlSceneObjectTest : public QxTest::GlTest
{
  protected:
    void SetUp() override
    {
        QxTest::GlTest::SetUp();
        target.reset(new QxTest::GlRenderTarget(kSize, kSize));
    }
    void TearDown() override
    {
        target.reset();
        QxTest::resetMatrices();
        QxTest::GlTest::TearDown();
    }

    /// Orthographic camera over -range .. range on every axis; returns its transform state.
    GlTransformState ortho(double range)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-range, range, -range, range, -range, range);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        return GlTransformState(true);
    }

    /// World positions of the line vertices draw() sends, through state.
    static std::vector<Eigen::Vector3d> worldLines(const GlTransformState& state,
                                                   const std::function<void()>& draw)
    {
        std::vector<Eigen::Vector3d> world;
        for (const Eigen::Vector3d& window : QxTest::feedbackLines(draw)) {
            Eigen::Vector3d p;
            EXPECT_TRUE(state.unproject(window, p));
            world.push_back(p);
        }
        return world;
    }

    std::unique_ptr<QxTest::GlRenderTarget> target;
};

class TestImageObject : public GlImageObject
{
  public:
    void draw() override {}
    std::string typeName() const override { return "TestImageObject"; }
};

SharedImage* image(int slices)
{
    return new SharedImage(new TypedImage<unsigned char>(TypeCode::UnsignedByte, 4, 4, slices, 1), true);
}

} // namespace

TEST_F(GlSceneObjectTest, BoxDrawsTwelveEdgesAfterTheObjectMatrix)
{
    GlBoundingBox box(Eigen::Vector3d(2.0, 4.0, 6.0), Eigen::Vector3d::Zero());
    EXPECT_EQ("GlBoundingBox", box.typeName());
    EXPECT_EQ(Eigen::Vector3d(2.0, 4.0, 6.0), box.getExtent());
    EXPECT_EQ(Eigen::Vector3d::Zero(), box.getCenter());
    EXPECT_EQ(Eigen::Vector3d(1.0, 1.0, 0.0), box.getColor());
    Eigen::Affine3d placement =
        Eigen::Translation3d(1.0, -2.0, 0.5) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ());
    box.setMatrix(placement.matrix());

    const GlTransformState state = ortho(10.0);
    const std::vector<Eigen::Vector3d> vertices = worldLines(state, [&] { box.draw(); });
    ASSERT_EQ(24u, vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const Eigen::Vector3d local = placement.inverse() * vertices[i];
        // Every end point is a corner (+-1, +-2, +-3).
        EXPECT_NEAR(1.0, std::abs(local.x()), 1e-3) << i;
        EXPECT_NEAR(2.0, std::abs(local.y()), 1e-3) << i;
        EXPECT_NEAR(3.0, std::abs(local.z()), 1e-3) << i;
        // The top face first (y = +2), then the bottom face, then the four joining edges.
        if (i < 8) {
            EXPECT_GT(local.y(), 0.0) << i;
        } else if (i < 16) {
            EXPECT_LT(local.y(), 0.0) << i;
        }
    }
    for (size_t i = 0; i < vertices.size(); i += 2) {
        const Eigen::Vector3d d =
            (placement.inverse() * vertices[i + 1] - placement.inverse() * vertices[i]).cwiseAbs();
        EXPECT_EQ(1, (d.array() > 1e-3).count()) << "edge " << i / 2;
        if (i >= 16) {
            EXPECT_NEAR(4.0, d.y(), 1e-3);
        }
    }

    box.setVisible(false);
    EXPECT_TRUE(worldLines(state, [&] { box.draw(); }).empty());
}

TEST_F(GlSceneObjectTest, GroundGridLiesUnderTheMesh)
{
    Mesh mesh;
    mesh.vertices = {{0.0, 10.0, 0.0}, {100.0, 60.0, 40.0}, {0.0, 60.0, 40.0}};
    mesh.faces = {{0, 1, 2}};
    mesh.updateBoundingBox();
    GlMesh meshObject;
    GlMeshGroundPlane plane;
    EXPECT_EQ("GlMeshGroundPlane", plane.typeName());
    const GlTransformState state = ortho(400.0);
    // Without a mesh object, or one without a mesh, nothing.
    EXPECT_TRUE(worldLines(state, [&] { plane.draw(); }).empty());
    plane.setMeshObject(&meshObject);
    EXPECT_TRUE(worldLines(state, [&] { plane.draw(); }).empty());

    meshObject.setMesh(&mesh);
    // Neither matrix moves the grid.
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(0, 3) = 77.0;
    meshObject.setMatrix(shift);
    plane.setMatrix(shift);
    const std::vector<Eigen::Vector3d> vertices = worldLines(state, [&] { plane.draw(); });
    ASSERT_EQ(84u, vertices.size());
    Eigen::Vector3d low = vertices.front(), high = vertices.front();
    for (const Eigen::Vector3d& v : vertices) {
        EXPECT_NEAR(60.0, v.y(), 1e-2);
        low = low.cwiseMin(v);
        high = high.cwiseMax(v);
    }
    // Centre (50, 20) in x and z, half width 2 * max(100, 40).
    EXPECT_NEAR(-150.0, low.x(), 1e-2);
    EXPECT_NEAR(250.0, high.x(), 1e-2);
    EXPECT_NEAR(-180.0, low.z(), 1e-2);
    EXPECT_NEAR(220.0, high.z(), 1e-2);
    // Lines 20 apart, the last one at +h within float steps.
    EXPECT_NEAR(-130.0, vertices[4].x(), 1e-2);
    EXPECT_NEAR(250.0, vertices[80].x(), 1e-2);
    // The attributes it changes come back.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
    // The creator may also name the mesh object at construction.
    GlMeshGroundPlane named(&meshObject);
    EXPECT_EQ(&meshObject, named.getMeshObject());
    EXPECT_EQ(84u, worldLines(state, [&] { named.draw(); }).size());
}

TEST_F(GlSceneObjectTest, PoseGraphDrawsPyramidsInTheAnnotationOrTheirOwnColours)
{
    GlPoseGraph graph;
    EXPECT_EQ("GlPoseGraph", graph.typeName());
    graph.setColor({0.0, 1.0, 0.0});
    graph.setLineWidth(3.0f);
    std::vector<Eigen::Matrix4d> poses;
    for (double x : {-30.0, 0.0, 30.0}) {
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose(0, 3) = x;
        poses.push_back(pose);
    }
    graph.setPoses(poses);
    ortho(50.0);
    const auto render = [&] {
        target->clear(Eigen::Vector3f::Zero());
        graph.draw();
        ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
        target->read();
    };
    // The right edge of each pyramid's base (x + 5) at 2 pixels per millimetre.
    const auto edgePixel = [&](double x) {
        return target->pixel(int(std::lround((x + 5.0 + 50.0) * 2.0)), 100);
    };

    // Two colours for three poses: all in the annotation colour at alpha 0.8.
    graph.setColors({{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}});
    render();
    const int marked =
        target->count([&](const QxTest::Rgba& p) { return p[0] > 0.0f || p[1] > 0.0f || p[2] > 0.0f; });
    EXPECT_GT(marked, 100);
    EXPECT_EQ(marked, target->count(
                          [](const QxTest::Rgba& p) { return p[1] > 0.0f && p[0] == 0.0f && p[2] == 0.0f; }));
    // Where one line alone passes: the colour at alpha 0.8 over black.
    for (double x : {-30.0, 0.0, 30.0})
        EXPECT_NEAR(0.8f, edgePixel(x)[1], 0.01f) << x;
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

    // One colour per pose: each marker in its own.
    graph.setColors({{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}});
    render();
    EXPECT_TRUE(isColor(edgePixel(-30.0), {1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(isColor(edgePixel(0.0), {0.0f, 1.0f, 0.0f}));
    EXPECT_TRUE(isColor(edgePixel(30.0), {0.0f, 0.0f, 1.0f}));

    // Hidden or without poses: nothing.
    graph.setVisible(false);
    render();
    EXPECT_EQ(0, target->count([](const QxTest::Rgba& p) { return p[1] > 0.0f; }));
    graph.setVisible(true);
    graph.setPoses({});
    render();
    EXPECT_EQ(0, target->count([](const QxTest::Rgba& p) { return p[1] > 0.0f; }));
}

TEST(GlImageObjectTest, SetImageSetKeepsOwnershipStraight)
{
    TestImageObject object;
    SharedImageSet* own = object.getImageSet();
    ASSERT_TRUE(own);
    EXPECT_TRUE(object.ownsImageSet());
    EXPECT_EQ(0, own->size());
    EXPECT_DOUBLE_EQ(1.0, object.getWindow());
    EXPECT_DOUBLE_EQ(0.5, object.getLevel());
    QxTest::DeletionWatcher listener;
    own->addListener(&listener);

    // Its own set, given again, stays.
    object.setImageSet(own);
    EXPECT_EQ(own, object.getImageSet());
    EXPECT_TRUE(object.ownsImageSet());
    EXPECT_TRUE(listener.deleted.empty());

    // Null on its own set: emptied and kept (the images stay with their owner).
    std::unique_ptr<SharedImage> first(image(1));
    own->add(first.get());
    object.setImageSet(nullptr);
    EXPECT_EQ(own, object.getImageSet());
    EXPECT_EQ(0, own->size());
    EXPECT_TRUE(object.ownsImageSet());

    // A foreign set replaces (and deletes) the own one and stays with the caller.
    SharedImageSet foreign(true);
    foreign.add(image(1));
    object.setImageSet(&foreign);
    EXPECT_EQ(&foreign, object.getImageSet());
    EXPECT_FALSE(object.ownsImageSet());
    ASSERT_EQ(1u, listener.deleted.size());
    object.setImageSet(&foreign);
    EXPECT_EQ(&foreign, object.getImageSet());

    // Null on a foreign set: a new empty own set; the foreign one keeps its image.
    object.setImageSet(nullptr);
    EXPECT_NE(&foreign, object.getImageSet());
    EXPECT_TRUE(object.ownsImageSet());
    EXPECT_EQ(0, object.getImageSet()->size());
    EXPECT_EQ(1, foreign.size());

    // One image shown through an own set.
    std::unique_ptr<SharedImage> shown(image(1));
    object.setImage(shown.get(), true);
    EXPECT_TRUE(object.ownsImageSet());
    EXPECT_EQ(shown.get(), object.getImageSet()->getImage(-1));
    object.setImageSet(nullptr);
}

TEST(GlImageObjectTest, ImageCentreOfVolumesWithAMatrix)
{
    TestImageObject object;
    EXPECT_EQ(Eigen::Vector3d::Zero(), object.getImageCenter());
    const Eigen::Matrix4d matrix =
        (Eigen::Translation3d(10.0, 20.0, 30.0) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY())).matrix();
    struct Case
    {
        int slices;
        bool withMatrix;
        Eigen::Vector3d expected;
    };
    const Case cases[] = {
        {1, true, Eigen::Vector3d::Zero()},
        {3, false, Eigen::Vector3d::Zero()},
        {3, true, matrix.inverse().block<3, 1>(0, 3)},
    };
    for (const Case& test : cases) {
        std::unique_ptr<SharedImage> shown(image(test.slices));
        if (test.withMatrix)
            shown->setMatrix(matrix);
        object.setImage(shown.get(), true);
        EXPECT_TRUE(object.getImageCenter().isApprox(test.expected) ||
                    (test.expected.isZero() && object.getImageCenter().isZero()))
            << test.slices << " slices";
        object.setImageSet(nullptr);
    }
}
