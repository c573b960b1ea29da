#include "app/mainwindow.h"

#include "app/busydialog.h"
#include "app/calibrationsection.h"
#include "app/controlcolumn.h"
#include "app/countdowndialog.h"
#include "app/jobwait.h"
#include "app/liveviewpresenter.h"
#include "app/mainwindowtexts.h"
#include "app/meshframing.h"
#include "app/qtappender.h"
#include "app/reconstructionsettingsdialog.h"
#include "app/sensorpanel.h"
#include "app/timerbox.h"
#include "app/updatecheckdialog.h"
#include "core/captionfit.h"
#include "core/filedialog.h"
#include "core/logging.h"
#include "core/mesh.h"
#include "core/messagebox.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "mesh/plyfile.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructioneffects.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstruction.h"
#include "sensors/sequenceplayer.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace Quendrix {

namespace {

bool g_failUiSetUp = false;

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}

} // namespace

ScopedUiSetUpFailure::ScopedUiSetUpFailure() : m_previous(g_failUiSetUp)
{
    g_failUiSetUp = true;
}

ScopedUiSetUpFailure::~ScopedUiSetUpFailure()
{
    g_failUiSetUp = m_previous;
}

// --- Effects of the hand-over and the loop ----------------------------------------------------
// Called from capture, player and reconstruction threads; each becomes a queued call on the GUI
// thread, dropped once the window has begun to shut down.

class MainWindow::Effects : public ReconstructionEffects
{
  public:
    explicit Effects(MainWindow* window) : m_window(window) {}

    void hideBusyDialog() override
    {
        post([](MainWindow& w) { w.hideWaitDialog(); });
    }
    void showTrackingState(bool tracked) override
    {
        post([tracked](MainWindow& w) { w.m_ui.labelRecStatus->setStyleSheet(statusLightStyle(tracked)); });
    }
    void showVideoRate(double fps) override
    {
        post([fps](MainWindow& w) { w.m_ui.labelRecVideoFPS->setText(rateText(fps)); });
    }
    void showReconstructionRate(double fps) override
    {
        post([fps](MainWindow& w) { w.m_ui.labelRecRecFPS->setText(rateText(fps)); });
    }
    void requestStop() override
    {
        post([](MainWindow& w) { w.onStopReconstruction(); });
    }
    void requestLowResolution() override
    {
        post([](MainWindow& w) { w.onSwitchToLowRes(); });
    }
    void requestEndRecording() override
    {
        post([](MainWindow& w) { w.onRecordSequence(); });
    }

  private:
    template <class Call> void post(Call call)
    {
        MainWindow* window = m_window;
        QMetaObject::invokeMethod(
            window,
            [window, call] {
                if (window->m_gate.isOpen())
                    call(*window);
            },
            Qt::QueuedConnection);
    }

    MainWindow* m_window;
};

// --- Waits ---------------------------------------------------------------------------------------

// Marks a stretch of the window's work that processes events while objects it uses must stay: a
// close request inside it is carried out once the outermost stretch has ended.
MainWindow::WaitScope::WaitScope(MainWindow& window, unsigned uses) : m_window(window), m_uses(uses)
{
    m_window.m_gate.beginWait(m_uses);
}

MainWindow::WaitScope::~WaitScope()
{
    m_window.m_gate.endWait(m_uses);
    if (m_uses != CommandGate::NoResource)
        m_window.scheduleDeferred();
    if (!m_window.m_gate.isWaiting() && m_window.m_closePending) {
        m_window.m_closePending = false;
        QMetaObject::invokeMethod(&m_window, "close", Qt::QueuedConnection);
    }
}

// --- Commands ------------------------------------------------------------------------------------

bool MainWindow::admit(CommandGate::Command command, std::function<void()> retry)
{
    switch (m_gate.verdict(command, applicationState())) {
    case CommandGate::Verdict::Run:
        return true;
    case CommandGate::Verdict::Defer:
        m_gate.defer(command, std::move(retry));
        return false;
    case CommandGate::Verdict::Refuse:
        break;
    }
    return false;
}

int MainWindow::applicationState() const
{
    return m_dataModel ? m_dataModel->state() : AppState::Idle;
}

void MainWindow::scheduleDeferred()
{
    if (m_deferredScheduled || !m_gate.hasDeferred())
        return;
    m_deferredScheduled = true;
    // From the event loop, never inside the command or the wait that just ended.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deferredScheduled = false;
            if (!m_gate.isOpen())
                return;
            for (const std::function<void()>& retry : m_gate.takeDue(applicationState()))
                retry();
        },
        Qt::QueuedConnection);
}

