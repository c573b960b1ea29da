// The measuring line's editor in a 2-D view, driven through a shown display: placing the two
// points, moving both or one, the Shift constraint, the menu click, deleting, scaling, presses
// that miss, and the codes the listener hears.
#include "imageviewtesting.h"

#include "views/interactionview2d.h"
#include "views/interactiveobject.h"
#include "views/pointbasedannotationmanipulator.h"

#include "gl/glpointbasedannotation.h"

#include <vector>

using namespace Quendrix;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

namespace {

// Edits a two-point line with mouse input and compares its points with the world positions under
// the cursor. A test calls build() to put the line and its editor into a view, then usually
// place() to set both points by clicks, and then drags or clicks near them. CodeRecorder notes the
// codes the editor sends to its listener, in order, so the tests can tell changes during a drag
// from the report at its end. It copies each int out of the event data, which must point to one.
class CodeRecorder : public ManipulatorListener
{
  public:
    void onManipulatorEvent(Manipulator*, void* eventData) override
    {
        codes.push_back(*static_cast<int*>(eventData));
    }
    std::vector<int> codes;
};

using Code = PointBasedAnnotationManipulator::Code;

} // namespace

class MeasuringLineTest : public QxTest::ImageViewTest
{
  protected:
    void build(int allowedModes, bool withMenu = false)
    {
        view = createView(240, 200);
        view->setContextMenuEnabled(withMenu);
        line = new GlLine;
        editor = new PointBasedAnnotationManipulator(line);
        editor->allowedModes = allowedModes;
        editor->addListener(&recorder);
        // The pair owns the line and the editor, so the two raw pointers are valid only as long as
        // it lives.
        pair = std::make_unique<Interactive<GlLine, PointBasedAnnotationManipulator>>(line, editor, true);
        view->addInteractiveObject(pair.get());
        grab();
    }

    void TearDown() override
    {
        // The pair leaves the view while both still exist, and its parts are deleted only after
        // the base class has torn down. The check covers a test that stopped before build() was
        // done.
        if (view && pair)
            view->removeInteractiveObject(pair.get());
        QxTest::ImageViewTest::TearDown();
        pair.reset();
    }

    /// World point under the pixel dx right of and dy above the view's centre.
    Vector3d world(int dx, int dy) const
    {
        // Whole-number division, so a view spanning 0 to 239 has its centre at pixel 119. The
        // depth of 0.5 lies halfway through the depth range.
        const QRect r = view->rect();
        Vector3d p;
        EXPECT_TRUE(view->sliceView()->getTransformState().unproject(
            Vector3d((r.left() + r.right()) / 2 + dx, (r.top() + r.bottom()) / 2 + dy, 0.5), p));
        return p;
    }

    /// Places the two points with left clicks, moving between them.
    void place(QPoint a, QPoint b)
    {
        Input::click(display(), Qt::LeftButton, at(view, a.x(), a.y()));
        // The second point follows the cursor between the clicks, so the move belongs to the
        // placement.
        Input::move(display(), at(view, b.x(), b.y()));
        Input::click(display(), Qt::LeftButton, at(view, b.x(), b.y()));
        // Drops the codes of the placement, so that tests see only what follows.
        recorder.codes.clear();
    }

    static double distance(const Vector3d& a, const Vector3d& b) { return (a - b).norm(); }

    ImageView2D* view = nullptr;
    GlLine* line = nullptr;
    PointBasedAnnotationManipulator* editor = nullptr;
    std::unique_ptr<Interactive<GlLine, PointBasedAnnotationManipulator>> pair;
    CodeRecorder recorder;
};

