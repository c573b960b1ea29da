#pragma once
// What the frame hand-over and the reconstruction loop show on, or ask of, the main window.
//
// Every call may come from a sensor's capture thread, the sequence player's thread or the
// reconstruction thread. The window implements each one as a queued call into the GUI thread
// (QMetaObject::invokeMethod with Qt::QueuedConnection) and never blocks in it; tests record the
// calls instead.

#include <QString>

namespace Quendrix {

class ReconstructionEffects
{
  public:
    virtual ~ReconstructionEffects() = default;

    /// A frame with depth arrived: hide the busy dialog (it shows "Initializing sensors ..."
    /// while the sensors start). Called for every such frame.
    virtual void hideBusyDialog() = 0;
    /// A frame went through the engine: statusLightStyle(tracked) on the status light
    /// (labelRecStatus).
    virtual void showTrackingState(bool tracked) = 0;
    /// rateText(fps) on labelRecVideoFPS.
    virtual void showVideoRate(double fps) = 0;
    /// rateText(fps) on labelRecRecFPS.
    virtual void showReconstructionRate(double fps) = 0;
    /// Stop the reconstruction (onStopReconstruction). Asked at most once per reconstruction.
    virtual void requestStop() = 0;
    /// Fifteen consecutive read failures: switch to low-resolution colour (onSwitchToLowRes).
    virtual void requestLowResolution() = 0;
    /// The in-memory recording is full: end it (onRecordSequence). At most once per recording.
    virtual void requestEndRecording() = 0;
};

/// "%1 fps" with the rate in fixed notation, one decimal, C locale.
QString rateText(double fps);

/// Style sheet of the status light: a green gradient for a tracked frame, a red one otherwise.
QString statusLightStyle(bool tracked);

} // namespace Quendrix
