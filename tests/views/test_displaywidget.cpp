// The display widget: how events reach its views (y flipped, the pressed view first, only shown
// views, keys in list order past views that must not react, only requested menus), view
// bookkeeping, settings, recording of frames, and the orderly end after an error while painting.
#include "viewtesting.h"

#include "views/displaylayout.h"
#include "views/interaction.h"
#include "views/interaction3d.h"
#include "views/interactionfilter.h"
#include "views/interactiveview.h"

#include "core/messagebox.h"

#include "logcapture.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSignalSpy>

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Quendrix;
using QxTest::RecordingGlView;
namespace Input = QxTest::Input;

namespace {

// A copy of what the tests compare, since an event object does not outlive its delivery. Members
// that do not apply to the event's type keep their neutral values, such as key 0 for a mouse
// event.
struct SeenEvent
{
    QEvent::Type type;
    QPoint pos;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    int key = 0;
    int delta = 0;
};

/// Records the input events it sees and consumes those of the kinds in `consumes`.
class RecordingInteraction : public Interaction
{
  public:
    bool handleEvent(QEvent* event) override
    {
        // Filled by position, so the order has to follow the members of SeenEvent.
        SeenEvent seen{event->type(), QPoint(), Qt::NoButton, Qt::NoButton, Qt::NoModifier, 0, 0};
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            seen.pos = mouse->pos();
            seen.button = mouse->button();
            seen.buttons = mouse->buttons();
            seen.modifiers = mouse->modifiers();
            break;
        }
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            seen.pos = wheel->position().toPoint();
            seen.delta = wheel->angleDelta().y();
            seen.modifiers = wheel->modifiers();
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            seen.key = static_cast<QKeyEvent*>(event)->key();
            break;
        case QEvent::ContextMenu:
            seen.pos = static_cast<QContextMenuEvent*>(event)->pos();
            break;
        default:
            // Other event types are neither recorded nor consumed, so the event counts in the
            // tests are not disturbed by them.
            return false;
        }
        events.push_back(seen);
        // The event has been recorded by now even if it is not consumed; the tests can thus see
        // that a view was asked first and then let the event pass.
        return consumes.count(event->type()) > 0;
    }

    int count(QEvent::Type type) const
    {
        int n = 0;
        // The comparison yields 0 or 1, so each match adds one.
        for (const SeenEvent& e : events)
            n += e.type == type;
        return n;
    }

    // In order of arrival and never emptied here: a test with several steps sees the events of all
    // of them.
    std::vector<SeenEvent> events;
    // ContextMenu is left out on purpose of the routing tests: such a request is recorded but not
    // consumed, so the view can still open its own menu.
    std::set<QEvent::Type> consumes{QEvent::MouseButtonPress,
                                    QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick,
                                    QEvent::MouseMove,
                                    QEvent::Wheel,
                                    QEvent::KeyPress,
                                    QEvent::KeyRelease};
};

/// Notes each configuration call in a shared list and appends its name to the key "order" of
/// the tree it writes into.
class ConfigurationRecordingView : public InteractiveView
{
  public:
    // The list is shared by several views and not owned, so it has to outlive the calls made on
    // them.
    ConfigurationRecordingView(std::string name, std::vector<std::string>* calls)
        : InteractiveView(new RecordingGlView), m_name(std::move(name)), m_calls(calls)
    {
    }
    void configure(const Properties* properties) override
    {
        // Stays empty if the tree has no such key; the noted call then ends in a blank, and the
        // comparison in the test fails.
        std::string shared;
        properties->param("shared", shared);
        m_calls->push_back(m_name + " configure " + shared);
    }
    void configuration(Properties* properties) const override
    {
        m_calls->push_back(m_name + " configuration");
        // Reads what earlier views left in the tree and appends to it: after "first " the second
        // view writes "first second ". The full chain can arise only if all views write into the
        // same tree, one after the other.
        std::string order;
        properties->param("order", order);
        properties->setParam("order", order + m_name + " ");
    }

