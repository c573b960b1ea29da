// The playback bar on a real player and a real 10-frame sequence file: the position it shows,
// the end of playback, play and pause with their icons, dragging the slider, the slider's other
// actions, stop, and a bar without a player.
#include "sensors/playbackwidget.h"

#include "core/timer.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequenceplayer.h"

#include "sequencefile.h"
#include "slidermouse.h"
#include "testing.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using namespace Quendrix;
using QxTest::waitUntil;

namespace {

// The bar counts frames from 1 in its labels but from 0 on its slider, so ten frames show as "10"
// with a slider maximum of 9.
constexpr int Frames = 10;
// Added to the frame number in the recorded depth, so that a delivered image tells which frame it
// is: a first pixel of 1004 means frame 4.
constexpr unsigned short DepthBase = 1000;

/// The indices of the delivered frames, in order.
class FrameLog : public RGBDListener
{
  public:
    void onNewFrame(const RGBDFrame* frame) override
    {
        // The test reads the log while the player is still delivering, so access to the vector is
        // locked. Only the number is kept, so the log does not depend on how long the frame itself
        // lives.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame->depthImage->pixels()[0] - DepthBase);
    }
    void onFrameError(int) override {}

    std::vector<int> frames() const
    {
        // Returns a copy made under the lock, which callers can compare or walk through while more
        // frames arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    int count() const { return static_cast<int>(frames().size()); }
    int last() const
    {
        // Works on one snapshot, so the emptiness check and the last element belong to the same
        // list. The -1 for an empty log is below every frame index, so waiting for "at least frame
        // 0" does not succeed too early.
        const std::vector<int> f = frames();
        return f.empty() ? -1 : f.back();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<int> m_frames;
};

QImage iconImage(const QIcon& icon)
{
    // QIcon has no comparison of its own, so icons are compared as pictures. The fixed size and
    // pixel format keep those two from making equal icons differ.
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool showsIcon(const QPushButton* button, const char* resource)
{
    return iconImage(button->icon()) == iconImage(QIcon(resource));
}

/// Lets queued position reports and any late frame arrive.
void settle(int ms = 120)
{
    Timer waited;
    // Events are processed in short turns instead of sleeping once, because a queued report has no
    // effect until the event loop runs it. Tests use this wait where they expect that nothing more
    // happens and so have no condition to wait for.
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents();
        sleepMs(2);
    }
}

// Gives each test its own sequence file, player and bar, already connected and stopped at the
// start. The player reports from its own thread, which is why the order of setup and teardown
// matters.
class PlaybackWidgetTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Without the resources the icons would be empty, and two empty pictures compare as equal,
        // so the icon checks would pass without showing anything.
        ASSERT_TRUE(QFile::exists(":/Play.png") && QFile::exists(":/Pause.png"))
            << "the resource tree is not linked";
        const std::string path = QxTest::makeTempDir() + "/ten.tvs";
        ASSERT_TRUE(
            QxTest::writeSequenceFile(path, Frames, 32, 24, nullptr, QxTest::numberedFrames(DepthBase)));
        // The owner's order: the player knows the bar before it opens, the bar knows the player.
        player = std::make_unique<SequencePlayer>();
        player->addListener(&log);
        widget = std::make_unique<PlaybackWidget>();
        widget->setPlayer(player.get());
        widget->resetControls();
        widget->show();
        player->addProgressListener(widget.get());
        ASSERT_TRUE(player->open(path, false));
        finished = std::make_unique<QSignalSpy>(widget.get(), &PlaybackWidget::finishedPlayback);
        // The sequence length can reach the bar after open() has returned. Waiting for the label
        // makes sure that the tests begin with the range already set.
        ASSERT_TRUE(waitUntil([&] { return label("labelFrames") == "10"; }));
    }
    void TearDown() override
    {
        // The bar lets go of the player first, then the player ends, and only then is the bar it
        // reports to destroyed. The check for null is needed because teardown also runs when a
        // failed assertion ended SetUp before the bar was made.
        if (widget)
            widget->setPlayer(nullptr);
        player.reset();
        finished.reset();
        widget.reset();
    }

