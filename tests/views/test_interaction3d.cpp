// Orbit camera and input filter: the camera's response to presses, drags, the wheel and resets,
// as a table of events fed to the interaction, and through a real display with a mesh view.
#include "viewtesting.h"

#include "views/animation.h"
#include "views/displaylayout.h"
#include "views/interaction3d.h"
#include "views/interactionfilter.h"
#include "views/interactiveview.h"

#include "gl/glmeshview.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QContextMenuEvent>
#include <QKeyEvent>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

namespace {

// Both corner points belong to the QRect, so glRect(0, 0, 199, 99) is 200 wide and 100 high. As y
// points up in GL coordinates, y1 is the lower edge on screen, although QRect calls it top().
QRect glRect(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

/// One event in GL coordinates of the display.
struct Step
{
    QEvent::Type type;
    QPoint pos;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    // Vertical angleDelta() of a wheel event, 120 for one notch. feed() reads it for QEvent::Wheel
    // and ignores it for other types.
    int wheel = 0;
};

// Builds the Qt event class that fits step.type and hands it straight to the interaction, with no
// display in between to route it or convert its position. Returns what handleEvent() returns,
// which is true for a consumed event. A type other than Wheel and KeyPress becomes a mouse event,
// so a new kind of step needs its own branch here.
bool feed(Interaction& interaction, const Step& step)
{
    if (step.type == QEvent::Wheel) {
        QWheelEvent event(QPointF(step.pos), QPointF(step.pos), QPoint(), QPoint(0, step.wheel), step.buttons,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        return interaction.handleEvent(&event);
    }
    if (step.type == QEvent::KeyPress) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        return interaction.handleEvent(&event);
    }
    QMouseEvent event(step.type, QPointF(step.pos), step.button, step.buttons, Qt::NoModifier);
    return interaction.handleEvent(&event);
}

// Qt's buttons() gives the state after the event, so the pressed button is joined to those already
// held: press(p, R, L) has button R and buttons L | R.
Step press(QPoint p, Qt::MouseButton b, Qt::MouseButtons held = {})
{
    return {QEvent::MouseButtonPress, p, b, held | b};
}
// A move is not caused by a button, so the kind of drag follows from held alone.
Step moveTo(QPoint p, Qt::MouseButtons held)
{
    return {QEvent::MouseMove, p, Qt::NoButton, held};
}
// The button let go is no longer in buttons(), and no other is listed, so this fits the release of
// the last button held.
Step releaseAt(QPoint p, Qt::MouseButton b)
{
    return {QEvent::MouseButtonRelease, p, b, Qt::NoButton};
}

/// Distance of the camera from the world origin.
double cameraDistance(const GlView* view)
{
    // The matrix takes world points into the camera's frame, so its translation column is the
    // world origin seen from the camera. Turning the camera about itself leaves the length of that
    // column unchanged.
    return view->getMatrix().block<3, 1>(0, 3).norm();
}

// Largest absolute difference between matching coefficients. One bound covers both the rotation
// entries, which lie within ±1, and the translations in millimetres.
double maxDifference(const Matrix4d& a, const Matrix4d& b)
{
    return (a - b).cwiseAbs().maxCoeff();
}

/// The mesh view turns the world into the depth-camera axes (a half turn about x) below the
/// camera; the orbit centre is given in the camera's frame before that turn.
Vector3d worldPointOfCenter(const Vector3d& center)
{
    // Half a turn about x negates y and z and is its own inverse: (150, -80, 400) becomes (150,
    // 80, -400).
    return Vector3d(center.x(), -center.y(), -center.z());
}

} // namespace

// Feeds each row's steps to a fresh interaction and compares what is pending before any release,
// so the numbers show the effect of the drag alone. Angles are in degrees and offsets in
// millimetres.
TEST(Interaction3D, EventsChangeTheCameraAsDragsRollsPansDolliesAndTheWheel)
{
    struct Case
    {
        const char* name;
        // Runs before the steps and places the camera, whose depth decides how far a pixel pans or
        // dollies.
        std::function<void(Interaction3D&)> setup;
        std::vector<Step> steps;
        // One entry per step, in the same order; a missing entry fails the comparison of the two
        // vectors.
        std::vector<bool> consumed;
        Vector3d angles; ///< pending pitch, yaw, roll after the steps
        Vector3d offset; ///< pending pan x, pan y, dolly
        bool rollMode;
    };
    const auto L = Qt::LeftButton;
    const auto R = Qt::RightButton;
    const auto M = Qt::MiddleButton;
    // Speeds are given in the order pan, rotation, zoom. At 6000 mm the depth factor is 6, so 10
    // px give 10 × 1/3 × 6 = 20 mm of pan, 10 × 0.1 = 1° of turn, or 10 × 4/3 × 6 = 80 mm of
    // dolly.
    auto start6m = [](Interaction3D& i) {
        i.setSpeed(1.0 / 3.0, 0.1, 4.0 / 3.0);
        i.translate(0, 0, -6000);
    };
    // The view is (0, 0, 199, 99): centre (100, 50), half sizes 100 and 50.
    const std::vector<Case> cases = {
        {"a left drag yaws by dx and pitches by -dy",
         start6m,
         {press({100, 50}, L), moveTo({110, 45}, L)},
         {true, true},
         {0.5, 1.0, 0.0},
         {0, 0, 0},
         false},
        {"80 % of the half width right of the centre rolls",
         start6m,
         {press({180, 50}, L), moveTo({180, 60}, L)},
         {true, true},
         {0, 0, 1.0},
         {0, 0, 0},
         true},
        {"80 % left of the centre rolls the other way round",
         start6m,
         {press({20, 50}, L), moveTo({20, 60}, L)},
         {true, true},
         {0, 0, -1.0},
         {0, 0, 0},
         true},
        {"70 % turns",
         start6m,
         {press({170, 50}, L), moveTo({180, 50}, L)},
         {true, true},
         {0, 1.0, 0},
         {0, 0, 0},
         false},
        {"near the top edge the roll follows dx",
         start6m,
         {press({100, 95}, L), moveTo({110, 95}, L)},
         {true, true},
         {0, 0, -1.0},
         {0, 0, 0},
         true},
        {"a right drag pans with the depth factor 6",
         start6m,
         {press({100, 50}, R), moveTo({110, 45}, R)},
         {true, true},
         {0, 0, 0},
         {20, -10, 0},
         false},
        {"close to the centre the factor is 1",
         [](Interaction3D& i) { i.translate(0, 0, -500); },
         {press({100, 50}, R), moveTo({110, 50}, R)},
         {true, true},
         {0, 0, 0},
         {1.0, 0, 0},
         false},
        {"a camera facing away uses factor 1",
         [](Interaction3D& i) { i.translate(0, 0, 3000); },
         {press({100, 50}, R), moveTo({110, 50}, R)},
         {true, true},
         {0, 0, 0},
         {1.0, 0, 0},
         false},
        {"a middle drag dollies",
         start6m,
         {press({100, 50}, M), moveTo({100, 60}, M)},
         {true, true},
         {0, 0, 0},
         {0, 0, 80},
         false},
        {"left and right together change nothing but are consumed",
         start6m,
         {press({100, 50}, L), press({100, 50}, R, L), moveTo({130, 70}, L | R)},
         {true, true, true},
         {0, 0, 0},
         {0, 0, 0},
         false},
        {"hovering, other buttons and keys pass",
         start6m,
         {moveTo({120, 50}, Qt::NoButton),
          press({100, 50}, Qt::BackButton),
          releaseAt({100, 50}, Qt::BackButton),
          {QEvent::KeyPress, {}, Qt::NoButton, Qt::NoButton}},
         {false, false, false, false},
         {0, 0, 0},
         {0, 0, 0},
         false},
    };
    // The place of the press, relative to the half size, picks turning or rolling: x = 180 is 80 /
    // 100 = 0.8 from the centre and rolls, x = 170 is 0.7 and turns, y = 95 is 45 / 50 = 0.9 and
    // rolls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InteractiveView view(new QxTest::RecordingGlView(2));
        // The rectangle has to be set before the steps, since the distance of a press from the
        // centre is measured against it.
        view.setRect(glRect(0, 0, 199, 99));
        // Declared after the view it points to, so it is destroyed first.
        Interaction3D interaction(&view);
        c.setup(interaction);
        std::vector<bool> consumed;
        for (const Step& step : c.steps)
            consumed.push_back(feed(interaction, step));
        EXPECT_EQ(consumed, c.consumed);
        // isApprox() compares relative to the size of the vectors and so is no use against zero,
        // where any rounding error would fail it. A row that expects zero is checked with
        // isZero(), which has an absolute tolerance.
        EXPECT_TRUE(interaction.pendingAngles().isApprox(c.angles, 1e-12) ||
                    (c.angles.isZero() && interaction.pendingAngles().isZero()))
            << interaction.pendingAngles().transpose();
        EXPECT_TRUE(interaction.pendingOffset().isApprox(c.offset, 1e-12) ||
                    (c.offset.isZero() && interaction.pendingOffset().isZero()))
            << interaction.pendingOffset().transpose();
        EXPECT_EQ(interaction.isRollMode(), c.rollMode);
        // What is pending is on screen already.
        EXPECT_LT(maxDifference(view.glView()->getMatrix(), interaction.computeCameraPose().inverse()), 1e-9);
    }
}

