// Render objects, views and the transform state: configuration keys, the view's object list and
// the window <-> world mapping.
#include "gltesting.h"

#include "gl/globject.h"
#include "gl/gltransformstate.h"
#include "gl/glview.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;

namespace {

// The smallest concrete render object: drawing does nothing, so what the tests see is the state
// GlObject keeps, with no GL context needed for it.
class TestObject : public GlObject
{
  public:
    // The defaults are applied at construction, and the round-trip test reads visible = true and
    // an identity matrix from a new object before anything is set.
    TestObject() { resetToDefaults(); }
    void draw() override {}
    std::string typeName() const override { return "TestObject"; }
};

class TestView : public GlView
{
  public:
    bool render() override { return true; }
    int getViewType() const override { return 2; }
    std::string typeName() const override { return "TestView"; }
    GlObject* getMainObject() override { return &main; }
    // Part of the view itself and handed out by getMainObject(), so the list tests can pass the
    // main object to addObject() and removeObject() and see both leave the list alone.
    TestObject main;
};

// Camera looks along -z. The last row makes w = -z, and depth -zNear maps to -1, -zFar to +1. With
// near 10 and far 5000, z = -10 gives clip z = 10.04 - 20.04 = -10 and w = 10, hence -1.
Matrix4d perspective(double fovyDegrees, double aspect, double zNear, double zFar)
{
    // Dividing by 360 instead of 180 halves the angle while converting it to radians: 60 degrees
    // gives 1 / tan(30 degrees) = 1.732.
    const double f = 1.0 / std::tan(fovyDegrees * M_PI / 360.0);
    Matrix4d m = Matrix4d::Zero();
    m(0, 0) = f / aspect;
    m(1, 1) = f;
    m(2, 2) = (zFar + zNear) / (zNear - zFar);
    m(2, 3) = 2.0 * zFar * zNear / (zNear - zFar);
    m(3, 2) = -1.0;
    return m;
}

// A parallel projection: the last row stays (0, 0, 0, 1), so w remains 1 and a step in space
// covers the same window distance at each depth.
Matrix4d ortho(double left, double right, double bottom, double top, double zNear, double zFar)
{
    Matrix4d m = Matrix4d::Identity();
    m(0, 0) = 2.0 / (right - left);
    m(1, 1) = 2.0 / (top - bottom);
    m(2, 2) = -2.0 / (zFar - zNear);
    m(0, 3) = -(right + left) / (right - left);
    m(1, 3) = -(top + bottom) / (top - bottom);
    m(2, 3) = -(zFar + zNear) / (zFar - zNear);
    return m;
}

// The rotation applies first, then the translation, so the world origin lands at (10, -20, -500),
// in front of a camera looking along -z. The axis is normalised because AngleAxis expects a unit
// vector.
Matrix4d camera()
{
    Eigen::Affine3d pose =
        Eigen::Translation3d(10, -20, -500) * Eigen::AngleAxisd(0.3, Vector3d(1, 2, 3).normalized());
    return pose.matrix();
}

} // namespace

