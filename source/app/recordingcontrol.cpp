/*
 * Runs one recording at a time, from choosing a target to closing the written files. A start picks
 * a file for one sensor or a folder for several, optionally waits for a countdown, opens the
 * matching recorder and only then attaches it to the frame handover. The button, a timed stop and
 * a periodic failure check all end in the same finishing routine, which detaches the recorder,
 * waits for its queue to be written and restores the panel. That wait processes events, so the
 * recording and finishing flags guard the entry points against being run again in the middle.
 */
#include "app/recordingcontrol.h"

#include "app/busydialog.h"
#include "app/jobwait.h"
#include "core/datamodel.h"
#include "core/filedialog.h"
#include "core/logging.h"
#include "core/messagebox.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "reconstruction/framehandover.h"
#include "sensors/imagerecorder.h"
#include "sensors/multiimagerecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace Quendrix {

// --- Queue capacity ------------------------------------------------------------------------------

std::int64_t frameSetKilobytes(const std::vector<SensorImageSizes>& sensors)
{
    // Two bytes per depth pixel and three per colour pixel. A sensor with 640 x 480 for both gives
    // (614400 + 921600) / 1024 = 1500 KB. Negative sizes count as 0, and the width is widened
    // first so that the product is computed in 64 bits.
    std::int64_t total = 0;
    for (const SensorImageSizes& s : sensors) {
        const std::int64_t depth = std::int64_t(std::max(0, s.depthWidth)) * std::max(0, s.depthHeight);
        const std::int64_t color = std::int64_t(std::max(0, s.colorWidth)) * std::max(0, s.colorHeight);
        total += (depth * 2 + color * 3) / 1024;
    }
    return total;
}

// The result counts single frames, not sets: 6000 MB are 6144000 KB, which hold 2048 sets of 3000
// KB, or 4096 frames for two sensors. However little memory there is, each sensor gets room for at
// least one frame.
int recordingQueueCapacity(int sensorCount, std::int64_t frameSetKB, std::int64_t memoryMB)
{
    const std::int64_t sensors = std::max(0, sensorCount);
    // Sizes unset: nothing to divide by, the formula's floor holds.
    if (frameSetKB <= 0 || memoryMB <= 0)
        return static_cast<int>(sensors);
    // Kept below the overflow of memory × 1024 for absurd settings.
    const std::int64_t memoryKB = std::min<std::int64_t>(memoryMB, INT64_MAX / 1024) * 1024;
    const std::int64_t sets = memoryKB / frameSetKB;
    // The limit is tested by dividing, before the product is formed, so the multiplication stays
    // within int. The divisor is at least 1, which covers a sensor count of 0.
    const std::int64_t frames =
        sets > INT_MAX / std::max<std::int64_t>(1, sensors) ? INT_MAX : sets * sensors;
    return static_cast<int>(std::min<std::int64_t>(INT_MAX, std::max(sensors, frames)));
}

std::int64_t recordingMemoryMB(std::int64_t setting)
{
    // Only -1 asks for the automatic size; other values pass unchanged, and
    // recordingQueueCapacity() answers 0 or a negative one with its minimum.
    if (setting != -1)
        return setting;
    // The shift by 20 turns bytes into megabytes. With 8192 MB available the result is 7372, the
    // fraction being cut off.
    const std::uint64_t megabytes = availablePhysicalMemory() >> 20;
    return static_cast<std::int64_t>(static_cast<double>(megabytes) * 0.9);
}

std::vector<SensorImageSizes> sensorImageSizes(const ReconstructionParameters& parameters)
{
    std::vector<SensorImageSizes> sizes;
    for (int s = 0; s < parameters.numberOfSensors(); ++s)
        sizes.push_back({parameters.depthWidth(s), parameters.depthHeight(s), parameters.colorWidth(s),
                         parameters.colorHeight(s)});
    return sizes;
}

QStringList recordingFolderFiles(const QString& folder, int sensorCount)
{
    const std::string where = folder.toStdString();
    QStringList files{QString::fromStdString(MultiImageRecorder::descriptionPath(where))};
    for (int k = 0; k < sensorCount; ++k)
        files << QString::fromStdString(MultiImageRecorder::sequencePath(where, k));
    return files;
}

// --- Controller ----------------------------------------------------------------------------------

