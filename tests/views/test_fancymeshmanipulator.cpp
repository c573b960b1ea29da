// The 3-D gizmo on a box in a real mesh view: after one rendered frame its projected handles are
// pressed and dragged through the display, and the box's matrix, the listeners and the read-back
// pixels are checked.
#include "viewtesting.h"

#include "views/displaylayout.h"
#include "views/fancymeshmanipulator.h"
#include "views/interaction3d.h"
#include "views/interactiveobject.h"
#include "views/interactiveview.h"

#include "gl/glboundingbox.h"
#include "gl/glmeshview.h"
#include "gl/glstartup.h"
#include "gl/gltransformstate.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QMouseEvent>

#include <cmath>
#include <vector>

using namespace Quendrix;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

namespace {

// Handle directions in the box's own frame. The index is also the colour channel, 0 red, 1 green
// and 2 blue, and it gives the handle number after adding 1 for arrows or 4 for rings. The second
// handle points to minus y.
const Vector3d kHandleAxes[3] = {Vector3d(1, 0, 0), Vector3d(0, -1, 0), Vector3d(0, 0, 1)};

// Keeps the arguments of each notification in order, so tests can check how many arrived as well
// as what they carried.
class RecordingListener : public ManipulatorListener
{
  public:
    void onManipulatorEvent(Manipulator* source, void* data) override { calls.push_back({source, data}); }
    std::vector<std::pair<Manipulator*, void*>> calls;
};

// The rotation goes into the upper left block and the translation into the last column. The
// rotation must be orthonormal, or the result also scales or shears.
Matrix4d rigid(const Vector3d& translation, const Matrix3d& rotation)
{
    Matrix4d m = Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = rotation;
    m.block<3, 1>(0, 3) = translation;
    return m;
}

Matrix3d turned()
{
    // The right factor acts first, so the box turns about y and then about z. None of its axes
    // then coincides with a world axis, which exposes code that mixes up the two frames.
    return (Eigen::AngleAxisd(0.5, Vector3d::UnitZ()) * Eigen::AngleAxisd(0.35, Vector3d::UnitY()))
        .toRotationMatrix();
}

/// Camera pose for the mesh view looking from eye at target, up being the world direction shown
/// upwards. The view turns the world by half a turn about x below its camera matrix.
Matrix4d cameraLookingAt(const Vector3d& eye, const Vector3d& target, const Vector3d& up)
{
    // A GL camera looks along its own minus z, so z points from the target back to the eye. The up
    // vector must not be parallel to that line, because the cross product would then be zero and x
    // would have no direction.
    const Vector3d z = (eye - target).normalized();
    const Vector3d x = up.cross(z).normalized();
    const Vector3d y = z.cross(x);
    // The camera axes form the rows of the rotation, and the translation is chosen so that the eye
    // lands on the origin.
    Matrix4d worldToCamera = Matrix4d::Identity();
    worldToCamera.block<1, 3>(0, 0) = x.transpose();
    worldToCamera.block<1, 3>(1, 0) = y.transpose();
    worldToCamera.block<1, 3>(2, 0) = z.transpose();
    worldToCamera.block<3, 1>(0, 3) = -worldToCamera.topLeftCorner<3, 3>() * eye;
    Matrix4d halfTurn = Matrix4d::Identity();
    halfTurn(1, 1) = halfTurn(2, 2) = -1.0;
    // The half turn H is its own inverse. With W for worldToCamera, the result is H times the
    // inverse of W; its inverse is W times H, and the view's own half turn then cancels H and
    // leaves W.
    return halfTurn * worldToCamera.inverse();
}

Vector3d apply(const Matrix4d& m, const Vector3d& p)
{
    // There is no division by the fourth coordinate, so this holds for affine matrices only and
    // not for projections.
    return (m * p.homogeneous()).head<3>();
}

/// Point of the line (p, a) nearest to the line (q, d).
Vector3d nearestOnLine(const Vector3d& p, const Vector3d& a, const Vector3d& q, const Vector3d& d)
{
    // Solves for the s at which p + s a is closest to the other line; the directions need not have
    // unit length. With p = 0, a along x, q = (3, 0, 5) and d along z, s becomes 3 and the result
    // is (3, 0, 0). Parallel lines make the denominator zero, so callers must not pass them.
    const Vector3d w = p - q;
    const double ab = a.dot(d);
    const double s = (ab * d.dot(w) - d.dot(d) * a.dot(w)) / (a.dot(a) * d.dot(d) - ab * ab);
    return p + s * a;
}

// True if the channel is bright and both others are clearly darker. (200, 90, 60) passes for
// channel 0, while a grey of 153 fails for every channel because the other two are not below 110.
bool dominant(const QColor& c, int channel)
{
    const int v[3] = {c.red(), c.green(), c.blue()};
    return v[channel] > 150 && v[(channel + 1) % 3] < 110 && v[(channel + 2) % 3] < 110;
}

// Tests may call build repeatedly; each call replaces the display, view, box and gizmo. The
// helpers project with the state of the last rendered frame. They are public because lambdas in a
// test body reach them through a GizmoTest reference, which protected access would forbid.
class GizmoTest : public QxTest::DisplayTest
{
  protected:
    /// A 300 × 300 display with a mesh view, its orbit camera looking from eye at the origin, and
    /// a box of 600 mm (gizmo size 120 mm) at boxMatrix with the gizmo in mode.
    void build(int mode, const Matrix4d& boxMatrix = Matrix4d::Identity(),
               const Vector3d& eye = Vector3d(0, 0, -1000), const Vector3d& up = Vector3d(0, -1, 0))
    {
        createDisplay(300, 300);
        view = new InteractiveView(new GlMeshView);
        display()->addView(view);
        display()->displayLayout()->insertView(view, DisplayLayout::Left);
        // The view needs its rectangle before the first frame, since the projection of the handles
        // depends on it.
        display()->layoutViews();
        view->glView()->setMatrix(cameraLookingAt(eye, Vector3d::Zero(), up));
        orbit = std::make_unique<Interaction3D>(view);
        view->setInteraction(orbit.get());

        box = new GlBoundingBox(Vector3d(600, 600, 600), Vector3d::Zero());
        box->setMatrix(boxMatrix);
        gizmo = new FancyMeshManipulator(box);
        gizmo->mode = mode;
        // The listeners live as long as the fixture, so calls from an earlier build in the same
        // test must not count in this one.
        first.calls.clear();
        second.calls.clear();
        // The first listener is registered twice on purpose. The cancel test later expects exactly
        // one call per release, so a repeated registration must not double the notifications.
        gizmo->addListener(&first);
        gizmo->addListener(&second);
        gizmo->addListener(&first);
        // The last argument makes the pair the owner of box and gizmo, which is why the fixture
        // holds them as plain pointers and never deletes them itself.
        pair = std::make_unique<Interactive<GlBoundingBox, FancyMeshManipulator>>(box, gizmo, true);
        view->addInteractiveObject(pair.get());
        view->glView()->addObject(gizmo);
        // One frame has to be rendered before projecting or pressing, because the gizmo does not
        // pick until the view has a transform state.
        grab();
    }

