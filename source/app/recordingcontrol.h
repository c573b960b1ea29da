#pragma once
// Recording of the live sensors without reconstructing: one sensor into a sequence file (".tvs"),
// several into a recording folder (one sequence file per sensor and "sequence.tvms"). The main
// window owns one RecordingController and forwards its record button, its count-down and its
// closing of the sensors to it; the controller reaches the window's widgets through
// RecordingPanel and hands the recorders to the frame hand-over.
//
// Threads: everything here runs on the GUI thread. Frames reach the recorders on the capture
// threads through the hand-over; finishing detaches them under the hand-over's recorder lock
// before the recorder is stopped, and the stop runs on the thread pool while events go on.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QWidget;

namespace Quendrix {

class FrameHandover;
class ImageRecorder;
class MultiImageRecorder;
class ReconstructionParameters;

// --- Queue capacity of a multi-sensor recording --------------------------------------------------

struct SensorImageSizes
{
    int depthWidth = 0;
    int depthHeight = 0;
    int colorWidth = 0;
    int colorHeight = 0;
};

/// Kilobytes of one frame of every sensor: the sum of floor((depth pixels × 2 + colour pixels ×
/// 3) ÷ 1024). Sizes below 0 count as 0.
std::int64_t frameSetKilobytes(const std::vector<SensorImageSizes>& sensors);

/// Frames the queue of a multi-sensor recording holds: max(sensors, sensors × floor(memory in MB ×
/// 1024 ÷ frame-set KB)), at most INT_MAX. A frame-set size of 0 (sizes unset) or no memory gives
/// the sensor count.
int recordingQueueCapacity(int sensorCount, std::int64_t frameSetKB, std::int64_t memoryMB);

/// The "recordingMemSize" setting in MB: -1 means 90 % of the free physical memory
/// (availablePhysicalMemory, in whole MB, truncated); other values as they are.
std::int64_t recordingMemoryMB(std::int64_t setting);

/// The image sizes of every sensor of the parameters.
std::vector<SensorImageSizes> sensorImageSizes(const ReconstructionParameters& parameters);

/// The files a recording of that many sensors writes into the folder: "sequence.tvms" and
/// "k.tvs" for every sensor k.
QStringList recordingFolderFiles(const QString& folder, int sensorCount);

// --- The window's side ---------------------------------------------------------------------------

/// What the recording reads and changes on the main window (GUI thread).
class RecordingPanel
{
  public:
    virtual ~RecordingPanel() = default;

    /// Parent of the dialogs and message boxes; may be null.
    virtual QWidget* dialogParent() const = 0;
    /// The data model's application state (1 = input running).
    virtual int applicationState() const = 0;
    /// Live sensors open now (a sequence player counts none).
    virtual int liveSensorCount() const = 0;
    /// spinBoxStartDelay.
    virtual int startDelaySeconds() const = 0;
    /// spinBoxDuration while checkBoxDuration is ticked, else 0.
    virtual int timedStopSeconds() const = 0;
    /// pushButtonRecord's text and style sheet.
    virtual void setRecordButton(const QString& text, const QString& styleSheet) = 0;
    /// menuFile.
    virtual void setFileMenuEnabled(bool enabled) = 0;
    /// Shows, raises and starts the recording count-down from `seconds`; its accepted() leads to
    /// startDelayedRecording, its canceled() to delayedRecordingCanceled.
    virtual void startCountDown(int seconds) = 0;
    /// Puts a path at the front of the recent files.
    virtual void addRecentFile(const QString& path) = 0;
    /// A recording started (true) or its finishing began (false). Nothing by default.
    virtual void recordingChanged(bool recording) { (void)recording; }
    /// Bracket the finishing's wait, which processes events: whatever the recording uses must
    /// stay until it has ended (the window defers a close). Nothing by default.
    virtual void waitBegins() {}
    virtual void waitEnds() {}
};

class RecordingController : public QObject
{
    Q_OBJECT

  public:
    /// Style sheet of the record button while a recording is armed or runs.
    static const char* const RecordingButtonStyle;
    /// Capacity of the single-sensor recorder's queue.
    static constexpr int SingleSensorCapacity = 100;
    /// How often a running recording is checked for a recorder that failed.
    static constexpr int FailureCheckIntervalMs = 200;

    RecordingController(RecordingPanel& panel, FrameHandover& handover, ReconstructionParameters& parameters,
                        QObject* parent = nullptr);
    /// Detaches and deletes a recorder still running (its destructor finishes the files).
    ~RecordingController() override;

    /// A recording runs: frames go to a recorder.
    bool isRecording() const { return m_recording; }
    /// The target of the armed or running recording.
    const std::string& recordingPath() const { return m_path; }

  public slots:
    /// The record button: in application state 1 only, start when no recording runs, else stop.
    void onRecordSequence();
    /// Chooses the target, asks before an earlier recording there is replaced, asks for
    /// confirmation and starts at once or after the count-down.
    void onStartRecording();
    /// The count-down was accepted: start unless it was cancelled.
    void startDelayedRecording();
    /// The count-down was cancelled: back to the idle look.
    void delayedRecordingCanceled();
    /// In application state 1 with a recording running: finish it and restore the idle look.
    void onStopRecording();

  public:
    /// Creates the folders, creates, opens and starts the recorder and arms the timed stop. A
    /// folder that cannot be made or a recorder that cannot open its files warns and goes back
    /// to the idle look.
    void startRecording(const std::string& path);
    /// Ends a running recording: no further frame reaches the recorder, the queue is written
    /// behind a busy dialog, the files are finished, the summary is logged and the idle look
    /// restored; a recorder that failed is reported. Nothing when no recording runs.
    void finishRecording();

  private:
    void showIdle();
    void showArmed();
    /// A running recording whose recorder failed ends with the warning.
    void checkForFailure();
    bool recorderFailed() const;
    void warn(const QString& text);

    RecordingPanel& m_panel;
    FrameHandover& m_handover;
    ReconstructionParameters& m_parameters;

    std::unique_ptr<ImageRecorder> m_recorder;
    std::unique_ptr<MultiImageRecorder> m_multiRecorder;
    std::string m_path;
    bool m_recording = false;
    bool m_recordingCancelled = false;
    bool m_inMemory = false;
    bool m_finishing = false;
    /// Counts recordings, so that a timed stop armed for an earlier one does nothing.
    int m_generation = 0;
    QTimer* m_failureCheck;
};

} // namespace Quendrix
