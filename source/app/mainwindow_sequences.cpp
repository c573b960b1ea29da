// The main window's recording, recorded sequences and multi-sensor calibration. The logic lives
// in three controls the window owns (RecordingController, SequenceControl, CalibrationController);
// this file gives them the window's side of their interfaces (the form's sections through
// TimerBox and CalibrationSection) and forwards the window's slots.
//
// Every forwarded call that can process events (file dialogs, message boxes, waits for jobs and
// frames) runs inside a WaitScope: a close request meanwhile is carried out once it has returned,
// so the controls never return into a window that has been taken apart.

#include "app/mainwindow.h"

#include "app/calibrationcontrol.h"
#include "app/calibrationsection.h"
#include "app/countdowndialog.h"
#include "app/mainwindowtexts.h"
#include "app/recordingcontrol.h"
#include "app/sequencecontrol.h"
#include "app/timerbox.h"
#include "core/logging.h"
#include "core/messagebox.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"

#include <optional>

namespace Quendrix {

// --- The window's side of the three controls -------------------------------------------------------

class MainWindow::InputControls : public RecordingPanel, public SequenceHost, public CalibrationPanel
{
  public:
    explicit InputControls(MainWindow& window)
        : m_window(window), recording(*this, *window.m_handover, *window.m_parameters),
          sequences(*this, *window.m_ui.playbackWidget, *window.m_handover, *window.m_parameters),
          calibration(*this, *window.m_handover, *window.m_parameters, window.m_markerConfiguration)
    {
    }

    // Shared by the three interfaces.
    QWidget* dialogParent() const override { return &m_window; }

    // RecordingPanel
    int applicationState() const override
    {
        return m_window.m_dataModel ? m_window.m_dataModel->state() : AppState::Idle;
    }
    int liveSensorCount() const override
    {
        // A sequence is no live input, and nothing records before the sensors were started.
        if (!m_window.m_sensorsStarted || m_window.sequencePlayer())
            return 0;
        return static_cast<int>(m_window.m_selectedSensors.size());
    }
    int startDelaySeconds() const override { return m_window.m_timerBox->startDelaySeconds(); }
    int timedStopSeconds() const override { return m_window.m_timerBox->timedStopSeconds(); }
    void setRecordButton(const QString& text, const QString& styleSheet) override
    {
        m_window.m_ui.pushButtonRecord->setText(text);
        m_window.m_ui.pushButtonRecord->setStyleSheet(styleSheet);
    }
    void setFileMenuEnabled(bool enabled) override { m_window.m_ui.menuFile->setEnabled(enabled); }
    void startCountDown(int seconds) override
    {
        CountDownDialog* countDown = m_window.m_recordingCountDown;
        countDown->setCount(seconds);
        countDown->show();
        countDown->raise();
        countDown->start();
    }
    void addRecentFile(const QString& path) override { m_window.addRecentFile(path); }
    void recordingChanged(bool running) override { m_window.m_recording = running; }
    void waitBegins() override { m_wait.emplace(m_window, CommandGate::Input); }
    void waitEnds() override { m_wait.reset(); }

    // SequenceHost
    void showBusy(const QString& label) override { m_window.showWaitDialog(label); }
    void hideBusy() override { m_window.hideWaitDialog(); }
    void setRecordEnabled(bool enabled) override { m_window.m_ui.pushButtonRecord->setEnabled(enabled); }
    void setUpSensorsFromPlayer(SequencePlayer& player) override { m_window.setupSensors(&player); }

    // CalibrationPanel
    bool sensorsRunning() const override { return m_window.m_sensorsStarted; }
    CalibrationTargetSettings targetSettings() const override { return section().targetSettings(); }
    bool isCalibrateChecked() const override { return section().isCalibrateChecked(); }
    void setCalibrateChecked(bool checked) override { section().setCalibrateChecked(checked); }
    bool isCalibrateSequentialChecked() const override { return section().isCalibrateSequentialChecked(); }
    void setCalibrateSequentialChecked(bool checked) override
    {
        section().setCalibrateSequentialChecked(checked);
    }
    bool isReconstructing() const override
    {
        return (m_window.m_loop && m_window.m_loop->isReconstructing()) ||
               applicationState() == AppState::Reconstructing;
    }
    SurfaceReconstruction* engine(bool createWhenMissing) override
    {
        if (!m_window.engine() && createWhenMissing) {
            try {
                m_window.createSurfaceReconstruction();
            } catch (const std::exception& error) {
                LOG4CXX_ERROR(getLogger(), "Couldn't create SurfaceReconstruction object: " << error.what());
            }
        }
        return m_window.engine();
    }

  private:
    /// Made with the form's sections, before the controls.
    CalibrationSection& section() const { return *m_window.m_calibrationSection; }

    MainWindow& m_window;
    std::optional<WaitScope> m_wait;

