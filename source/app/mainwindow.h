#pragma once
// The application's only top-level window. It owns what lives for the whole run (data model,
// sensors, the reconstruction loop with its engine, dialogs, the log window's appender) and stays
// a thin shell: what runs without widgets lives in the classes it owns and forwards to
// (OpenClSetup, FrameHandover, ReconstructionLoop), the live views are fed by its
// LiveViewPresenter, and the sections of the control column that keep state of their own drive
// the form's widgets in classes of their own (SensorPanel, CalibrationSection, TimerBox,
// BusyDialog).
//
// Life: the constructor builds the form, scales the control column for the screen, attaches the
// log window, initialises the display, the volume panel and the post-processing panel, starts
// the reconstruction thread and arms the OpenCL set-up (40 ms) and the sensor selection (80 ms;
// not with "nosensor" or a file to open). closeEvent releases everything in order, once: the
// thread is joined before anything it reads goes, the engine before its OpenCL context.
//
// Every wait on background work goes through waitForJob (10 ms sleeps, events processed); a close
// request that arrives inside such a wait is carried out when the wait returns.
//
// Commands (menus, buttons, keys, drops, Recent Files, the command line, timers, the settings
// dialog) ask the CommandGate first, through admit(): it refuses what the application state does
// not allow, and defers what would delete or replace something a wait in progress uses; deferred
// commands run again once the waits are over or the state has changed.
//
// Texts are translated in the context "MainWindow" (the form's), not in the class's own.

#include "ui_mainwindow.h"

#include "app/commandgate.h"
#include "app/liveview.h"
#include "core/datamodel.h"
#include "reconstruction/openclsetup.h"
#include "sensors/markerconfiguration.h"
#include "sensors/rgbdsensor.h"
#include "views/interactiveobject.h"
#include "views/manipulator.h"

#include <Eigen/Core>

#include <QMainWindow>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QProgressDialog;
class QTimer;
class QTranslator;

namespace log4cxx {
class QtAppender;
}

namespace Quendrix {

class BusyDialog;
class CalibrationController;
class CalibrationSection;
class ControlColumn;
class CountDownDialog;
class FrameHandover;
class GlLine;
class GlPoseGraph;
class LiveViewPresenter;
class Mesh;
class ImageRecorder;
class MultiImageRecorder;
class PointBasedAnnotationManipulator;
class Properties;
class RecentFileActions;
class ReconstructionLoop;
class ReconstructionParameters;
class ReconstructionSettingsDialog;
class RecordingController;
class SequenceControl;
class SensorPanel;
class SequencePlayer;
class SettingsDialog;
class SurfaceReconstruction;
class TimerBox;
class UpdateCheckDialog;
class Workspace;
struct CameraPath;

/// While it lives, the window's user-interface set-up fails as if the display could not make its
/// OpenGL context current (tests of the start-up's failure path).
class ScopedUiSetUpFailure
{
  public:
    ScopedUiSetUpFailure();
    ~ScopedUiSetUpFailure();
    ScopedUiSetUpFailure(const ScopedUiSetUpFailure&) = delete;
    ScopedUiSetUpFailure& operator=(const ScopedUiSetUpFailure&) = delete;

