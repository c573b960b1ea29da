// View groups: linked properties, the group's reset and link entries, centring the 2-D members
// on a point or on the intersection of their slices, and what a grouped 2-D view's double-click,
// tilt and wheel do to the other members.
#include "imageviewtesting.h"

#include "views/interactionview2d.h"
#include "views/viewgroup.h"

#include "gl/glslice.h"
#include "gl/sliceplane.h"

#include <Eigen/LU>

#include <QAction>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

// Adds nothing to its base but a suite name. The tests get views from createViews, join them with
// groupOf, change one member and look at the others. The group is local to the test body, so it is
// gone before the fixture is torn down.
class ViewGroupTest : public QxTest::ImageViewTest
{
};

namespace {

/// The default plane of an orientation moved to origin, with half extents of 50 mm.
SlicePlane planeThrough(int orientation, const Vector3d& origin)
{
    // The rotation part is kept and the translation column replaced, so the plane keeps its
    // direction and has its centre at origin.
    Matrix4d m = slicePlaneForOrientation(orientation).matrix();
    m.block<3, 1>(0, 3) = origin;
    return SlicePlane(m, 50.0, 50.0);
}

/// Distance of a point from a slice's (unbounded) plane.
double distanceFromPlane(const GlSlice& slice, const Vector3d& p)
{
    // The normal is brought to unit length so that the dot product is a distance in millimetres;
    // the slice's half extents play no part.
    const SlicePlane plane = slice.getPlane();
    return std::abs(plane.normal().normalized().dot(p - plane.center()));
}

std::unique_ptr<ViewGroup> groupOf(const std::vector<ImageView2D*>& views)
{
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; a refused
    // view fails the test but the group is still returned.
    auto group = std::make_unique<ViewGroup>();
    for (ImageView2D* view : views)
        EXPECT_TRUE(group->addView(view));
    return group;
}

} // namespace

TEST_F(ViewGroupTest, ALinkedZoomReachesEveryOtherMemberOnce)
{
    std::vector<ImageView2D*> views = createViews(3);
    std::unique_ptr<ViewGroup> group = groupOf(views);
    EXPECT_FALSE(group->addView(views[0])) << "already a member";
    EXPECT_EQ(views[1]->viewGroup(), group.get());

    group->link("zoom");
    // Linking twice must not connect twice: the property is listed once, and the counts below stay
    // at 1.
    group->link("zoom");
    EXPECT_TRUE(group->isLinked("zoom"));
    EXPECT_EQ(group->linkedProperties(), QStringList{"zoom"});
    std::vector<std::unique_ptr<QSignalSpy>> zooms;
    for (ImageView2D* view : views)
        zooms.push_back(std::make_unique<QSignalSpy>(view, SIGNAL(zoomChanged(double))));
    // The spies count the sender as well, so a change echoed back to views[0] as a second signal
    // would fail here.
    views[0]->setZoom(2.0);
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(zooms[i]->count(), 1) << "view " << i;
        EXPECT_DOUBLE_EQ(views[i]->zoom(), 2.0) << "view " << i;
    }

    // The group's reset reaches every member.
    views[0]->contextMenuEvaluate(views[0]->action("Reset"));
    for (ImageView2D* view : views)
        EXPECT_DOUBLE_EQ(view->zoom(), 1.0);

    // The menu entry unlinks and links again.
    QAction* link = views[1]->action("Link Zoom");
    // Triggering a checkable action flips its check mark. Set to checked first, the entry goes to
    // unchecked and unlinks; the second trigger checks it and links again.
    link->setChecked(true);
    link->trigger();
    EXPECT_FALSE(group->isLinked("zoom"));
    views[2]->setZoom(3.0);
    EXPECT_DOUBLE_EQ(views[0]->zoom(), 1.0) << "unlinked";
    link->trigger();
    EXPECT_TRUE(group->isLinked("zoom"));
    views[2]->setZoom(1.5);
    EXPECT_DOUBLE_EQ(views[0]->zoom(), 1.5);

    // A member that leaves is no longer linked.
    QSignalSpy removed(group.get(), SIGNAL(viewRemoved(InteractiveView*)));
    // Leaving clears the view's group pointer and cuts its links, so the 5.0 set below stays with
    // views[2].
    EXPECT_TRUE(group->removeView(views[2]));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(views[2]->viewGroup(), nullptr);
    views[2]->setZoom(5.0);
    EXPECT_DOUBLE_EQ(views[0]->zoom(), 1.5);
}

