#pragma once
// A recorded sequence in place of live sensors: the main window owns one SequenceControl, which
// chooses the file, owns the SequencePlayer while a sequence is open, opens it behind the busy
// dialog, hands the player to the playback bar and shows the first frame once; closing stops and
// deletes the player. The window's own steps (busy dialog, record button, per-sensor set-up) are
// reached through SequenceHost.
//
// Threads: GUI thread. The player's thread delivers frames to the frame hand-over.

#include <QString>

#include <memory>
#include <string>

class QWidget;

namespace Quendrix {

class FrameHandover;
class PlaybackWidget;
class ReconstructionParameters;
class SequencePlayer;

/// The main window's side of opening a sequence (GUI thread).
class SequenceHost
{
  public:
    virtual ~SequenceHost() = default;

    /// Parent of the file dialog; may be null.
    virtual QWidget* dialogParent() const = 0;
    /// The busy dialog: the label, no cancel button, modal, shown and raised; and closing it.
    virtual void showBusy(const QString& label) = 0;
    virtual void hideBusy() = 0;
    /// pushButtonRecord.
    virtual void setRecordEnabled(bool enabled) = 0;
    /// The per-sensor set-up of the window from the player (sizes, intrinsics, images, the
    /// hand-over's sources), after the opening succeeded or failed (then the player has no sensor).
    virtual void setUpSensorsFromPlayer(SequencePlayer& player) = 0;
};

class SequenceControl
{
  public:
    /// frames: the window's frame hand-over, the player's listener.
    SequenceControl(SequenceHost& host, PlaybackWidget& playback, FrameHandover& frames,
                    ReconstructionParameters& parameters);
    /// Deletes a player still open.
    ~SequenceControl();
    SequenceControl(const SequenceControl&) = delete;
    SequenceControl& operator=(const SequenceControl&) = delete;

    /// A path names the sequence when it exists (file or folder); an empty one asks the user.
    /// The selection changes only on success; a cancelled dialog or a missing path give false.
    bool chooseSequenceFile(const std::string& path);
    /// The sequence chosen last (UTF-8); empty when none.
    const std::string& selectedPath() const { return m_selectedPath; }
    /// The window's sensor clean-up forgets the sequence.
    void clearSelectedPath() { m_selectedPath.clear(); }

    /// Opens the selected sequence: false at once (no player made) when the path is empty or
    /// names nothing; otherwise the player opens behind the busy dialog, the bar shows it, the
    /// record button is disabled, the window sets up its sensors, several sensors' transformations
    /// go into the parameters and frame 0 reaches the listeners once; the player then rests
    /// stopped at frame 0. The result of the player's opening.
    bool openSequence();
    /// Shows the frame the player showed last once more (the window's replay after loading).
    /// A player stopped at frame 0, as a sequence opens, shows frame 0 and rests stopped there,
    /// so that Play or a scan begins with frame 0; elsewhere the bar's replay (the player rests
    /// paused after that frame). Nothing without a player, or while it plays.
    void replayFrame();
    /// Stops and deletes the player, hides the bar and enables the record button; nothing
    /// without a player.
    void closeSequence();
    /// The open player; null when none.
    SequencePlayer* player() const { return m_player.get(); }
    /// Deletes the player (the bar and the hand-over forget it first); for the window's finish
    /// and shut-down.
    void deletePlayer();

  private:
    SequenceHost& m_host;
    PlaybackWidget& m_playback;
    FrameHandover& m_frames;
    ReconstructionParameters& m_parameters;
    std::unique_ptr<SequencePlayer> m_player;
    std::string m_selectedPath;
};

} // namespace Quendrix