TEST(GlObject, MatrixKeyOnlyForNonIdentityMatrices)
{
    Matrix4d nearIdentity = Matrix4d::Identity();
    // Shifts all 16 entries, the diagonal included. Together with the 2e-12 cases this places the
    // identity tolerance between 1e-13 and 2e-12.
    nearIdentity.array() += 1e-13;
    Matrix4d offDiagonal = Matrix4d::Identity();
    offDiagonal(2, 0) = 2e-12;
    Matrix4d diagonal = Matrix4d::Identity();
    diagonal(1, 1) = 1.0 + 2e-12;
    Matrix4d translated = Matrix4d::Identity();
    translated(0, 3) = 5.0;
    Matrix4d zeroDiagonal = Matrix4d::Identity();
    // This entry is below its identity value, so a comparison that looked only for entries that
    // are too large would miss it.
    zeroDiagonal(3, 3) = 0.0;

    struct Case
    {
        std::string name;
        Matrix4d matrix;
        bool written;
    };
    const std::vector<Case> cases = {
        {"identity", Matrix4d::Identity(), false}, {"identity within 1e-13", nearIdentity, false},
        {"off-diagonal 2e-12", offDiagonal, true}, {"diagonal 1 + 2e-12", diagonal, true},
        {"translation", translated, true},         {"zero on the diagonal", zeroDiagonal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestObject object;
        object.setMatrix(c.matrix);
        Properties properties;
        object.configuration(&properties);
        Matrix4d value = Matrix4d::Zero();
        EXPECT_EQ(properties.param("matrix", value), c.written);
        std::string defaultText;
        // Value and default must appear together: a matrix treated as identity leaves neither
        // behind.
        EXPECT_EQ(properties.paramDefault("matrix", defaultText), c.written);
        if (c.written) {
            // Compared exactly, so 1 + 2e-12 has to survive being stored and read. Rounding to
            // twelve significant digits would turn it into 1 and fail here.
            EXPECT_EQ(value, c.matrix);
            // The default written is the identity: resetting goes back to it.
            properties.resetToDefaults();
            ASSERT_TRUE(properties.param("matrix", value));
            EXPECT_EQ(value, Matrix4d::Identity());
        }
        // The flags are always written, with their defaults.
        bool visible = false, alwaysVisible = true;
        // Both variables start at the opposite of the expected default, so a read that left them
        // alone would fail the checks below.
        EXPECT_TRUE(properties.param("visible", visible));
        EXPECT_TRUE(properties.param("alwaysVisible", alwaysVisible));
        EXPECT_TRUE(visible);
        EXPECT_FALSE(alwaysVisible);
    }
}

TEST(GlObject, ConfigurationRoundTripAndMissingKeys)
{
    TestObject source;
    // All three settings differ from their defaults, so a key that is not carried over shows up in
    // the target.
    source.setMatrix(camera());
    source.setVisible(false);
    source.setAlwaysVisible(true);
    Properties properties;
    source.configuration(&properties);

    TestObject target;
    EXPECT_TRUE(target.isVisible());
    EXPECT_EQ(target.getMatrix(), Matrix4d::Identity());
    target.configure(&properties);
    EXPECT_TRUE(target.getMatrix().isApprox(camera(), 1e-12));
    EXPECT_FALSE(target.isVisible());
    EXPECT_TRUE(target.isAlwaysVisible());

    // A tree without the keys changes nothing.
    Properties empty;
    // configure() must not reset first: a missing key means keep the current value, not take the
    // default.
    target.configure(&empty);
    EXPECT_FALSE(target.isVisible());
    EXPECT_TRUE(target.isAlwaysVisible());
    EXPECT_TRUE(target.getMatrix().isApprox(camera(), 1e-12));

    // Resetting goes back to the defaults the configuration declares.
    target.resetToDefaults();
    EXPECT_TRUE(target.isVisible());
    EXPECT_FALSE(target.isAlwaysVisible());
    EXPECT_EQ(target.getMatrix(), Matrix4d::Identity());
}

TEST(GlView, FreshViewDefaults)
{
    TestView view;
    EXPECT_EQ(view.getMatrix(), Matrix4d::Identity());
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.objects().empty());
    EXPECT_EQ(view.viewportWidth(), 0);
    EXPECT_EQ(view.viewportHeight(), 0);
    EXPECT_EQ(view.animationDuration(), 0);
    // The transform state starts with a 1 x 1 viewport although the view reports size 0 x 0. A
    // zero-sized viewport could not be inverted by unproject().
    EXPECT_EQ(view.getTransformState().viewport, Eigen::Vector4i(0, 0, 1, 1));
    EXPECT_EQ(view.getTransformState().projection, Matrix4d::Identity());
    view.setViewportSize(640, 480);
    EXPECT_EQ(view.viewportWidth(), 640);
    EXPECT_EQ(view.viewportHeight(), 480);
}

// The list holds each object once, in the order added. Null and the main object are refused, and
// removing something that is not listed has no effect.
TEST(GlView, ObjectListRules)
{
    TestView view;
    TestObject a, b, c;
    view.addObject(&a);
    view.addObject(&a);
    EXPECT_EQ(view.objects(), std::vector<GlObject*>({&a}));
    view.addObject(nullptr);
    view.addObject(&view.main);
    EXPECT_EQ(view.objects(), std::vector<GlObject*>({&a}));

    view.addObject(&b);
    view.addObject(&c);
    view.removeObject(&view.main);
    view.removeObject(nullptr);
    EXPECT_EQ(view.objects(), std::vector<GlObject*>({&a, &b, &c}));
    view.removeObject(&b);
    EXPECT_EQ(view.objects(), std::vector<GlObject*>({&a, &c}));
    view.removeObject(&b);
    EXPECT_EQ(view.objects(), std::vector<GlObject*>({&a, &c}));
}

