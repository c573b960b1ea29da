// The main window's reconstruction: starting (at once, after a count-down, for a set time),
// stopping, continuing, cancelling and finishing a scan through the reconstruction loop, the
// mesh after a scan, the periodic live-view update (LiveViewPresenter's pass), and the measuring
// line and camera paths.
//
// Everything here runs on the GUI thread. The loop's thread only ever sees the engine, the store
// and the images between frame steps: the loop's own operations (start, stopAndWait,
// setTrackedSequence, takeEngine, ...) take its step lock, and the images are read under their
// sensor's frame lock.

#include "app/mainwindow.h"

#include "app/busydialog.h"
#include "app/countdowndialog.h"
#include "app/liveviewpresenter.h"
#include "app/mainwindowtexts.h"
#include "app/meshframing.h"
#include "app/overlays.h"
#include "app/sequencetempfolder.h"
#include "app/timerbox.h"
#include "core/logging.h"
#include "core/mesh.h"
#include "core/messagebox.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/progressdialog.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "gl/glpointbasedannotation.h"
#include "gl/glposegraph.h"
#include "gl/sharedimage.h"
#include "mesh/colorrefinement.h"
#include "mesh/meshgeneration.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/imagerecorder.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"
#include "views/interactiveview.h"
#include "views/pointbasedannotationmanipulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>

#include <Eigen/LU>

#include <algorithm>
#include <stdexcept>

namespace Quendrix {

namespace {

/// The first file of a live scan's kept frames; continuing adds ".1", ".2", ...
constexpr const char* kTemporarySequenceName = "tmp.tvs";
/// The measuring line may be moved as a whole and point by point, nothing else.
constexpr int kMeasureLineModes =
    PointBasedAnnotationManipulator::ModeMoveAll | PointBasedAnnotationManipulator::ModeMovePoint;

bool beepEnabled()
{
    return userSettings().value(QStringLiteral("enableBeep"), false).toBool();
}

/// Pauses a playing player and waits until it has taken the pause, so that every frame it
/// delivers has reached the hand-over. No events are processed meanwhile: a queued end of
/// playback must not start a second stop inside the first.
void pausePlayer(SequencePlayer& player)
{
    if (player.state() != SequencePlayer::Playing)
        return;
    player.postCommand(SequencePlayer::Paused);
    Timer waited;
    while (player.state() == SequencePlayer::Playing && waited.elapsed() < PlaybackWaitLimitMs)
        sleepMs(1);
}

GlLine* newMeasuringLine()
{
    auto* line = new GlLine;
    line->setColor(Eigen::Vector3d(1.0, 0.0, 0.0));
    line->setCenteredText(true);
    // The label is the distance measured in the depth image; the line's own length (in the
    // depth view's units) would replace it whenever a point moves, also where nothing is measured.
    line->setShowLength(false);
    return line;
}

} // namespace

// --- Helpers ---------------------------------------------------------------------------------------

bool MainWindow::acceptsCommands() const
{
    // Opened once the loop and the hand-over exist, closed when the shut-down begins.
    return m_gate.isOpen();
}

void MainWindow::makeCurrentMesh(Mesh* mesh)
{
    if (m_dataModel->currentMesh()) {
        m_dataModel->setCurrentMesh(mesh);
    } else {
        m_dataModel->addMesh(mesh);
        m_dataModel->selectMesh(mesh);
    }
}

SequencePlayer* MainWindow::sequencePlayer() const
{
    // The hand-over knows the player whose frames it takes, whoever opened it.
    return m_handover ? m_handover->player() : nullptr;
}

QString MainWindow::temporarySequenceFolder()
{
    const QString defaultFolder = QString::fromStdString(appDataLocation());
    if (!defaultFolder.isEmpty())
        return sequenceTempFolder(defaultFolder);
    // No per-user folder: a private one for this window, never a fixed name in a shared folder.
    if (!m_temporaryFolder)
        m_temporaryFolder =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/trellovan-dovra-XXXXXX"));
    return m_temporaryFolder->isValid() ? QDir::fromNativeSeparators(m_temporaryFolder->path()) : QString();
}

// --- Start -----------------------------------------------------------------------------------------

void MainWindow::onStartReconstruction()
{
    if (!admit(CommandGate::Command::StartReconstruction, [this] { onStartReconstruction(); }) ||
        m_loop->isReconstructing())
        return;
    // The scan shows the frames from here on; a replay still due would only come in between.
    if (m_replayTimer)
        m_replayTimer->stop();
    m_loop->setTrackedSequence(nullptr);
    if (SequencePlayer* player = sequencePlayer()) {
        // The bar's pause waits for the player inside a wait scope of its own (waitStarted).
        m_ui.playbackWidget->pause();
        m_loop->setTrackedSequence(std::make_unique<TrackedSequence>(player));
    } else if (m_parameters->numberOfSensors() == 1) {
        // Live with one sensor: the kept frames are recorded for the colour refinement.
        const QString folder = temporarySequenceFolder();
        if (folder.isEmpty()) {
            LOG4CXX_WARN(getLogger(),
                         "No folder for temporary sequences: the mesh keeps the volume's colours");
        } else {
            const std::string path =
                QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kTemporarySequenceName))
                    .toStdString();
            auto store = std::make_unique<TrackedSequence>(path, m_parameters);
            ImageRecorder* recorder = store->recorder();
            if (recorder && !recorder->hasFailed()) {
                recorder->startWriter();
                m_loop->setTrackedSequence(std::move(store));
            } else {
                LOG4CXX_WARN(getLogger(), "The frames for the colours cannot be recorded into "
                                              << path << ": the mesh keeps the volume's colours");
            }
        }
    }

    m_delayedReconstructionCanceled = false;
    const int delay = m_timerBox->startDelaySeconds();
    if (delay < 1) {
        startDelayedReconstruction();
        return;
    }
    m_reconstructionCountDown->setCount(delay);
    m_reconstructionCountDown->show();
    m_reconstructionCountDown->raise();
    m_reconstructionCountDown->start();
}