    void TearDown() override
    {
        // A test that never calls build has no view, and there is nothing to detach then.
        if (view) {
            view->setInteraction(nullptr);
            view->removeInteractiveObject(pair.get());
            view->glView()->removeObject(gizmo);
        }
        // The display goes down after the view has let go of pair, gizmo and orbit, and these are
        // deleted last. Deleting them earlier would leave the view with pointers to dead objects.
        DisplayTest::TearDown();
        pair.reset();
        orbit.reset();
    }

  public:
    /// GL window position of a world point in the last frame.
    Vector3d windowOf(const Vector3d& world) const
    {
        Vector3d window;
        EXPECT_TRUE(view->glView()->getTransformState().project(world, window));
        return window;
    }
    QPoint widgetPointOf(const Vector3d& world) const
    {
        // Rounding to whole pixels moves the cursor up to half a pixel from the projected point on
        // each axis. Exact expectations are therefore computed from the pixel and not from the
        // world point.
        const Vector3d w = windowOf(world);
        return Input::glPoint(display(), int(std::lround(w.x())), int(std::lround(w.y())));
    }
    /// The cursor ray of a widget point: near and far points.
    void rayAt(const QPoint& widgetPoint, Vector3d& nearPoint, Vector3d& farPoint) const
    {
        // Widget y counts down and GL window y counts up, so in a display 300 high row 150 becomes
        // 149. Window depths 0 and 1 give the ends of the ray on the near and far planes.
        const double x = widgetPoint.x();
        const double y = display()->height() - 1 - widgetPoint.y();
        view->glView()->getTransformState().unproject(Vector3d(x, y, 0), nearPoint);
        view->glView()->getTransformState().unproject(Vector3d(x, y, 1), farPoint);
    }
    Vector3d center() const { return apply(box->getMatrix(), Vector3d::Zero()); }
    /// World direction of handle i of the box.
    Vector3d axis(int i) const
    {
        // Normalising removes the scale of the box matrix, so the direction stays a unit vector
        // after the box has been scaled.
        return (box->getMatrix().topLeftCorner<3, 3>() * kHandleAxes[i]).normalized();
    }
    // A fifth of the box's 600 mm edge. The tests grab arrows at 0.6 s, which is 72 mm from the
    // centre, and grab cubes and rings at the full distance s.
    static constexpr double s = 120.0;