void MainWindow::waitForJob(const std::function<void()>& job)
{
    WaitScope scope(*this);
    runJobAndWait(job);
}

void MainWindow::waitForPanelJob(const std::function<void()>& wait)
{
    // The panel's jobs work on the shown mesh.
    WaitScope scope(*this, CommandGate::Result);
    wait();
}

// --- Construction --------------------------------------------------------------------------------

MainWindow::MainWindow(const std::string& workspacePath, bool nosensor, bool nocolor, bool lowrescolor)
    : QMainWindow(nullptr), m_dataModel(new DataModel), m_nosensor(nosensor), m_nocolor(nocolor),
      m_lowrescolor(lowrescolor)
{
    m_ui.setupUi(this);
    m_dataModel->mainWindow = this;
    setAcceptDrops(true);
    createRecentFileActions();
    m_ui.widgetPostProcessing->dialogParent = this;
    setWindowTitle(applicationTitle());
    m_dataModel->addListener(this);
    m_parameters = m_dataModel->parameters();

    // Shortcut only; no menu entry.
    auto* toggleLog = new QAction(QStringLiteral("Toggle log window"), this);
    toggleLog->setObjectName(QStringLiteral("actionToggleLogWindow"));
    toggleLog->setShortcut(QKeySequence(Qt::Key_F11));
    connect(toggleLog, &QAction::triggered, this,
            [this] { m_ui.textEditLog->setVisible(m_ui.textEditLog->isHidden()); });
    addAction(toggleLog);

    scaleForScreen();

    m_logAppender = std::make_shared<log4cxx::QtAppender>(m_ui.textEditLog, "%m", false);
    log4cxx::QtAppender::addAppenderToRootLogger(m_logAppender);

    m_ui.textEditLog->hide();
    m_ui.pushButtonTurntableOptimization->hide();
    m_ui.pushButtonOptimizeGraph->hide();
    hideDevControls();
    restoreWindowState();

    bool ready = connectUi();
    if (ready)
        ready = m_ui.widgetVolumeSettings->init(m_ui.displayWidget, m_dataModel);
    if (ready)
        ready = m_ui.widgetPostProcessing->init(m_ui.displayWidget, m_dataModel);
    if (ready)
        m_ui.widgetPostProcessing->setHost(this);
    if (!ready) {
        LOG4CXX_ERROR(getLogger(), "Couldn't initialize UI");
        showCriticalMessage(
            this, MainWindowTr::tr("Error"),
            MainWindowTr::tr("Couldn't initialize user interface components. Exiting application."));
        m_initFailed = true;
        return;
    }

    // The loop makes the relocaliser; the hand-over must outlive it.
    m_effects = std::make_unique<Effects>(this);
    m_handover = std::make_unique<FrameHandover>(m_parameters, m_effects.get());
    m_sensorPanel->setHandover(m_handover.get());
    m_loop = std::make_unique<ReconstructionLoop>(*m_handover, m_parameters, m_effects.get());
    m_liveViewPresenter =
        std::make_unique<LiveViewPresenter>(*m_ui.displayWidget, *m_handover, *m_loop, *m_parameters);

    createCountDowns();
    createBusyDialog();
    createInputControls();
    m_gate.open();

    m_guiTimer = new QTimer(this);
    m_guiTimer->setObjectName(QStringLiteral("guiTimer"));
    connect(m_guiTimer, &QTimer::timeout, this, &MainWindow::updateGUI);
    m_guiTimer->start(GuiUpdateIntervalMs);

    m_updateCheck = new UpdateCheckDialog(this);
    m_updateCheck->checkForUpdate();

    m_loop->startThread();

    // Timers the window owns, so that a close before they fire cancels them.
    m_initClTimer = new QTimer(this);
    m_initClTimer->setObjectName(QStringLiteral("initClTimer"));
    m_initClTimer->setSingleShot(true);
    connect(m_initClTimer, &QTimer::timeout, this, &MainWindow::initCL);
    m_initClTimer->start(InitClDelayMs);

    m_sensorSelectionTimer = new QTimer(this);
    m_sensorSelectionTimer->setObjectName(QStringLiteral("sensorSelectionTimer"));
    m_sensorSelectionTimer->setSingleShot(true);
    m_sensorSelectionTimer->setInterval(SensorSelectionDelayMs);
    connect(m_sensorSelectionTimer, &QTimer::timeout, this, &MainWindow::onSelectSensor);
    if (!m_nosensor && workspacePath.empty())
        m_sensorSelectionTimer->start();
    if (!workspacePath.empty())
        openFile(workspacePath);
}

