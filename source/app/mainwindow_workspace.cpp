// The main window's files: ".tvw" workspaces saved from and loaded into the current set-up
// (through Workspace), sequences opened as the input, files opened by their ending (command line,
// drops, the Recent Files menu), the recent-file list and the window geometry.

#include "app/mainwindow.h"

#include "app/mainwindowtexts.h"
#include "app/recentfiles.h"
#include "app/sensorenumeration.h"
#include "app/sensorpanel.h"
#include "app/sequencecontrol.h"
#include "app/timerbox.h"
#include "app/workspacefile.h"
#include "core/filedialog.h"
#include "core/logging.h"
#include "core/messagebox.h"
#include "core/platform.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "gl/glview.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <new>

namespace Quendrix {

namespace {

/// The workspace file to open or to save as; empty when the user cancelled.
QString askForWorkspace(QWidget* parent, bool save)
{
    const QString filter = MainWindowTr::tr("Trellovan workspace (*.tvw)");
    if (save) {
        // Saved under any other name, Open Workspace's filter would hide it.
        SaveFileOptions options;
        options.requireFilterSuffix = true;
        return saveFileDialog(parent, QStringLiteral("saveWorkspace"), MainWindowTr::tr("Save Workspace"),
                              filter, nullptr, documentsFolder(), options);
    }
    return openFileDialog(parent, QStringLiteral("openWorkspace"), MainWindowTr::tr("Open Workspace"), filter,
                          nullptr, documentsFolder());
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.c_str(), int(text.size()));
}

} // namespace

// --- Opening files -------------------------------------------------------------------------------

bool MainWindow::openFile(const std::string& path)
{
    const OpenableKind kind = openableKind(fromUtf8(path));
    if (kind == OpenableKind::None ||
        !admit(CommandGate::Command::OpenFile, [this, path] { openFile(path); }))
        return false;
    WaitScope scope(*this, CommandGate::Input);
    // The readers refuse a file that does not fit in memory; whatever else runs out on the way
    // (the command line's file opens before the window shows) refuses the file as well.
    const auto opens = [&path](const std::function<bool()>& open) {
        try {
            return open();
        } catch (const std::bad_alloc&) {
            LOG4CXX_ERROR(getLogger(), "Could not open " << path << ": out of memory");
            return false;
        }
    };
    // As from the menus: a shown result is finished before other input opens, once the file is
    // known to open.
    switch (kind) {
    case OpenableKind::Workspace:
        if (opens([&] { return openWorkspaceFile(path); }))
            return true;
        showInformationMessage(this, MainWindowTr::tr("Open Workspace"),
                               MainWindowTr::tr("Could not load workspace"));
        return false;
    case OpenableKind::Sequence:
    case OpenableKind::MultiSequence:
        if (opens([&] { return openSequenceFile(path); }))
            return true;
        showInformationMessage(this, MainWindowTr::tr("Open Workspace"),
                               MainWindowTr::tr("Could not load sequence"));
        return false;
    case OpenableKind::None:
        break;
    }
    return false;
}

bool MainWindow::openWorkspaceFile(const std::string& path)
{
    Workspace workspace;
    if (!Workspace::load(path, workspace))
        return false;
    if (m_dataModel->state() == AppState::MeshAvailable) {
        // What is shown stays unless the workspace's input is there.
        if (workspace.sequence && !workspace.sequenceFile.empty() && !sequenceOpens(workspace.sequenceFile))
            return false;
        if (!workspaceCamerasFound(path, workspace))
            return false;
        finishResult();
    }
    return applyWorkspace(path, workspace);
}

bool MainWindow::workspaceCamerasFound(const std::string& path, const Workspace& workspace)
{
    const std::vector<std::string> ids = workspace.wantedSensorIds();
    if (ids.empty())
        return true;
    std::vector<RGBDSensor*> chosen;
    if (chooseSensors(ids, chosen))
        return true;
    logMissingCameras(path, ids);
    return false;
}

void MainWindow::logMissingCameras(const std::string& path, const std::vector<std::string>& ids) const
{
    const std::vector<std::string> missing = missingSensorIds(m_availableSensors, ids);
    if (missing.empty())
        return;
    // A file may name very many cameras: the line names the first few.
    constexpr std::size_t kNamed = 10;
    std::string names;
    for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i)
        names += (i == 0 ? "" : ", ") + logExcerpt(missing[i]);
    if (missing.size() > kNamed)
        names += " and " + std::to_string(missing.size() - kNamed) + " more";
    LOG4CXX_WARN(getLogger(), "Workspace " << path << ": no camera found with the identifier " << names);
}

bool MainWindow::openSequenceFile(const std::string& path)
{
    if (m_dataModel->state() == AppState::MeshAvailable) {
        if (!sequenceOpens(path))
            return false;
        finishResult();
    }
    return loadSequence(path, true);
}