    InteractiveView* view = nullptr;
    std::unique_ptr<Interaction3D> orbit;
    GlBoundingBox* box = nullptr;
    FancyMeshManipulator* gizmo = nullptr;
    std::unique_ptr<Interactive<GlBoundingBox, FancyMeshManipulator>> pair;
    RecordingListener first;
    RecordingListener second;
};

// All three coordinates are non-zero and different, so no handle points straight at the viewer and
// the three separate on the screen.
const Vector3d kObliqueEye(-600, -450, -800);

} // namespace

TEST_F(GizmoTest, TranslateMovesOnlyAlongThePickedAxisByTheNearestPointDisplacement)
{
    for (bool rotated : {false, true}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE((rotated ? "turned box, handle " : "box, handle ") + std::to_string(i));
            build(FancyMeshManipulator::ModeTranslate,
                  rotated ? rigid(Vector3d(30, -20, 10), turned()) : Matrix4d::Identity(), kObliqueEye);
            const Matrix4d before = box->getMatrix();
            const Vector3d a = axis(i);
            const QPoint from = widgetPointOf(center() + 0.6 * s * a);
            const QPoint to = from + QPoint(25, -15);
            Input::press(display(), Qt::LeftButton, from);
            // Arrows are numbered from 1, so 0 remains free to mean that nothing is held.
            ASSERT_EQ(gizmo->activeHandle(), 1 + i);
            EXPECT_TRUE(gizmo->translateAxis().isApprox(a, 1e-12));
            // Five steps of (5, -3) end exactly on the target. The result must depend on where the
            // drag starts and ends, not on the number of moves between.
            for (int k = 1; k <= 5; ++k)
                Input::move(display(), from + (to - from) * k / 5);
            Input::release(display(), Qt::LeftButton, to);

            Vector3d n0, f0, n1, f1;
            // The camera does not move while a handle is held, so both rays can still be computed
            // after the drag.
            rayAt(from, n0, f0);
            rayAt(to, n1, f1);
            const Vector3d c = apply(before, Vector3d::Zero());
            // The difference of two nearest points cancels the offset between the arrow's origin
            // and the place where it was grabbed, so the box must not jump to the cursor on the
            // first move.
            const Vector3d expected = nearestOnLine(c, a, n1, f1 - n1) - nearestOnLine(c, a, n0, f0 - n0);
            const Matrix4d after = box->getMatrix();
            // Exact comparison is intended here: a translation has no reason to touch the rotation
            // block, not even by rounding.
            EXPECT_TRUE((after.topLeftCorner<3, 3>() == before.topLeftCorner<3, 3>()));
            const Vector3d moved = after.block<3, 1>(0, 3) - before.block<3, 1>(0, 3);
            // Guards the checks around it, which a box that hardly moved could also satisfy.
            EXPECT_GT(moved.norm(), 10.0);
            EXPECT_LT((moved - expected).norm(), 1e-6 * (1.0 + expected.norm()));
            EXPECT_LT((moved - moved.dot(a) * a).norm(), 1e-9) << "along the axis only";
        }
    }
}