TEST(GlView, DestroyingTheViewLeavesItsObjects)
{
    TestObject object;
    object.setVisible(false);
    {
        // The inner scope ends the view's life before the object's. The object lives on the stack,
        // so a view that deleted its entries would break the test here.
        TestView view;
        view.addObject(&object);
    }
    // Still a valid object owned by this test.
    EXPECT_FALSE(object.isVisible());
    EXPECT_EQ(object.typeName(), "TestObject");
}

TEST(GlTransformState, UncapturedStateIsIdentity)
{
    // Passing false skips reading the GL context, so this and the next tests can fill in the
    // matrices by hand.
    const GlTransformState state(false);
    EXPECT_EQ(state.viewport, Eigen::Vector4i(0, 0, 1, 1));
    EXPECT_EQ(state.projection, Matrix4d::Identity());
    EXPECT_EQ(state.modelview, Matrix4d::Identity());
    Vector3d window(-1, -1, -1);
    ASSERT_TRUE(state.project(Vector3d::Zero(), window));
    // The origin has normalised coordinates 0, and (0 + 1) / 2 of a 1 x 1 viewport at (0, 0) is
    // 0.5. Depth maps to 0..1 the same way.
    EXPECT_EQ(window, Vector3d(0.5, 0.5, 0.5));
}

TEST(GlTransformState, ProjectUnprojectRoundTrip)
{
    GlTransformState state(false);
    // The viewport origin is not zero, so an offset forgotten in either direction shows up.
    state.viewport = Eigen::Vector4i(10, 20, 640, 480);
    state.projection = perspective(60.0, 640.0 / 480.0, 10.0, 5000.0);
    state.modelview = camera();
    // Maps camera space back to world space, so points can be chosen by their position before the
    // camera whatever its pose.
    const Matrix4d world = state.modelview.inverse();

    // Points in front of the camera at several depths and off-centre positions.
    const std::vector<Vector3d> cameraPoints = {
        {0, 0, -100}, {30, -20, -15}, {-200, 150, -800}, {900, 600, -4000}, {1, 1, -4999}};
    for (const Vector3d& inCamera : cameraPoints) {
        const Vector3d point = (world * inCamera.homogeneous()).head<3>();
        SCOPED_TRACE(::testing::Message() << "point " << point.transpose());
        Vector3d window, back;
        // Projection does not clip to the viewport: the point (30, -20, -15) has normalised x =
        // 1.299 * 30 / 15 = 2.6, well outside -1..1, and must still succeed.
        ASSERT_TRUE(state.project(point, window));
        EXPECT_GT(window.z(), 0.0);
        EXPECT_LT(window.z(), 1.0);
        ASSERT_TRUE(state.unproject(window, back));
        // The tolerance grows with distance because window depth flattens out: at 4999 it changes
        // by only about 4e-7 per unit, which magnifies rounding on the way back.
        EXPECT_LT((back - point).norm(), 1e-9 * std::max(1.0, point.norm())) << (back - point).norm();
    }

    // The centre of the viewport lies on the optical axis.
    Vector3d window;
    ASSERT_TRUE(state.project((world * Vector3d(0, 0, -300).homogeneous()).head<3>(), window));
    EXPECT_NEAR(window.x(), 10 + 320, 1e-9);
    EXPECT_NEAR(window.y(), 20 + 240, 1e-9);
}

