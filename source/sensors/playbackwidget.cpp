#include "sensors/playbackwidget.h"

#include "core/timer.h"
#include "sensors/sequenceplayer.h"

#include "ui_playbackwidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>

namespace Quendrix {

namespace {

const char* const PlayIcon = ":/Play.png";
const char* const PauseIcon = ":/Pause.png";

/// A slot's wait for the player, told to the owner from its start to the slot's end: a close or
/// a new sequence handled among the events meanwhile must not delete the player under the slot.
class WaitNotice
{
  public:
    explicit WaitNotice(PlaybackWidget& bar) : m_bar(bar) { emit m_bar.waitStarted(); }
    ~WaitNotice() { emit m_bar.waitEnded(); }
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

  private:
    PlaybackWidget& m_bar;
};

} // namespace

void deliverCurrentFrame(SequencePlayer& player)
{
    const int state = player.state();
    if (state != SequencePlayer::Stopped && state != SequencePlayer::Paused)
        return;
    player.postCommand(SequencePlayer::SingleStep);
    player.waitForAcknowledge();
    Timer waited;
    while (player.state() == SequencePlayer::SingleStep && waited.elapsed() < PlaybackWaitLimitMs) {
        sleepMs(10);
        QCoreApplication::processEvents();
    }
}

PlaybackWidget::PlaybackWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::PlaybackWidget>())
{
    m_ui->setupUi(this);
    m_ui->pushButtonSingleStep->hide();
    connect(m_ui->sliderPosition, &QSlider::sliderPressed, this, &PlaybackWidget::sliderPressed);
    connect(m_ui->sliderPosition, &QSlider::sliderMoved, this, &PlaybackWidget::sliderMoved);
    connect(m_ui->sliderPosition, &QSlider::sliderReleased, this, &PlaybackWidget::sliderReleased);
    connect(m_ui->sliderPosition, &QSlider::actionTriggered, this, &PlaybackWidget::sliderAction);
}

PlaybackWidget::~PlaybackWidget() = default;

void PlaybackWidget::setPlayer(SequencePlayer* player)
{
    m_player = player;
}

void PlaybackWidget::resetControls()
{
    m_ui->pushButtonPlay->setIcon(QIcon(PlayIcon));
    m_ui->pushButtonPlay->setEnabled(true);
    m_ui->pushButtonStop->setEnabled(false);
    m_ui->pushButtonSingleStep->setEnabled(true);
    m_ui->sliderPosition->setEnabled(true);
    m_ui->pushButtonPlay->setVisible(true);
    m_ui->pushButtonStop->setVisible(true);
    m_ui->pushButtonSingleStep->setVisible(true);
    // The box's toggle reaches loopChanged; the mirror and the player follow even when the box
    // was unchecked already.
    m_ui->checkBoxLoop->setChecked(false);
    m_loop = false;
    if (m_player)
        m_player->setLoop(false);
    m_finishOnStop = false;
    m_sliderLocked = false;
    m_playing = false;
}

bool PlaybackWidget::update(int index, int count)
{
    QMetaObject::invokeMethod(m_ui->labelFrame, "setNum", Qt::AutoConnection, Q_ARG(int, index + 1));
    QMetaObject::invokeMethod(m_ui->labelFrames, "setNum", Qt::AutoConnection, Q_ARG(int, count));
    QMetaObject::invokeMethod(m_ui->sliderPosition, "setRange", Qt::AutoConnection, Q_ARG(int, 0),
                              Q_ARG(int, count - 1));
    QMetaObject::invokeMethod(m_ui->sliderPosition, "setValue", Qt::AutoConnection, Q_ARG(int, index));
    if (index == count - 1 && !m_loop.load()) {
        // The player pauses itself after this frame; the bar follows once it has.
        QMetaObject::invokeMethod(this, &PlaybackWidget::followPauseAtEnd, Qt::QueuedConnection);
        emit finishedPlayback();
    }
    // Nothing to cancel: the player goes on whatever the bar answers.
    return false;
}

void PlaybackWidget::followPauseAtEnd()
{
    // Reports while stopped or paused (a one-frame sequence sends them all the time) leave the
    // look as it is; so does a loop, which never pauses.
    if (!m_player || !m_playing || m_loop.load())
        return;
    const int state = m_player->state();
    if (state == SequencePlayer::Paused) {
        m_playing = false;
        showPaused();
        return;
    }
    // At its last frame the player pauses itself after the pass's pacing wait: look again then.
    if (state == SequencePlayer::Playing && m_player->currentFrame() >= m_player->frameCount() - 1)
        QTimer::singleShot(10, this, &PlaybackWidget::followPauseAtEnd);
}