TEST_F(MeasuringLineTest, TwoClicksPlaceTheLineAndItsLengthLabelFollows)
{
    build(18);
    EXPECT_EQ(editor->mode(), PointBasedAnnotationManipulator::ModePlace);
    Input::click(display(), Qt::LeftButton, at(view, -30, 0));
    Input::move(display(), at(view, 30, 40));
    Input::click(display(), Qt::LeftButton, at(view, 30, 40));
    // The first click reports nothing; the single move gives PointsChanging and the second click
    // ends the placement.
    EXPECT_EQ(recorder.codes, (std::vector<int>{Code::PointsChanging, Code::PlacingFinished}));
    EXPECT_EQ(editor->mode(), PointBasedAnnotationManipulator::ModeNone);
    ASSERT_EQ(line->getPoints().size(), 2u);
    EXPECT_LT(distance(line->getPoints()[0], world(-30, 0)), 1e-9);
    EXPECT_LT(distance(line->getPoints()[1], world(30, 40)), 1e-9);
    // The points are 60 pixels apart across and 40 up, about 72.1 pixels; the length is that
    // distance in world units.
    EXPECT_NEAR(line->getLength(), distance(world(-30, 0), world(30, 40)), 1e-9);
    EXPECT_EQ(line->getLabelText(), GlLine::lengthText(line->getLength()));

    // Hovering after the placement is left to the view.
    Input::move(display(), at(view, 0, 0));
    EXPECT_EQ(recorder.codes.size(), 2u);
}

TEST_F(MeasuringLineTest, LeftDragsMoveBothPointsAndRightDragsOne)
{
    build(18);
    place({-30, 0}, {30, 10});
    const Vector3d a = line->getPoints()[0];
    const Vector3d b = line->getPoints()[1];

    Input::drag(display(), Qt::LeftButton, at(view, -30, 0), at(view, -20, 5), 2);
    // One change for each of the two steps, then the end of the move at the release.
    EXPECT_EQ(recorder.codes,
              (std::vector<int>{Code::PointsChanging, Code::PointsChanging, Code::MoveAllFinished}));
    const Vector3d shift = world(-20, 5) - world(-30, 0);
    EXPECT_LT(distance(line->getPoints()[0], a + shift), 1e-9);
    EXPECT_LT(distance(line->getPoints()[1], b + shift), 1e-9);

    recorder.codes.clear();
    const Vector3d movedA = line->getPoints()[0];
    // The press is 10 pixels right of and 5 above the second point and still takes it. The point
    // then goes to the cursor itself and does not keep that offset.
    Input::drag(display(), Qt::RightButton, at(view, 40, 15), at(view, 45, 30), 1);
    EXPECT_EQ(recorder.codes, (std::vector<int>{Code::PointsChanging, Code::MovePointFinished}));
    EXPECT_LT(distance(line->getPoints()[0], movedA), 1e-12);
    EXPECT_LT(distance(line->getPoints()[1], world(45, 30)), 1e-9);
    EXPECT_NEAR(line->getLength(), distance(movedA, world(45, 30)), 1e-9);
}

TEST_F(MeasuringLineTest, ShiftKeepsTheMovedPointOnTheScreenAxisThroughItsNeighbour)
{
    build(18);
    place({-30, 0}, {30, 10});
    const Vector3d a = line->getPoints()[0];
    // The press takes the point (a press with Shift starts nothing); Shift is held while dragging.
    const auto shiftDrag = [&](QPoint from, QPoint to) {
        Input::press(display(), Qt::RightButton, at(view, from.x(), from.y()));
        Input::move(display(), at(view, to.x(), to.y()), Qt::ShiftModifier);
        Input::release(display(), Qt::RightButton, at(view, to.x(), to.y()), Qt::ShiftModifier);
    };
    // Mostly to the right of the neighbour: the point slides along the horizontal through it.
    shiftDrag({30, 10}, {35, 14});
    // The neighbour is at (-30, 0), so the cursor at (35, 14) is 65 across and 14 up from it. The
    // larger part wins: x follows the cursor and y is taken from the neighbour.
    EXPECT_LT(distance(line->getPoints()[1], Vector3d(world(35, 0).x(), a.y(), a.z())), 1e-9);
    // Mostly above it: along the vertical.
    shiftDrag({35, 0}, {-25, 60});
    // The drag starts at (35, 0), where the last one left the point. The cursor ends 5 across and
    // 60 up from the neighbour, so now x is the neighbour's and y follows.
    EXPECT_LT(distance(line->getPoints()[1], Vector3d(a.x(), world(0, 60).y(), a.z())), 1e-9);
    EXPECT_EQ(recorder.codes.back(), Code::MovePointFinished);
}