// Committing moves the pending part into the base pose. The pending values drop to zero while the
// resulting camera stays the same, so a picture that jumps on release would show up here as a
// matrix difference.
TEST(Interaction3D, ReleaseAndWheelCommitWithoutMovingThePicture)
{
    InteractiveView view(new QxTest::RecordingGlView(2));
    view.setRect(glRect(0, 0, 199, 99));
    Interaction3D interaction(&view);
    interaction.setSpeed(1.0 / 3.0, 0.1, 4.0 / 3.0);
    interaction.translate(0, 0, -6000);
    EXPECT_DOUBLE_EQ(cameraDistance(view.glView()), 6000.0);

    feed(interaction, press({100, 50}, Qt::LeftButton));
    // 40 px right and 30 px down leave 4° of yaw and 3° of pitch pending, so the release has two
    // angles to fold in together.
    feed(interaction, moveTo({140, 20}, Qt::LeftButton));
    const Matrix4d shown = view.glView()->getMatrix();
    EXPECT_TRUE(feed(interaction, releaseAt({140, 20}, Qt::LeftButton)));
    EXPECT_TRUE(interaction.pendingAngles().isZero());
    EXPECT_LT(maxDifference(interaction.computeCameraPose().inverse(), shown), 1e-9);

    // One notch of 120 at factor 6 and zoom speed 4/3: 480 mm nearer, committed at once.
    const double before = cameraDistance(view.glView());
    // A notch counts as half its delta: 60 × 4/3 × 6 = 480. The drag turned the camera about the
    // world origin, so the distance and with it the factor 6 are unchanged, and the dolly runs
    // straight towards the origin.
    EXPECT_TRUE(feed(interaction, {QEvent::Wheel, {100, 50}, Qt::NoButton, Qt::NoButton, 120}));
    EXPECT_TRUE(interaction.pendingOffset().isZero());
    EXPECT_NEAR(cameraDistance(view.glView()), before - 480.0, 1e-6);

    // With -1 as zoom speed the pan speed is used for zooming too, here 0.5.
    interaction.setSpeed(0.5, 0.1, -1);
    EXPECT_DOUBLE_EQ(interaction.zoomSpeed(), 0.5);
}

