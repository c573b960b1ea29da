// Interactive views: rectangle and visibility emitted, viewport sizes, overlay stacking and
// grabbing, the order in which overlays, objects and the interaction see events, menus and
// actions, and interactive objects with their manipulators.
#include "viewtesting.h"

#include "views/animation.h"
#include "views/animationmanager.h"
#include "views/displaylayout.h"
#include "views/interaction.h"
#include "views/interactiveobject.h"
#include "views/interactiveoverlay.h"
#include "views/interactiveview.h"
#include "views/manipulator.h"

#include "gl/glvolumeview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

using namespace Quendrix;
using QxTest::RecordingGlView;
namespace Input = QxTest::Input;

namespace {

QRect glRect(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

/// Paints its rectangle in one colour; consumes presses inside it and, while grabbing, the rest.
class BoxOverlay : public InteractiveOverlay
{
  public:
    BoxOverlay(int width, int height, AnchorPoint anchor, QColor color = Qt::magenta)
        : InteractiveOverlay(width, height, anchor), color(color)
    {
    }
    void paint() override
    {
        // glClear ignores the viewport but obeys the scissor, so without it the colour would fill
        // the whole frame. It is switched off again at the end, or whatever is painted next would
        // be clipped to this box.
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect().left(), rect().top(), rect().width(), rect().height());
        glClearColor(float(color.redF()), float(color.greenF()), float(color.blueF()), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    // Presses are judged by position alone, moves and releases by the grabbing flag alone. A test
    // must therefore set the flag before it sends a move that the overlay is to consume.
    bool handleEvent(QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove &&
            event->type() != QEvent::MouseButtonRelease)
            return false;
        events.push_back(event->type());
        if (event->type() == QEvent::MouseButtonPress)
            return rect().contains(static_cast<QMouseEvent*>(event)->pos());
        return grabbing;
    }
    QColor color;
    bool grabbing = false;
    std::vector<QEvent::Type> events;
};

// Counts the events it is offered and answers with consume, which decides whether the view passes
// the event on to the next receiver.
class CountingManipulator : public Manipulator
{
  public:
    bool handleEvent(QEvent*, GlView* view) override
    {
        ++calls;
        lastView = view;
        return consume;
    }
    int calls = 0;
    bool consume = true;
    GlView* lastView = nullptr;
};

// The last receiver in the chain; with consume off, handleEvent() of the view itself has to return
// false.
class CountingInteraction : public Interaction
{
  public:
    bool handleEvent(QEvent*) override
    {
        ++calls;
        return consume;
    }
    void reset() override { ++resets; }
    int calls = 0;
    int resets = 0;
    bool consume = true;
};

/// Counts its own destruction.
class TrackedObject : public GlObject
{
  public:
    explicit TrackedObject(int* deleted) : m_deleted(deleted) {}
    ~TrackedObject() override { ++*m_deleted; }
    void draw() override {}
    std::string typeName() const override { return "TrackedObject"; }

  private:
    // Belongs to the test and must outlive the object, since the destructor writes through it.
    int* m_deleted;
};

// Can share one counter with a TrackedObject, so that a count of 2 means both parts are gone.
class TrackedManipulator : public CountingManipulator
{
  public:
    explicit TrackedManipulator(int* deleted) : m_deleted(deleted) {}
    ~TrackedManipulator() override { ++*m_deleted; }

  private:
    int* m_deleted;
};

/// A volume view whose storage outlives it: deleting it puts a tombstone of the same class in
/// its place, which counts every camera write that reaches it. A write through a pointer kept
/// past the deletion is thus seen in a plain build instead of landing in freed memory.
class WatchedVolumeView : public GlVolumeView
{
  public:
    WatchedVolumeView() = default;
    // A stale pointer's virtual call lands here because the tombstone has the same class and sits
    // at the same address. The write is counted and then carried out on the tombstone, which is a
    // complete object.
    void setMatrix(const Eigen::Matrix4d& matrix) override
    {
        if (m_tombstone)
            ++writesAfterDeletion();
        GlVolumeView::setMatrix(matrix);
    }
    // Runs after the destructor and frees nothing: a fresh object is built in the same storage and
    // remembered for bury(). As the destructor is virtual, deleting through a base class pointer
    // ends up here too.
    static void operator delete(void* storage, std::size_t)
    {
        tombstones().push_back(new (storage) WatchedVolumeView(Tombstone{}));
    }
    // Returned by reference so that a test can set it to zero; the count is shared by all objects
    // of the class.
    static int& writesAfterDeletion()
    {
        static int writes = 0;
        return writes;
    }
    /// Frees the storage of every deleted view.
    static void bury()
    {
        for (WatchedVolumeView* tombstone : tombstones()) {
            // The destructor is called by hand, because a delete expression would run the class's
            // own operator delete and plant another tombstone. The global operator then releases
            // the storage, which came from the global operator new.
            tombstone->~WatchedVolumeView();
            ::operator delete(tombstone);
        }
        tombstones().clear();
    }

  private:
    // A private tag that picks the constructor for tombstones, so that views made by tests cannot
    // become one by accident.
    struct Tombstone
    {
    };
    explicit WatchedVolumeView(Tombstone) : m_tombstone(true) {}
    static std::vector<WatchedVolumeView*>& tombstones()
    {
        static std::vector<WatchedVolumeView*> list;
        return list;
    }
    // Set only by the tagged constructor; writes to a living view are not counted.
    bool m_tombstone = false;
};

// The position is already in GL coordinates, as the tests pass the event straight to the view and
// no display converts it.
QMouseEvent mousePress(const QPoint& glPosition)
{
    return QMouseEvent(QEvent::MouseButtonPress, QPointF(glPosition), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
}

} // namespace

TEST(InteractiveView, RectangleChangesSignalVisibilityAndSizeTheViewport)
{
    auto* gl = new RecordingGlView;
    InteractiveView view(gl);
    std::vector<std::string> emitted;
    // Both signals write to one list, which also fixes their order: visibility is announced before
    // the rectangle.
    QObject::connect(&view, &InteractiveView::visibilityChanged,
                     [&](bool visible) { emitted.push_back(visible ? "shown" : "hidden"); });
    QObject::connect(&view, &InteractiveView::rectChanged, [&](QRect) { emitted.push_back("rect"); });
    EXPECT_FALSE(view.isShown());

    struct Step
    {
        QRect rect;
        bool border;
        std::vector<std::string> emitted;
        int width, height;
    };
    // Each step starts from the state the previous one left. The third row finds the view already
    // shown, so only the rectangle is reported, and its border takes 2 pixels on each side: 100 by
    // 50 becomes 96 by 46. A null rectangle hides the view and empties the viewport.
    const Step steps[] = {
        {glRect(0, 0, 99, 49), false, {"shown", "rect"}, 100, 50},
        {glRect(0, 0, 99, 49), false, {}, 100, 50}, // the same rectangle says nothing
        {glRect(10, 10, 109, 59), true, {"rect"}, 96, 46},
        {QRect(), false, {"hidden", "rect"}, 0, 0},
    };
    for (const Step& step : steps) {
        // Cleared before the border is changed, so a signal from setShowBorder() would fail the
        // comparison too.
        emitted.clear();
        view.setShowBorder(step.border);
        view.setRect(step.rect);
        EXPECT_EQ(emitted, step.emitted);
        EXPECT_EQ(gl->viewportWidth(), step.width);
        EXPECT_EQ(gl->viewportHeight(), step.height);
    }
    // The property writes through the same path.
    view.setProperty("rect", glRect(0, 0, 9, 9));
    EXPECT_EQ(view.rect(), glRect(0, 0, 9, 9));
    // qt_metacast() returns a void pointer, which no caller can adjust afterwards. It must already
    // point at the Configurable base, whose address may differ from that of the view.
    EXPECT_EQ(view.qt_metacast("Configurable"), static_cast<Configurable*>(&view));
}

TEST(InteractiveView, OverlaysStackPerCornerAndHiddenOnesTakeNoRoom)
{
    InteractiveView view(new RecordingGlView);
    view.setRect(glRect(0, 0, 199, 99));
    auto* a = new BoxOverlay(40, 20, InteractiveOverlay::LowerLeft);
    auto* b = new BoxOverlay(50, 30, InteractiveOverlay::LowerLeft);
    auto* c = new BoxOverlay(60, 10, InteractiveOverlay::UpperRight);
    auto* d = new BoxOverlay(30, 15, InteractiveOverlay::UpperRight);
    auto* e = new BoxOverlay(20, 25, InteractiveOverlay::LowerRight);
    auto* f = new BoxOverlay(10, 12, InteractiveOverlay::UpperLeft);
    for (InteractiveOverlay* overlay :
         {static_cast<InteractiveOverlay*>(a), static_cast<InteractiveOverlay*>(b),
          static_cast<InteractiveOverlay*>(c), static_cast<InteractiveOverlay*>(d),
          static_cast<InteractiveOverlay*>(e), static_cast<InteractiveOverlay*>(f)})
        view.addOverlay(overlay);
    view.addOverlay(a); // listed already
    EXPECT_EQ(view.overlays().size(), 6);

    // Overlays keep 3 pixels free at the left and bottom and 4 at the right and top. The first one
    // of height 20 covers y 3 to 22, so the next in the same corner starts at 23. Upper corners
    // stack downwards: c covers 86 to 95 and d ends at 85.
    EXPECT_EQ(a->rect(), glRect(3, 3, 42, 22));
    EXPECT_EQ(b->rect(), glRect(3, 23, 52, 52));
    EXPECT_EQ(c->rect(), glRect(136, 86, 195, 95));
    EXPECT_EQ(d->rect(), glRect(166, 71, 195, 85));
    EXPECT_EQ(e->rect(), glRect(176, 3, 195, 27));
    EXPECT_EQ(f->rect(), glRect(3, 84, 12, 95));

    // Hiding, resizing and moving overlays re-lays the stack.
    a->setVisible(false);
    // With a hidden, b drops to the corner at once, without a new setRect() on the view.
    EXPECT_EQ(b->rect(), glRect(3, 3, 52, 32));
    b->setSize(50, 10);
    EXPECT_EQ(b->rect(), glRect(3, 3, 52, 12));
    c->setAnchorPoint(InteractiveOverlay::LowerRight);
    EXPECT_EQ(d->rect(), glRect(166, 81, 195, 95));
    // Stacking follows the list, not the time of the move: c was added before e, so it takes the
    // corner and lifts e by its height of 10, from 3 to 13.
    EXPECT_EQ(c->rect(), glRect(136, 3, 195, 12)); // before e in the list
    EXPECT_EQ(e->rect(), glRect(176, 13, 195, 37));

    // Inserted first, it is stacked first; removed, it is the caller's again.
    auto* g = new BoxOverlay(30, 5, InteractiveOverlay::LowerLeft);
    view.addOverlay(g, 0);
    // Index 0 puts g below b: with a height of 5 it covers 3 to 7, and b moves up to 8.
    EXPECT_EQ(g->rect(), glRect(3, 3, 32, 7));
    EXPECT_EQ(b->rect(), glRect(3, 8, 52, 17));
    view.removeOverlay(g);
    EXPECT_EQ(b->rect(), glRect(3, 3, 52, 12));
    delete g;
}

TEST(InteractiveView, EventsReachOverlaysThenObjectsThenTheInteraction)
{
    InteractiveView view(new RecordingGlView);
    view.setRect(glRect(0, 0, 199, 99));
    auto* overlay = new BoxOverlay(40, 20, InteractiveOverlay::LowerLeft);
    view.addOverlay(overlay);
    int deleted = 0;
    TrackedObject shown(&deleted);
    TrackedObject hidden(&deleted);
    hidden.setVisible(false);
    CountingManipulator shownManipulator;
    CountingManipulator hiddenManipulator;
    // The parts live on the stack, so the pair must not own them; passing true would delete local
    // variables.
    InteractiveObject hiddenPair(&hidden, &hiddenManipulator, false);
    InteractiveObject shownPair(&shown, &shownManipulator, false);
    view.addInteractiveObject(&hiddenPair);
    view.addInteractiveObject(&shownPair);
    view.addInteractiveObject(&shownPair);
    EXPECT_EQ(view.interactiveObjects().size(), 2);
    // The GL view receives the objects in the order they were added, the hidden one included. The
    // pair added twice appears once.
    EXPECT_EQ(view.glView()->objects(), (std::vector<GlObject*>{&hidden, &shown}));
    CountingInteraction interaction;
    view.setInteraction(&interaction);
    QSignalSpy updates(&view, &InteractiveView::updateRequested);

    // A press on the overlay: nobody else sees it.
    QMouseEvent onOverlay = mousePress(QPoint(10, 10));
    EXPECT_TRUE(view.handleEvent(&onOverlay));
    EXPECT_EQ(view.grabbingOverlay(), overlay);
    EXPECT_EQ(shownManipulator.calls, 0);
    // While grabbing, moves anywhere go to the overlay; the release ends the grab.
    overlay->grabbing = true;
    // A move reports no button of its own; the left button is listed as held. The position is well
    // outside the overlay, so only the grab can bring the event there.
    QMouseEvent far(QEvent::MouseMove, QPointF(150, 80), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(view.handleEvent(&far));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(150, 80), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    EXPECT_TRUE(view.handleEvent(&release));
    EXPECT_EQ(view.grabbingOverlay(), nullptr);
    overlay->grabbing = false;

    // Elsewhere: the hidden object's manipulator is never asked, the shown one consumes.
    QMouseEvent elsewhere = mousePress(QPoint(120, 60));
    EXPECT_TRUE(view.handleEvent(&elsewhere));
    EXPECT_EQ(hiddenManipulator.calls, 0);
    EXPECT_EQ(shownManipulator.calls, 1);
    EXPECT_EQ(shownManipulator.lastView, view.glView());
    EXPECT_EQ(interaction.calls, 0);
    // Asked directly, the pair refuses as well: the visibility check also holds without the view
    // in between.
    EXPECT_FALSE(hiddenPair.handleEvent(&elsewhere, &view));
    EXPECT_EQ(hiddenManipulator.calls, 0);

    // Then the interaction.
    shownManipulator.consume = false;
    // The same event now falls through the manipulator to the interaction; with that refusing too,
    // the view returns false and the caller can offer the event elsewhere.
    EXPECT_TRUE(view.handleEvent(&elsewhere));
    EXPECT_EQ(interaction.calls, 1);
    interaction.consume = false;
    EXPECT_FALSE(view.handleEvent(&elsewhere));
    // A lower bound, as the exact number of repaint requests is not laid down here.
    EXPECT_GE(updates.count(), 3);

    view.removeInteractiveObject(&hiddenPair);
    EXPECT_EQ(view.glView()->objects(), (std::vector<GlObject*>{&shown}));
    // Removing a pair that is no longer listed changes nothing.
    view.removeInteractiveObject(&hiddenPair);
    EXPECT_EQ(view.interactiveObjects().size(), 1);
}

TEST(InteractiveView, InteractiveObjectsDeleteTheirPartsOnlyWhenTheyOwnThem)
{
    int deleted = 0;
    auto* object = new TrackedObject(&deleted);
    auto* manipulator = new TrackedManipulator(&deleted);
    {
        // Going out of scope leaves both parts alive, which lets the owning pair below take the
        // same two pointers and delete them for the test.
        InteractiveObject borrowed(object, manipulator, false);
    }
    EXPECT_EQ(deleted, 0);
    {
        Interactive<TrackedObject, TrackedManipulator> owning(object, manipulator, true);
        EXPECT_EQ(owning.getObject(), object);
        EXPECT_EQ(owning.getManipulator(), manipulator);
    }
    // One for the object and one for the manipulator.
    EXPECT_EQ(deleted, 2);
}

TEST(InteractiveView, MenuActionsResetHideAndTriggerByShortcut)
{
    auto* gl = new RecordingGlView;
    InteractiveView view(gl);
    CountingInteraction interaction;
    view.setInteraction(&interaction);
    QSignalSpy hide(&view, &InteractiveView::visibilityChangeRequested);

    QMenu menu;
    view.fillContextMenu(&menu);
    EXPECT_TRUE(menu.actions().isEmpty()) << "nothing while the menu is disabled";
    view.setContextMenuEnabled(true);
    view.fillContextMenu(&menu);
    QStringList texts;
    for (QAction* action : menu.actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Reset", "Hide"}));
    ASSERT_TRUE(view.action("Fullscreen"));
    EXPECT_TRUE(view.action("Fullscreen")->isCheckable());
    // Actions are looked up by a fixed name that can differ from the text shown in the menu.
    EXPECT_EQ(view.action("Link Zoom")->text(), "Link Zoom/Rotation");

    view.action("Hide")->trigger();
    EXPECT_EQ(hide.count(), 0) << "a hidden view asks nothing";
    view.setRect(glRect(0, 0, 9, 9));
    view.action("Hide")->trigger();
    ASSERT_EQ(hide.count(), 1);
    // takeFirst() also empties the spy, and the counts further down start from zero because of it.
    EXPECT_EQ(hide.takeFirst().at(0).toBool(), false);

    view.action("Reset")->trigger();
    // A single Reset reaches both the interaction and the GL view.
    EXPECT_EQ(interaction.resets, 1);
    EXPECT_EQ(gl->resets, 1);
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
    view.handleKeyShortcut(&r);
    EXPECT_EQ(interaction.resets, 2) << "the key alone decides";
    QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier);
    view.handleKeyShortcut(&x);
    EXPECT_EQ(interaction.resets, 2);

    // Visibility requests only for a change.
    view.requestVisibilityChange(true);
    // The view is shown by now, so asking for it to be shown is no change and emits nothing.
    EXPECT_EQ(hide.count(), 0);
    view.requestVisibilityChange(false);
    EXPECT_EQ(hide.count(), 1);

    view.setAnimationsDuration(-5);
    // Negative durations are raised to zero. The value set next is handed on to the GL view.
    EXPECT_EQ(view.animationsDuration(), 0);
    view.setAnimationsDuration(300);
    EXPECT_EQ(gl->animationDuration(), 300);
}

class InteractiveViewPaintTest : public QxTest::DisplayTest
{
};

TEST_F(InteractiveViewPaintTest, PaintsBackgroundBorderViewAndOverlaysInsideItsRectangle)
{
    DisplayWidget* display = createDisplay(200, 100);
    auto* gl = new RecordingGlView;
    auto* view = new InteractiveView(gl);
    view->setShowBackground(true);
    view->setBackgroundColor(QColor(0, 0, 255));
    view->setShowBorder(true);
    display->addView(view);
    // Adding the view to the display gives it no place; the layout entry and layoutViews() set its
    // rectangle.
    display->displayLayout()->insertView(view, 0);
    display->layoutViews();
    auto* low = new BoxOverlay(40, 20, InteractiveOverlay::LowerLeft, QColor(255, 0, 255));
    auto* high = new BoxOverlay(40, 30, InteractiveOverlay::LowerLeft, QColor(0, 255, 0));
    view->addOverlay(low);
    view->addOverlay(high);

    const QImage frame = grab();
    EXPECT_TRUE(view->isGlInitialized());
    EXPECT_EQ(gl->renders, 1);
    // The GL view draws two pixels inside the border.
    EXPECT_EQ(gl->viewport[0], 2);
    EXPECT_EQ(gl->viewport[1], 2);
    EXPECT_EQ(gl->viewport[2], 196);
    EXPECT_EQ(gl->viewport[3], 96);
    // Outside both overlays, so the background shows. The pixels below lie on either side of each
    // seam, where an overlap or gap of one row would be seen.
    EXPECT_EQ(glPixel(frame, 100, 50), QColor(0, 0, 255));
    EXPECT_EQ(glPixel(frame, 10, 10), QColor(255, 0, 255)); // first overlay: y 3 … 22
    EXPECT_EQ(glPixel(frame, 10, 22), QColor(255, 0, 255));
    EXPECT_EQ(glPixel(frame, 10, 23), QColor(0, 255, 0)); // second: y 23 … 52
    EXPECT_EQ(glPixel(frame, 10, 52), QColor(0, 255, 0));
    EXPECT_EQ(glPixel(frame, 10, 53), QColor(0, 0, 255));

    // A hidden view is neither painted nor initialised anew.
    display->displayLayout()->removeView(view);
    display->layoutViews();
    EXPECT_FALSE(view->isShown());
    const QImage hidden = grab();
    EXPECT_EQ(gl->renders, 1);
    // Black is what the frame holds where no view paints.
    EXPECT_EQ(glPixel(hidden, 100, 50), QColor(0, 0, 0));
}

TEST_F(InteractiveViewPaintTest, BackgroundFillsExactlyItsRectangleAndLeavesNoClipBehind)
{
    DisplayWidget* display = createDisplay(200, 100);
    auto* gl = new RecordingGlView;
    auto* view = new InteractiveView(gl);
    view->setShowBackground(true);
    view->setBackgroundColor(QColor(0, 0, 255));
    display->addView(view);
    // Placed by hand, off every edge of the widget: GL rows count from the bottom.
    view->setRect(glRect(50, 20, 149, 59));
    GLboolean clipped = GL_TRUE;
    // The state is read inside the render call, between the background and the overlays; after the
    // frame it would not tell what the view had drawn with.
    gl->onRender = [&clipped] { clipped = glIsEnabled(GL_SCISSOR_TEST); };

    const QImage frame = grab();
    ASSERT_EQ(gl->renders, 1);
    EXPECT_FALSE(clipped) << "the view draws unclipped after its background";
    struct Probe
    {
        int x, y;
        bool inside;
    };
    // The four corner pixels must be filled and the pixel just beyond each edge must not, so an
    // error of one in position or size is caught on any side.
    for (const Probe& p : {Probe{50, 20, true}, Probe{149, 20, true}, Probe{50, 59, true},
                           Probe{149, 59, true}, Probe{100, 40, true}, Probe{49, 40, false},
                           Probe{150, 40, false}, Probe{100, 19, false}, Probe{100, 60, false}})
        EXPECT_EQ(glPixel(frame, p.x, p.y), p.inside ? QColor(0, 0, 255) : QColor(0, 0, 0))
            << "pixel " << p.x << ", " << p.y;
}

TEST_F(InteractiveViewPaintTest, AnAnimatedResetMovesAVolumeViewToItsDefaultCamera)
{
    settings().set("animateMatrixChange", true);
    settings().set("animationsDuration", 120);
    DisplayWidget* display = createDisplay(100, 100);
    auto* volume = new GlVolumeView;
    auto* view = new InteractiveView(volume);
    display->addView(view);
    // A separate view supplies the default camera, so the test needs no matrix of its own.
    GlVolumeView probe;
    probe.resetView();
    const Eigen::Matrix4d target = probe.getMatrix();
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    start.block<3, 1>(0, 3) = Eigen::Vector3d(40, 50, 60);

    // Animated: the camera starts where it was and arrives at the default.
    volume->setMatrix(start);
    view->reset(true);
    // Compared exactly: starting the animation must not move the camera before the first step.
    EXPECT_EQ(volume->getMatrix(), start);
    // Waiting runs the event loop, without which no step would be taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return volume->getMatrix().isApprox(target, 1e-12); }, 5000));

    // Without animation it is there at once.
    volume->setMatrix(start);
    view->reset(false);
    EXPECT_EQ(volume->getMatrix(), target);
}

TEST_F(InteractiveViewPaintTest, AViewDeletedDuringItsAnimatedResetIsLeftAlone)
{
    settings().set("animateMatrixChange", true);
    // Long enough to be running still whatever the pace of the steps.
    settings().set("animationsDuration", 600000);
    DisplayWidget* display = createDisplay(100, 100);
    auto* volume = new WatchedVolumeView;
    auto* view = new InteractiveView(volume);
    display->addView(view);
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    start.block<3, 1>(0, 3) = Eigen::Vector3d(40, 50, 60);
    volume->setMatrix(start);
    view->reset(true);
    // Proves that the animation is under way and writes to this camera; otherwise the absence of
    // later writes would mean nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return volume->getMatrix() != start; }, 5000))
        << "no step moved the camera";

    WatchedVolumeView::writesAfterDeletion() = 0;
    display->removeView(view);
    // This also deletes the volume view and leaves its tombstone, so the pointer volume must not
    // be used from here on.
    delete view;
    // Steps go on: a clock animation added now is stepped after the reset animation.
    auto ticks = std::make_shared<int>(0);
    display->addAnimation(new AnimationLambda([ticks](double) { ++*ticks; }, 600000, "clock"));
    // As the clock is stepped after the reset animation, three ticks mean that the reset animation
    // has had its turn since the deletion.
    const bool stepped = QTest::qWaitFor([&] { return *ticks >= 3; }, 5000);
    EXPECT_EQ(WatchedVolumeView::writesAfterDeletion(), 0) << "a step wrote to the deleted view";
    EXPECT_TRUE(stepped) << "the animations were not stepped after the view was deleted";
    EXPECT_EQ(display->animationManager()->animationCount(), 2)
        << "the reset animation runs on, doing nothing";
    // The display goes first, and its animations with it; the storage may be freed only when no
    // step can write to it any more. The checks above use EXPECT, so a failure there still reaches
    // this cleanup.
    deleteDisplay();
    WatchedVolumeView::bury();
}