TEST_F(GizmoTest, ARingTurnsTheBoxWithTheCursorAboutItsCentre)
{
    for (int ring = 0; ring < 3; ++ring) {
        SCOPED_TRACE("ring " + std::to_string(ring));
        build(FancyMeshManipulator::ModeRotate, rigid(Vector3d(20, 10, -30), turned()), kObliqueEye);
        const Matrix4d before = box->getMatrix();
        const Vector3d c = center();
        // The ring's most frontal point.
        const Vector3d normal = ring == 1 ? Vector3d(-axis(1)) : axis(ring);
        // Handle 1 points to minus y but its ring turns about plus y, hence the negated axis
        // above; the other two rings use their handle direction as it is.
        const Vector3d toViewer = (kObliqueEye - c).normalized();
        // Taking away the part along the normal leaves the viewer direction within the ring's
        // plane. Scaled to s it gives the point of the ring closest to the viewer. This would fail
        // if the viewer stood exactly on the normal.
        const Vector3d facing = (toViewer - toViewer.dot(normal) * normal).normalized();
        const Vector3d onRing = c + s * facing;
        const QPoint from = widgetPointOf(onRing);
        Input::press(display(), Qt::LeftButton, from);
        // Rings follow the three arrows in the numbering, so they are 4 to 6.
        ASSERT_EQ(gizmo->activeHandle(), 4 + ring);
        EXPECT_TRUE(gizmo->rotationAxis().isApprox(normal, 1e-9));

        // The cursor turns 40° counter-clockwise on the screen about the projected centre.
        const Vector3d cw = windowOf(c);
        const QPoint centerWidget(int(std::lround(cw.x())),
                                  display()->height() - 1 - int(std::lround(cw.y())));
        const QPoint arm = from - centerWidget;
        // An arm of (50, 0) becomes (38, -32) below: still to the right and now above the centre,
        // which is counter-clockwise on the screen.
        const double phi = 40.0 * M_PI / 180.0;
        // Widget y points down: counter-clockwise on the screen is a negative widget angle.
        const QPoint to =
            centerWidget + QPoint(int(std::lround(arm.x() * std::cos(phi) + arm.y() * std::sin(phi))),
                                  int(std::lround(-arm.x() * std::sin(phi) + arm.y() * std::cos(phi))));
        Input::move(display(), to);
        Input::release(display(), Qt::LeftButton, to);
        grab();

        const Matrix4d after = box->getMatrix();
        EXPECT_LT((apply(after, Vector3d::Zero()) - c).norm(), 1e-9) << "the centre stays";
        // For pure rotations the transpose is the inverse, so this is the turn applied in world
        // axes. The extracted angle is never negative, and the sense of rotation sits in the axis
        // instead. That is why the checks below use absolute values.
        const Eigen::AngleAxisd turn(
            Matrix3d(after.topLeftCorner<3, 3>() * before.topLeftCorner<3, 3>().transpose()));
        EXPECT_NEAR(std::abs(turn.axis().dot(normal)), 1.0, 1e-9);
        // The box turns by the angle the cursor swept about the projected centre.
        const Vector3d u = Vector3d(from.x(), display()->height() - 1 - from.y(), 0) - cw;
        // Measured from the unrounded projected centre to the pixels really used. The swept angle
        // is therefore not exactly 40 degrees, and only the comparison with this measured angle
        // can be tight.
        const Vector3d v = Vector3d(to.x(), display()->height() - 1 - to.y(), 0) - cw;
        // The cross product over the dot product gives a signed angle, positive for
        // counter-clockwise with y pointing up.
        const double swept = std::atan2(u.x() * v.y() - u.y() * v.x(), u.x() * v.x() + u.y() * v.y());
        EXPECT_NEAR(turn.angle(), std::abs(swept), 1e-9);
        EXPECT_NEAR(swept * 180.0 / M_PI, 40.0, 5.0);
        // The grabbed point followed the cursor round the centre, counter-clockwise.
        const Vector3d p0 = windowOf(onRing) - cw;
        // The product of the new matrix and the old inverse carries a world point along with the
        // box, here the one that was grabbed.
        const Vector3d p1 = windowOf(apply(after * before.inverse(), onRing)) - windowOf(c);
        const double screenTurn =
            std::atan2(p0.x() * p1.y() - p0.y() * p1.x(), p0.x() * p1.x() + p0.y() * p1.y());
        // The ring is seen at a slant, so its projected point does not turn by the cursor's own
        // angle. Only the sense and a clear minimum of 0.2 rad are required.
        EXPECT_GT(screenTurn, 0.2);
    }
}