// NaN is unequal to itself, so a setter that compares old and new value cannot stop it from
// circling between linked views. The group has to end the round itself.
TEST_F(ViewGroupTest, ANaNPassesThroughTheGroupOnceAndStops)
{
    std::vector<ImageView2D*> views = createViews(3);
    std::unique_ptr<ViewGroup> group = groupOf(views);
    std::vector<std::unique_ptr<QSignalSpy>> zooms;
    for (ImageView2D* view : views)
        zooms.push_back(std::make_unique<QSignalSpy>(view, SIGNAL(zoomChanged(double))));
    // Should the change go round, the link is cut after a while instead of the stack running out
    // (connected before the link, so that it runs first).
    int emitted = 0;
    for (ImageView2D* view : views)
        QObject::connect(view, &ImageView2D::zoomChanged, [&] {
            // A correct run emits 9 signals, three changes in three views, far below the limit.
            // Past 60 the unlink ends the loop, and the final isLinked check reports it as a
            // failure.
            if (++emitted > 60)
                group->unlink("zoom");
        });
    group->link("zoom");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN still counts as a change for the setters, so a second NaN passes through again; a
    // number after it reaches every member as well.
    const double values[] = {nan, nan, 2.0};
    for (size_t step = 0; step < 3; ++step) {
        // The middle member sends, so the change has to reach a view added before it and one added
        // after it.
        views[1]->setZoom(values[step]);
        for (size_t i = 0; i < views.size(); ++i) {
            // One more signal per view and step: 1, 2 and 3 after the three changes.
            EXPECT_EQ(zooms[i]->count(), int(step) + 1) << "view " << i << ", change " << step;
            if (std::isnan(values[step])) {
                EXPECT_TRUE(std::isnan(views[i]->zoom())) << "view " << i;
            } else {
                EXPECT_DOUBLE_EQ(views[i]->zoom(), values[step]) << "view " << i;
            }
        }
    }
    EXPECT_TRUE(group->isLinked("zoom"));
}

TEST_F(ViewGroupTest, PropertiesWithoutNotifySignalOrSetterConnectNothingButAreRecorded)
{
    std::vector<ImageView2D*> views = createViews(2);
    // A member without the property at all: only the two image views are linked.
    InteractiveView plain(new QxTest::RecordingGlView(2));
    std::unique_ptr<ViewGroup> group = groupOf(views);
    ASSERT_TRUE(group->addView(&plain));

    group->link("lowerLimit");
    EXPECT_TRUE(group->isLinked("lowerLimit"));
    views[0]->setLowerLimit(0.3);
    // The link is recorded, yet views[1] keeps its own 0.02 because no connection carries the
    // change.
    EXPECT_DOUBLE_EQ(views[1]->lowerLimit(), 0.02);

    group->link("zoom");
    QSignalSpy zoom(views[1], SIGNAL(zoomChanged(double)));
    // The plain view has no zoom to set, and this must not keep the change from the other image
    // view.
    views[0]->setZoom(2.0);
    EXPECT_EQ(zoom.count(), 1);

    group->unlink("zoom");
    EXPECT_FALSE(group->isLinked("zoom"));
    views[0]->setZoom(4.0);
    EXPECT_DOUBLE_EQ(views[1]->zoom(), 2.0);
    group->removeView(&plain);

    // The links go with the group.
    group->link("zoom");
    // Linking alone copies nothing: views[0] is at 4.0 and views[1] still at 2.0. After the group
    // is destroyed, the 6.0 set below stays with views[0], which shows that the connections are
    // gone.
    group.reset();
    EXPECT_EQ(views[0]->viewGroup(), nullptr);
    views[0]->setZoom(6.0);
    EXPECT_DOUBLE_EQ(views[1]->zoom(), 2.0);
}

TEST_F(ViewGroupTest, CenterOnMovesTheSliceViewsAtOnceWithoutADurationAndAnimatedWithOne)
{
    settings().set("animateMatrixChange", true);
    settings().set("animationsDuration", 0);
    std::vector<ImageView2D*> views = createViews(2);
    std::unique_ptr<ViewGroup> group = groupOf(views);
    const Vector3d point(12, -4, 7);
    // Animation is switched on, but a duration of 0 makes the move complete before the call
    // returns.
    group->centerOn(point);
    for (ImageView2D* view : views)
        EXPECT_LT((QxTest::translationOf(view->sliceView()->getMatrix()) - point).norm(), 1e-12);

    settings().set("animationsDuration", 150);
    const Vector3d next(-3, 9, 1);
    group->centerOn(next);
    // No events have been processed since the call, so the animation has not moved the view yet.
    EXPECT_LT((QxTest::translationOf(views[0]->sliceView()->getMatrix()) - point).norm(), 1e-12)
        << "still to come";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (QxTest::translationOf(views[1]->sliceView()->getMatrix()) - next).norm() < 1e-9; },
        5000));
    // The wait looked at views[1]; both views are expected to arrive together, so this one is
    // checked without another wait.
    EXPECT_LT((QxTest::translationOf(views[0]->sliceView()->getMatrix()) - next).norm(), 1e-9);
}