namespace {

// The recording belongs to the main window; its texts are translated with the window's.
QString recordTitle()
{
    return QCoreApplication::translate("MainWindow", "Record sequence");
}

/// The panel's bracket around a wait that processes events.
class PanelWait
{
  public:
    // Bound to a scope so that waitEnds() follows on every way out, including an exception.
    explicit PanelWait(RecordingPanel& panel) : m_panel(panel) { m_panel.waitBegins(); }
    ~PanelWait() { m_panel.waitEnds(); }
    PanelWait(const PanelWait&) = delete;
    PanelWait& operator=(const PanelWait&) = delete;

  private:
    RecordingPanel& m_panel;
};

} // namespace

const char* const RecordingController::RecordingButtonStyle =
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(200,0,0), stop: 1 rgb(140,0,0)); color: "
    "white;";

RecordingController::RecordingController(RecordingPanel& panel, FrameHandover& handover,
                                         ReconstructionParameters& parameters, QObject* parent)
    : QObject(parent), m_panel(panel), m_handover(handover), m_parameters(parameters),
      m_failureCheck(new QTimer(this))
{
    m_failureCheck->setInterval(FailureCheckIntervalMs);
    connect(m_failureCheck, &QTimer::timeout, this, &RecordingController::checkForFailure);
}

// The handover was given raw pointers to the recorders, and the members are destroyed only after
// this body, so detaching has to come first.
RecordingController::~RecordingController()
{
    // The recorders' destructors then write what is queued and finish the files.
    m_handover.detachRecorders();
}

void RecordingController::showIdle()
{
    m_panel.setRecordButton(QCoreApplication::translate("MainWindow", "Record sequence"), QString());
    m_panel.setFileMenuEnabled(true);
}

void RecordingController::showArmed()
{
    m_panel.setFileMenuEnabled(false);
    m_panel.setRecordButton(QCoreApplication::translate("MainWindow", "Stop recording"),
                            QString::fromLatin1(RecordingButtonStyle));
}

void RecordingController::warn(const QString& text)
{
    showWarningMessage(m_panel.dialogParent(), recordTitle(), text);
}

void RecordingController::onRecordSequence()
{
    if (m_panel.applicationState() != AppState::InputRunning)
        return;
    // One button serves both directions; whether a recorder is attached decides which one is
    // meant.
    if (m_recording)
        onStopRecording();
    else
        onStartRecording();
}

void RecordingController::onStartRecording()
{
    // The finishing flag counts as well: while the last recording is being saved events are
    // processed, so this slot can be reached although m_recording is already false.
    if (m_panel.applicationState() != AppState::InputRunning || m_recording || m_finishing)
        return;
    const int sensors = m_panel.liveSensorCount();
    if (sensors < 1)
        return;

    QString target;
    if (sensors < 2) {
        // One sensor records into a file: any name that does not end in ".tvs" (in any case)
        // gets it, and the dialog asks before an existing sequence is recorded over.
        SaveFileOptions options;
        options.requireFilterSuffix = true;
        target = saveFileDialog(m_panel.dialogParent(), QStringLiteral("captureFile"),
                                QCoreApplication::translate("MainWindow", "Specify capture file"),
                                QCoreApplication::translate("MainWindow", "Trellovan sequences (*.tvs)"),
                                nullptr, documentsFolder(), options);
    } else {
        const QString caption = QCoreApplication::translate("MainWindow", "Select capture folder");
        target = openDirectoryDialog(m_panel.dialogParent(), QStringLiteral("multiSequenceFolder"), caption);
        // The folder dialog asks nothing about the files in it, which the recorder replaces
        // one by one.
        if (!target.isEmpty() &&
            !confirmReplacingFiles(m_panel.dialogParent(), caption,
                                   recordingFolderFiles(target, m_parameters.numberOfSensors())))
            return;
    }
    if (target.isEmpty())
        return;

    m_handover.resetDroppedRecordingFrames();
    const int answer =
        showQuestionMessage(m_panel.dialogParent(), recordTitle(),
                            QCoreApplication::translate(
                                "MainWindow", "Please click \"Record now\" to start recording the sequence."),
                            QCoreApplication::translate("MainWindow", "Record now"),
                            QCoreApplication::translate("MainWindow", "Cancel"));
    if (answer != QMessageBox::Yes)
        return;

    showArmed();
    m_path = target.toStdString();
    // Cleared before the countdown begins, since a cancelled earlier one leaves it set and
    // startDelayedRecording() would then do nothing.
    m_recordingCancelled = false;

    const int delay = m_panel.startDelaySeconds();
    // With a delay nothing is opened yet; m_path keeps the target until startDelayedRecording()
    // picks it up.
    if (delay <= 0)
        startRecording(m_path);
    else
        m_panel.startCountDown(delay);

    // Several sensors leave a folder of files, so its description file is listed as the thing to
    // open.
    m_panel.addRecentFile(sensors < 2 ? target : target + QStringLiteral("/sequence.tvms"));
}