TEST_F(GizmoTest, PerAxisScaleOfATurnedBoxActsAlongThatHandleAboutItsCentre)
{
    for (int i = 0; i < 3; ++i) {
        for (int direction : {1, -1}) {
            SCOPED_TRACE("handle " + std::to_string(i) + (direction > 0 ? " outwards" : " inwards"));
            build(FancyMeshManipulator::ModeScale, rigid(Vector3d(30, -20, 10), turned()), kObliqueEye);
            const Matrix4d before = box->getMatrix();
            const Vector3d a = axis(i);
            const QPoint from = widgetPointOf(center() + s * a);
            // Along the handle as it appears on the screen.
            const Vector3d screen = windowOf(center() + s * a) - windowOf(center());
            // Thirty pixels along the handle's screen direction, with y negated for widget
            // coordinates. A screen vector of (30, 40) has length 50 and gives the step (18, -24)
            // outwards or (-18, 24) inwards.
            const QPoint step(int(std::lround(30 * direction * screen.x() / screen.head<2>().norm())),
                              int(std::lround(-30 * direction * screen.y() / screen.head<2>().norm())));
            Input::drag(display(), Qt::LeftButton, from, from + step, 3);
            // Only a finished manipulation notifies. No call means that the press missed the cube
            // and the remaining checks would say nothing about scaling.
            ASSERT_EQ(first.calls.size(), 1u) << "the handle was not picked";

            // In the box's own frame: a scaling of that axis alone, about the box centre.
            const Matrix4d q = before.inverse() * box->getMatrix();
            // Because q is the old inverse times the new matrix, it describes the change in the
            // box's axes. Every element except (i, i) must match the identity; an off-diagonal
            // entry would be shear or a turn.
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    if (r != col || r != i) {
                        EXPECT_NEAR(q(r, col), r == col ? 1.0 : 0.0, 1e-9) << r << "," << col;
                    }
            EXPECT_TRUE(direction > 0 ? q(i, i) > 1.01 : q(i, i) < 0.99) << q(i, i);
            EXPECT_LT((apply(box->getMatrix(), Vector3d::Zero()) - apply(before, Vector3d::Zero())).norm(),
                      1e-9);
        }
    }
}

TEST_F(GizmoTest, CtrlAndAPressAnywhereEnlargesWhicheverWayTheCursorGoes)
{
    // One step goes left and the other down, and both must enlarge. The drag starts near the
    // bottom left corner, far from the gizmo in the middle, so it cannot hit a handle by chance.
    for (const QPoint& step : {QPoint(-40, 0), QPoint(0, 40)}) {
        build(FancyMeshManipulator::ModeScale, rigid(Vector3d(10, 0, 0), turned()), kObliqueEye);
        const Matrix4d before = box->getMatrix();
        const Matrix4d camera = view->glView()->getMatrix();
        Input::drag(display(), Qt::LeftButton, QPoint(30, 270), QPoint(30, 270) + step, 4,
                    Qt::ControlModifier);
        EXPECT_EQ(view->glView()->getMatrix(), camera) << "the camera stays";
        // This order gives the change in world axes. A uniform scaling is the same multiple of the
        // identity in every frame, so one diagonal element yields the factor even though the box
        // is turned.
        const Matrix4d change = box->getMatrix() * before.inverse();
        const double factor = change(0, 0);
        EXPECT_GT(factor, 1.01);
        EXPECT_TRUE((change.topLeftCorner<3, 3>().isApprox(factor * Matrix3d::Identity(), 1e-12)));
        EXPECT_LT((apply(box->getMatrix(), Vector3d::Zero()) - apply(before, Vector3d::Zero())).norm(), 1e-9);
    }
}

TEST_F(GizmoTest, TheFirstAxisWinsWhereTheArrowsOverlapOnScreen)
{
    // Looking along (1, 1, 0) the x arrow and the −y arrow lie on one screen line, the −y one nearer.
    build(FancyMeshManipulator::ModeTranslate, Matrix4d::Identity(), Vector3d(-700, -700, 0),
          Vector3d(0, 0, -1));
    const Vector3d x = windowOf(Vector3d(0.6 * s, 0, 0)) - windowOf(Vector3d::Zero());
    const Vector3d y = windowOf(Vector3d(0, -0.6 * s, 0)) - windowOf(Vector3d::Zero());
    // The cross product of the two screen vectors, compared with the squared length so that the
    // limit does not depend on the size in pixels. Without a real overlap the pick below would
    // prove nothing.
    ASSERT_LT(std::abs(x.x() * y.y() - x.y() * y.x()), 1e-6 * x.head<2>().squaredNorm()) << "arrows overlap";
    Input::press(display(), Qt::LeftButton, widgetPointOf(Vector3d(0.6 * s, 0, 0)));
    // The x arrow wins although the other is nearer, so the order of the handles decides and not
    // their depth.
    EXPECT_EQ(gizmo->activeHandle(), 1);
    Input::release(display(), Qt::LeftButton, widgetPointOf(Vector3d(0.6 * s, 0, 0)));
}