void MainWindow::startDelayedReconstruction()
{
    if (!admit(CommandGate::Command::StartReconstruction, [this] { startDelayedReconstruction(); }) ||
        m_delayedReconstructionCanceled || !startReconstruction())
        return;
    if (beepEnabled() && m_timerBox->startDelaySeconds() > 0)
        beep();

    if (SequencePlayer* player = sequencePlayer()) {
        const int frames = player->frameCount();
        if (frames > 0 && player->currentFrame() >= frames - 1)
            player->setCurrentFrame(0);
        // The bar's reconstruction look: the end of the sequence ends the scan, no controls.
        PlaybackWidget* bar = m_ui.playbackWidget;
        bar->setFinishOnStop(true);
        bar->setSliderLocked(true);
        for (const char* name : {"pushButtonPlay", "pushButtonStop", "pushButtonSingleStep"})
            if (QWidget* button = bar->findChild<QWidget*>(QLatin1String(name)))
                button->hide();
        if (QWidget* slider = bar->findChild<QWidget*>(QStringLiteral("sliderPosition")))
            slider->setEnabled(false);
        // As fast as the loop takes the frames: the hand-over holds each one until it is taken.
        player->setFramesPerSecond(1000.0);
        callPlayer([bar, player] {
            if (bar->player() == player)
                bar->start();
            else
                player->play();
        });
    }

    if (const int duration = m_timerBox->timedStopSeconds(); duration != 0) {
        if (!m_timedStopTimer) {
            m_timedStopTimer = new QTimer(this);
            m_timedStopTimer->setObjectName(QStringLiteral("timedStopTimer"));
            m_timedStopTimer->setSingleShot(true);
            connect(m_timedStopTimer, &QTimer::timeout, this, &MainWindow::stopTimedReconstruction);
        }
        m_timedStopTimer->start(duration * 1000);
    }
}

bool MainWindow::startReconstruction()
{
    if (!acceptsCommands() || !m_loop->engine())
        return false;
    // A timed stop still pending from an earlier scan must not end this one.
    if (m_timedStopTimer)
        m_timedStopTimer->stop();
    m_ui.displayWidget->makeCurrent();
    if (!m_loop->start(m_ui.checkBoxOneShotAcquisition->isChecked())) {
        showCriticalMessage(
            this, MainWindowTr::tr("Error"),
            MainWindowTr::tr("Could not start reconstruction. Please ensure that your GPU meets the "
                             "minimum requirements and has enough memory available for the selected "
                             "volume resolution."));
        return false;
    }
    m_sensorConfigurations.clear();
    for (RGBDSensor* sensor : m_selectedSensors) {
        auto configuration = std::make_shared<Properties>("SensorConfiguration");
        sensor->configuration(configuration.get());
        m_sensorConfigurations.push_back(std::move(configuration));
    }
    m_dataModel->setState(AppState::Reconstructing);
    return true;
}