void RecordingController::startDelayedRecording()
{
    if (!m_recordingCancelled)
        startRecording(m_path);
}

void RecordingController::delayedRecordingCanceled()
{
    m_recordingCancelled = true;
    showIdle();
}

void RecordingController::startRecording(const std::string& chosen)
{
    if (m_recording || m_finishing)
        return;
    // One name for the folder made and the files written: making folders cleans the path, which
    // takes "link/.." as the link's own folder, where writing goes to its target's.
    const QString target = resolvedPath(QString::fromStdString(chosen));
    const std::string path = target.toStdString();
    const QFileInfo info(target);
    // One sensor writes a file (whatever the case of its extension), several a folder of files.
    const bool file = m_panel.liveSensorCount() < 2 ||
                      info.suffix().compare(QLatin1String("tvs"), Qt::CaseInsensitive) == 0;
    // For "/data/run.tvs" the folder to make is "/data"; for a folder target "/data/run" it is
    // that folder itself. An existing folder is no failure for mkpath().
    const QString folder = file ? info.absolutePath() : target;
    if (!QDir().mkpath(folder)) {
        warn(QCoreApplication::translate("MainWindow", "Could not create folder"));
        showIdle();
        return;
    }

    m_handover.resetDroppedRecordingFrames();
    m_inMemory = false;
    m_path = path;
    bool opened = false;
    if (m_panel.liveSensorCount() < 2) {
        m_recorder = std::make_unique<ImageRecorder>(path);
        Eigen::Matrix3d depthK, colorK;
        Eigen::Matrix4d depthToColor;
        // Calibration that is not known is passed as a null pointer, so the uninitialised matrix
        // behind it is not handed on.
        const bool haveDepthK = m_parameters.depthIntrinsics(0, depthK);
        const bool haveColorK = m_parameters.colorIntrinsics(0, colorK);
        const bool haveDepthToColor = m_parameters.depthToColorTransformation(0, depthToColor);
        opened = m_recorder->open(m_parameters.depthWidth(0), m_parameters.depthHeight(0),
                                  m_parameters.colorWidth(0), m_parameters.colorHeight(0),
                                  haveDepthK ? &depthK : nullptr, haveColorK ? &colorK : nullptr,
                                  haveDepthToColor ? &depthToColor : nullptr);
        if (opened)
            m_recorder->startWriter();
        else
            m_recorder.reset();
    } else {
        QSettings settings = userSettings();
        // In this mode the writer is not started here; the frames stay queued until
        // finishRecording() starts it. Otherwise writing runs alongside the capture.
        m_inMemory = settings.value(QStringLiteral("inMemoryRecording"), true).toBool();
        const std::int64_t memory =
            recordingMemoryMB(settings.value(QStringLiteral("recordingMemSize"), -1).toLongLong());
        const int capacity = recordingQueueCapacity(
            m_parameters.numberOfSensors(), frameSetKilobytes(sensorImageSizes(m_parameters)), memory);
        LOG4CXX_INFO(getLogger(),
                     "Recording frame buffer size set to " << capacity << " frames (" << memory << " MB)");
        m_multiRecorder = std::make_unique<MultiImageRecorder>(path, capacity);
        opened = m_multiRecorder->open(&m_parameters);
        if (!opened) {
            m_multiRecorder.reset();
        } else if (m_inMemory) {
            LOG4CXX_INFO(getLogger(), "Using in-memory recording");
        } else {
            m_multiRecorder->startWriter();
        }
    }
    if (!opened) {
        LOG4CXX_WARN(getLogger(), "Could not write the sequence " << path);
        warn(QCoreApplication::translate("MainWindow", "Could not write the sequence"));
        showIdle();
        return;
    }

    // Attached last, once the recorder is open, so capture threads do not meet a half-prepared
    // one. Just one of the two pointers is set, the other is null.
    m_handover.attachRecorders(m_recorder.get(), m_multiRecorder.get(), m_inMemory);
    m_recording = true;
    m_panel.recordingChanged(true);
    // Marks this recording for its timed stop. If recording 1 is stopped by hand, finishing raises
    // the number to 2 and the next start to 3; the old timer still holds 1 and leaves the new
    // recording alone.
    const int generation = ++m_generation;
    const int seconds = m_panel.timedStopSeconds();
    if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, this, [this, generation] {
            if (generation == m_generation && m_recording)
                onStopRecording();
        });
    }
    m_failureCheck->start();
}