  private:
    std::string m_name;
    std::vector<std::string>* m_calls;
};

// Gives each view an interaction of its own, so a test can tell from the recorded events which
// view was reached. The interactions belong to the fixture, the views merely point to them.
class DisplayWidgetTest : public QxTest::DisplayTest
{
  protected:
    /// A view with its own recording interaction and background colour, listed in the display.
    InteractiveView* addView(const QColor& color)
    {
        auto* gl = new RecordingGlView;
        auto* view = new InteractiveView(gl);
        view->setShowBackground(true);
        view->setBackgroundColor(color);
        // Held by pointer, so an interaction stays where it is when the vector grows. Entries are
        // appended: if a test builds a second display, index 0 still means the very first view.
        interactions.push_back(std::make_unique<RecordingInteraction>());
        view->setInteraction(interactions.back().get());
        display()->addView(view);
        return view;
    }
    // The index follows the order of the addView() calls; after sideBySide(), 0 is the left view
    // and 1 the right one.
    RecordingInteraction& interactionOf(size_t i) { return *interactions[i]; }

    void TearDown() override
    {
        // The base class goes first, while the interactions its views point to still exist.
        DisplayTest::TearDown();
        interactions.clear();
    }

    /// Left | right, each half of a 200 × 100 display.
    void sideBySide()
    {
        createDisplay(200, 100);
        left = addView(QColor(255, 0, 0));
        right = addView(QColor(0, 255, 0));
        display()->displayLayout()->insertView(left, DisplayLayout::Left);
        // The first view fills the display; inserting the second one to its right cuts the area at
        // x = 100.
        display()->displayLayout()->insertView(right, DisplayLayout::Right, left);
        // Gives the views their rectangles before a test sends events or reads pixels.
        display()->layoutViews();
    }

    std::vector<std::unique_ptr<RecordingInteraction>> interactions;
    InteractiveView* left = nullptr;
    InteractiveView* right = nullptr;
};

} // namespace

TEST_F(DisplayWidgetTest, MouseAndWheelEventsArriveWithYFlipped)
{
    sideBySide();
    RecordingInteraction& seen = interactionOf(0);
    // The input helpers take widget coordinates with y growing downwards. The view sees 100 - 1 -
    // y: 10 arrives as 89, 12 as 87 and the wheel's 30 as 69.
    Input::press(display(), Qt::LeftButton, QPoint(30, 10), Qt::ShiftModifier);
    Input::move(display(), QPoint(35, 12), Qt::ShiftModifier);
    Input::release(display(), Qt::LeftButton, QPoint(35, 12));
    Input::doubleClick(display(), Qt::RightButton, QPoint(40, 70));
    Input::wheel(display(), QPoint(20, 30), -240, Qt::ControlModifier);
    // Press, move and release make three, the double-click adds four and the wheel one.
    ASSERT_EQ(seen.events.size(), 8u);

    EXPECT_EQ(seen.events[0].type, QEvent::MouseButtonPress);
    EXPECT_EQ(seen.events[0].pos, QPoint(30, 89));
    EXPECT_EQ(seen.events[0].button, Qt::LeftButton);
    EXPECT_EQ(seen.events[0].modifiers, Qt::ShiftModifier);
    EXPECT_EQ(seen.events[1].type, QEvent::MouseMove);
    EXPECT_EQ(seen.events[1].pos, QPoint(35, 87));
    // A move has no button of its own; the one still held down shows up in the set of buttons.
    EXPECT_EQ(seen.events[1].buttons, Qt::LeftButton);
    EXPECT_EQ(seen.events[2].type, QEvent::MouseButtonRelease);
    EXPECT_EQ(seen.events[2].pos, QPoint(35, 87));
    // The double-click: press, release, double-click, release at (40, 100 - 1 - 70).
    for (int i = 3; i < 7; ++i)
        EXPECT_EQ(seen.events[size_t(i)].pos, QPoint(40, 29));
    // Third of the four events of the double-click, after a complete first click.
    EXPECT_EQ(seen.events[5].type, QEvent::MouseButtonDblClick);
    EXPECT_EQ(seen.events[5].button, Qt::RightButton);
    EXPECT_EQ(seen.events[7].type, QEvent::Wheel);
    EXPECT_EQ(seen.events[7].pos, QPoint(20, 69));
    EXPECT_EQ(seen.events[7].delta, -240);
    EXPECT_EQ(seen.events[7].modifiers, Qt::ControlModifier);
    EXPECT_TRUE(interactionOf(1).events.empty());
}