  public:
    // After the window reference: they are made on it.
    RecordingController recording;
    SequenceControl sequences;
    CalibrationController calibration;
};

void MainWindow::createInputControls()
{
    m_inputs = new InputControls(*this);
}

void MainWindow::releaseInputControls()
{
    // The player goes with the sequence control; a recording still running is finished by its
    // recorder's destructor.
    delete m_inputs;
    m_inputs = nullptr;
    m_recording = false;
}

RecordingController* MainWindow::recordingControl() const
{
    return m_inputs ? &m_inputs->recording : nullptr;
}

SequenceControl* MainWindow::sequenceControl() const
{
    return m_inputs ? &m_inputs->sequences : nullptr;
}

CalibrationController* MainWindow::calibrationControl() const
{
    return m_inputs ? &m_inputs->calibration : nullptr;
}

void MainWindow::runInputCommand(bool starts, const std::function<void(InputControls&)>& command)
{
    if (!m_inputs || (starts && !acceptsCommands()))
        return;
    WaitScope scope(*this, CommandGate::Input);
    command(*m_inputs);
}

void MainWindow::runCalibrationCommand(const std::function<void(InputControls&)>& command)
{
    if (!admit(CommandGate::Command::Calibrate, [this, command] { runCalibrationCommand(command); }))
        return;
    WaitScope scope(*this, CommandGate::Input | CommandGate::Engine);
    runInputCommand(true, command);
}

// --- Recording -------------------------------------------------------------------------------------

void MainWindow::onStartRecording()
{
    runInputCommand(true, [](InputControls& inputs) { inputs.recording.onStartRecording(); });
}

void MainWindow::onStopRecording()
{
    runInputCommand(false, [](InputControls& inputs) { inputs.recording.onStopRecording(); });
}

void MainWindow::startDelayedRecording()
{
    runInputCommand(true, [](InputControls& inputs) { inputs.recording.startDelayedRecording(); });
}

void MainWindow::delayedRecordingCanceled()
{
    runInputCommand(false, [](InputControls& inputs) { inputs.recording.delayedRecordingCanceled(); });
}

void MainWindow::finishRecording()
{
    runInputCommand(false, [](InputControls& inputs) { inputs.recording.finishRecording(); });
}

// --- Sequences ---------------------------------------------------------------------------------------

bool MainWindow::chooseSequenceFile(const std::string& path)
{
    bool chosen = false;
    runInputCommand(false,
                    [&](InputControls& inputs) { chosen = inputs.sequences.chooseSequenceFile(path); });
    return chosen;
}

bool MainWindow::openSequence()
{
    bool opened = false;
    runInputCommand(true, [&](InputControls& inputs) { opened = inputs.sequences.openSequence(); });
    return opened;
}

void MainWindow::closeSequence()
{
    // Stopping the player waits for its thread with events going on.
    callPlayer(
        [this] { runInputCommand(false, [](InputControls& inputs) { inputs.sequences.closeSequence(); }); });
}

void MainWindow::onLoadSequence()
{
    if (!admit(CommandGate::Command::OpenSequence, [this] { onLoadSequence(); }) || !m_inputs)
        return;
    WaitScope scope(*this, CommandGate::Input);
    const std::string previous = m_inputs->sequences.selectedPath();
    if (!chooseSequenceFile(std::string()))
        return;
    // Forgetting the set-up below forgets the selection as well.
    const std::string path = m_inputs->sequences.selectedPath();
    if (m_dataModel->state() == AppState::MeshAvailable) {
        // The shown result goes only for a sequence that opens; the finish reopens the input in
        // use before, as it does from the Finish button.
        const bool opens = sequenceOpens(path);
        if (previous.empty() || !chooseSequenceFile(previous))
            m_inputs->sequences.clearSelectedPath();
        if (!opens) {
            showInformationMessage(this, MainWindowTr::tr("Load sequence"),
                                   MainWindowTr::tr("Could not load sequence"));
            return;
        }
        finishResult();
    }
    if (sequencePlayer() && m_sensorsStarted)
        closeAndForgetSensors();
    if (!loadSequence(path, true))
        showInformationMessage(this, MainWindowTr::tr("Load sequence"),
                               MainWindowTr::tr("Could not load sequence"));
}

void MainWindow::replaySequenceFrame()
{
    // A scan plays every frame once: a replay would fuse the frame shown last a second time.
    if (!m_loop || m_loop->isReconstructing() ||
        (m_dataModel && m_dataModel->state() == AppState::Reconstructing))
        return;
    callPlayer(
        [this] { runInputCommand(false, [](InputControls& inputs) { inputs.sequences.replayFrame(); }); });
}

// --- Calibration -------------------------------------------------------------------------------------

void MainWindow::setDefaultMarker()
{
    runInputCommand(false, [](InputControls& inputs) { inputs.calibration.setDefaultMarker(); });
}

void MainWindow::onCalibrate()
{
    runCalibrationCommand([](InputControls& inputs) { inputs.calibration.calibrate(); });
}

void MainWindow::onCalibrateSequential()
{
    runCalibrationCommand([](InputControls& inputs) { inputs.calibration.calibrateSequential(); });
}

void MainWindow::onRefineCalibration()
{
    runCalibrationCommand([](InputControls& inputs) { inputs.calibration.refineCalibration(); });
}

void MainWindow::onLoadMarkerConfiguration()
{
    runCalibrationCommand([](InputControls& inputs) { inputs.calibration.loadMarkerConfiguration(); });
}

void MainWindow::onLoadCalibration()
{
    runCalibrationCommand([](InputControls& inputs) { inputs.calibration.loadCalibration(); });
}

void MainWindow::onSaveCalibration()
{
    runCalibrationCommand([](InputControls& inputs) { inputs.calibration.saveCalibration(); });
}

} // namespace Quendrix