  private:
    bool m_previous;
};

class MainWindow : public QMainWindow,
                   public RGBDListener,
                   public ManipulatorListener,
                   public DataModelListener,
                   public PostProcessingHost
{
    Q_OBJECT

  public:
    static constexpr int MaxRecentFiles = 20;
    static constexpr int GuiUpdateIntervalMs = 20;
    static constexpr int InitClDelayMs = 40;
    static constexpr int SensorSelectionDelayMs = 80;

    /// workspacePath: UTF-8, empty for none; opened at once when given.
    MainWindow(const std::string& workspacePath, bool nosensor, bool nocolor, bool lowrescolor);
    ~MainWindow() override;

    /// The user-interface set-up failed (already logged and reported); the window is not to be shown.
    bool initFailed() const { return m_initFailed; }

    // --- For the controllers' wiring and for tests --------------------------------------------

    Ui_MainWindow& form() { return m_ui; }
    DataModel* dataModel() const { return m_dataModel; }
    ReconstructionLoop* reconstructionLoop() const { return m_loop.get(); }
    FrameHandover* frameHandover() const { return m_handover.get(); }
    /// The engine (owned by the loop), null until created.
    SurfaceReconstruction* engine() const;
    bool isCpuOnly() const { return m_cpuOnly; }
    /// The busy dialog's progress dialog; null before it is made.
    QProgressDialog* busyDialog() const;
    CountDownDialog* reconstructionCountDown() const { return m_reconstructionCountDown; }
    CountDownDialog* recordingCountDown() const { return m_recordingCountDown; }
    UpdateCheckDialog* updateCheck() const { return m_updateCheck; }
    /// True once closeEvent has released everything.
    bool isShutDown() const { return m_shutDown; }
    /// What may run now; see admit().
    const CommandGate& commandGate() const { return m_gate; }

    /// Runs job on the global thread pool and waits for it (10 ms sleeps, events processed). An
    /// exception of the job is rethrown here. A close request during the wait is carried out after it.
    void waitForJob(const std::function<void()>& job);

    /// The post-processing panel's wait for its jobs, saves and dialogs: a close request
    /// meanwhile is carried out after it, and commands that would replace the shown mesh wait
    /// for it as well.
    void waitForPanelJob(const std::function<void()>& wait) override;

    /// Makes the engine when there is none: the CPU engine with the CPU-only flag, otherwise the
    /// OpenCL engine on the data model's context. GUI thread; throws when the engine cannot be made.
    void createSurfaceReconstruction();

    // --- RGBDListener (capture and player threads), forwarded to the hand-over ------------------

    void onNewFrame(const RGBDFrame* frame) override;
    void onFrameError(int attempt) override;

    // --- Sensors, workspaces and files: what the sensor and workspace controllers ask of the window

    /// Opens a workspace or sequence by its ending; false when nothing was opened.
    bool openFile(const std::string& path);
    /// Opens the selected sensors and builds the per-sensor set-up; false when nothing opened.
    bool openSensors();
    /// Copies the sensors' calibration into the parameters and starts them; false when one failed.
    bool startSensors();
    /// Stops and closes the sensors or the sequence in use.
    void closeSensors();
    /// Stops an open sequence's playback.
    void stopPlayback();
    /// Page, layout and controls for the application state.
    void updateUiForMode();
    void createRecentFileActions();
    void restoreWindowState();
    void saveWindowState();

    // --- Sensor set-up (mainwindow_sensors.cpp), workspaces and recent files (mainwindow_workspace.cpp)
    // Sensors go: enumerated (available) -> selected -> opened and set up (openSensors) -> started
    // (startSensors) -> closed (closeSensors keeps the set-up) -> forgotten (clearSensors).

    /// Fills the selected sensors: those with the given device identifiers, in this order (false,
    /// nothing selected, when one has no sensor), or without identifiers the single camera found
    /// or the user's choice among several. Enumerates first while no camera is known. False
    /// without cameras or when the user cancels.
    bool selectSensors(const std::vector<std::string>& ids);
    /// Per-sensor state, sensor list and formats for the player's sensors, or for the selected
    /// live sensors when player is null. False, with the set-up forgotten, when a live sensor
    /// does not open or offers no formats.
    bool setupSensors(SequencePlayer* player = nullptr);
    /// Forgets the set-up: no sensors in the parameters, no sequence path, nothing selected,
    /// empty lists and sensor combo boxes, per-sensor images deleted.
    void clearSensors();
    /// Rebuilds the list of available sensors; runs as a thread-pool job (clearSensors first,
    /// on the GUI thread).
    bool enumerateSensors();
    /// Every sensor's stored orientation onto its views.
    void applySensorOrientations();

    /// Paths are UTF-8.
    bool saveWorkspace(const std::string& path);
    bool loadWorkspace(const std::string& path);
    bool loadSequence(const std::string& path, bool addToRecentFiles);
    void addRecentFile(const QString& path);
    void updateRecentFileActions();

    const std::vector<RGBDSensor*>& availableSensors() const { return m_availableSensors; }
    const std::vector<RGBDSensor*>& selectedSensors() const { return m_selectedSensors; }
    bool sensorsStarted() const { return m_sensorsStarted; }
    MarkerConfiguration& markerConfiguration() { return m_markerConfiguration; }

    // --- Recording, sequences and calibration (mainwindow_sequences.cpp) ----------------------------
    // The window forwards to three controls it owns: RecordingController (the record button),
    // SequenceControl (the open sequence and its player) and CalibrationController (the
    // multi-sensor calibration panel). All are null after the shut-down.

    /// Takes the path (when it names a file or folder) or asks for one when it is empty, as the
    /// sequence to open next; false when there is none.
    bool chooseSequenceFile(const std::string& path);
    /// Ends a running recording; nothing when none runs.
    void finishRecording();
    /// Unless "Custom" is ticked, the marker configuration becomes the panel's single marker.
    void setDefaultMarker();
    RecordingController* recordingControl() const;
    SequenceControl* sequenceControl() const;
    CalibrationController* calibrationControl() const;
    /// The capture page's sections; the sensor panel is null after the shut-down.
    SensorPanel* sensorPanel() const { return m_sensorPanel.get(); }
    CalibrationSection* calibrationSection() const { return m_calibrationSection.get(); }
    TimerBox* timerBox() const { return m_timerBox.get(); }

    // --- Reconstruction (mainwindow_reconstruction.cpp) -------------------------------------------

    using MeasureLine = Interactive<GlLine, PointBasedAnnotationManipulator>;
    using MeasureLine3d = Interactive<GlLine, Manipulator>;
    using TrajectoryGraph = Interactive<GlPoseGraph, Manipulator>;

    /// Initialises the relocaliser and the engine for the parameters and starts integrating
    /// (state 2); false without an engine, or after the error box when the engine does not
    /// initialise.
    bool startReconstruction();
    /// The second half of continue, once the sensors run again: the store records into its next
    /// file and every sensor starts lost, so the first frames relocalise against the volume.
    void resumeReconstruction();
    /// The stopped reconstruction's mesh into the data model, framed in the mesh view, recoloured
    /// from the stored frames when the volume has colour, with one camera path per sensor;
    /// false when no mesh was made.
    bool generateMesh();
    /// Labels both measuring lines with the distance between the 2-D line's end points in
    /// sensor 0's depth image; unchanged without two points, intrinsics or depth under them.
    void updateDistanceMeasurement();
    /// Where the temporary sequences of live scans go ("/" separators); empty when no folder
    /// could be made.
    QString temporarySequenceFolder();
    /// Maps mesh coordinates into the engine's volume frame; set by every mesh generation.
    const Eigen::Matrix4d& volumeOffset() const { return m_volumeOffset; }
    /// What the periodic update last handed the live views; counts its passes.
    const LiveViewRefresh& liveViews() const;
    /// Feeds the live views from the hand-over's channels; null before the loop and after the shut-down.
    LiveViewPresenter* liveViewPresenter() const { return m_liveViewPresenter.get(); }
    MeasureLine* measureLine() const { return m_measureLine; }
    MeasureLine3d* measureLine3d() const { return m_measureLine3d; }
    /// One per sensor of the last mesh generation's store, in the mesh view.
    const std::vector<TrajectoryGraph*>& trajectoryGraphs() const { return m_trajectoryGraphs; }
    /// A parameter tree per open sensor, taken at the last start.
    const std::vector<std::shared_ptr<Properties>>& sensorConfigurations() const
    {
        return m_sensorConfigurations;
    }

  public slots:
    void onSelectSensor();
    void onStartReconstruction();
    void onStopReconstruction();
    void onFinish();
    void onResetReconstruction();
    void onCancelReconstruction();
    void onMeasureDistance();
    void onDeviceChanged();
    void onShowSceneColor(bool value);
    void onAbout();
    void initCL();
    void textureMesh();
    void startDelayedReconstruction();
    void stopTimedReconstruction();
    void delayedReconstructionCanceled();
    void startDelayedRecording();
    void delayedRecordingCanceled();
    void showWaitDialog(const QString& message, bool showCancelButton);
    void showWaitDialog(const QString& message);
    void hideWaitDialog();
    void onRecordSequence();
    void onLoadSequence();
    void onStartRecording();
    void onStopRecording();
    bool openSequence();
    void closeSequence();
    void onLoadMesh();
    void onFinishedPlayback();
    void onShowKinectMotorControlDialog();
    void onShowSettingsDialog();
    void onShowReconstructionSettingsDialog();
    void onReloadStyleSheet();
    void onDepthCutoffToggled(bool v);
    void onDepthCutoffChanged(int v);
    void onContinueReconstruction();
    void noDroppedFramesToggledSequence(bool value);
    void reconstructionThread();
    void updateGUI();
    void onManipulatorEvent(Manipulator* src, void* eventData) override;
    /// The translators main() installed; the settings dialog exchanges their catalogues.
    void setTranslator(QTranslator* translator, QTranslator* translatorQt);
    void translator(QTranslator*& translator, QTranslator*& translatorQt) const;
    void onToggleShowCameraTrajectory();
    void onSwitchToLowRes();
    void onOptimizeGraph();
    void onTurntableOptimization();
    void onAlignMeshes();
    void onCalibrate();
    void onCalibrateSequential();
    void onLoadMarkerConfiguration();
    void onLoadCalibration();
    void onSaveCalibration();
    void onRefineCalibration();
    void onSensorOrientationChanged(int value);
    void onSensorSelectionChanged(int value);
    void onDepthFormatChanged(int value);
    void onColorFormatChanged(int value);
    void onOpenWorkspace();
    void onSaveWorkspace();
    void onViewHelp();
    void onDataModelEvent(DataModelEvent event) override;
    void loadRecentFile();
    void onClearRecentFiles();
    void onCalibrationChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    class Effects;

    /// The body of updateGUI, the presenter's pass: syncs the live views' textures and uniforms;
    /// may throw a GL error.
    void updateLiveViews();

    // Marks a stretch of the window's work that processes events while objects it uses must
    // stay: a close request inside it is carried out once the outermost stretch has ended, and a
    // command that would replace what it uses (CommandGate resources) once it has ended.
    class WaitScope
    {
      public:
        explicit WaitScope(MainWindow& window, unsigned uses = CommandGate::NoResource);
        ~WaitScope();
        WaitScope(const WaitScope&) = delete;
        WaitScope& operator=(const WaitScope&) = delete;

      private:
        MainWindow& m_window;
        unsigned m_uses;
    };

    /// Whether the command runs now. A deferred one is kept with retry (the same call again),
    /// which runs once the waits are over or the state has changed; false for both refused and
    /// deferred.
    bool admit(CommandGate::Command command, std::function<void()> retry);
    /// The data model's state; idle without one.
    int applicationState() const;
    /// Runs the deferred commands that are due, from the event loop.
    void scheduleDeferred();

    /// Runs a call into the sequence player (or its bar). The player's play, pause and stop wait
    /// for its thread with events processed; the end of the playback reported meanwhile ends the
    /// scan only once the outermost call has returned, and a close waits as in WaitScope, so that
    /// nothing deletes the player under the call.
    void callPlayer(const std::function<void()>& call);
    /// The replay a moment after a sequence was loaded (m_replayTimer): the frame it shows is
    /// shown once more.
    void replaySequenceFrame();

    /// The connection routine of the constructor; false when a step threw.
    bool connectUi();
    void scaleForScreen();
    void hideDevControls();
    void createCountDowns();
    void createBusyDialog();
    /// Captions the window sets itself (title, count-downs, busy dialog), again after a
    /// language change.
    void applyOwnCaptions();
    /// The shut-down of closeEvent; also run by the destructor when the window never closed.
    void shutDown();
    /// Per-sensor images and overlays, with the display's context current.
    void releaseGlObjects();
    void reportOpenClFailure(const QString& text);

    // Recording, sequences and calibration (mainwindow_sequences.cpp).
    class InputControls;
    /// Makes the three controls on the window's widgets, the hand-over and the parameters.
    void createInputControls();
    /// Deletes them: a recording still running is finished by its recorder, the player goes.
    void releaseInputControls();
    /// Runs command on the controls inside a WaitScope; nothing without them, nor, for a command
    /// that starts something (starts), once the shut-down has begun.
    void runInputCommand(bool starts, const std::function<void(InputControls&)>& command);
    /// A command of the calibration panel, through the gate.
    void runCalibrationCommand(const std::function<void(InputControls&)>& command);

    // Reconstruction (mainwindow_reconstruction.cpp).
    /// The window is up and not shutting down.
    bool acceptsCommands() const;
    /// What the Finish button does: the shown result goes, a new engine, back to state 0.
    void finishResult();
    /// Makes the engine on the job pool when there is none and keeps it here, on the GUI thread,
    /// unless one was made meanwhile; exceptions of the making are rethrown.
    void createEngineInJob();
    /// The player of the sequence in use, or null for live sensors.
    SequencePlayer* sequencePlayer() const;
    /// Hands the mesh to the data model: it replaces the current mesh, or is added and selected
    /// when there is none.
    void makeCurrentMesh(Mesh* mesh);
    /// Replaces the camera paths in the mesh view by hidden graphs of these paths.
    void showCameraPaths(const std::vector<CameraPath>& paths);
    /// Takes the measuring lines and camera paths out of their views and deletes them (context current).
    void releaseOverlays();

    // Workspaces and files (mainwindow_workspace.cpp).
    /// Loads and applies the workspace; a shown result is finished only once the file (and its
    /// sequence) is known to open. False when nothing was opened.
    bool openWorkspaceFile(const std::string& path);
    /// Opens the sequence as the input, adding it to the recent files; a shown result is finished
    /// only once the file is known to open.
    bool openSequenceFile(const std::string& path);
    /// Whether the sequence opens, tried on a player of its own.
    bool sequenceOpens(const std::string& path);
    bool applyWorkspace(const std::string& path, const Workspace& workspace);
    /// Whether every camera a live workspace names is among the cameras found (enumerated first
    /// while none is known; running cameras are left alone); logs the ones that are missing.
    bool workspaceCamerasFound(const std::string& path, const Workspace& workspace);
    /// Logs which of the identifiers no camera found has.
    void logMissingCameras(const std::string& path, const std::vector<std::string>& ids) const;
    /// A dropped file: refused with the reason where the File menu is off, otherwise openFile.
    void openDroppedFile(const std::string& path);

    // Sensor panel and input (mainwindow_sensors.cpp).
    /// The cameras selectSensors would take (also the selection in use), leaving the set-up alone;
    /// enumerates while none is known. False without cameras or when the user cancels.
    bool chooseSensors(const std::vector<std::string>& ids, std::vector<RGBDSensor*>& chosen);
    /// Closes started sensors, forgets the set-up and goes to state 0.
    void closeAndForgetSensors();
    /// The state-0 reopening of the current sequence or of the selected sensors.
    void reopenInput();
    /// Remembers entry `value` of the shown sensor's offered formats (one of the two kinds) and
    /// reopens running sensors in it.
    void formatChosen(bool depth, int value);

    Ui_MainWindow m_ui;

    DataModel* m_dataModel = nullptr;
    ReconstructionParameters* m_parameters = nullptr;

    // Sensors; their per-sensor state is the sensor panel's (SensorRecords), by sensor index.
    std::vector<RGBDSensor*> m_availableSensors;
    std::vector<RGBDSensor*> m_selectedSensors;
    MarkerConfiguration m_markerConfiguration;

    // Sections of the capture page, made by the connection routine on the form's widgets.
    std::unique_ptr<SensorPanel> m_sensorPanel;
    std::unique_ptr<CalibrationSection> m_calibrationSection;
    std::unique_ptr<TimerBox> m_timerBox;

    // Reconstruction: the hand-over outlives the loop, which owns engine, relocaliser and store.
    OpenClSetup m_clSetup;
    bool m_cpuOnly = false;
    /// initCL runs: a device change meanwhile waits for the first engine, not for a scan.
    bool m_buildingFirstEngine = false;
    std::unique_ptr<Effects> m_effects;
    std::unique_ptr<FrameHandover> m_handover;
    std::unique_ptr<ReconstructionLoop> m_loop;

    /// Owned; made after the hand-over, deleted before it.
    InputControls* m_inputs = nullptr;
    bool m_sensorsStarted = false;
    bool m_recording = false;
    bool m_sequenceSource = false;

    // Dialogs (Qt children; the busy dialog's is).
    std::unique_ptr<BusyDialog> m_busy;
    CountDownDialog* m_reconstructionCountDown = nullptr;
    CountDownDialog* m_recordingCountDown = nullptr;
    bool m_delayedReconstructionCanceled = false;
    UpdateCheckDialog* m_updateCheck = nullptr;
    SettingsDialog* m_settingsDialog = nullptr;
    ReconstructionSettingsDialog* m_reconstructionSettingsDialog = nullptr;

    std::shared_ptr<log4cxx::QtAppender> m_logAppender;
    QTranslator* m_translator = nullptr;
    QTranslator* m_translatorQt = nullptr;

    bool m_nosensor = false;
    bool m_nocolor = false;
    bool m_lowrescolor = false;
    bool m_initFailed = false;

    std::vector<QAction*> m_recentFileActions;
    RecentFileActions* m_recentFiles = nullptr; ///< Qt child; owns nothing after shut-down

    QTimer* m_guiTimer = nullptr;
    QTimer* m_initClTimer = nullptr;
    QTimer* m_sensorSelectionTimer = nullptr;
    /// Single shot: the replay of a loaded sequence's frame (replaySequenceFrame).
    QTimer* m_replayTimer = nullptr;

    // Reconstruction overlays and the scan's state (mainwindow_reconstruction.cpp).
    MeasureLine* m_measureLine = nullptr;
    MeasureLine3d* m_measureLine3d = nullptr;
    std::vector<TrajectoryGraph*> m_trajectoryGraphs;
    Eigen::Matrix4d m_volumeOffset = Eigen::Matrix4d::Identity();
    std::vector<std::shared_ptr<Properties>> m_sensorConfigurations;
    /// Temporary sequences go here when the per-user data folder cannot be had.
    std::unique_ptr<QTemporaryDir> m_temporaryFolder;
    QTimer* m_timedStopTimer = nullptr;
    /// Made after the loop, released with the GL objects, gone before the loop.
    std::unique_ptr<LiveViewPresenter> m_liveViewPresenter;
    /// setupSensors runs: its channels may be half made while its failure box is up.
    bool m_settingUpSensors = false;
    /// Owned here rather than by a parent, so that it is gone before the form's widgets that it
    /// watches are torn down.
    std::unique_ptr<ControlColumn> m_controlColumn;

    // Commands and waits; closing: a close deferred until the waits end, the shut-down itself.
    CommandGate m_gate;
    /// The playback bar's waits for the player in progress, innermost last.
    std::vector<std::unique_ptr<WaitScope>> m_barWaits;
    bool m_deferredScheduled = false;
    bool m_closePending = false;
    bool m_shuttingDown = false;
    bool m_shutDown = false;
};

} // namespace Quendrix