TEST_F(DisplayWidgetTest, ThePressedViewGetsTheEventsUntilTheRelease)
{
    sideBySide();
    Input::press(display(), Qt::LeftButton, QPoint(50, 50));
    EXPECT_EQ(display()->pressedView(), left);
    Input::move(display(), QPoint(150, 50));
    // Released over the right view, yet the left one gets it, because it took the press. The
    // position is passed on as it is, with x = 150 outside the left view's own cell.
    Input::release(display(), Qt::LeftButton, QPoint(150, 50));
    EXPECT_EQ(display()->pressedView(), nullptr);
    EXPECT_EQ(interactionOf(0).count(QEvent::MouseMove), 1);
    EXPECT_EQ(interactionOf(0).count(QEvent::MouseButtonRelease), 1);
    EXPECT_EQ(interactionOf(0).events.back().pos, QPoint(150, 49));
    EXPECT_TRUE(interactionOf(1).events.empty());

    // A pressed view that does not consume a move leaves it to the view under the cursor.
    Input::press(display(), Qt::LeftButton, QPoint(50, 50));
    // From here on the left view still records moves but no longer consumes them.
    interactionOf(0).consumes.erase(QEvent::MouseMove);
    Input::move(display(), QPoint(150, 50));
    EXPECT_EQ(interactionOf(1).count(QEvent::MouseMove), 1);
    Input::release(display(), Qt::LeftButton, QPoint(150, 50));
    // The left view still consumes releases, so this one ends there, unlike the move before it.
    EXPECT_EQ(interactionOf(1).count(QEvent::MouseButtonRelease), 0);
}

TEST_F(DisplayWidgetTest, HiddenViewsGetNothingAndAreNotPainted)
{
    sideBySide();
    // The third view added, hence index 2 below.
    auto* hidden = addView(QColor(0, 0, 255)); // listed but without a cell
    display()->layoutViews();
    ASSERT_FALSE(hidden->isShown());
    Input::click(display(), Qt::LeftButton, QPoint(50, 50));
    Input::keyClick(display(), Qt::Key_A);
    EXPECT_TRUE(interactionOf(2).events.empty());
    const QImage frame = grab();
    EXPECT_EQ(static_cast<RecordingGlView*>(hidden->glView())->renders, 0);
    // Shows that the counter does work, which gives the zero of the hidden view its meaning.
    EXPECT_GT(static_cast<RecordingGlView*>(left->glView())->renders, 0);
    // Samples every seventh pixel in both directions, 29 by 15 points, instead of all 20000.
    for (int x = 0; x < 200; x += 7)
        for (int y = 0; y < 100; y += 7)
            EXPECT_NE(glPixel(frame, x, y), QColor(0, 0, 255));
}