TEST_F(GizmoTest, TheGreenHandlesPointToMinusYOfTheBox)
{
    // Turned a quarter about z, the box's −y is the world's +x (right on the screen).
    const Matrix3d quarter(Eigen::AngleAxisd(M_PI / 2, Vector3d::UnitZ()));
    build(FancyMeshManipulator::ModeTranslate, rigid(Vector3d::Zero(), quarter));
    ASSERT_TRUE(axis(1).isApprox(Vector3d(1, 0, 0), 1e-12));
    const QImage frame = grab();
    // Searches 5 by 5 pixels around the projected point, because rounding can miss a thin line by
    // a pixel or two.
    auto colourNear = [&](const Vector3d& world, int channel) {
        const Vector3d w = windowOf(world);
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy)
                if (dominant(glPixel(frame, int(std::lround(w.x())) + dx, int(std::lround(w.y())) + dy),
                             channel))
                    return true;
        return false;
    };
    EXPECT_TRUE(colourNear(Vector3d(0.5 * s, 0, 0), 1));
    // The opposite side must stay free of green, or a line drawn through the centre in both
    // directions would pass as well.
    EXPECT_FALSE(colourNear(Vector3d(-0.5 * s, 0, 0), 1));
    Input::press(display(), Qt::LeftButton, widgetPointOf(Vector3d(0.6 * s, 0, 0)));
    EXPECT_EQ(gizmo->activeHandle(), 2);
    EXPECT_TRUE(gizmo->translateAxis().isApprox(Vector3d(1, 0, 0), 1e-12));
    Input::release(display(), Qt::LeftButton, widgetPointOf(Vector3d(0.6 * s, 0, 0)));
}

