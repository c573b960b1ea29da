/*
 * Opens a recorded sequence, feeds its frames to the hand-over and takes it down again. A path is
 * selected first, then openSequence() makes or reuses the single player, loads the file in a job
 * while the busy dialog shows, and lets the host set up its sensors before the first frame is
 * delivered. Closing and destruction both end in deletePlayer(), which detaches the bar and the
 * hand-over before the player goes.
 */
#include "app/sequencecontrol.h"

#include "app/jobwait.h"
#include "core/filedialog.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "reconstruction/framehandover.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Quendrix {

SequenceControl::SequenceControl(SequenceHost& host, PlaybackWidget& playback, FrameHandover& frames,
                                 ReconstructionParameters& parameters)
    : m_host(host), m_playback(playback), m_frames(frames), m_parameters(parameters)
{
}

// The bar and the hand-over are still called here, so both must outlive this object.
SequenceControl::~SequenceControl()
{
    deletePlayer();
}

bool SequenceControl::chooseSequenceFile(const std::string& path)
{
    if (!path.empty()) {
        if (!QFileInfo::exists(QString::fromStdString(path)))
            return false;
        m_selectedPath = path;
        return true;
    }
    const QString chosen =
        openFileDialog(m_host.dialogParent(), QStringLiteral("openSequence"),
                       QCoreApplication::translate("MainWindow", "Load sequence"),
                       QCoreApplication::translate("MainWindow", "Trellovan sequence (*.tvs *.tvms)"),
                       nullptr, documentsFolder());
    if (chosen.isEmpty())
        return false;
    m_selectedPath = chosen.toStdString();
    return true;
}

bool SequenceControl::openSequence()
{
    // Checked again because the file may have gone since it was chosen. A player already open is
    // left as it is on this path.
    if (m_selectedPath.empty() || !QFileInfo::exists(QString::fromStdString(m_selectedPath)))
        return false;
    if (!m_player) {
        m_player = std::make_unique<SequencePlayer>();
        // Registered only when the player is made; a reused player still has the hand-over as its
        // listener.
        m_player->addListener(&m_frames);
    } else if (m_player->state() != SequencePlayer::Closed) {
        // A player still open from the last sequence takes the new one.
        m_player->close();
    }
    SequencePlayer& player = *m_player;
    m_playback.setPlayer(&player);
    m_playback.resetControls();
    m_playback.show();
    player.addProgressListener(&m_playback);
    m_host.setRecordEnabled(false);

    m_host.showBusy(QCoreApplication::translate("MainWindow", "Loading sequence ..."));
    bool opened = false;
    const std::string path = m_selectedPath;
    // The job writes to the local opened through a reference, which holds only because the call
    // waits for the job to end.
    runJobAndWait([&player, &opened, path] { opened = player.open(path, false); });
    m_host.hideBusy();

    // Runs after a failed opening too. The player then stays and the record button stays disabled
    // until closeSequence() undoes both.
    m_host.setUpSensorsFromPlayer(player);
    const int sensors = player.sensorCount();
    if (sensors > 1) {
        for (int s = 0; s < sensors; ++s) {
            Eigen::Matrix4d transformation;
            if (player.sensorTransform(s, transformation))
                m_parameters.setSensorTransformation(s, transformation);
        }
    }
    // The first frame reaches the listeners once; then the player rests at frame 0.
    deliverCurrentFrame(player);
    player.stop();
    return opened;
}

void SequenceControl::replayFrame()
{
    if (!m_player)
        return;
    SequencePlayer& player = *m_player;
    if (player.state() == SequencePlayer::Stopped && player.currentFrame() == 0) {
        // The player's own replay would leave it paused after frame 0, and a scan would then
        // begin with frame 1.
        deliverCurrentFrame(player);
        player.stop();
        return;
    }
    m_playback.replayFrame();
}

void SequenceControl::closeSequence()
{
    if (!m_player)
        return;
    m_playback.hide();
    // Cleared before stop(), so the flag is already off when the player stops.
    m_playback.setFinishOnStop(false);
    m_player->stop();
    m_host.setRecordEnabled(true);
    deletePlayer();
}

void SequenceControl::deletePlayer()
{
    if (!m_player)
        return;
    m_playback.setPlayer(nullptr);
    // The sources are emptied only while the hand-over still names this player; sources set since
    // then for something else stay.
    if (m_frames.player() == m_player.get())
        m_frames.setSources({}, nullptr);
    m_player.reset();
}

} // namespace Quendrix