TEST_F(MeasuringLineTest, ARightClickOnAPointAsksForTheMenuAndEndsTheMove)
{
    build(18, true);
    place({-30, 0}, {30, 10});
    const QStringList entries =
        answerMenu([&] { Input::click(display(), Qt::RightButton, at(view, 30, 10)); });
    EXPECT_FALSE(entries.isEmpty());
    ASSERT_FALSE(recorder.codes.empty());
    // The right press has begun to move the point. Were the move not ended, the editor would stay
    // in its mode after the menu.
    EXPECT_EQ(recorder.codes.back(), Code::MovePointFinished);
    EXPECT_EQ(editor->mode(), PointBasedAnnotationManipulator::ModeNone);
}

TEST_F(MeasuringLineTest, DeletingTheLastPointRemovesNothingButStillReports)
{
    build(18);
    place({-30, 0}, {30, 10});
    // Each click also asks for the view's menu (its image entries), which is closed at once.
    QxTest::MenuCloser menus;
    const auto deleteAt = [&](int dx, int dy) {
        Input::click(display(), Qt::RightButton, at(view, dx, dy), Qt::ControlModifier);
        // Delivers what the click has posted before the codes and points are checked.
        QCoreApplication::sendPostedEvents();
    };
    deleteAt(30, 10);
    EXPECT_EQ(recorder.codes, (std::vector<int>{Code::DeleteDone}));
    ASSERT_EQ(line->getPoints().size(), 1u);
    deleteAt(-30, 0);
    // The code comes although the point stays, so a listener cannot take DeleteDone as proof that
    // a point has gone; it has to look at the points.
    EXPECT_EQ(recorder.codes, (std::vector<int>{Code::DeleteDone, Code::DeleteDone}));
    EXPECT_EQ(line->getPoints().size(), 1u);
}

TEST_F(MeasuringLineTest, ScalingOneHundredPixelsDownCollapsesOntoTheCentroid)
{
    build(32);
    place({-30, 0}, {30, 10});
    const Vector3d centroid = 0.5 * (line->getPoints()[0] + line->getPoints()[1]);
    // The scale falls to zero at 100 pixels down, counted from the press. Were each of the four
    // steps of 25 pixels applied to the last result, 0.75 to the fourth power, about 0.32, would
    // remain.
    Input::drag(display(), Qt::RightButton, at(view, -30, 0), at(view, -30, -100), 4);
    EXPECT_EQ(recorder.codes.back(), Code::ScalingFinished);
    for (const Vector3d& p : line->getPoints())
        EXPECT_LT(distance(p, centroid), 1e-9);
}

TEST_F(MeasuringLineTest, APressAwayFromThePointsIsLeftToTheView)
{
    build(18);
    place({-30, 0}, {30, 10});
    // About 67 pixels from the nearer point, too far to select it, so the index stays at -1 and
    // the press passes on to the view's interaction.
    Input::press(display(), Qt::LeftButton, at(view, 0, -60));
    EXPECT_EQ(editor->mode(), PointBasedAnnotationManipulator::ModeNone);
    EXPECT_EQ(editor->selectedIndex(), -1);
    EXPECT_EQ(view->ownInteraction()->button(), Qt::LeftButton) << "the view's interaction had the press";
    Input::release(display(), Qt::LeftButton, at(view, 0, -60));
    EXPECT_TRUE(recorder.codes.empty());
}
