// The mesh view and the mesh render object: background, camera, surfaces, lighting, render
// modes, transparency, external programs, re-uploads and plane cuts, drawn into a framebuffer and
// checked at the pixels the view's own transform state gives.
#include "glscenetesting.h"

#include "gl/glbuffer.h"
#include "gl/glmesh.h"
#include "gl/glmeshview.h"
#include "gl/glprogram.h"
#include "gl/glvertexarray.h"
#include "gl/sliceplane.h"

#include "core/mesh.h"

#include <memory>

using namespace Quendrix;
using QxTest::isColor;

namespace {

const Eigen::Vector3f kRed(1.0f, 0.0f, 0.0f);

/// A quad in the plane z = depth facing a camera at the origin (counter-clockwise on screen),
/// half size h, optionally with one normal per vertex.
Mesh quad(double depth, double h, const Eigen::Vector3d* normal = nullptr)
{
    Mesh mesh;
    mesh.vertices = {{-h, -h, depth}, {h, -h, depth}, {h, h, depth}, {-h, h, depth}};
    mesh.faces = {{0, 2, 1}, {0, 3, 2}};
    if (normal) {
        mesh.normals.assign(4, *normal);
        mesh.normalIndices = mesh.faces;
    }
    mesh.updateBoundingBox();
    return mesh;
}

/// A cube of half size h around centre, one colour per face (24 vertices, no normals). The face
/// towards the camera (-z) is red.
Mesh colouredCube(const Eigen::Vector3d& centre, double h)
{
    const Eigen::Vector3d colours[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    // Each face: its normal axis and sign.
    const int axes[6] = {2, 2, 0, 0, 1, 1};
    const double signs[6] = {-1, 1, -1, 1, -1, 1};
    Mesh mesh;
    for (int f = 0; f < 6; ++f) {
        const int a = axes[f], u = (a + 1) % 3, v = (a + 2) % 3;
        const int base = int(mesh.vertices.size());
        for (int k = 0; k < 4; ++k) {
            Eigen::Vector3d p = centre;
            p[a] += signs[f] * h;
            p[u] += (k == 1 || k == 2 ? h : -h);
            p[v] += (k >= 2 ? h : -h);
            mesh.vertices.push_back(p);
            mesh.colors.push_back(colours[f]);
        }
        mesh.faces.push_back({base, base + 1, base + 2});
        mesh.faces.push_back({base, base + 2, base + 3});
    }
    mesh.colorIndices = mesh.faces;
    mesh.updateBoundingBox();
    return mesh;
}

class GlMeshTest : public QxTest::GlMeshViewTest
{
  protected:
    void SetUp() override
    {
        QxTest::GlMeshViewTest::SetUp();
        object.reset(new GlMesh());
        view->addObject(object.get());
    }
    void TearDown() override
    {
        object.reset();
        QxTest::GlMeshViewTest::TearDown();
    }

    /// The background colour at the row of a world point.
    Eigen::Vector3f background(const Eigen::Vector3d& world) const
    {
        const Eigen::Vector2i p = QxTest::pixelOf(view->getTransformState(), world);
        const float grey = (95.0f - 40.0f * (float(p.y()) + 0.5f) / float(kHeight)) / 255.0f;
        return Eigen::Vector3f::Constant(grey);
    }

    std::unique_ptr<GlMesh> object;
};

} // namespace

TEST_F(GlMeshTest, ViewDrawsItsGradientAndLooksAlongZWithYDown)
{
    view->removeObject(object.get());
    render();
    EXPECT_TRUE(
        isColor(target->pixel(kWidth / 2, 0), Eigen::Vector3f::Constant(95.0f / 255.0f), 0.5f / 255.0f));
    EXPECT_TRUE(isColor(target->pixel(kWidth / 2, kHeight - 1), Eigen::Vector3f::Constant(55.0f / 255.0f),
                        0.5f / 255.0f));
    EXPECT_EQ(2, view->getViewType());
    EXPECT_EQ("GlMeshView", view->typeName());

    const GlTransformState& state = view->getTransformState();
    Eigen::Vector3d centre, rightDown;
    ASSERT_TRUE(state.project({0.0, 0.0, 1000.0}, centre));
    // The matrices come back from GL in single precision.
    EXPECT_NEAR(kWidth / 2.0, centre.x(), 1e-3);
    EXPECT_NEAR(kHeight / 2.0, centre.y(), 1e-3);
    EXPECT_GT(centre.z(), 0.0);
    EXPECT_LT(centre.z(), 1.0);
    // World x to the right, world y down the window.
    ASSERT_TRUE(state.project({100.0, 100.0, 1000.0}, rightDown));
    EXPECT_GT(rightDown.x(), centre.x());
    EXPECT_LT(rightDown.y(), centre.y());
    // 60 degrees vertical field of view: a point at 30 degrees sits on the top edge.
    Eigen::Vector3d top;
    ASSERT_TRUE(state.project({0.0, -1000.0 * std::tan(M_PI / 6.0), 1000.0}, top));
    EXPECT_NEAR(double(kHeight), top.y(), 1e-3);
}

TEST_F(GlMeshTest, ViewportSizeSetsTheAspectOnlyWhenBothAreGiven)
{
    GlMeshView fresh;
    EXPECT_DOUBLE_EQ(1.0, fresh.aspectRatio());
    fresh.setViewportSize(0, 480);
    EXPECT_DOUBLE_EQ(1.0, fresh.aspectRatio());
    EXPECT_EQ(0, fresh.viewportWidth());
    fresh.setViewportSize(640, 480);
    EXPECT_NEAR(1.3333, fresh.aspectRatio(), 1e-4);
    EXPECT_EQ(480, fresh.viewportHeight());
}

TEST_F(GlMeshTest, CubeShowsItsFrontColourWhereItProjects)
{
    Mesh cube = colouredCube({0.0, 0.0, 1000.0}, 100.0);
    object->setMesh(&cube);
    EXPECT_EQ(1, object->getMaterialModeFront());
    EXPECT_EQ(1, object->getMaterialModeBack());
    EXPECT_FALSE(object->style().lightingEnabled);
    render();
    EXPECT_TRUE(isColor(at({0.0, 0.0, 1000.0}), kRed));
    EXPECT_TRUE(isColor(at({90.0, 90.0, 900.0}), kRed));
    EXPECT_TRUE(isColor(at({-90.0, 90.0, 900.0}), kRed));
    const Eigen::Vector3d outside(115.0, 0.0, 900.0);
    EXPECT_TRUE(isColor(at(outside), background(outside), 0.01f));

    // The object matrix moves it.
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(0, 3) = 200.0;
    object->setMatrix(shift);
    render();
    EXPECT_TRUE(isColor(at({200.0, 0.0, 900.0}), kRed));
    EXPECT_TRUE(isColor(at({-50.0, 0.0, 900.0}), background({-50.0, 0.0, 900.0}), 0.01f));
    EXPECT_EQ(Eigen::Vector3d(0.0, 0.0, 1000.0), object->getCenter());
    EXPECT_EQ(Eigen::Vector3d(200.0, 200.0, 200.0), object->getExtent());
}

TEST_F(GlMeshTest, ColoursThatAreNotOnePerVertexLeaveTheMaterialColour)
{
    // One colour per face, indexed per face: not one per vertex, so no colour is uploaded and the
    // mesh is drawn as one without colours, whatever the material modes say.
    Mesh cube = colouredCube({0.0, 0.0, 1000.0}, 100.0);
    cube.colors.resize(6);
    for (size_t f = 0; f < cube.faces.size(); ++f)
        cube.colorIndices[f] = Eigen::Vector3i::Constant(int(f / 2));
    ASSERT_TRUE(cube.isValid());
    const Eigen::Vector3f blue(0.0f, 0.0f, 1.0f);
    for (int mode : {1, 2, 0, 3}) {
        SCOPED_TRACE(testing::Message() << "material mode " << mode);
        object->setMesh(&cube);
        object->setMaterialMode(mode);
        object->setColor({0.0, 0.0, 1.0});
        render();
        EXPECT_TRUE(isColor(at({0.0, 0.0, 1000.0}), blue));
        EXPECT_TRUE(isColor(at({-90.0, 90.0, 900.0}), blue));
    }

    // A mesh with its colours per vertex shows them again.
    Mesh coloured = colouredCube({0.0, 0.0, 1000.0}, 100.0);
    object->setMesh(&coloured);
    render();
    EXPECT_TRUE(isColor(at({0.0, 0.0, 1000.0}), kRed));
}

TEST_F(GlMeshTest, LightingFollowsTheNormals)
{
    // A light at the eye: ambient 0.1 plus 0.7 times the cosine between normal and light.
    struct Case
    {
        Eigen::Vector3d normal;
        float expected;
    };
    const double c = std::cos(M_PI / 3.0), s = std::sin(M_PI / 3.0);
    const Case cases[] = {
        {{0.0, 0.0, -1.0}, 0.8f}, // towards the camera
        {{s, 0.0, -c}, 0.45f},    // turned 60 degrees
        {{0.0, 0.0, 1.0}, 0.1f},  // away from it
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "normal " << test.normal.transpose());
        Mesh mesh = quad(1000.0, 50.0, &test.normal);
        object->setMesh(&mesh);
        EXPECT_TRUE(object->style().lightingEnabled);
        object->setMaterial(Eigen::Vector3f::Ones(), Eigen::Vector3f::Ones(), Eigen::Vector3f::Zero(), 50.0f);
        render();
        EXPECT_TRUE(isColor(at({10.0, -10.0, 1000.0}), Eigen::Vector3f::Constant(test.expected), 0.01f));
    }
}

