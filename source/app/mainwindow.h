#pragma once
// The application's only top-level window. It owns what lives for the whole run (data model,
// sensors, the reconstruction loop with its engine, dialogs, the log window's appender) and stays
// a thin shell: what runs without widgets lives in the classes it owns and forwards to
// (OpenClSetup, FrameHandover, ReconstructionLoop).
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
// Texts are translated in the context "MainWindow" (the form's), not in the class's own.

#include "ui_mainwindow.h"

#include "app/openclsetup.h"
#include "core/datamodel.h"
#include "sensors/markerconfiguration.h"
#include "sensors/rgbdsensor.h"
#include "views/manipulator.h"

#include <QMainWindow>
#include <QString>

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

class CountDownDialog;
class FrameHandover;
class ImageRecorder;
class MultiImageRecorder;
class Properties;
class ReconstructionLoop;
class ReconstructionParameters;
class ReconstructionSettingsDialog;
class SequencePlayer;
class SettingsDialog;
class SurfaceReconstruction;
class UpdateCheckDialog;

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

class MainWindow : public QMainWindow, public RGBDListener, public ManipulatorListener, public DataModelListener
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
    QProgressDialog* busyDialog() const { return m_busyDialog; }
    CountDownDialog* reconstructionCountDown() const { return m_reconstructionCountDown; }
    CountDownDialog* recordingCountDown() const { return m_recordingCountDown; }
    UpdateCheckDialog* updateCheck() const { return m_updateCheck; }
    /// True once closeEvent has released everything.
    bool isShutDown() const { return m_shutDown; }

    /// Runs job on the global thread pool and waits for it (10 ms sleeps, events processed). An
    /// exception of the job is rethrown here. A close request during the wait is carried out after it.
    void waitForJob(const std::function<void()>& job);

    /// Makes the engine when there is none: the CPU engine with the CPU-only flag, otherwise the
    /// OpenCL engine on the data model's context. Runs on a pool thread or the GUI thread; throws
    /// when the engine cannot be made.
    void createSurfaceReconstruction();

    // --- RGBDListener (capture and player threads), forwarded to the hand-over ------------------

    void onNewFrame(const RGBDFrame* frame) override;
    void onFrameError(int attempt) override;

    // --- Sensors, workspaces and files (Parts of the sensor and workspace controllers) ----------

    /// Opens a workspace or sequence by its ending; false when nothing was opened.
    bool openFile(const std::string& path);
    /// Stops and closes the sensors or the sequence in use.
    void closeSensors();
    /// Stops an open sequence's playback.
    void stopPlayback();
    /// Page, layout and controls for the application state.
    void updateUiForMode();
    void createRecentFileActions();
    void restoreWindowState();
    void saveWindowState();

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
    class WaitScope;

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

    Ui_MainWindow m_ui;

    DataModel* m_dataModel = nullptr;
    ReconstructionParameters* m_parameters = nullptr;

    // Sensors and their per-sensor state, by sensor index.
    std::vector<RGBDSensor*> m_availableSensors;
    std::vector<RGBDSensor*> m_selectedSensors;
    std::vector<Properties*> m_sensorProperties;
    std::vector<bool> m_depthCutOffEnabled;
    std::vector<int> m_depthCutOffs;
    std::vector<int> m_orientations;
    std::vector<SensorFormat> m_depthFormats;
    std::vector<SensorFormat> m_colorFormats;
    std::vector<std::vector<SensorFormat>> m_depthFormatLists;
    std::vector<std::vector<SensorFormat>> m_colorFormatLists;
    MarkerConfiguration m_markerConfiguration;

    // Reconstruction: the hand-over outlives the loop, which owns engine, relocaliser and store.
    OpenClSetup m_clSetup;
    bool m_cpuOnly = false;
    std::unique_ptr<Effects> m_effects;
    std::unique_ptr<FrameHandover> m_handover;
    std::unique_ptr<ReconstructionLoop> m_loop;

    SequencePlayer* m_sequencePlayer = nullptr;
    ImageRecorder* m_recorder = nullptr;
    MultiImageRecorder* m_multiRecorder = nullptr;
    bool m_sensorsStarted = false;
    bool m_recording = false;
    bool m_sequenceSource = false;
    QString m_capturePath;
    QString m_currentSequencePath;

    // Dialogs (Qt children).
    QProgressDialog* m_busyDialog = nullptr;
    CountDownDialog* m_reconstructionCountDown = nullptr;
    CountDownDialog* m_recordingCountDown = nullptr;
    bool m_delayedReconstructionCanceled = false;
    bool m_delayedRecordingCanceled = false;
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

    QTimer* m_guiTimer = nullptr;
    QTimer* m_initClTimer = nullptr;
    QTimer* m_sensorSelectionTimer = nullptr;

    // Closing: waits in progress, a close deferred until they end, the shut-down itself.
    int m_waitDepth = 0;
    bool m_closePending = false;
    bool m_shuttingDown = false;
    bool m_shutDown = false;
};

} // namespace Quendrix