void MainWindow::stopTimedReconstruction()
{
    if (!admit(CommandGate::Command::StopReconstruction, [this] { stopTimedReconstruction(); }) ||
        !m_loop->isReconstructing())
        return;
    if (beepEnabled())
        beep();
    onStopReconstruction();
}

// --- Stop, finish, continue ------------------------------------------------------------------------

void MainWindow::onStopReconstruction()
{
    if (!admit(CommandGate::Command::StopReconstruction, [this] { onStopReconstruction(); }) ||
        !m_loop->isReconstructing())
        return;
    WaitScope scope(*this, CommandGate::AllResources);
    if (m_timedStopTimer)
        m_timedStopTimer->stop();

    SequencePlayer* player = sequencePlayer();
    // The player delivers nothing more; what it has handed over is fused before the stop.
    if (player)
        pausePlayer(*player);
    m_loop->stopAndWait(player != nullptr);
    if (player)
        stopPlayback();
    else
        closeSensors();

    if (TrackedSequence* store = m_loop->trackedSequence(); store && !store->finishRecording())
        LOG4CXX_WARN(getLogger(),
                     "The frames kept for the colours could not all be written: " << store->currentFile());

    if (generateMesh()) {
        if (player)
            closeSensors();
        m_dataModel->setState(AppState::MeshAvailable);
        return;
    }
    LOG4CXX_ERROR(getLogger(), "Could not compute mesh");
    showWarningMessage(this, MainWindowTr::tr("Reconstruction"),
                       MainWindowTr::tr("Nothing was reconstructed."));
    if (player)
        closeSensors();
    finishResult();
}

void MainWindow::onFinish()
{
    if (!admit(CommandGate::Command::Finish, [this] { onFinish(); }))
        return;
    finishResult();
}

void MainWindow::finishResult()
{
    if (!acceptsCommands())
        return;
    WaitScope scope(*this, CommandGate::AllResources);
    try {
        if (m_loop->isReconstructing())
            m_loop->stopAndWait();
        m_ui.widgetPostProcessing->resetState();
        // The playback store reads the player: it goes first.
        m_loop->setTrackedSequence(nullptr);
        closeSequence();
        m_loop->finish();
        // Every scan starts from a new engine.
        if (std::unique_ptr<SurfaceReconstruction> old = m_loop->takeEngine())
            old->release();
        createEngineInJob();
        m_dataModel->setState(AppState::Idle);
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), error.what());
        reportOpenClFailure(
            MainWindowTr::tr("Couldn't initialize OpenCL components. Please check that you have an "
                             "OpenCL-capable GPU and the newest driver installed."));
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
    }
}

void MainWindow::onContinueReconstruction()
{
    if (!admit(CommandGate::Command::ContinueReconstruction, [this] { onContinueReconstruction(); }) ||
        m_loop->isReconstructing())
        return;
    TrackedSequence* store = m_loop->trackedSequence();
    if (!store)
        return;
    const QString title = MainWindowTr::tr("Continue reconstruction");
    if (sequencePlayer() || m_sequenceSource || store->isPlayback()) {
        showInformationMessage(this, title, MainWindowTr::tr("Cannot continue reconstruction on sequences"));
        return;
    }
    WaitScope scope(*this, CommandGate::AllResources);
    if (!m_busy->isVisible())
        showWaitDialog(MainWindowTr::tr("Initializing sensors ..."));
    QCoreApplication::processEvents();
    // Without running sensors there is nothing to add to the volume.
    const bool opened = openSensors();
    if (!opened || !startSensors()) {
        if (opened)
            closeSensors();
        hideWaitDialog();
        showInformationMessage(this, title, MainWindowTr::tr("Cannot continue reconstruction"));
        return;
    }
    m_dataModel->setState(AppState::InputRunning);
    resumeReconstruction();
}

void MainWindow::resumeReconstruction()
{
    if (!acceptsCommands() || m_loop->isReconstructing() || !m_loop->engine())
        return;
    if (TrackedSequence* store = m_loop->trackedSequence(); store && !store->continueRecording())
        LOG4CXX_WARN(getLogger(),
                     "The frames kept for the colours cannot be recorded into " << store->currentFile());
    // The model view starts from the background until the first frame is tracked again.
    m_handover->showBackgroundAsScene(0);
    m_loop->continueReconstruction();
    m_dataModel->setState(AppState::Reconstructing);
}

// --- Mesh after a scan -----------------------------------------------------------------------------

