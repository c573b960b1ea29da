#pragma once
// The sequence playback bar under the views: play/pause, single step, stop, the current frame,
// a position slider, the number of frames and a loop box. It drives the main window's
// SequencePlayer and shows the position the player reports from its playback thread.
//
// Threads: slots, resetControls and the setters run on the GUI thread. update() runs on the
// player's thread; it only queues calls to the labels and the slider and emits
// finishedPlayback (queued to receivers on the GUI thread). The slots that wait for the player
// process events meanwhile; they say so with waitStarted and waitEnded, so that the owner keeps
// the player until the wait is over.
//
// Lifetime: the player keeps the widget as a progress listener for as long as it lives, so the
// owner deletes the player (after setPlayer(nullptr)) before the widget.

#include "core/progress.h"

#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class PlaybackWidget;
}

namespace Quendrix {

class SequencePlayer;

/// Upper bound of the waits for the playback thread (a player whose thread is gone).
constexpr int PlaybackWaitLimitMs = 5000;

/// Delivers the player's current frame once: a single step, waited for until it has ended
/// (10 ms steps with GUI events processed), while the player is stopped or paused; nothing in
/// other states. The player is paused afterwards, one frame further.
void deliverCurrentFrame(SequencePlayer& player);

class PlaybackWidget : public QWidget, public Progress
{
    Q_OBJECT

  public:
    explicit PlaybackWidget(QWidget* parent = nullptr);
    ~PlaybackWidget() override;

    /// The player the controls drive (not owned); null when none.
    void setPlayer(SequencePlayer* player);
    SequencePlayer* player() const { return m_player; }
    /// Stopped look: play icon, play enabled, stop disabled, single step and slider enabled,
    /// the three buttons visible, loop unchecked; finish on stop, slider locked and playing cleared.
    void resetControls();
    /// stop() reports finishedPlayback instead of rewinding.
    void setFinishOnStop(bool finish) { m_finishOnStop = finish; }
    bool finishOnStop() const { return m_finishOnStop; }
    /// Keeps the slider disabled after play, pause and single step.
    void setSliderLocked(bool locked) { m_sliderLocked = locked; }
    bool sliderLocked() const { return m_sliderLocked; }
    /// The widget's view that the player plays (the play button shows the pause icon).
    bool isPlaying() const { return m_playing; }

    /// Position report from the player's thread (index of the frame shown, frame count).
    bool update(int index, int count) override;

  signals:
    /// The last frame has been shown without loop, or stop was used with finish on stop.
    void finishedPlayback();
    /// A slot begins to wait for the player, with GUI events processed; waitEnded follows once the
    /// slot is done with the player. Emitted on the GUI thread, nested waits in pairs.
    void waitStarted();
    void waitEnded();

  public slots:
    void start();
    void singleStep();
    void replayFrame();
    void stop();
    void pause();
    void loopChanged(bool value);
    void sliderPressed();
    void sliderMoved(int value);
    void sliderReleased();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    /// While playing without loop: the paused look once the player has paused itself at its
    /// end (looked at again until it has, while it stands at its last frame).
    void followPauseAtEnd();
    /// Play icon and the paused look (all controls enabled, the slider unless locked).
    void showPaused();
    /// A slider action (click in the groove, key, wheel, drag): only a held drag moves the
    /// handle; any other action leaves it at the frame shown.
    void sliderAction(int action);

    std::unique_ptr<Ui::PlaybackWidget> m_ui;
    SequencePlayer* m_player = nullptr;
    bool m_finishOnStop = false;
    bool m_playing = false;
    std::atomic<bool> m_loop{false};
    bool m_sliderHeld = false;
    bool m_sliderLocked = false;
};

} // namespace Quendrix