TEST_F(ViewGroupTest, CenterIntersectionCentresAllViewsOnTheCommonPointOfThreeSlices)
{
    std::vector<ImageView2D*> views = createViews(3, 300, 100);
    const Vector3d common(-3, 7, 5);
    // Each plane fixes one coordinate of the common point: z = 5 here, then x = -3 and y = 7. The
    // remaining coordinates differ from it on purpose, so centring on a slice's own centre would
    // fail.
    views[0]->slice()->setPlane(planeThrough(0, Vector3d(20, -10, common.z())));
    views[1]->slice()->setPlane(planeThrough(1, Vector3d(common.x(), 4, 0)));
    views[2]->slice()->setPlane(planeThrough(2, Vector3d(1, common.y(), -8)));
    std::unique_ptr<ViewGroup> group = groupOf(views);
    group->centerIntersection();
    for (ImageView2D* view : views)
        EXPECT_LT((QxTest::translationOf(view->sliceView()->getMatrix()) - common).norm(), 1e-9);

    // Two parallel planes have no common point: nothing moves.
    views[1]->slice()->setPlane(planeThrough(0, Vector3d(0, 0, 30)));
    // A known position to compare with: with planes at z = 5 and z = 30 there is no intersection,
    // and the view must stay at (1, 1, 1).
    views[0]->sliceView()->setMatrix(QxTest::translationMatrix(1, 1, 1));
    group->centerIntersection();
    EXPECT_LT((QxTest::translationOf(views[0]->sliceView()->getMatrix()) - Vector3d(1, 1, 1)).norm(), 1e-12);
}

TEST_F(ViewGroupTest, ADoubleClickCentresTheOtherMembersOnTheClickedPoint)
{
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        settings().set("animateMatrixChange", animated);
        settings().set("animationsDuration", 150);
        std::vector<ImageView2D*> views = createViews(3, 300, 100);
        // This slice and the next start 40 mm off the origin, so that they do not already pass
        // through the clicked point.
        views[1]->slice()->setPlane(planeThrough(1, Vector3d(40, 0, 0)));
        views[2]->slice()->setPlane(planeThrough(2, Vector3d(0, -40, 0)));
        std::unique_ptr<ViewGroup> group = groupOf(views);
        // Painting first brings the view's transform state up to date for the unprojection below.
        grab();
        const SlicePlane own = views[0]->slice()->getPlane();

        const QRect r = views[0]->rect();
        const int x = (r.left() + r.right()) / 2 + 15;
        const int y = (r.top() + r.bottom()) / 2 - 10;
        Vector3d p;
        // The expected point is worked out before the click, from the view as it was when clicked.
        ASSERT_TRUE(views[0]->sliceView()->getTransformState().unproject(Vector3d(x, y, 0.5), p));
        // The position is in GL coordinates with y up; glPoint turns it into the widget pixel Qt
        // expects.
        Input::doubleClick(display(), Qt::LeftButton, Input::glPoint(display(), x, y));
        if (animated) {
            EXPECT_GT(distanceFromPlane(*views[1]->slice(), p), 1.0) << "the move is still to come";
        }
        // One wait serves both rounds: without animation the condition holds at once, with it the
        // event loop has to run the move.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return distanceFromPlane(*views[1]->slice(), p) < 1e-9 &&
                       distanceFromPlane(*views[2]->slice(), p) < 1e-9;
            },
            5000));
        // The clicked view's own slice plane must stay as it was.
        EXPECT_LT(QxTest::maxDifference(views[0]->slice()->getPlane().matrix(), own.matrix()), 1e-12);
        // The group goes before the next round asks for new views.
        group.reset();
    }
}

TEST_F(ViewGroupTest, ATiltWithLinkedZoomMovesAtMostTwoOthersAndTheSecondMemberStepsTheOtherWay)
{
    std::vector<ImageView2D*> views = createViews(4, 400, 100);
    for (ImageView2D* view : views)
        show(view, QxTest::greyImage(6, 6, 6, {90}));
    std::unique_ptr<ViewGroup> group = groupOf(views);
    group->link("zoom");
    std::vector<Matrix4d> before;
    for (ImageView2D* view : views)
        before.push_back(view->sliceView()->getMatrix());

    // Ten pixels to the right with Ctrl held, sent as two moves of 5 pixels.
    Input::drag(display(), Qt::LeftButton, at(views[0]), at(views[0], 10, 0), 2, Qt::ControlModifier);
    int followed = 0;
    // The dragged view is left out, and each comparison adds 1 when that view's matrix changed.
    // With two followers and views[3] unchanged, they must be views[1] and views[2].
    for (size_t i = 1; i < views.size(); ++i)
        followed += QxTest::maxDifference(views[i]->sliceView()->getMatrix(), before[i]) > 1e-9;
    EXPECT_EQ(followed, 2);
    EXPECT_GT(QxTest::maxDifference(views[1]->sliceView()->getMatrix(), before[1]), 1e-9);
    EXPECT_LT(QxTest::maxDifference(views[3]->sliceView()->getMatrix(), before[3]), 1e-12);

    // The second member steps the other way round.
    EXPECT_EQ(views[1]->ownInteraction()->sliceStepSign(), 1);
    // Counted from the dragged view, views[2] is the second follower and has the opposite sign to
    // views[1].
    EXPECT_EQ(views[2]->ownInteraction()->sliceStepSign(), -1);
}