bool MainWindow::generateMesh()
{
    if (!acceptsCommands())
        return false;
    WaitScope scope(*this, CommandGate::Engine | CommandGate::Result);
    const QString label = MainWindowTr::tr("Generating mesh ...");
    showWaitDialog(label);

    // Nothing writes the volumes now: the loop is stopped and only this thread replaces the engine.
    SurfaceReconstruction* engine = m_loop->engine();
    std::unique_ptr<Mesh> mesh;
    Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
    try {
        if (auto* cpu = dynamic_cast<SurfaceReconstructionCPU*>(engine))
            waitForJob([&] { mesh.reset(Quendrix::generateMesh(*cpu, &offset)); });
        else if (auto* gpu = dynamic_cast<SurfaceReconstructionGPU*>(engine))
            waitForJob([&] { mesh.reset(Quendrix::generateMesh(*gpu, &offset)); });
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), "Mesh generation failed: " << error.what());
        mesh.reset();
    }
    if (!mesh || !acceptsCommands()) {
        hideWaitDialog();
        return false;
    }

    mesh->updateBoundingBox();
    m_ui.displayWidget->makeCurrent();
    Mesh* made = mesh.release();
    makeCurrentMesh(made);
    frameMesh(*m_ui.displayWidget, *made);
    m_ui.widgetPostProcessing->resetState();
    m_volumeOffset = offset;

    bool colorVolume;
    {
        const auto lock = m_parameters->lock();
        colorVolume = m_parameters->colorVolume;
    }
    if (colorVolume)
        textureMesh();

    // The paths are computed on the pool; the graphs change the mesh view here, between paints.
    showWaitDialog(label);
    const TrackedSequence* store = m_loop->trackedSequence();
    const Eigen::Matrix4d volumeToMesh = m_volumeOffset.inverse();
    std::vector<CameraPath> paths;
    try {
        waitForJob([&] { paths = cameraPaths(store, volumeToMesh); });
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), "The camera paths could not be built: " << error.what());
        paths.clear();
    }
    if (store)
        showCameraPaths(paths);
    hideWaitDialog();
    return true;
}

void MainWindow::textureMesh()
{
    if (!acceptsCommands())
        return;
    Mesh* mesh = m_dataModel->currentMesh();
    TrackedSequence* store = m_loop->trackedSequence();
    // A scan of a sequence reads its frames through the sequence's player, which goes with the
    // sequence after the mesh was made.
    if (!mesh || !store || (store->isPlayback() && !sequencePlayer()))
        return;
    WaitScope scope(*this, CommandGate::Result);
    m_ui.displayWidget->makeCurrent();

    QProgressDialog* dialog = BusyDialog::makeFramed(this);
    dialog->setLabelText(MainWindowTr::tr("Improving mesh color ..."));
    dialog->setWindowTitle(MainWindowTr::tr("Mesh"));
    dialog->show();
    {
        ProgressDialog progress(dialog); // deletes the dialog
        textureMeshFromFrames(mesh, store, m_volumeOffset * mesh->matrix, m_parameters, &progress);
    }
    m_dataModel->setCurrentMesh(mesh);
    m_ui.displayWidget->update();
}

// --- Live views ------------------------------------------------------------------------------------

void MainWindow::updateGUI()
{
    if (!acceptsCommands())
        return;
    // No exception leaves the slot: a GL error takes the paint's fatal path, and after one nothing
    // is synced again. A set-up that waits in its failure box has channels half made.
    if (m_settingUpSensors || !m_ui.displayWidget->renderError().isEmpty())
        return;
    try {
        updateLiveViews();
    } catch (const std::exception& error) {
        m_ui.displayWidget->renderFailed(error);
    }
}

void MainWindow::updateLiveViews()
{
    // The measuring line's label follows sensor 0's depth as soon as it is synced.
    m_liveViewPresenter->update(m_dataModel->state(), [this] {
        const std::string label = m_measureLine ? m_measureLine->getObject()->getLabelText() : std::string();
        updateDistanceMeasurement();
        return m_measureLine && m_measureLine->getObject()->getLabelText() != label;
    });
}

const LiveViewRefresh& MainWindow::liveViews() const
{
    static const LiveViewRefresh none;
    return m_liveViewPresenter ? m_liveViewPresenter->refresh() : none;
}

// --- Measuring line --------------------------------------------------------------------------------