MainWindow::~MainWindow()
{
    // A window that never closed (its set-up failed, or it was deleted directly).
    if (!m_shutDown)
        shutDown();
}

void MainWindow::scaleForScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double s = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
    const int width = static_cast<int>(m_ui.scrollArea->minimumWidth() * s);
    // The scaled width is the least; the column grows as far as the shown page's captions need.
    fitCaptions(this);
    m_controlColumn = std::make_unique<ControlColumn>(m_ui.scrollArea, m_ui.stackedWidget, width);
    // An unlimited height stays unlimited.
    const int logHeight = m_ui.textEditLog->maximumHeight();
    if (logHeight < QWIDGETSIZE_MAX)
        m_ui.textEditLog->setMaximumHeight(
            static_cast<int>(std::min<double>(logHeight * s, QWIDGETSIZE_MAX)));
}

void MainWindow::hideDevControls()
{
    for (QWidget* widget : findChildren<QWidget*>()) {
        const QVariant dev = widget->property("dev");
        if (dev.isValid() && dev.toBool())
            widget->hide();
    }
}

bool MainWindow::connectUi()
{
    try {
        if (g_failUiSetUp)
            throw std::runtime_error("The display's OpenGL context cannot be made current");
        if (!m_ui.displayWidget->initViews(m_dataModel))
            throw std::runtime_error("The display's views cannot be built");
        m_ui.displayWidget->makeCurrent();

        m_ui.labelRecDroppedFrames->hide();
        m_ui.labelRecDroppedFramesLabel->hide();

        // The sections start collapsed; the cut-off starts off at 250.
        m_timerBox = std::make_unique<TimerBox>(m_ui);
        m_sensorPanel = std::make_unique<SensorPanel>(m_ui, *m_parameters);
        m_calibrationSection = std::make_unique<CalibrationSection>(m_ui);

        m_ui.pageCapture->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_ui.pageReconstruction->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        m_ui.pageVisualization->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        m_ui.stackedWidget->adjustSize();

        m_ui.playbackWidget->hide();

        // Shortcut-only actions.
        auto* showSettings = new QAction(QStringLiteral("Show settings"), this);
        showSettings->setObjectName(QStringLiteral("actionShowSettings"));
        showSettings->setShortcut(QKeySequence(Qt::Key_F8));
        addAction(showSettings);
        auto* showTrajectory = new QAction(QStringLiteral("Show camera trajectory"), this);
        showTrajectory->setObjectName(QStringLiteral("actionShowCameraTrajectory"));
        showTrajectory->setShortcut(QKeySequence(Qt::Key_F9));
        addAction(showTrajectory);

        connect(m_ui.playbackWidget, &PlaybackWidget::finishedPlayback, this,
                &MainWindow::onFinishedPlayback);
        // The bar's buttons and slider wait for the player with events going on, as Start's pause
        // does: a close or new input meanwhile waits until the bar is done with the player.
        connect(m_ui.playbackWidget, &PlaybackWidget::waitStarted, this,
                [this] { m_barWaits.push_back(std::make_unique<WaitScope>(*this, CommandGate::Input)); });
        connect(m_ui.playbackWidget, &PlaybackWidget::waitEnded, this, [this] {
            if (!m_barWaits.empty())
                m_barWaits.pop_back();
        });
        connect(showSettings, &QAction::triggered, this, &MainWindow::onShowReconstructionSettingsDialog);
        connect(showTrajectory, &QAction::triggered, this, &MainWindow::onToggleShowCameraTrajectory);
        connect(m_ui.actionOpenSensors, &QAction::triggered, this, &MainWindow::onSelectSensor);
        connect(m_ui.actionOpenSequence, &QAction::triggered, this, &MainWindow::onLoadSequence);
        connect(m_ui.actionOpenMesh, &QAction::triggered, this, &MainWindow::onLoadMesh);
        connect(m_ui.actionOpenWorkspace, &QAction::triggered, this, &MainWindow::onOpenWorkspace);
        connect(m_ui.actionSaveWorkspace, &QAction::triggered, this, &MainWindow::onSaveWorkspace);
        connect(m_ui.actionSettings, &QAction::triggered, this, &MainWindow::onShowSettingsDialog);
        connect(m_ui.actionViewHelp, &QAction::triggered, this, &MainWindow::onViewHelp);
        connect(m_ui.actionAbout, &QAction::triggered, this, &MainWindow::onAbout);
        connect(m_ui.checkBoxUseOldCalibration, &QCheckBox::stateChanged, this,
                &MainWindow::onCalibrationChanged);

        updateUiForMode();
        return true;
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), error.what());
        return false;
    }
}