void PlaybackWidget::showPaused()
{
    m_ui->pushButtonPlay->setIcon(QIcon(PlayIcon));
    m_ui->pushButtonPlay->setEnabled(true);
    m_ui->pushButtonStop->setEnabled(true);
    m_ui->pushButtonSingleStep->setEnabled(true);
    m_ui->sliderPosition->setEnabled(!m_sliderLocked);
}

void PlaybackWidget::start()
{
    if (!m_player)
        return;
    const WaitNotice wait(*this);
    if (m_playing) {
        m_player->pause();
        showPaused();
        m_playing = false;
        return;
    }
    m_player->play();
    m_ui->pushButtonPlay->setIcon(QIcon(PauseIcon));
    m_ui->pushButtonPlay->setEnabled(true);
    m_ui->pushButtonStop->setEnabled(true);
    m_ui->pushButtonSingleStep->setEnabled(false);
    m_ui->sliderPosition->setEnabled(false);
    m_playing = true;
    // A short sequence may have played out while play() waited for the player.
    followPauseAtEnd();
}

void PlaybackWidget::singleStep()
{
    if (!m_player)
        return;
    const WaitNotice wait(*this);
    if (!m_playing)
        m_player->step();
    m_player->pause();
    m_playing = false;
    showPaused();
}

void PlaybackWidget::replayFrame()
{
    if (!m_player)
        return;
    const WaitNotice wait(*this);
    m_player->replayLastFrame();
}

void PlaybackWidget::stop()
{
    if (!m_player)
        return;
    const WaitNotice wait(*this);
    m_player->stop();
    m_playing = false;
    m_ui->pushButtonPlay->setIcon(QIcon(PlayIcon));
    m_ui->pushButtonPlay->setEnabled(true);
    m_ui->pushButtonStop->setEnabled(false);
    m_ui->pushButtonSingleStep->setEnabled(true);
    m_ui->sliderPosition->setEnabled(true);
    if (m_finishOnStop) {
        emit finishedPlayback();
        return;
    }
    // Show the frame the player now stands on (frame 0 after a stop that acted) and rest there.
    const int state = m_player->state();
    if (state == SequencePlayer::Stopped || state == SequencePlayer::Paused) {
        deliverCurrentFrame(*m_player);
        if (m_player)
            m_player->stop();
    }
}

void PlaybackWidget::pause()
{
    if (!m_player)
        return;
    const WaitNotice wait(*this);
    if (m_player->state() == SequencePlayer::Playing) {
        m_player->postCommand(SequencePlayer::Paused);
        m_player->waitForAcknowledge();
    }
    showPaused();
    m_playing = false;
}

void PlaybackWidget::loopChanged(bool value)
{
    if (!m_player)
        return;
    m_player->setLoop(value);
    m_loop = value;
}

void PlaybackWidget::sliderPressed()
{
    if (m_player)
        m_sliderHeld = true;
}

void PlaybackWidget::sliderMoved(int value)
{
    if (!m_player || !m_sliderHeld)
        return;
    m_player->setCurrentFrame(value);
    m_ui->labelFrame->setNum(value + 1);
    const int state = m_player->state();
    if (state == SequencePlayer::Stopped || state == SequencePlayer::Paused)
        m_player->postCommand(SequencePlayer::SingleStep);
}

void PlaybackWidget::sliderAction(int)
{
    // Only a held drag seeks (sliderMoved). A page step from a click in the groove, a key or the
    // wheel would move the handle alone while the views keep their frame, so it is taken back:
    // the slider's value is the position the player reported last, or the one dragged to.
    // Called before the action's move reaches the value; the player's own reports set the
    // value directly and trigger no action.
    QSlider* const slider = m_ui->sliderPosition;
    if (!slider->isSliderDown())
        slider->setSliderPosition(slider->value());
}

void PlaybackWidget::sliderReleased()
{
    if (!m_player || !m_sliderHeld)
        return;
    m_sliderHeld = false;
    pause();
}

void PlaybackWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The labels show numbers once a sequence is open; the translation must not reset them.
        const QString frame = m_ui->labelFrame->text();
        const QString frames = m_ui->labelFrames->text();
        m_ui->retranslateUi(this);
        m_ui->labelFrame->setText(frame);
        m_ui->labelFrames->setText(frames);
    }
    QWidget::changeEvent(event);
}

} // namespace Quendrix