TEST_F(GlMeshTest, RenderModesDrawSurfaceAndWireframe)
{
    Mesh mesh = quad(1000.0, 100.0);
    object->setMesh(&mesh);
    object->setColor({1.0, 0.0, 0.0});
    const Eigen::Vector3f wire(0.0f, 1.0f, 0.0f);
    object->setWireframeColor(Eigen::Vector4f(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_EQ(Eigen::Vector4f(0.0f, 1.0f, 0.0f, 1.0f), object->getWireframeColor());
    struct Case
    {
        int mode;
        bool surface;
        bool wireframe;
    };
    const Case cases[] = {{0, true, false}, {1, true, true}, {2, false, true}, {3, false, false}};
    const Eigen::Vector3d interior(50.0, -30.0, 1000.0);
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "render mode " << test.mode);
        object->setRenderMode(test.mode);
        EXPECT_EQ(test.mode, object->getRenderMode());
        render();
        EXPECT_EQ(test.surface, isColor(at(interior), kRed));
        EXPECT_TRUE(isColor(at(interior), test.surface ? kRed : background(interior), 0.01f));
        // The edge from (-100, -100) to (100, -100): wire colour on some pixel next to its middle.
        const Eigen::Vector2i edge = QxTest::pixelOf(view->getTransformState(), {0.0, -100.0, 1000.0});
        bool wireSeen = false;
        for (int dy = -1; dy <= 1; ++dy)
            wireSeen = wireSeen || isColor(target->pixel(edge.x(), edge.y() + dy), wire);
        EXPECT_EQ(test.wireframe, wireSeen);
        if (test.mode == 3) {
            EXPECT_EQ(0, target->count([](const QxTest::Rgba& p) { return p[0] > 0.5f || p[1] > 0.5f; }));
        }
    }
}