TEST_F(DisplayWidgetTest, KeysGoToTheViewsInListOrderUntilOneConsumes)
{
    createDisplay(200, 100);
    std::vector<InteractiveView*> views;
    for (int i = 0; i < 3; ++i) {
        views.push_back(addView(Qt::gray));
        // Each insertion at the right border halves the last column, so the views cover x from 0
        // to 100, 100 to 150 and 150 to 200.
        display()->displayLayout()->insertView(views.back(), DisplayLayout::Right);
    }
    display()->layoutViews();
    // The first view lets everything pass, so a key has to move on to the second one.
    interactionOf(0).consumes.clear();
    // A click gives the display the focus (once its window is active), so keys reach the views.
    display()->clearFocus();
    ASSERT_EQ(display()->focusWidget(), nullptr);
    Input::click(display(), Qt::LeftButton, QPoint(100, 50));
    EXPECT_EQ(display()->focusWidget(), display());
    // Wherever the cursor is: keys carry no position.
    Input::move(display(), QPoint(190, 50));
    Input::keyClick(display(), Qt::Key_Escape);
    EXPECT_EQ(interactionOf(0).count(QEvent::KeyPress), 1);
    EXPECT_EQ(interactionOf(1).count(QEvent::KeyPress), 1);
    EXPECT_EQ(interactionOf(1).events.back().key, Qt::Key_Escape);
    EXPECT_EQ(interactionOf(2).count(QEvent::KeyPress), 0);
}

TEST_F(DisplayWidgetTest, AViewThatMustNotReactLeavesKeysAndMenuRequestsToTheOthers)
{
    sideBySide();
    // The filtered view comes first; its menu switch is on, and still it shows nothing.
    InteractionFilter filter(0);
    left->setInteraction(&filter);
    // Replaces the left view's recording interaction, so interactionOf(0) sees nothing in this
    // test; the right view's recorder shows what was passed on.
    left->setContextMenuEnabled(true);
    right->setContextMenuEnabled(true);

    Input::keyClick(display(), Qt::Key_Escape);
    EXPECT_EQ(interactionOf(1).count(QEvent::KeyPress), 1) << "the key ended at the filtered view";
    EXPECT_EQ(interactionOf(1).count(QEvent::KeyRelease), 1);

    // The event carries the position with y upwards, the global point needs y downwards: 100 - 1 -
    // 50 = 49, so both name the same pixel.
    const auto request = [&](int x) {
        QContextMenuEvent event(QContextMenuEvent::Other, QPoint(x, 50),
                                display()->mapToGlobal(QPoint(x, 49)));
        QApplication::sendEvent(display(), &event);
    };
    // The unfiltered view does open its menu for the same kind of request, so the silence of the
    // left view below is not due to the request itself.
    EXPECT_EQ(answerMenu([&] { request(150); }), (QStringList{"Reset", "Hide"}));
    raise();
    // The probe has to exist before the request, so that it can notice a menu opened by it.
    QxTest::MenuProbe none(QString(), 300);
    request(50);
    EXPECT_FALSE(none.wait()) << "the filtered view opened its menu";

    // Mouse input inside the filtered view still ends there.
    Input::press(display(), Qt::LeftButton, QPoint(50, 50));
    // Keys and menu requests skip the filtered view, but a press still makes it the pressed view.
    EXPECT_EQ(display()->pressedView(), left);
    Input::release(display(), Qt::LeftButton, QPoint(50, 50));
    // The filter is a local object and the view lives on until the teardown, so the view must let
    // go of it here.
    left->setInteraction(nullptr);
}