void MainWindow::createCountDowns()
{
    auto make = [this]() {
        auto* dialog = new CountDownDialog(this, Qt::FramelessWindowHint);
        dialog->setAutoClose(true);
        dialog->setShowZero(true);
        dialog->setSizeGripEnabled(false);
        dialog->setObjectName(QStringLiteral("topWidget"));
        dialog->setStyleSheet(QString::fromLatin1(kFrameStyle));
        dialog->setModal(true);
        return dialog;
    };
    m_reconstructionCountDown = make();
    connect(m_reconstructionCountDown, &CountDownDialog::canceled, this,
            &MainWindow::delayedReconstructionCanceled);
    connect(m_reconstructionCountDown, &QDialog::accepted, this, &MainWindow::startDelayedReconstruction);
    m_recordingCountDown = make();
    connect(m_recordingCountDown, &CountDownDialog::canceled, this, &MainWindow::delayedRecordingCanceled);
    connect(m_recordingCountDown, &QDialog::accepted, this, &MainWindow::startDelayedRecording);
    applyOwnCaptions();
}

void MainWindow::createBusyDialog()
{
    m_busy = std::make_unique<BusyDialog>(this);
    connect(m_busy->dialog(), &QProgressDialog::canceled, this, &MainWindow::hideWaitDialog);
    applyOwnCaptions();
}

void MainWindow::applyOwnCaptions()
{
    setWindowTitle(applicationTitle());
    if (m_reconstructionCountDown) {
        m_reconstructionCountDown->setLabelText(MainWindowTr::tr("Waiting for reconstruction start ..."));
        m_reconstructionCountDown->setWindowTitle(MainWindowTr::tr("Reconstruction"));
    }
    if (m_recordingCountDown) {
        m_recordingCountDown->setLabelText(MainWindowTr::tr("Waiting for recording start ..."));
        m_recordingCountDown->setWindowTitle(MainWindowTr::tr("Sequence recording"));
    }
    if (m_busy)
        m_busy->retranslate();
}

void MainWindow::setTranslator(QTranslator* translator, QTranslator* translatorQt)
{
    m_translator = translator;
    m_translatorQt = translatorQt;
}

void MainWindow::translator(QTranslator*& translator, QTranslator*& translatorQt) const
{
    translator = m_translator;
    translatorQt = m_translatorQt;
}

SurfaceReconstruction* MainWindow::engine() const
{
    return m_loop ? m_loop->engine() : nullptr;
}

// --- Window events -----------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The control column follows its scroll bar itself (ControlColumn).
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui.retranslateUi(this);
        // The form knows nothing of the sensor list's entries.
        if (m_sensorPanel)
            m_sensorPanel->retranslate();
        // The children take the new texts after this handler.
        QMetaObject::invokeMethod(
            this, [this] { fitCaptions(this); }, Qt::QueuedConnection);
        // The form's title is not the application's.
        setWindowTitle(applicationTitle());
        // The dialogs retranslate their own forms after this, which puts back the forms' captions:
        // the window's are set again once they have.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_gate.isOpen())
                    applyOwnCaptions();
            },
            Qt::QueuedConnection);
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_shutDown) {
        event->accept();
        return;
    }
    // Once, and to the end: a request during the shut-down itself is ignored, one inside a wait
    // is carried out when the wait is over.
    if (m_shuttingDown) {
        event->ignore();
        return;
    }
    if (m_gate.isWaiting()) {
        m_closePending = true;
        event->ignore();
        return;
    }
    shutDown();
    // Only a running event loop is told to end: without one, quit() would make the next event
    // loop of this thread return at once.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::quit();
    event->accept();
}