TEST(GlTransformState, DegenerateCases)
{
    GlTransformState state(false);
    state.viewport = Eigen::Vector4i(0, 0, 640, 480);
    state.projection = perspective(60.0, 640.0 / 480.0, 10.0, 5000.0);

    // A point in the eye plane has w = 0.
    const Vector3d untouched(7, 8, 9);
    Vector3d window = untouched;
    // The modelview is the identity here, so world z = 0 is also camera z = 0. The call has to
    // report failure instead of dividing by w, and leave its output alone.
    EXPECT_FALSE(state.project(Vector3d(100, 50, 0), window));
    EXPECT_EQ(window, untouched);

    // Nothing to invert: a zero viewport or a singular matrix.
    Vector3d world = untouched;
    GlTransformState hidden = state;
    // Going from window to normalised coordinates divides by the width and height, which are both
    // 0 here.
    hidden.viewport = Eigen::Vector4i(0, 0, 0, 0);
    EXPECT_FALSE(hidden.unproject(Vector3d(1, 1, 0.5), world));
    GlTransformState flat = state;
    // Clears what is left of the third row, so depth is lost and the combined matrix has no
    // inverse.
    flat.modelview(2, 2) = 0.0;
    flat.modelview(2, 3) = 0.0;
    EXPECT_FALSE(flat.unproject(Vector3d(1, 1, 0.5), world));
    EXPECT_EQ(world, untouched);

    Vector3d x = untouched, y = untouched, z = untouched;
    // No result is checked here: a matrix that cannot be inverted shows only in the three outputs
    // keeping their old values.
    flat.pixelAxes(x, y, z);
    EXPECT_EQ(x, untouched);
    EXPECT_EQ(y, untouched);
    EXPECT_EQ(z, untouched);
}

TEST(GlTransformState, PixelAxesSpanHalfAPixel)
{
    GlTransformState state(false);
    state.viewport = Eigen::Vector4i(0, 0, 400, 300);
    // 400 x 300 units over 400 x 300 pixels, so one unit is one pixel and the expected steps can
    // be read off directly.
    state.projection = ortho(-200, 200, -150, 150, -1000, 1000);
    state.modelview = camera();
    state.modelview(2, 3) = 0.0;

    Vector3d xStep, yStep, zStep;
    state.pixelAxes(xStep, yStep, zStep);
    // One arbitrary point is enough, since a parallel projection moves each point by the same
    // amount for a given step.
    const Vector3d point(12, -7, 30);
    Vector3d base, movedX, movedY;
    ASSERT_TRUE(state.project(point, base));
    ASSERT_TRUE(state.project(point + xStep, movedX));
    ASSERT_TRUE(state.project(point + yStep, movedY));
    // Normalised device coordinates span 2 across the viewport, so each step is half a pixel.
    EXPECT_LT((movedX - base - Vector3d(0.5, 0, 0)).norm(), 1e-9);
    EXPECT_LT((movedY - base - Vector3d(0, 0.5, 0)).norm(), 1e-9);
    // The depth axis is scaled by the viewport height as well: 2000 mm of depth range over 300.
    EXPECT_NEAR(zStep.norm(), 1000.0 / 300.0, 1e-9);
}

// An empty fixture with its own name, because googletest does not allow TEST and TEST_F in the
// same suite and GlTransformState already uses TEST.
class GlTransformStateGl : public QxTest::GlTest
{
};

TEST_F(GlTransformStateGl, CaptureReadsAndApplyWritesTheContext)
{
    const Matrix4d projection = perspective(45.0, 1.5, 1.0, 100.0);
    const Matrix4d modelview = camera();
    glViewport(3, 4, 50, 40);
    glMatrixMode(GL_PROJECTION);
    // Eigen stores matrices by column by default, the layout glLoadMatrixd expects, so no
    // transpose is needed.
    glLoadMatrixd(projection.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview.data());

    const GlTransformState captured(true);
    EXPECT_EQ(captured.viewport, Eigen::Vector4i(3, 4, 50, 40));
    // GL may keep its matrices in single precision, hence a tolerance rather than equality.
    EXPECT_TRUE(captured.projection.isApprox(projection, 1e-6));
    EXPECT_TRUE(captured.modelview.isApprox(modelview, 1e-6));

    // Overwrite the context, then put the captured state back.
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The projection mode is left active on purpose: the later check for GL_MODELVIEW then proves
    // that apply() switches the mode itself.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    captured.apply();

    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GlTransformState again(false);
    again.capture();
    // Exact equality holds this time, because the captured values are already rounded to what GL
    // stores and a second trip loses nothing.
    EXPECT_EQ(again.viewport, captured.viewport);
    EXPECT_EQ(again.projection, captured.projection);
    EXPECT_EQ(again.modelview, captured.modelview);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Puts both matrices back to the identity and ends in modelview mode, so this camera does not
    // carry over to later drawing in the same context.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