TEST_F(DisplayWidgetTest, OnlyRequestedContextMenusAreRouted)
{
    sideBySide();
    // Mouse and keyboard menu requests of the window system are swallowed. Other test processes share
    // the X server: the display is raised before each request, so that a menu that wrongly opened is seen.
    for (QContextMenuEvent::Reason reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
        raise();
        QContextMenuEvent event(reason, QPoint(50, 50), display()->mapToGlobal(QPoint(50, 50)));
        QxTest::MenuProbe probe(QString(), 200);
        // Swallowed means accepted: the display reports the event as handled, although no menu
        // opens and no view hears of it.
        EXPECT_TRUE(QApplication::sendEvent(display(), &event));
        EXPECT_FALSE(probe.wait());
    }
    EXPECT_EQ(interactionOf(0).count(QEvent::ContextMenu), 0);

    // A request of reason Other reaches the views with its GL position and opens the view's menu. The
    // request is repeated only while another process's window keeps the menu from showing; each one
    // arrives exactly once.
    left->setContextMenuEnabled(true);
    // answerMenu() may call the lambda more than once, so the expected number of events is counted
    // and not fixed.
    int requests = 0;
    const QStringList entries = answerMenu([&] {
        ++requests;
        QContextMenuEvent request(QContextMenuEvent::Other, QPoint(50, 50),
                                  display()->mapToGlobal(QPoint(50, 49)));
        QApplication::sendEvent(display(), &request);
    });
    EXPECT_EQ(entries, (QStringList{"Reset", "Hide"}));
    std::vector<QPoint> seenAt;
    // Picks the menu requests out of everything recorded, since other events may have reached the
    // view as well.
    for (const SeenEvent& seen : interactionOf(0).events) {
        if (seen.type == QEvent::ContextMenu)
            seenAt.push_back(seen.pos);
    }
    EXPECT_GE(requests, 1);
    // One entry for each request sent, no more and no less. The position arrives unchanged: a
    // second flip would turn y = 50 into 49.
    EXPECT_EQ(seenAt, std::vector<QPoint>(size_t(requests), QPoint(50, 50)));

    // In a view without menu nothing pops up.
    raise();
    QxTest::MenuProbe none(QString(), 300);
    // Goes to the right view, whose menu switch this test never turns on.
    QContextMenuEvent elsewhere(QContextMenuEvent::Other, QPoint(150, 50),
                                display()->mapToGlobal(QPoint(150, 49)));
    QApplication::sendEvent(display(), &elsewhere);
    EXPECT_FALSE(none.wait());
}

TEST_F(DisplayWidgetTest, ARightClickInAnOrbitViewOffersItsMenuAndHideDropsIt)
{
    sideBySide();
    raise();
    // The left view orbits, and its menu is on.
    Interaction3D orbit(left);
    left->setInteraction(&orbit);
    left->setContextMenuEnabled(true);

    // A right drag pans and asks for no menu.
    {
        QxTest::MenuProbe probe(QString(), 300);
        // Presses and releases the same button as the click below, but with 20 pixels of movement
        // in between; this distance is what separates a drag from a click.
        Input::drag(display(), Qt::RightButton, QPoint(40, 50), QPoint(60, 50));
        EXPECT_FALSE(probe.wait());
    }
    // A right click: "Reset" and "Hide"; choosing "Hide" takes the view off the next frame.
    const QStringList entries =
        answerMenu([&] { Input::click(display(), Qt::RightButton, QPoint(50, 50)); }, "Hide");
    EXPECT_EQ(entries, (QStringList{"Reset", "Hide"}));
    // Lets pending events run before the state of the view is read.
    QApplication::processEvents();
    EXPECT_FALSE(left->isShown());
    const QImage frame = grab();
    // The pixel lies in what was the left view's half. Green shows that hiding the view also gave
    // up its cell and that the right view has grown into it.
    EXPECT_EQ(glPixel(frame, 50, 50), QColor(0, 255, 0)) << "the other view takes the area";
    left->setInteraction(nullptr);
}