void MainWindow::shutDown()
{
    m_shuttingDown = true;
    m_gate.close();
    if (m_initClTimer)
        m_initClTimer->stop();
    if (m_sensorSelectionTimer)
        m_sensorSelectionTimer->stop();
    for (CountDownDialog* countDown : {m_reconstructionCountDown, m_recordingCountDown})
        if (countDown && (countDown->isVisible() || countDown->isCounting()))
            countDown->reject();
    // A line logged from another thread must not reach the text view, which goes with the window.
    if (m_logAppender) {
        m_logAppender->setTextEdit(nullptr);
        getLogger()->removeAppender(m_logAppender);
        m_logAppender.reset();
    }

    if (m_busy)
        hideWaitDialog();
    switch (m_dataModel->state()) {
    case AppState::Reconstructing:
        if (m_loop)
            m_loop->stopAndWait();
        if (sequencePlayer())
            stopPlayback();
        closeSensors();
        break;
    case AppState::InputRunning:
        closeSensors();
        break;
    case AppState::MeshAvailable:
        if (sequencePlayer())
            stopPlayback();
        break;
    default:
        break;
    }

    if (m_loop)
        m_loop->joinThread();
    if (m_guiTimer) {
        disconnect(m_guiTimer, &QTimer::timeout, this, &MainWindow::updateGUI);
        m_guiTimer->stop();
    }
    if (!m_initFailed)
        saveWindowState();

    // The store of a scan on a sequence reads the player: it goes first.
    if (m_loop)
        m_loop->setTrackedSequence(nullptr);
    releaseInputControls();
    // The dialog outlives the parameters (it goes with the window).
    if (m_reconstructionSettingsDialog) {
        m_reconstructionSettingsDialog->close();
        m_reconstructionSettingsDialog->setParameters(nullptr);
    }

    if (m_handover)
        m_handover->setSources({}, nullptr);
    m_selectedSensors.clear();
    for (RGBDSensor* sensor : m_availableSensors)
        delete sensor;
    m_availableSensors.clear();
    // With the panel go the per-sensor records and their saved configurations.
    m_sensorPanel.reset();

    releaseGlObjects();

    // The engine's buffers and programs belong to the context: the engine goes first.
    if (m_loop)
        m_loop->takeEngine().reset();
    OpenClSetup::releaseContext(*m_dataModel);
    OpenClSetup::releaseDevices(*m_dataModel);
    // With the loop go the relocaliser and the store; the hand-over outlives it.
    m_liveViewPresenter.reset();
    m_loop.reset();
    m_handover.reset();

    // The model leaves its meshes to their last users; after the release above nothing draws them.
    const std::vector<Mesh*> meshes = m_dataModel->meshes();
    delete m_dataModel;
    m_dataModel = nullptr;
    m_parameters = nullptr;
    for (Mesh* mesh : meshes)
        delete mesh;

    for (QAction* action : m_recentFileActions)
        delete action;
    m_recentFileActions.clear();

    m_shutDown = true;
}

void MainWindow::releaseGlObjects()
{
    if (!m_loop)
        return;
    m_ui.displayWidget->makeCurrent();
    releaseOverlays();
    if (m_liveViewPresenter)
        m_liveViewPresenter->release();
    m_loop->setSensorCount(0);
}

// --- Busy dialog -------------------------------------------------------------------------------

QProgressDialog* MainWindow::busyDialog() const
{
    return m_busy ? m_busy->dialog() : nullptr;
}

void MainWindow::showWaitDialog(const QString& message, bool showCancelButton)
{
    if (m_busy)
        m_busy->show(message, showCancelButton);
}

void MainWindow::showWaitDialog(const QString& message)
{
    showWaitDialog(message, false);
}

void MainWindow::hideWaitDialog()
{
    // Hidden rather than closed: closing a progress dialog reports canceled(), which lands here.
    if (m_busy)
        m_busy->hide();
}

// --- OpenCL device -------------------------------------------------------------------------------

void MainWindow::reportOpenClFailure(const QString& text)
{
    LOG4CXX_ERROR(getLogger(), "Couldn't create OpenCL objects");
    showCriticalMessage(this, MainWindowTr::tr("Error"), text);
}

void MainWindow::createSurfaceReconstruction()
{
    if (!m_loop || m_loop->engine())
        return;
    m_loop->setEngine(m_clSetup.createEngine(m_cpuOnly, m_dataModel->clContext));
}