// The view's matrix is the source and the interaction follows it: setMatrix() first, then reset().
// In the other order the interaction would adopt the old matrix.
TEST(Interaction3D, ResetAdoptsExactlyTheMatrixSetOnTheView)
{
    InteractiveView view(new QxTest::RecordingGlView(2));
    view.setRect(glRect(0, 0, 199, 99));
    Interaction3D interaction(&view);
    // Leaves a translation and a rotation centre behind, so that the reset has earlier state to
    // discard.
    interaction.translate(10, 20, -3000);
    interaction.setRotationCenter(Vector3d(5, 6, 7));
    Matrix4d pose = Matrix4d::Identity();
    // AngleAxisd expects a unit axis; without normalized() the result would not be a rotation.
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    pose.block<3, 1>(0, 3) = Vector3d(100, -50, 700);
    view.glView()->setMatrix(pose);
    interaction.reset();
    // Compared exactly: a matrix recomputed by inverting the base would differ by rounding. The
    // base below is itself an inverse and gets a tolerance.
    EXPECT_EQ(view.glView()->getMatrix(), pose);
    EXPECT_TRUE(interaction.rotationCenter().isZero());
    EXPECT_LT(maxDifference(interaction.base(), pose.inverse()), 1e-12);
}

// handleEvent() returning true means the event stops at the filter. Wheel and paint events pass
// under each mask in the table, and the context menu is held back just for mask 0, as either flag
// lets it through.
TEST(InteractionFilter, ConsumesWhatItsMaskDoesNotLetThrough)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QKeyEvent keyRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QContextMenuEvent menu(QContextMenuEvent::Other, QPoint(1, 1));
    QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QEvent paint(QEvent::Paint);
    struct Case
    {
        int mask;
        std::vector<bool> consumed; ///< press, move, key, key release, menu, wheel, paint
    };
    const Case cases[] = {
        {0, {true, true, true, true, true, false, false}},
        {InteractionFilter::PassMouse, {false, false, true, true, false, false, false}},
        {InteractionFilter::PassKeys, {true, true, false, false, false, false, false}},
        {InteractionFilter::PassAll, {false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        InteractionFilter filter(c.mask);
        std::vector<bool> consumed;
        // The order has to match the columns of Case::consumed. The same event objects serve all
        // masks, since the return value alone is compared.
        for (QEvent* event : std::vector<QEvent*>{&press, &move, &key, &keyRelease, &menu, &wheel, &paint})
            consumed.push_back(filter.handleEvent(event));
        EXPECT_EQ(consumed, c.consumed) << "mask " << c.mask;
    }
}

// Runs the orbit camera in a mesh view that fills a 300 × 200 display, so events take the way
// through the display and its layout. Tests call build() themselves, which lets them change
// settings beforehand.
class OrbitDisplayTest : public QxTest::DisplayTest
{
  protected:
    void build()
    {
        createDisplay(300, 200);
        view = new InteractiveView(new GlMeshView);
        display()->addView(view);
        display()->displayLayout()->insertView(view, DisplayLayout::Left);
        // Gives the view its rectangle, which drags need for choosing between turn and roll.
        display()->layoutViews();
        orbit = std::make_unique<Interaction3D>(view);
        // The view gets a plain pointer; the fixture keeps ownership, so the view has to be
        // detached before orbit is freed.
        view->setInteraction(orbit.get());
        orbit->setSpeed(0.8, 0.1, 4.0 / 3.0);
        orbit->translate(0, 0, -6000);
        grab();
    }
    void TearDown() override
    {
        // view is still null if a test ended before build(). Detaching comes first and freeing
        // last, so no event during the base teardown can reach a deleted interaction. Note that
        // orbit.reset() frees the object, while orbit->reset() in the tests adopts the view's
        // matrix.
        if (view)
            view->setInteraction(nullptr);
        DisplayTest::TearDown();
        orbit.reset();
    }
    Vector3d windowOf(const Vector3d& world) const
    {
        Vector3d window;
        // EXPECT is needed here because a failing ASSERT returns without a value, which a function
        // returning Vector3d does not allow.
        EXPECT_TRUE(view->glView()->getTransformState().project(world, window));
        return window;
    }

    InteractiveView* view = nullptr;
    std::unique_ptr<Interaction3D> orbit;
};

// A point at the rotation centre has to keep its place in the window while the camera turns around
// it. The centre is put off the view axis, so turning about the world origin or the camera itself
// would shift the point.
TEST_F(OrbitDisplayTest, AFiftyPixelLeftDragYawsFiveDegreesAboutTheRotationCentre)
{
    build();
    const Vector3d center(150, -80, 400);
    const Matrix4d before = view->glView()->getMatrix();
    orbit->setRotationCenter(center);
    // No jump when the centre moves.
    EXPECT_LT(maxDifference(view->glView()->getMatrix(), before), 1e-6);
    grab();
    const Vector3d fixedPoint = worldPointOfCenter(center);
    const Vector3d windowBefore = windowOf(fixedPoint);

    // Starts in the middle of the display, where a left drag turns rather than rolls: 50 px × 0.1
    // = 5° of yaw.
    Input::drag(display(), Qt::LeftButton, QPoint(150, 100), QPoint(200, 100));
    grab();
    const Vector3d windowAfter = windowOf(fixedPoint);
    EXPECT_NEAR(windowAfter.x(), windowBefore.x(), 1e-6);
    EXPECT_NEAR(windowAfter.y(), windowBefore.y(), 1e-6);

    // The camera turned by 5° about its own y axis.
    const Eigen::Matrix3d relative =
        before.topLeftCorner<3, 3>().transpose() * view->glView()->getMatrix().topLeftCorner<3, 3>();
    const Eigen::AngleAxisd turn(relative);
    EXPECT_NEAR(turn.angle() * 180.0 / M_PI, 5.0, 1e-9);
    // The angle taken from a matrix is not negative, so the direction of the turn shows in the
    // sign of the axis. The absolute value accepts both directions.
    EXPECT_NEAR(std::abs(turn.axis().y()), 1.0, 1e-9);
    EXPECT_TRUE(orbit->pendingAngles().isZero()) << "committed by the release";
}

// Wheel steps scale with the distance, so a notch forward and a notch back do not cancel: 6000 -
// 480 = 5520, then 5520 + 441.6 = 5961.6. The pan speed of 0.8 has no part in it.
TEST_F(OrbitDisplayTest, AWheelNotchDolliesFourHundredEightyMillimetres)
{
    build();
    EXPECT_NEAR(cameraDistance(view->glView()), 6000.0, 1e-9);
    Input::wheel(display(), QPoint(150, 100), 120);
    EXPECT_NEAR(cameraDistance(view->glView()), 5520.0, 1e-6);
    Input::wheel(display(), QPoint(150, 100), -120);
    // Further away the factor is larger again: 5.52 × 4/3 × 60.
    EXPECT_NEAR(cameraDistance(view->glView()), 5520.0 + 5.52 * 4.0 / 3.0 * 60.0, 1e-6);
}

// An animated reset keeps two things apart: the interaction's state, which jumps to the target,
// and the view's matrix, which travels there. A later call works on the state and must win over
// the running animation.
TEST_F(OrbitDisplayTest, AnAnimatedResetShowsTheWayButLaterCallsKeepTheirEffect)
{
    settings().set("animateMatrixChange", true);
    settings().set("animationsDuration", 200);
    build();
    const Matrix4d previous = view->glView()->getMatrix();
    Matrix4d pose = Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Vector3d::UnitY()).toRotationMatrix();
    pose.block<3, 1>(0, 3) = Vector3d(300, 0, 2000);

    // The state is the end state at once; the picture starts from the previous pose.
    view->glView()->setMatrix(pose);
    orbit->reset();
    // reset() has put the former matrix back on the view as the start of the animation, although
    // setMatrix() had just replaced it.
    EXPECT_EQ(view->glView()->getMatrix(), previous);
    EXPECT_LT(maxDifference(orbit->base(), pose.inverse()), 1e-12);
    // qWaitFor() runs the event loop, which the animation needs to advance. The last step has to
    // land on the target exactly, without rounding from interpolation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->glView()->getMatrix() == pose; }, 5000));

    // A translation right after a reset is not overwritten by the animation.
    view->glView()->setMatrix(previous);
    orbit->reset();
    // Starts from the reset's target, not from the pose still on screen, so the expected matrix
    // can be computed at once.
    orbit->translate(0, 0, -100);
    const Matrix4d translated = orbit->computeCameraPose().inverse();
    // Twice the duration, so an animation still running would have written its own end pose by
    // now.
    QTest::qWait(400);
    EXPECT_LT(maxDifference(view->glView()->getMatrix(), translated), 1e-9);
    // Guards against a translation that did nothing: 100 mm were asked for, so a difference above
    // 50 is certain to come from it.
    EXPECT_GT(maxDifference(translated, previous), 50.0);
}