TEST_F(GizmoTest, CancelRestoresThePressMatrixAndOnlyAReleaseNotifies)
{
    struct Case
    {
        const char* name;
        int mode;
        // A function and not a fixed point, because the handle's pixel is known only after build
        // has rendered the frame for that case.
        std::function<QPoint(GizmoTest&)> handle;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"translate", FancyMeshManipulator::ModeTranslate,
         [](GizmoTest& t) { return t.widgetPointOf(t.center() + 0.6 * s * t.axis(0)); }, Qt::NoModifier},
        {"scale", FancyMeshManipulator::ModeScale,
         [](GizmoTest& t) { return t.widgetPointOf(t.center() + s * t.axis(2)); }, Qt::NoModifier},
        {"uniform scale", FancyMeshManipulator::ModeScale, [](GizmoTest&) { return QPoint(20, 20); },
         Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        for (const char* how : {"right press", "Escape", "release"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            // These decimals have no exact binary form. Cancelling by applying the reverse motion
            // would leave rounding errors, so the exact comparison below demands that the matrix
            // from the press is put back.
            build(c.mode, rigid(Vector3d(0.1, -0.2, 0.3), turned()), kObliqueEye);
            const Matrix4d before = box->getMatrix();
            const QPoint from = c.handle(*this);
            Input::press(display(), Qt::LeftButton, from, c.modifiers);
            ASSERT_NE(gizmo->activeHandle(), 0);
            Input::move(display(), from + QPoint(17, 23));
            // The drag must have changed the box first, otherwise a cancel that does nothing would
            // pass.
            ASSERT_NE(box->getMatrix(), before);
            const std::string ending = how;
            if (ending == "right press") {
                // The left button is still down when the right one cancels. Both releases follow,
                // and the late left release must neither notify nor move the box again.
                Input::press(display(), Qt::RightButton, from + QPoint(17, 23));
                Input::release(display(), Qt::RightButton, from + QPoint(17, 23));
                Input::release(display(), Qt::LeftButton, from + QPoint(17, 23));
            } else if (ending == "Escape") {
                // As with the right press, the left release arrives after the manipulation has
                // already ended.
                Input::keyClick(display(), Qt::Key_Escape);
                Input::release(display(), Qt::LeftButton, from + QPoint(17, 23));
            } else {
                Input::release(display(), Qt::LeftButton, from + QPoint(17, 23));
            }
            EXPECT_EQ(gizmo->activeHandle(), 0);
            if (ending == "release") {
                EXPECT_NE(box->getMatrix(), before);
                ASSERT_EQ(first.calls.size(), 1u);
                ASSERT_EQ(second.calls.size(), 1u);
                EXPECT_EQ(first.calls[0].first, gizmo);
                EXPECT_EQ(first.calls[0].second, static_cast<void*>(gizmo));
            } else {
                EXPECT_EQ(box->getMatrix(), before) << "bit for bit";
                EXPECT_TRUE(first.calls.empty());
                EXPECT_TRUE(second.calls.empty());
            }
            first.calls.clear();
            second.calls.clear();
        }
    }
}

TEST_F(GizmoTest, ModeZeroOrAMissLetsTheCameraOrbit)
{
    for (int mode : {FancyMeshManipulator::ModeNone, FancyMeshManipulator::ModeTranslate,
                     FancyMeshManipulator::ModeRotate, FancyMeshManipulator::ModeScale}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        build(mode, Matrix4d::Identity(), kObliqueEye);
        const Matrix4d target = box->getMatrix();
        const Matrix4d camera = view->glView()->getMatrix();
        // On the x arrow in mode 0; well away from every handle otherwise.
        const QPoint from = mode == 0 ? widgetPointOf(Vector3d(0.6 * s, 0, 0)) : QPoint(25, 275);
        // A press that no handle takes goes on to the orbit interaction, so the camera moves, the
        // box stays and no listener is called.
        Input::drag(display(), Qt::LeftButton, from, from + QPoint(30, 10));
        EXPECT_EQ(box->getMatrix(), target);
        EXPECT_NE(view->glView()->getMatrix(), camera);
        EXPECT_TRUE(first.calls.empty());
    }
    // Switched off, the gizmo neither picks nor draws.
    build(FancyMeshManipulator::ModeTranslate, Matrix4d::Identity(), kObliqueEye);
    gizmo->setVisible(false);
    // The drag starts where a visible gizmo would have offered its x arrow, so an unchanged box
    // shows that picking was off.
    Input::drag(display(), Qt::LeftButton, widgetPointOf(Vector3d(0.6 * s, 0, 0)), QPoint(20, 20));
    EXPECT_EQ(box->getMatrix(), Matrix4d::Identity());
}

TEST_F(GizmoTest, NoPickBeforeTheViewHasRendered)
{
    InteractiveView fresh(new GlMeshView);
    GlBoundingBox target(Vector3d(600, 600, 600), Vector3d::Zero());
    FancyMeshManipulator manipulator(&target);
    // In scale mode a press with Ctrl is accepted anywhere, without hitting a handle. A refusal
    // here can therefore come only from the view having no frame yet.
    manipulator.mode = FancyMeshManipulator::ModeScale;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 0), Qt::LeftButton, Qt::LeftButton,
                      Qt::ControlModifier);
    EXPECT_FALSE(manipulator.handleEvent(&press, fresh.glView()));
    EXPECT_EQ(manipulator.activeHandle(), 0);
}

TEST_F(GizmoTest, LookingDownTheZArrowNeverGivesANonFiniteMatrix)
{
    // The camera sits on the world z axis; the ray through the middle pixel runs along it, 2 mm
    // beside the box centre, inside the z arrow's box only.
    for (int mode : {FancyMeshManipulator::ModeTranslate, FancyMeshManipulator::ModeRotate,
                     FancyMeshManipulator::ModeScale}) {
        for (const Vector3d& offset : {Vector3d(2, -2, 0), Vector3d(0, 0, 0)}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (offset.isZero() ? ", centred" : ", beside"));
            build(mode, rigid(offset, Matrix3d::Identity()));
            // The middle of a 300 pixel view lies between pixels 149 and 150, so these three
            // positions surround the degenerate direction.
            for (const QPoint& at : {QPoint(150, 149), QPoint(149, 150), QPoint(151, 151)}) {
                Input::press(display(), Qt::LeftButton, at);
                // The path begins and ends on the press position. This covers moves of zero length
                // as well as tiny and large ones, where a division by a vanishing length could
                // occur.
                for (const QPoint& to : {at, at + QPoint(1, 0), at + QPoint(40, 30), at + QPoint(-60, 5), at})
                    Input::move(display(), to);
                Input::release(display(), Qt::LeftButton, at);
                // Whether a handle was picked is left open, so either the box or the camera may
                // have moved, and both matrices are checked.
                EXPECT_TRUE(box->getMatrix().allFinite());
                EXPECT_TRUE(view->glView()->getMatrix().allFinite());
            }
        }
    }
}