bool MainWindow::sequenceOpens(const std::string& path)
{
    bool opened = false;
    try {
        waitForJob([&opened, path] {
            SequencePlayer probe;
            opened = probe.open(path, false);
        });
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), error.what());
        opened = false;
    }
    return opened;
}

bool MainWindow::loadSequence(const std::string& path, bool addToRecentFiles)
{
    if (!acceptsCommands())
        return false;
    WaitScope scope(*this, CommandGate::Input);
    if (m_loop->isReconstructing())
        m_loop->stopAndWait();
    if (m_recording)
        finishRecording();
    if (m_sensorsStarted)
        closeAndForgetSensors();

    if (!chooseSequenceFile(path))
        return false;
    // The file chosen, also when the dialog asked for it: state 0 opens it again, a workspace
    // names it.
    const QString chosen = fromUtf8(sequenceControl()->selectedPath());
    if (!openSequence() || !startSensors()) {
        // A player that did not open leaves no playback bar behind.
        closeSequence();
        clearSensors();
        return false;
    }
    m_dataModel->setState(AppState::InputRunning);
    if (m_handover->player()) {
        if (!m_replayTimer) {
            m_replayTimer = new QTimer(this);
            m_replayTimer->setObjectName(QStringLiteral("sequenceReplayTimer"));
            m_replayTimer->setSingleShot(true);
            m_replayTimer->setInterval(100);
            connect(m_replayTimer, &QTimer::timeout, this, &MainWindow::replaySequenceFrame);
        }
        m_replayTimer->start();
    }
    if (addToRecentFiles)
        addRecentFile(chosen);
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls() && !data->urls().isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data && data->hasUrls()) {
        const QStringList names = localFileNames(data->urls());
        if (names.isEmpty()) {
            LOG4CXX_ERROR(getLogger(),
                          utf8(data->text().trimmed() + MainWindowTr::tr(" is not a local file.")));
        } else {
            // Opened once the drop has ended: the opening waits on jobs, which the drag source
            // should not wait for.
            const std::string first = utf8(names.first());
            QMetaObject::invokeMethod(
                this, [this, first] { openDroppedFile(first); }, Qt::QueuedConnection);
        }
    }
    event->acceptProposedAction();
}

void MainWindow::openDroppedFile(const std::string& path)
{
    // The user asked for it: a drop where the File menu is off says why nothing opens.
    if (acceptsCommands() && CommandGate::rule(CommandGate::Command::OpenFile, applicationState()) ==
                                 CommandGate::Verdict::Refuse) {
        showInformationMessage(this, MainWindowTr::tr("Reconstruction"),
                               MainWindowTr::tr("Files cannot be opened during a reconstruction."));
        return;
    }
    openFile(path);
}

// --- Workspaces ----------------------------------------------------------------------------------

void MainWindow::onOpenWorkspace()
{
    if (!admit(CommandGate::Command::OpenWorkspace, [this] { onOpenWorkspace(); }))
        return;
    const QString path = askForWorkspace(this, false);
    if (path.isEmpty())
        return;
    WaitScope scope(*this, CommandGate::Input);
    if (!openWorkspaceFile(utf8(path)))
        showInformationMessage(this, MainWindowTr::tr("Open Workspace"),
                               MainWindowTr::tr("Could not load workspace"));
}

void MainWindow::onSaveWorkspace()
{
    if (!admit(CommandGate::Command::SaveWorkspace, [this] { onSaveWorkspace(); }))
        return;
    const QString path = askForWorkspace(this, true);
    if (path.isEmpty())
        return;
    if (saveWorkspace(utf8(path)))
        addRecentFile(path);
    else
        showInformationMessage(this, MainWindowTr::tr("Save Workspace"),
                               MainWindowTr::tr("Could not save workspace"));
}

bool MainWindow::saveWorkspace(const std::string& path)
{
    if (!m_loop)
        return false;
    Workspace workspace;
    SequencePlayer* player = m_handover->player();
    const SequenceControl* sequences = sequenceControl();
    if (const std::string sequencePath = sequences ? sequences->selectedPath() : std::string();
        !sequencePath.empty()) {
        workspace.sequence = true;
        // As it was opened: an absolute form made here would be cleaned, and "link/../s.tvs"
        // would become another file.
        workspace.sequenceFile = sequencePath;
    }
    workspace.setMarkerConfiguration(m_markerConfiguration);
    workspace.takeParameters(*m_parameters);

    for (Workspace::Sensor& sensor : workspace.sensors) {
        const std::size_t i = std::size_t(*sensor.index);
        if (!player && i < m_selectedSensors.size()) {
            RGBDSensor* device = m_selectedSensors[i];
            sensor.uuid = device->getUuid();
            // What the device is set to now, not at the last start.
            auto config = std::make_shared<Properties>("SensorProperties");
            device->configuration(config.get());
            sensor.config = std::move(config);
        }
        if (m_sensorPanel)
            m_sensorPanel->records().describe(int(i), sensor);
    }

    if (InteractiveView* view = m_ui.displayWidget->pointCloudView())
        workspace.view.pointCloudTransformation = view->glView()->getMatrix();
    if (player)
        workspace.view.playbackPosition = player->currentFrame();
    if (m_timerBox)
        m_timerBox->describe(workspace.view);
    return workspace.save(path);
}