    // Looks a control up by its object name, since the bar's controls are not reachable otherwise
    // here. The result is null for an unknown name or another type.
    template <typename T> T* child(const char* name) const { return widget->findChild<T*>(name); }
    QString label(const char* name) const { return child<QLabel>(name)->text(); }
    QSlider* slider() const { return child<QSlider>("sliderPosition"); }
    QPushButton* playButton() const { return child<QPushButton>("pushButtonPlay"); }

    /// Plays at a quick pace until the frame has been delivered, then pauses through the bar.
    void playUntil(int frame)
    {
        // At 100 frames per second a frame lasts 10 ms.
        player->setFramesPerSecond(100.0);
        widget->start();
        // The comparison is "at least" because the player can deliver further frames between two
        // looks at the log.
        ASSERT_TRUE(waitUntil([&] { return log.last() >= frame; }));
        // start() is a toggle: called during playback it pauses. The player may therefore rest a
        // little beyond the requested frame.
        widget->start();
        ASSERT_EQ(player->state(), SequencePlayer::Paused);
    }

    FrameLog log;
    std::unique_ptr<SequencePlayer> player;
    std::unique_ptr<PlaybackWidget> widget;
    std::unique_ptr<QSignalSpy> finished;
};

TEST_F(PlaybackWidgetTest, ShowsTheFirstFrameOfTheSequenceAndItsRange)
{
    // The label reads "1" while the slider stands at 0 for the same frame.
    EXPECT_TRUE(waitUntil([&] { return label("labelFrame") == "1"; }));
    EXPECT_EQ(label("labelFrames"), "10");
    EXPECT_EQ(slider()->minimum(), 0);
    EXPECT_EQ(slider()->maximum(), 9);
    EXPECT_EQ(slider()->value(), 0);
    EXPECT_TRUE(slider()->isEnabled());
    EXPECT_FALSE(child<QPushButton>("pushButtonStop")->isEnabled());
    EXPECT_EQ(finished->count(), 0);

    // A change of language keeps the numbers the bar shows.
    QEvent change(QEvent::LanguageChange);
    // The event is sent directly, so the test needs no translation to be installed. Setting the
    // texts again must not put the designed defaults back into the number labels.
    QApplication::sendEvent(widget.get(), &change);
    EXPECT_EQ(label("labelFrame"), "1");
    EXPECT_EQ(label("labelFrames"), "10");
}

TEST_F(PlaybackWidgetTest, PlayingToTheEndReportsTheFinishOnceAndNeverWhileLooping)
{
    struct Case
    {
        bool loop;
        int expectedReports;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        // Each pass starts from the same stopped state. The order matters: the player is stopped,
        // late frames and reports are let through, and only then are the spy and the log cleared,
        // so nothing of the previous pass is counted in this one.
        widget->resetControls();
        player->stop();
        settle();
        finished->clear();
        log.clear();
        child<QCheckBox>("checkBoxLoop")->setChecked(c.loop);
        player->setFramesPerSecond(200.0);
        widget->start();
        // A looping player does not come to rest at the end, so this branch waits for a number of
        // frames: 2 * 10 + 4 = 24 deliveries are more than the file holds, which shows that
        // playback went on past the last frame.
        if (c.loop) {
            // Back and forth over the last frame twice.
            ASSERT_TRUE(waitUntil([&] { return log.count() >= 2 * Frames + 4; }));
            widget->pause();
        } else {
            // Without looping the player pauses itself after the last frame. The exact list also
            // shows that no frame was skipped or repeated.
            ASSERT_TRUE(waitUntil([&] { return player->state() == SequencePlayer::Paused; }));
            EXPECT_EQ(log.frames(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        }
        // The wait comes before the count, so that a report still on its way arrives and a second,
        // unwanted one would be seen too.
        settle();
        EXPECT_EQ(finished->count(), c.expectedReports) << "loop " << c.loop;
        if (!c.loop) {
            EXPECT_EQ(label("labelFrame"), "10");
        }
    }
}

TEST_F(PlaybackWidgetTest, StartPlaysThenPausesWithTheIconsAlternating)
{
    EXPECT_TRUE(showsIcon(playButton(), ":/Play.png"));
    // If both pictures were the same, each icon check below would hold whatever the bar shows.
    ASSERT_FALSE(showsIcon(playButton(), ":/Pause.png")) << "the two icons look alike";

    // The same slot is called twice in a row: the first call plays, the second pauses, and the
    // controls must follow each time. During playback the slider and the single step are disabled
    // and Stop is enabled.
    widget->start();
    EXPECT_EQ(player->state(), SequencePlayer::Playing);
    EXPECT_TRUE(widget->isPlaying());
    EXPECT_TRUE(showsIcon(playButton(), ":/Pause.png"));
    EXPECT_FALSE(slider()->isEnabled());
    EXPECT_FALSE(child<QPushButton>("pushButtonSingleStep")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("pushButtonStop")->isEnabled());

    widget->start();
    EXPECT_EQ(player->state(), SequencePlayer::Paused);
    EXPECT_FALSE(widget->isPlaying());
    EXPECT_TRUE(showsIcon(playButton(), ":/Play.png"));
    EXPECT_TRUE(slider()->isEnabled());
    EXPECT_TRUE(child<QPushButton>("pushButtonSingleStep")->isEnabled());

    // A locked slider stays disabled in the paused look.
    widget->setSliderLocked(true);
    // The two calls play and pause again. Pausing is what enabled the slider above, so this shows
    // that the lock takes precedence over it.
    widget->start();
    widget->start();
    EXPECT_FALSE(slider()->isEnabled());
    EXPECT_TRUE(showsIcon(playButton(), ":/Play.png"));

    // The play button's click reaches the bar.
    playButton()->click();
    EXPECT_EQ(player->state(), SequencePlayer::Playing);
}

TEST_F(PlaybackWidgetTest, DraggingTheSliderShowsAndDeliversTheFrame)
{
    // The slider is enabled only in the paused look, so the drag has to begin from a paused
    // player.
    playUntil(1);
    ASSERT_TRUE(slider()->isEnabled());
    settle();
    log.clear();

    // A move without a press first does nothing.
    const int before = player->currentFrame();
    const QString shown = label("labelFrame");
    // Calling the slot directly leaves out sliderPressed(), so the bar is not in a drag. Had it
    // reacted, the label would show "8".
    widget->sliderMoved(7);
    settle();
    EXPECT_EQ(player->currentFrame(), before);
    EXPECT_EQ(label("labelFrame"), shown);
    EXPECT_EQ(log.count(), 0);

    QxTest::SliderMouse mouse(slider());
    mouse.press();
    ASSERT_TRUE(slider()->isSliderDown());
    mouse.dragTo(4);
    ASSERT_EQ(slider()->sliderPosition(), 4);
    // No events are processed between the drag and this check, so the number comes from the bar
    // itself and not from a report of the player.
    EXPECT_EQ(label("labelFrame"), "5") << "shown at once, before the player reports";
    ASSERT_TRUE(waitUntil([&] { return log.count() >= 1; }));
    EXPECT_EQ(log.frames(), std::vector<int>{4});
    mouse.release();
    EXPECT_FALSE(slider()->isSliderDown());
    EXPECT_EQ(player->state(), SequencePlayer::Paused);
    // Releasing must not deliver the frame a second time. The wait gives such a delivery time to
    // show up in the log.
    settle();
    EXPECT_EQ(log.frames(), std::vector<int>{4});
    EXPECT_EQ(label("labelFrame"), "5");
}

TEST_F(PlaybackWidgetTest, ASliderActionWithoutAHeldDragLeavesTheHandleAtTheFrameShown)
{
    // Only a held drag seeks: a click in the groove, a key or the wheel would otherwise move the
    // handle away from the frame the views show, and nothing would bring it back while paused.
    QSlider* const bar = slider();
    QxTest::SliderMouse mouse(bar);
    // Makes a closure to be run later from the table. The key is captured by value because the
    // parameter is gone by then.
    const auto key = [bar](Qt::Key k) { return [bar, k] { QTest::keyClick(bar, k); }; };
    const auto wheel = [bar](int delta) {
        return [bar, delta] {
            const QPointF at = bar->rect().center();
            // The turn is given as an angle with no pixel distance, as an ordinary mouse wheel
            // reports it. One step is DefaultDeltasPerStep, positive for up and negative for down.
            QWheelEvent event(at, bar->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &event);
        };
    };
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"click in the groove after the handle", [&] { mouse.clickAt(9); }},
        {"click in the groove before the handle", [&] { mouse.clickAt(0); }},
        {"middle click in the groove", [&] { mouse.clickAt(8, Qt::MiddleButton); }},
        {"Left", key(Qt::Key_Left)},
        {"Right", key(Qt::Key_Right)},
        {"PageUp", key(Qt::Key_PageUp)},
        {"PageDown", key(Qt::Key_PageDown)},
        {"Home", key(Qt::Key_Home)},
        {"End", key(Qt::Key_End)},
        {"wheel up", wheel(QWheelEvent::DefaultDeltasPerStep)},
        {"wheel down", wheel(-QWheelEvent::DefaultDeltasPerStep)},
    };
    // A frame in the middle leaves room on both sides. At 0 or 9 some of the actions could not
    // move the handle anyway and would show nothing.
    constexpr int Shown = 4;
    // hasFocus() is true only inside the active window, so the window is activated before the
    // slider asks for the focus.
    QApplication::setActiveWindow(widget.get());
    bar->setFocus();
    ASSERT_TRUE(waitUntil([&] { return bar->hasFocus(); })) << "the slider never got the focus";
    // Records that an event really reached the slider as an action. Without this, an event that
    // got lost would look like one that was handled properly.
    QSignalSpy triggered(bar, &QAbstractSlider::actionTriggered);
    for (const auto& action : actions) {
        SCOPED_TRACE(action.first);
        // Paused on a frame in the middle, as after a step: the player reports no more positions.
        log.clear();
        // currentFrame() is the frame that comes next. After setting it to 4, a single step
        // delivers frame 4 and moves the player on to 5, while the slider stays at 4 and the label
        // shows "5" for the same frame. The wait therefore asks for the delivery, the pause and
        // the advance together.
        player->setCurrentFrame(Shown);
        widget->singleStep();
        ASSERT_TRUE(waitUntil([&] {
            return log.count() == 1 && player->state() == SequencePlayer::Paused &&
                   player->currentFrame() == Shown + 1;
        })) << "frame "
            << Shown << " was not shown by a single step";
        // The step's position report was posted before the player moved on: take it now.
        QCoreApplication::processEvents();
        ASSERT_EQ(bar->value(), Shown);
        ASSERT_EQ(label("labelFrame"), "5");
        ASSERT_TRUE(bar->hasFocus());
        // The spy collects over the whole loop, so it is cleared to count only the action of this
        // pass.
        triggered.clear();

        action.second();
        // A correction of the handle, or a seek that was wrongly started, may be queued. Both must
        // have taken effect before the state is compared.
        QCoreApplication::processEvents();

        EXPECT_GE(triggered.count(), 1) << "the event was no slider action";
        EXPECT_FALSE(bar->isSliderDown());
        EXPECT_EQ(bar->sliderPosition(), Shown) << "the handle left the frame shown";
        EXPECT_EQ(bar->value(), Shown);
        EXPECT_EQ(label("labelFrame"), "5");
        EXPECT_EQ(player->state(), SequencePlayer::Paused);
        EXPECT_EQ(player->currentFrame(), Shown + 1) << "the player was moved";
        EXPECT_EQ(log.frames(), std::vector<int>{Shown});
    }

    // The player's own reports still move the handle: playing on from there, it follows to the end.
    player->setFramesPerSecond(200.0);
    // With the actions ignored, the player still stands before frame 5. The log was not cleared
    // after the last pass, so it begins with the stepped frame 4 and goes on with 5 to 9.
    widget->start();
    EXPECT_TRUE(waitUntil([&] {
        return player->state() == SequencePlayer::Paused && bar->value() == Frames - 1 &&
               label("labelFrame") == "10";
    })) << "the handle did not follow the play to the last frame, at "
        << bar->value();
    EXPECT_EQ(log.frames(), (std::vector<int>{Shown, 5, 6, 7, 8, 9}));
}

TEST_F(PlaybackWidgetTest, StopRewindsToTheFirstFrameOrReportsTheFinish)
{
    // The two settings have opposite results: either frame 0 is delivered and no finish is
    // reported, or the finish is reported once and no frame is delivered.
    for (bool finishOnStop : {false, true}) {
        widget->resetControls();
        player->stop();
        settle();
        widget->setFinishOnStop(finishOnStop);
        // Playing well beyond the start makes the rewind visible, since the player would otherwise
        // already be near frame 0.
        playUntil(6);
        settle();
        log.clear();
        finished->clear();

        widget->stop();
        // State, position and buttons are checked right after the call, without waiting, so stop()
        // must have done this part before it returns.
        EXPECT_EQ(player->state(), SequencePlayer::Stopped) << finishOnStop;
        EXPECT_EQ(player->currentFrame(), 0) << finishOnStop;
        EXPECT_FALSE(child<QPushButton>("pushButtonStop")->isEnabled());
        EXPECT_TRUE(showsIcon(playButton(), ":/Play.png"));
        // Frames and signals may come later than the state change, so their counts are read only
        // after a wait. This also catches a frame that should not have been shown.
        settle();
        if (finishOnStop) {
            EXPECT_EQ(finished->count(), 1);
            EXPECT_EQ(log.count(), 0) << "no frame is shown";
        } else {
            EXPECT_EQ(finished->count(), 0);
            EXPECT_EQ(log.frames(), std::vector<int>{0});
            EXPECT_EQ(label("labelFrame"), "1");
        }
    }
}

/// Counts the player's position reports (from its thread).
class ReportCounter : public Progress
{
  public:
    bool update(int, int) override
    {
        // Runs in the player's thread while the test reads the number in its own, hence the atomic
        // counter.
        ++reports;
        return false;
    }
    std::atomic<int> reports{0};
};

/// Counts the enabled-state changes of a widget.
class EnabledChanges : public QObject
{
  public:
    // An event filter sees the button's events without a class derived from it.
    explicit EnabledChanges(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            ++count;
        // False passes the event on, so the button behaves as it would without the filter.
        return false;
    }
    // A plain number is enough, since widget events are handled in the thread that also reads it.
    int count = 0;
};

TEST(PlaybackWidgetAtTheEnd, APlayerThatPausedItselfAtItsLastFrameShowsThePausedLook)
{
    ASSERT_TRUE(QFile::exists(":/Play.png")) << "the resource tree is not linked";
    // With a single frame the first frame is also the last one, so the player is at its end before
    // it has played at all. The bar must tell that case from the end of a real playback.
    for (const int frames : {5, 1}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string path = QxTest::makeTempDir() + "/short.tvs";
        ASSERT_TRUE(
            QxTest::writeSequenceFile(path, frames, 32, 24, nullptr, QxTest::numberedFrames(DepthBase)));
        // The player goes first: its thread reports to the other two until it ends.
        ReportCounter counter;
        PlaybackWidget widget;
        SequencePlayer player;
        widget.setPlayer(&player);
        widget.resetControls();
        widget.show();
        player.addProgressListener(&widget);
        player.addProgressListener(&counter);
        ASSERT_TRUE(player.open(path, false));
        auto* play = widget.findChild<QPushButton*>("pushButtonPlay");
        auto* step = widget.findChild<QPushButton*>("pushButtonSingleStep");
        auto* stop = widget.findChild<QPushButton*>("pushButtonStop");
        auto* slider = widget.findChild<QSlider*>("sliderPosition");
        // Waits for a number of further reports, counted from the moment of the call, so that
        // earlier ones do not satisfy it.
        const auto reportsSeen = [&](int more) {
            const int until = counter.reports + more;
            return waitUntil([&] { return counter.reports >= until; });
        };

        // Stopped, a one-frame sequence reports its last frame all the time: the look stays.
        EnabledChanges stopChanges(stop);
        ASSERT_TRUE(reportsSeen(5));
        // The counter hears a report in the player's thread, possibly before the bar has handled
        // its own. Processing events lets the bar catch up before it is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(stop->isEnabled());
        // Counting the changes also reveals a button that was enabled and disabled again, which
        // its final state would hide.
        EXPECT_EQ(stopChanges.count, 0);

        player.setFramesPerSecond(200.0);
        QTest::mouseClick(play, Qt::LeftButton);
        // A short sequence may have played out before the click returns, so the bar's Pause look
        // is not checked here; the player, stopped before, pauses only after it played.
        ASSERT_TRUE(waitUntil([&] { return player.state() == SequencePlayer::Paused; }));
        // The player pauses in its own thread, and the bar learns of it later. The look is
        // therefore waited for separately, before the buttons are checked.
        EXPECT_TRUE(waitUntil([&] { return !widget.isPlaying(); })) << "the bar still shows Pause";
        EXPECT_TRUE(showsIcon(play, ":/Play.png"));
        EXPECT_TRUE(step->isEnabled());
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_TRUE(slider->isEnabled());
        EXPECT_EQ(player.state(), SequencePlayer::Paused);

        // The paused look holds while the player rests at its end.
        const int changes = stopChanges.count;
        const int before = counter.reports;
        player.replayLastFrame();
        ASSERT_TRUE(waitUntil([&] { return counter.reports > before; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(stopChanges.count, changes);
        EXPECT_TRUE(stop->isEnabled());

        // Play again from the start.
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return !widget.isPlaying(); }));
        EXPECT_TRUE(showsIcon(play, ":/Play.png"));
        // The bar is detached while both objects still exist, then the player is closed. The next
        // pass builds new ones.
        widget.setPlayer(nullptr);
        player.close();
    }
}

TEST(PlaybackWidgetWithoutPlayer, EverySlotLeavesTheBarAsItWas)
{
    PlaybackWidget widget;
    widget.show();
    QSignalSpy finished(&widget, &PlaybackWidget::finishedPlayback);
    auto* play = widget.findChild<QPushButton*>("pushButtonPlay");
    auto* stop = widget.findChild<QPushButton*>("pushButtonStop");
    auto* slider = widget.findChild<QSlider*>("sliderPosition");
    auto* frame = widget.findChild<QLabel*>("labelFrame");
    // The pointers are used without further checks below, so a missing control ends the test here.
    ASSERT_TRUE(play && stop && slider && frame);
    EXPECT_FALSE(widget.findChild<QPushButton*>("pushButtonSingleStep")->isVisible());
    EXPECT_FALSE(slider->isEnabled());
    // Taken before any call, this picture is the reference for each slot, whichever icon it is.
    const QImage icon = iconImage(play->icon());

    // The calls run one after the other on the same bar, so a state that one of them leaves behind
    // would also be noticed after the next.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"start", [&] { widget.start(); }},
        {"singleStep", [&] { widget.singleStep(); }},
        {"replayFrame", [&] { widget.replayFrame(); }},
        {"stop", [&] { widget.stop(); }},
        {"pause", [&] { widget.pause(); }},
        {"loopChanged", [&] { widget.loopChanged(true); }},
        {"slider pressed, moved, released",
         [&] {
             // This is the complete sequence of a drag. With a player, a move after a press
             // changes the label at once; here the label must stay at "0".
             widget.sliderPressed();
             widget.sliderMoved(3);
             widget.sliderReleased();
         }},
    };
    for (const auto& slot : calls) {
        slot.second();
        EXPECT_EQ(iconImage(play->icon()), icon) << slot.first;
        EXPECT_TRUE(play->isEnabled()) << slot.first;
        // resetControls() is not called in this test, and Stop is enabled from the beginning,
        // unlike in the tests with a player.
        EXPECT_TRUE(stop->isEnabled()) << slot.first;
        EXPECT_FALSE(slider->isEnabled()) << slot.first;
        EXPECT_EQ(frame->text(), "0") << slot.first;
        EXPECT_FALSE(widget.isPlaying()) << slot.first;
    }
    EXPECT_EQ(finished.count(), 0);
}

} // namespace