/// A view with a hand-made camera: at the origin, looking along −z, 100 × 100 pixels.
class FixedCameraView : public GlMeshView
{
  public:
    FixedCameraView()
    {
        // Filling the transform state by hand takes the place of a rendered frame, so the gizmo
        // can pick without a display or a GL context.
        m_transformState.viewport = Eigen::Vector4i(0, 0, 100, 100);
        perspectiveMatrixValues(60.0, 1.0, 10.0, 100000.0, m_transformState.projection.data());
        // With the identity here, world and camera coordinates are the same, and the boxes have to
        // sit at negative z to be in front of the camera.
        m_transformState.modelview.setIdentity();
    }
};

TEST(Gizmo, ACursorRayAlongTheArrowPicksNothingAndNoMatrixTurnsNonFinite)
{
    FixedCameraView view;
    // The middle pixel's ray runs exactly along the box's z arrow, 2 mm beside its centre: the
    // only box it enters is that arrow's, along which it cannot drag.
    GlBoundingBox box(Vector3d(600, 600, 600), Vector3d::Zero());
    FancyMeshManipulator gizmo(&box);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 40), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(70, 40), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    for (int mode : {FancyMeshManipulator::ModeTranslate, FancyMeshManipulator::ModeRotate,
                     FancyMeshManipulator::ModeScale}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        gizmo.mode = mode;
        // For an arrow along (0, 0, 1) and a ray along (0, 0, -1), the nearest-point formula has
        // the denominator 1 * 1 - (-1) * (-1) = 0, so a drag has no defined position along the
        // arrow.
        for (const Vector3d& offset : {Vector3d(2, -2, -1000), Vector3d(0, 0, -1000)}) {
            box.setMatrix(rigid(offset, Matrix3d::Identity()));
            const bool picked = gizmo.handleEvent(&press, &view);
            // Only the box beside the ray has a certain outcome. With the box centred on the ray,
            // the test leaves open whether something is picked and checks the matrix alone.
            if (mode == FancyMeshManipulator::ModeTranslate && offset.x() != 0) {
                EXPECT_FALSE(picked);
            }
            // Move and release are sent even after a refused press, since they must neither act on
            // leftover state nor leave a handle active.
            gizmo.handleEvent(&move, &view);
            gizmo.handleEvent(&release, &view);
            EXPECT_TRUE(box.getMatrix().allFinite());
            EXPECT_EQ(gizmo.activeHandle(), 0);
        }
    }
}

TEST_F(GizmoTest, HandlesShowInTheirColours)
{
    // The same scene without handles, kept as a reference to show that the colours found later
    // come from the gizmo and not from the box.
    build(FancyMeshManipulator::ModeNone, Matrix4d::Identity(), kObliqueEye);
    const QImage none = grab();
    for (int mode : {FancyMeshManipulator::ModeTranslate, FancyMeshManipulator::ModeRotate,
                     FancyMeshManipulator::ModeScale}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        gizmo->mode = mode;
        const QImage frame = grab();
        for (int i = 0; i < 3; ++i) {
            // Halfway along the arrow, 60 mm from the centre. The other modes replace this with
            // the middle of the cube or the most frontal point of the ring.
            Vector3d where = 0.5 * s * axis(i);
            if (mode == FancyMeshManipulator::ModeScale)
                where = s * axis(i); // the cube
            if (mode == FancyMeshManipulator::ModeRotate) {
                // The same construction as in the ring test, including the reversed sign for the
                // middle axis.
                const Vector3d normal = i == 1 ? Vector3d(-axis(1)) : axis(i);
                const Vector3d toViewer = (kObliqueEye - center()).normalized();
                where = s * (toViewer - toViewer.dot(normal) * normal).normalized();
            }
            const Vector3d w = windowOf(where);
            bool found = false;
            for (int dx = -2; dx <= 2 && !found; ++dx)
                for (int dy = -2; dy <= 2 && !found; ++dy)
                    found = dominant(
                        glPixel(frame, int(std::lround(w.x())) + dx, int(std::lround(w.y())) + dy), i);
            EXPECT_TRUE(found) << "handle " << i;
            // In the reference frame only the projected pixel itself is examined, not its
            // neighbourhood.
            EXPECT_FALSE(dominant(glPixel(none, int(std::lround(w.x())), int(std::lround(w.y()))), i));
        }
    }
}
