// The main window's input side: which page and layout the application state shows, and bringing
// sensors up (enumeration, selection, opening, formats, start) and down. The sensor panel of the
// capture page (sensor list, formats, orientation, depth cut-off, the sensor's own options) is
// SensorPanel's, which the slots here forward to; the pure parts live in sensorformats.h,
// sensorrecords.h and sensorenumeration.h.

#include "app/mainwindow.h"

#include "app/aboutdialog.h"
#include "app/busydialog.h"
#include "app/calibrationsection.h"
#include "app/liveviewpresenter.h"
#include "app/mainwindowtexts.h"
#include "app/reconstructionsettingsdialog.h"
#include "app/sensorenumeration.h"
#include "app/sensorpanel.h"
#include "app/sequencecontrol.h"
#include "app/settingsdialog.h"
#include "app/timerbox.h"
#include "core/logging.h"
#include "core/messagebox.h"
#include "core/modaldialog.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "gl/glpointcloudview.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"
#include "sensors/sensorselectiondialog.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"
#include "views/interaction3d.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSignalBlocker>

#include <algorithm>

namespace Quendrix {

namespace {

/// Stores the sensor's image sizes in the parameters; a size counts only when positive.
void storeImageSizes(ReconstructionParameters& parameters, int sensor, int depthWidth, int depthHeight,
                     int colorWidth, int colorHeight)
{
    // An index outside the current sensor count is ignored, so the count has to be set in the
    // parameters before sizes are stored; setupSensors() keeps that order.
    if (sensor >= parameters.numberOfSensors())
        return;
    // Each dimension is tested by itself. A source reporting 640 x 480 depth and 0 x 0 colour
    // changes the depth size and leaves the colour size as it was.
    if (depthWidth > 0)
        parameters.setDepthWidth(sensor, depthWidth);
    if (depthHeight > 0)
        parameters.setDepthHeight(sensor, depthHeight);
    if (colorWidth > 0)
        parameters.setColorWidth(sensor, colorWidth);
    if (colorHeight > 0)
        parameters.setColorHeight(sensor, colorHeight);
}

} // namespace

// --- Application state ---------------------------------------------------------------------------

void MainWindow::onDataModelEvent(DataModelEvent event)
{
    // While the gate is closed an event is dropped, not kept: neither the page nor the input
    // follows it.
    if (!m_gate.isOpen())
        return;
    switch (event.kind) {
    case DataModelEvent::StateChanged:
        // The page comes first and the input second. In Idle the cameras are usually still closed,
        // so the start and record buttons come out disabled; the later change to InputRunning
        // passes through here again and enables them.
        updateUiForMode();
        // A format change or the end of a reconstruction comes back to state 0: the input restarts.
        if (m_dataModel->state() == AppState::Idle)
            reopenInput();
        // Commands deferred for a state may run in this one.
        scheduleDeferred();
        break;
    case DataModelEvent::DeviceChanged:
        onDeviceChanged();
        break;
    default:
        break;
    }
}

// Restarts whatever input was in use when the state returns to Idle. A selected sequence takes
// precedence over selected cameras; with neither, the window stays in Idle. Callers that want no
// restart must therefore forget the selection before they set Idle.
void MainWindow::reopenInput()
{
    if (!m_loop)
        return;
    WaitScope scope(*this, CommandGate::Input);
    // The sequence in use is the one chosen last; forgetting the set-up forgets it. A copy: the
    // loading forgets the old set-up first.
    const SequenceControl* sequences = sequenceControl();
    if (const std::string path = sequences ? sequences->selectedPath() : std::string(); !path.empty()) {
        loadSequence(path, false);
        return;
    }
    if (m_selectedSensors.empty())
        return;
    showWaitDialog(MainWindowTr::tr("Initializing sensors ..."));
    // Forgetting the selection after a failure keeps the next change to Idle from trying the same
    // cameras again.
    if (!openSensors()) {
        clearSensors();
        hideWaitDialog();
        return;
    }
    // No clearSensors() is needed on failure here: startSensors() has already closed and forgotten
    // cameras that did not start.
    if (startSensors())
        m_dataModel->setState(AppState::InputRunning);
    else
        hideWaitDialog();
}

void MainWindow::updateUiForMode()
{
    // Also run by the constructor's connection routine, before the hand-over and the loop exist.
    if (!m_dataModel)
        return;
    DisplayWidgetTrellovan* display = m_ui.displayWidget;
    const int state = m_dataModel->state();
    // The parameters are read only behind the hand-over check. Without a hand-over the count is 0,
    // so the loop over the live views below does not run and the presenter is not touched.
    const int sensors = m_handover ? m_parameters->numberOfSensors() : 0;
    const bool playback = m_handover && m_handover->player();

    // A stacked widget takes its size hint from all its pages, not just the current one. Setting
    // the other two to Ignored removes them from that hint, so a short page does not scroll over
    // the height of the tallest; adjustSize() at the end of the method applies the result.
    auto showPage = [this](int page) {
        QWidget* pages[] = {m_ui.pageCapture, m_ui.pageReconstruction, m_ui.pageVisualization};
        for (int i = 0; i < 3; ++i) {
            const QSizePolicy::Policy policy = i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            pages[i]->setSizePolicy(policy, policy);
        }
        m_ui.stackedWidget->setCurrentIndex(page);
        m_ui.scrollArea->show();
        m_ui.scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    };

    switch (state) {
    case AppState::Idle:
    case AppState::InputRunning: {
        // The display's GL context has to be current before the sensor images are shown and the
        // point cloud is cleared.
        display->makeCurrent();
        for (int i = 0; i < sensors; ++i)
            m_liveViewPresenter->showSensor(i);
        display->setLayoutMode(DisplayWidgetTrellovan::LayoutSensors);
        if (InteractiveView* view = display->pointCloudView()) {
            view->glView()->setMatrix(Eigen::Matrix4d::Identity());
            if (GlPointCloudView* cloud = display->pointCloudGlView())
                cloud->clear();
            // The reset precedes the shift, so each return to this page starts from the same view,
            // 6000 back along z, whatever the user had turned or moved before.
            if (Interaction3D* camera = display->pointCloudInteraction()) {
                camera->reset();
                camera->translate(0.0, 0.0, -6000.0);
            }
        }
        m_ui.widgetVolumeSettings->resetSections();

        if (m_timerBox)
            m_timerBox->collapse();
        if (m_calibrationSection)
            m_calibrationSection->reset(sensors);

        // Only the first selected camera is asked. A reconstruction can start from an open camera
        // or from a playback, a recording only from a camera: with a sequence loaded and no camera
        // open, Start is enabled and Record is not.
        RGBDSensor* first = m_selectedSensors.empty() ? nullptr : m_selectedSensors.front();
        const bool firstOpen = first && first->isOpen();
        m_ui.pushButtonStartReconstruction->setEnabled(firstOpen || playback);
        m_ui.pushButtonRecord->setEnabled(firstOpen);

        showPage(0);
        m_ui.playbackWidget->setVisible(playback);
        m_ui.menuFile->setEnabled(true);
        break;
    }
    case AppState::Reconstructing: {
        display->setLayoutMode(DisplayWidgetTrellovan::LayoutReconstruction);
        if (m_liveViewPresenter)
            m_liveViewPresenter->showModel();
        showPage(1);
        bool colorVolume = false;
        {
            // The lock covers just the copy of the flag and is released before any widget is
            // touched, so signals from the button do not run while the parameters are locked.
            const auto lock = m_parameters->lock();
            colorVolume = m_parameters->colorVolume;
        }
        m_ui.pushButtonShowColor->setChecked(colorVolume);
        m_ui.pushButtonShowColor->setVisible(colorVolume);
        m_ui.playbackWidget->setVisible(playback);
        // The file menu stays disabled for the length of the scan; the branches for the other
        // states enable it again.
        m_ui.menuFile->setEnabled(false);
        break;
    }
    case AppState::MeshAvailable:
        display->setLayoutMode(DisplayWidgetTrellovan::LayoutMesh);
        m_ui.widgetPostProcessing->resetState();
        showPage(2);
        m_ui.playbackWidget->hide();
        // Continuing adds live frames of the one sensor to the stored scan.
        m_ui.pushButtonContinueReconstruction->setVisible(m_loop && !m_sequenceSource &&
                                                          !m_loop->isOneShotAcquisition() && sensors == 1 &&
                                                          m_loop->trackedSequence() != nullptr);
        m_ui.menuFile->setEnabled(true);
        break;
    default:
        break;
    }
    m_ui.stackedWidget->adjustSize();
}

// --- Bringing sensors up and down ----------------------------------------------------------------

void MainWindow::onSelectSensor()
{
    // The lambda calls this slot again, so a command deferred by the gate starts over from the top
    // and looks at the state as it is then.
    if (!admit(CommandGate::Command::OpenSensors, [this] { onSelectSensor(); }))
        return;
    WaitScope scope(*this, CommandGate::Input);
    if (m_dataModel->state() == AppState::MeshAvailable) {
        // With cameras selected, finishing the result returns to Idle, which reopens them. Control
        // then goes on below, where the started cameras are closed and forgotten, so that the user
        // gets a fresh choice.
        if (!m_selectedSensors.empty()) {
            // The scan's own cameras, which the finish opens again.
            finishResult();
        } else {
            // The cameras are found, chosen and opened before the shown result goes: without
            // them it stays.
            showWaitDialog(MainWindowTr::tr("Initializing sensors ..."));
            QCoreApplication::processEvents();
            // The choice is kept in a local list, so that a cancelled dialog or a camera that does
            // not open leaves the selection and the shown mesh as they are.
            std::vector<RGBDSensor*> chosen;
            bool opened = chooseSensors({}, chosen);
            // Once one camera fails, the && skips the rest. With three chosen and the second
            // failing, the third is not opened, yet close() below is called on all three.
            for (RGBDSensor* sensor : chosen)
                opened = opened && sensor->open();
            if (!opened) {
                for (RGBDSensor* sensor : chosen)
                    sensor->close();
                hideWaitDialog();
                return;
            }
            // clearSensors() empties the selection, so it has to run before the new one is stored.
            clearSensors();
            m_selectedSensors = chosen;
            // State 0 opens and starts the selected cameras.
            finishResult();
            // The change to Idle runs reopenInput(), which normally leads to InputRunning. If it
            // ended anywhere else, the wait dialog shown above is taken down here.
            if (m_dataModel && m_dataModel->state() != AppState::InputRunning)
                hideWaitDialog();
            return;
        }
    }
    if (m_sensorsStarted)
        closeAndForgetSensors();

    showWaitDialog(MainWindowTr::tr("Initializing sensors ..."));
    QCoreApplication::processEvents();
    if (selectSensors({})) {
        QCoreApplication::processEvents();
        if (openSensors()) {
            QCoreApplication::processEvents();
            if (startSensors()) {
                m_dataModel->setState(AppState::InputRunning);
                return;
            }
        } else {
            clearSensors();
        }
    }
    hideWaitDialog();
}

// The order matters. closeSensors() walks the selection and so needs it intact; the selection must
// be gone before the state becomes Idle, or reopenInput() would bring the same input straight back
// up.
void MainWindow::closeAndForgetSensors()
{
    closeSensors();
    clearSensors();
    m_dataModel->setState(AppState::Idle);
}

bool MainWindow::enumerateSensors()
{
    // The qualified name is required: inside the class a plain enumerateSensors() finds this
    // member and would call itself.
    return Quendrix::enumerateSensors(m_availableSensors, m_nosensor, m_nocolor, this);
}

bool MainWindow::selectSensors(const std::vector<std::string>& ids)
{
    std::vector<RGBDSensor*> chosen;
    // An empty choice equals an empty selection, which is why the test below also asks for a
    // non-empty one. With explicit ids the set-up is rebuilt even if they name the cameras already
    // in use.
    const bool found = chooseSensors(ids, chosen);
    // The selection in use keeps its set-up; anything else starts from none.
    if (found && ids.empty() && !chosen.empty() && chosen == m_selectedSensors)
        return true;
    // This also runs when nothing was found, so a failed selection leaves no earlier one behind.
    clearSensors();
    if (found)
        m_selectedSensors = chosen;
    return found;
}

// Fills the caller's list and leaves m_selectedSensors alone, so the caller decides when the old
// selection goes. The first rule that applies wins: the given ids, the selection in use, the
// single available camera, and last the dialog. False means no loop, no camera, ids that could not
// be resolved or a cancelled dialog.
bool MainWindow::chooseSensors(const std::vector<std::string>& ids, std::vector<RGBDSensor*>& chosen)
{
    chosen.clear();
    if (!m_loop)
        return false;
    WaitScope scope(*this, CommandGate::Input);
    if (m_availableSensors.empty()) {
        // Nothing is selected without available sensors, so nothing refers to those the job
        // deletes; the set-up is left alone until a choice is made.
        try {
            waitForJob([this] { enumerateSensors(); });
        } catch (const std::exception& error) {
            // An exception is only logged. What decides is whether the list holds anything
            // afterwards, so cameras added before the failure can still be used.
            LOG4CXX_INFO(getLogger(), "Exception during sensor creation: " << error.what());
        }
        if (m_availableSensors.empty())
            return false;
    }

    // Ids are looked up in the list as it was enumerated, before the removal of duplicates below.
    if (!ids.empty())
        return sensorsWithIds(m_availableSensors, ids, chosen);

    if (!m_selectedSensors.empty()) {
        chosen = m_selectedSensors;
        return true;
    }
    // Duplicates go before the count is taken: if two entries shrink to one, that one is used
    // without asking.
    removeDuplicateSensors(m_availableSensors);
    if (m_availableSensors.size() == 1) {
        chosen = m_availableSensors;
        return true;
    }
    SensorSelectionDialog dialog(m_availableSensors, this);
    dialog.setModal(true);
    if (runModalDialog(dialog) != QDialog::Accepted)
        return false;
    chosen = dialog.selectedSensors();
    return true;
}

bool MainWindow::openSensors()
{
    if (m_availableSensors.empty() || m_selectedSensors.empty())
        return false;
    // All cameras are opened before the set-up, which reads their formats, image sizes and names.
    // The first failure ends the loop.
    for (RGBDSensor* sensor : m_selectedSensors)
        if (!sensor->open())
            return false;
    return setupSensors(nullptr);
}

// Rebuilds the per-sensor state for a recorded sequence or, with a null player, for the selected
// cameras. The sources are disconnected first and connected again only after every sensor has its
// sizes and images, so a return with false leaves the hand-over without a source.
bool MainWindow::setupSensors(SequencePlayer* player)
{
    if (!m_loop || !m_sensorPanel)
        return false;
    const int count = player ? player->sensorCount() : int(m_selectedSensors.size());
    // The flag goes back to its former value on every way out, including the early returns below.
    const QScopedValueRollback<bool> settingUp(m_settingUpSensors, true);
    // Nothing may deliver into the per-sensor state while it changes; images hold textures.
    m_handover->setSources({}, nullptr);
    m_ui.displayWidget->makeCurrent();

    // The counts are set before the loops below, since storeImageSizes() ignores an index beyond
    // them. A negative count from the player becomes 0.
    m_parameters->setNumberOfSensors(std::max(count, 0));
    m_loop->setSensorCount(std::max(count, 0));
    // A flag left from the previous set-up would pass off an old image as a new frame.
    for (int i = 0; i < count; ++i)
        if (SensorChannel* channel = m_handover->channel(i))
            channel->newFrame = false;
    m_sensorPanel->beginSetUp(count, player != nullptr);

    auto allocate = [this](int sensor) {
        if (m_loop->allocateSensorImages(sensor))
            return true;
        showCriticalMessage(
            this, MainWindowTr::tr("Error"),
            MainWindowTr::tr("Couldn't allocate memory for internal buffers. Please check that you "
                             "have enough memory available. Exiting application."));
        // The close is queued, so it runs from the event loop after this method has returned
        // false, not in the middle of the set-up.
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        return false;
    };

    QStringList deviceNames;
    if (player) {
        for (int i = 0; i < count; ++i) {
            storeImageSizes(*m_parameters, i, player->depthWidth(i), player->depthHeight(i),
                            player->colorWidth(i), player->colorHeight(i));
            if (!allocate(i))
                return false;
        }
    } else {
        for (int d = 0; d < count; ++d) {
            RGBDSensor* sensor = m_selectedSensors[std::size_t(d)];
            // Formats are set before the sizes are read, because the image size can depend on the
            // format; the images are then allocated with the sizes just stored.
            if (!m_sensorPanel->setUpFormats(d, *sensor)) {
                // This empties m_selectedSensors, the list being walked, so the loop must be left
                // at once.
                clearSensors();
                return false;
            }
            storeImageSizes(*m_parameters, d, sensor->getDepthWidth(), sensor->getDepthHeight(),
                            sensor->getColorWidth(), sensor->getColorHeight());
            if (!allocate(d))
                return false;
            m_sensorPanel->configure(d, *sensor);
            deviceNames << QString::fromStdString(sensor->getName());
        }
    }
    if (player)
        m_sensorPanel->listRecordedSensors(count);
    else
        m_sensorPanel->listLiveSensors(deviceNames);

    // The hand-over gets either the cameras or the player, not both.
    m_handover->setSources(player ? std::vector<RGBDSensor*>() : m_selectedSensors, player);
    m_ui.displayWidget->setSensorCount(count);
    m_ui.displayWidget->updateSensorViews();
    // The views show what the (reset) orientations say, also those of a previous set-up; then
    // the first sensor is shown.
    applySensorOrientations();
    return true;
}

bool MainWindow::startSensors()
{
    if (!m_loop)
        return false;
    SequencePlayer* player = m_handover->player();
    const int count = m_parameters->numberOfSensors();
    for (int i = 0; i < count; ++i) {
        // Eigen leaves a fixed-size matrix uninitialized. Starting from zero means that a sensor
        // with neither a player nor a selected camera stores zeros instead of random values or
        // those of an earlier set-up.
        Eigen::Matrix3d depth = Eigen::Matrix3d::Zero();
        Eigen::Matrix3d color = Eigen::Matrix3d::Zero();
        Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Zero();
        if (player) {
            player->depthIntrinsics(i, depth);
            player->colorIntrinsics(i, color);
            player->depthToColorTransform(i, depthToColor);
        } else if (std::size_t(i) < m_selectedSensors.size()) {
            RGBDSensor* sensor = m_selectedSensors[std::size_t(i)];
            sensor->getDepthIntrinsics(depth);
            sensor->getColorIntrinsics(color);
            sensor->getDepthToColorTransform(depthToColor);
        }
        m_parameters->setDepthIntrinsics(i, depth);
        m_parameters->setColorIntrinsics(i, color);
        m_parameters->setDepthToColorTransformation(i, depthToColor);
    }
    // updateUiForMode() reads this after the scan: a result made from a sequence does not offer to
    // continue with live frames.
    m_sequenceSource = player != nullptr;
    m_handover->resetFrameErrors();

    WaitScope scope(*this, CommandGate::Input);
    showWaitDialog(MainWindowTr::tr("Initializing sensors ..."));
    bool started = false;
    // The job works on its own copy, so a change to the selection while the wait handles events
    // cannot pull the list from under it.
    const std::vector<RGBDSensor*> sensors = m_selectedSensors;
    try {
        waitForJob([&started, sensors] {
            // all_of stops at the first camera that fails: if the second of three does, the third
            // is not started. For an empty list it yields true, so a playback without cameras
            // counts as started.
            started = std::all_of(sensors.begin(), sensors.end(), [](RGBDSensor* s) { return s->start(); });
        });
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(getLogger(), "Could not start the sensors: " << error.what());
        started = false;
    }
    hideWaitDialog();
    if (started) {
        // Also set for a playback, so this flag alone does not tell live cameras from a sequence.
        m_sensorsStarted = true;
    } else if (!sensors.empty()) {
        // Those that did start would stream on into a window that shows none, and the next
        // Open Sensors would take the same selection again: all stop, the set-up is forgotten.
        LOG4CXX_ERROR(getLogger(), "Could not start the sensors");
        closeSensors();
        clearSensors();
    }
    return started;
}

// Stops and closes the input but keeps the selection, which lets a following change to Idle open
// the same cameras again. clearSensors() is the separate step that forgets them.
void MainWindow::closeSensors()
{
    if (!m_loop)
        return;
    if (m_recording) {
        // The recording is finished while the player and the cameras are still up; only then are
        // they shut down.
        finishRecording();
        m_ui.pushButtonRecord->setStyleSheet(QString());
        m_ui.pushButtonRecord->setText(MainWindowTr::tr("Record sequence"));
    }
    // Nothing without a player.
    closeSequence();
    for (RGBDSensor* sensor : m_selectedSensors) {
        sensor->stop();
        sensor->close();
    }
    m_sensorsStarted = false;
}

// Only forgets the set-up: cameras are neither stopped nor closed, so closeSensors() has to come
// first if they are running. The list of available cameras stays, and the next choice needs no new
// enumeration.
void MainWindow::clearSensors()
{
    if (m_parameters)
        m_parameters->setNumberOfSensors(0);
    if (SequenceControl* sequences = sequenceControl())
        sequences->clearSelectedPath();
    m_selectedSensors.clear();
    if (m_sensorPanel)
        m_sensorPanel->clear();
    // The sources go before the per-sensor state shrinks to nothing, so no frame is delivered into
    // images being released. These hold textures, hence the current context.
    if (m_loop) {
        m_handover->setSources({}, nullptr);
        m_ui.displayWidget->makeCurrent();
        m_loop->setSensorCount(0);
    }
}

void MainWindow::stopPlayback()
{
    SequencePlayer* player = m_handover ? m_handover->player() : nullptr;
    if (!player)
        return;
    m_ui.playbackWidget->hide();
    // The stop is no end of the playback to report.
    m_ui.playbackWidget->setFinishOnStop(false);
    callPlayer([player] {
        // The acknowledgement is awaited only if stop() reports true.
        if (player->stop())
            player->waitForAcknowledge();
    });
    m_ui.pushButtonRecord->setEnabled(true);
}

// --- The sensor panel (SensorPanel) ---------------------------------------------------------------

void MainWindow::onSensorSelectionChanged(int value)
{
    if (m_sensorPanel)
        m_sensorPanel->showSensor(value, m_selectedSensors);
}

void MainWindow::onDepthFormatChanged(int value)
{
    if (admit(CommandGate::Command::ChangeFormat, [this, value] { onDepthFormatChanged(value); }))
        formatChosen(true, value);
}

void MainWindow::onColorFormatChanged(int value)
{
    if (admit(CommandGate::Command::ChangeFormat, [this, value] { onColorFormatChanged(value); }))
        formatChosen(false, value);
}

void MainWindow::formatChosen(bool depth, int value)
{
    // When the panel does not take the choice, the input is left running undisturbed.
    if (m_selectedSensors.empty() || !m_sensorPanel ||
        !m_sensorPanel->chooseFormat(depth ? SensorRecords::Kind::Depth : SensorRecords::Kind::Color, value))
        return;
    // State 0 opens them again with the remembered formats.
    if (m_sensorsStarted) {
        // The cameras are closed but not forgotten, as reopenInput() needs the selection to
        // restart them. If nothing was started, the panel just keeps the format for the next
        // set-up.
        closeSensors();
        m_dataModel->setState(AppState::Idle);
    }
}

void MainWindow::onDepthCutoffToggled(bool v)
{
    if (m_sensorPanel)
        m_sensorPanel->setCutOffEnabled(v);
}

void MainWindow::onDepthCutoffChanged(int v)
{
    if (m_sensorPanel)
        m_sensorPanel->setCutOff(v);
}

void MainWindow::onSensorOrientationChanged(int value)
{
    if (m_sensorPanel)
        m_sensorPanel->setOrientation(value);
}

void MainWindow::applySensorOrientations()
{
    if (m_sensorPanel)
        m_sensorPanel->applyOrientations(m_selectedSensors);
}

// --- Dialogs and help ----------------------------------------------------------------------------

void MainWindow::onShowSettingsDialog()
{
    if (!admit(CommandGate::Command::ShowSettings, [this] { onShowSettingsDialog(); }))
        return;
    // Created on first use and kept; as a child of the window it is deleted with it. Calling the
    // slot while the dialog is open brings it to the front.
    if (!m_settingsDialog)
        m_settingsDialog = new SettingsDialog(m_dataModel, m_translator, m_translatorQt, this);
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

void MainWindow::onShowReconstructionSettingsDialog()
{
    // Unlike the settings dialog above, this request is dropped, not deferred, when commands are
    // not accepted.
    if (!acceptsCommands())
        return;
    if (!m_reconstructionSettingsDialog)
        m_reconstructionSettingsDialog = new ReconstructionSettingsDialog(this);
    // Handed over on each call, since the dialog outlives a single showing.
    m_reconstructionSettingsDialog->setParameters(m_parameters);
    m_reconstructionSettingsDialog->show();
    m_reconstructionSettingsDialog->raise();
    m_reconstructionSettingsDialog->activateWindow();
}

void MainWindow::onViewHelp()
{
    const QString guide = applicationFolder() + QStringLiteral("/TrellovanDovraUserGuide.pdf");
    // The desktop's handler says nothing about a file that is not there.
    if (!QFileInfo::exists(guide)) {
        // Plain text keeps characters such as < or & in the folder name from being read as markup.
        showWarningMessage(this, MainWindowTr::tr("View Help"),
                           MainWindowTr::tr("The user guide %1 is missing.").arg(guide), Qt::PlainText);
        return;
    }
    if (!openLocalFile(guide))
        showWarningMessage(this, MainWindowTr::tr("View Help"),
                           MainWindowTr::tr("The user guide %1 could not be opened.").arg(guide),
                           Qt::PlainText);
}

void MainWindow::onAbout()
{
    if (!acceptsCommands())
        return;
    // The modal dialog runs its own event loop, and the scope holds back a close request until it
    // has returned. Declared before the dialog, the scope also ends after it, so the dialog on the
    // stack is gone before the window can be taken apart.
    WaitScope scope(*this);
    AboutDialog dialog(this);
    dialog.setFixedSize(dialog.sizeHint());
    dialog.setModal(true);
    runModalDialog(dialog);
}

} // namespace Quendrix