void RecordingController::onStopRecording()
{
    if (m_panel.applicationState() != AppState::InputRunning || !m_recording || m_finishing)
        return;
    finishRecording();
    showIdle();
}

bool RecordingController::recorderFailed() const
{
    return (m_recorder && m_recorder->hasFailed()) || (m_multiRecorder && m_multiRecorder->hasFailed());
}

void RecordingController::checkForFailure()
{
    // No showIdle() is needed here, because finishRecording() restores the button and the menu
    // itself.
    if (m_recording && !m_finishing && recorderFailed())
        finishRecording();
}

void RecordingController::finishRecording()
{
    if (!m_recording || m_finishing)
        return;
    // Both flags change before the wait below, during which a click, a timer or a closing sensor
    // may call in again and must find nothing left to stop.
    m_finishing = true;
    m_recording = false;
    ++m_generation;
    m_failureCheck->stop();
    // After this no capture thread is inside the recorder any more.
    m_handover.detachRecorders();
    m_panel.recordingChanged(false);
    // Lives until the function returns, so the bracket also covers the warning shown at the end.
    const PanelWait wait(m_panel);

    QProgressDialog* busy = BusyDialog::makeFramed(m_panel.dialogParent());
    busy->setLabelText(QCoreApplication::translate("MainWindow", "Saving frames ..."));
    busy->setWindowTitle(recordTitle());
    // An empty range shows a moving bar without a percentage. Together with the missing cancel
    // button and the delay of two seconds, a short save shows nothing and a long one cannot be
    // broken off by a button.
    busy->setRange(0, 0);
    busy->setCancelButton(nullptr);
    busy->setMinimumDuration(2000);
    busy->setValue(0); // arms the delayed show

    if (m_recorder) {
        ImageRecorder* recorder = m_recorder.get();
        // Stopping may take as long as the queue is full, so it runs as a job while this thread
        // waits. The recorder must not be reset before the job has returned.
        runJobAndWait([recorder] { recorder->stop(); });
    } else if (m_multiRecorder) {
        MultiImageRecorder* recorder = m_multiRecorder.get();
        // An in-memory recording has had no writer so far; it has to be started before stop(), or
        // nothing would empty the queue.
        if (m_inMemory)
            recorder->startWriter();
        runJobAndWait([recorder] { recorder->stop(); });
    }
    busy->hide();
    delete busy;

    int frames = 0;
    bool failed = recorderFailed();
    if (m_recorder) {
        // The call stands first in the expression so that the file is finished even after an
        // earlier failure. The failure state is asked again afterwards, since finishing can fail
        // as well.
        failed = !m_recorder->finish() || failed;
        frames = m_recorder->framesWritten();
        failed = failed || m_recorder->hasFailed();
        m_recorder.reset();
    } else if (m_multiRecorder) {
        failed = !m_multiRecorder->close() || failed;
        // Read before the reset below, which destroys the recorder and its counter.
        frames = m_multiRecorder->framesAccepted();
        failed = failed || m_multiRecorder->hasFailed();
        m_multiRecorder.reset();
    }
    LOG4CXX_INFO(getLogger(),
                 "Recorded " << frames << " frames (" << m_handover.droppedRecordingFrames() << " dropped)");
    m_handover.resetDroppedRecordingFrames();
    m_inMemory = false;
    // Lifted before the panel is restored and before the warning opens, so a new recording is
    // possible from then on.
    m_finishing = false;
    // Whoever ends the recording (the button, the timed stop, closing the sensors), the button
    // and the File menu come back.
    showIdle();
    if (failed) {
        LOG4CXX_WARN(getLogger(), "Could not write the sequence " << m_path);
        warn(QCoreApplication::translate("MainWindow", "Could not write the sequence"));
    }
}

} // namespace Quendrix