void MainWindow::createEngineInJob()
{
    if (!m_loop || m_loop->engine())
        return;
    // The job only makes the engine: what it is made for is read here, and the loop, which the
    // GUI thread reads without a lock, is given it here.
    const bool cpuOnly = m_cpuOnly;
    ClContext* context = m_dataModel->clContext;
    std::unique_ptr<SurfaceReconstruction> made;
    waitForJob([this, &made, cpuOnly, context] { made = m_clSetup.createEngine(cpuOnly, context); });
    if (m_loop && !m_loop->engine())
        m_loop->setEngine(std::move(made));
}

void MainWindow::initCL()
{
    if (!admit(CommandGate::Command::InitOpenCl, [this] { initCL(); }))
        return;
    m_buildingFirstEngine = true;
    const auto built = qScopeGuard([this] { m_buildingFirstEngine = false; });
    WaitScope scope(*this, CommandGate::Engine);
    // The application goes on with the CPU engine, so the box does not claim it will exit.
    const QString failure =
        MainWindowTr::tr("Couldn't initialize OpenCL components. Please check that you have an "
                         "OpenCL-capable GPU and the newest driver installed.");
    m_cpuOnly = true;
    try {
        const OpenClSetup::Enumeration found = m_clSetup.enumerateDevices(*m_dataModel);
        if (found == OpenClSetup::Enumeration::NoDriver) {
            LOG4CXX_WARN(getLogger(),
                         "No OpenCL driver found on system. Falling back to CPU reconstruction.");
        } else {
            QCoreApplication::processEvents();
            if (found == OpenClSetup::Enumeration::NoDevice) {
                LOG4CXX_ERROR(getLogger(), "No GPU OpenCL device");
                showCriticalMessage(
                    this, MainWindowTr::tr("Error"),
                    MainWindowTr::tr("Couldn't find OpenCL capable GPU. Please check that you have "
                                     "an OpenCL-capable GPU and the newest driver installed. Only "
                                     "CPU reconstruction will be available."));
            } else {
                m_clSetup.createContext(*m_dataModel, 0);
                QCoreApplication::processEvents();
                m_cpuOnly = false;
                try {
                    // A failure inside the job leaves no engine; it is made again below.
                    try {
                        createEngineInJob();
                    } catch (const std::exception&) {
                    }
                } catch (const std::exception&) {
                    LOG4CXX_WARN(getLogger(),
                                 "Could not create OpenCL reconstruction. Falling back to CPU version.");
                    m_cpuOnly = true;
                    OpenClSetup::releaseDevices(*m_dataModel);
                }
                QCoreApplication::processEvents();
            }
        }
    } catch (const std::exception&) {
        reportOpenClFailure(failure);
        m_cpuOnly = true;
    }

    if (engine())
        return;
    try {
        createSurfaceReconstruction();
    } catch (const std::exception&) {
        reportOpenClFailure(failure);
        m_cpuOnly = true;
        try {
            createSurfaceReconstruction();
        } catch (const std::exception& error) {
            LOG4CXX_ERROR(getLogger(),
                          std::string("Couldn't create SurfaceReconstruction object: ") + error.what());
        }
    }
}

void MainWindow::onDeviceChanged()
{
    // Never under a scan, its mesh or a wait on the engine: taken up once they are over.
    if (!admit(CommandGate::Command::ChangeDevice, [this] { onDeviceChanged(); })) {
        if (!m_gate.isDeferred(CommandGate::Command::ChangeDevice))
            return;
        if (m_buildingFirstEngine)
            LOG4CXX_INFO(getLogger(),
                         "The OpenCL device changes once the first reconstruction engine is built");
        else
            LOG4CXX_INFO(getLogger(), "The OpenCL device changes once the reconstruction is finished");
        return;
    }
    WaitScope scope(*this, CommandGate::Engine);
    const int count = static_cast<int>(m_dataModel->clDevices.size());
    const int index = m_dataModel->clDeviceIndex;
    if (index < 0 || index > count)
        return;
    m_cpuOnly = index == count;
    try {
        m_loop->takeEngine().reset();
        OpenClSetup::releaseContext(*m_dataModel);
        if (!m_cpuOnly)
            m_clSetup.createContext(*m_dataModel, index);
        createEngineInJob();
    } catch (const std::exception&) {
        reportOpenClFailure(
            MainWindowTr::tr("Couldn't initialize OpenCL components. Please check that you have an "
                             "OpenCL-capable GPU and the newest driver installed."));
    }
}