TEST_F(GlMeshTest, TransparencyMixesAndLeavesBlendingAsItWas)
{
    Mesh mesh = quad(1000.0, 100.0);
    object->setMesh(&mesh);
    object->setColor({1.0, 0.0, 0.0});
    object->setAlpha(0.5f);
    render();
    const Eigen::Vector3d point(10.0, -20.0, 1000.0);
    const Eigen::Vector3f grey = background(point);
    EXPECT_TRUE(isColor(at(point), 0.5f * kRed + 0.5f * grey, 0.01f));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // Opaque: the blend state is not touched.
    object->setAlpha(1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    render();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glDisable(GL_BLEND);
    EXPECT_TRUE(isColor(at(point), kRed));
}

TEST_F(GlMeshTest, MaterialModeThreeDrawsWithTheExternalProgram)
{
    struct CountingDecorator : GlProgramDecorator
    {
        void apply(GlProgram*) override { ++runs; }
        int runs = 0;
    };
    GlProgram external("Mesh3DFS", "Mesh3DVS", nullptr, "#define PREVIEW\n");
    CountingDecorator decorator;
    external.addDecorator(&decorator);
    Mesh mesh = quad(1000.0, 100.0);
    object->setMesh(&mesh);
    object->setColor({1.0, 0.0, 0.0});

    struct Case
    {
        bool withProgram;
        int front;
        int back;
        int runs;
    };
    const Case cases[] = {{true, 3, 0, 1}, {true, 0, 3, 1}, {true, 0, 0, 0}, {false, 3, 3, 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "modes " << test.front << ", " << test.back);
        decorator.runs = 0;
        object->setProgram(test.withProgram ? &external : nullptr);
        object->setMaterialModeFront(test.front);
        object->setMaterialModeBack(test.back);
        render();
        EXPECT_EQ(test.runs, decorator.runs);
        // Either program draws the surface.
        EXPECT_GT(at({0.0, 20.0, 1000.0})[0], 0.5f);
    }
}

TEST_F(GlMeshTest, MeshWithoutNormalsAfterOneWithThemDrawsRight)
{
    // Many vertices with normals first: the normal attribute would then point far past the end of
    // the small cube's buffer.
    const Eigen::Vector3d normal(0.0, 0.0, -1.0);
    Mesh lit = quad(1000.0, 100.0, &normal);
    for (int i = 0; i < 2000; ++i) {
        lit.vertices.emplace_back(0.0, 0.0, 5000.0);
        lit.normals.push_back(normal);
    }
    object->setMesh(&lit);
    EXPECT_TRUE(object->style().lightingEnabled);
    ASSERT_EQ(2u, object->vertexBuffer()->blocks().size());

    Mesh cube = colouredCube({0.0, 0.0, 1000.0}, 100.0);
    object->setMesh(&cube);
    EXPECT_FALSE(object->style().lightingEnabled);
    object->vertexArray()->bind();
    GLint normals = 1, colours = 0;
    glGetVertexAttribiv(GlAttribute::Normal, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &normals);
    glGetVertexAttribiv(GlAttribute::Color, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &colours);
    object->vertexArray()->unbind();
    EXPECT_EQ(0, normals);
    EXPECT_EQ(1, colours);
    render();
    EXPECT_TRUE(isColor(at({0.0, 0.0, 900.0}), kRed));
    EXPECT_TRUE(isColor(at({80.0, -80.0, 900.0}), kRed));
}

TEST_F(GlMeshTest, InvalidMeshKeepsTheEarlierGeometry)
{
    Mesh cube = colouredCube({0.0, 0.0, 1000.0}, 100.0);
    object->setMesh(&cube);
    Mesh noFaces;
    noFaces.vertices = {{0.0, 0.0, 0.0}};
    Mesh badIndex = quad(1000.0, 10.0);
    badIndex.faces[1] = {0, 3, 7};
    for (Mesh* invalid : {&noFaces, &badIndex}) {
        object->setMesh(invalid);
        render();
        EXPECT_TRUE(isColor(at({0.0, 0.0, 900.0}), kRed));
        EXPECT_EQ(36u, object->indexBuffer()->indexCount());
    }
    // Without a mesh nothing is drawn.
    object->setMesh(nullptr);
    render();
    EXPECT_FALSE(isColor(at({0.0, 0.0, 900.0}), kRed));
    EXPECT_EQ(Eigen::Vector3d::Zero(), object->getCenter());
    EXPECT_EQ(Eigen::Vector3d::Zero(), object->getExtent());
}

TEST_F(GlMeshTest, PlaneCutDrawsTheSquareOutlineInTheLineColour)
{
    Mesh cube = colouredCube({0.0, 0.0, 1000.0}, 100.0);
    object->setMesh(&cube);
    // Moving the object does not move the cut: it is computed in mesh coordinates.
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(0, 3) = 300.0;
    object->setMatrix(shift);
    const Eigen::Vector3f cyan(0.0f, 1.0f, 1.0f);
    object->setLineColor(Eigen::Vector4f(0.0f, 1.0f, 1.0f, 1.0f));
    // The width is the plane cut's own; the annotation keeps its line width.
    const float annotationWidth = object->getLineWidth();
    object->setLineWidth(3.0f);
    EXPECT_FLOAT_EQ(3.0f, object->style().lineWidth);
    EXPECT_FLOAT_EQ(annotationWidth, object->getLineWidth());
    EXPECT_NE(3.0f, annotationWidth);
    Eigen::Matrix4d planeMatrix = Eigen::Matrix4d::Identity();
    planeMatrix(2, 3) = 1000.0;
    const SlicePlane plane(planeMatrix, 200.0, 200.0);

    view->removeObject(object.get());
    render();
    glLineWidth(1.0f);
    object->drawPlaneCut(plane);
    ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
    glLineWidth(1.0f);
    target->read();
    // The right side, crossed along its pixel row: at least three pixels wide (a one-pixel cut
    // covers two there).
    const Eigen::Vector2i rightSide = QxTest::pixelOf(view->getTransformState(), {100.0, 0.0, 1000.0});
    int across = 0;
    for (int dx = -6; dx <= 6; ++dx)
        across += isColor(target->pixel(rightSide.x() + dx, rightSide.y()), cyan);
    EXPECT_GE(across, 3) << "the cut is drawn with the plane-cut width";

    const auto lineNear = [&](const Eigen::Vector3d& world) {
        const Eigen::Vector2i p = QxTest::pixelOf(view->getTransformState(), world);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (isColor(target->pixel(p.x() + dx, p.y() + dy), cyan))
                    return true;
        return false;
    };
    for (const Eigen::Vector3d& side :
         {Eigen::Vector3d(100.0, 0.0, 1000.0), Eigen::Vector3d(-100.0, 30.0, 1000.0),
          Eigen::Vector3d(20.0, 100.0, 1000.0), Eigen::Vector3d(-40.0, -100.0, 1000.0)})
        EXPECT_TRUE(lineNear(side)) << side.transpose();
    EXPECT_FALSE(lineNear({0.0, 0.0, 1000.0}));
    EXPECT_FALSE(lineNear({50.0, 50.0, 1000.0}));
    // Cyan only on the outline: its bounds are the square's.
    const Eigen::Vector4i box = target->bounds([&](const QxTest::Rgba& p) { return isColor(p, cyan); });
    const Eigen::Vector2i low = QxTest::pixelOf(view->getTransformState(), {-100.0, 100.0, 1000.0});
    const Eigen::Vector2i high = QxTest::pixelOf(view->getTransformState(), {100.0, -100.0, 1000.0});
    EXPECT_NEAR(low.x(), box[0], 2);
    EXPECT_NEAR(low.y(), box[1], 2);
    EXPECT_NEAR(high.x(), box[2], 2);
    EXPECT_NEAR(high.y(), box[3], 2);

    // A plane that misses the cube draws nothing.
    render();
    planeMatrix(2, 3) = 2000.0;
    object->drawPlaneCut(SlicePlane(planeMatrix, 200.0, 200.0));
    target->read();
    EXPECT_EQ(0, target->count([&](const QxTest::Rgba& p) { return isColor(p, cyan); }));
}

TEST_F(GlMeshTest, SettersAndKeysFollowTheirDefaults)
{
    EXPECT_EQ("GlMesh", object->typeName());
    // Defaults as the configuration declares them, read back through a reset tree.
    {
        GlMesh changed;
        changed.setMaterial(Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), 1.0f);
        changed.setLightingEnabled(false);
        Properties written;
        changed.configuration(&written);
        written.resetToDefaults();
        changed.configure(&written);
        EXPECT_TRUE(changed.style().front.specular.isApprox(Eigen::Vector3f::Constant(0.2f)));
        EXPECT_EQ(Eigen::Vector3f::Ones(), changed.style().back.diffuse);
        EXPECT_FLOAT_EQ(50.0f, changed.style().back.shininess);
        EXPECT_TRUE(changed.style().lightingEnabled);
    }
    EXPECT_FLOAT_EQ(1.0f, object->style().alpha);

    object->setShininess(10.0f);
    object->setShininessFront(20.0f);
    EXPECT_FLOAT_EQ(20.0f, object->style().front.shininess);
    EXPECT_FLOAT_EQ(10.0f, object->style().back.shininess);
    object->setColor({1.0, 0.0, 0.0});
    for (const GlMaterial* material : {&object->style().front, &object->style().back}) {
        EXPECT_EQ(kRed, material->ambient);
        EXPECT_EQ(kRed, material->diffuse);
        EXPECT_EQ(kRed, material->specular);
    }
    EXPECT_EQ(Eigen::Vector3d(1.0, 0.0, 0.0), object->getColor());

    // Keys round-trip into a fresh object; the colour key does not touch the materials.
    object->setRenderMode(2);
    object->setMaterialModeBack(3);
    object->setWireframeMaterialMode(1);
    object->setLineWidth(3.0f);
    object->setLabelText("scan");
    Properties changed;
    object->configuration(&changed);
    GlMesh copy;
    copy.configure(&changed);
    EXPECT_EQ(2, copy.getRenderMode());
    EXPECT_EQ(3, copy.getMaterialModeBack());
    EXPECT_EQ(1, copy.style().wireframeMaterialMode);
    // The one "lineWidth" key lands in both widths.
    EXPECT_FLOAT_EQ(3.0f, copy.style().lineWidth);
    EXPECT_FLOAT_EQ(3.0f, copy.getLineWidth());
    EXPECT_FLOAT_EQ(20.0f, copy.style().front.shininess);
    EXPECT_EQ(kRed, copy.style().back.diffuse);
    EXPECT_EQ("scan", copy.getLabelText());

    // A mesh without colour triples keeps the modes.
    Mesh plain = quad(1000.0, 10.0);
    object->setMaterialMode(0);
    object->setMesh(&plain);
    EXPECT_EQ(0, object->getMaterialModeFront());
}