void MainWindow::onMeasureDistance()
{
    if (!acceptsCommands())
        return;
    DisplayWidgetTrellovan* display = m_ui.displayWidget;
    display->makeCurrent();
    ImageView2D* depthView = display->depthView(0);
    if (m_measureLine) {
        if (depthView)
            depthView->removeInteractiveObject(m_measureLine);
        delete m_measureLine;
        m_measureLine = nullptr;
    }
    GlLine* line = newMeasuringLine();
    auto* manipulator = new PointBasedAnnotationManipulator(line);
    m_measureLine = new MeasureLine(line, manipulator, true);
    manipulator->addListener(this);
    manipulator->allowedModes = kMeasureLineModes;
    if (depthView)
        depthView->addInteractiveObject(m_measureLine);

    InteractiveView* cloudView = display->pointCloudView();
    if (m_measureLine3d) {
        if (cloudView)
            cloudView->removeInteractiveObject(m_measureLine3d);
        delete m_measureLine3d;
        m_measureLine3d = nullptr;
    }
    m_measureLine3d = new MeasureLine3d(newMeasuringLine(), nullptr, true);
    if (cloudView)
        cloudView->addInteractiveObject(m_measureLine3d);
    display->update();
}

void MainWindow::onManipulatorEvent(Manipulator* src, void*)
{
    if (m_measureLine && src && src == m_measureLine->getManipulator())
        updateDistanceMeasurement();
}

void MainWindow::updateDistanceMeasurement()
{
    if (!acceptsCommands() || !m_measureLine)
        return;
    GlLine* line = m_measureLine->getObject();
    const std::vector<Eigen::Vector3d> points = line->getPoints();
    SharedImage* depth = m_liveViewPresenter ? m_liveViewPresenter->image(0, ShownImage::Depth) : nullptr;
    if (points.size() != 2 || !depth)
        return;
    std::optional<DistanceMeasurement> measured;
    {
        std::unique_lock<std::mutex> lock = m_handover->lockFrame(0);
        measured = measureDistance(*depth, points, *m_parameters);
    }
    if (!measured)
        return;
    // The label placement reads the GL matrices.
    m_ui.displayWidget->makeCurrent();
    const std::string text = measured->label.toStdString();
    line->setLabelText(text);
    line->setLabelVisible(true);
    if (m_measureLine3d) {
        GlLine* twin = m_measureLine3d->getObject();
        twin->setPoints({measured->first, measured->second});
        twin->setLabelText(text);
        twin->setLabelVisible(true);
    }
}

// --- Camera paths ----------------------------------------------------------------------------------

void MainWindow::showCameraPaths(const std::vector<CameraPath>& paths)
{
    DisplayWidgetTrellovan* display = m_ui.displayWidget;
    InteractiveView* meshView = display->meshView();
    display->makeCurrent();
    for (TrajectoryGraph* graph : m_trajectoryGraphs) {
        if (meshView)
            meshView->removeInteractiveObject(graph);
        delete graph;
    }
    m_trajectoryGraphs.clear();
    for (const CameraPath& path : paths) {
        auto* poses = new GlPoseGraph;
        poses->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
        poses->setVisible(false);
        poses->setPoses(path.poses);
        std::vector<Eigen::Vector3d> colors;
        colors.reserve(path.colors.size());
        for (const Eigen::Vector3f& color : path.colors)
            colors.push_back(color.cast<double>());
        poses->setColors(colors);
        auto* graph = new TrajectoryGraph(poses, nullptr, true);
        m_trajectoryGraphs.push_back(graph);
        if (meshView)
            meshView->addInteractiveObject(graph);
    }
    display->update();
}

void MainWindow::onToggleShowCameraTrajectory()
{
    if (m_trajectoryGraphs.empty())
        return;
    const bool show = !m_trajectoryGraphs.front()->object()->isVisible();
    for (TrajectoryGraph* graph : m_trajectoryGraphs)
        graph->object()->setVisible(show);
    m_ui.displayWidget->update();
}

void MainWindow::releaseOverlays()
{
    DisplayWidgetTrellovan* display = m_ui.displayWidget;
    if (m_measureLine) {
        if (ImageView2D* depthView = display->depthView(0))
            depthView->removeInteractiveObject(m_measureLine);
        delete m_measureLine;
        m_measureLine = nullptr;
    }
    if (m_measureLine3d) {
        if (InteractiveView* cloudView = display->pointCloudView())
            cloudView->removeInteractiveObject(m_measureLine3d);
        delete m_measureLine3d;
        m_measureLine3d = nullptr;
    }
    for (TrajectoryGraph* graph : m_trajectoryGraphs) {
        if (InteractiveView* meshView = display->meshView())
            meshView->removeInteractiveObject(graph);
        delete graph;
    }
    m_trajectoryGraphs.clear();
}

} // namespace Quendrix