// Animations are told apart by name, and a new one replaces a running one of the same name. The
// name therefore has to differ between views and stay the same for resets of one view.
TEST_F(OrbitDisplayTest, AnimatedResetsOfTwoViewsBothArriveAndEachViewReplacesOnlyItsOwn)
{
    settings().set("animateMatrixChange", true);
    settings().set("animationsDuration", 200);
    build();
    // A second 3-D view with its own camera, as the point-cloud and mesh views have.
    auto* other = new InteractiveView(new GlMeshView);
    display()->addView(other);
    display()->displayLayout()->insertView(other, DisplayLayout::Right, view);
    display()->layoutViews();
    // A local object, so other must drop its pointer before the test ends.
    Interaction3D otherOrbit(other);
    other->setInteraction(&otherOrbit);
    otherOrbit.translate(0, 0, -6000);
    grab();

    std::map<InteractiveView*, std::vector<std::string>> names;
    for (InteractiveView* v : {view, other})
        QObject::connect(v, &InteractiveView::runAnimation, v,
                         [&names, v](Animation* animation) { names[v].push_back(animation->name()); });

    Matrix4d pose = Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Vector3d(300, 0, 2000);
    Matrix4d otherPose = Matrix4d::Identity();
    otherPose.block<3, 1>(0, 3) = Vector3d(-200, 100, 3000);
    view->glView()->setMatrix(pose);
    orbit->reset();
    other->glView()->setMatrix(otherPose);
    // Started while the first view's animation is still on its way, as no event loop has run in
    // between.
    otherOrbit.reset();
    // Neither reset stops the other's animation half way.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->glView()->getMatrix() == pose && other->glView()->getMatrix() == otherPose; },
        5000))
        << "first view " << maxDifference(view->glView()->getMatrix(), pose) << " mm away, second "
        << maxDifference(other->glView()->getMatrix(), otherPose);
    ASSERT_EQ(names[view].size(), 1u);
    ASSERT_EQ(names[other].size(), 1u);
    EXPECT_NE(names[view].front(), names[other].front());
    for (InteractiveView* v : {view, other})
        EXPECT_EQ(names[v].front().rfind("Reset3D", 0), 0u) << names[v].front();

    // Two resets of one view: the second animation has the first one's name and replaces it.
    Matrix4d nearer = Matrix4d::Identity();
    nearer.block<3, 1>(0, 3) = Vector3d(0, 0, 1000);
    view->glView()->setMatrix(Matrix4d::Identity());
    // Replaced before it can arrive: the second reset follows without an event loop, and the wait
    // below ends at nearer.
    orbit->reset();
    view->glView()->setMatrix(nearer);
    orbit->reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->glView()->getMatrix() == nearer; }, 5000));
    // One name from the first part and two from here. ASSERT stops the test before the indices
    // below could run past the end.
    ASSERT_EQ(names[view].size(), 3u);
    EXPECT_EQ(names[view][1], names[view][2]);
    EXPECT_EQ(names[view][1], names[view][0]);

    // Detach, take out of the display, then delete, so the display does not hold a deleted view.
    other->setInteraction(nullptr);
    display()->removeView(other);
    delete other;
}

TEST_F(OrbitDisplayTest, AResetWithDurationZeroEndsAtTheFirstStep)
{
    settings().set("animateMatrixChange", true);
    build();
    Matrix4d pose = Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Vector3d(0, 100, 3000);
    view->glView()->setMatrix(pose);
    orbit->reset();
    // A NaN compares unequal to everything, so a matrix spoilt by a division by zero would let
    // this wait run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->glView()->getMatrix() == pose; }, 5000));
    EXPECT_TRUE(view->glView()->getMatrix().allFinite());
}