TEST_F(DisplayWidgetTest, ViewsAreListedOnceAndADeletedViewLeavesCleanly)
{
    createDisplay(200, 100);
    QSignalSpy added(display(), &DisplayWidget::viewAdded);
    QSignalSpy removed(display(), &DisplayWidget::viewRemoved);
    // The pointer of a deleted view is only an identity: no spy may cast it.
    std::vector<InteractiveView*> deleted;
    // The lambda stores the bare address and never follows it, as the view is already being
    // destroyed when the signal arrives.
    QObject::connect(display(), &DisplayWidget::viewDeleted,
                     [&](InteractiveView* v) { deleted.push_back(v); });
    auto* a = addView(Qt::red);
    auto* b = addView(Qt::blue);
    // Refused without a signal: the spy below still counts the two first additions.
    EXPECT_FALSE(display()->addView(a));
    EXPECT_EQ(added.count(), 2);
    display()->displayLayout()->insertView(a, DisplayLayout::Left);
    display()->displayLayout()->insertView(b, DisplayLayout::Right, a);
    display()->layoutViews();

    // Removed: not deleted, its cell stays empty.
    EXPECT_TRUE(display()->removeView(b));
    EXPECT_FALSE(display()->removeView(b));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(display()->views(), QList<InteractiveView*>{a});
    // Removal from the list does not touch the layout, so the node of b is still found there.
    EXPECT_TRUE(display()->displayLayout()->findNode(b));
    // Once removed, the view is no longer the display's to delete, so the test does it.
    delete b;
    EXPECT_TRUE(deleted.empty()) << "not listed any more: ignored";

    // Deleted while listed: a warning, the signal, and the next paint is fine.
    QxTest::LogCapture log;
    // Makes a the pressed view, so its deletion also has to clear that pointer. Otherwise the
    // release further down would be sent to an object that is gone.
    Input::press(display(), Qt::LeftButton, QPoint(50, 50));
    ASSERT_EQ(display()->pressedView(), a);
    delete a;
    EXPECT_EQ(display()->pressedView(), nullptr);
    EXPECT_EQ(deleted, std::vector<InteractiveView*>{a});
    // Looked up by its full text, so rewording the message breaks this check.
    auto warning = log.find("View deleted before removed from the DisplayWidget!");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, log4cxx::Level::WARN_INT);
    EXPECT_TRUE(display()->views().isEmpty());
    Input::release(display(), Qt::LeftButton, QPoint(50, 50));
    const QImage frame = grab();
    // No view is left, and without a setting the display's own background is black.
    EXPECT_EQ(glPixel(frame, 50, 50), QColor(0, 0, 0));
}