// --- Meshes --------------------------------------------------------------------------------------

void MainWindow::onLoadMesh()
{
    if (!admit(CommandGate::Command::OpenMesh, [this] { onLoadMesh(); }))
        return;
    const QString path =
        openFileDialog(this, QStringLiteral("loadMeshLocation"), MainWindowTr::tr("Load mesh"),
                       MainWindowTr::tr("Trellovan mesh format (*.tmf)"));
    if (path.isEmpty())
        return;
    WaitScope scope(*this, CommandGate::Input | CommandGate::Result);

    // The busy dialog, titled for the mesh; afterwards it shows what it showed before.
    const BusyDialog::Showing before = m_busy->showing();
    m_busy->show(MainWindowTr::tr("Loading mesh ..."), false, MainWindowTr::tr("Mesh"));

    const std::string file = QFile::encodeName(path).toStdString();
    std::unique_ptr<Mesh> mesh;
    try {
        waitForJob([&mesh, &file] { mesh.reset(loadMeshJob(file)); });
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), error.what());
        mesh.reset();
    }
    m_busy->restore(before);
    if (!mesh) {
        showInformationMessage(this, MainWindowTr::tr("Load mesh"), MainWindowTr::tr("Could not load mesh"));
        return;
    }

    Mesh* loaded = mesh.release();
    makeCurrentMesh(loaded);
    if (m_loop->isReconstructing())
        m_loop->stopAndWait();
    else if (m_sensorsStarted)
        closeSensors();
    m_dataModel->setState(AppState::MeshAvailable);
    if (const Mesh* current = m_dataModel->currentMesh())
        frameMesh(*m_ui.displayWidget, *current);
}

void MainWindow::onAlignMeshes()
{
    if (!m_dataModel)
        return;
    const std::vector<Mesh*> meshes = m_dataModel->meshes();
    if (meshes.size() == 2)
        m_ui.displayWidget->update();
    else
        LOG4CXX_ERROR(getLogger(), "Only two meshes can be aligned");
}

// --- Small slots -------------------------------------------------------------------------------

void MainWindow::onResetReconstruction()
{
    if (m_loop)
        m_loop->resetReconstruction();
}

void MainWindow::onCancelReconstruction()
{
    if (!admit(CommandGate::Command::CancelReconstruction, [this] { onCancelReconstruction(); }))
        return;
    if (m_loop->isReconstructing())
        m_loop->stopAndWait();
    closeSensors();
    finishResult();
}

void MainWindow::onShowSceneColor(bool value)
{
    if (!m_parameters)
        return;
    m_parameters->edit([value](ReconstructionParameters& parameters) {
        if (parameters.showColor == value)
            return false;
        parameters.showColor = value;
        return true;
    });
}

void MainWindow::delayedReconstructionCanceled()
{
    m_delayedReconstructionCanceled = true;
}

void MainWindow::onRecordSequence()
{
    if (!admit(CommandGate::Command::Record, [this] { onRecordSequence(); }))
        return;
    if (m_recording)
        onStopRecording();
    else
        onStartRecording();
}

void MainWindow::onFinishedPlayback()
{
    // Reported inside a call that waits on the player: the stop closes the sequence and deletes
    // the player, so the gate defers it until that call has returned.
    if (applicationState() == AppState::Reconstructing)
        onStopReconstruction();
}

void MainWindow::callPlayer(const std::function<void()>& call)
{
    WaitScope scope(*this, CommandGate::Input);
    call();
}

void MainWindow::onCalibrationChanged()
{
    if (m_calibrationSection)
        m_calibrationSection->showTargetPage();
}

void MainWindow::onNewFrame(const RGBDFrame* frame)
{
    if (m_handover)
        m_handover->onNewFrame(frame);
}

void MainWindow::onFrameError(int attempt)
{
    if (m_handover)
        m_handover->onFrameError(attempt);
}

// The reconstruction thread's body is ReconstructionLoop's; this slot only names it.
void MainWindow::reconstructionThread() {}

// --- Empty in this system ----------------------------------------------------------------------

void MainWindow::onShowKinectMotorControlDialog() {}
void MainWindow::onReloadStyleSheet() {}
void MainWindow::noDroppedFramesToggledSequence(bool) {}
void MainWindow::onSwitchToLowRes() {}
void MainWindow::onOptimizeGraph() {}
void MainWindow::onTurntableOptimization() {}

} // namespace Quendrix