TEST_F(GlMeshTest, MillionFacesUploadAndDrawFromTheGlBuffersAlone)
{
    // 500 x 1000 cells, two triangles each, in the plane z = 1000.
    const int nx = 500, ny = 1000;
    Mesh grid;
    grid.vertices.reserve(size_t(nx + 1) * size_t(ny + 1));
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            grid.vertices.emplace_back(-100.0 + 200.0 * x / nx, -100.0 + 200.0 * y / ny, 1000.0);
    grid.faces.reserve(size_t(2 * nx * ny));
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            const int v = y * (nx + 1) + x;
            grid.faces.push_back({v, v + nx + 2, v + 1});
            grid.faces.push_back({v, v + nx + 1, v + nx + 2});
        }
    grid.updateBoundingBox();
    ASSERT_EQ(1000000u, grid.faces.size());
    object->setMesh(&grid);
    object->setColor({1.0, 0.0, 0.0});
    EXPECT_EQ(3000000u, object->indexBuffer()->indexCount());
    object->indexBuffer()->bind();
    GLint bytes = 0;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    object->indexBuffer()->unbind();
    EXPECT_EQ(12000000, bytes);

    // The draw reads nothing from the host record any more.
    grid.vertices.clear();
    grid.vertices.shrink_to_fit();
    grid.faces.clear();
    grid.faces.shrink_to_fit();
    render();
    EXPECT_TRUE(isColor(at({0.0, 0.0, 1000.0}), kRed));
    EXPECT_TRUE(isColor(at({-95.0, 95.0, 1000.0}), kRed));
    EXPECT_TRUE(isColor(at({95.0, -95.0, 1000.0}), kRed));
}