TEST_F(DisplayWidgetTest, SettingsAreReadAtConstruction)
{
    struct Case
    {
        const char* name;
        // An invalid QVariant stands for a setting that is absent, which is not the same as one
        // set to false or 0.
        QVariant background;
        QVariant animate;
        QVariant duration;
        QColor expectedBackground;
        // Zero unless animation is switched on and a duration is given: 250 with the switch off
        // gives 0 as well.
        int expectedDuration;
    };
    const Case cases[] = {
        {"nothing set", {}, {}, {}, QColor(0, 0, 0), 0},
        {"colour and animation", QColor(10, 200, 30), true, 250, QColor(10, 200, 30), 250},
        {"colour as text, animation off", QString("#204060"), false, 250, QColor(0x20, 0x40, 0x60), 0},
        {"animation on without duration", {}, true, {}, QColor(0, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored settings outlive the display, so those of the previous case would otherwise leak
        // into this one.
        QSettings().clear();
        if (c.background.isValid())
            settings().set("bgColor", c.background);
        if (c.animate.isValid())
            settings().set("animateMatrixChange", c.animate);
        if (c.duration.isValid())
            settings().set("animationsDuration", c.duration);
        // Has to come after the settings are written, because the display reads them while it is
        // constructed.
        createDisplay(100, 50);
        EXPECT_EQ(display()->backgroundColor(), c.expectedBackground);
        auto* view = addView(Qt::gray);
        EXPECT_EQ(view->animationsDuration(), c.expectedDuration);
        // The display hands the duration to the view when it is added, and the view hands it on to
        // its GL view; both ends are checked.
        EXPECT_EQ(view->glView()->animationDuration(), c.expectedDuration);
        // Without cell the view is hidden: the display's colour fills the frame.
        EXPECT_EQ(glPixel(grab(), 50, 25), c.expectedBackground);
    }
}

TEST_F(DisplayWidgetTest, RecordingWritesTheNumberedPaintedFrames)
{
    sideBySide();
    QTemporaryDir folder;
    // The placeholder %1 takes the frame number, filled up with zeros to five digits: 0 becomes
    // 00000.
    display()->setRecordingOutputDir(folder.path() + "/img_%1.png");
    display()->setRecording(true);
    // Recording is on by now, so painting this frame also writes it; the returned image serves as
    // the reference for the file.
    const QImage painted = grab();
    const QString first = folder.path() + "/img_00000.png";
    ASSERT_TRUE(QFile::exists(first));
    const QImage written(first);
    ASSERT_EQ(written.size(), painted.size());
    for (const QPoint& p : {QPoint(50, 50), QPoint(150, 50), QPoint(0, 0), QPoint(199, 99)})
        EXPECT_EQ(written.pixelColor(p), painted.pixelColor(p));
    EXPECT_EQ(written.pixelColor(50, 50), QColor(255, 0, 0));

    // Five digits are a minimum width.
    display()->setFrameNumber(100000);
    grab();
    EXPECT_TRUE(QFile::exists(folder.path() + "/img_100000.png"));

    // Stopping the continuous timer leaves the per-paint recording on.
    display()->setRecording(false, false, true);
    EXPECT_TRUE(display()->isRecordingAfterPaint());
    display()->setRecording(false);
    EXPECT_FALSE(display()->isRecordingAfterPaint());
    display()->setRecording(true, true, true);
    // The two modes are separate states, and starting the continuous one does not switch on the
    // other.
    EXPECT_FALSE(display()->isRecordingAfterPaint());
    EXPECT_TRUE(display()->isRecordingContinuously());
    // The frames are driven by a timer, so the event loop has to run while the test waits for the
    // file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(folder.path() + "/img_00001.png"); }, 5000));
    display()->setRecording(false, false, true);
    EXPECT_FALSE(display()->isRecordingContinuously());
    // Lets anything already queued finish before the number is noted; from then on it must stand
    // still.
    QApplication::processEvents();
    const unsigned after = display()->frameNumber();
    QTest::qWait(100);
    EXPECT_EQ(display()->frameNumber(), after);
}

TEST_F(DisplayWidgetTest, AnErrorWhilePaintingShowsOneFatalBoxAndStopsPainting)
{
    // The fatal error closes every window. With Qt's default setting, closing the last one would
    // ask the application to quit in the middle of the test, so the default is suspended here and
    // restored at the end.
    QApplication::setQuitOnLastWindowClosed(false);
    struct Case
    {
        const char* name;
        // Called from within the render of the left view, so the exception starts where a real
        // drawing error would.
        std::function<void()> fail;
        QString what;
    };
    const Case cases[] = {
        {"runtime error", [] { throw std::runtime_error("shader did not link"); }, "shader did not link"},
        {"logic error", [] { throw std::logic_error("bad state"); }, "bad state"},
        {"out of memory", [] { throw std::bad_alloc(); }, QString::fromLatin1(std::bad_alloc().what())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sideBySide();
        auto* gl = static_cast<RecordingGlView*>(left->glView());
        grab();
        // Taken after a good frame, so later renders can be counted from here.
        const int rendersBefore = gl->renders;
        int boxes = 0;
        QString title;
        QString text;
        // Answers the box in place of a user and keeps its texts for the checks below. The hook
        // lasts until the end of this case.
        ScopedMessageBoxHook hook([&](QMessageBox& box) {
            ++boxes;
            title = box.windowTitle();
            text = box.text();
            return int(QMessageBox::Ok);
        });
        gl->onRender = c.fail;
        // The first paint fails, the second must neither render again nor raise another box.
        display()->updateGL();
        display()->updateGL();
        // The error text is available at once, while the box may appear later from the event loop,
        // hence the wait that follows.
        EXPECT_EQ(display()->renderError(), c.what);
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes > 0; }, 5000));
        // Leaves time for a second box to turn up, which the exact count would then catch.
        QTest::qWait(50);
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(title, "Fatal Error");
        EXPECT_EQ(text,
                  c.what + "\nThere was a critical error during rendering; the application needs to close.");
        EXPECT_FALSE(display()->isVisible()) << "every window is closed";

        // Nothing is drawn any more, not even the background.
        gl->onRender = nullptr;
        display()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(display()));
        display()->setBackgroundColor(QColor(0, 0, 255));
        const QImage frame = grab();
        // The one extra render is the failed one; neither the second update nor the new grab
        // reached the view.
        EXPECT_EQ(gl->renders, rendersBefore + 1);
        // Blue was set after the error, so it would show if the display still cleared its
        // background.
        EXPECT_NE(glPixel(frame, 150, 50), QColor(0, 0, 255));
        // The next case needs a display without a stored error.
        deleteDisplay();
    }
    QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(DisplayWidgetTest, ConfigurationPassesThroughTheViewsAndScreenshotsAreWritten)
{
    sideBySide();
    // The lookup by interface name returns an untyped pointer. It has to be the address of the
    // Configurable part, which need not be that of the display itself, hence the cast on the other
    // side.
    EXPECT_EQ(display()->qt_metacast("Configurable"), static_cast<Configurable*>(display()));
    QTemporaryDir folder;
    // Paints a frame first, so there is something for the screenshot to save.
    grab();
    QxTest::LogCapture log;
    const QString path = folder.path() + "/shot.png";
    display()->saveScreenshot(path);
    EXPECT_TRUE(log.contains(path.toStdString()));
    const QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(150, 50), QColor(0, 255, 0));
    // An unwritable path is lost without a word.
    display()->saveScreenshot(folder.path() + "/missing/folder/shot.png");

    // Three more views, one of them without a cell: every listed view gets the same tree, in
    // list order, both ways.
    std::vector<std::string> calls;
    // The two plain views from sideBySide() are in the list as well but note nothing, so the
    // expected calls name just the three added here.
    std::vector<InteractiveView*> recording;
    for (const char* name : {"first", "second", "hidden"}) {
        recording.push_back(new ConfigurationRecordingView(name, &calls));
        display()->addView(recording.back());
    }
    // Two of the three get a cell; the third stays in the list without one, to show that
    // configuration does not depend on being visible.
    display()->displayLayout()->insertView(recording[0], DisplayLayout::Below, left);
    display()->displayLayout()->insertView(recording[1], DisplayLayout::Below, right);
    display()->layoutViews();
    EXPECT_TRUE(recording[1]->isShown());
    EXPECT_FALSE(recording[2]->isShown());
    Properties tree;
    tree.setParam("shared", "tree");
    display()->configure(&tree);
    EXPECT_EQ(calls, (std::vector<std::string>{"first configure tree", "second configure tree",
                                               "hidden configure tree"}));
    // Emptied so that the second comparison sees the calls of configuration() alone.
    calls.clear();
    Properties written;
    display()->configuration(&written);
    EXPECT_EQ(calls, (std::vector<std::string>{"first configuration", "second configuration",
                                               "hidden configuration"}));
    std::string order;
    EXPECT_TRUE(written.param("order", order));
    // The blank at the end belongs to the value, as each view appends its name followed by one.
    EXPECT_EQ(order, "first second hidden ");
}

TEST_F(DisplayWidgetTest, DisplaysShareTheirGlObjects)
{
    createDisplay(100, 100);
    // GL calls act on the current context, so it has to be chosen before the texture is made.
    display()->makeCurrent();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // glGenTextures() merely reserves a name; it becomes a texture, and glIsTexture() true, once
    // it has been bound.
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(glIsTexture(texture));
    // A second display, never shown: the texture of the first is valid in its context too.
    {
        // Lives in its own block, so it is destroyed before the texture is deleted.
        DisplayWidget second;
        EXPECT_TRUE(second.isSharing());
        second.makeCurrent();
        EXPECT_TRUE(glIsTexture(texture));
    }
    // The second display's context was the current one and is gone, so the first has to be made
    // current again for the deletion.
    display()->makeCurrent();
    glDeleteTextures(1, &texture);
}