bool MainWindow::loadWorkspace(const std::string& path)
{
    if (!acceptsCommands())
        return false;
    // Checked as a whole before anything changes.
    Workspace workspace;
    return Workspace::load(path, workspace) && applyWorkspace(path, workspace);
}

bool MainWindow::applyWorkspace(const std::string& path, const Workspace& workspace)
{
    if (!acceptsCommands())
        return false;
    WaitScope scope(*this, CommandGate::Input);
    // Running input stays unless the workspace's cameras are there.
    if (m_dataModel->state() == AppState::InputRunning && !workspaceCamerasFound(path, workspace))
        return false;

    // The input: a sequence, or live sensors by their identifiers.
    if (workspace.sequence && !workspace.sequenceFile.empty()) {
        // Which ends a reconstruction or recording and closes the sensors first.
        if (!loadSequence(workspace.sequenceFile, false))
            return false;
    } else if (!workspace.sequence && !workspace.sensors.empty()) {
        const std::vector<std::string> ids = workspace.wantedSensorIds();
        if (m_sensorsStarted)
            closeAndForgetSensors();
        showWaitDialog(MainWindowTr::tr("Initializing sensors ..."));
        if (selectSensors(ids)) {
            // After the selection, which forgets the old set-up; the set-up uses them.
            if (m_sensorPanel)
                for (const Workspace::Sensor& sensor : workspace.sensors)
                    m_sensorPanel->records().rememberChoices(sensor);
            if (!openSensors()) {
                hideWaitDialog();
                clearSensors();
            } else if (startSensors()) {
                m_dataModel->setState(AppState::InputRunning);
            } else {
                hideWaitDialog();
            }
        } else {
            hideWaitDialog();
            clearSensors();
            logMissingCameras(path, ids);
        }
    }

    workspace.applyMarkerConfiguration(m_markerConfiguration);

    const std::vector<const Workspace::Sensor*> byIndex =
        workspace.sensorsByIndex(m_parameters->numberOfSensors());
    workspace.applyCalibration(*m_parameters);
    for (std::size_t i = 0; i < byIndex.size(); ++i)
        if (byIndex[i] && m_sensorPanel && m_sensorPanel->records().takeSettings(int(i), *byIndex[i]))
            m_sensorPanel->applyCutOff(int(i));

    workspace.applyVolume(*m_parameters);

    const Workspace::View& view = workspace.view;
    DisplayWidgetTrellovan* display = m_ui.displayWidget;
    if (view.pointCloudTransformation && display->pointCloudView()) {
        display->pointCloudView()->glView()->setMatrix(*view.pointCloudTransformation);
        if (Interaction3D* camera = display->pointCloudInteraction())
            camera->reset();
        m_ui.widgetVolumeSettings->updateFromParameters();
    }
    if (SequencePlayer* player = m_handover->player())
        if (view.playbackPosition)
            player->setCurrentFrame(*view.playbackPosition);
    if (m_timerBox)
        m_timerBox->apply(view);

    applySensorOrientations();
    addRecentFile(fromUtf8(path));
    return true;
}

// --- Recent files --------------------------------------------------------------------------------

void MainWindow::createRecentFileActions()
{
    m_recentFiles = new RecentFileActions(m_ui.menuRecentFiles, this);
    m_recentFileActions = m_recentFiles->actions();
    connect(m_recentFiles, &RecentFileActions::openRequested, this,
            [this](const QString& path) { openFile(utf8(path)); });
}

void MainWindow::addRecentFile(const QString& path)
{
    // The actions go with the shut-down.
    if (!m_recentFiles || m_recentFileActions.empty())
        return;
    m_recentFiles->add(path);
}

void MainWindow::updateRecentFileActions()
{
    if (!m_recentFiles || m_recentFileActions.empty())
        return;
    m_recentFiles->update();
}

void MainWindow::loadRecentFile()
{
    // The entries open through RecentFileActions; a caller that is one of them opens its file.
    if (!m_recentFiles || m_recentFileActions.empty())
        return;
    const QString path = m_recentFiles->listedPath(sender());
    if (!path.isEmpty())
        openFile(utf8(path));
}

void MainWindow::onClearRecentFiles()
{
    if (!m_recentFiles || m_recentFileActions.empty())
        return;
    m_recentFiles->clear();
}

// --- Window geometry -----------------------------------------------------------------------------

void MainWindow::restoreWindowState()
{
    QSettings settings = userSettings();
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray())) {
        // First start: the form is wider than many screens; keep the whole window on the screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            resize(size().boundedTo(area.size()).expandedTo(minimumSize()));
            move(area.topLeft());
        }
    }
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
}

void MainWindow::saveWindowState()
{
    QSettings settings = userSettings();
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
}

} // namespace Quendrix
